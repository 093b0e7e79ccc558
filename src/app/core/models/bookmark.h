#pragma once

#include "core/storage/json.h"

#include <QString>

namespace olv {

// A bookmarked folder of a server, or of the local disk ("__local__").
struct Bookmark {
    QString id;
    QString serverId;
    QString path;
    QString host;

    bool isLocal() const { return serverId == QLatin1String("__local__"); }
    QString lastFolderName() const;

    // Throws GeneralException unless all four keys hold strings.
    static Bookmark fromJson(const Json &object);
    Json toJson() const;
};

} // namespace olv
