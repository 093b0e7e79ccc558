/*
 * Packs the payload of a dragged pane into mime data and unpacks it again on the drop side. The
 * encoder and decoder share one binary layout with a version number at its front, so a field added
 * to one must be added to the other at the same place. Drops that carry only file URLs take the
 * separate path of payloadFromFileUrls, which builds a payload of local paths from them.
 */
#include "features/explorer/models/drag_payload_mime.h"

#include "core/models/tab_model.h"

#include <QDataStream>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace olv {

namespace {

// Has to change whenever the order or type of the streamed fields changes, since the decoder
// rejects every other number.
constexpr quint32 kFormatVersion = 1;

QString mimeType() { return QString::fromLatin1(kDragPayloadMimeType); }

} // namespace

QMimeData *encodeDragPayload(const DragPayload &payload)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << kFormatVersion << payload.type << payload.tabId << payload.serverId;
    out << quint32(payload.files.size());
    for (const SftpFileModel &f : payload.files) {
        // The flag says whether a time exists; a placeholder time is written without one, so every
        // record has the same fields.
        out << f.name << f.path << f.size << f.modified.has_value() << (f.modified ? *f.modified : QDateTime())
            << f.isDirectory << f.permissions;
    }
    out << payload.paths;

    auto *mime = new QMimeData;
    mime->setData(mimeType(), bytes);
    if (!payload.paths.isEmpty()) {
        QList<QUrl> urls;
        for (const QString &p : payload.paths) urls << QUrl::fromLocalFile(p);
        mime->setUrls(urls);
    }
    return mime;
}

std::optional<DragPayload> decodeDragPayload(const QMimeData *mime)
{
    if (!mime || !mime->hasFormat(mimeType())) return std::nullopt;
    const QByteArray bytes = mime->data(mimeType());
    QDataStream in(bytes);
    quint32 version = 0;
    in >> version;
    if (version != kFormatVersion) return std::nullopt;
    DragPayload p;
    quint32 count = 0;
    in >> p.type >> p.tabId >> p.serverId >> count;
    // Checked before the loop, because a truncated header or an absurd count would otherwise drive
    // it.
    if (in.status() != QDataStream::Ok || count > 10'000'000) return std::nullopt;
    for (quint32 i = 0; i < count; ++i) {
        SftpFileModel f;
        bool hasModified = false;
        QDateTime modified;
        in >> f.name >> f.path >> f.size >> hasModified >> modified >> f.isDirectory >> f.permissions;
        if (hasModified) f.modified = modified;
        p.files << f;
    }
    in >> p.paths;
    if (in.status() != QDataStream::Ok) return std::nullopt;
    return p;
}

std::optional<DragPayload> payloadFromFileUrls(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls()) return std::nullopt;
    DragPayload p;
    p.type = QStringLiteral("local");
    p.tabId = localId();
    p.serverId = localId();
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        // "/home/a/" becomes "/home/a", while "/" keeps its single slash.
        QString path = url.toLocalFile();
        while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        if (!path.isEmpty()) p.paths << path;
    }
    if (p.paths.isEmpty()) return std::nullopt;
    return p;
}

} // namespace olv
