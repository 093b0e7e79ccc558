/*
 * Supplies what the file panes share: icon lookup and painting, row and header drawing, small
 * dialogs, a list view and a drop area. Icon names pass through ligature(), which swaps those the
 * font lacks. smallDialog() builds the dialogs, and runDialog() opens one and suspends the calling
 * coroutine until it ends. PaneListView turns mouse, key and timer input into signals and gets its
 * drag data from the dragSource callback; DropArea decodes what is dropped and hands it to onDrop.
 * The icon caches are unlocked statics, so the painting helpers belong on the GUI thread.
 */
#include "features/explorer/widgets/pane_parts.h"

#include "core/util/paths.h"
#include "features/explorer/models/drag_payload_mime.h"
#include "ui/app_colors.h"
#include "ui/icons.h"

#include <QApplication>
#include <QDialog>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <algorithm>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <unordered_map>

#include <coroutine>

namespace olv::panes {

using ui::AppColors;

namespace {

// The limit of 36 is one and a half times the font size asked for. Answers are kept for the life
// of the process, so the icon font has to be loaded before the first question: a name once found
// missing stays missing.
bool fontHas(const QString &name)
{
    // A ligature the font knows is one glyph about as wide as it is tall;
    // an unknown one falls back to its letters.
    static QHash<QString, bool> known;
    auto it = known.constFind(name);
    if (it != known.constEnd()) return *it;
    const QFontMetrics fm(ui::materialIconFont(24));
    const bool ok = fm.horizontalAdvance(name) <= 36;
    known.insert(name, ok);
    return ok;
}

} // namespace

QString ligature(const QString &iconName)
{
    if (fontHas(iconName)) return iconName;
    QString base = iconName;
    for (const char *suffix : {"_outlined", "_outline", "_rounded"}) {
        if (base.endsWith(QLatin1String(suffix))) {
            base.chop(qsizetype(qstrlen(suffix)));
            break;
        }
    }
    // Without a suffix to cut, the base is the name that has just failed, so a plain name goes
    // straight to the table.
    if (base != iconName) {
        if (fontHas(base + QStringLiteral("_outline"))) return base + QStringLiteral("_outline");
        if (fontHas(base)) return base;
    }
    static const QHash<QString, QStringList> nearest = {
        {QStringLiteral("bookmark_add"), {QStringLiteral("bookmark_border"), QStringLiteral("bookmark")}},
        {QStringLiteral("drive_file_move"), {QStringLiteral("drive_file_move_outline"), QStringLiteral("folder_open")}},
        {QStringLiteral("folder_zip"), {QStringLiteral("archive")}},
        {QStringLiteral("unarchive"), {QStringLiteral("archive")}},
        {QStringLiteral("text_snippet"), {QStringLiteral("article"), QStringLiteral("description")}},
        {QStringLiteral("data_object"), {QStringLiteral("code")}},
        {QStringLiteral("download"), {QStringLiteral("file_download")}},
        {QStringLiteral("lock"), {QStringLiteral("lock_outline")}},
    };
    // A base the table does not list gives an empty list here and ends at the file icon.
    for (const QString &alt : nearest.value(base))
        if (fontHas(alt)) return alt;
    return QStringLiteral("insert_drive_file");
}

QIcon icon(const QString &iconName, const QColor &color, int px)
{
    return ui::materialIcon(ligature(iconName), color, px);
}

// Draws from a pixmap cache, so repainting rows does not render the same glyph again. The key
// holds the name as requested, the colour with its alpha, the width and the device pixel ratio, so
// a screen with another ratio gets its own entry. Only the width of rect sets the size, so rect is
// expected to be square. Entries stay for the life of the process.
void paintIcon(QPainter *painter, const QRect &rect, const QString &iconName, const QColor &color)
{
    struct Key {
        QString name;
        QRgb rgba;
        int px;
        qreal dpr;
        bool operator==(const Key &o) const
        {
            return rgba == o.rgba && px == o.px && dpr == o.dpr && name == o.name;
        }
    };
    struct KeyHash {
        // The ratio is left out of the hash: keys that differ only in it collide, and operator==
        // tells them apart.
        size_t operator()(const Key &k) const noexcept { return qHash(k.name) ^ (size_t(k.rgba) * 31u) ^ size_t(k.px); }
    };
    static std::unordered_map<Key, QPixmap, KeyHash> cache;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const Key key{iconName, color.rgba(), rect.width(), dpr};
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, ui::materialPixmap(ligature(iconName), color, rect.width(), dpr)).first;
    painter->drawPixmap(rect.topLeft(), it->second);
}

// Alpha comes first in the result: opaque black is #ff000000.
QString hex(const QColor &color) { return color.name(QColor::HexArgb); }

// Selection wins over hover, so a selected row does not change under the mouse. With neither,
// nothing is painted and the list's own background shows.
void paintRowBackground(QPainter *painter, const QStyleOptionViewItem &option, bool selected, int selectedAlpha,
                        const QWidget *look)
{
    if (selected) painter->fillRect(option.rect, AppColors::withAlpha(AppColors::accentViolet(), selectedAlpha));
    else if (option.state & QStyle::State_MouseOver) painter->fillRect(option.rect, AppColors::hover(look));
}

// Leaves the painter with this pen and font; a caller that goes on painting sets its own.
void paintRowName(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect, const QString &name,
                  const QColor &color)
{
    painter->setPen(color);
    painter->setFont(option.font);
    painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft, fitted(option.fontMetrics, name, rect.width()));
}

void paintLinkBadge(QPainter *painter, const QRect &iconRect, const QWidget *look)
{
    // The badge takes 11/20 of the icon's width but at least 10 pixels: an icon of 20 gives 11,
    // and one of 16 gives 8, raised to 10.
    const int d = std::max(10, iconRect.width() * 11 / 20);
    // The offset of 3 lets the disc stand out 2 pixels past the icon's right and bottom edges: for
    // a 20 pixel icon at 0 it covers columns 11 to 21.
    const QRect disc(iconRect.right() - d + 3, iconRect.bottom() - d + 3, d, d);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(AppColors::textMuted(look), 1));
    painter->setBrush(AppColors::background(look));
    painter->drawEllipse(QRectF(disc).adjusted(0.5, 0.5, -0.5, -0.5));
    const int glyph = d - 2;
    paintIcon(painter, QRect(disc.left() + 1, disc.top() + 1, glyph, glyph), QStringLiteral("north_east"),
              AppColors::textMain(look));
    painter->restore();
}

void paintRowCursor(QPainter *painter, const QStyleOptionViewItem &option)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(AppColors::withAlpha(AppColors::accentViolet(), 150), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(option.rect).adjusted(2.5, 1.5, -2.5, -1.5), 4, 4);
    painter->restore();
}

// Paints the header's background and bottom line, sets the font and pen for the titles, and
// returns the area left for them. That area respects the contents margins, which is how the margin
// set by alignHeaderWithList() reaches the columns.
QRect beginColumnHeader(QPainter &painter, const QWidget *header, const QColor &background)
{
    const QRect r = header->rect();
    painter.fillRect(r, background);
    painter.fillRect(QRect(0, r.height() - 1, r.width(), 1), AppColors::divider(header));
    QFont f = header->font();
    f.setWeight(QFont::DemiBold);
    // pointSizeF() is -1 for a font sized in pixels; the lower bound then still gives a valid
    // size.
    f.setPointSizeF(qMax(7.0, f.pointSizeF() - 1));
    painter.setFont(f);
    painter.setPen(AppColors::textMuted(header));
    return header->contentsRect().adjusted(0, 0, 0, -1);
}

// Keeps the header's right margin equal to the strip beside the list's viewport, so that columns
// line up with the rows when a scroll bar takes room. The follower is a child of the list and goes
// with it; it holds the header weakly, so the header may be destroyed first.
void alignHeaderWithList(QWidget *header, QAbstractScrollArea *list)
{
    class Follower : public QObject {
    public:
        Follower(QWidget *header, QAbstractScrollArea *list) : QObject(list), m_header(header), m_list(list) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Resize || event->type() == QEvent::Show) follow();
            return false;
        }
        void follow()
        {
            if (!m_header) return;
            const QRect viewport = m_list->viewport()->geometry();
            // A list 400 wide whose viewport starts at 0 and is 390 wide gives a margin of 10.
            const int right = qMax(0, m_list->width() - (viewport.x() + viewport.width()));
            if (m_header->contentsMargins().right() == right) return;
            m_header->setContentsMargins(0, 0, right, 0);
            m_header->update();
        }

    private:
        QPointer<QWidget> m_header;
        QAbstractScrollArea *m_list;
    };
    auto *follower = new Follower(header, list);
    // The viewport is watched as well as the list, because a scroll bar that appears or goes
    // resizes the viewport while the list keeps its size.
    list->viewport()->installEventFilter(follower);
    list->installEventFilter(follower);
    follower->follow();
}

QString fitted(const QFontMetrics &metrics, const QString &text, int width)
{
    if (metrics.horizontalAdvance(text) <= width) return text;
    return metrics.elidedText(text, Qt::ElideRight, width);
}

// Renders both states from given colours. With a normal pixmap alone, Qt would derive the disabled
// look by itself.
QIcon barIcon(const QString &iconName, const QColor &enabled, const QColor &disabled, int px)
{
    // The application's ratio is the highest among the screens, so the icon is sharp on each of
    // them.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QIcon i;
    i.addPixmap(ui::materialPixmap(ligature(iconName), enabled, px, dpr), QIcon::Normal);
    i.addPixmap(ui::materialPixmap(ligature(iconName), disabled, px, dpr), QIcon::Disabled);
    return i;
}

// ---------------------------------------------------------------------------

Spinner::Spinner(QColor color, int diameter, QWidget *parent)
    : QWidget(parent), m_color(std::move(color)), m_diameter(diameter)
{
    // A step of 8 degrees every 16 ms makes a full turn in 45 ticks, about 0.7 seconds.
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 8) % 360;
        update();
    });
    // Clicks go through to whatever the spinner lies over.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize Spinner::sizeHint() const { return {m_diameter + 8, m_diameter + 8}; }

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int d = m_diameter;
    const QRectF r((width() - d) / 2.0, (height() - d) / 2.0, d, d);
    QPen pen(m_color, qMax(3.0, d / 10.0));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // drawArc() counts in sixteenths of a degree, counter-clockwise; the negated angle therefore
    // turns the arc clockwise, and 270 degrees leave a quarter open. The inset makes room for half
    // the pen: at a diameter of 40 the pen is 4 wide and 2 of it lie outside the path.
    p.drawArc(r.adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
}

// The timer runs only while the spinner is shown, so a hidden one causes no wake-ups.
void Spinner::showEvent(QShowEvent *) { m_timer.start(); }
void Spinner::hideEvent(QHideEvent *) { m_timer.stop(); }

// ---------------------------------------------------------------------------

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    // The label takes the width its layout leaves instead of asking for that of its text.
    // Otherwise the text, which relayout() shortens to fit the width, would in turn influence that
    // width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

// Keeps the whole text in m_full, because text() holds only the shortened form after relayout().
// The tooltip shows the whole one.
void ElidedLabel::setFullText(const QString &text)
{
    if (text == m_full) return;
    m_full = text;
    setToolTip(text);
    relayout();
}

QSize ElidedLabel::minimumSizeHint() const { return {20, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent *e)
{
    QLabel::resizeEvent(e);
    relayout();
}

void ElidedLabel::relayout()
{
    // With margin 0 and the default indent of -1 the last two terms cancel out, so contents 200
    // wide leave 200. Eliding in the middle keeps both ends of a path readable.
    const int room = contentsRect().width() - 2 * margin() - 2 * indent() - 2;
    setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, qMax(room, 20)));
}

// ---------------------------------------------------------------------------

QToolButton *barButton(const QString &objectName, const QString &tooltip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setAutoRaise(true);
    b->setIconSize(QSize(18, 18));
    b->setFixedSize(30, 30);
    b->setCursor(Qt::PointingHandCursor);
    // A click leaves the focus in the list, so its keys go on working afterwards.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

QPushButton *filledButton(const QString &objectName, QWidget *parent)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(objectName);
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(16, 16));
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// Replaces the button's whole style sheet with colours fixed at the time of the call, so a change
// of look needs another call.
void styleFilledButton(QPushButton *button, const QColor &fill, const QColor &text)
{
    const QColor hover = fill.lighter(112);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                                         " padding: 5px 12px; font-weight: 600; }"
                                         "QPushButton:hover { background: %3; }"
                                         "QPushButton:disabled { background: %4; color: %5; }")
                              .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb),
                                   hover.name(QColor::HexArgb),
                                   AppColors::withAlpha(fill, 90).name(QColor::HexArgb),
                                   AppColors::withAlpha(text, 140).name(QColor::HexArgb)));
}

// ---------------------------------------------------------------------------

namespace {

// Waits once for a dialog to finish, or to be destroyed without finishing;
// resumes from the event loop, never inside the dialog's own signal.
struct DialogWait {
    // Held weakly, because a dialog that deletes itself on close can be gone before the coroutine
    // resumes.
    QPointer<QDialog> dialog;
    // Also the answer for a dialog that was null from the start or was destroyed without
    // finishing.
    int result = QDialog::Rejected;
    bool done = false;
    QMetaObject::Connection finished;
    QMetaObject::Connection destroyed;
    std::coroutine_handle<> handle;

    bool await_ready() const noexcept { return !dialog; }
    void await_suspend(std::coroutine_handle<> h)
    {
        handle = h;
        // The awaiter lives in the suspended coroutine's frame, so "this" stays valid until the
        // handle is resumed. The connections have no context object to end them, so finish() has
        // to cut both before that.
        finished = QObject::connect(dialog, &QDialog::finished, [this](int r) { finish(r); });
        destroyed = QObject::connect(dialog, &QObject::destroyed, [this] { finish(QDialog::Rejected); });
    }
    int await_resume() const noexcept { return result; }
    void finish(int r)
    {
        // Whichever signal comes first decides the result.
        if (done) return;
        done = true;
        result = r;
        QObject::disconnect(finished);
        QObject::disconnect(destroyed);
        // The queued call carries a copy of the handle instead of "this", since the awaiter may be
        // destroyed as soon as the coroutine runs on.
        auto h = handle;
        // The resumed code may delete the dialog or its parent, which must not happen while the
        // dialog is still emitting.
        QMetaObject::invokeMethod(qApp, [h] { h.resume(); }, Qt::QueuedConnection);
    }
};

} // namespace

// Opens the dialog without blocking and completes with its result code, or with Rejected when it
// is destroyed first. The pointer is not touched after the wait, as the dialog may be deleted by
// then; callers have to keep to the same rule.
QCoro::Task<int> runDialog(QDialog *dialog)
{
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    // A named awaiter: g++ 12 destroys temporaries inside co_await twice.
    DialogWait wait;
    wait.dialog = dialog;
    const int result = co_await wait;
    co_return result;
}

namespace {

// The seven colours fill %1 to %7 in the order of the arguments, and several are used more than
// once, so that order matters. The selectors match object names set in CardDialog, smallDialog()
// and confirm(); renaming one of those drops its style.
QString dialogStyle(const QWidget *w)
{
    return QStringLiteral("QFrame#dialogCard { background: %1; border: 1px solid %5; border-radius: 10px; }"
                          "QLabel#dialogTitle { color: %2; font-size: 16px; font-weight: 600; }"
                          "QLabel#dialogText { color: %3; }"
                          "QLineEdit { background: %4; color: %2; border: 1px solid %5; border-radius: 6px;"
                          " padding: 6px 8px; }"
                          "QLineEdit:focus { border: 1px solid %6; }"
                          "QPushButton#cancelButton { background: transparent; color: %3; border: none;"
                          " border-radius: 6px; padding: 5px 12px; }"
                          "QPushButton#cancelButton:hover { color: %2; background: %7; }")
        .arg(AppColors::dialogBackground(w).name(QColor::HexArgb), AppColors::textMain(w).name(QColor::HexArgb),
             AppColors::textDim(w).name(QColor::HexArgb), AppColors::inputFill(w).name(QColor::HexArgb),
             AppColors::divider(w).name(QColor::HexArgb), AppColors::accentViolet().name(QColor::HexArgb),
             AppColors::hover(w).name(QColor::HexArgb));
}

// A small dialog: a card in the middle of a dimmed backdrop that covers its
// window. It is a real dialog window (modal, named by its title), so
// assistive technology finds and announces it; a click on the backdrop
// closes it like Cancel, as Escape does.
class CardDialog : public QDialog {
public:
    CardDialog(QWidget *parent, const QString &title) : QDialog(parent)
    {
        setWindowTitle(title);
        setAccessibleName(title);
        // Without a parent there is no window to dim: the dialog is then an ordinary window that
        // takes its size from the card.
        m_overWindow = parent != nullptr;
        if (m_overWindow) {
            setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
            // Lets the owner's window show through the half-transparent backdrop that paintEvent()
            // fills.
            setAttribute(Qt::WA_TranslucentBackground);
            m_owner = parent->window();
            // The dialog is a window of its own and does not move with its owner, so it watches
            // the owner's moves and resizes and covers it anew.
            m_owner->installEventFilter(this);
        }
        auto *outer = new QGridLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        if (!m_overWindow) outer->setSizeConstraint(QLayout::SetFixedSize);
        card = new QFrame(this);
        card->setObjectName(QStringLiteral("dialogCard"));
        card->setAttribute(Qt::WA_StyledBackground);
        card->setMinimumWidth(360);
        card->setMaximumWidth(480);
        outer->addWidget(card, 0, 0, Qt::AlignCenter);
        if (m_overWindow) cover();
    }

    QFrame *card = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_owner && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) cover();
        return QDialog::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent *event) override
    {
        if (!m_overWindow) return QDialog::paintEvent(event);
        QPainter p(this);
        p.fillRect(rect(), AppColors::withAlpha(AppColors::background(this), 170));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // The card's geometry and the event's position are both in the dialog's coordinates. A
        // press on the card goes on to the normal handling; one beside it rejects.
        if (m_overWindow && !card->geometry().contains(event->position().toPoint())) {
            reject();
            return;
        }
        QDialog::mousePressEvent(event);
    }

private:
    void cover()
    {
        // geometry() leaves out the window frame, so the backdrop covers the owner's contents and
        // not its title bar.
        if (m_owner) setGeometry(m_owner->geometry());
    }

    bool m_overWindow = false;
    QPointer<QWidget> m_owner;
};

// The frame of the small dialogs: a title, the content, Cancel and the
// accepting button at the bottom right.
struct SmallDialog {
    // None of these pointers owns anything: the dialog deletes itself on close and takes the other
    // three with it.
    QDialog *dialog;
    QWidget *card;
    QVBoxLayout *content;
    QPushButton *accept;
};

// Builds the dialog without showing it. The content layout comes back empty, between title and
// buttons, for the caller to fill before runDialog(). Both buttons end the dialog through accept()
// or reject(), which is what runDialog() waits for.
SmallDialog smallDialog(QWidget *parent, const QString &objectName, const QString &title,
                        const QString &acceptText, const QColor &acceptColor)
{
    auto *d = new CardDialog(parent, title);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setObjectName(objectName);
    d->setStyleSheet(dialogStyle(parent));
    auto *root = new QVBoxLayout(d->card);
    root->setContentsMargins(22, 20, 22, 16);
    root->setSpacing(14);
    auto *t = new QLabel(title, d->card);
    t->setObjectName(QStringLiteral("dialogTitle"));
    root->addWidget(t);
    auto *content = new QVBoxLayout;
    content->setSpacing(8);
    root->addLayout(content);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QObject::tr("Cancel"), d->card);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAccessibleName(QObject::tr("Cancel"));
    cancel->setCursor(Qt::PointingHandCursor);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // one of them. With this off for both, each dialog settles for itself what Enter does.
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    auto *ok = filledButton(QStringLiteral("acceptButton"), d->card);
    ok->setText(acceptText);
    ok->setAccessibleName(acceptText);
    ok->setAutoDefault(false);
    styleFilledButton(ok, acceptColor, AppColors::readableOn(acceptColor));
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    root->addLayout(buttons);
    return {d, d->card, content, ok};
}

// A line edit whose Enter confirms its dialog.
class PlainLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<void()> onEnter;

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        // Accepting the event keeps it from travelling on to the dialog, which has its own
        // handling of Enter. Without a callback the key is treated as in any line edit.
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && onEnter) {
            e->accept();
            onEnter();
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
};

} // namespace

// Asks for one line of text and returns it trimmed, or nullopt when the dialog is cancelled, the
// text is blank, or it is unchanged and rejectUnchanged is set. Trimming comes before the
// comparison, so "a.txt" with a space typed after it still counts as unchanged. The string behind
// "initial" is read again after the wait and has to live until the task completes.
QCoro::Task<std::optional<QString>> promptText(QWidget *parent, const QString &objectName, const QString &title,
                                               const QString &hint, const QString &initial,
                                               const QString &acceptText, const QColor &acceptColor,
                                               bool rejectUnchanged, bool selectStem)
{
    auto frame = smallDialog(parent, objectName, title, acceptText, acceptColor);
    auto *field = new PlainLineEdit(frame.card);
    field->setObjectName(QStringLiteral("nameField"));
    field->setPlaceholderText(hint);
    field->setAccessibleName(hint);
    field->setText(initial);
    // A name's extension is seldom what a rename changes: the name before it
    // starts selected ("report" of "report.tar.gz"; a name that only has a
    // leading dot, whole).
    const qsizetype dot = paths::extensionStart(initial);
    // A dot at position 0, or none, leaves no stem to select, so the whole text is selected
    // instead.
    if (selectStem && dot > 0) field->setSelection(0, int(dot));
    else field->selectAll();
    QPointer<QDialog> dialog = frame.dialog;
    field->onEnter = [dialog] {
        if (dialog) dialog->accept();
    };
    frame.content->addWidget(field);
    // Collects the text while the dialog is open, because the field may be deleted with the dialog
    // before the wait returns.
    QString typed;
    QObject::connect(field, &QLineEdit::textChanged, frame.dialog, [&typed](const QString &t) { typed = t; });
    // The field was filled before the connection existed, so the starting text is copied by hand.
    // Without this, accepting an untouched field would count as empty.
    typed = initial;
    // Runs from the event loop, once runDialog() has opened the dialog. With the field as context,
    // the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
    const int result = co_await runDialog(frame.dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    const QString text = typed.trimmed();
    if (text.isEmpty()) co_return std::nullopt;
    if (rejectUnchanged && text == initial) co_return std::nullopt;
    co_return text;
}

// Gives true only for the accepting button; Cancel, Escape, a click on the backdrop and a
// destroyed dialog all give false.
QCoro::Task<bool> confirm(QWidget *parent, const QString &objectName, const QString &title, const QString &text,
                          const QString &acceptText, const QColor &acceptColor)
{
    auto frame = smallDialog(parent, objectName, title, acceptText, acceptColor);
    auto *label = new QLabel(text, frame.card);
    label->setObjectName(QStringLiteral("dialogText"));
    // A screen reader reads the question with the dialog's name.
    frame.dialog->setAccessibleDescription(text);
    label->setWordWrap(true);
    frame.content->addWidget(label);
    // Enter answers with the accepting button, Escape as Cancel.
    frame.accept->setDefault(true);
    QTimer::singleShot(0, frame.accept, [b = frame.accept] { b->setFocus(Qt::OtherFocusReason); });
    co_return (co_await runDialog(frame.dialog)) == QDialog::Accepted;
}

// ---------------------------------------------------------------------------

QPixmap dragLabel(const QString &text, const QWidget *context)
{
    QFont font = context ? context->font() : QApplication::font();
    font.setWeight(QFont::DemiBold);
    const QFontMetrics fm(font);
    const QString shown = fm.elidedText(text, Qt::ElideMiddle, 320);
    const int shadow = 6;
    const QSize box(fm.horizontalAdvance(shown) + 28, fm.height() + 16);
    const qreal dpr = context ? context->devicePixelRatioF() : 1.0;
    // The pixmap is measured in device pixels and has 6 pixels of room on each side for the
    // shadow. Text 100 wide and 16 high makes a box of 128 by 32, 140 by 44 with the shadow, and a
    // pixmap of 280 by 88 at ratio 2.
    QPixmap pm((box + QSize(2 * shadow, 2 * shadow)) * dpr);
    // From here on the painter works in logical pixels, so the drawing below needs no scaling.
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A soft shadow: a few widening translucent outlines.
    for (int i = shadow; i > 0; --i) {
        QColor c(Qt::black);
        // The widest outline comes first with alpha 10 and the narrowest last with 30. They
        // overlap, so the shadow darkens towards the box.
        c.setAlpha(10 + (shadow - i) * 4);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(shadow - i, shadow - i + 2, box.width() + 2 * i, box.height() + 2 * i), 8 + i, 8 + i);
    }
    p.setBrush(AppColors::accentViolet());
    p.drawRoundedRect(QRectF(shadow, shadow, box.width(), box.height()), 8, 8);
    p.setPen(Qt::white);
    p.setFont(font);
    p.drawText(QRect(shadow, shadow, box.width(), box.height()), Qt::AlignCenter, shown);
    return pm;
}

// ---------------------------------------------------------------------------

PaneKey paneKeyOf(const QKeyEvent *event)
{
    // The keypad's Enter and arrows count as the main ones.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    // The platform's shortcut key: Command on macOS, Control elsewhere. Copy
    // and paste keep taking it with other modifiers held too.
    if (mods & Qt::ControlModifier) {
        if (key == Qt::Key_C) return PaneKey::copy;
        if (key == Qt::Key_V) return PaneKey::paste;
        // Control+Shift+C has already returned as copy, whereas Control+Shift+R ends here and is
        // no pane key.
        if (mods != Qt::ControlModifier) return PaneKey::none;
        if (key == Qt::Key_R) return PaneKey::refresh;
        if (key == Qt::Key_A) return PaneKey::checkAll;
        if (key == Qt::Key_F) return PaneKey::filter;
        if (key == Qt::Key_H) return PaneKey::hidden;
        return PaneKey::none;
    }
    if (mods == Qt::AltModifier) {
        switch (key) {
        case Qt::Key_Up: return PaneKey::parent;
        case Qt::Key_Left: return PaneKey::back;
        case Qt::Key_Right: return PaneKey::forward;
        default: return PaneKey::none;
        }
    }
    // Only Shift or Meta combinations get this far: Shift+Delete, for one, is not taken as remove.
    if (mods != Qt::NoModifier) return PaneKey::none;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return PaneKey::open;
    case Qt::Key_Backspace: return PaneKey::parent;
    case Qt::Key_F5: return PaneKey::refresh;
    case Qt::Key_F2: return PaneKey::rename;
    case Qt::Key_Delete: return PaneKey::remove;
    case Qt::Key_Space: return PaneKey::toggle;
    case Qt::Key_Escape: return PaneKey::clear;
    default: return PaneKey::none;
    }
}

PaneListView::PaneListView(QWidget *parent) : QListView(parent)
{
    // Lets the view take the first row's height for all of them; rowForKey() relies on the same
    // when it measures row 0 only.
    setUniformItemSizes(true);
    // The panes keep their own selection. Of the view's selection model only the current index is
    // used, as the keyboard cursor.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // Drops are taken by the surrounding drop area.
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(500);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        // The model may have lost rows in the half second since the press.
        if (m_pressRow < 0 || m_pressRow >= model()->rowCount()) return;
        // Tells mouseReleaseEvent() that the release still to come is no click, and
        // mouseMoveEvent() to start no drag.
        m_longPressFired = true;
        const QRect r = visualRect(model()->index(m_pressRow, 0));
        Q_EMIT rowMenuRequested(m_pressRow, viewport()->mapToGlobal(r.center()));
    });
}

// Gets the drag's data and label text from dragSource; without a callback, or with null data, no
// drag starts. The row is looked up where the button went down, since the pointer may be over
// another row by now. exec() returns only when the drag has ended.
void PaneListView::startDrag(Qt::DropActions)
{
    m_longPress.stop();
    const QModelIndex idx = indexAt(m_pressPos);
    if (!idx.isValid() || !dragSource) return;
    auto [mime, text] = dragSource(idx.row());
    if (!mime) return;
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    const QPixmap label = dragLabel(text, this);
    drag->setPixmap(label);
    // height() counts device pixels, so it is divided by the ratio before it is halved: 88 at
    // ratio 2 gives 22, the middle of the label.
    drag->setHotSpot(QPoint(18, label.height() / int(label.devicePixelRatio()) / 2));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// Offers the key to keyHandler first, then to rowForKey(), then to QListView. cursorMoved comes
// only from a move made here by the user, as setCursorRow() does not emit it.
void PaneListView::keyPressEvent(QKeyEvent *event)
{
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    const int before = cursorRow();
    if (const auto row = rowForKey(before, event)) {
        event->accept();
        // At either end of the list, or in an empty one, the key is used up without a signal.
        if (*row == before) return;
        setCursorRow(*row);
        Q_EMIT cursorMoved(*row);
        return;
    }
    QListView::keyPressEvent(event);
    const int after = cursorRow();
    if (after >= 0 && after != before) Q_EMIT cursorMoved(after);
}

void PaneListView::keyboardSearch(const QString &search)
{
    // Typing the start of a name moves the current row: the pane hears of
    // it as of any other move of the cursor.
    const int before = cursorRow();
    QListView::keyboardSearch(search);
    const int after = cursorRow();
    if (after >= 0 && after != before) {
        scrollTo(model()->index(after, 0));
        Q_EMIT cursorMoved(after);
    }
}

void PaneListView::focusInEvent(QFocusEvent *event)
{
    // The item view puts a missing current row on the first one when it gets
    // the focus; the panes place the cursor themselves (the remote pane's is
    // its selected row).
    const int before = cursorRow();
    QListView::focusInEvent(event);
    // When there was no cursor before, setCursorRow(-1) clears the row that Qt has just chosen.
    if (cursorRow() != before) setCursorRow(before);
}

int PaneListView::cursorRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

// A row out of range, such as -1, removes the cursor. NoUpdate moves the current index without
// selecting anything.
void PaneListView::setCursorRow(int row)
{
    if (!model() || !selectionModel()) return;
    if (row < 0 || row >= model()->rowCount()) {
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        viewport()->update();
        return;
    }
    const QModelIndex index = model()->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
}

// Works out the row a cursor key leads to without moving there; nullopt means the key is none of
// them or has a modifier. With no cursor yet (-1), the arrows and page keys start at row 0.
// Results are clamped: with 50 rows and a page of 9, PageDown from row 45 gives 54 and then 49.
std::optional<int> PaneListView::rowForKey(int from, const QKeyEvent *event) const
{
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !model()) return std::nullopt;
    const int count = model()->rowCount();
    const int last = count - 1;
    // A page: the rows that fit in the list, less the one kept for context.
    const int rowHeight = count > 0 ? qMax(1, sizeHintForRow(0)) : 1;
    // A viewport 300 high with rows of 30 gives a page of 9; a very low viewport still moves by
    // one row.
    const int page = qMax(1, viewport()->height() / rowHeight - 1);
    int to;
    switch (event->key()) {
    case Qt::Key_Down: to = from < 0 ? 0 : from + 1; break;
    case Qt::Key_Up: to = from < 0 ? 0 : from - 1; break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = last; break;
    case Qt::Key_PageDown: to = from < 0 ? 0 : from + page; break;
    case Qt::Key_PageUp: to = from < 0 ? 0 : from - page; break;
    default: return std::nullopt;
    }
    // With no rows, last is -1 and qBound() would be given an upper limit below its lower one.
    if (count == 0) return from;
    return qBound(0, to, last);
}

// Records the pressed row and position for what may follow: the long press, a drag, or a release
// that counts as a click. The base class is called as well, so the view keeps its own handling.
void PaneListView::mousePressEvent(QMouseEvent *event)
{
    m_longPressFired = false;
    m_pressPos = event->position().toPoint();
    const QModelIndex idx = indexAt(m_pressPos);
    m_pressRow = idx.isValid() ? idx.row() : -1;
    if (event->button() == Qt::LeftButton && m_pressRow >= 0) m_longPress.start();
    QListView::mousePressEvent(event);
}

void PaneListView::mouseMoveEvent(QMouseEvent *event)
{
    const bool moved =
        (event->position().toPoint() - m_pressPos).manhattanLength() > QApplication::startDragDistance();
    // Small tremors within the drag distance do not end a long press; a real move does.
    if (m_longPress.isActive() && moved) m_longPress.stop();
    // The item view starts drags only from its own selection, which the
    // panes do not use (they keep their own): a row pressed and pulled
    // further than the drag distance is dragged here.
    if (moved && m_pressRow >= 0 && !m_longPressFired && (event->buttons() & Qt::LeftButton)) {
        m_pressRow = -1; // the release, if it comes, is no click
        startDrag(Qt::CopyAction);
        // The drag may have taken the button's release, so the view's own state is reset by hand.
        setState(NoState);
        return;
    }
    QListView::mouseMoveEvent(event);
}

void PaneListView::mouseReleaseEvent(QMouseEvent *event)
{
    m_longPress.stop();
    QListView::mouseReleaseEvent(event);
    // A click needs the press and the release on the same row, with neither a long press nor a
    // drag between them; after a drag m_pressRow is -1, which matches no row.
    if (event->button() != Qt::LeftButton || m_longPressFired) return;
    const QModelIndex idx = indexAt(event->position().toPoint());
    if (idx.isValid() && idx.row() == m_pressRow) {
        // Stored before the signal, so a slot can already read the modifiers of this click.
        m_clickModifiers = event->modifiers();
        Q_EMIT rowClicked(idx.row());
    }
}

void PaneListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second click of a double-click is no click of its own: a folder
    // the first one opened would otherwise take it in its new rows.
    m_longPress.stop();
    // With -1 here, the release that ends the double-click matches no row.
    m_pressRow = -1;
    event->accept();
}

void PaneListView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex idx = indexAt(viewport()->mapFrom(this, event->pos()));
    if (!idx.isValid()) return;
    Q_EMIT rowMenuRequested(idx.row(), event->globalPos());
}

// Only stores the message; paintEvent() shows it while the model has no rows. Unchanged values
// return early, so repeated calls cause no repaint.
void PaneListView::setEmptyText(const QString &text, const QString &iconName, const QColor &iconColor)
{
    if (text == m_emptyText && iconName == m_emptyIcon && iconColor == m_emptyIconColor) return;
    m_emptyText = text;
    m_emptyIcon = iconName;
    m_emptyIconColor = iconColor;
    viewport()->update();
}

void PaneListView::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    if (!model() || model()->rowCount() != 0 || m_emptyText.isEmpty()) return;
    QPainter p(viewport());
    const QRect area = viewport()->rect();
    if (m_emptyIcon.isEmpty()) {
        p.setPen(AppColors::textMuted(window()));
        p.drawText(area, Qt::AlignCenter, m_emptyText);
        return;
    }
    // An icon over a wrapped message, the pair centred in the list. Long
    // paths have no spaces to wrap at: they break anywhere rather than run
    // past the edges.
    constexpr int kIcon = 36, kGap = 10, kSide = 32;
    const qreal width = std::max(40, area.width() - 2 * kSide);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(m_emptyText, p.font(), viewport());
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    // Stacks the lines below one another. The sum of their heights is needed afterwards to centre
    // icon and text as a block.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    // In a list 300 high, a message of 40 puts the icon at (300 - 36 - 10 - 40) / 2 = 107. In a
    // low list the icon still starts 8 pixels down, and the text runs off the bottom first.
    const int top = area.top() + std::max(8, int(area.height() - kIcon - kGap - height) / 2);
    paintIcon(&p, QRect(area.center().x() - kIcon / 2, top, kIcon, kIcon), m_emptyIcon, m_emptyIconColor);
    p.setPen(AppColors::textDim(window()));
    layout.draw(&p, QPointF(area.left() + kSide, top + kIcon + kGap));
}

// ---------------------------------------------------------------------------

namespace {

// Paints the highlight as a widget of its own on top of the drop area's children, which would hide
// anything the area painted itself. The frame is inset by 1 so that its 2 pixel pen stays inside.
class Tint : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColors::dragTargetHighlight(this));
        QPen pen(AppColors::withAlpha(AppColors::accentViolet(), 140), 2);
        p.setPen(pen);
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
};

} // namespace

DropArea::DropArea(QWidget *parent) : QWidget(parent), m_tint(new Tint(this))
{
    setAcceptDrops(true);
    m_tint->setObjectName(QStringLiteral("dropTint"));
    // Keeps the tint, which lies above the other children, from taking their mouse events.
    m_tint->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tint->hide();
}

bool DropArea::isHighlighted() const { return m_tint->isVisible(); }

// Tries the application's own format first and falls back to file URLs only where acceptsFileUrls
// is set.
std::optional<DragPayload> DropArea::payloadOf(const QMimeData *mime) const
{
    if (auto own = decodeDragPayload(mime)) return own;
    if (acceptsFileUrls) return payloadFromFileUrls(mime);
    return std::nullopt;
}

// Looks only at the formats on offer and leaves decoding to dropEvent(), which can therefore still
// refuse a drag accepted here.
void DropArea::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *mime = event->mimeData();
    const bool ok = mime->hasFormat(QString::fromLatin1(kDragPayloadMimeType))
                    || (acceptsFileUrls && mime->hasUrls());
    if (!ok) {
        event->ignore();
        return;
    }
    // Reports a copy whatever action was proposed, so a source that would remove its files after a
    // move keeps them.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setHighlighted(true);
}

void DropArea::dragMoveEvent(QDragMoveEvent *event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DropArea::dragLeaveEvent(QDragLeaveEvent *) { setHighlighted(false); }

void DropArea::dropEvent(QDropEvent *event)
{
    // A drop brings no leave event, so the highlight is taken away here, before the payload can be
    // refused.
    setHighlighted(false);
    auto payload = payloadOf(event->mimeData());
    if (!payload) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (onDrop) onDrop(*payload);
}

void DropArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_tint->setGeometry(rect());
}

void DropArea::setHighlighted(bool on)
{
    if (on) {
        m_tint->setGeometry(rect());
        // Children added after the tint would otherwise lie above it.
        m_tint->raise();
        m_tint->show();
    } else {
        m_tint->hide();
    }
}

// The colours are read when this is called, so the style has to be set again after a change of
// look. Zero heights remove the scroll bar's arrow buttons.
QString listStyle(const QWidget *w)
{
    return QStringLiteral("QListView { background: %1; border: none; outline: none; }"
                          "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                          "QScrollBar::handle:vertical { background: %2; border-radius: 3px; min-height: 32px; }"
                          "QScrollBar::handle:vertical:hover { background: %3; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(AppColors::background(w).name(QColor::HexArgb),
             AppColors::withAlpha(AppColors::textMuted(w), AppColors::isDark(w) ? 90 : 140).name(QColor::HexArgb),
             AppColors::textMuted(w).name(QColor::HexArgb));
}


// Hands out the frame that smallDialog() builds under a type usable outside this source. The
// dialog is not yet open: the caller fills the content and then awaits runDialog().
DialogFrame dialogFrame(QWidget *parent, const QString &objectName, const QString &title,
                        const QString &acceptText, const QColor &acceptColor)
{
    const SmallDialog f = smallDialog(parent, objectName, title, acceptText, acceptColor);
    return {f.dialog, f.card, f.content, f.accept};
}

} // namespace olv::panes
