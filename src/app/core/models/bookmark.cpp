#include "core/models/bookmark.h"

#include "core/errors.h"

namespace olv {

// Placeholders until the storage layer is in place.
QString Bookmark::lastFolderName() const { return path; }

Bookmark Bookmark::fromJson(const Json &)
{
    throw GeneralException(QStringLiteral("Bookmarks are not available yet"));
}

Json Bookmark::toJson() const { return Json::object(); }

} // namespace olv
