#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPdfDocument;
class QStackedWidget;

namespace olv {

// A page over the whole window that shows one local file: an image (zoom and
// pan), a video or an audio file (played at once, with controls), a PDF
// document or a text file (monospace, selectable). The close button (or
// Escape) closes it; the file itself stays where it is.
class FilePreviewWidget : public QWidget {
    Q_OBJECT
public:
    enum class Kind { image, video, audio, pdf, text, other };

    // Text files above this size are refused instead of read whole.
    static constexpr qint64 kMaxTextBytes = 16 * 1024 * 1024;

    // parent: any widget of the window the page covers.
    FilePreviewWidget(const QString &localPath, const QString &fileName, QWidget *parent);
    ~FilePreviewWidget() override;

    // The text after the last "." of the path, lower-cased; the whole path
    // lower-cased when it has no dot.
    static QString extensionKey(const QString &path);
    static Kind kindOf(const QString &path);

    Kind kind() const { return m_kind; }
    // True once the content (or the error) is shown.
    bool isReady() const { return m_ready; }
    // The error shown instead of the content; empty when none.
    QString errorText() const { return m_error; }
    // The loaded text of a text file.
    QString textContent() const { return m_text; }
    // Width to height of the media area (the video's own, 16:9 for audio);
    // 0 before the media is loaded.
    double aspectRatio() const { return m_aspectRatio; }
    QMediaPlayer *mediaPlayer() const { return m_player; }

Q_SIGNALS:
    // The page became ready (content or error shown).
    void ready();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildTopBar();
    void startTextLoad();
    void startImageLoad();
    void startMedia(bool video);
    void onMediaLoaded();
    void onMediaFailed(const QString &message);
    void showContent(QWidget *content);
    void showError(const QString &message);
    void showCentredMessage(const QString &message);
    void markReady();
    void refreshColors();
    QWidget *buildPdfView();
    QWidget *buildMediaControls(bool video);
    QWidget *buildAudioPage();

    QString m_path;
    QString m_fileName;
    Kind m_kind;
    bool m_ready = false;
    QString m_error;
    QString m_text;
    double m_aspectRatio = 0;

    QStackedWidget *m_body = nullptr;
    QWidget *m_spinner = nullptr;
    QLabel *m_title = nullptr;
    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_audio = nullptr;
    QWidget *m_videoOutput = nullptr;
    QPdfDocument *m_pdf = nullptr;
};

// Opens the preview page for a local file over parent's window and returns at
// once; the page closes (and deletes) itself.
void showFilePreview(QWidget *parent, const QString &localPath, const QString &fileName);

} // namespace olv
