#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <stdexcept>
#include <utility>

namespace olv {

// Base of the errors raised by the application. text() is what the user sees.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }
    virtual QString text() const { return m_message; }

private:
    QString m_message;
};

// A failed precondition of the application's own ("Bad state: ...").
class StateError : public AppError {
public:
    using AppError::AppError;
    QString text() const override { return QStringLiteral("Bad state: ") + message(); }
};

// A general failure of the application's own ("Exception: ...").
class GeneralException : public AppError {
public:
    using AppError::AppError;
    QString text() const override { return QStringLiteral("Exception: ") + message(); }
};

// An error reported by the SSH layer (socket, key exchange, authentication,
// channel); its text is shown as it is.
class SshError : public AppError {
public:
    using AppError::AppError;
};

// The server's host key differs from the one recorded in the known-hosts
// file. Carries what the connection dialog shows so the user can compare the
// fingerprints and, if the change is expected, trust the new key
// (SshClientService::trustHostKey).
class HostKeyChangedError : public GeneralException {
public:
    struct Details {
        QString host;
        int port = 22;
        QString keyType;          // of the key the server presents now, "ssh-ed25519", ...
        QString knownFingerprint; // "SHA256:..." of the recorded key; empty when unreadable
        QString newFingerprint;   // "SHA256:..." of the presented key
        QString knownHostsPath;
        QByteArray newKeyBase64; // the presented key as a known_hosts line writes it
    };
    HostKeyChangedError(const QString &message, Details details)
        : GeneralException(message), m_details(std::move(details)) {}
    const Details &details() const { return m_details; }
    const QString &host() const { return m_details.host; }
    int port() const { return m_details.port; }
    const QString &keyType() const { return m_details.keyType; }
    const QString &knownFingerprint() const { return m_details.knownFingerprint; }
    const QString &newFingerprint() const { return m_details.newFingerprint; }
    const QString &knownHostsPath() const { return m_details.knownHostsPath; }

private:
    Details m_details;
};

// The server presents a host key and none is on record for its host and
// port. Nothing was recorded: the user compares the fingerprint and, if it is
// the server's, trusts the key (SshClientService::trustHostKey) and connects
// again.
class HostKeyUnknownError : public GeneralException {
public:
    struct Details {
        QString host;
        int port = 22;
        QString keyType;        // "ssh-ed25519", ...
        QString fingerprint;    // "SHA256:..." of the presented key
        QByteArray keyBase64;   // the presented key as a known_hosts line writes it
        QString knownHostsPath; // the file a trusted key goes to

        bool operator==(const Details &o) const = default;
    };
    explicit HostKeyUnknownError(Details details);
    const Details &details() const { return m_details; }
    const QString &host() const { return m_details.host; }
    int port() const { return m_details.port; }
    const QString &keyType() const { return m_details.keyType; }
    const QString &fingerprint() const { return m_details.fingerprint; }

private:
    Details m_details;
};

// The server refused the login (wrong password, key not accepted, ...).
class AuthenticationError : public SshError {
public:
    using SshError::SshError;
};

// The SSH connection ended under a running operation: cut link, keep-alive
// silence, the server gone, or the session closed meanwhile.
class ConnectionLostError : public SshError {
public:
    using SshError::SshError;
};

// The text form of any error.
QString errorText(const std::exception &error);
QString errorText(std::exception_ptr error);

// The text of an error as a screen shows it: errorText's form without the
// "Exception: " and "Bad state: " marks of the error's kind, which the
// controllers' states and the log keep.
QString shownErrorText(const QString &text);

} // namespace olv
