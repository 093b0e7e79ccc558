#pragma once

#include "platform/plugin.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace olv::platform {

class FileChooser : public virtual Plugin {
public:
    // One existing file; allowedExtensions (without dots) restricts the choice
    // when not empty. Nothing when the user cancels.
    virtual QCoro::Task<std::optional<QString>> openFile(const QString &title,
                                                         const QStringList &allowedExtensions) = 0;
    // A destination to save to. Nothing when the user cancels.
    virtual QCoro::Task<std::optional<QString>> saveFile(const QString &title,
                                                         const QString &suggestedName) = 0;
};

} // namespace olv::platform
