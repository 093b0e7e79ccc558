#pragma once

#include <QString>

namespace olv {

// Where the remote pane puts the local copies it previews. Every run has one
// private folder (mode 0700) under the platform's temporary folder, made on
// first use and removed with everything in it when the application object
// goes away. Each preview gets a fresh sub-folder of its own, so two servers'
// files of one name never meet, and its file is created anew without
// following links (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600).
class PreviewFile {
public:
    // Creates the file for an entry name, reduced to its last "/" component;
    // throws PlatformError for an empty, "." or ".." name or when the file
    // cannot be made.
    explicit PreviewFile(const QString &entryName);
    ~PreviewFile();
    PreviewFile(const PreviewFile &) = delete;
    PreviewFile &operator=(const PreviewFile &) = delete;

    QString path() const { return m_path; }
    // Writes all of data; throws PlatformError on failure.
    void write(const char *data, qint64 size);
    // Closes the file and keeps it (for the preview).
    void finish();
    // Closes the file and removes it and its sub-folder.
    void discard();

    // This run's folder (made when missing); throws PlatformError.
    static QString runFolder();

private:
    void closeFd();
    int m_fd = -1;
    QString m_folder;
    QString m_path;
    bool m_kept = false;
};

} // namespace olv
