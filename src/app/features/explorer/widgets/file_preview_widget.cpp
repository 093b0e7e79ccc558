/*
 * Shows a local file in a page laid over a window, with a viewer picked from the path's extension:
 * text, image, PDF, audio, video or a plain message. The constructor puts a spinner into a stacked
 * body and starts the matching loader; text and images are read through a worker and come back to
 * a callback if the page still exists, while media waits for status signals of the player. The
 * loaders end in showContent, which swaps the visible widget and recolours the page. markReady
 * reports once that the page is usable, and m_error keeps a failure shown by showError.
 */
#include "features/explorer/widgets/file_preview_widget.h"

#include "core/async/detached_task.h"
#include "core/async/worker.h"
#include "ui/app_colors.h"
#include "ui/icons.h"
#include "ui/fonts.h"

#include <QAudioOutput>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoSink>
#include <QVideoWidget>
#include <QWheelEvent>

#include <QCoroFuture>

#include <cmath>

namespace olv {

using ui::AppColors;

namespace {

// ---------------------------------------------------------------- text file

struct TextLoad {
    // An empty file leaves both fields empty, which still counts as success: callers test the
    // error, not the text.
    QString text;
    QString error; // empty on success
};

// The offset of the first byte that breaks UTF-8 (overlong forms, surrogates
// and code points above U+10FFFF count as broken), or -1 when all is valid.
qsizetype firstInvalidUtf8(const QByteArray &bytes)
{
    // Each pass handles one character: the lead byte gives the number of continuation bytes and
    // the smallest code point that needs this length. For E2 82 AC, cp goes 0x02, 0x82, 0x20AC;
    // that is at least 0x800 and no surrogate, so i moves on by 3.
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The continuation bytes still expected, the code point collected so far, and the lowest
        // value allowed for this length.
        int extra;
        char32_t cp;
        char32_t min;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            // A continuation byte without a lead (0x80 to 0xBF) or a lead of 0xF8 and above cannot
            // start a character.
            return i;
        }
        // The last byte needed is at i + extra, so it has to lie below n. This check also keeps
        // the loop below from reading past the end of the array.
        if (i + extra >= n) return i; // truncated sequence
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = s[i + k];
            // The offset returned is that of the lead byte, even when a later byte of the sequence
            // is the one that does not fit.
            if ((cc & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The bit pattern alone is not enough. C0 AF has the right form but decodes to 0x2F, below
        // the minimum 0x80 for two bytes, so it is rejected as overlong.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
        i += extra + 1;
    }
    return -1;
}

// One decimal is kept: 1572864 bytes become "1.5 MiB".
QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MiB");
}

// Runs on a worker thread: reads the whole file as UTF-8 text, refusing a
// file above the size limit before reading any of it.
TextLoad readTextFile(const QString &path)
{
    TextLoad out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = FilePreviewWidget::tr("Cannot open file (%1)").arg(file.errorString());
        return out;
    }
    const qint64 size = file.size();
    if (size > FilePreviewWidget::kMaxTextBytes) {
        out.error = FilePreviewWidget::tr("The file is %1; text files above %2 are not previewed")
                        .arg(mebibytes(size), mebibytes(FilePreviewWidget::kMaxTextBytes));
        return out;
    }
    // A file that grows while it is read is cut at the limit plus one byte,
    // which then counts as too large.
    const QByteArray bytes = file.read(FilePreviewWidget::kMaxTextBytes + 1);
    // read() hands back whatever it got before a failure, so the error state is checked before the
    // bytes are used; otherwise a partial file could pass as the whole one.
    if (file.error() != QFileDevice::NoError) {
        out.error = FilePreviewWidget::tr("Cannot read file (%1)").arg(file.errorString());
        return out;
    }
    if (bytes.size() > FilePreviewWidget::kMaxTextBytes) {
        out.error = FilePreviewWidget::tr("The file grew above %1 while it was read")
                        .arg(mebibytes(FilePreviewWidget::kMaxTextBytes));
        return out;
    }
    // The check has to come before the conversion, because QString::fromUtf8 does not fail on bad
    // input: it puts replacement characters in its place, and a binary file would appear as
    // garbled text.
    const qsizetype bad = firstInvalidUtf8(bytes);
    if (bad >= 0) {
        out.error = FilePreviewWidget::tr("Invalid UTF-8 byte (at offset %1)").arg(bad);
        return out;
    }
    out.text = QString::fromUtf8(bytes);
    return out;
}

// ---------------------------------------------------------------- image file

struct ImageLoad {
    // A null image marks the failure; startImageLoad tests the image and uses the error only as
    // the message.
    QImage image;
    QString error;
};

// Meant for a worker thread, so it yields a QImage and leaves the QPixmap to the GUI side. The
// auto transform applies the orientation stored in the file, so a photo taken sideways appears
// upright.
ImageLoad decodeImage(const QString &path)
{
    ImageLoad out;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    out.image = reader.read();
    if (out.image.isNull()) out.error = reader.errorString();
    return out;
}

// ---------------------------------------------------------------- small parts

// A turning arc in success green.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("previewSpinner"));
        setMinimumSize(48, 48);
        m_timer.setInterval(16);
        // 8 degrees every 16 ms make 45 steps, or about 0.7 seconds, for a full turn. The modulo
        // keeps the angle within 0 to 359.
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 8) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is visible. Once showContent switches the stack to
    // another widget, the hide event stops it, so the spinner can stay in the stack without
    // causing repaints.
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int side = 36;
        const QRectF r((width() - side) / 2.0, (height() - side) / 2.0, side, side);
        QPen pen(AppColors::successGreen(), 4, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        // drawArc counts in sixteenths of a degree and counter-clockwise, hence the factor 16, and
        // the minus sign to turn clockwise. The arc spans three quarters of the circle.
        p.drawArc(r, -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// The bar above the page in the toolbar colour, with a divider below.
class TopBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColors::toolbar(this));
        p.fillRect(QRect(0, height() - 1, width(), 1), AppColors::divider(this));
    }
};

// A rounded box around the audio player's controls.
class RoundedBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half pixel inset centres the one pixel outline on the widget's edge pixels; without
        // it half of the line would be clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        p.fillPath(path, AppColors::card(this));
        p.setPen(AppColors::divider(this));
        p.drawPath(path);
    }
};

// The decoded image, zoomed with the wheel and panned by dragging; it fits
// the view until the user zooms, and a double click fits it again.
class ImageView : public QGraphicsView {
    // Supplies tr() with its own translation context to a class that has no Q_OBJECT macro.
    Q_DECLARE_TR_FUNCTIONS(ImageView)
public:
    ImageView(const QImage &image, const QString &name, QWidget *parent) : QGraphicsView(parent)
    {
        setObjectName(QStringLiteral("previewImage"));
        // A screen reader hears which picture and how large it is.
        setAccessibleName(tr("%1, %2 × %3 pixels").arg(name).arg(image.width()).arg(image.height()));
        setAccessibleDescription(tr("Image"));
        // The view is the parent of the scene and the scene owns the pixmap item, so m_item stays
        // valid as long as the view keeps this scene.
        setScene(new QGraphicsScene(this));
        // The conversion to a pixmap happens here rather than in decodeImage because QPixmap
        // belongs to the GUI thread.
        m_item = scene()->addPixmap(QPixmap::fromImage(image));
        m_item->setTransformationMode(Qt::SmoothTransformation);
        // A fixed scene rectangle equal to the picture limits how far it can be scrolled.
        scene()->setSceneRect(m_item->boundingRect());
        setDragMode(QGraphicsView::ScrollHandDrag);
        setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
        setResizeAnchor(QGraphicsView::AnchorViewCenter);
        setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        setFrameShape(QFrame::NoFrame);
        setAlignment(Qt::AlignCenter);
    }

    // zoomBy and fit set nothing but uniform scales, so the horizontal factor is the whole zoom;
    // 1.0 shows one image pixel per view unit.
    double zoom() const { return transform().m11(); }
    // The factor multiplies the present zoom and the result is held between 0.02 and 40. At zoom
    // 30 a factor of 2 gives 40, not 60. Clearing m_fitting keeps a later resize from undoing the
    // user's zoom.
    void zoomBy(double factor)
    {
        const double next = std::clamp(zoom() * factor, 0.02, 40.0);
        m_fitting = false;
        setTransform(QTransform::fromScale(next, next));
    }
    // Takes the smallest of 1.0 and the two side ratios, so the whole picture is visible. A 2000 ×
    // 1000 image in an 800 × 600 viewport gives 0.4 and 0.6, so the scale is 0.4; a 100 × 100
    // image stays at 1.0.
    void fit()
    {
        m_fitting = true;
        const QRectF r = m_item->boundingRect();
        // Without a picture area or viewport width there is no useful scale. m_fitting is already
        // set, so the next resize or show event tries again.
        if (r.isEmpty() || viewport()->width() <= 0) return;
        // Never enlarge a small image beyond its own size when fitting.
        const double s = std::min({1.0, viewport()->width() / r.width(), viewport()->height() / r.height()});
        setTransform(QTransform::fromScale(s, s));
        centerOn(m_item);
    }

protected:
    void drawBackground(QPainter *painter, const QRectF &rect) override
    {
        painter->fillRect(rect, AppColors::background(this));
    }
    void wheelEvent(QWheelEvent *event) override
    {
        // An ordinary wheel notch is 120 units, and 1.0015 to the power of 120 is about 1.2, so
        // one notch zooms by some 20 percent. The power makes equal turns in opposite directions
        // cancel out, and lets the small deltas of a touchpad add up to the same zoom.
        const int delta = event->angleDelta().y();
        // A purely horizontal turn has no zoom in it and is left to the base class to scroll.
        if (delta == 0) return QGraphicsView::wheelEvent(event);
        zoomBy(std::pow(1.0015, delta));
        event->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent *) override { fit(); }
    void resizeEvent(QResizeEvent *event) override
    {
        QGraphicsView::resizeEvent(event);
        // The base class has to handle the resize first, so that the fit works with the new
        // geometry.
        if (m_fitting) fit();
    }
    void showEvent(QShowEvent *event) override
    {
        QGraphicsView::showEvent(event);
        if (m_fitting) fit();
    }

private:
    QGraphicsPixmapItem *m_item = nullptr;
    bool m_fitting = true;
};

// Hours appear only from 3600 seconds on: 65000 ms give "1:05" and 3725000 ms give "1:02:05".
// Fractions of a second are cut off, and a negative time reads "0:00".
QString formatTime(qint64 ms)
{
    const qint64 s = std::max<qint64>(0, ms / 1000);
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Gives a fixed, translatable sentence per load error; codes not listed, including ones that say
// nothing more specific, share the default text.
QString pdfErrorText(QPdfDocument::Error error)
{
    switch (error) {
    case QPdfDocument::Error::FileNotFound: return QObject::tr("The file was not found");
    case QPdfDocument::Error::InvalidFileFormat: return QObject::tr("The file is not a valid PDF document");
    case QPdfDocument::Error::IncorrectPassword: return QObject::tr("The document is protected by a password");
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return QObject::tr("The document's security scheme is not supported");
    default: return QObject::tr("The document could not be opened");
    }
}

} // namespace

// ====================================================================== page

FilePreviewWidget::FilePreviewWidget(const QString &localPath, const QString &fileName, QWidget *parent)
    : QWidget(parent), m_path(localPath), m_fileName(fileName), m_kind(kindOf(localPath))
{
    // The member list has already fixed the kind from the local path; the display name has no part
    // in that choice. The calls below depend on their order: the bar has to exist before
    // refreshColors, which styles m_title, and the body before the switch, whose loaders place
    // their widgets in it.
    setObjectName(QStringLiteral("filePreview"));
    // Closing the page destroys it, so work that outlives the page must hold it through a
    // QPointer, as both worker coroutines do.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildTopBar();
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("previewBody"));
    layout->addWidget(m_body, 1);

    m_spinner = new Spinner(m_body);
    m_body->addWidget(m_spinner);
    m_body->setCurrentWidget(m_spinner);
    refreshColors();

    // Image, PDF and unsupported files are marked ready inside this switch, that is, while the
    // constructor is still running and before a caller can connect to the signal. Text and media
    // become ready once their content or an error is shown.
    switch (m_kind) {
    case Kind::video: startMedia(true); break;
    case Kind::audio: startMedia(false); break;
    case Kind::text: startTextLoad(); break;
    case Kind::image:
        // An image counts as ready before it is decoded; a failed decode later changes what is
        // displayed, not this state.
        markReady();
        startImageLoad();
        break;
    case Kind::pdf:
        markReady();
        showContent(buildPdfView());
        break;
    case Kind::other:
        markReady();
        showCentredMessage(tr("Preview not supported for this file type"));
        break;
    }
}

// The body of the destructor runs before QWidget deletes the children, so the player, the audio
// output and the video widget all still exist here.
FilePreviewWidget::~FilePreviewWidget()
{
    // Stop playback before the outputs go away with the children.
    if (m_player) m_player->stop();
}

// Takes what follows the last dot, in lower case: "a/Photo.JPG" gives "jpg" and "x.tar.gz" gives
// "gz". Without a dot the whole path is the key, and a dot in a folder name counts when the file
// name has none.
QString FilePreviewWidget::extensionKey(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? path : path.mid(dot + 1)).toLower();
}

// Decides by name alone; the content is not opened here, so a file with a misleading extension
// fails later in its viewer. The keys in the sets must be lower case, since extensionKey lowers
// the path's extension before the lookup.
FilePreviewWidget::Kind FilePreviewWidget::kindOf(const QString &path)
{
    static const QSet<QString> images{"png", "jpg", "jpeg", "gif", "webp", "bmp"};
    static const QSet<QString> videos{"mp4", "mov", "avi", "mkv", "webm"};
    static const QSet<QString> audios{"mp3", "wav", "aac", "m4a", "ogg"};
    static const QSet<QString> texts{"txt",  "md",  "log", "csv", "json", "yaml", "yml",   "xml",
                                     "toml", "dart", "py", "js",  "ts",   "java", "kt",    "swift",
                                     "go",   "rs",  "c",   "cpp", "html", "css",  "sh"};
    const QString key = extensionKey(path);
    if (images.contains(key)) return Kind::image;
    if (videos.contains(key)) return Kind::video;
    if (audios.contains(key)) return Kind::audio;
    if (key == QLatin1String("pdf")) return Kind::pdf;
    if (texts.contains(key)) return Kind::text;
    return Kind::other;
}

// Needs the page's vertical layout to be in place, and runs before the body is added so that the
// bar becomes the top row. The close button gets its icon and style later, in refreshColors, which
// finds it by its object name.
void FilePreviewWidget::buildTopBar()
{
    auto *bar = new TopBar(this);
    bar->setObjectName(QStringLiteral("previewTopBar"));
    bar->setFixedHeight(48);
    auto *row = new QHBoxLayout(bar);
    // The bottom margin of 1 keeps the row clear of the divider line that TopBar paints.
    row->setContentsMargins(8, 0, 16, 1);
    row->setSpacing(8);
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("previewClose"));
    close->setToolTip(tr("Close"));
    close->setAccessibleName(tr("Close"));
    close->setAutoRaise(true);
    close->setIconSize(QSize(20, 20));
    close->setFixedSize(36, 36);
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, &QWidget::close);
    row->addWidget(close);
    m_title = new QLabel(m_fileName, bar);
    m_title->setObjectName(QStringLiteral("previewTitle"));
    // A file name is arbitrary text; as plain text, markup in it is shown literally and not
    // interpreted.
    m_title->setTextFormat(Qt::PlainText);
    QFont f = m_title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() + 1);
    m_title->setFont(f);
    row->addWidget(m_title, 1);
    static_cast<QVBoxLayout *>(layout())->addWidget(bar);
}

// Looks the widgets up by object name or by the "olvRole" and "olvIcon" properties instead of
// keeping pointers, so it works at any stage: what has not been built yet is simply not found. A
// new widget that needs theme colours must carry one of these marks, and renaming one here or at
// its creation breaks the match.
void FilePreviewWidget::refreshColors()
{
    const QString buttonStyle =
        QStringLiteral("QToolButton { border: none; border-radius: 18px; background: transparent; }"
                       "QToolButton:hover { background: %1; }"
                       "QToolButton:pressed { background: %2; }"
                       "QToolButton:focus { border: 1px solid %3; }")
            .arg(AppColors::withAlpha(AppColors::textMain(this), 22).name(QColor::HexArgb),
                 AppColors::withAlpha(AppColors::textMain(this), 40).name(QColor::HexArgb),
                 AppColors::withAlpha(AppColors::accentViolet(), 170).name(QColor::HexArgb));
    if (auto *close = findChild<QToolButton *>(QStringLiteral("previewClose"))) {
        close->setIcon(ui::materialIcon(QStringLiteral("close"), AppColors::textDim(this), 20));
        close->setStyleSheet(buttonStyle);
    }
    if (auto *pdf = findChild<QPdfView *>(QStringLiteral("previewPdf"))) {
        // The view paints around the pages with the palette's Dark role.
        QPalette pal = pdf->palette();
        pal.setColor(QPalette::Dark, AppColors::background(this));
        pdf->setPalette(pal);
    }
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::textMain(this).name(QColor::HexArgb)));
    if (auto *text = findChild<QPlainTextEdit *>(QStringLiteral("previewText")))
        text->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: %2; border: none;"
                                           " selection-background-color: %3; }")
                                .arg(AppColors::textDim(this).name(QColor::HexArgb),
                                     AppColors::background(this).name(QColor::HexArgb),
                                     AppColors::withAlpha(AppColors::accentViolet(), 110).name(QColor::HexArgb)));
    for (auto *label : findChildren<QLabel *>()) {
        const QString role = label->property("olvRole").toString();
        if (role == QLatin1String("message"))
            label->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::textDim(this).name(QColor::HexArgb)));
        else if (role == QLatin1String("name"))
            label->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::textMain(this).name(QColor::HexArgb)));
        else if (role == QLatin1String("time"))
            label->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::textDim(this).name(QColor::HexArgb)));
    }
    // Green marks the played part and the handle; the rest of the groove is the main text colour
    // made translucent, so it follows the theme.
    for (auto *slider : findChildren<QSlider *>()) {
        const QString green = AppColors::successGreen().name(QColor::HexArgb);
        const QString dim = AppColors::withAlpha(AppColors::textMain(this), 60).name(QColor::HexArgb);
        slider->setStyleSheet(
            QStringLiteral("QSlider::groove:horizontal { height: 4px; background: %2; border-radius: 2px; }"
                           "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
                           "QSlider::add-page:horizontal { background: %2; border-radius: 2px; }"
                           "QSlider::handle:horizontal { background: %1; width: 12px; margin: -4px 0;"
                           " border-radius: 6px; }")
                .arg(green, dim));
    }
    for (auto *button : findChildren<QToolButton *>()) {
        // Only the media buttons carry this property. The close button has none and is passed over
        // here, as it was styled above with another icon size and colour.
        const QString ligature = button->property("olvIcon").toString();
        if (ligature.isEmpty()) continue;
        button->setIcon(ui::materialIcon(ligature, AppColors::textMain(this), 22));
        button->setStyleSheet(buttonStyle);
    }
}

void FilePreviewWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A theme switch reaches the page as a palette change. Style sheets and icons hold fixed
    // colours, so they have to be built again.
    if (event->type() == QEvent::PaletteChange) refreshColors();
}

void FilePreviewWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The page lies over other widgets of the window; filling its whole area keeps them from
    // showing through.
    p.fillRect(rect(), AppColors::background(this));
}

// Serves two watched objects: the window, on which showFilePreview installs the filter, and the
// PDF viewport, marked by buildPdfView. A resize is observed and passed on; a zooming wheel event
// is consumed, so that the PDF does not scroll as well.
bool FilePreviewWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Follow the size of the window the page covers.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // Ctrl + wheel zooms a PDF.
    if (event->type() == QEvent::Wheel && watched->property("olvPdfViewport").toBool()) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        auto *view = findChild<QPdfView *>(QStringLiteral("previewPdf"));
        if (view && (wheel->modifiers() & Qt::ControlModifier) && wheel->angleDelta().y() != 0) {
            // The same step as for images, about 1.2 per notch, held between 0.1 and 10: from 1.0
            // one notch up gives about 1.2.
            const double factor = std::clamp(view->zoomFactor() * std::pow(1.0015, wheel->angleDelta().y()), 0.1, 10.0);
            // The view starts in fit to width mode, where the page scale follows the view's width;
            // the factor set next takes effect only in custom mode.
            view->setZoomMode(QPdfView::ZoomMode::Custom);
            view->setZoomFactor(factor);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FilePreviewWidget::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the page, which also deletes it, so nothing may touch the page's members after
    // this call.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Several paths can lead here, such as a media error after a successful load. The flag lets the
// signal out once, and it is set before the emit so that a slot calling back into the page already
// sees it.
void FilePreviewWidget::markReady()
{
    if (m_ready) return;
    m_ready = true;
    Q_EMIT ready();
}

// Adds the widget to the stack if it is not there yet and makes it current. Widgets shown before
// stay in the stack, hidden, until the page goes. The recolouring belongs here because newly built
// content has no theme colours before it.
void FilePreviewWidget::showContent(QWidget *content)
{
    if (m_body->indexOf(content) < 0) m_body->addWidget(content);
    m_body->setCurrentWidget(content);
    refreshColors();
}

// Replaces the body with a message and marks the page ready, so that whoever waits for the signal
// is released on failure too. m_error is set first; onMediaFailed reads it to recognise a failure
// already shown.
void FilePreviewWidget::showError(const QString &message)
{
    m_error = message;
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("previewError"));
    auto *col = new QVBoxLayout(box);
    col->addStretch(1);
    auto *icon = new QLabel(box);
    icon->setPixmap(ui::materialPixmap(QStringLiteral("error_outline"), AppColors::errorRed(), 56,
                                       devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon);
    auto *text = new QLabel(tr("Error: ") + message, box);
    text->setObjectName(QStringLiteral("previewErrorText"));
    text->setProperty("olvRole", QStringLiteral("message"));
    // The message may quote system or decoder text, so it must not be read as rich text.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setMaximumWidth(640);
    col->addWidget(text, 0, Qt::AlignHCenter);
    col->addStretch(1);
    showContent(box);
    markReady();
}

// For outcomes that are not errors: m_error stays empty and the caller is the one to mark the page
// ready.
void FilePreviewWidget::showCentredMessage(const QString &message)
{
    auto *label = new QLabel(message, m_body);
    label->setObjectName(QStringLiteral("previewMessage"));
    label->setProperty("olvRole", QStringLiteral("message"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    showContent(label);
}

// ------------------------------------------------------------------ text

namespace {
// All arguments are taken by value because the coroutine outlives the call that started it; a
// reference could dangle after the first suspension. The callback builds widgets, so it has to run
// on the GUI thread.
DetachedTask loadTextInto(QPointer<FilePreviewWidget> page, QString path,
                          std::function<void(FilePreviewWidget *, const TextLoad &)> done)
{
    TextLoad result;
    try {
        result = co_await onWorker(readTextFile, path);
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
    }
    if (!page) co_return; // closed while the file was read
    done(page.data(), result);
}
} // namespace

void FilePreviewWidget::startTextLoad()
{
    // The callback captures nothing and works through the self pointer, which the coroutine has
    // checked just before. A captured this would bypass that check.
    loadTextInto(this, m_path, [](FilePreviewWidget *self, const TextLoad &result) {
        if (!result.error.isEmpty()) {
            self->showError(tr("Failed to load text: ") + result.error);
            return;
        }
        self->m_text = result.text;
        auto *view = new QPlainTextEdit(self->m_body);
        view->setObjectName(QStringLiteral("previewText"));
        view->setAccessibleName(self->m_fileName);
        view->setReadOnly(true);
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        view->setFrameShape(QFrame::NoFrame);
        view->setFont(ui::monospaceFont(view->font()));
        view->document()->setDocumentMargin(16);
        view->setPlainText(result.text);
        // The text is in place before ready is emitted, so a listener finds the finished view and
        // not the spinner.
        self->showContent(view);
        self->markReady();
    });
}

// ------------------------------------------------------------------ image

namespace {
// The counterpart of loadTextInto for images. An exception leaves the image null, which the
// callback treats like a failed decode.
DetachedTask decodeInto(QPointer<FilePreviewWidget> page, QString path,
                        std::function<void(FilePreviewWidget *, const ImageLoad &)> done)
{
    ImageLoad result;
    try {
        result = co_await onWorker(decodeImage, path);
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
    }
    // The user can close the page during a long decode; the QPointer is then null and the result
    // is dropped.
    if (!page) co_return;
    done(page.data(), result);
}
} // namespace

void FilePreviewWidget::startImageLoad()
{
    // The page is ready at once; the spinner stays while the image decodes.
    decodeInto(this, m_path, [](FilePreviewWidget *self, const ImageLoad &result) {
        if (result.image.isNull()) {
            // The viewer's own display: the page itself has no error.
            auto *box = new QWidget(self->m_body);
            box->setObjectName(QStringLiteral("previewImageError"));
            auto *col = new QVBoxLayout(box);
            col->addStretch(1);
            auto *icon = new QLabel(box);
            icon->setPixmap(ui::materialPixmap(QStringLiteral("broken_image"), AppColors::textMuted(self), 64,
                                               self->devicePixelRatioF()));
            icon->setAlignment(Qt::AlignCenter);
            col->addWidget(icon);
            auto *text = new QLabel(tr("Cannot show this image: %1").arg(result.error), box);
            text->setProperty("olvRole", QStringLiteral("message"));
            text->setAlignment(Qt::AlignCenter);
            text->setWordWrap(true);
            col->addWidget(text);
            col->addStretch(1);
            self->showContent(box);
            return;
        }
        self->showContent(new ImageView(result.image, self->m_fileName, self->m_body));
    });
}

// ------------------------------------------------------------------ PDF

QWidget *FilePreviewWidget::buildPdfView()
{
    // The document is a child of the page and is loaded on the calling thread, so the page appears
    // only after the load. On failure the returned label takes the place of the view and m_error
    // stays empty.
    m_pdf = new QPdfDocument(this);
    const QPdfDocument::Error error = m_pdf->load(m_path);
    if (error != QPdfDocument::Error::None) {
        auto *label = new QLabel(tr("Cannot show this PDF: %1").arg(pdfErrorText(error)), m_body);
        label->setObjectName(QStringLiteral("previewPdfError"));
        label->setProperty("olvRole", QStringLiteral("message"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        return label;
    }
    auto *view = new QPdfView(m_body);
    view->setObjectName(QStringLiteral("previewPdf"));
    view->setDocument(m_pdf);
    // The name and the page in view, for a screen reader.
    const auto namePage = [this, view](int page) {
        // The navigator counts pages from 0, so the first page of ten is announced as "page 1 of
        // 10".
        view->setAccessibleName(tr("%1, page %2 of %3").arg(m_fileName).arg(page + 1).arg(m_pdf->pageCount()));
    };
    // The signal connected next reports changes only, so the starting page has to be named once by
    // hand.
    namePage(view->pageNavigator()->currentPage());
    connect(view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, view, namePage);
    view->setPageMode(QPdfView::PageMode::MultiPage);
    view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    view->setPageSpacing(12);
    view->setDocumentMargins(QMargins(24, 24, 24, 24));
    view->setFrameShape(QFrame::NoFrame);
    // Wheel events of a scroll area arrive at its viewport and not at the view, so the filter goes
    // there. The property lets eventFilter tell this widget from the window it also watches.
    view->viewport()->installEventFilter(this);
    view->viewport()->setProperty("olvPdfViewport", true);
    return view;
}

// ------------------------------------------------------------------ media

void FilePreviewWidget::startMedia(bool video)
{
    // Prepares the player and its outputs but does not start playback; onMediaLoaded does that
    // once the file has proved loadable. Until then the spinner remains.
    m_player = new QMediaPlayer(this);
    m_audio = new QAudioOutput(this);
    m_player->setAudioOutput(m_audio);
    m_player->setLoops(1);
    if (video) {
        auto *out = new QVideoWidget(this);
        out->setObjectName(QStringLiteral("previewVideo"));
        out->setAspectRatioMode(Qt::KeepAspectRatio);
        // The video widget has no place in the body yet. It stays hidden until onMediaLoaded moves
        // it into the video page.
        out->hide();
        m_player->setVideoOutput(out);
        m_videoOutput = out;
    }
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferedMedia:
        case QMediaPlayer::BufferingMedia:
            // Which of the three states comes first can vary, and they can come again during
            // playback. The ready flag lets the page be built once; since showError sets it too, a
            // late status cannot cover an error.
            if (!m_ready) onMediaLoaded();
            break;
        case QMediaPlayer::InvalidMedia:
            // The substitute text matters beyond the display: onMediaFailed recognises an earlier
            // failure by a non-empty m_error, so the message must not be empty.
            onMediaFailed(m_player->errorString().isEmpty() ? tr("The media file cannot be played")
                                                            : m_player->errorString());
            break;
        default: break;
        }
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &message) {
                onMediaFailed(message.isEmpty() ? tr("The media file cannot be played") : message);
            });
    // The source is set last, with the outputs and connections in place, so that no status or
    // error of the load is missed.
    m_player->setSource(QUrl::fromLocalFile(m_path));
}

// One broken file can be reported both as invalid media and through errorOccurred; only the first
// report is shown. A failure during playback comes here as well and replaces the controls with the
// error.
void FilePreviewWidget::onMediaFailed(const QString &message)
{
    if (!m_error.isEmpty()) return;
    if (m_player) m_player->stop();
    showError(message);
}

void FilePreviewWidget::onMediaLoaded()
{
    if (m_kind == Kind::video) {
        QSize size = m_player->metaData().value(QMediaMetaData::Resolution).toSize();
        // Metadata may lack the resolution; the size of the sink's current frame is the second
        // choice, and 16:9 the last.
        if (size.isEmpty() && m_player->videoSink()) size = m_player->videoSink()->videoSize();
        // isEmpty() is true when either side is zero or less, so the height is above zero in the
        // division. 1920 × 1080 gives about 1.78, and the cast keeps it from being cut to 1.
        m_aspectRatio = size.isEmpty() ? 16.0 / 9.0 : double(size.width()) / size.height();

        auto *page = new QWidget(m_body);
        page->setObjectName(QStringLiteral("previewVideoPage"));
        auto *col = new QVBoxLayout(page);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        m_videoOutput->setParent(page);
        // The widget was hidden explicitly, and changing the parent hides a widget as well, so it
        // would not appear together with the page by itself.
        m_videoOutput->show();
        col->addWidget(m_videoOutput, 1);
        col->addWidget(buildMediaControls(true));
        showContent(page);
    } else {
        m_aspectRatio = 16.0 / 9.0;
        showContent(buildAudioPage());
    }
    markReady();
    // Playback starts after the controls are built, so the play button is already connected and
    // follows the first state change.
    m_player->play();
}

QWidget *FilePreviewWidget::buildAudioPage()
{
    auto *page = new QWidget(m_body);
    page->setObjectName(QStringLiteral("previewAudioPage"));
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(24, 24, 24, 24);
    col->addStretch(1);
    auto *icon = new QLabel(page);
    icon->setObjectName(QStringLiteral("previewAudioIcon"));
    icon->setPixmap(ui::materialPixmap(QStringLiteral("music_note"), AppColors::successGreen(), 120,
                                       devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon);
    auto *name = new QLabel(m_fileName, page);
    name->setObjectName(QStringLiteral("previewAudioName"));
    name->setProperty("olvRole", QStringLiteral("name"));
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    QFont f = name->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() + 3);
    name->setFont(f);
    col->addWidget(name);
    col->addSpacing(24);
    auto *box = new RoundedBox(page);
    box->setObjectName(QStringLiteral("previewAudioBox"));
    // RoundedBox paints only the frame; the fixed height leaves room for the single row of
    // controls within the margins.
    box->setFixedHeight(100);
    box->setMinimumWidth(360);
    box->setMaximumWidth(640);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 8, 16, 8);
    boxLayout->addWidget(buildMediaControls(false));
    col->addWidget(box, 0, Qt::AlignHCenter);
    col->addStretch(1);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return page;
}

// Expects m_player to exist, as it reads the duration and connects to its signals. For video the
// row sits on a painted bar; for audio it is a bare widget, so that the rounded box around it
// shows through.
QWidget *FilePreviewWidget::buildMediaControls(bool video)
{
    auto *bar = video ? static_cast<QWidget *>(new TopBar(m_body)) : new QWidget(m_body);
    bar->setObjectName(QStringLiteral("previewMediaControls"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);

    auto makeButton = [bar](const QString &name, const QString &tip, const QString &icon) {
        auto *b = new QToolButton(bar);
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        b->setAutoRaise(true);
        b->setIconSize(QSize(22, 22));
        b->setFixedSize(36, 36);
        b->setCursor(Qt::PointingHandCursor);
        // refreshColors reads this property to draw the icon, so the button has no icon until
        // showContent runs.
        b->setProperty("olvIcon", icon);
        return b;
    };

    auto *play = makeButton(QStringLiteral("previewPlayPause"), tr("Pause"), QStringLiteral("pause"));
    row->addWidget(play);
    connect(play, &QToolButton::clicked, this, [this] {
        // Paused and stopped are treated alike: any state other than playing leads to play().
        if (m_player->playbackState() == QMediaPlayer::PlayingState) m_player->pause();
        else m_player->play();
    });
    // The button follows the player's reported state and not the click, so it is also right when
    // playback stops at the end of the file. With the button as context, the connection ends when
    // the button is deleted.
    connect(m_player, &QMediaPlayer::playbackStateChanged, play, [this, play](QMediaPlayer::PlaybackState s) {
        const bool playing = s == QMediaPlayer::PlayingState;
        play->setToolTip(playing ? tr("Pause") : tr("Play"));
        play->setAccessibleName(play->toolTip());
        // The property is updated along with the icon; otherwise the next recolouring would bring
        // back the old symbol.
        play->setProperty("olvIcon", playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"));
        play->setIcon(ui::materialIcon(play->property("olvIcon").toString(), AppColors::textMain(this), 22));
    });

    auto *slider = new QSlider(Qt::Horizontal, bar);
    slider->setObjectName(QStringLiteral("previewPosition"));
    slider->setAccessibleName(tr("Position"));
    // The slider works in milliseconds but takes an int, while the player counts in 64 bits. The
    // cut at INT_MAX matters only beyond about 24.8 days.
    slider->setRange(0, int(std::min<qint64>(m_player->duration(), INT_MAX)));
    row->addWidget(slider, 1);

    auto *time = new QLabel(bar);
    time->setObjectName(QStringLiteral("previewTime"));
    time->setProperty("olvRole", QStringLiteral("time"));
    auto showTime = [this, time] {
        time->setText(formatTime(m_player->position()) + QStringLiteral(" / ") + formatTime(m_player->duration()));
    };
    showTime();
    row->addWidget(time);

    // The duration may become known or be corrected after the load, so the range and the label are
    // renewed then.
    connect(m_player, &QMediaPlayer::durationChanged, slider, [slider, showTime](qint64 d) {
        slider->setRange(0, int(std::min<qint64>(d, INT_MAX)));
        showTime();
    });
    connect(m_player, &QMediaPlayer::positionChanged, slider, [slider, showTime](qint64 p) {
        // While the user holds the handle, playback must not pull it away; the time label still
        // follows the player.
        if (!slider->isSliderDown()) slider->setValue(int(std::min<qint64>(p, INT_MAX)));
        showTime();
    });
    // sliderMoved comes from dragging and not from setValue, so the position updates above do not
    // seek the player in turn.
    connect(slider, &QSlider::sliderMoved, this, [this](int v) { m_player->setPosition(v); });

    if (video) {
        auto *full = makeButton(QStringLiteral("previewFullScreen"), tr("Full screen"), QStringLiteral("fullscreen"));
        row->addWidget(full);
        connect(full, &QToolButton::clicked, this, [this] {
            // One button serves both directions by reversing the present state.
            if (auto *vw = qobject_cast<QVideoWidget *>(m_videoOutput)) vw->setFullScreen(!vw->isFullScreen());
        });
    }
    return bar;
}

// ------------------------------------------------------------------ opening

void showFilePreview(QWidget *parent, const QString &localPath, const QString &fileName)
{
    // The page covers the whole top-level window, even when the caller passes a widget deep inside
    // it. Without a parent it becomes a window of its own.
    QWidget *window = parent ? parent->window() : nullptr;
    // No pointer needs to be kept: the page deletes itself when closed, and a parent window
    // deletes it at the latest with its other children. Loading already begins in this
    // constructor.
    auto *page = new FilePreviewWidget(localPath, fileName, window);
    if (window) {
        page->setGeometry(window->rect());
        // The page is in no layout of the window, so without this filter it would keep its first
        // size when the window is resized.
        window->installEventFilter(page);
    } else {
        page->resize(900, 640);
    }
    page->show();
    // Puts the page above its siblings in the window; the focus set next makes key presses, Escape
    // among them, arrive at the page.
    page->raise();
    page->setFocus();
}

} // namespace olv
