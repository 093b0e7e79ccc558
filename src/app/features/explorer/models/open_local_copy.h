#pragma once

#include <QCoroTask>
#include <QString>

namespace olv {

struct AppScope;

// Opens a local file in the user's own application: the editor command of
// the settings file ("editor_command", the file's path added as its last
// argument) when one is set and forEditing, else the desktop's application
// for the file's type (through the platform's URL opener). Throws with a
// text for the user when neither can open it.
QCoro::Task<void> openLocalCopy(const AppScope &scope, QString path, bool forEditing);

} // namespace olv
