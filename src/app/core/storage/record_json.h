#pragma once

// The stored form of the records: JSON objects with the keys in the order
// they are written. The records themselves stay plain (core/models).

#include "core/models/bookmark.h"
#include "core/models/server_connection.h"
#include "core/storage/json.h"

namespace olv {

// Throws GeneralException on a missing or ill-typed key.
ServerConnection connectionFromJson(const Json &object);
// Secrets are always written as null.
Json toJson(const ServerConnection &connection);

// Throws GeneralException unless all four keys hold strings.
Bookmark bookmarkFromJson(const Json &object);
Json toJson(const Bookmark &bookmark);

} // namespace olv
