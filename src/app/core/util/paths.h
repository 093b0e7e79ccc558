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

// Where a name's extension starts: "report.pdf" -> 6, "photos.tar.gz" -> 6
// (".tar" before a compression's extension belongs to it); a name without
// one, or with only a leading dot (".bashrc"), gives its length.
qsizetype extensionStart(const QString &name);

// The name that keeps both: n in brackets before the extension ("report.pdf",
// 1 -> "report (1).pdf"; "photos.tar.gz", 2 -> "photos (2).tar.gz"; ".bashrc",
// 1 -> ".bashrc (1)"; "notes", 3 -> "notes (3)").
QString numberedName(const QString &name, int n);

} // namespace olv::paths
