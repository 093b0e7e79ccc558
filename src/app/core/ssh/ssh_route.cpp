/*
 * Works out how a login reaches its server, by merging a connection record with the user's OpenSSH
 * configuration. resolveRoute builds a RouteResolver, which reads the configuration once, looks up
 * the settings for the record's host and attaches an SshRoute to the record. Jump hosts go through
 * the same resolve step, so each carries a route of its own, and a login counter passed down the
 * recursion stops circles. The remaining functions turn Host aliases into records and match them
 * with saved connections; they load the configuration anew on each call.
 */
#include "core/ssh/ssh_route.h"

#include "core/errors.h"
#include "core/ssh/ssh_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace {

// Texts built here reach a person in error messages.
struct SshRouteText {
    Q_DECLARE_TR_FUNCTIONS(SshRoute)
};

} // namespace

namespace olv {

namespace {

using ssh_config::Config;
using ssh_config::HostSettings;
using ssh_config::TokenValues;

// Logins on the way to one server, the server included: more means the
// configuration's ProxyJump lines lead in a circle.
constexpr int kMaxLogins = 10;

// OpenSSH's default key files, in the order it tries them.
const char *const kDefaultKeyFiles[] = {"id_rsa", "id_ecdsa", "id_ecdsa_sk", "id_ed25519", "id_ed25519_sk"};

Config loadConfig(const OpenSshSetup &setup)
{
    if (setup.configPath.isEmpty()) return Config();
    return Config::load(setup.configPath, setup.homeDir, setup.sshDir);
}

TokenValues tokensFor(const OpenSshSetup &setup, const QString &originalHost, const QString &hostName,
                      const QString &user, int port)
{
    TokenValues t;
    t.homeDir = setup.homeDir;
    t.localUser = setup.localUser;
    t.originalHost = originalHost;
    t.hostName = hostName;
    t.remoteUser = user;
    t.port = port;
    t.localHost = QSysInfo::machineHostName();
    t.uid = QString::number(::getuid());
    return t;
}

// Only %h is allowed in HostName, and it stands for the host as typed: "%h.lan" for the host web
// gives "web.lan". The empty user and port 22 merely fill the token set and cannot show up in the
// result.
QString hostNameOf(const QString &host, const HostSettings &s, const OpenSshSetup &setup)
{
    if (!s.hostName) return host;
    return ssh_config::expandTokens(*s.hostName, tokensFor(setup, host, host, QString(), 22), QStringLiteral("h"),
                                    SshRouteText::tr("HostName of %1").arg(host));
}

// The tilde is expanded before the tokens, so a ~ that comes out of a token value stays as it is.
// A result that is still relative is taken from the home folder, not from the working directory:
// "keys/%r" for the user bob becomes keys/bob under home.
QString expandPath(const QString &path, const TokenValues &t, const OpenSshSetup &setup, const QString &what)
{
    QString out = ssh_config::expandTokens(ssh_config::expandTilde(path, setup.homeDir), t,
                                           QStringLiteral("dhilLnpru"), what);
    if (!out.isEmpty() && QFileInfo(out).isRelative()) out = QDir(setup.homeDir).filePath(out);
    return out;
}

QStringList identityFilesOf(const HostSettings &s, const TokenValues &t, const OpenSshSetup &setup,
                            const QString &host)
{
    QStringList files;
    for (const QString &f : s.identityFiles) {
        const QString path = expandPath(f, t, setup, SshRouteText::tr("IdentityFile of %1").arg(host));
        // Compared after expansion, so two spellings of one path count once and the first keeps
        // its place in the order.
        if (!files.contains(path)) files << path;
    }
    return files;
}

// An empty result means no agent. Without IdentityAgent the setup's socket is used; "none" in any
// case turns the agent off; SSH_AUTH_SOCK has to be written exactly so. Both $NAME and ${NAME}
// read that variable from this process's environment, and an unset one gives an empty result.
// Other values are treated as paths.
QString agentSocketOf(const HostSettings &s, const TokenValues &t, const OpenSshSetup &setup, const QString &host)
{
    if (!s.identityAgent) return setup.agentSocket;
    const QString &v = *s.identityAgent;
    if (v.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) return QString();
    if (v == QLatin1String("SSH_AUTH_SOCK")) return setup.agentSocket;
    if (v.startsWith(QLatin1Char('$'))) {
        const QString name = v.mid(1).remove(QLatin1Char('{')).remove(QLatin1Char('}'));
        return qEnvironmentVariable(name.toLocal8Bit().constData());
    }
    return expandPath(v, t, setup, SshRouteText::tr("IdentityAgent of %1").arg(host));
}

// Chooses the login method by what exists on this machine: first a configured key file, then the
// agent, then a default key file, and a password when none of these is there. The record keeps the
// alias as its host, not the expanded HostName, so that a later resolve finds the same
// configuration blocks again. The route is left for resolve to fill.
ServerConnection recordFromSettings(const QString &alias, const QString &user, int port, const HostSettings &s,
                                    const OpenSshSetup &setup)
{
    ServerConnection c;
    c.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    c.host = alias;
    c.port = port;
    c.username = user;
    c.name = alias;
    c.displayName = ServerConnection::defaultDisplayName(user, alias);
    const TokenValues t = tokensFor(setup, alias, hostNameOf(alias, s, setup), user, port);
    for (const QString &file : identityFilesOf(s, t, setup, alias)) {
        // Configured files that do not exist are passed over without an error.
        if (QFileInfo(file).isFile()) {
            c.authMethod = SshAuthMethod::privateKey;
            c.privateKeyPath = file;
            return c;
        }
    }
    if (!agentSocketOf(s, t, setup, alias).isEmpty()) {
        c.authMethod = SshAuthMethod::agent;
        return c;
    }
    for (const char *name : kDefaultKeyFiles) {
        const QString file = QDir(setup.sshDir).filePath(QLatin1String(name));
        if (QFileInfo(file).isFile()) {
            c.authMethod = SshAuthMethod::privateKey;
            c.privateKeyPath = file;
            return c;
        }
    }
    c.authMethod = SshAuthMethod::password;
    return c;
}

// Keeps references to the setup and the lookup, so both must outlive it; resolveRoute uses it
// within one call. The configuration is held by value and shared by all hops of the route.
class RouteResolver {
public:
    RouteResolver(const OpenSshSetup &setup, const SavedLoginLookup &saved)
        : m_setup(setup), m_saved(saved), m_config(loadConfig(setup))
    {
    }

    // chained: a jump host after the first of a ProxyJump list, reached
    // through `via` whatever its own configuration says.
    ServerConnection resolve(ServerConnection record, int logins, bool chained,
                             std::shared_ptr<const ServerConnection> via)
    {
        // The server itself is login 1, so ten logins leave room for nine jump hosts, the number
        // the message gives. A host whose ProxyJump names itself climbs by one at each level and
        // is stopped at login 11.
        if (logins > kMaxLogins)
            throw GeneralException(SshRouteText::tr("More than %1 jump hosts on the way to %2: the ProxyJump settings of "
                                                    "%3 lead in a circle")
                                       .arg(kMaxLogins - 1)
                                       .arg(record.host, m_setup.configPath));
        const HostSettings s = m_config.resolve(record.host);
        auto route = std::make_shared<SshRoute>();
        route->hostName = hostNameOf(record.host, s, m_setup);
        // %h becomes the resolved host name, while %n stays the name as the record has it.
        const TokenValues t = tokensFor(m_setup, record.host, route->hostName, record.username, record.port);
        route->identityFiles = identityFilesOf(s, t, m_setup, record.host);
        route->identitiesOnly = s.identitiesOnly.value_or(false);
        route->agentSocket = agentSocketOf(s, t, m_setup, record.host);
        route->knownHostsFiles = m_setup.knownHostsFiles;
        // Limits the configuration does not set stay 0, which leaves the caller's own in force.
        if (s.connectTimeout) route->connectTimeout = *s.connectTimeout;
        if (s.serverAliveInterval) route->keepAliveInterval = *s.serverAliveInterval;
        if (s.serverAliveCountMax) route->keepAliveMisses = *s.serverAliveCountMax;

        if (chained) {
            route->via = std::move(via);
        } else {
            // The record's own jump host outranks the configuration. Its "none" is not empty, so
            // it switches off both the configured ProxyJump and the configured ProxyCommand. The
            // origin is filled in only when the value comes from the configuration.
            const QString own = record.jumpHost.value_or(QString()).trimmed();
            const bool none = own.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0;
            QString jumps = own;
            if (own.isEmpty() && s.proxyJump) {
                jumps = *s.proxyJump;
                route->origin = SshRouteText::tr("ProxyJump of %1 in %2").arg(record.host, m_setup.configPath);
            }
            if (!none && !jumps.isEmpty() && jumps.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
                route->via = chain(parseJumpHosts(jumps), logins);
            } else if (own.isEmpty() && s.proxyCommand
                       && s.proxyCommand->compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
                route->proxyCommand = ssh_config::expandTokens(*s.proxyCommand, t, QStringLiteral("dhilLnpru"),
                                                               SshRouteText::tr("ProxyCommand of %1").arg(record.host));
                route->origin = SshRouteText::tr("ProxyCommand of %1 in %2").arg(record.host, m_setup.configPath);
            }
        }
        record.route = std::move(route);
        return record;
    }

private:
    // Builds the path from the near end and returns the last hop, whose via leads back to the
    // first. For "a,b" the target goes through b and b goes through a; with the target as login 1,
    // a counts as 2 and b as 3.
    std::shared_ptr<const ServerConnection> chain(const QList<JumpHop> &hops, int logins)
    {
        std::shared_ptr<const ServerConnection> previous;
        for (int i = 0; i < hops.size(); ++i) {
            ServerConnection hop = hopRecord(hops.at(i));
            // The first jump host is reached as its own configuration says;
            // every later one through the one before it.
            hop = resolve(std::move(hop), logins + i + 1, i > 0, previous);
            previous = std::make_shared<const ServerConnection>(std::move(hop));
        }
        return previous;
    }

    // What the hop itself says wins, then the configuration's User and Port, then the local user
    // and 22. The saved lookup gets the host as written in the jump list, so a server saved under
    // its HostName is not found by an alias.
    ServerConnection hopRecord(const JumpHop &hop)
    {
        const HostSettings s = m_config.resolve(hop.host);
        const QString user = !hop.user.isEmpty() ? hop.user : s.user.value_or(m_setup.localUser);
        const int port = hop.port.value_or(s.port.value_or(22));
        // An empty std::function throws when called, and resolveRoute's default argument is one.
        if (m_saved) {
            if (auto saved = m_saved(hop.host, port, user)) return *saved;
        }
        return recordFromSettings(hop.host, user, port, s, m_setup);
    }

    const OpenSshSetup &m_setup;
    const SavedLoginLookup &m_saved;
    Config m_config;
};

} // namespace

OpenSshSetup OpenSshSetup::fromEnvironment()
{
    OpenSshSetup setup;
    setup.homeDir = QDir::homePath();
    setup.sshDir = QDir(setup.homeDir).filePath(QStringLiteral(".ssh"));
    setup.configPath = QDir(setup.sshDir).filePath(QStringLiteral("config"));
    // getpwuid gives null when the user has no entry; the USER variable then stands in.
    if (const passwd *pw = ::getpwuid(::geteuid())) setup.localUser = QString::fromLocal8Bit(pw->pw_name);
    if (setup.localUser.isEmpty()) setup.localUser = qEnvironmentVariable("USER");
    setup.agentSocket = qEnvironmentVariable("SSH_AUTH_SOCK");
    setup.knownHostsFiles = {QDir(setup.sshDir).filePath(QStringLiteral("known_hosts")),
                             QDir(setup.sshDir).filePath(QStringLiteral("known_hosts2")),
                             QStringLiteral("/etc/ssh/ssh_known_hosts"), QStringLiteral("/etc/ssh/ssh_known_hosts2")};
    return setup;
}

QList<JumpHop> parseJumpHosts(const QString &text)
{
    const QString all = text.trimmed();
    if (all.isEmpty() || all.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) return {};
    QList<JumpHop> out;
    for (const QString &raw : all.split(QLatin1Char(','))) {
        QString p = raw.trimmed();
        // Quotes the entry as written, since p has been cut down by the time most errors are
        // found.
        const auto bad = [&](const QString &why) {
            return GeneralException(SshRouteText::tr("Jump host \"%1\": %2").arg(raw.trimmed(), why));
        };
        if (p.isEmpty()) throw GeneralException(SshRouteText::tr("Jump hosts \"%1\": an empty entry between commas").arg(all));
        if (p.startsWith(QLatin1String("ssh://"), Qt::CaseInsensitive)) {
            p = p.mid(6);
            if (p.endsWith(QLatin1Char('/'))) p.chop(1);
        }
        JumpHop hop;
        // The last @ separates the user from the host, so a user name may contain one: "a@b@c" is
        // user a@b on host c.
        const qsizetype at = p.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            hop.user = p.left(at);
            p = p.mid(at + 1);
            if (hop.user.isEmpty()) throw bad(SshRouteText::tr("no user name before @"));
        }
        QString portText;
        if (p.startsWith(QLatin1Char('['))) {
            const qsizetype close = p.indexOf(QLatin1Char(']'));
            if (close < 0) throw bad(SshRouteText::tr("no ] after the address"));
            hop.host = p.mid(1, close - 1);
            const QString rest = p.mid(close + 1);
            if (!rest.isEmpty()) {
                if (!rest.startsWith(QLatin1Char(':'))) throw bad(SshRouteText::tr("unexpected text after the address"));
                portText = rest.mid(1);
            }
        } else if (p.count(QLatin1Char(':')) == 1) {
            hop.host = p.section(QLatin1Char(':'), 0, 0);
            portText = p.section(QLatin1Char(':'), 1);
        } else {
            hop.host = p;
        }
        if (hop.host.isEmpty()) throw bad(SshRouteText::tr("no host name"));
        for (const QChar c : std::as_const(hop.host))
            if (c.isSpace() || c == QLatin1Char('/')) throw bad(SshRouteText::tr("not a host name"));
        // Without a colon portText stays null and hop.port unset, which lets hopRecord take the
        // port from the configuration.
        if (!portText.isNull()) {
            bool ok = false;
            const int port = portText.toInt(&ok);
            if (!ok || port < 1 || port > 65535) throw bad(SshRouteText::tr("the port must be a number from 1 to 65535"));
            hop.port = port;
        }
        out << hop;
    }
    return out;
}

ServerConnection resolveRoute(ServerConnection record, const OpenSshSetup &setup, const SavedLoginLookup &saved)
{
    RouteResolver resolver(setup, saved);
    return resolver.resolve(std::move(record), 1, false, nullptr);
}

ServerConnection recordForAlias(const QString &alias, const OpenSshSetup &setup)
{
    const HostSettings s = loadConfig(setup).resolve(alias);
    return recordFromSettings(alias, s.user.value_or(setup.localUser), s.port.value_or(22), s, setup);
}

QStringList configHostAliases(const OpenSshSetup &setup) { return loadConfig(setup).hostAliases(); }

// Host names are compared without regard to case, user names exactly. The first match in the list
// wins.
std::optional<ServerConnection> savedLoginFor(const QList<ServerConnection> &saved, const QString &host, int port,
                                              const QString &user)
{
    for (const ServerConnection &c : saved)
        if (c.host.compare(host, Qt::CaseInsensitive) == 0 && c.port == port && c.username == user) return c;
    return std::nullopt;
}

ServerConnection configHostRecord(const QString &alias, const OpenSshSetup &setup, const QList<ServerConnection> &saved)
{
    // Built first even when a saved connection exists, because its port and user are what the
    // search needs. On a match this record and its new id are dropped.
    ServerConnection fresh = recordForAlias(alias, setup);
    if (auto known = savedLoginFor(saved, alias, fresh.port, fresh.username)) {
        // Changes the copy that is returned; the saved list stays as it was.
        if (!known->name || known->name->isEmpty()) known->name = alias;
        return *known;
    }
    return fresh;
}

} // namespace olv
