#pragma once

#include <QString>
#include <stdexcept>

namespace olv::platform {

// An error raised by a platform service. Its text is shown as it is.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

} // namespace olv::platform
