/*
 * Chooses a CSV or vCard reader for a file and drives it in small steps, while the readers it
 * creates do the parsing. The static open() picks the class; read() first spends its calls on the
 * input's check and then hands over to the subclass's readCards(). Input faults and parse errors
 * end up in one error field, which stops further reading and which restart() does not clear.
 */
#include "CardReader.h"

#include "CsvReader.h"
#include "MessageTexts.h"
#include "VcardReader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

// A vCard file begins with BEGIN:VCARD, after a byte order mark and blank lines.
bool looksLikeVcard(QIODevice *device)
{
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly))
        return false;
    // peek() leaves the position alone, so the reader still gets the file from its first byte.
    const QByteArray head = device->peek(4096);
    QString text;
    if (head.startsWith("\xff\xfe"))
        text = QStringDecoder(QStringDecoder::Utf16LE).decode(head.mid(2));
    else if (head.startsWith("\xfe\xff"))
        text = QStringDecoder(QStringDecoder::Utf16BE).decode(head.mid(2));
    else
        text = QString::fromLatin1(head.startsWith("\xef\xbb\xbf") ? head.mid(3) : head);
    return text.trimmed().startsWith(QLatin1String("BEGIN:VCARD"), Qt::CaseInsensitive);
}

} // namespace

CardReader::CardReader(std::unique_ptr<TextInput> input)
    : m_input(std::move(input))
{ }

CardReader::~CardReader() = default;

std::unique_ptr<CardReader> CardReader::open(const QString &path)
{
    return open(std::make_unique<QFile>(path), QFileInfo(path).fileName());
}

std::unique_ptr<CardReader> CardReader::open(std::unique_ptr<QIODevice> device, const QString &name)
{
    // The content is tested first and the suffix only adds to it: a vCard named list.csv is still
    // read as vCard. A device that would not open is judged by its name alone.
    const QString suffix = QFileInfo(name).suffix().toLower();
    const bool vcard = looksLikeVcard(device.get()) || suffix == QLatin1String("vcf")
        || suffix == QLatin1String("vcard");
    auto input = std::make_unique<TextInput>(std::move(device));
    if (vcard)
        return std::make_unique<VcardReader>(std::move(input));
    return std::make_unique<CsvReader>(std::move(input));
}

bool CardReader::fail(Error error, qint64 line)
{
    // The first error wins, so a fault noticed later cannot replace the line already recorded. The
    // result is false so that callers can return fail(...) directly.
    if (m_error == Error::None) {
        m_error = error;
        m_errorLine = line;
    }
    return false;
}

bool CardReader::inputOk()
{
    switch (m_input->fault()) {
    case TextInput::Fault::None:
        return true;
    case TextInput::Fault::Unreadable:
        return fail(Error::Unreadable, 0);
    case TextInput::Fault::Changed:
        return fail(Error::Changed, 0);
    case TextInput::Fault::Binary:
        return fail(Error::Binary, 0);
    }
    return true;
}

bool CardReader::read(int cards, QVector<ImportedCard> *out)
{
    if (m_error != Error::None || m_atEnd)
        return false;
    // While the check runs, true comes back with nothing appended; callers must not take an empty
    // step for the end.
    if (!m_input->isChecked()) {
        m_input->check(StepBytes);
        return inputOk();
    }
    // At least one card is asked for, so a count of zero or less cannot stall the reading.
    const bool more = readCards(qMax(cards, 1), m_input->position() + StepBytes, out);
    if (!inputOk())
        return false;
    if (!more && m_error == Error::None)
        m_atEnd = true;
    return more && m_error == Error::None;
}

bool CardReader::restart()
{
    if (m_error != Error::None)
        return false;
    if (!m_input->isChecked()) {
        // Nothing read yet: the check goes on from where it is.
        return true;
    }
    if (!m_input->rewind())
        return inputOk();
    // The next pass counts the empty rows afresh; keeping the old number would double it.
    m_emptyRows = 0;
    m_atEnd = false;
    rewound();
    return true;
}

QString CardReader::errorText(const QString &fileName) const
{
    using namespace MessageTexts;
    const QString line = QString::number(m_errorLine);
    switch (m_error) {
    case Error::None:
        return QString();
    case Error::Unreadable:
        // Both values go into one arg() call, so a file name containing %2 is not itself filled
        // in.
        return text(ImportUnreadable).arg(fileName, m_input->faultDetail());
    case Error::Changed:
        return text(ImportChanged).arg(fileName);
    case Error::Binary:
        return text(ImportBinary).arg(fileName);
    case Error::NotVcard:
        return text(ImportNotVcard).arg(fileName, line);
    case Error::Truncated:
        return text(ImportTruncated).arg(fileName, line);
    case Error::UnterminatedQuote:
        return text(ImportUnterminatedQuote).arg(fileName, line);
    case Error::TooLong:
        return text(ImportTooLong).arg(fileName, line);
    case Error::TooManyColumns:
        return text(ImportTooManyColumns).arg(fileName, line);
    }
    return QString();
}
