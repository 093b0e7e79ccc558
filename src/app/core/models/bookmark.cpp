#include "core/models/bookmark.h"

#include "core/errors.h"

#include <QRegularExpression>

namespace olv {

QString Bookmark::lastFolderName() const
{
    if (path.isEmpty() || path == QLatin1String("/")) return QStringLiteral("/");
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = path.split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() ? QStringLiteral("/") : parts.last();
}

Bookmark Bookmark::fromJson(const Json &object)
{
    if (!object.is_object()) throw GeneralException(QStringLiteral("Invalid bookmark: not an object"));
    auto field = [&object](const char *key) {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            throw GeneralException(QStringLiteral("Invalid bookmark: \"%1\" must be a string").arg(QLatin1String(key)));
        return fromStd(it->get<std::string>());
    };
    Bookmark b;
    b.id = field("id");
    b.serverId = field("serverId");
    b.path = field("path");
    b.host = field("host");
    return b;
}

Json Bookmark::toJson() const
{
    Json o = Json::object();
    o["id"] = toStd(id);
    o["serverId"] = toStd(serverId);
    o["path"] = toStd(path);
    o["host"] = toStd(host);
    return o;
}

} // namespace olv
