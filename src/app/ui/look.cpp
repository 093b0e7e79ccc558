#include "ui/look.h"

#include "ui/app_colors.h"
#include "ui/theme.h"

#include <QEvent>
#include <QWidget>

#include <optional>
#include <utility>

namespace olv::ui {

namespace {

class LookHook : public QObject {
public:
    LookHook(QWidget *widget, std::function<void()> refresh)
        : QObject(widget), m_widget(widget), m_refresh(std::move(refresh))
    {
        widget->installEventFilter(this);
    }
    // force: run even when the look in force has not changed since the last run.
    void run(bool force = false)
    {
        if (m_running) return;
        // A look switch reaches a widget as several events (its palette, its
        // style, its children's style sheets); the colours change only with
        // the look, so one run per change of the look is enough. Both the
        // installed look and the look at the widget count: a refresh may
        // read either.
        const std::pair<bool, bool> look{isLookDark(), AppColors::isDark(m_widget)};
        if (!force && look == m_lastLook) return;
        m_lastLook = look;
        m_running = true;
        m_refresh();
        m_running = false;
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) run();
        return false;
    }

private:
    QWidget *m_widget;
    std::function<void()> m_refresh;
    std::optional<std::pair<bool, bool>> m_lastLook;
    bool m_running = false;
};

} // namespace

void onLookChange(QWidget *widget, std::function<void()> refresh)
{
    auto *hook = new LookHook(widget, std::move(refresh));
    hook->run(true);
}

void setTextColor(QWidget *label, const QColor &color)
{
    // A widget style sheet: the application style sheet's repolish on a look
    // change keeps it (a palette set on the widget would be reset).
    const QString sheet = QStringLiteral("color: rgba(%1,%2,%3,%4);")
                              .arg(color.red())
                              .arg(color.green())
                              .arg(color.blue())
                              .arg(color.alpha());
    if (label->styleSheet() != sheet) label->setStyleSheet(sheet);
}

} // namespace olv::ui
