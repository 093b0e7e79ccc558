#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace olv {

// SFTP version 3 wire format: packet types, flags, the attribute block,
// request encoding and a decoder for the server's packets.
namespace sftp {

enum PacketType : quint8 {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    Lstat = 7,
    Fstat = 8,
    Setstat = 9,
    Fsetstat = 10,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Rmdir = 15,
    Realpath = 16,
    Stat = 17,
    Rename = 18,
    Readlink = 19,
    Symlink = 20,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    Extended = 200,
    ExtendedReply = 201,
};

enum OpenFlag : quint32 {
    OpenRead = 0x01,
    OpenWrite = 0x02,
    OpenAppend = 0x04,
    OpenCreate = 0x08,
    OpenTruncate = 0x10,
    OpenExclusive = 0x20,
};

enum StatusCode : quint32 {
    Ok = 0,
    Eof = 1,
    NoSuchFile = 2,
    PermissionDenied = 3,
    Failure = 4,
    BadMessage = 5,
    NoConnection = 6,
    ConnectionLost = 7,
    OpUnsupported = 8,
    // of later protocol versions, which some servers send anyway
    FileAlreadyExists = 11,
};

enum AttrFlag : quint32 {
    AttrSize = 0x00000001,
    AttrUidGid = 0x00000002,
    AttrPermissions = 0x00000004,
    AttrAcModTime = 0x00000008,
    AttrExtended = 0x80000000,
};

// The largest packet accepted from a server. Larger lengths are refused
// before anything is buffered for them.
inline constexpr quint32 kMaxIncomingPacket = 4 * 1024 * 1024;

// The standard meaning of a status code, also for codes of later protocol
// versions that some servers send.
QString statusText(quint32 code);

// Remote names are bytes, not always UTF-8. A name decodes as UTF-8; each
// byte that is not part of a valid sequence becomes the lone surrogate
// U+DC00 + byte, so the name passes through QString unchanged and
// encodeName gives back exactly the server's bytes for every request.
QString decodeName(QByteArrayView bytes);
QByteArray encodeName(const QString &name);
// The name as text for the screen or a local file: escaped bytes become
// U+FFFD (lossy; never used to ask the server about the entry).
QString displayName(const QString &name);
// A name with escaped bytes (not valid UTF-8 on the server).
bool hasEscapedBytes(const QString &name);
// A remote path for a message: as displayName, and one longer than 300
// characters loses its middle, so that its start and its file name stay
// readable.
QString shownPath(const QString &path);

} // namespace sftp

// A STATUS error from the server. Its reason is the server's message, or the
// code's standard meaning when the server sent none; its context names the
// request's operation and path ("Cannot create folder /d"). The text is
// "context: reason", or the reason alone without a context.
class SftpStatusError : public AppError {
public:
    SftpStatusError(quint32 code, const QString &serverMessage, const QString &context = {});
    quint32 code() const { return m_code; }
    const QString &reason() const { return m_reason; }
    const QString &context() const { return m_context; }
    // The same failure told under another context (a request about a file
    // of our own making, told as the one the user asked for).
    SftpStatusError withContext(const QString &context) const;

private:
    quint32 m_code;
    QString m_reason;
    QString m_context;
};

// The server broke the protocol (or the client's channel ended); the client
// is closed and every waiting request fails with this error.
class SftpProtocolError : public SshError {
public:
    using SshError::SshError;
};

// Attribute block fields as decoded; every field may be absent.
struct SftpAttrs {
    std::optional<quint64> size;
    std::optional<quint32> uid;
    std::optional<quint32> gid;
    std::optional<quint32> permissions;
    std::optional<quint32> atime;
    std::optional<quint32> mtime;
    QList<QPair<QByteArray, QByteArray>> extended;
};

// One entry of a NAME response.
struct SftpName {
    QByteArray filename;
    QByteArray longname;
    SftpAttrs attrs;
};

// One decoded packet from the server.
struct SftpResponse {
    quint8 type = 0;
    quint32 id = 0;
    // STATUS
    quint32 statusCode = 0;
    QString statusMessage;
    // HANDLE (handle), DATA (data), EXTENDED_REPLY (data: the raw payload)
    QByteArray handle;
    QByteArray data;
    // NAME
    QList<SftpName> names;
    // ATTRS
    SftpAttrs attrs;
    // VERSION: version in id, extensions as name/data pairs
    QList<QPair<QByteArray, QByteArray>> extensions;
    // Set by the client: what a failure of the request it answers is told
    // under ("Cannot read /x").
    QString context;
};

// Cuts the server's byte stream into packets and decodes them. Trusts
// nothing: a length above the limit, a truncated field, a string that runs
// past its packet or an unknown packet type throws SftpProtocolError. Never
// buffers more than one packet's limit plus the bytes of one feed.
class SftpPacketDecoder {
public:
    explicit SftpPacketDecoder(quint32 maxPacket = sftp::kMaxIncomingPacket) : m_maxPacket(maxPacket) {}

    void feed(QByteArrayView bytes);
    // Before the server's VERSION only: drops the bytes ahead of the first
    // that look like a VERSION packet (text a login script printed before
    // the SFTP server started) and appends them to skipped. False while no
    // such packet start is there yet (more bytes are needed).
    bool skipToVersion(QByteArray &skipped);
    // The next complete packet, or nothing when more bytes are needed.
    std::optional<SftpResponse> next();
    qsizetype bufferedBytes() const { return m_buffer.size() - m_pos; }

    // Decodes one packet body (type byte onwards).
    static SftpResponse decode(QByteArrayView body);

private:
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    quint32 m_maxPacket;
};

// Builds one request packet: length, type, id, then the fields.
class SftpPacketWriter {
public:
    SftpPacketWriter(quint8 type, quint32 id, qsizetype reserve = 64);
    // INIT carries the version in place of the id.
    static SftpPacketWriter init(quint32 version);

    SftpPacketWriter &u8(quint8 v);
    SftpPacketWriter &u32(quint32 v);
    SftpPacketWriter &u64(quint64 v);
    SftpPacketWriter &string(QByteArrayView s);
    // An attribute block with only the given fields.
    SftpPacketWriter &attrs(std::optional<quint32> permissions = std::nullopt,
                            std::optional<quint64> size = std::nullopt);
    // An attribute block with the access and modification times only.
    SftpPacketWriter &times(quint32 atime, quint32 mtime);
    QByteArray finish();

private:
    SftpPacketWriter() = default;
    QByteArray m_data;
};

} // namespace olv
