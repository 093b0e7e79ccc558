#include "ui/theme.h"

#include <QApplication>
#include <QStyleFactory>

namespace olv::ui {

QPalette buildPalette(bool dark)
{
    QPalette p;
    const QColor window = QColor::fromRgba(dark ? 0xFF0F0F1A : 0xFFF3F4F6);
    const QColor text = QColor::fromRgba(dark ? 0xFFFFFFFF : 0xFF111827);
    const QColor base = QColor::fromRgba(dark ? 0xFF141428 : 0xFFFFFFFF);
    const QColor button = QColor::fromRgba(dark ? 0xFF1E1E2E : 0xFFFFFFFF);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor::fromRgba(0xFF7C3AED));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor::fromRgba(dark ? 0xFF2A2A3E : 0xFFFFFFFF));
    p.setColor(QPalette::ToolTipText, QColor::fromRgba(dark ? 0xB3FFFFFF : 0xFF374151));
    p.setColor(QPalette::PlaceholderText, QColor::fromRgba(dark ? 0x3DFFFFFF : 0xFF9CA3AF));
    return p;
}

QString buildStyleSheet(bool dark)
{
    Q_UNUSED(dark);
    return {};
}

void applyLook(bool dark)
{
    if (!qApp) return;
    static bool styled = false;
    if (!styled) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        styled = true;
    }
    QApplication::setPalette(buildPalette(dark));
    qApp->setStyleSheet(buildStyleSheet(dark));
}

} // namespace olv::ui
