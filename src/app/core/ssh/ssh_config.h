#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace olv::ssh_config {

// What the user's OpenSSH client configuration says about one host, read
// the way OpenSSH reads it: the first value of a keyword wins (IdentityFile
// collects every value), and of ProxyJump and ProxyCommand only the first
// one given counts. Values are as written: tokens (%h, %r, ...) and ~ are
// expanded by the caller, which knows the final host name and user.
struct HostSettings {
    std::optional<QString> hostName;
    std::optional<QString> user;
    std::optional<int> port;
    QStringList identityFiles;
    std::optional<bool> identitiesOnly;
    std::optional<QString> identityAgent;
    // "none" when the configuration says so.
    std::optional<QString> proxyJump;
    std::optional<QString> proxyCommand;
    std::optional<std::chrono::seconds> connectTimeout;
    std::optional<std::chrono::seconds> serverAliveInterval;
    std::optional<int> serverAliveCountMax;
};

// The keywords this reader applies; every other keyword is ignored.
QStringList supportedKeywords();

// One OpenSSH client configuration file (~/.ssh/config) with the files it
// includes. Host blocks match with *, ? and ! patterns; Match blocks are
// skipped (a note says so); Include takes globs, ~ and paths relative to
// the folder of the user's configuration. Reading never fails: a missing
// file reads as empty, and what cannot be used becomes a note. A value that
// cannot be used (a port that is not a number) fails only the resolution of
// a host it applies to, naming the file and line.
class Config {
public:
    Config() = default;

    // homeDir expands ~; relative Include paths are taken from sshDir (the
    // folder of the user's configuration, ~/.ssh).
    static Config load(const QString &path, const QString &homeDir, const QString &sshDir);
    // The same for text given here; name stands for its file in notes.
    static Config fromText(const QString &text, const QString &name, const QString &homeDir, const QString &sshDir);

    // Settings for a host as the user names it (an alias or a host name).
    // Throws GeneralException naming the file and line of a value that
    // applies to the host and cannot be used.
    HostSettings resolve(const QString &host) const;

    // The host names of Host lines that name one host (no wildcard, not
    // negated), in file order, each once.
    QStringList hostAliases() const;

    // What was skipped or could not be used, one line each ("FILE line N: ...").
    QStringList notes() const { return m_notes; }
    // The files that were read, the first one first.
    QStringList files() const { return m_files; }

private:
    struct Pattern {
        QString text;
        bool negated = false;
    };
    // One Host (or skipped Match) line: the host must match it.
    struct Condition {
        QList<Pattern> patterns; // empty for a Match block
        bool never = false;
        bool matches(const QString &host) const;
    };
    struct Entry {
        std::vector<std::shared_ptr<const Condition>> conditions; // all must match
        QString keyword; // lower case
        QStringList args;
        QString rest; // the line after the keyword, unsplit (ProxyCommand)
        QString file;
        int line = 0;
    };

    void readFile(const QString &path, const QString &text, const std::vector<std::shared_ptr<const Condition>> &outer,
                  int depth);
    void include(const QStringList &args, const QString &file, int line,
                 const std::vector<std::shared_ptr<const Condition>> &conditions, int depth);

    QString m_homeDir;
    QString m_sshDir;
    std::vector<Entry> m_entries;
    QStringList m_aliases;
    QStringList m_notes;
    QStringList m_files;
};

// Whether a host matches one Host pattern (* any run of characters, ? one
// character; case is ignored).
bool matchesPattern(const QString &host, const QString &pattern);

// Splits the arguments of a configuration line as OpenSSH does: at blanks,
// with double or single quotes grouping and a backslash escaping the next
// quote, backslash or blank; an argument starting with # ends the line.
// Throws GeneralException on an unterminated quote.
QStringList splitArguments(const QString &text);

// Durations as OpenSSH writes them: seconds, or numbers with s, m, h, d or
// w ("1m30s"). Nothing when the text is not one.
std::optional<std::chrono::seconds> parseDuration(const QString &text);

// Values of % tokens for expanding a configuration value.
struct TokenValues {
    QString homeDir;      // %d
    QString localUser;    // %u
    QString hostName;     // %h
    QString remoteUser;   // %r
    QString originalHost; // %n
    int port = 22;        // %p
    QString localHost;    // %L (short) and %l (full)
    QString uid;          // %i
};

// Replaces the tokens of `allowed` ("dhnpru..." letters) and %% in text.
// Throws GeneralException naming `what` on an unknown or unfinished token.
QString expandTokens(const QString &text, const TokenValues &values, const QString &allowed, const QString &what);

// "~" and "~/..." to the home folder; other text unchanged.
QString expandTilde(const QString &path, const QString &homeDir);

} // namespace olv::ssh_config
