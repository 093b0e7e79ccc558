/*
 * Lays a dimming layer over a whole window with one centred box of texts and two buttons on it.
 * The constructor builds the widget tree and leaves it hidden; open() then fits it to the window,
 * shows it and starts the version lookup, and the static show() wraps both in a coroutine that
 * ends after the widget has been destroyed. Closing deletes the dialog, so work that finishes
 * later, such as opening the donation page, reaches it through a QPointer. The helper classes look
 * up their colours while painting, and the labels do so in a look-change callback.
 */
#include "features/common/widgets/about_dialog.h"

#include "core/async/detached_task.h"
#include "core/async/one_shot.h"
#include "platform/registry.h"
#include "ui/app_colors.h"
#include "ui/icons.h"
#include "ui/look.h"
#include "ui/snack_bar.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

#ifndef OLV_VERSION
// Used when the build defines no value of its own. With these fallbacks and no app information
// service, readVersion() shows "0.0.0+0".
#define OLV_VERSION "0.0.0"
#endif
#ifndef OLV_BUILD_NUMBER
#define OLV_BUILD_NUMBER "0"
#endif
#ifndef OLV_DONATION_URL
#define OLV_DONATION_URL ""
#endif

namespace olv {

using ui::AppColors;

namespace {

// A colour role rather than a colour, so that a label can look its colour up again for another
// look.
enum class Tone { main, dim, muted, accent };

// Makes a centred, wrapping label owned by parent. The size is in pixels, so it does not follow
// the point size of the inherited font.
QLabel *text(const QString &s, Tone tone, int pixelSize, QFont::Weight weight, bool italic, QWidget *parent)
{
    auto *label = new QLabel(s, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setItalic(italic);
    label->setFont(f);
    // The tone is captured by value and turned into a colour inside the callback, so each run of
    // it reads the colour that is current then.
    ui::onLookChange(label, [label, tone] {
        switch (tone) {
        case Tone::main: ui::setTextColor(label, AppColors::textMain(label)); break;
        case Tone::dim: ui::setTextColor(label, AppColors::textDim(label)); break;
        case Tone::muted: ui::setTextColor(label, AppColors::textMuted(label)); break;
        case Tone::accent: ui::setTextColor(label, AppColors::accentText(label)); break;
        }
    });
    return label;
}

// A rounded surface painted by its owner's palette.
class Panel : public QWidget {
public:
    enum Kind { box, donation, logo };
    Panel(Kind kind, QWidget *parent) : QWidget(parent), m_kind(kind) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 1-wide pen is centred on its path. Inset by half a unit, the outline of a 400-wide box
        // runs from 0.5 to 399.5 and its stroke covers 0 to 400, so no edge is cut off.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        switch (m_kind) {
        case box:
            p.setPen(QPen(AppColors::divider(this), 1));
            p.setBrush(AppColors::dialogBackground(this));
            p.drawRoundedRect(r, 28, 28);
            break;
        case donation:
            p.setPen(QPen(AppColors::divider(this), 1));
            p.setBrush(AppColors::hover(this));
            p.drawRoundedRect(r, 14, 14);
            break;
        case logo:
            // The logo's panel is a fixed square, so this ellipse comes out as a circle. Alpha 25
            // of 255 is about a tenth, which leaves the accent as a light tint behind the image.
            p.setPen(Qt::NoPen);
            p.setBrush(AppColors::withAlpha(AppColors::accentViolet(), 25));
            p.drawEllipse(r);
            break;
        }
    }

private:
    Kind m_kind;
};

// The donation button: a payment icon over the label "PayPal".
class DonationButton : public QAbstractButton {
public:
    explicit DonationButton(QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("donationButton"));
        setAccessibleName(QStringLiteral("PayPal"));
        setToolTip(QStringLiteral("PayPal"));
        // paintEvent() draws this text itself, as QAbstractButton has no look of its own.
        setText(QStringLiteral("PayPal"));
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the button when the pointer enters or leaves; the highlight in
        // paintEvent() depends on that.
        setAttribute(Qt::WA_Hover);
        // The offsets in paintEvent() are laid out for this size: the icon takes 6 to 34 from the
        // top and the label 36 to 56, within a height of 60.
        setFixedSize(96, 60);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Keyboard focus gets the same highlight as hovering, since no style draws a focus frame
        // here. A press shows stronger, with alpha 46 instead of 26.
        if (underMouse() || isDown() || hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(AppColors::withAlpha(AppColors::accentViolet(), isDown() ? 46 : 26));
            p.drawRoundedRect(QRectF(rect()), 12, 12);
        }
        p.drawPixmap((width() - 28) / 2, 6,
                     ui::materialPixmap(QStringLiteral("payment"), AppColors::accentViolet(), 28, devicePixelRatioF()));
        QFont f = font();
        f.setPixelSize(12);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(AppColors::textDim(this));
        // text() is the button's own label here: the inherited member hides the free function
        // text() above.
        p.drawText(QRect(0, 36, width(), 20), Qt::AlignHCenter | Qt::AlignVCenter, text());
    }
};

// The close button: "Tutup" over a smaller "Close".
class CloseButton : public QPushButton {
public:
    explicit CloseButton(QWidget *parent) : QPushButton(parent)
    {
        setObjectName(QStringLiteral("aboutCloseButton"));
        // The class has no Q_OBJECT, so a plain tr() would look the string up in QPushButton's
        // context; the dialog's tr() keeps it with the dialog's other strings.
        setAccessibleName(SftpAboutDialog::tr("Tutup / Close"));
        setProperty("accent", true);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(52);
        setStyleSheet(QStringLiteral("QPushButton { border-radius: 14px; }"));
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        // The button is given no text, so the base class draws just the styled background and the
        // two lines go on top of it.
        QPushButton::paintEvent(e);
        QPainter p(this);
        QFont big = font();
        big.setPixelSize(15);
        big.setWeight(QFont::DemiBold);
        QFont small = font();
        small.setPixelSize(11);
        p.setPen(Qt::white);
        p.setFont(big);
        const QString main = SftpAboutDialog::tr("Tutup");
        const QString second = SftpAboutDialog::tr("Close");
        // In one language both lines read the same: then only the larger one shows.
        if (main == second) {
            p.drawText(rect(), Qt::AlignCenter, main);
            return;
        }
        // The two rows take 7 to 29 and 28 to 44 of the fixed height of 52, so a change of that
        // height means moving both.
        p.drawText(QRect(0, 7, width(), 22), Qt::AlignCenter, main);
        p.setFont(small);
        p.setPen(QColor(255, 255, 255, 200));
        p.drawText(QRect(0, 28, width(), 16), Qt::AlignCenter, second);
    }
};

} // namespace

// Window must not be null: its events are filtered below and open() takes its size. The scope is
// kept as a member because the version and the donation link are looked up later.
SftpAboutDialog::SftpAboutDialog(const AppScope &scope, QWidget *window) : QWidget(window), m_scope(scope)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setAccessibleName(tr("About"));
    // close() therefore also deletes the dialog, and its destroyed signal is what show() waits
    // for.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);

    auto *box = new Panel(Panel::box, this);
    m_box = box;
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setFixedWidth(400);
    auto *shadow = new QGraphicsDropShadowEffect(box);
    shadow->setColor(QColor(0, 0, 0, 50));
    shadow->setOffset(0, 10);
    shadow->setBlurRadius(30);
    box->setGraphicsEffect(shadow);

    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(28, 28, 28, 24);
    column->setSpacing(0);

    auto *logoCircle = new Panel(Panel::logo, box);
    logoCircle->setFixedSize(96, 96);
    auto *logoLayout = new QVBoxLayout(logoCircle);
    logoLayout->setContentsMargins(16, 16, 16, 16);
    auto *logo = new QLabel(logoCircle);
    logo->setObjectName(QStringLiteral("aboutLogo"));
    // 64 is what the 96-wide circle leaves inside margins of 16 on both sides; the pixmap is
    // scaled to it.
    logo->setFixedSize(64, 64);
    logo->setScaledContents(true);
    logo->setPixmap(QPixmap(QStringLiteral(":/assets/logo_sftp_trevant.png")));
    logoLayout->addWidget(logo);
    column->addWidget(logoCircle, 0, Qt::AlignHCenter);
    column->addSpacing(14);

    column->addWidget(text(QStringLiteral("SFTP Olvaran"), Tone::main, 24, QFont::Bold, false, box));
    column->addSpacing(4);
    m_version = text(versionLine(QString()), Tone::muted, 12, QFont::Normal, false, box);
    m_version->setObjectName(QStringLiteral("aboutVersion"));
    column->addWidget(m_version);
    column->addSpacing(18);

    // Each text comes in Indonesian with the English below it; once a
    // catalog turns both into one language, the second line would repeat
    // the first and is left out.
    const auto secondLine = [](const QString &first, const QString &second) { return second != first; };
    const QString thanks = tr("Terimakasih telah memilih SFTP Olvaran");
    const QString thanksSecond = tr("Thank you for choosing SFTP Olvaran");
    column->addWidget(text(thanks, Tone::main, 14, QFont::Medium, false, box));
    if (secondLine(thanks, thanksSecond)) {
        column->addSpacing(2);
        column->addWidget(text(thanksSecond, Tone::muted, 12, QFont::Normal, true, box));
    }
    column->addSpacing(12);
    const QString purpose = tr("Aplikasi ini dirancang untuk memberikan pengalaman manajemen file SFTP "
                               "yang modern, cepat, dan aman.");
    const QString purposeSecond = tr("This app is designed to provide a modern, fast, and secure SFTP file "
                                     "management experience.");
    column->addWidget(text(purpose, Tone::dim, 13, QFont::Normal, false, box));
    if (secondLine(purpose, purposeSecond)) {
        column->addSpacing(2);
        column->addWidget(text(purposeSecond, Tone::muted, 12, QFont::Normal, true, box));
    }
    column->addSpacing(16);

    auto *donation = new Panel(Panel::donation, box);
    donation->setObjectName(QStringLiteral("donationPanel"));
    auto *donationColumn = new QVBoxLayout(donation);
    donationColumn->setContentsMargins(16, 14, 16, 10);
    donationColumn->setSpacing(2);
    const QString pay = tr("Pakai software nya lalu bayar se maunya, minimal 1 rupiah");
    const QString paySecond = tr("Use the software then pay as you wish, minimum 1 rupiah");
    donationColumn->addWidget(text(pay, Tone::dim, 13, QFont::Bold, false, donation));
    if (secondLine(pay, paySecond))
        donationColumn->addWidget(text(paySecond, Tone::muted, 12, QFont::Normal, true, donation));
    donationColumn->addSpacing(6);
    auto *donate = new DonationButton(donation);
    connect(donate, &QAbstractButton::clicked, this, &SftpAboutDialog::openDonationPage);
    donationColumn->addWidget(donate, 0, Qt::AlignHCenter);
    column->addWidget(donation);
    column->addSpacing(16);

    column->addWidget(text(tr("Salam dari Rostavel"), Tone::accent, 14, QFont::DemiBold, false, box));
    column->addSpacing(2);
    column->addWidget(text(tr("Barakallahu fikum (God bless you)"), Tone::dim, 12, QFont::Normal, true, box));
    column->addSpacing(18);

    auto *close = new CloseButton(box);
    // Deletion after a close is put off to the event loop, so the button still exists while its
    // own click is being handled.
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    column->addWidget(close);

    // Lets eventFilter() follow the window's size, since a child widget is not resized with its
    // parent without a layout.
    window->installEventFilter(this);
    // An explicitly hidden child stays hidden when its window is shown; the dialog appears through
    // open().
    hide();
}

QString SftpAboutDialog::versionLine(const QString &version)
{
    return tr("Versi %1 • 9 Maret 2026").arg(version.isEmpty() ? QStringLiteral("...") : version);
}

// The geometry has to come first, because placeBox() centres the box by the dialog's own size.
// Focus goes to the dialog itself and not to a button, so Escape works at once and the first Tab
// enters the chain at its start.
void SftpAboutDialog::open()
{
    setGeometry(parentWidget()->rect());
    placeBox();
    // Qualified because the static show() of this class hides the inherited one.
    QWidget::show();
    raise();
    setFocus(Qt::PopupFocusReason);
    readVersion();
}

// Without a parent it completes at once and no dialog is made. After the wait it touches neither
// the dialog nor its arguments, which may be gone by then.
QCoro::Task<void> SftpAboutDialog::show(QWidget *parent, const AppScope &scope)
{
    if (!parent) co_return;
    auto *dialog = new SftpAboutDialog(scope, parent->window());
    // Shared between this coroutine and the destroyed handler, so it lives as long as either needs
    // it. The handler is connected before open(), and it also fires when the window is torn down
    // with the dialog still open.
    auto closedShot = std::make_shared<OneShot>();
    // Resumed from the event loop, never from inside the widget's teardown.
    connect(dialog, &QObject::destroyed, [closedShot] { QTimer::singleShot(0, [closedShot] { closedShot->set(); }); });
    dialog->open();
    co_await closedShot->wait();
}

void SftpAboutDialog::readVersion()
{
    // The app information service answers after the dialog first shows.
    QPointer<SftpAboutDialog> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // Without a registry or a service, the values compiled into the build stand in.
        platform::AppInfo *info = self->m_scope.registry ? self->m_scope.registry->appInfo() : nullptr;
        QString version;
        QString build;
        try {
            if (info) {
                version = info->version();
                build = info->buildNumber();
            } else {
                version = QStringLiteral(OLV_VERSION);
                build = QStringLiteral(OLV_BUILD_NUMBER);
            }
        } catch (const std::exception &) {
            return; // no answer: the line keeps "..."
        }
        // An empty version leaves the placeholder in place. Otherwise the build number is joined
        // with a plus: "1.4.2" and "7" give "1.4.2+7", and an empty build gives "1.4.2".
        if (version.isEmpty()) return;
        self->m_version->setText(versionLine(build.isEmpty() ? version : version + QLatin1Char('+') + build));
    });
}

QUrl SftpAboutDialog::donationUrl() { return QUrl(QStringLiteral(OLV_DONATION_URL)); }

void SftpAboutDialog::openDonationPage()
{
    QPointer<SftpAboutDialog> self(this);
    // The lambda captures nothing and gets its values as parameters, because those are copied into
    // the coroutine's frame. Captures would live in the temporary lambda, which is gone once the
    // first wait returns to the caller.
    [](QPointer<SftpAboutDialog> dialog, platform::UrlOpener *opener) -> DetachedTask {
        bool opened = false;
        const QUrl url = donationUrl();
        // A missing opener or an unusable address skips the attempt and ends in the same message
        // as a failed one.
        if (opener && url.isValid() && !url.isEmpty()) {
            try {
                opened = co_await opener->open(url);
            } catch (...) {
                opened = false;
            }
        }
        // The dialog may have been closed during the wait; the pointer is null then and no message
        // is shown.
        if (!opened && dialog)
            ui::showSnackBar(dialog, tr("Gagal membuka link / Failed to open link"),
                             AppColors::accentViolet(), 2000);
    }(self, m_scope.registry ? m_scope.registry->urlOpener() : nullptr);
}

// Centres the box and limits its height. In a window 700 high, a box that wants 560 gets it and
// sits at 70; in one 400 high it is cut to 352 and sits at 24. The height does not go below 100
// for this limit, however low the window is.
void SftpAboutDialog::placeBox()
{
    m_box->adjustSize();
    // 20 from the window's sides, 24 from its top and bottom.
    const int h = qMin(m_box->sizeHint().height(), qMax(100, height() - 48));
    m_box->resize(400, h);
    m_box->move((width() - m_box->width()) / 2, qMax(24, (height() - h) / 2));
}

void SftpAboutDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Fills the whole dialog; the box is a child and is painted over it.
    p.fillRect(rect(), QColor(0, 0, 0, 138));
}

void SftpAboutDialog::resizeEvent(QResizeEvent *) { placeBox(); }

// Accepting the press keeps it from the window below and makes Qt send the matching release here,
// where the click is judged.
void SftpAboutDialog::mousePressEvent(QMouseEvent *event) { event->accept(); }

// Clicks on the box's bare areas also arrive here, passed up from widgets that do not handle them,
// hence the test against the box's geometry.
void SftpAboutDialog::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // A click outside the box closes the dialog.
    if (event->button() == Qt::LeftButton && !m_box->geometry().contains(event->position().toPoint())) close();
}

void SftpAboutDialog::mouseMoveEvent(QMouseEvent *event) { event->accept(); }

// Accepted so that content under the dialog does not scroll.
void SftpAboutDialog::wheelEvent(QWheelEvent *event) { event->accept(); }

// Keys that the buttons leave unhandled come up to here and stop, so they do not reach the window.
void SftpAboutDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) close();
    event->accept();
}

bool SftpAboutDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The new size leads to resizeEvent(), which places the box again. The event itself is not
    // consumed, so the window still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

// Returning true tells Qt that the focus change is done, also when there is nothing to focus;
// otherwise it would go on to the window's widgets.
bool SftpAboutDialog::focusNextPrevChild(bool next)
{
    // Tab stays inside the dialog.
    QList<QWidget *> chain;
    for (QWidget *w : m_box->findChildren<QWidget *>())
        if (w->focusPolicy() & Qt::TabFocus && w->isVisibleTo(this)) chain << w;
    if (chain.isEmpty()) return true;
    // The index is -1 while the dialog itself has the focus, as it does right after open().
    const qsizetype at = chain.indexOf(focusWidget());
    const qsizetype n = chain.size();
    // Stepping back adds n - 1 instead of subtracting 1, so the remainder is never negative. With
    // two buttons, forward from 1 gives 2 % 2 = 0 and back from 0 gives 1 % 2 = 1. From the dialog
    // itself, forward gives 0 and back gives the last one.
    chain[((at < 0 ? (next ? -1 : 0) : at) + (next ? 1 : n - 1)) % n]->setFocus(next ? Qt::TabFocusReason
                                                                                     : Qt::BacktabFocusReason);
    return true;
}

} // namespace olv
