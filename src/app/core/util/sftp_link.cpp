#include "core/util/sftp_link.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QUrl>

namespace olv {

namespace {

// The link's texts are translated under one context of their own.
struct LinkText {
    Q_DECLARE_TR_FUNCTIONS(SftpLink)
};

bool sameHost(const QString &a, const QString &b)
{
    // Brackets are taken off both sides, so a host saved as "[::1]" matches the link's "::1".
    const auto bare = [](QString h) {
        h = h.trimmed();
        if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
        return h;
    };
    const QString x = bare(a);
    const QString y = bare(b);
    const QHostAddress ax(x);
    const QHostAddress ay(y);
    // Two addresses match by value, so "::1" equals "0:0:0:0:0:0:0:1". A name and an address are
    // compared as text; no name is looked up.
    if (!ax.isNull() && !ay.isNull()) return ax.isEqual(ay);
    return x.compare(y, Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<SftpLink> parseSftpLink(const QString &text, QString *error)
{
    const auto fail = [&](const QString &why) -> std::optional<SftpLink> {
        if (error) *error = why;
        return std::nullopt;
    };
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QLatin1String("sftp:"), Qt::CaseInsensitive))
        return fail(LinkText::tr("\"%1\" is not an sftp:// link").arg(text));
    // Tolerant: a path with its spaces as they are is read as it was meant.
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid()) return fail(LinkText::tr("\"%1\" is not a valid link: %2").arg(text, url.errorString()));
    if (url.scheme() != QLatin1String("sftp")) return fail(LinkText::tr("\"%1\" is not an sftp:// link").arg(text));
    SftpLink link;
    link.host = url.host(QUrl::FullyDecoded);
    // "sftp:docs" passes the checks above but has no host, and ends here.
    if (link.host.isEmpty()) return fail(LinkText::tr("The link \"%1\" names no server").arg(text));
    // The default of -1 tells a missing port, which becomes 22, from a written 0, which is
    // refused.
    const int port = url.port(-1);
    if (port == 0) return fail(LinkText::tr("The link \"%1\" names no valid port").arg(text));
    link.port = port > 0 ? port : 22;
    QString user = url.userName(QUrl::FullyDecoded);
    // "user;fingerprint=ssh-ed25519-…": the parameters are not part of the name.
    const qsizetype parameters = user.indexOf(QLatin1Char(';'));
    if (parameters >= 0) user.truncate(parameters);
    link.username = user;
    link.path = url.path(QUrl::FullyDecoded);
    if (link.path.isEmpty()) link.path = QStringLiteral("/");
    if (!link.path.startsWith(QLatin1Char('/'))) link.path.prepend(QLatin1Char('/'));
    return link;
}

std::optional<ServerConnection> savedConnectionFor(const QList<ServerConnection> &saved, const SftpLink &link)
{
    QList<ServerConnection> sameServer;
    for (const ServerConnection &c : saved)
        if (c.port == link.port && sameHost(c.host, link.host)) sameServer << c;
    if (link.username.isEmpty()) {
        if (sameServer.size() == 1) return sameServer.first();
        return std::nullopt;
    }
    // User names must match in case too; if several saved connections fit, the first in the list
    // wins.
    for (const ServerConnection &c : sameServer)
        if (c.username == link.username) return c;
    return std::nullopt;
}

} // namespace olv
