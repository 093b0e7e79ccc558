#pragma once

// Paths as "/"-separated text, local or remote alike: nothing here touches a
// disk or a server.

#include <QString>

namespace olv::paths {

// folder + "/" + name, without doubling a trailing "/"; name alone when
// folder is empty.
QString join(const QString &folder, const QString &name);

// The text after the last "/" ("/p/docs" -> "docs", "docs" -> "docs").
QString baseName(const QString &path);

// The folder above path: "/p/docs" -> "/p", "/docs" -> "/", "docs" -> ".".
QString parentFolder(const QString &path);

// A name that can only ever be one entry of a folder: not empty, no "/", not
// "." or "..".
bool isSingleComponent(const QString &name);

} // namespace olv::paths
