#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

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

// The text form of any error.
QString errorText(const std::exception &error);
QString errorText(std::exception_ptr error);

} // namespace olv
