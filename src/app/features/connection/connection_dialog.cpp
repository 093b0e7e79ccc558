/*
 * Shows a form for an SSH connection, tries the connection out and hands the resulting record to a
 * waiting coroutine. The form's state lives in a few members: the test status, the chosen method,
 * the key file and a form version that grows with each reset. A test runs in a detached coroutine
 * on copies of the form's values and reports to finishTest(), which drops the outcome if the
 * version has moved on. Buttons and banner are redrawn from the status, so code that changes it
 * calls updateButtons() and _buildStatusBanner() afterwards.
 */
#include "features/connection/connection_dialog.h"

#include "core/async/one_shot.h"
#include "core/errors.h"
#include "core/ssh/known_hosts.h"
#include "core/ssh/private_keys.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_route.h"
#include "platform/registry.h"
#include "ui/app_colors.h"
#include "ui/icons.h"
#include "ui/look.h"
#include "ui/snack_bar.h"
#include "ui/fonts.h"

#include <QButtonGroup>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

using namespace std::chrono_literals;

namespace olv {

using ui::AppColors;

namespace {

// The card keeps this width; less its two side margins of 24 it leaves 412 for the content, which
// _buildStatusBanner() uses before the first layout.
constexpr int kCardWidth = 460;
// A key file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxKeyFileBytes = 1024 * 1024;
// Reaching the server and logging in have limits of their own, which _testConnection() hands over
// as separate options.
constexpr auto kSocketLimit = 10s;
constexpr auto kLoginLimit = 10s;

// Writes a colour for a style sheet, with the alpha as a number from 0 to 255. The result holds no
// percent sign, so it can go through further arg() calls unharmed.
QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// One frame of a small spinner: a three-quarter arc turned by angle degrees.
QPixmap spinnerPixmap(qreal angle, const QColor &color, int px)
{
    // The pixmap is made in device pixels and told its ratio, so the drawing below can use plain
    // px units and stays sharp: 16 px at ratio 2 gives a 32 by 32 pixmap.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(px, px) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // At 16 px the pen is 2 wide (16 / 8); the 1.5 floor counts for sizes below 12 px. The arc is
    // then inset by the pen's width so that its round ends are not cut off.
    QPen pen(color, qMax(1.5, px / 8.0));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const qreal m = pen.widthF();
    // Qt counts arc angles in sixteenths of a degree, anticlockwise. The minus sign therefore
    // makes a growing angle turn the spinner clockwise, and 270 * 16 leaves a quarter open.
    p.drawArc(QRectF(m, m, px - 2 * m, px - 2 * m), int(-angle * 16), 270 * 16);
    return pm;
}

// A label that shows its text on one line, cut with an ellipsis.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Both width hints are small constants instead of the width of the text, so a long command
    // cannot push the row wider than the card. The layout's stretch gives the label its real
    // width.
    QSize minimumSizeHint() const override { return QSize(20, QLabel::minimumSizeHint().height()); }
    QSize sizeHint() const override { return QSize(60, QLabel::sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        // Only the painted text is cut; text() still returns the whole string.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        p.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }
};

} // namespace

// ------------------------------------------------------------------- Field

// A labelled text field: fill, no border except the focus ring, and the
// validation message under it.
class ConnectionDialog::Field : public QWidget {
public:
    // The given name becomes the object name of the edit, and name plus "Error" that of the
    // message label. The dialog's style sheet selects the message labels by those names, so
    // renaming a field means changing the sheet in restyle() too.
    Field(const QString &name, const QString &label, const QString &hint, QWidget *parent) : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        m_label = new QLabel(label, this);
        m_label->setObjectName(QStringLiteral("fieldLabel"));
        edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setPlaceholderText(hint);
        edit->setAccessibleName(label);
        // As the label's buddy, the edit receives the focus when a mnemonic in the label is used.
        m_label->setBuddy(edit);
        m_error = new QLabel(this);
        m_error->setObjectName(name + QStringLiteral("Error"));
        m_error->hide();
        layout->addWidget(m_label);
        layout->addWidget(edit);
        layout->addWidget(m_error);
    }

    // An empty message hides the label, and the layout then gives its row back; a message shows it
    // and the card grows.
    void setError(const QString &message)
    {
        m_error->setText(message);
        m_error->setVisible(!message.isEmpty());
    }
    // Visibility decides, so this is also empty while the field itself is not on screen, for
    // example on a hidden page.
    QString error() const { return m_error->isVisible() ? m_error->text() : QString(); }

    // An eye button at the end that shows or hides the text.
    void addObscureToggle(const QString &name, bool *obscure)
    {
        // Points at a flag of the dialog, not at a copy: the dialog and the field see the same
        // state, and the flag must live as long as the field does.
        m_obscure = obscure;
        m_eye = edit->addAction(QIcon(), QLineEdit::TrailingPosition);
        // The line edit makes a tool button of its own for the action and gives no accessor for
        // it, so it is looked up among the children. If none is found, the action still works
        // without the name, the cursor and the accessible text.
        if (auto *button = edit->findChild<QToolButton *>()) {
            button->setObjectName(name);
            button->setCursor(Qt::PointingHandCursor);
            m_eyeButton = button;
        }
        QObject::connect(m_eye, &QAction::triggered, edit, [this]() {
            *m_obscure = !*m_obscure;
            updateEye();
        });
        updateEye();
    }

    // Brings echo mode, icon and texts in line with the flag. It runs after a toggle and again
    // from the dialog's restyle(), because the icon is drawn in a colour of the current look.
    void updateEye()
    {
        // restyle() calls this for fields without an eye as well; their m_obscure is null and must
        // not be read.
        if (!m_eye) return;
        edit->setEchoMode(*m_obscure ? QLineEdit::Password : QLineEdit::Normal);
        // The crossed eye while hidden, the open eye while shown.
        m_eye->setIcon(ui::materialIcon(*m_obscure ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                                        AppColors::textMuted(), 18));
        const QString tip = *m_obscure ? ConnectionDialog::tr("Show text") : ConnectionDialog::tr("Hide text");
        m_eye->setToolTip(tip);
        m_eye->setText(tip);
        if (m_eyeButton) m_eyeButton->setAccessibleName(tip);
    }

    QLineEdit *edit = nullptr;

private:
    QLabel *m_label = nullptr;
    QLabel *m_error = nullptr;
    QAction *m_eye = nullptr;
    QToolButton *m_eyeButton = nullptr;
    bool *m_obscure = nullptr;
};

// ------------------------------------------------------------ AuthMethodToggle

// Three equal parts, "Password", "Private Key" and "Agent"; the chosen one
// sits on an accent-violet fill that slides over when the choice changes.
class ConnectionDialog::AuthMethodToggle : public QWidget {
public:
    // The parts are transparent checkable buttons in a row. The widget itself paints the frame and
    // the sliding fill under them, so the choice shows through the buttons.
    explicit AuthMethodToggle(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("authMethodToggle"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->setSpacing(0);
        password = makeHalf(QStringLiteral("authPasswordButton"), ConnectionDialog::tr("Password"));
        privateKey = makeHalf(QStringLiteral("authPrivateKeyButton"), ConnectionDialog::tr("Private Key"));
        agent = makeHalf(QStringLiteral("authAgentButton"), ConnectionDialog::tr("Agent"));
        agent->setToolTip(ConnectionDialog::tr("The keys of the running SSH agent (ssh-agent, a security key's agent)"));
        layout->addWidget(password);
        layout->addWidget(privateKey);
        layout->addWidget(agent);
        // One choice of three: checking one part unchecks the others.
        setAccessibleName(ConnectionDialog::tr("Authentication method"));
        auto *group = new QButtonGroup(this);
        group->setExclusive(true);
        for (QToolButton *b : {password, privateKey, agent}) group->addButton(b);
        m_slide = new QVariantAnimation(this);
        m_slide->setDuration(180);
        m_slide->setEasingCurve(QEasingCurve::OutCubic);
        // Each animation step stores a fractional position and repaints; paintEvent() turns it
        // into a place.
        QObject::connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_position = v.toReal();
            update();
        });
        setMethod(SshAuthMethod::password, false);
    }

    // Moves the fill to the part whose index equals the method's integer value, so the order of
    // the buttons from left to right must match the order of the enum. Without animation the fill
    // jumps there, as at construction and when an edited record is loaded.
    void setMethod(SshAuthMethod method, bool animate)
    {
        m_method = method;
        const qreal target = qreal(int(method));
        m_slide->stop();
        if (animate) {
            // Starts from where the fill is now, not from the old part, so a second choice during
            // a slide goes on without a jump.
            m_slide->setStartValue(m_position);
            m_slide->setEndValue(target);
            m_slide->start();
        } else {
            m_position = target;
        }
        // Checking a button emits toggled, which the dialog listens to. The dialog sets its own
        // method before calling here, so its handler finds nothing to change and does not call
        // back in.
        password->setChecked(method == SshAuthMethod::password);
        privateKey->setChecked(method == SshAuthMethod::privateKey);
        agent->setChecked(method == SshAuthMethod::agent);
        restyle();
        update();
    }

    // Must run after the checked states are set, since icon and text colours follow them: white on
    // the violet fill, muted elsewhere. The dialog also calls it when the look changes.
    void restyle()
    {
        for (QToolButton *b : {password, privateKey, agent}) {
            const bool on = b->isChecked();
            const QColor fg = on ? QColor(Qt::white) : AppColors::textMuted();
            const QString icon = b == password     ? QStringLiteral("lock")
                                 : b == privateKey ? QStringLiteral("vpn_key")
                                                   : QStringLiteral("security");
            b->setIcon(ui::materialIcon(icon, fg, 16));
            b->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; color: %1; "
                                            "font-weight: %2; padding: 6px; }")
                                 .arg(css(fg), on ? QStringLiteral("bold") : QStringLiteral("normal")));
        }
    }

    QToolButton *password = nullptr;
    QToolButton *privateKey = nullptr;
    QToolButton *agent = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath outer;
        outer.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(outer, AppColors::headerBackground());
        p.setPen(QPen(AppColors::divider(), 1));
        p.drawPath(outer);
        // The fill moves inside a margin of 4. With a widget 308 wide the inner width is 300 and a
        // part 100, so position 1.5 puts the fill's left edge at 4 + 150 = 154.
        const QRectF inner = QRectF(rect()).adjusted(4, 4, -4, -4);
        const qreal part = inner.width() / 3;
        QPainterPath pill;
        pill.addRoundedRect(QRectF(inner.left() + m_position * part, inner.top(), part, inner.height()), 8, 8);
        p.fillPath(pill, AppColors::accentViolet());
    }

private:
    QToolButton *makeHalf(const QString &name, const QString &text)
    {
        auto *b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setAccessibleName(text);
        b->setCheckable(true);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setCursor(Qt::PointingHandCursor);
        // A tool button takes the focus by Tab only; this adds the click, so the arrow keys can go
        // on from a clicked part.
        b->setFocusPolicy(Qt::StrongFocus);
        return b;
    }

    SshAuthMethod m_method = SshAuthMethod::password;
    // Left edge of the fill counted in part widths: whole numbers at rest, fractions while it
    // slides.
    qreal m_position = 0;
    QVariantAnimation *m_slide = nullptr;
};

// ------------------------------------------------------------------ KeyFileBox

// The key-file box: "Browse private key file…" until a key is chosen, then
// the key's file name in a green frame with a clear mark.
class ConnectionDialog::KeyFileBox : public QPushButton {
public:
    // The clear mark is a child button lying on the box. It takes its own clicks, so clearing a
    // key does not also open the file chooser.
    explicit KeyFileBox(QWidget *parent) : QPushButton(parent)
    {
        setObjectName(QStringLiteral("keyFileButton"));
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(44);
        // Push buttons in a dialog are auto-default; without this the box could become the button
        // that Enter presses.
        setAutoDefault(false);
        clear = new QToolButton(this);
        clear->setObjectName(QStringLiteral("clearKeyFileButton"));
        clear->setToolTip(ConnectionDialog::tr("Clear key file"));
        clear->setAccessibleName(clear->toolTip());
        clear->setAutoRaise(true);
        clear->setCursor(Qt::PointingHandCursor);
        clear->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        setPath(std::nullopt);
    }

    // Sets what is shown only; the dialog keeps the path and the key's text itself. A path shows
    // as its last part, so "/home/u/.ssh/id_rsa" reads "id_rsa", and no path brings back the
    // invitation and hides the clear mark.
    void setPath(const std::optional<QString> &path)
    {
        m_path = path;
        setText(path ? path->section(QLatin1Char('/'), -1) : ConnectionDialog::tr("Browse private key file…"));
        clear->setVisible(path.has_value());
        restyle();
        update();
    }

    void restyle() { clear->setIcon(ui::materialIcon(QStringLiteral("close"), AppColors::textMuted(), 16)); }

    QToolButton *clear = nullptr;

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QPushButton::resizeEvent(e);
        const int s = 28;
        // The mark is in no layout, so each resize places it again. At 412 by 44 it gets x = 412 -
        // 28 - 8 = 376 and y = (44 - 28) / 2 = 8.
        clear->setGeometry(width() - s - 8, (height() - s) / 2, s, s);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool chosen = m_path.has_value();
        QPainterPath box;
        // Half a pixel inwards, so that a line one pixel wide falls on whole pixels instead of
        // blurring over two.
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.fillPath(box, AppColors::inputFill());
        QColor border = chosen ? AppColors::withAlpha(AppColors::successGreen(), 120) : AppColors::divider();
        // Set last, so the focus colour wins over the green of a chosen key.
        if (hasFocus()) border = AppColors::accentViolet();
        p.setPen(QPen(border, hasFocus() ? 1.5 : 1.0));
        p.drawPath(box);
        const QColor iconColor = chosen ? AppColors::successGreen() : AppColors::textMuted();
        const QPixmap icon = ui::materialPixmap(chosen ? QStringLiteral("vpn_key") : QStringLiteral("folder_open"),
                                                iconColor, 18, devicePixelRatioF());
        p.drawPixmap(12, (height() - 18) / 2, icon);
        p.setPen(chosen ? AppColors::textDim() : AppColors::textMuted());
        // The text ends before the clear mark while one is shown. With the mark at x = 376 the
        // right edge is 370, which leaves 330 for the name after the 40 of the icon.
        const int right = chosen ? clear->x() - 6 : width() - 12;
        const QRect textRect(40, 0, right - 40, height());
        // Cutting in the middle keeps the start and the end of a long file name readable.
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text(), Qt::ElideMiddle, textRect.width()));
    }

private:
    std::optional<QString> m_path;
};

// ------------------------------------------------------------ SshCommandPreview

// The ssh command the form stands for, with a copy button.
class ConnectionDialog::SshCommandPreview : public QFrame {
public:
    explicit SshCommandPreview(QWidget *parent) : QFrame(parent)
    {
        setObjectName(QStringLiteral("sshCommandPreview"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 6, 6, 6);
        layout->setSpacing(8);
        m_icon = new QLabel(this);
        m_icon->setFixedSize(18, 18);
        // Shows the command cut to the row. updateCommand() sets the whole command as text and
        // tooltip, and copying builds it anew, so the cut never reaches the clipboard.
        text = new ElidedLabel(this);
        text->setObjectName(QStringLiteral("sshCommandText"));
        text->setFont(ui::monospaceFont(font(), 0.95));
        copy = new QToolButton(this);
        copy->setObjectName(QStringLiteral("copyCommandButton"));
        copy->setToolTip(ConnectionDialog::tr("Copy SSH command"));
        copy->setAccessibleName(copy->toolTip());
        copy->setAutoRaise(true);
        copy->setCursor(Qt::PointingHandCursor);
        layout->addWidget(m_icon);
        layout->addWidget(text, 1);
        layout->addWidget(copy);
        restyle();
    }

    // Icons are pixmaps drawn in a fixed colour, so they are made again for a new look; the frame
    // takes its colours at each paint.
    void restyle()
    {
        m_icon->setPixmap(ui::materialPixmap(QStringLiteral("terminal"), AppColors::textMuted(), 18,
                                             devicePixelRatioF()));
        copy->setIcon(ui::materialIcon(QStringLiteral("content_copy"), AppColors::textMuted(), 16));
        ui::setTextColor(text, AppColors::textDim());
        update();
    }

    ElidedLabel *text = nullptr;
    QToolButton *copy = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.fillPath(box, AppColors::headerBackground());
        p.setPen(QPen(AppColors::divider(), 1));
        p.drawPath(box);
    }

private:
    QLabel *m_icon = nullptr;
};

// ---------------------------------------------------------------------- Banner

// The test's status: a box tinted with the state's colour, its icon and the
// selectable text; after a host-key change also both fingerprints and the
// button that trusts the new key; for a key not on record the question's
// two answers.
class ConnectionDialog::Banner : public QFrame {
public:
    // Builds the parts for every state at once; setMode() then shows those a state needs. The
    // dialog reads and fills the public members directly and connects the three buttons.
    explicit Banner(QWidget *parent) : QFrame(parent)
    {
        setObjectName(QStringLiteral("statusBannerBox"));
        auto *outer = new QHBoxLayout(this);
        outer->setContentsMargins(12, 10, 12, 10);
        outer->setSpacing(10);
        icon = new QLabel(this);
        icon->setFixedSize(18, 18);
        outer->addWidget(icon, 0, Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setSpacing(8);
        text = new QLabel(this);
        text->setObjectName(QStringLiteral("statusBannerText"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Error texts can hold characters such as angle brackets; as plain text they show as they
        // are instead of being read as markup.
        text->setTextFormat(Qt::PlainText);
        text->setMinimumWidth(100);
        // Long words (fingerprints, paths) fit better a size down.
        QFont small = text->font();
        small.setPixelSize(12);
        text->setFont(small);
        column->addWidget(text);
        fingerprints = new QLabel(this);
        fingerprints->setObjectName(QStringLiteral("hostKeyFingerprints"));
        fingerprints->setWordWrap(true);
        fingerprints->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // This label needs markup for its monospace lines, so whoever sets its text must escape
        // the values, as _buildStatusBanner() does.
        fingerprints->setTextFormat(Qt::RichText);
        column->addWidget(fingerprints);
        trust = new QPushButton(ConnectionDialog::tr("Trust new key"), this);
        trust->setObjectName(QStringLiteral("trustNewKeyButton"));
        trust->setAccessibleName(trust->text());
        // Trusting a key takes a press of the button itself: Enter in a field must not land here.
        // The other two buttons are set the same way.
        trust->setAutoDefault(false);
        trust->setCursor(Qt::PointingHandCursor);
        column->addWidget(trust, 0, Qt::AlignLeft);
        // Both answers sit in one widget, so setMode() can show or hide the row with a single
        // call.
        answers = new QWidget(this);
        auto *answerRow = new QHBoxLayout(answers);
        answerRow->setContentsMargins(0, 0, 0, 0);
        answerRow->setSpacing(8);
        trustUnknown = new QPushButton(ConnectionDialog::tr("Trust and connect"), answers);
        trustUnknown->setObjectName(QStringLiteral("trustHostKeyButton"));
        trustUnknown->setAccessibleName(trustUnknown->text());
        trustUnknown->setAutoDefault(false);
        trustUnknown->setCursor(Qt::PointingHandCursor);
        distrust = new QPushButton(ConnectionDialog::tr("Cancel"), answers);
        distrust->setObjectName(QStringLiteral("cancelHostKeyButton"));
        distrust->setAccessibleName(distrust->text());
        distrust->setAccessibleDescription(ConnectionDialog::tr("Do not trust this key"));
        distrust->setToolTip(distrust->accessibleDescription());
        distrust->setAutoDefault(false);
        distrust->setCursor(Qt::PointingHandCursor);
        answerRow->addWidget(trustUnknown);
        answerRow->addWidget(distrust);
        answerRow->addStretch(1);
        column->addWidget(answers);
        outer->addLayout(column, 1);
        setMode(Mode::plain);
    }

    // plain shows the text alone, keyChange adds the fingerprints and "Trust new key", keyQuestion
    // adds the fingerprint and the two answers.
    enum class Mode { plain, keyChange, keyQuestion };

    // c tints the box; the text takes textColor when one is given (a light
    // fill such as warning orange is hard to read on its own tint).
    void setColor(const QColor &c, const QColor &textColor = {})
    {
        color = c;
        const QColor ink = textColor.isValid() ? textColor : c;
        // Widget style sheets: a palette set here would be dropped when the
        // application's style sheet repolishes the dialog.
        ui::setTextColor(text, ink);
        ui::setTextColor(fingerprints, ink);
        // The label colour is chosen to be readable on the fill, as the fill changes with the
        // state: orange for the question, red for a changed key. Hovering makes the fill 15
        // percent lighter.
        const QString filled = QStringLiteral("QPushButton { background: %1; color: %3; border: none; "
                                              "border-radius: 6px; padding: 6px 14px; font-weight: bold; }"
                                              "QPushButton:hover { background: %2; }")
                                   .arg(css(c), css(c.lighter(115)), css(AppColors::readableOn(c)));
        trust->setStyleSheet(filled);
        trustUnknown->setStyleSheet(filled);
        distrust->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                                               "border-radius: 6px; padding: 6px 14px; }"
                                               "QPushButton:hover { background: %3; }")
                                    .arg(css(ink), css(AppColors::withAlpha(ink, 140)), css(AppColors::withAlpha(c, 30))));
        update();
    }
    // Hidden parts take no room in the layout, so the mode must be set before heightFor() is
    // asked. The labels keep their old text while hidden.
    void setMode(Mode mode)
    {
        fingerprints->setVisible(mode == Mode::keyChange || mode == Mode::keyQuestion);
        trust->setVisible(mode == Mode::keyChange);
        answers->setVisible(mode == Mode::keyQuestion);
    }
    // Gives the height the banner needs at this width; the text wraps, so a narrower banner is a
    // taller one. Text and mode must be set first.
    int heightFor(int width)
    {
        // The style sheet's font (applied when the banner is first polished)
        // decides how many lines the text takes: measure with it.
        ensurePolished();
        // The layout keeps the heights it measured before; the text may have
        // changed since.
        layout()->invalidate();
        return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    }

    QLabel *icon = nullptr;
    QLabel *text = nullptr;
    QLabel *fingerprints = nullptr;
    QPushButton *trust = nullptr;
    QWidget *answers = nullptr;
    QPushButton *trustUnknown = nullptr;
    QPushButton *distrust = nullptr;
    // The state's colour as last set by setColor(); paintEvent() uses it at about a tenth of its
    // strength for the fill and a third for the edge.
    QColor color;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()).adjusted(0.4, 0.4, -0.4, -0.4), 8, 8);
        p.fillPath(box, AppColors::withAlpha(color, 25));
        p.setPen(QPen(AppColors::withAlpha(color, 80), 0.8));
        p.drawPath(box);
    }
};

// ------------------------------------------------------------ ConnectionDialog

ConnectionDialog::ConnectionDialog(const AppScope &scope, QWidget *parent)
    : ConnectionDialog(scope, ServerConnection{}, {}, parent)
{
}

// Does the work for both constructors. The order below matters: the widgets must exist before a
// record is filled in, and the command, the buttons and the banner are derived from the filled
// form.
ConnectionDialog::ConnectionDialog(const AppScope &scope, ServerConnection editing, QList<ServerConnection> saved,
                                   QWidget *parent)
    : QDialog(parent), m_scope(scope), m_saved(std::move(saved))
{
    // An empty id is no record: the delegating constructor's "new connection".
    if (!editing.id.isEmpty()) m_editing = std::move(editing);
    setObjectName(QStringLiteral("connectionDialog"));
    setWindowTitle(m_editing ? tr("Edit connection") : tr("New SSH Connection"));
    setAccessibleName(windowTitle());
    // Over a window, the dialog covers it with a dimmed backdrop; a click on
    // the backdrop dismisses it.
    m_overParent = parent != nullptr;
    // The frameless, translucent window is what lets paintEvent() dim the parent. The filter on
    // the parent's window keeps the dialog over it when that window moves or changes size.
    if (m_overParent) {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        parent->window()->installEventFilter(this);
    }
    buildUi();
    if (m_editing) fillFromEditing();
    ui::onLookChange(this, [this] { restyle(); });
    updateCommand();
    updateButtons();
    _buildStatusBanner();
    if (m_overParent) coverParentWindow();
    // fillIn() may move the focus afterwards to the first field that is still empty.
    m_hostField->edit->setFocus();
}

ConnectionDialog::~ConnectionDialog()
{
    // The host field reports losing its focus while the dialog's widgets
    // are torn down: this part of the dialog is gone by then.
    if (m_hostField) disconnect(m_hostField->edit, nullptr, this, nullptr);
}

// Creates the card from top to bottom and connects its parts. It runs once, from the constructor,
// after m_editing and m_overParent are set, since both decide what is shown.
void ConnectionDialog::buildUi()
{
    auto *outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Standing alone, the window takes the size of the card and follows it as messages and the
    // banner come and go. Over a parent the dialog has the window's size instead, and the card is
    // centred in it.
    if (!m_overParent) outer->setSizeConstraint(QLayout::SetFixedSize);

    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("connectionCard"));
    m_card->setFixedWidth(kCardWidth);
    m_card->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(m_card, 0, 0, Qt::AlignCenter);

    auto *layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(14);

    // 1. Header: the logo in a tinted box and the title.
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *logo = new QLabel(m_card);
    logo->setObjectName(QStringLiteral("connectionLogo"));
    logo->setFixedSize(40, 40);
    logo->setAlignment(Qt::AlignCenter);
    const QPixmap art(QStringLiteral(":/assets/logo_sftp_trevant.png"));
    if (!art.isNull())
        logo->setPixmap(art.scaled(QSize(26, 26) * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        logo->setPixmap(ui::materialPixmap(QStringLiteral("dns"), AppColors::accentViolet(), 24, devicePixelRatioF()));
    m_title = new QLabel(windowTitle(), m_card);
    m_title->setObjectName(QStringLiteral("connectionTitle"));
    header->addWidget(logo);
    header->addWidget(m_title, 1);
    layout->addLayout(header);

    // 2. Host and port.
    auto *hostRow = new QHBoxLayout;
    hostRow->setSpacing(10);
    m_hostField = new Field(QStringLiteral("hostField"), tr("Host / IP"), tr("192.168.1.100"), m_card);
    m_portField = new Field(QStringLiteral("portField"), tr("Port"), tr("22"), m_card);
    m_portField->edit->setText(QStringLiteral("22"));
    // Limits typing to five digits but not to a valid port: 0 and 99999 pass here and are refused
    // by validate().
    m_portField->edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), m_portField->edit));
    m_portField->edit->setInputMethodHints(Qt::ImhDigitsOnly);
    hostRow->addWidget(m_hostField, 3);
    hostRow->addWidget(m_portField, 1);
    layout->addLayout(hostRow);

    // 3. User.
    m_userField = new Field(QStringLiteral("usernameField"), tr("Username"), tr("root"), m_card);
    layout->addWidget(m_userField);
    // The label of an edited record (a new one is named user@host).
    m_nameField = new Field(QStringLiteral("displayNameField"), tr("Display name"), tr("user@host"), m_card);
    layout->addWidget(m_nameField);
    // The field exists for a new connection too, so that code going over all the fields needs no
    // special case; it is just hidden, and formRecord() reads it only while editing.
    m_nameField->setVisible(m_editing.has_value());

    // Jump hosts on the way, as OpenSSH's -J takes them.
    m_jumpField = new Field(QStringLiteral("jumpHostField"), tr("Jump host"), tr("user@host:port"), m_card);
    layout->addWidget(m_jumpField);
    // Needs the host field above. The filling itself happens later, when the user leaves that
    // field, by which time the fields created below exist as well.
    setUpConfigHosts();

    // 4. The method.
    m_authToggle = new AuthMethodToggle(m_card);
    layout->addWidget(m_authToggle);
    // Whatever checks a part switches the form: a click, the keyboard, or a
    // screen reader's toggle action (which checks without clicking).
    const std::pair<QToolButton *, SshAuthMethod> parts[] = {{m_authToggle->password, SshAuthMethod::password},
                                                             {m_authToggle->privateKey, SshAuthMethod::privateKey},
                                                             {m_authToggle->agent, SshAuthMethod::agent}};
    for (const auto &[button, method] : parts) {
        connect(button, &QToolButton::toggled, this, [this, method = method](bool on) {
            // Checking one part unchecks another, which emits toggled as well; only the newly
            // checked part counts. The comparison ends the round trip when setAuthMethod() itself
            // checks the button.
            if (on && method != m_authMethod) setAuthMethod(method);
        });
    }

    // 5. The method's fields.
    m_passwordPage = new QWidget(m_card);
    auto *pwLayout = new QVBoxLayout(m_passwordPage);
    pwLayout->setContentsMargins(0, 0, 0, 0);
    m_passwordField = new Field(QStringLiteral("passwordField"), tr("Password"), tr("••••••••"), m_passwordPage);
    m_passwordField->addObscureToggle(QStringLiteral("passwordVisibilityButton"), &m_obscurePassword);
    pwLayout->addWidget(m_passwordField);
    layout->addWidget(m_passwordPage);

    m_keyPage = new QWidget(m_card);
    auto *keyLayout = new QVBoxLayout(m_keyPage);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->setSpacing(10);
    m_keyFileBox = new KeyFileBox(m_keyPage);
    keyLayout->addWidget(m_keyFileBox);
    m_passphraseField = new Field(QStringLiteral("passphraseField"), tr("Passphrase (opsional)"),
                                  tr("Kosongkan jika key tidak terproteksi"), m_keyPage);
    m_passphraseField->addObscureToggle(QStringLiteral("passphraseVisibilityButton"), &m_obscurePassphrase);
    keyLayout->addWidget(m_passphraseField);
    auto *note = new QLabel(tr("Format yang didukung: OpenSSH (ed25519, ecdsa, rsa) dan PEM (RSA)"), m_keyPage);
    note->setObjectName(QStringLiteral("keyFormatNote"));
    note->setWordWrap(true);
    keyLayout->addWidget(note);
    layout->addWidget(m_keyPage);
    // The password page stays as the one shown, matching the toggle's initial part;
    // fillFromEditing() changes both together for a saved record.
    m_keyPage->hide();

    m_agentPage = new QWidget(m_card);
    auto *agentLayout = new QVBoxLayout(m_agentPage);
    agentLayout->setContentsMargins(0, 0, 0, 0);
    m_agentNote = new QLabel(m_agentPage);
    m_agentNote->setObjectName(QStringLiteral("agentNote"));
    m_agentNote->setWordWrap(true);
    agentLayout->addWidget(m_agentNote);
    layout->addWidget(m_agentPage);
    m_agentPage->hide();
    updateAgentNote();
    connect(m_keyFileBox, &QPushButton::clicked, this, &ConnectionDialog::_browseKeyFile);
    connect(m_keyFileBox->clear, &QToolButton::clicked, this, &ConnectionDialog::clearKeyFile);

    // Fades in the page of a newly chosen method. setAuthMethod() puts the opacity effect on that
    // page; the steps here only move its value from 0 to 1.
    m_pageFade = new QVariantAnimation(this);
    m_pageFade->setDuration(200);
    m_pageFade->setStartValue(0.0);
    m_pageFade->setEndValue(1.0);
    connect(m_pageFade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        QWidget *page = pageFor(m_authMethod);
        // The page may have no effect any more, so a step without one does nothing.
        if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(page->graphicsEffect()))
            effect->setOpacity(v.toReal());
    });
    connect(m_pageFade, &QVariantAnimation::finished, this, [this]() {
        // Removing the effect deletes it, and the page is painted directly again instead of
        // through an offscreen image.
        for (QWidget *page : {m_passwordPage, m_keyPage, m_agentPage}) page->setGraphicsEffect(nullptr);
    });

    // 6. The command preview.
    m_preview = new SshCommandPreview(m_card);
    layout->addWidget(m_preview);
    connect(m_preview->copy, &QToolButton::clicked, this, &ConnectionDialog::copyCommand);

    // 7. The status banner; its holder's height follows the banner.
    m_bannerHolder = new QWidget(m_card);
    m_bannerHolder->setObjectName(QStringLiteral("statusBanner"));
    m_bannerHolder->setFixedHeight(0);
    // eventFilter() gives the banner its size when the holder is resized.
    m_bannerHolder->installEventFilter(this);
    m_banner = new Banner(m_bannerHolder);
    layout->addWidget(m_bannerHolder);
    connect(m_banner->trust, &QPushButton::clicked, this, &ConnectionDialog::_trustNewKey);
    connect(m_banner->trustUnknown, &QPushButton::clicked, this, &ConnectionDialog::_trustUnknownKey);
    connect(m_banner->distrust, &QPushButton::clicked, this, &ConnectionDialog::_dismissUnknownKey);

    m_bannerHeight = new QVariantAnimation(this);
    m_bannerHeight->setDuration(250);
    m_bannerHeight->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_bannerHeight, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_bannerHolder->setFixedHeight(v.toInt()); });

    m_shake = new QVariantAnimation(this);
    m_shake->setDuration(400);
    m_shake->setStartValue(0.0);
    m_shake->setEndValue(1.0);
    m_shake->setEasingCurve(QEasingCurve::InElastic);
    connect(m_shake, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const qreal value = v.toReal();
        // The elastic curve swings below 0, and taking the part after the floor folds such values
        // into 0 to 1. The offset then lies between -4 and 4: 0.25 gives 8 * 0.25 = 2, and -0.1
        // gives f = 0.9 and so -3.
        const qreal f = value - std::floor(value);
        m_banner->move(int(std::lround(8 * (0.5 - f))), 0);
    });
    // The last value, 1, folds to f = 0 and would leave the banner 4 pixels to the right, so the
    // end puts it back.
    connect(m_shake, &QVariantAnimation::finished, this, [this]() { m_banner->move(0, 0); });

    m_spin = new QVariantAnimation(this);
    m_spin->setDuration(900);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    // Turns without end, one round in 900 ms, until _buildStatusBanner() or _resetTest() stops it.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const qreal angle = v.toReal();
        // Outside a test the icons of banner and button belong to another state, and a spinner
        // frame must not replace them.
        if (m_testStatus != TestStatus::testing) return;
        m_banner->icon->setPixmap(spinnerPixmap(angle, AppColors::infoBlue(), 16));
        m_testButton->setIcon(QIcon(spinnerPixmap(angle, AppColors::accentText(), 16)));
    });

    // 8. The buttons.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_cancelButton = new QPushButton(tr("Cancel"), m_card);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAccessibleName(m_cancelButton->text());
    m_cancelButton->setAutoDefault(false);
    m_cancelButton->setCursor(Qt::PointingHandCursor);
    m_testButton = new QPushButton(tr("Test Connection"), m_card);
    m_testButton->setObjectName(QStringLiteral("testConnectionButton"));
    // Only the starting choice; updateButtons() moves the default to Connect or Save as the state
    // asks.
    m_testButton->setDefault(true);
    m_testButton->setCursor(Qt::PointingHandCursor);
    m_connectButton = new QPushButton(tr("Connect"), m_card);
    m_connectButton->setObjectName(QStringLiteral("connectButton"));
    m_connectButton->setAccessibleName(m_connectButton->text());
    m_connectButton->setCursor(Qt::PointingHandCursor);
    m_saveButton = new QPushButton(tr("Save"), m_card);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setAccessibleName(m_saveButton->text());
    m_saveButton->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch(1);
    buttons->addWidget(m_testButton);
    buttons->addWidget(m_connectButton);
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);
    // Rejecting leaves m_result empty, and that is how the waiting caller learns that nothing was
    // chosen.
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_testButton, &QPushButton::clicked, this, &ConnectionDialog::_testConnection);
    connect(m_connectButton, &QPushButton::clicked, this, &ConnectionDialog::_connect);
    connect(m_saveButton, &QPushButton::clicked, this, &ConnectionDialog::_save);

    for (Field *f : {m_hostField, m_portField, m_userField, m_jumpField, m_nameField, m_passwordField, m_passphraseField}) {
        // textEdited comes from the user's typing only, and that is what makes a test outcome
        // stale. Code that calls setText() does not reset the test by itself; fillFromConfig()
        // does so explicitly.
        connect(f->edit, &QLineEdit::textEdited, this, [this]() {
            _resetTest();
            updateCommand();
        });
        // Text set by other means (paste through the menu, tests) counts too.
        connect(f->edit, &QLineEdit::textChanged, this, [this]() { updateCommand(); });
    }
}

void ConnectionDialog::restyle()
{
    // Keeps a nested call out: style sheets and palettes are being changed below, and a look
    // change reported meanwhile must not start the work again.
    if (m_restyling) return;
    m_restyling = true;
    const QString fill = css(AppColors::inputFill());
    const QString main = css(AppColors::textMain());
    const QString dim = css(AppColors::textDim());
    const QString muted = css(AppColors::textMuted());
    const QString accent = css(AppColors::accentViolet());
    const QString green = css(AppColors::successGreen());
    const QString red = css(AppColors::errorRed());
    // The placeholders are filled in two steps because one arg() call here takes nine strings: the
    // first gives %1 to %9, the second %10 to %17. Two-digit numbers are read as a whole, so %10
    // is not taken for %1. A new colour goes to the end of the second list with the next number.
    m_card->setStyleSheet(
        QStringLiteral(
            "#connectionCard { background: %1; border-radius: 14px; border: 1px solid %2; }"
            "#connectionTitle { color: %3; font-size: 17px; font-weight: 600; }"
            "#connectionLogo { background: %4; border-radius: 10px; }"
            "#fieldLabel { color: %5; font-size: 12px; font-weight: 500; }"
            "#keyFormatNote, #agentNote { color: %6; font-size: 11px; }"
            "QLineEdit { background: %7; color: %3; border: 1.5px solid transparent; border-radius: 8px;"
            "  padding: 8px 10px; selection-background-color: %8; selection-color: white; }"
            "QLineEdit:focus { border: 1.5px solid %8; }"
            "#hostFieldError, #portFieldError, #usernameFieldError, #jumpHostFieldError { color: %9; font-size: 11px; }"
            "QPushButton#cancelButton { background: transparent; color: %5; border: none; padding: 8px 14px;"
            "  border-radius: 8px; }"
            "QPushButton#cancelButton:hover { background: %10; }"
            "QPushButton#testConnectionButton { background: transparent; color: %15; border: 1px solid %8;"
            "  border-radius: 8px; padding: 8px 16px; font-weight: 600; }"
            "QPushButton#testConnectionButton:hover { background: %11; }"
            "QPushButton#testConnectionButton:disabled { color: %12; border-color: %12; }"
            "QPushButton#connectButton { background: %13; color: %16; border: none; border-radius: 8px;"
            "  padding: 8px 18px; font-weight: 600; }"
            "QPushButton#connectButton:hover { background: %14; }"
            "QPushButton#saveButton { background: %8; color: white; border: none; border-radius: 8px;"
            "  padding: 8px 18px; font-weight: 600; }"
            "QPushButton#saveButton:hover { background: %17; }"
            "QToolButton { border: none; background: transparent; border-radius: 6px; }"
            "QToolButton:hover { background: %10; }")
            .arg(css(AppColors::dialogBackground()), css(AppColors::divider()), main,
                 css(AppColors::withAlpha(AppColors::accentViolet(), 38)), dim, muted, fill, accent, red)
            .arg(css(AppColors::hover()), css(AppColors::withAlpha(AppColors::accentViolet(), 25)),
                 css(AppColors::withAlpha(AppColors::accentViolet(), 140)), green,
                 css(AppColors::successGreen().lighter(110)), css(AppColors::accentText()),
                 css(AppColors::readableOn(AppColors::successGreen())), css(AppColors::accentViolet().lighter(112))));
    for (Field *f : {m_hostField, m_portField, m_userField, m_jumpField, m_nameField, m_passwordField, m_passphraseField}) {
        QPalette pal = f->edit->palette();
        // The sheet above sets no colour for placeholder text, so it goes through the palette of
        // each edit.
        pal.setColor(QPalette::PlaceholderText, AppColors::textMuted());
        f->edit->setPalette(pal);
        f->updateEye();
    }
    m_authToggle->restyle();
    m_keyFileBox->restyle();
    m_preview->restyle();
    m_connectButton->setIcon(ui::materialIcon(QStringLiteral("link"), AppColors::readableOn(AppColors::successGreen()), 18));
    m_saveButton->setIcon(ui::materialIcon(QStringLiteral("save"), AppColors::readableOn(AppColors::accentViolet()), 18));
    // The test button's icon and the banner's colours depend on the status as well as on the look,
    // so both are rebuilt from the status.
    updateButtons();
    _buildStatusBanner();
    update();
    m_restyling = false;
}

// The window's geometry leaves out its frame and is in screen coordinates, as is that of this
// dialog, which is a window of its own; the backdrop therefore covers just the content.
void ConnectionDialog::coverParentWindow()
{
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window) return;
    setGeometry(window->geometry());
}

bool ConnectionDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_bannerHolder && event->type() == QEvent::Resize) {
        // The banner is at least as tall as its content needs, even while the holder is still
        // growing, so the text is uncovered and not squeezed. Its x is kept, since a shake may be
        // moving it.
        m_banner->setGeometry(m_banner->x(), 0, m_bannerHolder->width(),
                              qMax(m_bannerHolder->height(), m_banner->heightFor(m_bannerHolder->width())));
    } else if (m_overParent && parentWidget() && watched == parentWidget()->window()
               && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        coverParentWindow();
    }
    // Both events are only watched, not taken, so the holder and the parent window still handle
    // them.
    return QDialog::eventFilter(watched, event);
}

void ConnectionDialog::paintEvent(QPaintEvent *event)
{
    // A dialog standing alone has a normal window background. Only over a parent is the dimmed
    // layer painted, at 170 of 255, about two thirds opaque.
    if (!m_overParent) return QDialog::paintEvent(event);
    QPainter p(this);
    p.fillRect(rect(), AppColors::withAlpha(AppColors::background(), 170));
}

void ConnectionDialog::mousePressEvent(QMouseEvent *event)
{
    // A click on the backdrop, outside the card, dismisses the dialog.
    if (m_overParent && !m_card->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

QCoro::Task<std::optional<ServerConnection>> ConnectionDialog::show(QWidget *parent, const AppScope &scope,
                                                                    std::optional<Prefill> prefill)
{
    auto *dialog = new ConnectionDialog(scope, parent);
    // Done before run() opens the dialog, so it appears filled in and with the focus in the right
    // field.
    if (prefill) dialog->fillIn(*prefill);
    return run(dialog);
}

QCoro::Task<std::optional<ServerConnection>> ConnectionDialog::edit(QWidget *parent, const AppScope &scope,
                                                                    ServerConnection record,
                                                                    QList<ServerConnection> saved)
{
    // The list of saved records travels along for _save(), which refuses a second record for the
    // same server.
    return run(new ConnectionDialog(scope, std::move(record), std::move(saved), parent));
}

// Opens the dialog and waits for its end. It yields the record on Connect or Save, and nothing on
// cancel or when the dialog is destroyed while open. The dialog is deleted here, so callers must
// not keep it.
QCoro::Task<std::optional<ServerConnection>> ConnectionDialog::run(ConnectionDialog *dialog)
{
    // Becomes null if the dialog is destroyed before the wait is over, for example together with
    // its parent.
    const QPointer<QObject> guard(dialog);
    // The outcome is taken while the dialog is whole; the waiting caller is
    // resumed from the event loop, never from inside the dialog's teardown.
    struct Outcome {
        OneShot closed;
        std::optional<ServerConnection> result;
    };
    // Shared with the handlers, so it outlives the dialog and can still be read after it has gone.
    auto outcome = std::make_shared<Outcome>();
    const auto resumeLater = [outcome]() {
        QTimer::singleShot(0, qApp, [outcome]() { outcome->closed.set(); });
    };
    // finished comes after accept() as well as reject(), so the result is copied in both cases.
    connect(dialog, &QDialog::finished, dialog, [outcome, dialog, resumeLater]() {
        outcome->result = dialog->m_result;
        resumeLater();
    });
    // Covers a dialog deleted without being closed, which would otherwise leave the caller waiting
    // for good. After a normal close it fires once more, when the waiter has already gone on. The
    // application is the context, since the dialog is going away.
    connect(dialog, &QObject::destroyed, qApp, resumeLater);
    // open() does not block: the dialog is modal to its window while the event loop goes on
    // running.
    dialog->open();
    co_await outcome->closed.wait();
    if (QObject *alive = guard.data()) alive->deleteLater();
    co_return outcome->result;
}

// Moves the focus to the first thing still missing: with host "srv" and no user name it goes to
// the user field, with both given to the password.
void ConnectionDialog::fillIn(const Prefill &prefill)
{
    m_hostField->edit->setText(prefill.host);
    m_portField->edit->setText(QString::number(prefill.port));
    m_userField->edit->setText(prefill.username);
    if (prefill.host.isEmpty()) m_hostField->edit->setFocus();
    else if (prefill.username.isEmpty()) m_userField->edit->setFocus();
    else m_passwordField->edit->setFocus();
}

QString ConnectionDialog::sshCommand(const QString &hostText, const QString &portText, const QString &userText,
                                     SshAuthMethod method, const std::optional<QString> &keyFilePath,
                                     const QString &jumpHostText)
{
    // Empty fields get a placeholder, so the preview reads as a command from the start.
    const QString host = hostText.trimmed().isEmpty() ? QStringLiteral("<host>") : hostText.trimmed();
    const QString user = userText.trimmed().isEmpty() ? QStringLiteral("<user>") : userText.trimmed();
    const QString port = portText.trimmed().isEmpty() ? QStringLiteral("22") : portText.trimmed();
    // 22 is ssh's own default and is left out. Port 2222, jumps "a, b", key "/k/id", user root and
    // host srv give: ssh -p 2222 -J a,b -i "/k/id" root@srv.
    QString portPart = port == QLatin1String("22") ? QString() : QStringLiteral(" -p ") + port;
    // Jump hosts with blanks after their commas still make one argument.
    const QString jumps = jumpHostText.simplified().remove(QLatin1Char(' '));
    if (!jumps.isEmpty()) portPart += QStringLiteral(" -J ") + jumps;
    // The quotes keep a path with blanks in one argument. With the key method but no file chosen
    // yet, the plain form below is shown.
    if (method == SshAuthMethod::privateKey && keyFilePath)
        return QStringLiteral("ssh") + portPart + QStringLiteral(" -i \"") + *keyFilePath + QStringLiteral("\" ")
               + user + QLatin1Char('@') + host;
    return QStringLiteral("ssh") + portPart + QLatin1Char(' ') + user + QLatin1Char('@') + host;
}

QString ConnectionDialog::command() const
{
    return sshCommand(m_hostField->edit->text(), m_portField->edit->text(), m_userField->edit->text(), m_authMethod,
                      m_keyFilePath, m_jumpField->edit->text());
}

// The tooltip carries the whole command, since the label may show it cut.
void ConnectionDialog::updateCommand()
{
    const QString c = command();
    m_preview->text->setText(c);
    m_preview->text->setToolTip(c);
}

// Called whenever the form changes. It takes back any outcome, so Connect cannot hand over values
// other than those tested.
void ConnectionDialog::_resetTest()
{
    // Raised even when no outcome is shown. A running test is not stopped; it carries the version
    // it began with, and finishTest() sees that it is out of date.
    ++m_formVersion;
    if (m_testStatus != TestStatus::idle) {
        m_testStatus = TestStatus::idle;
        m_testError.reset();
        m_testedConnection.reset();
        m_changedKey.reset();
        m_unknownKey.reset();
        m_spin->stop();
        m_shake->stop();
    }
    updateButtons();
    _buildStatusBanner();
}

// Switches the form to another method, for a click as well as for code. The new page fades in, the
// others go at once, and the test starts over because the method is part of what was tested.
void ConnectionDialog::setAuthMethod(SshAuthMethod method)
{
    if (method == m_authMethod) {
        // Only brings the toggle in line; there is no fade, and a test outcome stays valid.
        m_authToggle->setMethod(method, false);
        return;
    }
    // Must be set before the toggle is told: checking its button emits toggled, whose handler
    // compares with this member and would otherwise call back in here.
    m_authMethod = method;
    m_authToggle->setMethod(method, true);
    QWidget *shown = pageFor(method);
    for (QWidget *hidden : {m_passwordPage, m_keyPage, m_agentPage}) {
        if (hidden == shown) continue;
        hidden->hide();
        // A fade cut short by this switch would leave its effect on the hidden page.
        hidden->setGraphicsEffect(nullptr);
    }
    if (method == SshAuthMethod::agent) updateAgentNote();
    auto *effect = new QGraphicsOpacityEffect(shown);
    // Starts transparent and is in place before show(), so the page does not flash at full
    // strength before the first step of the fade.
    effect->setOpacity(0.0);
    shown->setGraphicsEffect(effect);
    shown->show();
    m_pageFade->stop();
    m_pageFade->start();
    _resetTest();
    updateCommand();
}

void ConnectionDialog::updateButtons()
{
    // An edit saves with or without a test: Save stays, Connect never shows.
    const bool success = m_testStatus == TestStatus::success && !m_editing;
    // A new connection shows Test until it succeeds, then Connect in its place. An edited one
    // shows Test and Save together, with Save as the button for Enter.
    m_connectButton->setVisible(success);
    m_connectButton->setDefault(success);
    m_testButton->setVisible(!success);
    m_testButton->setDefault(!success && !m_editing);
    m_saveButton->setVisible(m_editing.has_value());
    m_saveButton->setDefault(m_editing.has_value());
    if (m_testStatus == TestStatus::testing) {
        // One test at a time; _testConnection() also checks the status itself, for calls that do
        // not come through the button.
        m_testButton->setEnabled(false);
        m_testButton->setText(tr("Testing…"));
        // Without a name of its own the button is announced by its text, here "Testing…".
        m_testButton->setAccessibleName(QString());
        m_testButton->setIcon(QIcon(spinnerPixmap(0, AppColors::accentText(), 16)));
    } else {
        m_testButton->setEnabled(true);
        m_testButton->setText(tr("Test Connection"));
        m_testButton->setIcon(ui::materialIcon(QStringLiteral("network_check"), AppColors::accentText(), 18));
    }
}

// Redraws the banner from the status and the details stored with it, so it can be called at any
// time, also after a look change. The order is: colour and texts, then the mode, then the height,
// which depends on all of them.
void ConnectionDialog::_buildStatusBanner()
{
    QString text;
    QColor color;
    QString icon;
    switch (m_testStatus) {
    case TestStatus::idle:
        break;
    case TestStatus::testing:
        color = AppColors::infoBlue();
        // Both values go into one arg() call, so a "%2" typed into the host field is not taken for
        // the second placeholder.
        text = tr("Menghubungkan ke %1:%2…").arg(m_hostField->edit->text().trimmed(),
                                                m_portField->edit->text().trimmed());
        break;
    case TestStatus::success:
        color = AppColors::successGreen();
        icon = QStringLiteral("check_circle");
        text = m_editing ? tr("The connection works. Click Save to keep the changes.")
                         : tr("Koneksi berhasil! Klik Connect untuk mulai.");
        break;
    case TestStatus::hostKeyQuestion:
        color = AppColors::warningOrange();
        icon = QStringLiteral("fingerprint");
        // The fingerprint goes on a line of its own, in monospace (a long
        // word that would not wrap in the sentence).
        if (m_unknownKey)
            text = tr("The authenticity of %1:%2 can't be established.\nIts %3 key fingerprint is:")
                       .arg(m_unknownKey->host)
                       .arg(m_unknownKey->port)
                       .arg(m_unknownKey->keyType);
        break;
    case TestStatus::failed:
        color = AppColors::errorRed();
        icon = QStringLiteral("error");
        // A changed key: what the button under the text does, instead of
        // the error's advice to edit the known-hosts file by hand.
        if (m_changedKey)
            text = tr("The host key of %1:%2 has changed since it was recorded. If the server's administrator "
                      "replaced it, \"Trust new key\" records the new key in place of the old one and connects; "
                      "if not, someone may be intercepting the connection.")
                       .arg(m_changedKey->host)
                       .arg(m_changedKey->port);
        else
            text = m_testError ? shownErrorText(*m_testError) : tr("Koneksi gagal");
        break;
    }
    if (m_testStatus == TestStatus::testing) {
        // A spinner already turning is left alone, so a redraw during the test does not make it
        // jump back; its present angle is drawn.
        if (m_spin->state() != QAbstractAnimation::Running) m_spin->start();
        m_banner->icon->setPixmap(spinnerPixmap(m_spin->currentValue().toReal(), color, 16));
    } else {
        m_spin->stop();
        // When idle there is no icon to set; the old one stays on the banner, which is hidden
        // below.
        if (!icon.isEmpty()) m_banner->icon->setPixmap(ui::materialPixmap(icon, color, 18, devicePixelRatioF()));
    }
    // Orange text on its own light tint reads poorly in the light look.
    const bool lightOrange = m_testStatus == TestStatus::hostKeyQuestion && !AppColors::isDark(this);
    if (color.isValid()) m_banner->setColor(color, lightOrange ? color.darker(170) : QColor());
    m_banner->text->setText(text);
    // A failure for any other reason has no m_changedKey and shows the error text alone.
    const bool keyChange = m_testStatus == TestStatus::failed && m_changedKey.has_value();
    if (keyChange) {
        const QString mono = QStringLiteral("font-family: '%1'; font-size: 11px;").arg(ui::monospaceFamily());
        // The values come from the server or the known-hosts file and go into markup, so each is
        // escaped. %2, the monospace style, is used for both fingerprints.
        m_banner->fingerprints->setText(
            QStringLiteral("%1<br><span style=\"%2\">%3</span><br>%4<br><span style=\"%2\">%5</span>")
                .arg(tr("Recorded key:").toHtmlEscaped(), mono,
                     m_changedKey->knownFingerprint.isEmpty() ? tr("(unknown)").toHtmlEscaped()
                                                              : m_changedKey->knownFingerprint.toHtmlEscaped(),
                     tr("New key (%1):").arg(m_changedKey->keyType).toHtmlEscaped(),
                     m_changedKey->newFingerprint.toHtmlEscaped()));
    }
    if (m_testStatus == TestStatus::hostKeyQuestion && m_unknownKey) {
        m_banner->fingerprints->setText(
            QStringLiteral("<span style=\"font-family: monospace; font-size: 11px;\">%1</span><br>%2")
                .arg(m_unknownKey->fingerprint.toHtmlEscaped(), tr("Trust this key and connect?").toHtmlEscaped()));
    }
    // Set before the height is measured, since the shown parts count in it.
    m_banner->setMode(keyChange ? Banner::Mode::keyChange
                      : m_testStatus == TestStatus::hostKeyQuestion && m_unknownKey ? Banner::Mode::keyQuestion
                                                                                     : Banner::Mode::plain);

    // The holder grows or shrinks to the banner's height.
    const int width = m_bannerHolder->width() > 0 ? m_bannerHolder->width() : kCardWidth - 48;
    const int target = m_testStatus == TestStatus::idle ? 0 : m_banner->heightFor(width);
    // When idle the target is 0, but the banner keeps its natural height; only the holder around
    // it closes.
    m_banner->setGeometry(m_banner->x(), 0, width, qMax(target, m_banner->heightFor(width)));
    m_banner->setVisible(m_testStatus != TestStatus::idle);
    m_bannerHeight->stop();
    if (m_bannerHolder->height() != target) {
        // Starts at the present height, so a change during a running animation goes on smoothly
        // from there.
        m_bannerHeight->setStartValue(m_bannerHolder->height());
        m_bannerHeight->setEndValue(target);
        m_bannerHeight->start();
    }
}

// Checks all the fields before answering instead of stopping at the first, so the user sees every
// message at once. Valid fields have their old message cleared.
bool ConnectionDialog::validate()
{
    bool ok = true;
    const bool hostOk = !m_hostField->edit->text().trimmed().isEmpty();
    m_hostField->setError(hostOk ? QString() : tr("Required"));
    bool portParsed = false;
    const int port = m_portField->edit->text().trimmed().toInt(&portParsed);
    // An empty port fails to parse, while 0 and 70000 parse and fail the range.
    const bool portOk = portParsed && port >= 1 && port <= 65535;
    m_portField->setError(portOk ? QString() : tr("Invalid"));
    const bool userOk = !m_userField->edit->text().trimmed().isEmpty();
    m_userField->setError(userOk ? QString() : tr("Required"));
    bool jumpOk = true;
    try {
        // Called only for its exception; the parsed hosts are not needed here.
        parseJumpHosts(m_jumpField->edit->text());
    } catch (const GeneralException &) {
        jumpOk = false;
    }
    m_jumpField->setError(jumpOk ? QString() : tr("Invalid"));
    ok = hostOk && portOk && userOk && jumpOk;
    return ok;
}

// Takes the path of the running SSH service first, so a test reads the same file as a real
// connection. Without a service it is "known_hosts" in the application's support folder; if that
// folder cannot be had, the result is empty.
QString ConnectionDialog::knownHostsPath() const
{
    if (m_scope.sftp && m_scope.sftp->sshService()) return m_scope.sftp->sshService()->knownHostsPath();
    if (m_scope.registry && m_scope.registry->folders()) {
        try {
            return QDir(m_scope.registry->folders()->applicationSupportDir()).filePath(QStringLiteral("known_hosts"));
        } catch (const std::exception &) {
        }
    }
    return {};
}

// Starts a test of what the form shows. It does nothing while one is running or when a field is
// invalid. It is also called again after a host key has been recorded, to connect with the key now
// known.
void ConnectionDialog::_testConnection()
{
    if (m_testStatus == TestStatus::testing) return;
    if (!validate()) return;
    // An edited record's key is read from its path when the test runs.
    const bool keyChosen = (m_keyFileText && !m_keyFileText->isEmpty()) || (m_editing && m_keyFilePath);
    // A new connection needs the text of a chosen file; for an edited record its stored path is
    // enough.
    if (m_authMethod == SshAuthMethod::privateKey && !keyChosen) {
        ui::showSnackBar(this, tr("Pilih file private key terlebih dahulu"), AppColors::warningOrange(), 4000);
        return;
    }
    m_testStatus = TestStatus::testing;
    m_testError.reset();
    m_testedConnection.reset();
    m_changedKey.reset();
    m_unknownKey.reset();
    m_shake->stop();
    // Stopping the shake does not emit finished, so the banner may have been left off its place.
    m_banner->move(0, 0);

    // The values the test starts with; the record is built from them.
    ServerConnection probe = formRecord();
    const QString passphrase = m_passphraseField->edit->text();
    if (!passphrase.isEmpty()) probe.passphrase = passphrase;
    // Set even when the field is empty. The check for the stored password below reads through this
    // optional, so it must hold a value whenever the method is password.
    if (m_authMethod == SshAuthMethod::password) probe.password = m_passwordField->edit->text();
    if (m_editing) {
        // Fields left empty stand for the stored secrets.
        if (passphrase.isEmpty()) probe.passphrase = m_editing->passphrase;
        if (m_authMethod == SshAuthMethod::password && probe.password->isEmpty()) probe.password = m_editing->password;
    }

    SshSession::OpenOptions options;
    // Keeps the dialog from showing "Testing…" for long when a server does not answer.
    options.connectTimeout = kSocketLimit;
    options.loginTimeout = kLoginLimit;
    if (m_authMethod == SshAuthMethod::privateKey && m_keyFileText && !m_keyFileText->isEmpty())
        options.keyText = m_keyFileText;

    // Shown before the coroutine starts, so the dialog is in its testing state whatever the
    // coroutine does first.
    updateButtons();
    _buildStatusBanner();
    // Reached as a connect reaches it: the user's OpenSSH configuration,
    // jump hosts with their saved records.
    const QPointer<SshClientService> service = m_scope.sftp ? m_scope.sftp->sshService() : nullptr;
    std::function<ServerConnection(ServerConnection)> route = [service](ServerConnection c) {
        // The service may be gone by the time this is called; the record then goes on unchanged.
        return service ? service->withRoute(std::move(c)) : c;
    };
    // The version handed over is that of the form now; finishTest() compares it with the one valid
    // at the end.
    runTest(QPointer<ConnectionDialog>(this), m_formVersion, probe, options, knownHostsPath(), std::move(route));
}

// Uses no member directly: everything it needs is copied into its parameters, since the dialog can
// be closed while the connection is being made.
DetachedTask ConnectionDialog::runTest(QPointer<ConnectionDialog> dialog, quint64 formVersion, ServerConnection probe,
                                       SshSession::OpenOptions options, QString knownHostsFile,
                                       std::function<ServerConnection(ServerConnection)> route)
{
    std::optional<QString> error;
    std::optional<ChangedKey> changed;
    std::optional<HostKeyUnknownError::Details> unknown;
    try {
        // Inside the try block, so an error in working out the route appears in the banner like a
        // failed connect.
        probe = route(std::move(probe));
        std::shared_ptr<SshSession> session = co_await SshSession::open(probe, knownHostsFile, 10s, options);
        // The test keeps no session.
        session->close();
    } catch (const HostKeyChangedError &e) {
        // Handlers are tried in order, so the two host-key errors stand before the general one.
        // This one keeps the key's details, which give the banner its fingerprints and "Trust new
        // key" what to record.
        error = errorText(e);
        const auto &d = e.details();
        changed = ChangedKey{d.host, d.port, d.keyType, d.knownFingerprint, d.newFingerprint, d.knownHostsPath,
                             QString::fromLatin1(d.newKeyBase64)};
    } catch (const HostKeyUnknownError &e) {
        // Not a failure: the test stops to ask.
        unknown = e.details();
    } catch (const std::exception &e) {
        error = errorText(e);
    } catch (...) {
        // Even an exception of an unknown type must become an outcome, or the dialog would stay at
        // "Testing…".
        error = QStringLiteral("Exception: unknown error");
    }
    if (!dialog) co_return; // closed meanwhile: the outcome is dropped
    dialog->finishTest(formVersion, probe, error, changed, unknown);
}

// Turns the outcome into a status. One of three holds: an unknown key, an error (with the changed
// key if that was the reason), or neither, which is success.
void ConnectionDialog::finishTest(quint64 formVersion, const ServerConnection &probe,
                                  const std::optional<QString> &error, const std::optional<ChangedKey> &changedKey,
                                  const std::optional<HostKeyUnknownError::Details> &unknownKey)
{
    // The form changed while this test ran: its outcome says nothing about
    // what the form shows now, so the dialog stays as the edit left it.
    if (formVersion != m_formVersion || m_testStatus != TestStatus::testing) {
        // Sent for a dropped outcome too, so a listener hears the end of every test that the
        // dialog outlives. A test begun at version 3 is dropped after an edit to 4, even if a new
        // test is running by then.
        Q_EMIT testEnded();
        return;
    }
    if (unknownKey) {
        m_testStatus = TestStatus::hostKeyQuestion;
        m_unknownKey = unknownKey;
    } else if (error) {
        m_testStatus = TestStatus::failed;
        m_testError = *error;
        // Empty for other failures, which keeps "Trust new key" away from them.
        m_changedKey = changedKey;
        m_shake->stop();
        m_shake->start();
    } else {
        ServerConnection record = probe;
        // An edited record keeps its id, so it still stands for the same saved connection; a new
        // one gets a fresh id.
        record.id = m_editing ? m_editing->id : QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_testStatus = TestStatus::success;
        m_testedConnection = record;
    }
    updateButtons();
    _buildStatusBanner();
    Q_EMIT testEnded();
}

void ConnectionDialog::_connect()
{
    // The record handed over is the tested one, not one read from the form again. Any edit resets
    // both conditions, so the two cannot differ.
    if (!m_testedConnection || m_testStatus != TestStatus::success) return;
    m_result = m_testedConnection;
    accept();
}

void ConnectionDialog::_browseKeyFile()
{
    platform::FileChooser *chooser = m_scope.registry ? m_scope.registry->fileChooser() : nullptr;
    if (!chooser) {
        // Without a chooser from the platform there is nothing to open; the user is told instead
        // of the button doing nothing.
        ui::showSnackBar(this, tr("Gagal membaca file: %1").arg(tr("no file chooser")), AppColors::errorRed(), 4000);
        return;
    }
    // A lambda without captures, given its values as parameters: parameters are copied into the
    // coroutine, while captures would be lost with the lambda at the end of this statement.
    [](QPointer<ConnectionDialog> self, platform::FileChooser *chooser) -> DetachedTask {
        std::optional<QString> path;
        QString failure;
        try {
            path = co_await chooser->openFile(ConnectionDialog::tr("Select private key file"), {});
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        // The dialog can be closed while the file chooser is open; from here on it is reached
        // through the pointer.
        if (!self) co_return;
        if (!failure.isEmpty()) {
            ui::showSnackBar(self, tr("Gagal membaca file: %1").arg(failure), AppColors::errorRed(), 4000);
            co_return;
        }
        // No path and no failure means the user cancelled: the key chosen before stays.
        if (!path) co_return;
        // Asks for one byte more than allowed, so a file that is too large can be told from one
        // that just fits: 1048577 bytes read means over the limit of 1048576.
        const ssh_keys::KeyFileBytes file = ssh_keys::readKeyFile(*path, kMaxKeyFileBytes + 1);
        if (!file.error.isEmpty()) {
            ui::showSnackBar(self, tr("Gagal membaca file: %1").arg(file.error), AppColors::errorRed(), 4000);
            co_return;
        }
        const QByteArray &bytes = file.bytes;
        const QString text = QString::fromUtf8(bytes);
        // The header lines of PEM and OpenSSH private keys contain these words, so a public key
        // picked by mistake is refused here and not only at login.
        if (bytes.size() > kMaxKeyFileBytes || !text.contains(QLatin1String("PRIVATE KEY"))) {
            ui::showSnackBar(self,
                             tr("File bukan private key yang valid (harus mengandung ") + QStringLiteral("\"PRIVATE KEY\")"),
                             AppColors::errorRed(), 4000);
            co_return;
        }
        // Path and text are set together: the path goes into the record and the preview, the text
        // is what the test logs in with.
        self->m_keyFilePath = QFileInfo(*path).absoluteFilePath();
        self->m_keyFileText = text;
        self->m_keyFileBox->setPath(self->m_keyFilePath);
        self->_resetTest();
        self->updateCommand();
    }(QPointer<ConnectionDialog>(this), chooser);
}

void ConnectionDialog::clearKeyFile()
{
    // Both must go. A path left behind would still count as a chosen key for an edited record, and
    // a text left behind would for a new one.
    m_keyFilePath.reset();
    m_keyFileText.reset();
    m_keyFileBox->setPath(std::nullopt);
    // A cleared key is a change of the form like any other: a success
    // tested with that key no longer stands for what the form shows.
    _resetTest();
    updateCommand();
}

void ConnectionDialog::copyCommand()
{
    // Built from the form anew, so it is the whole command even where the preview shows it cut.
    if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(command());
    ui::showSnackBar(this, tr("SSH command copied"), AppColors::snackbarBackground(), 2000);
}

// The one place that ties a method to its page. The switch has no default, so a compiler can warn
// when a method is added; the last line serves values outside the enum.
QWidget *ConnectionDialog::pageFor(SshAuthMethod method) const
{
    switch (method) {
    case SshAuthMethod::password: return m_passwordPage;
    case SshAuthMethod::privateKey: return m_keyPage;
    case SshAuthMethod::agent: return m_agentPage;
    }
    return m_passwordPage;
}

// Prefers the setup the SSH service works with, so the hints in the form agree with a real
// connect; without a service it is read from the environment.
OpenSshSetup ConnectionDialog::openSsh() const
{
    if (m_scope.sftp && m_scope.sftp->sshService()) return m_scope.sftp->sshService()->openSsh();
    return OpenSshSetup::fromEnvironment();
}

// Runs each time the agent page is chosen, as well as at the start, so the note tells of the setup
// at that moment.
void ConnectionDialog::updateAgentNote()
{
    const QString socket = openSsh().agentSocket;
    m_agentNote->setText(socket.isEmpty()
                             ? tr("No SSH agent is running here (SSH_AUTH_SOCK is not set); a Host entry of "
                                  "~/.ssh/config may name one with IdentityAgent.")
                             : tr("Logs in with the keys the SSH agent holds (%1). The agent may ask you to "
                                  "confirm or to touch your security key.")
                                   .arg(socket));
}

void ConnectionDialog::setUpConfigHosts()
{
    // The Host aliases of ~/.ssh/config complete the host field; leaving
    // the field fills in what the configuration says about the host.
    m_configHosts = configHostAliases(openSsh());
    if (!m_configHosts.isEmpty()) {
        auto *completer = new QCompleter(m_configHosts, m_hostField->edit);
        completer->setObjectName(QStringLiteral("hostCompleter"));
        // Matches from the start of an alias without regard to case: "WE" offers "web1".
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchStartsWith);
        m_hostField->edit->setCompleter(completer);
        // Choosing an alias from the list fills in as leaving the field does.
        connect(completer, qOverload<const QString &>(&QCompleter::activated), this,
                [this](const QString &) { fillFromConfig(); });
    }
    // Connected even when there are no aliases, since the configuration can hold settings for a
    // host that is not listed as one.
    connect(m_hostField->edit, &QLineEdit::editingFinished, this, &ConnectionDialog::fillFromConfig);
}

// Looks up the host in the user's OpenSSH configuration and fills in port, user, key or agent,
// without overwriting what the user typed into a text field. It is reached by leaving the host
// field or by choosing an alias.
void ConnectionDialog::fillFromConfig()
{
    const QString host = m_hostField->edit->text().trimmed();
    // The field reports the end of editing each time it is left; the same host is not looked up
    // again after it has been filled in once.
    if (host.isEmpty() || host == m_filledFor) return;
    const OpenSshSetup setup = openSsh();
    ssh_config::HostSettings settings;
    ServerConnection alias;
    try {
        settings = ssh_config::Config::load(setup.configPath, setup.homeDir, setup.sshDir).resolve(host);
        alias = recordForAlias(host, setup);
    } catch (const std::exception &) {
        // Shown when the test runs; nothing to fill in.
        return;
    }
    // Set only after the configuration could be read, so a failed attempt is made again the next
    // time.
    m_filledFor = host;
    const bool isAlias = m_configHosts.contains(host, Qt::CaseInsensitive);
    bool changed = false;
    // A field keeps what the user typed; what is empty or still as filled
    // before takes the configuration's value.
    const auto fill = [&](Field *field, const QString &value, QString &lastFilled, const QString &fallback) {
        const QString now = field->edit->text().trimmed();
        // Three cases may be overwritten: empty, the value filled last time, and the field's
        // default. If "deploy" was filled for one host, the next host's "admin" replaces it, but a
        // typed "bob" stays. For the port, 22 counts as untouched.
        if (!now.isEmpty() && now != lastFilled && now != fallback) return;
        // A value already right is no change, so it does not throw away a test outcome.
        if (now == value) return;
        field->edit->setText(value);
        lastFilled = value;
        changed = true;
    };
    // For an alias the record's values are taken in any case. For another host a field is touched
    // only if the configuration sets it, since the record would otherwise bring mere defaults.
    if (settings.user || isAlias) fill(m_userField, alias.username, m_filledUser, QString());
    if (settings.port || isAlias) fill(m_portField, QString::number(alias.port), m_filledPort, QStringLiteral("22"));
    // The configuration's jump hosts apply at connect time; the field
    // shows them as its hint.
    m_jumpField->edit->setPlaceholderText(settings.proxyJump && settings.proxyJump->compare(QLatin1String("none"), Qt::CaseInsensitive) != 0
                                              ? tr("%1 (from ~/.ssh/config)").arg(*settings.proxyJump)
                                              : tr("user@host:port"));
    // Only a key the configuration names is taken over; a path in the record without any identity
    // file set there is left alone.
    if (alias.authMethod == SshAuthMethod::privateKey && alias.privateKeyPath && !settings.identityFiles.isEmpty()) {
        const ssh_keys::KeyFileBytes file = ssh_keys::readKeyFile(*alias.privateKeyPath, kMaxKeyFileBytes + 1);
        const QString text = QString::fromUtf8(file.bytes);
        // The same conditions as for a file chosen by hand, but without a message: the user did
        // not ask for this key, so an unsuitable one is passed over.
        if (file.error.isEmpty() && file.bytes.size() <= kMaxKeyFileBytes && text.contains(QLatin1String("PRIVATE KEY"))) {
            m_keyFilePath = alias.privateKeyPath;
            m_keyFileText = text;
            m_keyFileBox->setPath(m_keyFilePath);
            if (m_authMethod != SshAuthMethod::privateKey) setAuthMethod(SshAuthMethod::privateKey);
            changed = true;
        }
    } else if (isAlias && alias.authMethod == SshAuthMethod::agent && m_authMethod == SshAuthMethod::password
               && m_passwordField->edit->text().isEmpty()) {
        // Reached only while the password method is chosen and nothing has been typed, so a
        // password already entered is not hidden by a switch.
        setAuthMethod(SshAuthMethod::agent);
        changed = true;
    }
    if (changed) {
        // setText() emits no textEdited, so the reset that typing would cause has to be made here.
        _resetTest();
        updateCommand();
    }
}

// The user's yes to the question about an unknown key: records the key, then tests again, this
// time with the key known.
void ConnectionDialog::_trustUnknownKey()
{
    if (!m_unknownKey || m_testStatus != TestStatus::hostKeyQuestion) return;
    // A copy, because the member is cleared below and again by the new test.
    const HostKeyUnknownError::Details key = *m_unknownKey;
    try {
        known_hosts::addKey(key.knownHostsPath, key.host, key.port, key.keyType, key.keyBase64);
    } catch (const std::exception &e) {
        // If the key cannot be written, the question stays up and can be answered again.
        ui::showSnackBar(this, errorText(e), AppColors::errorRed(), 4000);
        return;
    }
    // The key is on record now: the test connects again and goes on.
    m_unknownKey.reset();
    m_testStatus = TestStatus::idle;
    _testConnection();
}

// The user's no. The form version stays as it is: no test is running at this point whose outcome
// would have to be dropped.
void ConnectionDialog::_dismissUnknownKey()
{
    if (m_testStatus != TestStatus::hostKeyQuestion) return;
    // Nothing recorded, nothing connected: the form is as before the test.
    m_unknownKey.reset();
    m_testStatus = TestStatus::idle;
    updateButtons();
    _buildStatusBanner();
}

// Reads the form into a record without id, password or passphrase; the test and the saving add
// those, each by its own rule. Both validate the form first.
ServerConnection ConnectionDialog::formRecord() const
{
    ServerConnection record;
    record.host = m_hostField->edit->text().trimmed();
    bool parsed = false;
    record.port = m_portField->edit->text().trimmed().toInt(&parsed);
    // A failed conversion gives 0, which is no port to connect to.
    if (!parsed) record.port = 22;
    record.username = m_userField->edit->text().trimmed();
    record.authMethod = m_authMethod;
    // A new record keeps this name, and so does an edited one whose name field was emptied.
    record.displayName = ServerConnection::defaultDisplayName(record.username, record.host);
    if (m_editing) {
        const QString name = m_nameField->edit->text().trimmed();
        if (!name.isEmpty()) record.displayName = name;
    }
    // Goes in whatever the method is, so a record switched to a password keeps the path of its
    // key.
    record.privateKeyPath = m_keyFilePath;
    const QString jumps = m_jumpField->edit->text().trimmed();
    if (!jumps.isEmpty()) record.jumpHost = jumps;
    // A Host alias of the user's OpenSSH configuration names the server.
    if (m_configHosts.contains(record.host, Qt::CaseInsensitive)) record.name = record.host;
    return record;
}

// Puts the saved record into the form at construction. It sets pages and toggle directly instead
// of through setAuthMethod(), which would fade the page and reset a test that has not begun.
void ConnectionDialog::fillFromEditing()
{
    const ServerConnection &r = *m_editing;
    m_hostField->edit->setText(r.host);
    m_portField->edit->setText(QString::number(r.port));
    m_userField->edit->setText(r.username);
    m_nameField->edit->setText(r.displayName);
    // Set before the toggle, whose toggled signal would otherwise lead into setAuthMethod().
    m_authMethod = r.authMethod;
    m_authToggle->setMethod(r.authMethod, false);
    m_passwordPage->setVisible(r.authMethod == SshAuthMethod::password);
    m_keyPage->setVisible(r.authMethod == SshAuthMethod::privateKey);
    m_agentPage->setVisible(r.authMethod == SshAuthMethod::agent);
    m_jumpField->edit->setText(r.jumpHost.value_or(QString()));
    // Only the path is known; m_keyFileText stays empty, and the test then reads the key from the
    // path.
    m_keyFilePath = r.privateKeyPath;
    m_keyFileBox->setPath(m_keyFilePath);
    // The secrets are not shown; an empty field keeps the stored one.
    if (r.password) m_passwordField->edit->setPlaceholderText(tr("Saved: leave empty to keep it"));
    // The hint tells that a secret is stored without showing it. _testConnection() uses the stored
    // one when the field is empty.
    if (r.passphrase) m_passphraseField->edit->setPlaceholderText(tr("Saved: leave empty to keep it"));
    updateCommand();
}

// Shows a failure that does not come from a test, in the same banner with the same shake. Details
// of an earlier test are cleared, or the banner would offer to trust a key that has nothing to do
// with this text.
void ConnectionDialog::showFailure(const QString &text)
{
    m_testStatus = TestStatus::failed;
    m_testError = text;
    m_testedConnection.reset();
    m_changedKey.reset();
    m_unknownKey.reset();
    m_shake->stop();
    m_shake->start();
    updateButtons();
    _buildStatusBanner();
}

// Ends an edit with the form's values; no test is needed. The result carries the old id, so the
// caller can tell which record it replaces.
void ConnectionDialog::_save()
{
    if (!m_editing || !validate()) return;
    // The path is enough here: unlike a test, saving does not need the key's text.
    if (m_authMethod == SshAuthMethod::privateKey && !m_keyFilePath) {
        ui::showSnackBar(this, tr("Pilih file private key terlebih dahulu"), AppColors::warningOrange(), 4000);
        return;
    }
    ServerConnection record = formRecord();
    record.id = m_editing->id;
    // Another saved record already stands for this host, port and user:
    // neither is dropped, the user decides.
    for (const ServerConnection &other : std::as_const(m_saved)) {
        // The record's own entry in the list is the same server too, unless host, port or user
        // changed, so it is left out by its id.
        if (other.id != record.id && other.sameServerAs(record)) {
            // A test running meanwhile no longer counts.
            ++m_formVersion;
            showFailure(tr("\"%1\" is already saved for %2. Change the host, port or user, or edit that "
                           "connection instead.")
                            .arg(other.displayName, record.identityText()));
            return;
        }
    }
    // Secrets typed anew replace the stored ones; empty fields keep them.
    const QString password = m_passwordField->edit->text();
    // A secret is set only when one was typed. Unset in the result means that nothing new was
    // entered, not that the stored one is to be removed.
    if (m_authMethod == SshAuthMethod::password && !password.isEmpty()) record.password = password;
    const QString passphrase = m_passphraseField->edit->text();
    if (!passphrase.isEmpty()) record.passphrase = passphrase;
    m_result = record;
    accept();
}

// Puts the server's new key in place of the recorded one and tests again. It works only while the
// failure that brought the key is still shown.
void ConnectionDialog::_trustNewKey()
{
    if (!m_changedKey || m_testStatus != TestStatus::failed) return;
    const ChangedKey key = *m_changedKey;
    try {
        // The base64 text was made from bytes in runTest() and is turned back here; it is plain
        // ASCII, so nothing is lost either way.
        known_hosts::replaceKey(key.knownHostsFile, key.host, key.port, key.keyType, key.newKeyBase64.toLatin1());
    } catch (const std::exception &e) {
        // The old key is still the one the banner speaks of, so the failure stays up with its
        // button and the user can try again.
        ui::showSnackBar(this, errorText(e), AppColors::errorRed(), 4000);
        return;
    }
    m_changedKey.reset();
    m_testStatus = TestStatus::idle;
    _testConnection();
}

} // namespace olv
