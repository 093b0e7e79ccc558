/*
 * Interface for asking whether a URL can be opened and for opening it, asynchronously.
 */
#pragma once

#include "platform/plugin.h"

#include <QCoroTask>
#include <QUrl>

namespace olv::platform {

class UrlOpener : public virtual Plugin {
public:
    virtual QCoro::Task<bool> canOpen(const QUrl &url) = 0;
    virtual QCoro::Task<bool> open(const QUrl &url) = 0;
};

} // namespace olv::platform
