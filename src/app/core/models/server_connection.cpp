/*
 * Converts a connection record to and from JSON. Reading checks the type of each field it uses and
 * throws a GeneralException at the first one that does not fit, so no half-filled record is
 * returned. Writing puts null for the password and passphrase, and neither direction handles name,
 * jumpHost or route.
 */
#include "core/models/server_connection.h"

#include "core/errors.h"


namespace olv {

namespace {

QString requiredString(const Json &o, const char *key)
{
    auto it = o.find(key);
    if (it == o.end() || !it->is_string())
        throw GeneralException(QStringLiteral("Invalid connection record: \"%1\" must be a string").arg(QLatin1String(key)));
    return fromStd(it->get<std::string>());
}

std::optional<QString> optionalString(const Json &o, const char *key)
{
    // A missing key and an explicit null both mean "not set"; an empty string is a value and is
    // kept.
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        throw GeneralException(QStringLiteral("Invalid connection record: \"%1\" must be a string or null").arg(QLatin1String(key)));
    return fromStd(it->get<std::string>());
}

} // namespace

ServerConnection ServerConnection::fromJson(const Json &o)
{
    if (!o.is_object()) throw GeneralException(QStringLiteral("Invalid connection record: not an object"));
    ServerConnection c;
    c.id = requiredString(o, "id");
    c.host = requiredString(o, "host");
    auto port = o.find("port");
    if (port == o.end() || !port->is_number_integer())
        throw GeneralException(QStringLiteral("Invalid connection record: \"port\" must be an integer"));
    c.port = port->get<int>();
    c.username = requiredString(o, "username");
    auto dn = optionalString(o, "displayName");
    // Only a missing or null name gets the default, such as "root@web1"; an empty one stays empty.
    c.displayName = dn ? *dn : defaultDisplayName(c.username, c.host);
    auto am = o.find("authMethod");
    if (am == o.end() || !am->is_number_integer())
        throw GeneralException(QStringLiteral("Invalid connection record: \"authMethod\" must be an integer"));
    // Read as a wide integer, so that 4294967296 is refused below instead of being narrowed to 0
    // first.
    const auto method = am->get<long long>();
    if (method != 0 && method != 1)
        throw GeneralException(QStringLiteral("Invalid connection record: unknown authMethod %1").arg(method));
    c.authMethod = static_cast<SshAuthMethod>(method);
    c.password = optionalString(o, "password");
    c.privateKeyPath = optionalString(o, "privateKeyPath");
    c.passphrase = optionalString(o, "passphrase");
    return c;
}

Json ServerConnection::toJson() const
{
    Json o = Json::object();
    o["id"] = toStd(id);
    o["host"] = toStd(host);
    o["port"] = port;
    o["username"] = toStd(username);
    o["displayName"] = toStd(displayName);
    o["authMethod"] = static_cast<int>(authMethod);
    // The key stays with a null value, which fromJson reads back as no password, so one held in
    // memory has to be supplied again after a round trip.
    o["password"] = nullptr;
    o["privateKeyPath"] = privateKeyPath ? Json(toStd(*privateKeyPath)) : Json(nullptr);
    o["passphrase"] = nullptr;
    return o;
}

} // namespace olv
