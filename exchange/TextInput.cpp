/*
 * Reads a device in chunks and gives out its text, once a first pass over the bytes has settled
 * the encoding. check() is called until it returns true; its first call opens the device through
 * start(), where a byte order mark ends the check at once. A check that succeeds ends in rewind(),
 * which sets device and decoder to the first character, and more() and peek() decode on from
 * there. The first fault given to fail() is the one kept, and it stops further reading.
 */
#include "TextInput.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

// Windows-1252 differs from Latin-1 only in 0x80-0x9F; the five bytes it leaves undefined are
// read as the C1 controls of the same number, as web browsers do.
constexpr char16_t cp1252High[32]
    = { 0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
          0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
          0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178 };

// UTF-8 checked a byte at a time, across chunks: `owed` continuation bytes still to come, the
// next within [low, high].
struct Utf8State
{
    int owed = 0;
    uchar low = 0x80, high = 0xbf;
};

bool feedUtf8(Utf8State *state, QByteArrayView bytes)
{
    const uchar *p = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *const end = p + bytes.size();
    while (p < end) {
        if (state->owed == 0) {
            // Plain ASCII eight bytes at a time.
            while (end - p >= 8) {
                quint64 word;
                std::memcpy(&word, p, sizeof(word));
                // The mask picks the top bit of each byte, so a word is passed over only when all
                // eight are ASCII. The memcpy lets the word start at any address.
                if (word & 0x8080808080808080ULL)
                    break;
                p += 8;
            }
            if (p == end)
                break;
            const uchar b = *p++;
            if (b < 0x80)
                continue;
            // The lead byte sets how many bytes follow and the range of the second one. After 0xe0
            // that range starts at 0xa0, so the overlong 0xe0 0x80 fails; 0xc0, 0xc1, 0xf5 and
            // above, and a continuation byte without a lead match no branch and fail at once.
            if (b >= 0xc2 && b <= 0xdf) {
                *state = { 1, 0x80, 0xbf };
            } else if (b == 0xe0) {
                *state = { 2, 0xa0, 0xbf };
            } else if ((b >= 0xe1 && b <= 0xec) || b == 0xee || b == 0xef) {
                *state = { 2, 0x80, 0xbf };
            } else if (b == 0xed) {
                *state = { 2, 0x80, 0x9f }; // not the surrogates
            } else if (b == 0xf0) {
                *state = { 3, 0x90, 0xbf };
            } else if (b >= 0xf1 && b <= 0xf3) {
                *state = { 3, 0x80, 0xbf };
            } else if (b == 0xf4) {
                *state = { 3, 0x80, 0x8f }; // not past U+10FFFF
            } else {
                return false;
            }
        } else {
            const uchar b = *p++;
            if (b < state->low || b > state->high)
                return false;
            *state = { state->owed - 1, 0x80, 0xbf };
        }
    }
    return true;
}

QString decoderName(TextInput::Encoding encoding)
{
    switch (encoding) {
    case TextInput::Encoding::Utf16LE:
        return QStringLiteral("UTF-16LE");
    case TextInput::Encoding::Utf16BE:
        return QStringLiteral("UTF-16BE");
    default:
        return QStringLiteral("UTF-8");
    }
}

} // namespace

TextInput::TextInput(std::unique_ptr<QIODevice> device)
    : m_device(std::move(device))
{ }

QChar TextInput::windows1252(uchar byte)
{
    // Byte 0x80 takes entry 0, U+20AC; outside 0x80-0x9F byte and character have the same number.
    return byte >= 0x80 && byte < 0xa0 ? QChar(cp1252High[byte - 0x80]) : QChar(byte);
}

QString TextInput::fromWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes)
        *out++ = windows1252(uchar(byte));
    return text;
}

bool TextInput::isUtf8(QByteArrayView bytes)
{
    Utf8State state;
    // A sequence broken off by the end, such as a lone 0xc3, still owes a byte and is not UTF-8.
    return feedUtf8(&state, bytes) && state.owed == 0;
}

bool TextInput::fail(Fault fault, const QString &detail)
{
    if (m_fault == Fault::None) {
        m_fault = fault;
        m_faultDetail = detail;
    }
    m_end = true;
    return false;
}

bool TextInput::readChunk(QByteArray *chunk)
{
    chunk->resize(ChunkBytes);
    const qint64 got = m_device->read(chunk->data(), ChunkBytes);
    // Reading nothing is no failure here: an empty chunk stands for the end, and the callers then
    // compare the position with the size.
    if (got < 0) {
        chunk->clear();
        return fail(Fault::Unreadable, m_device->errorString());
    }
    chunk->resize(got);
    m_position += got;
    return true;
}

bool TextInput::sameFile() const
{
    // What is read must be what was checked: a file another program is still writing, or
    // writes again meanwhile, is refused rather than read half old and half new.
    const auto *file = qobject_cast<const QFile *>(m_device.get());
    if (!file)
        return m_device->size() == m_size;
    // Made anew from the name, so that the file system is asked again and a file put in place of
    // the old one is noticed by its size or time.
    const QFileInfo info(file->fileName());
    return info.size() == m_size && info.lastModified() == m_modified;
}

bool TextInput::check(qint64 budget)
{
    if (m_checked || m_fault != Fault::None)
        return true;
    if (!m_started && !start())
        return true;
    if (m_checked)
        return true;
    Utf8State state { m_owed, m_low, m_high };
    QByteArray chunk;
    // The budget is looked at between chunks: with 100000 and full reads a step takes two chunks,
    // 131072 bytes.
    for (qint64 done = 0; done < budget; done += chunk.size()) {
        if (!readChunk(&chunk))
            return true;
        if (chunk.isEmpty()) {
            if (m_position != m_size) {
                fail(Fault::Changed);
                return true;
            }
            m_checked = true;
            // Checked flag and encoding are set before rewind(), which refuses an unchecked input
            // and picks the decoder by the encoding.
            m_encoding = m_utf8 && state.owed == 0 ? Encoding::Utf8 : Encoding::Windows1252;
            rewind();
            return true;
        }
        // UTF-16 text has zero bytes of its own, but with its mark it does not come this far;
        // more() looks for NUL in the decoded characters instead.
        if (std::memchr(chunk.constData(), 0, size_t(chunk.size()))) {
            fail(Fault::Binary);
            return true;
        }
        // Once false this stays false, yet the pass goes on to the end to look for NUL bytes and
        // compare the size.
        if (m_utf8)
            m_utf8 = feedUtf8(&state, chunk);
    }
    // A character may be split between two steps, so the state is kept for the next call.
    m_owed = state.owed;
    m_low = state.low;
    m_high = state.high;
    return false;
}

bool TextInput::start()
{
    m_started = true;
    if (!m_device->isOpen() && !m_device->open(QIODevice::ReadOnly))
        return fail(Fault::Unreadable, m_device->errorString());
    m_size = m_device->size();
    if (const auto *file = qobject_cast<const QFile *>(m_device.get()))
        m_modified = QFileInfo(file->fileName()).lastModified();
    const QByteArray head = m_device->peek(3);
    if (head.startsWith("\xef\xbb\xbf")) {
        m_encoding = Encoding::Utf8;
        m_bomBytes = 3;
    } else if (head.startsWith("\xff\xfe")) {
        m_encoding = Encoding::Utf16LE;
        m_bomBytes = 2;
    } else if (head.startsWith("\xfe\xff")) {
        m_encoding = Encoding::Utf16BE;
        m_bomBytes = 2;
    }
    if (m_bomBytes > 0) {
        // The mark names the encoding: nothing to look for.
        m_checked = true;
        return rewind();
    }
    return true;
}

bool TextInput::rewind()
{
    if (!m_checked || m_fault != Fault::None)
        return false;
    if (!sameFile())
        return fail(Fault::Changed);
    if (!m_device->seek(m_bomBytes))
        return fail(Fault::Unreadable, m_device->errorString());
    m_position = m_bomBytes;
    m_end = false;
    m_text.clear();
    m_taken = 0;
    // A new decoder knows nothing of half a sequence left over from an earlier pass.
    if (m_encoding != Encoding::Windows1252)
        m_decoder = QStringDecoder(qPrintable(decoderName(m_encoding)));
    return true;
}

bool TextInput::more()
{
    if (m_end || !m_checked)
        return false;
    QByteArray chunk;
    if (!readChunk(&chunk))
        return false;
    if (chunk.isEmpty()) {
        m_end = true;
        if (m_position != m_size || !sameFile())
            return fail(Fault::Changed);
        return false;
    }
    // Text already taken is dropped here, so a view got from text() before this call must not be
    // used after it.
    m_text.remove(0, m_taken);
    m_taken = 0;
    const qsizetype before = m_text.size();
    if (m_encoding == Encoding::Windows1252)
        m_text += fromWindows1252(chunk);
    else
        m_text += m_decoder.decode(chunk);
    if (QStringView(m_text).mid(before).contains(QChar(0)))
        return fail(Fault::Binary);
    return true;
}

QChar TextInput::peek()
{
    // A chunk that holds only a piece of a character decodes to nothing, so one call of more() may
    // not be enough.
    while (m_taken >= m_text.size()) {
        if (!more())
            return QChar();
    }
    return m_text.at(m_taken);
}
