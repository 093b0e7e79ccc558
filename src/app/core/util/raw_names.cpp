/*
 * Maps names between bytes and QString so that bytes outside valid UTF-8 can be restored. decode
 * checks the sequences itself and escapes the bytes that fit none; encode and display find the
 * escapes again through isEscapeAt. Since validSequence refuses encoded surrogates, a lone low
 * surrogate in decoded text stands for one escaped byte.
 */
#include "core/util/raw_names.h"

namespace olv::rawnames {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// An escaped byte: a low surrogate in the escape range that is not the second
// half of a character.
bool isEscapeAt(const QString &s, qsizetype i)
{
    const char16_t c = s[i].unicode();
    // U+1F480 is stored as 0xD83D 0xDC80; its second half lies in the escape range, and only the
    // high surrogate before it tells it from an escaped byte 0x80.
    return c >= 0xDC80 && c <= 0xDCFF && !(i > 0 && s[i - 1].isHighSurrogate());
}

// Length of the valid UTF-8 sequence at p (0 when invalid): no overlong
// forms, no surrogates, nothing above U+10FFFF.
int validSequence(const uchar *p, qsizetype left)
{
    // Reads a byte without checking left, so callers must have at least one remaining.
    const uchar b = p[0];
    if (b < 0x80) return 1;
    int n;
    char32_t min;
    char32_t cp;
    if ((b & 0xE0) == 0xC0) {
        n = 2, min = 0x80, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = b & 0x07;
    } else {
        return 0;
    }
    if (left < n) return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The minimum refuses overlong forms: C0 AF would give 0x2F, below 0x80, and is escaped rather
    // than read as "/".
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

} // namespace

QString decode(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype valid = 0;
    while (valid < size) {
        const int n = validSequence(p + valid, size - valid);
        if (!n) break;
        valid += n;
    }
    if (valid == size) return QString::fromUtf8(bytes);
    QString out = QString::fromUtf8(bytes.first(valid));
    qsizetype i = valid;
    while (i < size) {
        qsizetype run = i;
        while (run < size) {
            const int n = validSequence(p + run, size - run);
            if (!n) break;
            run += n;
        }
        if (run > i) {
            out += QString::fromUtf8(bytes.sliced(i, run - i));
            i = run;
            continue;
        }
        // One byte is escaped, then the search starts again at the next. E2 82 41 becomes U+DCE2,
        // U+DC82 and "A": the broken sequence does not swallow the letter after it.
        out += QChar(char16_t(kEscapeBase + p[i]));
        ++i;
    }
    return out;
}

bool hasEscapes(const QString &name)
{
    for (qsizetype i = 0; i < name.size(); ++i)
        if (isEscapeAt(name, i)) return true;
    return false;
}

QByteArray encode(const QString &name)
{
    if (!hasEscapes(name)) return name.toUtf8();
    QByteArray out;
    // One UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair needs four for its
    // two, so the buffer does not have to grow.
    out.reserve(name.size() * 3);
    qsizetype start = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!isEscapeAt(name, i)) continue;
        out += QStringView(name).sliced(start, i - start).toUtf8();
        out += char(name[i].unicode() - kEscapeBase);
        start = i + 1;
    }
    out += QStringView(name).sliced(start).toUtf8();
    return out;
}

QString display(const QString &name)
{
    if (!hasEscapes(name)) return name;
    QString out = name;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (isEscapeAt(name, i)) out[i] = QChar(QChar::ReplacementCharacter);
    return out;
}

} // namespace olv::rawnames
