#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringDecoder>
#include <QStringView>

#include <memory>

// The text of a file of cards, read and decoded a chunk at a time, so that a file of any size
// is never held whole.
//
// Before any text is given out the bytes are checked once, in steps (check()): a byte order
// mark names the encoding (UTF-8, UTF-16); otherwise the file is UTF-8 when every byte of it
// is, and Windows-1252 when not (the code page Windows programs write in the west). A NUL
// byte, which no text file holds, makes it a binary file.
class TextInput
{
public:
    enum class Encoding { Utf8, Windows1252, Utf16LE, Utf16BE };
    enum class Fault { None, Unreadable, Changed, Binary };
    static constexpr qint64 ChunkBytes = 64 * 1024;

    explicit TextInput(std::unique_ptr<QIODevice> device);

    // Checks up to `budget` more bytes; true once the check is over or has failed (fault()).
    bool check(qint64 budget);
    bool isChecked() const { return m_checked; }
    Encoding encoding() const { return m_encoding; }

    // Back to the first character after a check, to read the text (again).
    bool rewind();

    // The decoded text not yet taken.
    QStringView text() const { return QStringView(m_text).mid(m_taken); }
    void take(qsizetype count) { m_taken += count; }
    // Decodes the next chunk onto text(); false at the end of the file or on a fault.
    bool more();
    // The next character, decoding on if need be; QChar() at the end.
    QChar peek();

    // Bytes of the file, and how far the current pass (check or reading) has come.
    qint64 size() const { return m_size; }
    qint64 position() const { return m_position; }

    Fault fault() const { return m_fault; }
    QString faultDetail() const { return m_faultDetail; }

    // The Windows-1252 character of a byte.
    static QChar windows1252(uchar byte);
    static QString fromWindows1252(QByteArrayView bytes);
    // Whether the bytes are UTF-8 throughout (no overlong forms, no surrogates).
    static bool isUtf8(QByteArrayView bytes);

private:
    bool start();
    bool fail(Fault fault, const QString &detail = QString());
    bool readChunk(QByteArray *chunk);
    bool sameFile() const;

    std::unique_ptr<QIODevice> m_device;
    Encoding m_encoding = Encoding::Utf8;
    bool m_started = false;
    bool m_checked = false;
    bool m_end = false;
    qint64 m_size = 0;
    qint64 m_position = 0;
    qint64 m_bomBytes = 0;
    QDateTime m_modified;
    // The check's UTF-8 state: bytes still owed to the sequence begun, and what the next
    // one may be (the second byte of a few leads is narrower).
    int m_owed = 0;
    uchar m_low = 0x80, m_high = 0xbf;
    bool m_utf8 = true;
    QStringDecoder m_decoder;
    QString m_text;
    qsizetype m_taken = 0;
    Fault m_fault = Fault::None;
    QString m_faultDetail;
};
