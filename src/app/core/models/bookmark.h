#pragma once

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
};

} // namespace olv
