/*
 * Hands a local file to an outside program. An editing request first tries the configured editor
 * command, and a missing, non-text or blank setting falls through to the platform's opener. A
 * command that is set but fails to start ends in an error, without trying the opener.
 */
#include "features/explorer/models/open_local_copy.h"

#include "app_scope.h"
#include "core/errors.h"
#include "core/services/storage_service.h"
#include "platform/registry.h"
#include "platform/url_opener.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUrl>

namespace olv {

// The path is held by value across the suspensions, but scope is a reference and must outlive the
// task.
QCoro::Task<void> openLocalCopy(const AppScope &scope, QString path, bool forEditing)
{
    if (forEditing && scope.storage) {
        const auto settings = co_await scope.storage->loadSettings();
        const auto it = settings.find("editor_command");
        if (it != settings.end() && it->is_string()) {
            const QString command = QString::fromStdString(it->get<std::string>()).trimmed();
            // "code --wait" becomes the program "code" with the arguments "--wait" and the path.
            // The path is added after splitting, so spaces in it don't break it apart.
            QStringList words = QProcess::splitCommand(command);
            if (!words.isEmpty()) {
                const QString program = words.takeFirst();
                words << path;
                if (!QProcess::startDetached(program, words))
                    throw AppError(QCoreApplication::translate("OpenLocalCopy", "Cannot start the editor \"%1\"")
                                       .arg(program));
                co_return;
            }
        }
    }
    platform::UrlOpener *opener = scope.registry ? scope.registry->urlOpener() : nullptr;
    if (!opener || !co_await opener->open(QUrl::fromLocalFile(path)))
        throw AppError(QCoreApplication::translate("OpenLocalCopy", "No application opens %1").arg(path));
}

} // namespace olv
