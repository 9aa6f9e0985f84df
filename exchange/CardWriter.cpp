#include "CardWriter.h"

#include "CsvFormat.h"
#include "RecordStore.h"

#include <QDate>
#include <QIODevice>

namespace {

constexpr qsizetype BufferBytes = 64 * 1024;
constexpr qsizetype FoldOctets = 75;

// The card's Last Update as a date: in the user's short date form (the form the program writes
// it in), with a two-digit year taken in the century that puts it nearest to today; failing
// that, as ISO 8601.
QDate dateOf(const QString &text, const QLocale &locale)
{
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    QDate date = locale.toDate(text.trimmed(), format);
    if (date.isValid() && !format.contains(QLatin1String("yyyy"))) {
        const int thisYear = QDate::currentDate().year();
        while (date.year() < thisYear - 80)
            date = date.addYears(100);
        while (date.year() > thisYear + 20)
            date = date.addYears(-100);
    }
    if (!date.isValid())
        date = QDate::fromString(text.trimmed(), Qt::ISODate);
    return date;
}

} // namespace

CardWriter::CardWriter(QIODevice *device)
    : m_device(device)
{
    m_buffer.reserve(BufferBytes);
}

CardWriter::~CardWriter() = default;

std::unique_ptr<CardWriter> CardWriter::create(
    Format format, QIODevice *device, const QLocale &dateLocale)
{
    if (format == Format::Vcard)
        return std::make_unique<VcardWriter>(device, dateLocale);
    return std::make_unique<CsvWriter>(device);
}

bool CardWriter::put(const QByteArray &bytes)
{
    if (!m_error.isEmpty())
        return false;
    m_buffer.append(bytes);
    return m_buffer.size() < BufferBytes || flush();
}

bool CardWriter::flush()
{
    if (!m_error.isEmpty())
        return false;
    if (!m_buffer.isEmpty() && m_device->write(m_buffer) != m_buffer.size()) {
        m_error = m_device->errorString();
        if (m_error.isEmpty())
            m_error = QStringLiteral("write failed");
        return false;
    }
    m_buffer.clear();
    return true;
}

bool CardWriter::finish()
{
    return flush();
}

CsvWriter::CsvWriter(QIODevice *device)
    : CardWriter(device)
{ }

bool CsvWriter::begin()
{
    return put(QByteArrayLiteral("\xef\xbb\xbfName,Phone,Fax,Notes,Last Update\r\n"));
}

bool CsvWriter::write(const CardFields &card)
{
    m_line.clear();
    for (int field = 0; field < CardSchema::FieldCount; ++field) {
        if (field > 0)
            m_line.append(QLatin1Char(','));
        CsvFormat::appendCell(&m_line, CsvFormat::guarded(card[field]));
    }
    m_line.append(QLatin1String("\r\n"));
    return put(m_line.toUtf8());
}

VcardWriter::VcardWriter(QIODevice *device, const QLocale &dateLocale)
    : CardWriter(device)
    , m_dateLocale(dateLocale)
{ }

QString VcardWriter::escaped(const QString &value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char(',') || c == QLatin1Char(';')) {
            out.append(QLatin1Char('\\'));
            out.append(c);
        } else if (c == QLatin1Char('\r')) {
            if (i + 1 < value.size() && value.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out.append(QLatin1String("\\n"));
        } else if (c == QLatin1Char('\n')) {
            out.append(QLatin1String("\\n"));
        } else {
            out.append(c);
        }
    }
    return out;
}

QByteArray VcardWriter::folded(const QByteArray &line)
{
    if (line.size() <= FoldOctets)
        return line;
    QByteArray out;
    out.reserve(line.size() + line.size() / 36);
    qsizetype from = 0;
    qsizetype room = FoldOctets;
    while (line.size() - from > room) {
        qsizetype at = from + room;
        // Back to the first byte of a UTF-8 sequence (continuation bytes are 10xxxxxx).
        while (at > from && (uchar(line.at(at)) & 0xc0) == 0x80)
            --at;
        out.append(line.constData() + from, at - from);
        out.append("\r\n ");
        from = at;
        room = FoldOctets - 1; // after the blank that begins the line
    }
    out.append(line.constData() + from, line.size() - from);
    return out;
}

void VcardWriter::appendLine(const QString &line)
{
    m_card.append(folded(line.toUtf8()));
    m_card.append("\r\n");
}

bool VcardWriter::write(const CardFields &card)
{
    m_card.clear();
    const QString name = escaped(card[RecordStore::Name]);
    appendLine(QStringLiteral("BEGIN:VCARD"));
    appendLine(QStringLiteral("VERSION:3.0"));
    // The whole name as the family name: whether it is a person's or a firm's, and which of
    // its words is the surname, the card does not say.
    appendLine(QLatin1String("N:") + name + QLatin1String(";;;;"));
    appendLine(QLatin1String("FN:") + name);
    if (!card[RecordStore::Phone].isEmpty())
        appendLine(QLatin1String("TEL;TYPE=VOICE:") + escaped(card[RecordStore::Phone]));
    if (!card[RecordStore::Fax].isEmpty())
        appendLine(QLatin1String("TEL;TYPE=FAX:") + escaped(card[RecordStore::Fax]));
    if (!card[RecordStore::Memo].isEmpty())
        appendLine(QLatin1String("NOTE:") + escaped(card[RecordStore::Memo]));
    const QDate date = dateOf(card[RecordStore::UpDate], m_dateLocale);
    if (date.isValid())
        appendLine(QLatin1String("REV;VALUE=date:") + date.toString(Qt::ISODate));
    appendLine(QStringLiteral("END:VCARD"));
    return put(m_card);
}

ExportFile::ExportFile(const QString &path)
    : m_file(path)
{ }

bool ExportFile::open()
{
    if (!m_file.open(QIODevice::WriteOnly))
        return false;
    // Owner only before the first byte is written (a file already at the target would
    // otherwise lend the temporary file its permissions).
    if (!m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        m_file.cancelWriting();
        return false;
    }
    return true;
}

bool ExportFile::commit()
{
    return m_file.commit();
}
