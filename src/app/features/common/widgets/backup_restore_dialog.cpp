/*
 * Exports the app's data to a JSON file or imports it from one; the flag given at construction
 * picks the job, the texts and the icon. The dialog covers its window as a child widget, and
 * show() waits on a OneShot that closeEvent() or, failing that, the destructor sets. The action
 * button starts _handleAction(), a coroutine that goes through storage, the file chooser and a
 * worker for the file access. The user can close the dialog during each of these waits, so that
 * coroutine works on copies and guarded pointers and checks m_closed before it touches the dialog.
 */
#include "features/common/widgets/backup_restore_dialog.h"

#include "core/async/one_shot.h"
#include "core/async/worker.h"
#include "core/errors.h"
#include "core/services/storage_service.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "platform/registry.h"
#include "ui/app_colors.h"
#include "ui/icons.h"
#include "ui/snack_bar.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroFuture>

namespace olv {

using ui::AppColors;

namespace {

constexpr int kBoxWidth = 420;
constexpr int kRadius = 28;
// A backup is a few kilobytes; anything far larger is not one of ours and is
// not read whole into memory.
constexpr qint64 kMaxBackupBytes = 64 * 1024 * 1024;

// Writes the text to path as UTF-8 through a temporary file beside it that
// replaces the old file only once it is complete: a failed write (full disk,
// lost share) leaves the previous file as it was. Returns the error text, or
// an empty text on success.
QString writeAtomically(const QString &path, const QString &text)
{
    QSaveFile file(path);
    // Unbuffered: a short write (disk full, file size limit) shows in write()
    // itself; through the buffer a partial flush could pass unnoticed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return file.errorString();
    const QByteArray bytes = text.toUtf8();
    qint64 written = 0;
    // A write may take less than it was offered. If 3000 of 5000 bytes go through, the next round
    // offers the remaining 2000 from offset 3000. An empty text skips the loop and commits an
    // empty file.
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        // Zero counts as a failure too, or the loop would not end on a device that takes nothing
        // more.
        if (n <= 0) {
            // Taken before cancelWriting(), which sets an error of its own.
            const QString error = file.errorString();
            file.cancelWriting();
            // An empty return means success to the caller, so a failure without a text gets a
            // general one.
            return error.isEmpty() || file.error() == QFileDevice::NoError ? QObject::tr("The file could not be written")
                                                                           : error;
        }
        written += n;
    }
    // Up to here the bytes are in the temporary file; the commit puts it in the place of the old
    // one.
    if (!file.commit()) return file.errorString();
    return {};
}

// The flag is separate from the text because an empty file reads successfully as an empty text.
// The text may hold a partly decoded file when ok is false, so look at ok first.
struct ReadResult {
    QString text;
    bool ok = false;
};

// Reads the whole file as strict UTF-8.
ReadResult readUtf8File(const QString &path)
{
    ReadResult out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return out;
    // Refuses a large file before any memory is spent on it.
    if (file.size() > kMaxBackupBytes) return out;
    // Asks for one byte above the limit because the size reported before may not match what is
    // read. Exactly 64 MiB passes; one byte more shows up here and is refused.
    const QByteArray bytes = file.read(kMaxBackupBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxBackupBytes) return out;
    // Stateless makes a character cut off at the end of the data an error. Otherwise the decoder
    // would hold the loose bytes back and wait for a next piece.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    out.text = decoder.decode(bytes);
    // The decoding happens in the assignment above, so the error state has to be read after it.
    out.ok = !decoder.hasError();
    return out;
}

// The box: dialogBackground with rounded corners and a 1-unit divider border.
class Box : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Half a unit of inset keeps the 1-wide border inside the widget: with a width of 420 the
        // path runs from 0.5 to 419.5.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
        p.fillPath(path, AppColors::dialogBackground(this));
        p.setPen(QPen(AppColors::divider(this), 1));
        p.drawPath(path);
    }
};

// A near-black of the look, for the barrier and the shadow.
QColor shade(const QWidget *w)
{
    return AppColors::isDark(w) ? AppColors::toolbar(w) : AppColors::textMain(w);
}

} // namespace

// Unlike the parts that follow its size, the dialog itself does not need a window: with none it
// takes a size of its own. The OneShot is made here so that show() and the destructor share the
// same one.
BackupRestoreDialog::BackupRestoreDialog(const AppScope &scope, bool isRestore, QWidget *window)
    : QWidget(window), m_scope(scope), m_isRestore(isRestore), m_closedShot(std::make_shared<OneShot>())
{
    setObjectName(QStringLiteral("backupRestoreDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);

    m_box = new Box(this);
    m_box->setObjectName(QStringLiteral("backupBox"));
    m_box->setFixedWidth(kBoxWidth);
    auto *shadow = new QGraphicsDropShadowEffect(m_box);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 10);
    // The box takes ownership of the effect. Its colour depends on the look and is set in
    // refreshColors().
    m_box->setGraphicsEffect(shadow);

    auto *col = new QVBoxLayout(m_box);
    col->setContentsMargins(32, 32, 32, 28);
    col->setSpacing(0);

    m_icon = new QLabel(m_box);
    m_icon->setObjectName(QStringLiteral("backupIcon"));
    m_icon->setFixedSize(72, 72);
    m_icon->setAlignment(Qt::AlignCenter);
    col->addWidget(m_icon, 0, Qt::AlignHCenter);
    col->addSpacing(20);

    m_title = new QLabel(isRestore ? tr("Restore Konfigurasi") : tr("Backup Konfigurasi"), m_box);
    m_title->setObjectName(QStringLiteral("backupTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont tf = m_title->font();
    tf.setPixelSize(20);
    tf.setBold(true);
    m_title->setFont(tf);
    col->addWidget(m_title);
    col->addSpacing(10);

    m_description = new QLabel(
        isRestore
            ? tr("Pilih file backup (.json) untuk memulihkan data koneksi, bookmark, dan pengaturan Anda.")
            : tr("Ekspor semua data koneksi, bookmark, dan pengaturan aplikasi ke dalam file JSON."),
        m_box);
    m_description->setObjectName(QStringLiteral("backupDescription"));
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    QFont df = m_description->font();
    df.setPixelSize(13);
    m_description->setFont(df);
    col->addWidget(m_description);
    col->addSpacing(28);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_cancel = new QPushButton(tr("Batal / Cancel"), m_box);
    m_cancel->setObjectName(QStringLiteral("backupCancel"));
    m_cancel->setAccessibleName(m_cancel->text());
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setMinimumHeight(42);
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(m_cancel, 1);
    m_action = new QPushButton(isRestore ? tr("Pilih File") : tr("Simpan File"), m_box);
    m_action->setObjectName(QStringLiteral("backupAction"));
    m_action->setAccessibleName(m_action->text());
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setMinimumHeight(42);
    m_action->setDefault(true);
    // Nobody waits for the returned task. The coroutine runs on by itself and reports through
    // messages and actionDone().
    connect(m_action, &QPushButton::clicked, this, [this] { _handleAction(); });
    buttons->addWidget(m_action, 1);
    col->addLayout(buttons);

    setAccessibleName(m_title->text());
    setAccessibleDescription(m_description->text());
    // Key events go to the focused button first, so the dialog filters both to see Escape and the
    // shortcut requests.
    for (QWidget *w : {static_cast<QWidget *>(m_cancel), static_cast<QWidget *>(m_action)})
        w->installEventFilter(this);
    if (window) {
        window->installEventFilter(this);
        setGeometry(window->rect());
    } else {
        resize(560, 460);
    }
    // Goes before layoutBox(), since the style sheets set font sizes and padding that change the
    // height the box needs.
    refreshColors();
    layoutBox();
}

// After a normal close m_closed is already set and nothing happens here, so the OneShot is set
// from one place or the other.
BackupRestoreDialog::~BackupRestoreDialog()
{
    // Gone with its window without being closed: whoever awaits show() goes on.
    if (!m_closed) {
        m_closed = true;
        // The timer hangs on the application because this object is going away, and the lambda
        // holds its own share of the OneShot.
        QTimer::singleShot(0, qApp, [shot = m_closedShot] { shot->set(); });
    }
}

// The task ends when the dialog closes, not when the file work does: after a cancel, a running
// _handleAction() may still be busy.
QCoro::Task<void> BackupRestoreDialog::show(QWidget *parent, const AppScope &scope, bool isRestore)
{
    QWidget *window = parent ? parent->window() : nullptr;
    auto *dialog = new BackupRestoreDialog(scope, isRestore, window);
    // Copied before the wait, because the dialog may already be deleted when the coroutine goes
    // on.
    const std::shared_ptr<OneShot> closed = dialog->m_closedShot;
    // Qualified because the static show() hides the inherited one.
    dialog->QWidget::show();
    dialog->raise();
    dialog->m_action->setFocus();
    co_await closed->wait();
}

// In the dialog's own coordinates, which start at the window's corner when there is one.
QRect BackupRestoreDialog::boxRect() const { return m_box->geometry(); }

// Sizes the box to its content and centres it. A box 300 high in a dialog of 560 by 460 lands at
// (70, 80).
void BackupRestoreDialog::layoutBox()
{
    m_box->adjustSize();
    // The description wraps, so the height depends on the width. A result of 0 or less means that
    // the layout has no such dependence, and the size hint is used.
    const QSize s(kBoxWidth, m_box->heightForWidth(kBoxWidth) > 0 ? m_box->heightForWidth(kBoxWidth)
                                                                   : m_box->sizeHint().height());
    m_box->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
}

// Rebuilds whatever has a colour baked in: the icon pixmap, the style sheets and the shadow. It
// runs at construction and on each palette change. It styles the children and not the dialog, as a
// change to the dialog's own palette would lead back here through changeEvent().
void BackupRestoreDialog::refreshColors()
{
    const QColor violet = AppColors::accentViolet();
    // Made in device pixels and then given the ratio, so drawing stays in units of 72. At a ratio
    // of 2 the pixmap has 144 by 144 pixels and looks sharp.
    QPixmap circle(QSize(72, 72) * devicePixelRatioF());
    circle.setDevicePixelRatio(devicePixelRatioF());
    circle.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label.
        QPainter p(&circle);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppColors::withAlpha(violet, 30));
        p.drawEllipse(QRectF(0, 0, 72, 72));
        // An icon of 32 in a circle of 72 leaves (72 - 32) / 2 = 20 on each side.
        p.drawPixmap(QPointF(20, 20), ui::materialPixmap(m_isRestore ? QStringLiteral("restore")
                                                                      : QStringLiteral("backup"),
                                                         violet, 32, devicePixelRatioF()));
    }
    m_icon->setPixmap(circle);
    // HexArgb writes the alpha into the name, so translucent colours keep it in the style sheet.
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::textMain(this).name(QColor::HexArgb)));
    m_description->setStyleSheet(
        QStringLiteral("color: %1;").arg(AppColors::textDim(this).name(QColor::HexArgb)));
    m_cancel->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2;"
                       " border-radius: 12px; padding: 0 16px; font-size: 13px; }"
                       "QPushButton:hover { background: %3; }"
                       "QPushButton:focus { border: 1px solid %4; }")
            .arg(AppColors::textMain(this).name(QColor::HexArgb),
                 AppColors::isDark(this) ? AppColors::withAlpha(AppColors::textMain(this), 60).name(QColor::HexArgb)
                                         : AppColors::textMuted(this).name(QColor::HexArgb),
                 AppColors::withAlpha(AppColors::textMain(this), 16).name(QColor::HexArgb),
                 violet.name(QColor::HexArgb)));
    m_action->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 12px;"
                       " padding: 0 16px; font-size: 13px; font-weight: bold; }"
                       "QPushButton:hover { background: %3; }"
                       "QPushButton:pressed { background: %4; }"
                       "QPushButton:focus { border: 2px solid %5; }")
            .arg(palette().color(QPalette::HighlightedText).name(QColor::HexArgb), violet.name(QColor::HexArgb),
                 violet.lighter(112).name(QColor::HexArgb), violet.darker(112).name(QColor::HexArgb),
                 violet.lighter(150).name(QColor::HexArgb)));
    if (auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(m_box->graphicsEffect()))
        shadow->setColor(AppColors::withAlpha(shade(this), AppColors::isDark(this) ? 200 : 70));
    update();
}

void BackupRestoreDialog::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refreshColors();
}

void BackupRestoreDialog::paintEvent(QPaintEvent *)
{
    // The barrier over the window.
    QPainter p(this);
    // Painted beneath the box, which is a child. The dark look gets a stronger layer, alpha 150
    // against 90.
    p.fillRect(rect(), AppColors::withAlpha(shade(this), AppColors::isDark(this) ? 150 : 90));
}

void BackupRestoreDialog::mousePressEvent(QMouseEvent *event)
{
    // A click outside the box closes the dialog.
    if (!m_box->geometry().contains(event->position().toPoint())) close();
}

void BackupRestoreDialog::keyPressEvent(QKeyEvent *event)
{
    // Covers Escape while the dialog itself has the focus; for the two buttons eventFilter()
    // catches it first.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool BackupRestoreDialog::focusNextPrevChild(bool next)
{
    // Tab stays within the dialog.
    QWidget *target = (focusWidget() == m_action) == next ? static_cast<QWidget *>(m_cancel) : m_action;
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Tells Qt that the focus change is done, so it does not go on to the window's widgets.
    return true;
}

bool BackupRestoreDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Keeps covering the window as it changes size. The event is not consumed, so the window still
    // gets it.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        layoutBox();
    }
    // While the dialog has the focus, the window's shortcuts stay quiet.
    if (event->type() == QEvent::ShortcutOverride && (watched == m_cancel || watched == m_action)) {
        auto *key = static_cast<QKeyEvent *>(event);
        // An accepted override makes Qt deliver the key as a normal key press instead of starting
        // a shortcut. Escape is left out and is handled as a key press below.
        if (key->key() != Qt::Key_Escape) event->accept();
    }
    if (event->type() == QEvent::KeyPress && (watched == m_cancel || watched == m_action)
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        close();
        // Consumed, so the key does not travel on from the button to keyPressEvent() and close a
        // second time.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void BackupRestoreDialog::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // A repeated close ends here, so finished() is sent once. The flag is set before the signal,
    // which covers a slot that calls close() again.
    if (m_closed) return;
    m_closed = true;
    Q_EMIT finished();
    // Set from the event loop, so whoever awaits show() does not resume in the middle of this
    // close.
    QTimer::singleShot(0, qApp, [shot = m_closedShot] { shot->set(); });
}

void BackupRestoreDialog::_showSnackBar(const QString &message, bool failure)
{
    Q_UNUSED(failure);
    if (QWidget *anchor = parentWidget() ? parentWidget() : this)
        ui::showSnackBar(anchor, message, AppColors::accentViolet());
}

// Does the whole job for the pressed button. Failures end in a message and leave the dialog open
// for another try; success closes it first and then shows the message. On each way out
// actionDone() is sent if the dialog object still exists, so after a success it follows
// finished().
QCoro::Task<void> BackupRestoreDialog::_handleAction()
{
    // Everything used after a wait is held here: the dialog may be closed
    // (and gone) by then, and the file work still completes.
    QPointer<BackupRestoreDialog> self(this);
    // Held apart from the dialog because messages belong on the window, where they outlast the
    // dialog.
    QPointer<QWidget> window = parentWidget();
    const AppScope scope = m_scope;
    const bool restore = m_isRestore;
    platform::FileChooser *chooser = scope.registry ? scope.registry->fileChooser() : nullptr;
    StorageService *storage = scope.storage;
    // Both tests are needed: a closed dialog lives on until the event loop deletes it, so the
    // pointer alone would still count it as open.
    auto stillOpen = [&] { return self && !self->m_closed; };
    auto snack = [&](const QString &text) {
        QWidget *anchor = window ? window.data() : (self ? self.data() : nullptr);
        if (anchor) ui::showSnackBar(anchor, text, AppColors::accentViolet());
    };

    if (!restore) {
        try {
            if (!storage) throw GeneralException(QStringLiteral("No storage is available"));
            // The export comes before the chooser, so if it fails the user is not asked for a name
            // first.
            const QString text = co_await storage->exportData();
            if (!chooser) throw GeneralException(QStringLiteral("No file chooser is available"));
            // The timestamp runs from year to second, so the suggested names sort by time and
            // differ between backups made in different seconds.
            const QString suggested = QStringLiteral("sftp_olvaran_backup_%1.json")
                                          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
            std::optional<QString> path = co_await chooser->saveFile(tr("Save backup"), suggested);
            // No path means that the user cancelled the chooser: no message, and the dialog stays
            // open.
            if (!path || path->isEmpty()) {
                if (self) Q_EMIT self->actionDone();
                co_return;
            }
            // A name without any extension gets ".json", as a save dialog
            // restricted to JSON would give it.
            if (QFileInfo(*path).suffix().isEmpty()) *path += QStringLiteral(".json");
            // By now "data" has become "data.json", while "data.txt" keeps its name.
            const QString target = *path;
            // Runs on a worker so that a slow disk or share does not freeze the window. It
            // finishes even if the dialog is closed meanwhile; then no message follows.
            const QString error = co_await onWorker(writeAtomically, target, text);
            // Turns the returned text into an exception, so that write errors share the message
            // below with export and chooser errors.
            if (!error.isEmpty()) throw GeneralException(error);
            if (stillOpen()) {
                self->close();
                snack(tr("Backup berhasil disimpan!"));
            }
        } catch (...) {
            if (stillOpen()) snack(tr("Gagal menyimpan backup: %1").arg(errorText(std::current_exception())));
        }
    } else {
        try {
            if (!chooser) throw GeneralException(QStringLiteral("No file chooser is available"));
            // (Built before the wait: g++ 12 cannot keep a braced list alive
            // across a co_await in one expression.)
            QStringList extensions;
            extensions << QStringLiteral("json");
            const QString title = tr("Choose a backup");
            const std::optional<QString> path = co_await chooser->openFile(title, extensions);
            if (!path || path->isEmpty()) {
                if (self) Q_EMIT self->actionDone();
                co_return;
            }
            // Reading, decoding and importing share this inner try: whatever goes wrong in them
            // ends in the same message, and the thrown texts are not shown.
            bool failed = false;
            try {
                const QString source = *path;
                // The file is read and checked as a whole before storage gets any of it, so an
                // unreadable one changes no stored data.
                const ReadResult read = co_await onWorker(readUtf8File, source);
                if (!read.ok) throw GeneralException(QStringLiteral("unreadable backup"));
                if (!storage) throw GeneralException(QStringLiteral("No storage is available"));
                co_await storage->importData(read.text);
            } catch (...) {
                failed = true;
            }
            if (failed) {
                if (stillOpen()) snack(tr("Gagal memulihkan: format file tidak valid"));
            } else if (stillOpen()) {
                // Tells the explorer, if there is one, to load the data that has just been
                // imported.
                if (scope.explorer) scope.explorer->add(ReloadAllDataEvent{});
                self->close();
                snack(tr("Konfigurasi berhasil dipulihkan!"));
            }
        } catch (...) {
            if (stillOpen()) snack(tr("Gagal memulihkan: format file tidak valid"));
        }
    }
    // Reached after success and failure alike; the two cancelled choosers send the signal
    // themselves before they return.
    if (self) Q_EMIT self->actionDone();
}

} // namespace olv
