/*
 * Turns the server's SFTP byte stream into responses and builds request packets as bytes. Received
 * bytes go in through feed(), skipToVersion() may first drop text ahead of the VERSION packet, and
 * next() then cuts off one length-prefixed packet at a time and hands its body to decode(), which
 * reads the fields in wire order through Reader. The decoder's buffer and read position carry over
 * between calls. For sending, a writer starts with the header, takes fields in wire order through
 * chained calls, and ends with finish(), which fills in the length.
 */
#include "core/ssh/sftp_protocol.h"

#include "core/util/raw_names.h"

#include <QCoreApplication>
#include <QtEndian>

namespace {

// Texts built here reach a person in error messages.
struct SftpProtocolText {
    Q_DECLARE_TR_FUNCTIONS(SftpProtocol)
};

} // namespace

namespace olv {

namespace sftp {

QString statusText(quint32 code)
{
    // The status code is the index into this table, so the order must not change: "File already
    // exists" sits at 11, the value of FileAlreadyExists. The last entry is 31, and code 32 gets
    // the fallback text with its number.
    static const char *const texts[] = {
        "Success", "End of file", "No such file", "Permission denied", "Failure", "Bad message",
        "No connection", "Connection lost", "Operation unsupported",
        // Codes of later protocol versions, which some servers send anyway.
        "Invalid handle", "No such path", "File already exists", "Write protected", "No media",
        "No space on file system", "Quota exceeded", "Unknown principal", "Lock conflict",
        "Directory not empty", "Not a directory", "Invalid filename", "Link loop", "Cannot delete",
        "Invalid parameter", "File is a directory", "Byte range lock conflict",
        "Byte range lock refused", "Delete pending", "File corrupt", "Owner invalid",
        "Group invalid", "No matching byte range lock",
    };
    if (code < std::size(texts)) return QString::fromLatin1(texts[code]);
    return SftpProtocolText::tr("Unknown status code %1").arg(code);
}

QString decodeName(QByteArrayView bytes) { return rawnames::decode(bytes); }

bool hasEscapedBytes(const QString &name) { return rawnames::hasEscapes(name); }

QByteArray encodeName(const QString &name) { return rawnames::encode(name); }

QString displayName(const QString &name) { return rawnames::display(name); }

QString shownPath(const QString &path)
{
    constexpr qsizetype kMax = 300;
    const QString shown = displayName(path);
    if (shown.size() <= kMax) return shown;
    // 150 characters from the start, one ellipsis and 149 from the end make exactly kMax.
    return shown.left(kMax / 2) + QChar(0x2026) + shown.right(kMax / 2 - 1);
}

} // namespace sftp

namespace {

QString underContext(const QString &context, const QString &reason)
{
    return context.isEmpty() ? reason : context + QStringLiteral(": ") + reason;
}

} // namespace

SftpStatusError::SftpStatusError(quint32 code, const QString &serverMessage, const QString &context)
    : AppError(underContext(context, serverMessage.isEmpty() ? sftp::statusText(code) : serverMessage)),
      m_code(code),
      m_reason(serverMessage.isEmpty() ? sftp::statusText(code) : serverMessage),
      m_context(context)
{
}

SftpStatusError SftpStatusError::withContext(const QString &context) const
{
    // m_reason goes in as the server message, so the old context is replaced and not nested: "A:
    // reason" becomes "B: reason".
    return SftpStatusError(m_code, m_reason, context);
}

namespace {

// The malformed-packet checks below end here. It never returns, so code after a failed check can
// rely on the checked condition.
[[noreturn]] void malformed(const QString &what)
{
    throw SftpProtocolError(QStringLiteral("SFTP protocol error: ") + what);
}

// Reads the fields of one packet body; every read checks what is left.
class Reader {
public:
    explicit Reader(QByteArrayView data) : m_data(data) {}

    qsizetype remaining() const { return m_data.size() - m_pos; }
    bool atEnd() const { return remaining() == 0; }

    quint8 u8()
    {
        need(1, "byte");
        return quint8(m_data[m_pos++]);
    }
    quint32 u32()
    {
        need(4, "uint32");
        const quint32 v = qFromBigEndian<quint32>(m_data.data() + m_pos);
        m_pos += 4;
        return v;
    }
    quint64 u64()
    {
        need(8, "uint64");
        const quint64 v = qFromBigEndian<quint64>(m_data.data() + m_pos);
        m_pos += 8;
        return v;
    }
    QByteArrayView string()
    {
        const quint32 len = u32();
        // The length is the server's claim and is compared before slicing, because sliced()
        // requires a range inside the view. The result still points into the packet, so whoever
        // keeps it past the packet's life must copy it.
        if (len > quint64(remaining())) malformed(QStringLiteral("string runs past the end of the packet"));
        const QByteArrayView v = m_data.sliced(m_pos, len);
        m_pos += len;
        return v;
    }
    QByteArrayView rest()
    {
        const QByteArrayView v = m_data.sliced(m_pos);
        m_pos = m_data.size();
        return v;
    }

    // The flags decide which fields follow, and the order of these reads is the wire order. Flags
    // 0x5, for example, mean an 8-byte size and then 4 bytes of permissions; a read out of order
    // would shift every later field.
    SftpAttrs attrs()
    {
        SftpAttrs a;
        const quint32 flags = u32();
        if (flags & sftp::AttrSize) a.size = u64();
        if (flags & sftp::AttrUidGid) {
            a.uid = u32();
            a.gid = u32();
        }
        if (flags & sftp::AttrPermissions) a.permissions = u32();
        if (flags & sftp::AttrAcModTime) {
            a.atime = u32();
            a.mtime = u32();
        }
        if (flags & sftp::AttrExtended) {
            const quint32 count = u32();
            // Each pair needs at least two length fields.
            if (count > quint64(remaining()) / 8) malformed(QStringLiteral("extended attribute count too large"));
            for (quint32 i = 0; i < count; ++i) {
                const QByteArray type = string().toByteArray();
                a.extended.append({type, string().toByteArray()});
            }
        }
        return a;
    }

private:
    // Must run before the bytes are touched. On failure it throws with m_pos unchanged.
    void need(qsizetype n, const char *what)
    {
        if (remaining() < n) malformed(QStringLiteral("truncated %1").arg(QLatin1String(what)));
    }

    QByteArrayView m_data;
    qsizetype m_pos = 0;
};

} // namespace

void SftpPacketDecoder::feed(QByteArrayView bytes)
{
    // Consumed bytes are dropped only when nothing unread is left or more than 256 KiB has piled
    // up, so that the unread tail is not moved on every feed.
    if (m_pos > 0 && (m_pos == m_buffer.size() || m_pos > 256 * 1024)) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(bytes);
}

bool SftpPacketDecoder::skipToVersion(QByteArray &skipped)
{
    // length (5 up to a small limit), type VERSION, version 1 to 6
    constexpr qsizetype kHeader = 9;
    constexpr quint32 kMaxVersionPacket = 256 * 1024;
    const char *d = m_buffer.constData();
    qsizetype i = m_pos;
    // Tries each offset that has a whole 9-byte header behind it. With "Hi\n" followed by 00 00 00
    // 05 02 00 00 00 03, offset 3 matches: length 5, type 2, version 3. Without a match the last
    // eight bytes stay unread, since a header may have begun in them.
    for (; i + kHeader <= m_buffer.size(); ++i) {
        const quint32 length = qFromBigEndian<quint32>(d + i);
        const quint32 version = qFromBigEndian<quint32>(d + i + 5);
        if (quint8(d[i + 4]) == sftp::Version && length >= 5 && length <= kMaxVersionPacket && version >= 1
            && version <= 6)
            break;
    }
    const bool found = i + kHeader <= m_buffer.size();
    // Moving m_pos along with this append means a later call reports no byte twice.
    skipped.append(m_buffer.constData() + m_pos, i - m_pos);
    m_pos = i;
    return found;
}

std::optional<SftpResponse> SftpPacketDecoder::next()
{
    const qsizetype available = m_buffer.size() - m_pos;
    if (available < 4) return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_pos);
    if (length == 0) malformed(QStringLiteral("empty packet"));
    // Checked before waiting for the body; otherwise a huge length would keep the caller feeding
    // the buffer for a packet that is refused anyway.
    if (length > m_maxPacket)
        malformed(QStringLiteral("packet length %1 exceeds the limit of %2").arg(length).arg(m_maxPacket));
    if (available - 4 < qsizetype(length)) return std::nullopt;
    // The length does not count its own four bytes. If decode() throws, m_pos has not moved, so
    // the next call meets the same packet again. The response holds copies, which lets the buffer
    // be cleared below.
    SftpResponse response = decode(QByteArrayView(m_buffer.constData() + m_pos + 4, length));
    m_pos += 4 + length;
    if (m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    }
    return response;
}

SftpResponse SftpPacketDecoder::decode(QByteArrayView body)
{
    Reader r(body);
    SftpResponse resp;
    resp.type = r.u8();
    if (resp.type == sftp::Version) {
        // VERSION has no request id, so it is handled apart from the other types. Everything after
        // the version must be whole name/data pairs; a leftover fragment throws.
        resp.id = r.u32(); // the version
        while (!r.atEnd()) {
            const QByteArray name = r.string().toByteArray();
            resp.extensions.append({name, r.string().toByteArray()});
        }
        return resp;
    }
    // The type is checked before the id is read, so an unknown type is reported as such even when
    // its packet is too short for an id.
    switch (resp.type) {
    case sftp::Status:
    case sftp::Handle:
    case sftp::Data:
    case sftp::Name:
    case sftp::Attrs:
    case sftp::ExtendedReply:
        break;
    default:
        malformed(QStringLiteral("unknown packet type %1").arg(resp.type));
    }
    resp.id = r.u32();
    switch (resp.type) {
    case sftp::Status:
        resp.statusCode = r.u32();
        // Some old servers end the packet after the code.
        if (!r.atEnd()) {
            resp.statusMessage = QString::fromUtf8(r.string());
            // A server's text ends up in messages on screen: a long one is cut.
            constexpr qsizetype kMaxServerMessage = 500;
            if (resp.statusMessage.size() > kMaxServerMessage)
                resp.statusMessage = resp.statusMessage.left(kMaxServerMessage) + QChar(0x2026);
            // The tag is discarded but still read, so a broken one throws.
            if (!r.atEnd()) r.string(); // language tag
        }
        break;
    case sftp::Handle:
        resp.handle = r.string().toByteArray();
        break;
    case sftp::Data:
        resp.data = r.string().toByteArray();
        break;
    case sftp::Name: {
        const quint32 count = r.u32();
        // Each entry needs at least two string lengths and the attribute flags.
        if (count > quint64(r.remaining()) / 12) malformed(QStringLiteral("name count too large"));
        // The count comes from the server; the check above bounds this allocation by the packet's
        // real size. With 120 bytes left, at most 10 entries pass.
        resp.names.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
            SftpName n;
            n.filename = r.string().toByteArray();
            n.longname = r.string().toByteArray();
            n.attrs = r.attrs();
            resp.names.append(std::move(n));
        }
        break;
    }
    case sftp::Attrs:
        resp.attrs = r.attrs();
        break;
    case sftp::ExtendedReply:
        // The payload's layout depends on the request it answers, so it is passed on unparsed.
        resp.data = r.rest().toByteArray();
        break;
    }
    return resp;
}

SftpPacketWriter::SftpPacketWriter(quint8 type, quint32 id, qsizetype reserve)
{
    // The 9 extra bytes are the header: length 4, type 1, id 4.
    m_data.reserve(reserve + 9);
    // Placeholder for the length, which finish() overwrites once the size is known.
    u32(0);
    u8(type);
    u32(id);
}

SftpPacketWriter SftpPacketWriter::init(quint32 version)
{
    SftpPacketWriter w;
    w.u32(0);
    w.u8(sftp::Init);
    w.u32(version);
    return w;
}

SftpPacketWriter &SftpPacketWriter::u8(quint8 v)
{
    m_data.append(char(v));
    return *this;
}

SftpPacketWriter &SftpPacketWriter::u32(quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    m_data.append(b, 4);
    return *this;
}

SftpPacketWriter &SftpPacketWriter::u64(quint64 v)
{
    char b[8];
    qToBigEndian(v, b);
    m_data.append(b, 8);
    return *this;
}

SftpPacketWriter &SftpPacketWriter::string(QByteArrayView s)
{
    u32(quint32(s.size()));
    m_data.append(s);
    return *this;
}

SftpPacketWriter &SftpPacketWriter::attrs(std::optional<quint32> permissions, std::optional<quint64> size)
{
    // Fields follow in the order Reader::attrs() reads them, size before permissions, although the
    // parameters are the other way round. With neither given, the block is just a zero flags word.
    quint32 flags = 0;
    if (size) flags |= sftp::AttrSize;
    if (permissions) flags |= sftp::AttrPermissions;
    u32(flags);
    if (size) u64(*size);
    if (permissions) u32(*permissions);
    return *this;
}

SftpPacketWriter &SftpPacketWriter::times(quint32 atime, quint32 mtime)
{
    // One flag covers both times, so they can only be sent together.
    u32(sftp::AttrAcModTime);
    u32(atime);
    u32(mtime);
    return *this;
}

// The length leaves out its own four bytes: an INIT packet of 9 bytes gets 5. The buffer is moved
// out, so this must be the last call on a writer.
QByteArray SftpPacketWriter::finish()
{
    qToBigEndian(quint32(m_data.size() - 4), m_data.data());
    return std::move(m_data);
}

} // namespace olv
