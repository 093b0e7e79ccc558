#pragma once

// Names are bytes on both sides of a copy, not always UTF-8: a server's name
// and a local file's name alike. A name decodes as UTF-8; each byte that is
// not part of a valid sequence becomes the lone surrogate U+DC00 + byte, so
// the name passes through QString unchanged and encode() gives back exactly
// the original bytes. Qt's own local decoding (QFile::decodeName) puts
// U+FFFD in place of such bytes, which cannot be turned back.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace olv::rawnames {

QString decode(QByteArrayView bytes);
QByteArray encode(const QString &name);
// The name as text for the screen: escaped bytes become U+FFFD (lossy; never
// used to reach the entry).
QString display(const QString &name);
// Whether the name holds escaped bytes (is not valid UTF-8 as bytes).
bool hasEscapes(const QString &name);

} // namespace olv::rawnames
