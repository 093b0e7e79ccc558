#pragma once

#include "core/models/bookmark.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QListView;

namespace olv {

class ExplorerBloc;

namespace bookmarks_parts {
class BookmarksModel;
}

// The bookmarks list over the state: a click on a row opens it, a click on
// its delete mark removes it (the popup stays open).
// A dialog over the window (a scrim; a click outside its card or Escape
// closes it).
class BookmarksPopup : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(BookmarksPopup)
public:
    BookmarksPopup(ExplorerBloc *bloc, QWidget *window);
    void showBookmarks(const QList<Bookmark> &list);
    void open();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void activate(int row, bool remove);
    void place();
    ExplorerBloc *m_bloc;
    QWidget *m_card = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_empty = nullptr;
    bookmarks_parts::BookmarksModel *m_model = nullptr;
    QPointer<QListView> m_list;
    QList<Bookmark> m_shown;
    bool m_shownOnce = false;
};

} // namespace olv
