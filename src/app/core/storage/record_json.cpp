/*
 * Turns saved connections and bookmarks into JSON objects and back. Reading checks the type of a
 * key before taking its value and throws at the first one that does not fit, so a caller gets a
 * whole record or none. The two directions are not mirror images: a password or passphrase found
 * in the JSON is read, but null is written in its place.
 */
#include "core/storage/record_json.h"

#include "core/errors.h"
#include <QCoreApplication>

namespace {

// Texts built here reach a person in error messages.
struct RecordJsonText {
    // Supplies tr() without a QObject. The name in brackets is the translation context, so
    // renaming it detaches the existing translations of these messages.
    Q_DECLARE_TR_FUNCTIONS(RecordJson)
};

} // namespace

namespace olv {

namespace {

QString requiredString(const Json &o, const char *key)
{
    auto it = o.find(key);
    if (it == o.end() || !it->is_string())
        throw GeneralException(RecordJsonText::tr("Invalid connection record: \"%1\" must be a string").arg(QLatin1String(key)));
    return fromStd(it->get<std::string>());
}

// A missing key and an explicit null both give nullopt; an empty string is a value and is kept as
// one.
std::optional<QString> optionalString(const Json &o, const char *key)
{
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        throw GeneralException(RecordJsonText::tr("Invalid connection record: \"%1\" must be a string or null").arg(QLatin1String(key)));
    return fromStd(it->get<std::string>());
}

} // namespace

ServerConnection connectionFromJson(const Json &o)
{
    if (!o.is_object()) throw GeneralException(RecordJsonText::tr("Invalid connection record: not an object"));
    ServerConnection c;
    c.id = requiredString(o, "id");
    c.host = requiredString(o, "host");
    auto port = o.find("port");
    if (port == o.end() || !port->is_number_integer())
        throw GeneralException(RecordJsonText::tr("Invalid connection record: \"port\" must be an integer"));
    c.port = port->get<int>();
    c.username = requiredString(o, "username");
    auto dn = optionalString(o, "displayName");
    // Needs username and host, so it comes after both. toJson() writes the result out, so a
    // default becomes a stored name on the next save.
    c.displayName = dn ? *dn : ServerConnection::defaultDisplayName(c.username, c.host);
    auto am = o.find("authMethod");
    if (am == o.end() || !am->is_number_integer())
        throw GeneralException(RecordJsonText::tr("Invalid connection record: \"authMethod\" must be an integer"));
    // Taken as long long so that the range check sees the number before it is narrowed: 4294967297
    // cut to 32 bits would be 1 and pass for a known method.
    const auto method = am->get<long long>();
    if (method < 0 || method > 2)
        throw GeneralException(RecordJsonText::tr("Invalid connection record: unknown authMethod %1").arg(method));
    c.authMethod = static_cast<SshAuthMethod>(method);
    c.password = optionalString(o, "password");
    c.privateKeyPath = optionalString(o, "privateKeyPath");
    c.passphrase = optionalString(o, "passphrase");
    // Added later: records without them read as before.
    c.name = optionalString(o, "name");
    c.jumpHost = optionalString(o, "jumpHost");
    return c;
}

Json toJson(const ServerConnection &c)
{
    Json o = Json::object();
    o["id"] = toStd(c.id);
    o["host"] = toStd(c.host);
    o["port"] = c.port;
    o["username"] = toStd(c.username);
    o["displayName"] = toStd(c.displayName);
    o["authMethod"] = static_cast<int>(c.authMethod);
    o["password"] = nullptr;
    // Both arms are wrapped in Json to give the conditional one type: an unset path is stored as
    // null, an empty one as an empty string.
    o["privateKeyPath"] = c.privateKeyPath ? Json(toStd(*c.privateKeyPath)) : Json(nullptr);
    o["passphrase"] = nullptr;
    // Written only when set, so that records without them stay as they were.
    if (c.name) o["name"] = toStd(*c.name);
    if (c.jumpHost) o["jumpHost"] = toStd(*c.jumpHost);
    return o;
}

Bookmark bookmarkFromJson(const Json &object)
{
    if (!object.is_object()) throw GeneralException(RecordJsonText::tr("Invalid bookmark: not an object"));
    // Null is refused here too, unlike for the optional keys of a connection.
    auto field = [&object](const char *key) {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            throw GeneralException(RecordJsonText::tr("Invalid bookmark: \"%1\" must be a string").arg(QLatin1String(key)));
        return fromStd(it->get<std::string>());
    };
    Bookmark b;
    b.id = field("id");
    b.serverId = field("serverId");
    b.path = field("path");
    b.host = field("host");
    return b;
}

Json toJson(const Bookmark &b)
{
    Json o = Json::object();
    o["id"] = toStd(b.id);
    o["serverId"] = toStd(b.serverId);
    o["path"] = toStd(b.path);
    o["host"] = toStd(b.host);
    return o;
}

} // namespace olv
