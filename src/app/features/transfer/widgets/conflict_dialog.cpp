/*
 * Asks what to do with one file conflict and turns every way of closing into a single answered()
 * signal. The constructor builds the text, the facts and the fitting buttons from the conflict's
 * question; a button stores its choice and accepts, while other ways out reject. Both paths meet
 * in done(), which emits the answer before the dialog finishes. With a parent the dialog is a
 * dimmed layer laid over the parent's window and kept on it by an event filter; without one it is
 * an ordinary window sized to its card.
 */
#include "features/transfer/widgets/conflict_dialog.h"

#include "core/util/paths.h"
#include "core/util/raw_names.h"
#include "features/transfer/transfer_bloc.h"
#include "ui/app_colors.h"

#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace olv {

using ui::AppColors;

namespace {

// An unknown time gives an empty string, which sizeAndDate() takes as the sign to leave the date
// out. The month name stays English whatever the system's language, and the time is local.
QString dateText(std::optional<qint64> seconds)
{
    if (!seconds) return {};
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(QDateTime::fromSecsSinceEpoch(*seconds), QStringLiteral("MMM d, yyyy HH:mm"));
}

// "12.4 MB · modified Jan 2, 2026 10:00"
QString sizeAndDate(qint64 size, std::optional<qint64> mtime)
{
    QString text = TransferBloc::_formatBytes(size);
    const QString date = dateText(mtime);
    // A free function has no tr() of its own, so the text is looked up in the dialog's translation
    // context.
    if (!date.isEmpty()) text += QStringLiteral(" · ") + ConflictDialog::tr("modified %1").arg(date);
    return text;
}

} // namespace

ConflictDialog::ConflictDialog(const TransferConflict &conflict, QWidget *parent)
    : QDialog(parent), m_conflict(conflict)
{
    const ConflictQuestion &q = conflict.question;
    const QString title = tr("File exists");
    setObjectName(QStringLiteral("conflictDialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    m_overWindow = parent != nullptr;
    if (m_overWindow) {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        // The top-level window is watched, not the parent itself, so the layer covers the whole
        // window even when the parent is a small panel inside it.
        m_owner = parent->window();
        m_owner->installEventFilter(this);
    }
    auto *outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // A window of its own takes its size from the card. Over another window the size comes from
    // cover(), and a fixed size constraint would work against it.
    if (!m_overWindow) outer->setSizeConstraint(QLayout::SetFixedSize);
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("conflictCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setMinimumWidth(440);
    m_card->setMaximumWidth(600);
    // Centring keeps the card at its own size instead of stretching it. The space left around it
    // is what mousePressEvent() treats as beside the card.
    outer->addWidget(m_card, 0, 0, Qt::AlignCenter);

    auto *root = new QVBoxLayout(m_card);
    root->setContentsMargins(22, 20, 22, 16);
    root->setSpacing(12);
    auto *heading = new QLabel(title, m_card);
    heading->setObjectName(QStringLiteral("conflictTitle"));
    root->addWidget(heading);

    // What is there, where; the name as text (odd bytes shown as such).
    const QString name = rawnames::display(conflict.fileName);
    const QString folder = rawnames::display(paths::parentFolder(q.destination));
    // Both values go into one arg() call, so a file name that itself contains "%2" is not filled
    // in with the folder.
    const QString question = q.destinationExists ? tr("“%1” is already in %2.").arg(name, folder)
                                                 : tr("An unfinished copy of “%1” is in %2.").arg(name, folder);
    auto *text = new QLabel(question, m_card);
    text->setObjectName(QStringLiteral("conflictText"));
    text->setWordWrap(true);
    // A file name may contain something that looks like markup, such as "<b>"; as plain text it is
    // shown letter for letter.
    text->setTextFormat(Qt::PlainText);
    root->addWidget(text);
    // Collects the question, the redirect note and each fact as they are added, so it may be set
    // as the accessible description only after the last fact.
    QString description = question;
    if (q.redirected) {
        auto *redirect = new QLabel(tr("Downloads aimed outside Downloads and Documents are saved in Downloads."), m_card);
        redirect->setObjectName(QStringLiteral("conflictRedirect"));
        redirect->setWordWrap(true);
        root->addWidget(redirect);
        description += QLatin1Char(' ') + redirect->text();
    }

    auto *facts = new QGridLayout;
    facts->setHorizontalSpacing(14);
    facts->setVerticalSpacing(4);
    int row = 0;
    // Adds one row to the grid and the same fact as a sentence to the description, for example "
    // New: 12.4 MB · modified Jan 2, 2026 10:00.".
    auto fact = [&](const QString &label, const QString &value, const char *objectName) {
        auto *l = new QLabel(label, m_card);
        l->setObjectName(QStringLiteral("conflictFactLabel"));
        auto *v = new QLabel(value, m_card);
        v->setObjectName(QString::fromLatin1(objectName));
        facts->addWidget(l, row, 0);
        facts->addWidget(v, row, 1);
        ++row;
        description += QLatin1Char(' ') + label + QStringLiteral(": ") + value + QLatin1Char('.');
    };
    if (q.destinationExists) fact(tr("Existing"), sizeAndDate(q.destinationSize, q.destinationMtime), "conflictExisting");
    fact(tr("New"), sizeAndDate(q.sourceSize, q.sourceMtime), "conflictNew");
    // A negative size means there is no unfinished copy; one of zero bytes still gets its row.
    if (q.partialSize >= 0)
        fact(tr("Unfinished copy"),
             tr("%1 of %2").arg(TransferBloc::_formatBytes(q.partialSize), TransferBloc::_formatBytes(q.sourceSize)),
             "conflictPartial");
    facts->setColumnStretch(1, 1);
    root->addLayout(facts);
    // A screen reader reads the question with the dialog's name.
    setAccessibleDescription(description);

    m_applyToAll = new QCheckBox(tr("Apply to all"), m_card);
    m_applyToAll->setObjectName(QStringLiteral("conflictApplyToAll"));
    m_applyToAll->setAccessibleName(tr("Apply to all"));
    m_applyToAll->setToolTip(tr("The same answer for the other files of this copy"));
    root->addWidget(m_applyToAll);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // Overwrite and Skip are offered for every conflict, the others only where they make sense.
    // With just an unfinished copy that can be resumed, the row reads Overwrite, Resume, Skip.
    buttons->addWidget(addChoice(QStringLiteral("conflictOverwrite"), tr("Overwrite"), ConflictChoice::overwrite));
    if (q.destinationExists)
        buttons->addWidget(addChoice(QStringLiteral("conflictOverwriteIfNewer"), tr("Overwrite if newer"),
                                     ConflictChoice::overwriteIfNewer));
    if (q.canResume) buttons->addWidget(addChoice(QStringLiteral("conflictResume"), tr("Resume"), ConflictChoice::resume));
    if (q.destinationExists)
        buttons->addWidget(addChoice(QStringLiteral("conflictRename"), tr("Rename"), ConflictChoice::rename));
    QPushButton *skip = addChoice(QStringLiteral("conflictSkip"), tr("Skip"), ConflictChoice::skip);
    buttons->addWidget(skip);
    root->addLayout(buttons);
    // Enter takes the answer that changes nothing.
    skip->setDefault(true);
    skip->setFocus(Qt::OtherFocusReason);

    applyStyle();
    if (m_overWindow) cover();
}

// The handler must store the choice before accept(), because accept() runs done() at once and
// done() sends m_choice. The other way round, the answer sent would be the initial Skip.
QPushButton *ConflictDialog::addChoice(const QString &objectName, const QString &text, ConflictChoice choice)
{
    auto *b = new QPushButton(text, m_card);
    b->setObjectName(objectName);
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    // An auto-default button becomes the default when it gets the focus. Off, Skip stays the
    // default wherever the focus moves.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, choice] {
        m_choice = choice;
        accept();
    });
    m_buttons.append({b, choice});
    return b;
}

bool ConflictDialog::applyToAll() const { return m_applyToAll->isChecked(); }

void ConflictDialog::done(int result)
{
    // Escape, a click beside the card or closing the window: Skip.
    if (result != QDialog::Accepted) m_choice = ConflictChoice::skip;
    if (!m_answered) {
        // Set before the signal goes out, so a receiver that closes the dialog again from its slot
        // does not cause a second answer.
        m_answered = true;
        Q_EMIT answered(m_conflict.id, m_choice, applyToAll());
    }
    QDialog::done(result);
}

void ConflictDialog::applyStyle()
{
    // Setting the style sheet changes this widget's palette: no second round.
    if (m_styling) return;
    m_styling = true;
    // The colours are those of the widget the dialog belongs to, so the card matches it; without a
    // parent the dialog's own are used.
    const QWidget *w = parentWidget() ? parentWidget() : this;
    const QString base = QStringLiteral(
        "QFrame#conflictCard { background: %1; border: 1px solid %2; border-radius: 10px; }"
        "QLabel#conflictTitle { color: %3; font-size: 16px; font-weight: 600; }"
        "QLabel { color: %4; }"
        "QLabel#conflictFactLabel { color: %5; }"
        "QCheckBox { color: %4; }"
        "QPushButton { background: transparent; color: %3; border: 1px solid %2; border-radius: 6px; padding: 5px 12px; }"
        "QPushButton:hover { background: %6; }"
        "QPushButton:focus { border: 1px solid %7; }"
        "QPushButton#conflictOverwrite { color: %8; }"
        "QPushButton#conflictSkip { background: %7; color: white; border: none; font-weight: 600; }"
        "QPushButton#conflictSkip:hover { background: %9; }");
    // The nine values fill %1 to %9 by position, so their order must follow the sheet's numbering.
    // HexArgb keeps the alpha of translucent colours, which a plain hex name would drop.
    setStyleSheet(base.arg(AppColors::dialogBackground(w).name(QColor::HexArgb), AppColors::divider(w).name(QColor::HexArgb),
                           AppColors::textMain(w).name(QColor::HexArgb), AppColors::textDim(w).name(QColor::HexArgb),
                           AppColors::textMuted(w).name(QColor::HexArgb), AppColors::hover(w).name(QColor::HexArgb),
                           AppColors::accentViolet().name(QColor::HexArgb), AppColors::errorRed().name(QColor::HexArgb),
                           AppColors::accentViolet().lighter(112).name(QColor::HexArgb)));
    m_styling = false;
}

void ConflictDialog::cover()
{
    // The owner pointer turns null when that window is destroyed; the dialog then keeps its last
    // place.
    if (m_owner) setGeometry(m_owner->geometry());
}

bool ConflictDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The dialog is a separate window and does not move with its owner by itself. The event is
    // only observed and still reaches the owner.
    if (watched == m_owner && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) cover();
    return QDialog::eventFilter(watched, event);
}

void ConflictDialog::paintEvent(QPaintEvent *event)
{
    if (!m_overWindow) return QDialog::paintEvent(event);
    QPainter p(this);
    // Alpha 170 of 255 lets about a third of the window below show through, which works because
    // the constructor made the background translucent. The card is a child and is painted on top.
    p.fillRect(rect(), AppColors::withAlpha(AppColors::background(this), 170));
}

void ConflictDialog::mousePressEvent(QMouseEvent *event)
{
    // The card's geometry and the click are both in the dialog's coordinates, so they compare
    // directly. A window of its own has no area beside the card that should close it.
    if (m_overWindow && !m_card->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

void ConflictDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyStyle();
}

} // namespace olv
