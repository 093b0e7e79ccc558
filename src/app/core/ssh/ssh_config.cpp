/*
 * Reads an OpenSSH client configuration and works out the settings it gives for one host. Reading
 * flattens the file, and whatever it pulls in through Include, into one list of entries in reading
 * order, each carrying the Host conditions it stands under. Resolving walks that list and takes
 * the entries whose conditions all match, so list order decides which value wins. Problems of
 * structure, such as an unreadable file or an open quote, become notes and reading goes on, while
 * an unusable value throws GeneralException, and only when its block applies to the host being
 * resolved. Tilde and token expansion are separate helpers: resolved values are returned as
 * written.
 */
#include "core/ssh/ssh_config.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>

#include <limits>
#include <utility>

namespace {

// Texts built here reach a person in error messages.
struct SshConfigText {
    // Provides the static tr() used for messages in this code; "SshConfig" is the translation
    // context, so changing it detaches existing translations.
    Q_DECLARE_TR_FUNCTIONS(SshConfig)
};

} // namespace

namespace olv::ssh_config {

Q_LOGGING_CATEGORY(lcSshConfig, "olv.ssh.config")

namespace {

// OpenSSH stops following Include at this depth.
constexpr int kMaxIncludeDepth = 16;

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// Serves two purposes: deciding whether an Include path needs a directory listing, and keeping
// Host patterns out of the alias list.
bool hasWildcard(const QString &text)
{
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?')) || text.contains(QLatin1Char('['));
}

// Always throws. Callers rely on that: they go on to use the value straight after the check that
// led here.
[[noreturn]] void badValue(const QString &file, int line, const QString &message)
{
    throw GeneralException(SshConfigText::tr("%1 line %2: %3").arg(file).arg(line).arg(message));
}

// Empty means neither yes nor no, which leaves it to the caller to report the file and line.
std::optional<bool> parseFlag(const QString &text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("yes") || t == QLatin1String("true")) return true;
    if (t == QLatin1String("no") || t == QLatin1String("false")) return false;
    return std::nullopt;
}

// The paths a glob names, sorted as glob(3) sorts them; a path without a
// wildcard names itself when it exists. Hidden names match only patterns
// that start with a dot.
QStringList globPaths(const QString &pattern)
{
    if (!hasWildcard(pattern)) return QFileInfo::exists(pattern) ? QStringList{pattern} : QStringList{};
    const bool absolute = pattern.startsWith(QLatin1Char('/'));
    const QStringList parts = pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList found{absolute ? QStringLiteral("/") : QString()};
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        const bool last = i == parts.size() - 1;
        QStringList next;
        for (const QString &base : std::as_const(found)) {
            const QString dir = base.isEmpty() ? QStringLiteral(".") : base;
            const auto join = [&](const QString &name) {
                return base.isEmpty() ? name : base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
            };
            if (!hasWildcard(part)) {
                const QString path = join(part);
                // A component before the last must be a directory, since the next round looks
                // inside it; the last may be anything that exists.
                if (last ? QFileInfo(path).exists() : QFileInfo(path).isDir()) next << path;
                continue;
            }
            QDir::Filters filters = (last ? QDir::Files | QDir::Dirs : QDir::Dirs) | QDir::NoDotAndDotDot;
            if (part.startsWith(QLatin1Char('.'))) filters |= QDir::Hidden;
            for (const QString &name : QDir(dir).entryList({part}, filters, QDir::Name))
                next << join(name);
        }
        // When no base survives a component, the list is empty and the remaining rounds have
        // nothing to do, so the result is empty too.
        found = next;
    }
    return found;
}

} // namespace

// Spelled for display; the parser compares lower-case forms. Keep the list in step with the
// keywords handled in readFile() and resolve(). Match is absent because its blocks are skipped.
QStringList supportedKeywords()
{
    return {QStringLiteral("Host"),          QStringLiteral("Include"),
            QStringLiteral("HostName"),      QStringLiteral("User"),
            QStringLiteral("Port"),          QStringLiteral("IdentityFile"),
            QStringLiteral("IdentitiesOnly"), QStringLiteral("IdentityAgent"),
            QStringLiteral("ProxyJump"),     QStringLiteral("ProxyCommand"),
            QStringLiteral("ConnectTimeout"), QStringLiteral("ServerAliveInterval"),
            QStringLiteral("ServerAliveCountMax")};
}

// The whole host must match, ignoring case; only * and ? are special here. With host "web1" and
// pattern "w*1", the star first covers nothing, fails on "e" and then on "b", grows to "eb", and
// the final "1" matches. An empty pattern matches only an empty host.
bool matchesPattern(const QString &host, const QString &pattern)
{
    // Iterative glob with one backtrack point per star.
    qsizetype h = 0, p = 0, starP = -1, starH = 0;
    while (h < host.size()) {
        if (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) {
            // Remembers where the star stands and lets it cover nothing at first. A later star
            // overwrites an earlier one, which loses no match: whatever the earlier star could
            // still take, the later one can take as well.
            starP = p++;
            starH = h;
        } else if (p < pattern.size()
                   && (pattern.at(p) == QLatin1Char('?') || pattern.at(p).toLower() == host.at(h).toLower())) {
            ++p;
            ++h;
        } else if (starP >= 0) {
            // On a mismatch the latest star swallows one more character and the pattern resumes
            // right behind it. Since starH only grows, the loop ends.
            p = starP + 1;
            h = ++starH;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) ++p;
    return p == pattern.size();
}

// Quotes may open and close inside an argument: a"b c"d yields the single argument ab cd. Throws
// GeneralException for a quote left open, without file or line, which readFile() adds to its note.
QStringList splitArguments(const QString &text)
{
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (isBlank(text.at(i))) {
            ++i;
            continue;
        }
        // A # starts a comment only where an argument would begin; in a#b it is an ordinary
        // character.
        if (text.at(i) == QLatin1Char('#')) break;
        QString arg;
        QChar quote;
        for (; i < n; ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\\') && i + 1 < n) {
                const QChar next = text.at(i + 1);
                // A backslash escapes quotes and itself everywhere, but a space only outside
                // quotes. Before any other character it stays in the text, so a value like \d
                // keeps both characters.
                if (next == QLatin1Char('\'') || next == QLatin1Char('"') || next == QLatin1Char('\\')
                    || (quote.isNull() && next == QLatin1Char(' '))) {
                    arg += next;
                    ++i;
                } else {
                    arg += c;
                }
            } else if (quote.isNull() && isBlank(c)) {
                break;
            } else if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
                quote = c;
            } else if (!quote.isNull() && c == quote) {
                quote = QChar();
            } else {
                arg += c;
            }
        }
        if (!quote.isNull()) throw GeneralException(SshConfigText::tr("unterminated quote"));
        // Appended even when empty, so "" counts as an argument and differs from a missing value.
        out << arg;
    }
    return out;
}

// Adds up number and unit pairs, with a bare number counting as seconds: "1h30m" gives 3600 + 1800
// = 5400, and "1m30" gives 90. Empty for empty text, an unknown unit or a unit without digits
// before it.
std::optional<std::chrono::seconds> parseDuration(const QString &text)
{
    if (text.isEmpty()) return std::nullopt;
    qint64 total = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype start = i;
        while (i < text.size() && text.at(i).isDigit()) ++i;
        if (i == start) return std::nullopt;
        bool ok = false;
        const qint64 value = text.mid(start, i - start).toLongLong(&ok);
        if (!ok) return std::nullopt;
        qint64 unit = 1;
        if (i < text.size()) {
            switch (text.at(i).toLower().unicode()) {
            case 's': unit = 1; break;
            case 'm': unit = 60; break;
            case 'h': unit = 3600; break;
            case 'd': unit = 86400; break;
            case 'w': unit = 604800; break;
            default: return std::nullopt;
            }
            ++i;
        }
        total += value * unit;
        // Keeps the result within int range for callers that convert it.
        if (total > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return std::chrono::seconds(total);
}

// Makes one pass, so a % inside an inserted value is not expanded again. allowed lists the token
// letters valid for the setting, and what names that setting in error messages. With user bob,
// host box and port 22, "%r@%h:%p" becomes "bob@box:22". Throws GeneralException for a token
// outside allowed or a lone % at the end.
QString expandTokens(const QString &text, const TokenValues &values, const QString &allowed, const QString &what)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        if (i + 1 >= text.size())
            throw GeneralException(SshConfigText::tr("%1 ends in an unfinished %-token: %2").arg(what, text));
        const QChar token = text.at(++i);
        // %% stands for a literal percent sign and needs no entry in allowed.
        if (token == QLatin1Char('%')) {
            out += token;
            continue;
        }
        if (!allowed.contains(token))
            throw GeneralException(SshConfigText::tr("%1 uses the token %%2, which is not supported there: %3")
                                       .arg(what, QString(token), text));
        switch (token.unicode()) {
        case 'd': out += values.homeDir; break;
        case 'u': out += values.localUser; break;
        case 'h': out += values.hostName; break;
        case 'r': out += values.remoteUser; break;
        case 'n': out += values.originalHost; break;
        case 'p': out += QString::number(values.port); break;
        case 'l': out += values.localHost; break;
        // The local host name up to its first dot: "pc.example.org" gives "pc".
        case 'L': out += values.localHost.section(QLatin1Char('.'), 0, 0); break;
        case 'i': out += values.uid; break;
        default: break;
        }
    }
    return out;
}

// Expands only the user's own home: "~" and "~/x" change, while "~bob/x" comes back as it is.
QString expandTilde(const QString &path, const QString &homeDir)
{
    if (path == QLatin1String("~")) return homeDir;
    if (path.startsWith(QLatin1String("~/"))) return homeDir + path.mid(1);
    return path;
}

bool Config::Condition::matches(const QString &host) const
{
    if (never) return false;
    bool any = false;
    for (const Pattern &p : patterns) {
        if (!matchesPattern(host, p.text)) continue;
        if (p.negated) return false;
        any = true;
    }
    return any;
}

// A missing file gives an empty configuration without a note, as having none is normal; one that
// exists but cannot be opened leaves a note. Does not throw for a malformed line, since values are
// checked in resolve().
Config Config::load(const QString &path, const QString &homeDir, const QString &sshDir)
{
    Config config;
    config.m_homeDir = homeDir;
    config.m_sshDir = sshDir;
    QFile file(path);
    if (!file.exists()) return config;
    if (!file.open(QIODevice::ReadOnly)) {
        config.m_notes << SshConfigText::tr("%1: could not be read (%2)").arg(path, file.errorString());
    } else {
        config.readFile(path, QString::fromUtf8(file.readAll()), {}, 0);
    }
    // The file is read for every connection: each note goes to the log once.
    static QMutex loggedLock;
    // Shared by all calls in the process and guarded by the lock. Notes are compared by their full
    // text, so the same problem on another line is logged again.
    static QSet<QString> logged;
    const QMutexLocker locker(&loggedLock);
    for (const QString &note : std::as_const(config.m_notes)) {
        if (logged.contains(note)) continue;
        logged.insert(note);
        qCInfo(lcSshConfig, "%s", qUtf8Printable(note));
    }
    return config;
}

// Parses text already in memory; name only labels messages. Its notes stay in the Config and are
// not logged, but Include lines still read files from disk.
Config Config::fromText(const QString &text, const QString &name, const QString &homeDir, const QString &sshDir)
{
    Config config;
    config.m_homeDir = homeDir;
    config.m_sshDir = sshDir;
    config.readFile(name, text, {}, 0);
    return config;
}

// outer holds the conditions of the Include line that led here, empty for the top file. Every
// entry of this file carries them, so an Include inside a Host block applies only to that block's
// hosts.
void Config::readFile(const QString &path, const QString &text,
                      const std::vector<std::shared_ptr<const Condition>> &outer, int depth)
{
    // Files are listed as they are read, and one included twice appears twice.
    m_files << path;
    std::vector<std::shared_ptr<const Condition>> current = outer;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int index = 0; index < lines.size(); ++index) {
        const int lineNumber = index + 1;
        // Trimming also removes the carriage return of files with Windows line ends.
        const QString line = lines.at(index).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;

        // "Keyword value", "Keyword=value" and "Keyword = value".
        qsizetype i = 0;
        while (i < line.size() && !isBlank(line.at(i)) && line.at(i) != QLatin1Char('=')) ++i;
        const QString keyword = line.left(i).toLower();
        while (i < line.size() && isBlank(line.at(i))) ++i;
        if (i < line.size() && line.at(i) == QLatin1Char('=')) ++i;
        while (i < line.size() && isBlank(line.at(i))) ++i;
        // The raw text after the keyword is kept beside the split arguments, because ProxyCommand
        // needs its quotes and spacing intact.
        const QString rest = line.mid(i);

        QStringList args;
        try {
            args = splitArguments(rest);
        } catch (const GeneralException &e) {
            m_notes << SshConfigText::tr("%1 line %2: %3; the line is ignored").arg(path).arg(lineNumber).arg(e.message());
            continue;
        }

        if (keyword == QLatin1String("host")) {
            auto condition = std::make_shared<Condition>();
            for (const QString &arg : std::as_const(args)) {
                Pattern p;
                p.negated = arg.startsWith(QLatin1Char('!'));
                p.text = p.negated ? arg.mid(1) : arg;
                condition->patterns << p;
                // Only plain names count as aliases. A name repeated in different case is listed
                // once, in its first spelling.
                if (!p.negated && !p.text.isEmpty() && !hasWildcard(p.text)
                    && !m_aliases.contains(p.text, Qt::CaseInsensitive))
                    m_aliases << p.text;
            }
            if (args.isEmpty()) {
                m_notes << SshConfigText::tr("%1 line %2: Host without a pattern; its block matches no host").arg(path).arg(lineNumber);
                condition->never = true;
            }
            // A Host line ends the previous block of this file but not the surrounding ones, so
            // the list restarts from outer instead of growing. Lines before the first Host have
            // just the outer conditions.
            current = outer;
            current.push_back(std::move(condition));
        } else if (keyword == QLatin1String("match")) {
            m_notes << SshConfigText::tr("%1 line %2: Match blocks are not supported; the lines up to the next Host or "
                                         "Match line are skipped")
                           .arg(path)
                           .arg(lineNumber);
            auto condition = std::make_shared<Condition>();
            // The block's lines are still read and stored, but this condition keeps them from
            // applying to a host.
            condition->never = true;
            current = outer;
            current.push_back(std::move(condition));
        } else if (keyword == QLatin1String("include")) {
            // Passes the conditions in force at this line. The included file works on its own
            // copy, so a Host line in it does not change the block here.
            include(args, path, lineNumber, current, depth);
        } else {
            // Unknown keywords and missing values are stored unchecked; resolve() looks at them
            // only if the entry applies.
            m_entries.push_back(Entry{current, keyword, args, rest, path, lineNumber});
        }
    }
}

void Config::include(const QStringList &args, const QString &file, int line,
                     const std::vector<std::shared_ptr<const Condition>> &conditions, int depth)
{
    // Also what ends a file that includes itself. The top file has depth 0, so files down to depth
    // 16 are read and an Include found there is not followed.
    if (depth + 1 > kMaxIncludeDepth) {
        m_notes << SshConfigText::tr("%1 line %2: Include nested too deeply; not followed").arg(file).arg(line);
        return;
    }
    if (args.isEmpty()) m_notes << SshConfigText::tr("%1 line %2: Include without a file").arg(file).arg(line);
    for (const QString &arg : args) {
        QString pattern = expandTilde(arg, m_homeDir);
        // Relative paths start from the OpenSSH directory, not from the directory of the including
        // file.
        if (!pattern.startsWith(QLatin1Char('/'))) pattern = QDir(m_sshDir).filePath(pattern);
        const QStringList paths = globPaths(pattern);
        if (paths.isEmpty()) m_notes << SshConfigText::tr("%1 line %2: Include %3 names no file").arg(file).arg(line).arg(arg);
        for (const QString &path : paths) {
            if (QFileInfo(path).isDir()) continue;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                m_notes << SshConfigText::tr("%1 line %2: %3 could not be read (%4)").arg(file).arg(line).arg(path, f.errorString());
                continue;
            }
            // Read on the spot, so the included entries land in the list where the Include stands.
            // That position decides whether they win over the lines around it.
            readFile(path, QString::fromUtf8(f.readAll()), conditions, depth + 1);
        }
    }
}

// The first value found for a setting wins, except IdentityFile, which collects every applying
// line in order. Settings without an applying line stay unset. Conditions are tested against the
// name passed in, so a HostName value does not change which blocks match.
HostSettings Config::resolve(const QString &host) const
{
    HostSettings s;
    // ProxyJump and ProxyCommand compete for one slot: whichever applies first shuts out the other
    // as well as its own later lines.
    bool proxyChosen = false;
    for (const Entry &e : m_entries) {
        bool applies = true;
        for (const auto &c : e.conditions) {
            if (!c->matches(host)) {
                applies = false;
                break;
            }
        }
        if (!applies) continue;
        // Called before checking whether the setting is already taken, so a later applying line
        // without a value still throws.
        const auto needValue = [&](const char *name) -> const QString & {
            if (e.args.isEmpty()) badValue(e.file, e.line, SshConfigText::tr("%1 needs a value").arg(QLatin1String(name)));
            return e.args.first();
        };
        const QString &k = e.keyword;
        if (k == QLatin1String("hostname")) {
            const QString &v = needValue("HostName");
            if (!s.hostName) s.hostName = v;
        } else if (k == QLatin1String("user")) {
            const QString &v = needValue("User");
            if (!s.user) s.user = v;
        } else if (k == QLatin1String("port")) {
            const QString &v = needValue("Port");
            bool ok = false;
            const int port = v.toInt(&ok);
            // Checked even when an earlier Port has won, so a bad number in any applying block is
            // reported.
            if (!ok || port < 1 || port > 65535)
                badValue(e.file, e.line, SshConfigText::tr("Port must be a number from 1 to 65535, not \"%1\"").arg(v));
            if (!s.port) s.port = port;
        } else if (k == QLatin1String("identityfile")) {
            s.identityFiles << needValue("IdentityFile");
        } else if (k == QLatin1String("identitiesonly")) {
            const auto flag = parseFlag(needValue("IdentitiesOnly"));
            if (!flag) badValue(e.file, e.line, SshConfigText::tr("IdentitiesOnly must be yes or no"));
            if (!s.identitiesOnly) s.identitiesOnly = flag;
        } else if (k == QLatin1String("identityagent")) {
            const QString &v = needValue("IdentityAgent");
            if (!s.identityAgent) s.identityAgent = v;
        } else if (k == QLatin1String("proxyjump")) {
            const QString &v = needValue("ProxyJump");
            if (!proxyChosen) s.proxyJump = v;
            proxyChosen = true;
        } else if (k == QLatin1String("proxycommand")) {
            // Takes the raw text, not the arguments, so the command keeps its own quoting.
            if (e.rest.trimmed().isEmpty()) badValue(e.file, e.line, SshConfigText::tr("ProxyCommand needs a command"));
            if (!proxyChosen) s.proxyCommand = e.rest.trimmed();
            proxyChosen = true;
        } else if (k == QLatin1String("connecttimeout") || k == QLatin1String("serveraliveinterval")) {
            const bool timeout = k == QLatin1String("connecttimeout");
            const QString &v = needValue(timeout ? "ConnectTimeout" : "ServerAliveInterval");
            std::optional<std::chrono::seconds> d =
                v.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0 ? std::chrono::seconds(0) : parseDuration(v);
            if (!d)
                badValue(e.file, e.line, SshConfigText::tr("%1 must be a time in seconds (or with s, m, h), not \"%2\"")
                                             .arg(timeout ? QStringLiteral("ConnectTimeout") : QStringLiteral("ServerAliveInterval"), v));
            auto &slot = timeout ? s.connectTimeout : s.serverAliveInterval;
            if (!slot) slot = d;
        } else if (k == QLatin1String("serveralivecountmax")) {
            const QString &v = needValue("ServerAliveCountMax");
            bool ok = false;
            const int count = v.toInt(&ok);
            if (!ok || count < 0)
                badValue(e.file, e.line, SshConfigText::tr("ServerAliveCountMax must be a whole number, not \"%1\"").arg(v));
            if (!s.serverAliveCountMax) s.serverAliveCountMax = count;
        }
        // Every other keyword is OpenSSH's business alone.
    }
    return s;
}

QStringList Config::hostAliases() const { return m_aliases; }

} // namespace olv::ssh_config
