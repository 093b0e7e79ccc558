#include "features/explorer/widgets/filter_field.h"

#include "features/explorer/widgets/pane_parts.h"
#include "ui/app_colors.h"
#include "ui/look.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace olv {

using ui::AppColors;

FilterField::FilterField(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("filterRow"));
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 8, 4);
    row->setSpacing(6);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("filterIcon"));
    icon->setFixedSize(16, 16);
    row->addWidget(icon);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("filterField"));
    m_edit->setAccessibleName(tr("Filter"));
    m_edit->setPlaceholderText(tr("Filter by name"));
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 1);
    m_close = panes::barButton(QStringLiteral("clearFilterButton"), tr("Clear filter"), this);
    row->addWidget(m_close);
    connect(m_edit, &QLineEdit::textChanged, this, &FilterField::textChanged);
    connect(m_close, &QToolButton::clicked, this, [this] {
        clear();
        Q_EMIT closed();
    });
    ui::onLookChange(this, [this, icon] {
        icon->setPixmap(panes::icon(QStringLiteral("search"), AppColors::textMuted(this), 16).pixmap(16, 16));
        restyle();
    });
    hide();
}

QString FilterField::text() const { return m_edit->text(); }

void FilterField::open(const QString &typed)
{
    show();
    if (!typed.isEmpty()) m_edit->setText(m_edit->text() + typed);
    m_edit->setFocus(Qt::ShortcutFocusReason);
    m_edit->end(false);
}

void FilterField::clear()
{
    m_edit->clear();
    hide();
}

bool FilterField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            clear();
            Q_EMIT closed();
            return true;
        }
        if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Q_EMIT leaveToList();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FilterField::restyle()
{
    setStyleSheet(QStringLiteral("QWidget#filterRow { background: %1; }"
                                 "QLineEdit#filterField { background: %2; color: %3; border: 1px solid %4;"
                                 " border-radius: 6px; padding: 3px 8px; }"
                                 "QToolButton { border: none; border-radius: 6px; }")
                      .arg(panes::hex(AppColors::toolbar(this)), panes::hex(AppColors::inputFill(this)),
                           panes::hex(AppColors::textMain(this)),
                           panes::hex(AppColors::withAlpha(AppColors::accentViolet(), 160))));
    m_close->setIcon(panes::icon(QStringLiteral("close"), AppColors::textDim(this), 16));
}

} // namespace olv
