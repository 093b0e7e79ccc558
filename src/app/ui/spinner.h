#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace olv::ui {

// A small indeterminate progress ring. It turns only while visible, so a
// hidden spinner costs nothing.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(const QColor &color, int diameter = 16, QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    QSize sizeHint() const override;

    // Paints one frame of a ring at the given angle: item delegates draw
    // spinners in rows with it.
    static void paintRing(QPainter *painter, const QRectF &rect, const QColor &color, int angle,
                          qreal strokeWidth = 2.0);
    // The angle of the shared clock at this moment (one turn per 900 ms).
    static int currentAngle();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor m_color;
    int m_diameter;
    QTimer *m_timer;
};

} // namespace olv::ui
