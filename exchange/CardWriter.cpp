#include "CardWriter.h"

#include "CsvFormat.h"
#include "RecordStore.h"
#include "TextInput.h"

#include <QDate>
#include <QIODevice>

#include <algorithm>

namespace {

// A threshold rather than a cap: it is tested after a whole card, so the buffer can exceed it by
// that card's size.
constexpr qsizetype BufferBytes = 64 * 1024;
// Counted without the CR LF, but with the blank that begins a continuation line.
constexpr qsizetype FoldOctets = 75;

// The card's Last Update as a date: in the user's short date form (the form the program writes
// it in), with a two-digit year taken in the century that puts it nearest to today; failing
// that, as ISO 8601.
QDate dateOf(const QString &text, const QLocale &locale, const QString &format)
{
    QDate date = locale.toDate(text.trimmed(), format);
    // The year is moved by whole centuries into the span from 80 years back to 20 ahead. If this
    // year is 2025, a year read as 1924 lies before 1945 and becomes 2024, while 1960 stays. A
    // format with a four-digit year is taken at its word.
    if (date.isValid() && !format.contains(QLatin1String("yyyy"))) {
        const int thisYear = QDate::currentDate().year();
        while (date.year() < thisYear - 80)
            date = date.addYears(100);
        while (date.year() > thisYear + 20)
            date = date.addYears(-100);
    }
    if (!date.isValid())
        date = QDate::fromString(text.trimmed(), Qt::ISODate);
    // Still invalid when neither form fits; the caller then leaves the date out.
    return date;
}

} // namespace

CardWriter::CardWriter(QIODevice *device)
    : m_device(device)
{
    m_buffer.reserve(BufferBytes);
}

// Nothing is flushed here: without finish(), the buffered cards are lost.
CardWriter::~CardWriter() = default;

std::unique_ptr<CardWriter> CardWriter::create(
    Format format, QIODevice *device, const QLocale &dateLocale)
{
    // Only vCard needs the locale; CSV writes the Last Update text as it stands.
    if (format == Format::Vcard)
        return std::make_unique<VcardWriter>(device, dateLocale);
    return std::make_unique<CsvWriter>(device);
}

void CardWriter::appendUtf8(QByteArray *bytes, QStringView text)
{
    const qsizetype at = bytes->size();
    // requiredSpace() is an upper bound, so the array is first made large enough and then cut back
    // to where the encoder stopped.
    bytes->resize(at + m_encoder.requiredSpace(text.size()));
    char *const end = m_encoder.appendToBuffer(bytes->data() + at, text);
    bytes->resize(end - bytes->constData());
}

bool CardWriter::written()
{
    if (!m_error.isEmpty())
        return false;
    return m_buffer.size() < BufferBytes || flush();
}

bool CardWriter::flush()
{
    if (!m_error.isEmpty())
        return false;
    // A short write counts as a failure too. The buffer is then kept, but the recorded error stops
    // any later call from sending it again.
    if (!m_buffer.isEmpty() && m_device->write(m_buffer) != m_buffer.size()) {
        m_error = m_device->errorString();
        // An empty m_error means that nothing has failed, so a device without a reason still needs
        // some text here.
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

bool CardWriter::writeUtf8(const Utf8Card &card)
{
    CardFields text;
    for (int field = 0; field < CardSchema::FieldCount; ++field)
        text[field] = textOfUtf8(card.fields[field]);
    return write(text);
}

CsvWriter::CsvWriter(QIODevice *device)
    : CardWriter(device)
{ }

bool CsvWriter::begin()
{
    // The last hex escape ends at the N because that is no hex digit; a first heading beginning
    // with A to F would be swallowed into it unless the literal were split.
    buffer().append("\xef\xbb\xbfName,Phone,Fax,Notes,Last Update\r\n");
    return written();
}

void CsvWriter::appendCell(const QString &cell)
{
    // The bytes the cell is written as, with the same rules.
    m_utf8.resize(0);
    appendUtf8(&m_utf8, cell);
    appendUtf8Cell(m_utf8);
}

void CsvWriter::appendUtf8Cell(QByteArrayView cell)
{
    QByteArray &out = buffer();
    const bool guard = CsvFormat::needsGuard(cell);
    const bool quote = CsvFormat::needsQuotes(cell);
    if (quote)
        out.append('"');
    if (guard)
        out.append('\'');
    if (!quote) {
        out.append(cell);
        return;
    }
    // Each quote doubled: the bytes up to and with it, then another.
    qsizetype from = 0;
    for (qsizetype at; (at = cell.indexOf('"', from)) >= 0; from = at + 1) {
        out.append(cell.sliced(from, at + 1 - from));
        out.append('"');
    }
    out.append(cell.sliced(from));
    out.append('"');
}

bool CsvWriter::writeUtf8(const Utf8Card &card)
{
    for (int field = 0; field < CardSchema::FieldCount; ++field) {
        if (field > 0)
            buffer().append(',');
        const QByteArray &cell = card.fields[field];
        if (TextInput::isUtf8(cell))
            appendUtf8Cell(cell);
        else
            appendCell(textOfUtf8(cell));
    }
    buffer().append("\r\n");
    return written();
}

bool CsvWriter::write(const CardFields &card)
{
    // Cells go out in index order, which must agree with the header row in begin().
    for (int field = 0; field < CardSchema::FieldCount; ++field) {
        if (field > 0)
            buffer().append(',');
        appendCell(card[field]);
    }
    buffer().append("\r\n");
    return written();
}

VcardWriter::VcardWriter(QIODevice *device, const QLocale &dateLocale)
    : CardWriter(device)
    , m_dateLocale(dateLocale)
    , m_dateFormat(dateLocale.dateFormat(QLocale::ShortFormat))
{ }

const QString &VcardWriter::escape(const QString &value, QString *scratch)
{
    const auto special = [](QChar c) {
        return c == QLatin1Char('\\') || c == QLatin1Char(',') || c == QLatin1Char(';')
            || c == QLatin1Char('\r') || c == QLatin1Char('\n');
    };
    auto next = std::find_if(value.begin(), value.end(), special);
    // Without special characters the result is the value itself, uncopied; otherwise it is
    // *scratch. The reference therefore holds only while the value lives and until scratch is used
    // again, and the two must be different strings.
    if (next == value.end())
        return value;
    QString &out = *scratch;
    out.resize(0); // keeps its room
    // An escape adds at most one character, so sixteen fit before the string has to grow.
    out.reserve(value.size() + 16);
    auto from = value.begin();
    for (; next != value.end(); next = std::find_if(from, value.end(), special)) {
        out.append(QStringView(from, next));
        const QChar c = *next++;
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && next != value.end() && *next == QLatin1Char('\n'))
                ++next; // CR LF is one line break
            out.append(QLatin1String("\\n"));
        } else {
            out.append(QLatin1Char('\\'));
            out.append(c);
        }
        from = next;
    }
    out.append(QStringView(from, value.end()));
    return out;
}

QString VcardWriter::escaped(const QString &value)
{
    QString scratch;
    // The result is copied out before scratch goes away.
    return escape(value, &scratch);
}

void VcardWriter::appendFolded(QByteArray *out, QByteArrayView line)
{
    qsizetype from = 0;
    qsizetype room = FoldOctets;
    while (line.size() - from > room) {
        // A line of 160 ASCII bytes is cut into 75, 74 and 11, giving lines of 75, 75 and 12 with
        // their blanks. In valid UTF-8 the step back is at most three bytes, so each piece still
        // moves forward.
        qsizetype at = from + room;
        // Back to the first byte of a UTF-8 sequence (continuation bytes are 10xxxxxx).
        while (at > from && (uchar(line.at(at)) & 0xc0) == 0x80)
            --at;
        out->append(line.data() + from, at - from);
        out->append("\r\n ");
        from = at;
        room = FoldOctets - 1; // after the blank that begins the line
    }
    out->append(line.data() + from, line.size() - from);
    out->append("\r\n");
}

QByteArray VcardWriter::folded(const QByteArray &line)
{
    QByteArray out;
    appendFolded(&out, line);
    // appendFolded() ends the last line as well; callers here get it without that line break.
    out.chop(2);
    return out;
}

void VcardWriter::appendLine(QLatin1String name, const QString &value)
{
    m_line.resize(0); // keeps what it holds room for
    // The name is not escaped, so the semicolons and colon in it keep their meaning as syntax.
    m_line.append(name.data(), name.size());
    if (!value.isEmpty())
        appendUtf8(&m_line, escape(value, &m_escaped));
    appendFolded(&buffer(), m_line);
}

bool VcardWriter::write(const CardFields &card)
{
    appendLine(QLatin1String("BEGIN:VCARD"));
    appendLine(QLatin1String("VERSION:3.0"));
    // The whole name as the family name: whether it is a person's or a firm's, and which of
    // its words is the surname, the card does not say.
    m_line.resize(0);
    // Put together by hand: the four semicolons after the name separate the empty parts of N and
    // must stay unescaped, while one inside the name is escaped.
    m_line.append("N:");
    appendUtf8(&m_line, escape(card[RecordStore::Name], &m_escaped));
    m_line.append(";;;;");
    appendFolded(&buffer(), m_line);
    appendLine(QLatin1String("FN:"), card[RecordStore::Name]);
    if (!card[RecordStore::Phone].isEmpty())
        appendLine(QLatin1String("TEL;TYPE=VOICE:"), card[RecordStore::Phone]);
    if (!card[RecordStore::Fax].isEmpty())
        appendLine(QLatin1String("TEL;TYPE=FAX:"), card[RecordStore::Fax]);
    if (!card[RecordStore::Memo].isEmpty())
        appendLine(QLatin1String("NOTE:"), card[RecordStore::Memo]);
    // Cards written the same day share the date: read once.
    if (card[RecordStore::UpDate] != m_dateText || m_dateText.isNull()) {
        m_dateText = card[RecordStore::UpDate];
        m_date = dateOf(m_dateText, m_dateLocale, m_dateFormat);
    }
    const QDate &date = m_date;
    // A Last Update that does not read as a date is dropped from the vCard, and the card is still
    // written.
    if (date.isValid()) {
        m_line = "REV;VALUE=date:" + date.toString(Qt::ISODate).toLatin1();
        appendFolded(&buffer(), m_line);
    }
    appendLine(QLatin1String("END:VCARD"));
    return written();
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
        // Gives up the temporary file, so that nothing can be written with wider permissions.
        m_file.cancelWriting();
        return false;
    }
    return true;
}

bool ExportFile::commit()
{
    // Call the writer's finish() first and commit only if it succeeded, or the renamed file lacks
    // whatever was still buffered.
    return m_file.commit();
}
