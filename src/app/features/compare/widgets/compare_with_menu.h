#pragma once

#include "core/sync/folder_compare.h"

#include <QPoint>

class QMenu;
class QWidget;

namespace olv {

struct AppScope;

// "Compare with…": a menu of the folders a folder can be compared with —
// the folder of every open tab, a local folder picked from the disk, and a
// folder picked on any connected server — that opens the comparison view on
// a choice.
QMenu *openCompareWithMenu(QWidget *parent, const AppScope &scope, CompareSide left, const QPoint &globalPos);

} // namespace olv
