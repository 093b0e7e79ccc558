#include "ui/look.h"

#include <QEvent>
#include <QWidget>

namespace olv::ui {

namespace {

class LookHook : public QObject {
public:
    LookHook(QWidget *widget, std::function<void()> refresh) : QObject(widget), m_refresh(std::move(refresh))
    {
        widget->installEventFilter(this);
    }
    void run()
    {
        if (m_running) return;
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
    std::function<void()> m_refresh;
    bool m_running = false;
};

} // namespace

void onLookChange(QWidget *widget, std::function<void()> refresh)
{
    auto *hook = new LookHook(widget, std::move(refresh));
    hook->run();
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
