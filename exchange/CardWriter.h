#pragma once

#include "CardBackend.h"

#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <QSaveFile>
#include <QString>
#include <QStringEncoder>
#include <QStringView>

#include <memory>

class QIODevice;

// Writes cards to a device as they come, one at a time, holding no more than a buffer: begin(),
// write() for each card, finish(). A write the device refuses (a full disk) makes that call
// and every later one return false, with the device's reason in errorString().
class CardWriter
{
public:
    enum class Format { Csv, Vcard };

    // dateLocale reads a card's Last Update (written in the short date form of the user's
    // locale) for vCard's REV.
    static std::unique_ptr<CardWriter> create(
        Format format, QIODevice *device, const QLocale &dateLocale = QLocale::system());

    virtual ~CardWriter();
    virtual bool begin() = 0;
    virtual bool write(const CardFields &card) = 0;
    // The same card as the card file holds its bytes: the same file as write() of the text
    // they read as. The default makes text of them.
    virtual bool writeUtf8(const Utf8Card &card);
    // Hands the last of the buffer to the device.
    bool finish();
    QString errorString() const { return m_error; }

protected:
    explicit CardWriter(QIODevice *device);
    // What is written goes into the buffer, in UTF-8, and on to the device when it is full.
    QByteArray &buffer() { return m_buffer; }
    void appendUtf8(QByteArray *bytes, QStringView text);
    bool written();

private:
    bool flush();

    QIODevice *m_device;
    QByteArray m_buffer;
    QStringEncoder m_encoder { QStringEncoder::Utf8 };
    QString m_error;
};

// CSV as RFC 4180 has it, in UTF-8 with a byte order mark (without it Excel reads the file in
// the local code page and garbles every accent), a header row (Name, Phone, Fax, Notes, Last
// Update), CR LF between rows, cells quoted where they must be and guarded against being run
// as formulas (CsvFormat).
class CsvWriter : public CardWriter
{
public:
    explicit CsvWriter(QIODevice *device);
    bool begin() override;
    bool write(const CardFields &card) override;
    // Valid UTF-8 goes out as it is; anything else as the text it reads as.
    bool writeUtf8(const Utf8Card &card) override;

private:
    void appendCell(const QString &cell);
    void appendUtf8Cell(QByteArrayView cell);
    QByteArray m_utf8; // a cell of text as the bytes it is written as
};

// vCard 3.0, one card each: N and FN (the name; 3.0 asks for both), TEL;TYPE=VOICE,
// TEL;TYPE=FAX, NOTE and REV (the Last Update as a date, when it reads as one), values
// escaped as vCard escapes them and lines folded at 75 octets, never inside a UTF-8 sequence.
// vCard has one line break: CR LF and CR alone are written as it.
class VcardWriter : public CardWriter
{
public:
    VcardWriter(QIODevice *device, const QLocale &dateLocale);
    bool begin() override { return true; }
    bool write(const CardFields &card) override;

    // The value as vCard 3.0 text.
    static QString escaped(const QString &value);
    // The same, in *scratch when anything needs escaping, else the value itself.
    static const QString &escape(const QString &value, QString *scratch);
    // A content line (without its line break) folded into lines of at most 75 octets, each but
    // the first begun with a blank; the line breaks between them are CR LF.
    static QByteArray folded(const QByteArray &line);

private:
    void appendLine(QLatin1String name, const QString &value = QString());
    static void appendFolded(QByteArray *out, QByteArrayView line);

    QLocale m_dateLocale;
    QString m_dateFormat;
    QString m_dateText;
    QDate m_date;
    QString m_escaped;
    QByteArray m_line;
};

// The file an export is written to: a temporary file beside the target, readable by its owner
// only (it holds what the card file holds), renamed onto the target by commit() once every
// card is written and on disk. Until then, and after any failure or cancel(), a file already
// at the target is as it was.
class ExportFile
{
public:
    explicit ExportFile(const QString &path);
    bool open();
    QIODevice *device() { return &m_file; }
    bool commit();
    void cancel() { m_file.cancelWriting(); }
    QString errorString() const { return m_file.errorString(); }

private:
    QSaveFile m_file;
};
