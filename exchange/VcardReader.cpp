/*
 * Reads vCard text into cards, a step at a time. readCards() takes lines from the input and keeps
 * its place in m_depth, m_skip and the line counters, so that the next step can go on where one
 * ended; rewound() sets these back. BEGIN and END open and close a card, readProperty() unfolds
 * and decodes the properties worth keeping into m_properties, and finishCard() builds the card
 * from that list at the outermost END. readLine() and readProperty() together hold a card to
 * MaxCardChars, while skipped properties do not count.
 */
#include "VcardReader.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

namespace {

// What a property costs beside its value, so that a card of countless empty properties is
// held to the limit as well.
constexpr qsizetype PropertyCost = 64;

// Expects the name in upper case and without its group. VERSION and X-ABLABEL give no line of
// their own, but finishCard() needs them to read escapes and to label other properties. A name
// added here needs a branch in finishCard() too, or its value is dropped there.
bool isKept(const QString &name)
{
    static const QSet<QString> kept { QStringLiteral("VERSION"), QStringLiteral("FN"),
        QStringLiteral("N"), QStringLiteral("ORG"), QStringLiteral("TITLE"), QStringLiteral("ROLE"),
        QStringLiteral("TEL"), QStringLiteral("EMAIL"), QStringLiteral("ADR"),
        QStringLiteral("NOTE"), QStringLiteral("NICKNAME"), QStringLiteral("BDAY"),
        QStringLiteral("URL"), QStringLiteral("X-ABLABEL") };
    return kept.contains(name);
}

bool isBreak(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// Where the property's name and parameters end: the first colon outside double quotes.
qsizetype colonOf(const QString &line)
{
    // In ADR;LABEL="Door: left":;;Main St the colon after Door is quoted, so the one after the
    // closing quote is found.
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char(':') && !quoted)
            return i;
    }
    return -1;
}

// The quotes stay in the parts, and TYPE="a;b" is one part. Even empty text gives one, empty,
// part, so readProperty() may take the first without asking.
QStringList splitOutsideQuotes(const QString &text, QChar separator)
{
    QStringList parts;
    QString part;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c == separator && !quoted) {
            parts << part;
            part.clear();
        } else {
            part.append(c);
        }
    }
    parts << part;
    return parts;
}

// Splits at the separators that are not escaped; the parts keep their escapes.
QStringList splitEscaped(const QString &value, QChar separator)
{
    QStringList parts;
    QString part;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash is copied together with the character after it, so the separator in
        // Smith\;Co does not split. The escapes stay because a component may be split again at
        // commas, and only the finished items go through unescaped().
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            part.append(c);
            part.append(value.at(++i));
        } else if (c == separator) {
            parts << part;
            part.clear();
        } else {
            part.append(c);
        }
    }
    parts << part;
    return parts;
}

// \\ \, \; and \n (\N) as vCard 3.0 and 4.0 escape them; any other escaped character stands
// for itself. vCard 2.1 escapes only the separators, so its other backslashes are kept.
QString unescaped(const QString &value, bool v21)
{
    if (!value.contains(QLatin1Char('\\')))
        return value;
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        if (next == QLatin1Char('n') || next == QLatin1Char('N')) {
            out.append(QLatin1Char('\n'));
        } else if (next == QLatin1Char('\\') || next == QLatin1Char(',') || next == QLatin1Char(';')
            || !v21) {
            out.append(next);
        } else {
            // Only 2.1 gets here: C:\temp keeps its backslash, where the other versions give
            // C:temp.
            out.append(c);
            out.append(next);
        }
    }
    return out;
}

// Gives bytes and not text, since one character may be spread over several escapes: =C3=A9 becomes
// 0xc3 0xa9, which decoded() then reads as a single letter in UTF-8.
QByteArray quotedPrintable(const QString &value)
{
    QByteArray bytes;
    bytes.reserve(value.size());
    const auto hex = [](QChar c) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return int(u - '0');
        if (u >= 'A' && u <= 'F')
            return int(u - 'A' + 10);
        if (u >= 'a' && u <= 'f')
            return int(u - 'a' + 10);
        return -1;
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // An equals sign without two hex digits behind it is kept as it is. Soft line breaks do
        // not show up here, as readProperty() has joined the lines before.
        if (c == QLatin1Char('=') && i + 2 < value.size() && hex(value.at(i + 1)) >= 0
            && hex(value.at(i + 2)) >= 0) {
            bytes.append(char(hex(value.at(i + 1)) * 16 + hex(value.at(i + 2))));
            i += 2;
        } else if (c.unicode() < 0x80) {
            bytes.append(char(c.unicode()));
        } else {
            bytes.append(QString(c).toUtf8());
        }
    }
    return bytes;
}

// Bytes in the property's CHARSET: UTF-8 as it is (a byte that is not, shown as U+FFFD),
// Latin-1 and ASCII read as Windows-1252 (which they are where they hold 0x80-0x9F), any
// other as Qt (ICU) knows it; none named, or one unknown, as a file: UTF-8 if it is.
QString decoded(const QByteArray &bytes, const QString &charset)
{
    const QString name = charset.toLower();
    if (name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
        return QString::fromUtf8(bytes);
    static const QSet<QString> western { QStringLiteral("iso-8859-1"), QStringLiteral("iso8859-1"),
        QStringLiteral("latin1"), QStringLiteral("windows-1252"), QStringLiteral("cp1252"),
        QStringLiteral("us-ascii"), QStringLiteral("ascii") };
    if (western.contains(name))
        return TextInput::fromWindows1252(bytes);
    if (!name.isEmpty()) {
        // A name Qt does not know makes an invalid decoder, and the bytes go on to the test below.
        QStringDecoder decoder(qPrintable(name));
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return TextInput::isUtf8(bytes) ? QString::fromUtf8(bytes) : TextInput::fromWindows1252(bytes);
}

QString withoutBreaks(QString text)
{
    // The pair has to go first: replaced one by one, its CR and LF would give two commas for one
    // break.
    text.replace(QLatin1String("\r\n"), QLatin1String(", "));
    text.replace(QLatin1Char('\n'), QLatin1String(", "));
    text.replace(QLatin1Char('\r'), QLatin1String(", "));
    return text;
}

} // namespace

VcardReader::VcardReader(std::unique_ptr<TextInput> input)
    : CardReader(std::move(input))
{ }

// An m_skip or m_depth left from a pass that stopped midway would make the first lines of the new
// pass count as the inside of a card.
void VcardReader::rewound()
{
    m_nextLine = 1;
    m_thisLine = 0;
    m_depth = 0;
    m_cardLine = 0;
    m_cardChars = 0;
    m_properties.clear();
    m_skip = Skip::None;
}

void VcardReader::lineBreak()
{
    // CR LF, LF and CR alone end a line; so do the CR CR LF some exports write.
    QChar c = input().peek();
    if (c == QLatin1Char('\r')) {
        // peek() decodes the next chunk when needed, so a CR that ends one chunk and the LF that
        // starts the next still make one break.
        while (c == QLatin1Char('\r')) {
            input().take(1);
            c = input().peek();
        }
        if (c == QLatin1Char('\n'))
            input().take(1);
    } else if (c == QLatin1Char('\n')) {
        input().take(1);
    }
    ++m_nextLine;
}

// Gives at most `limit` characters of a line, without its break. Cut means the line is longer:
// with a limit of 10, a line of 12 gives 10 and leaves 2 in the input for skipLine(). A last line
// without a break is Whole. End means nothing was left to read, which is also so after a fault, so
// the caller has to ask for that.
VcardReader::LineEnd VcardReader::readLine(QString *line, qsizetype limit)
{
    line->clear();
    m_thisLine = m_nextLine;
    bool any = false;
    for (;;) {
        // more() moves the text, so the view is fetched anew in each round.
        const QStringView text = input().text();
        if (text.isEmpty()) {
            if (!input().more())
                return any ? LineEnd::Whole : LineEnd::End;
            continue;
        }
        any = true;
        qsizetype at = 0;
        while (at < text.size() && !isBreak(text.at(at)))
            ++at;
        // readProperty() passes a negative limit when the card is already over its size; that
        // counts as no room.
        const qsizetype room = qMax<qsizetype>(0, limit - line->size());
        if (at > room) {
            line->append(text.left(room));
            input().take(room);
            return LineEnd::Cut;
        }
        line->append(text.left(at));
        input().take(at);
        if (at < text.size()) {
            lineBreak();
            return LineEnd::Whole;
        }
    }
}

// Passes over the rest of a line without gathering it. False means the step is used up in the
// middle of the line, and the caller keeps Skip::Line to go on later. True means the break was
// taken or there is no more text, be it for the end or a fault.
bool VcardReader::skipLine(qint64 stepEnd)
{
    for (;;) {
        const QStringView text = input().text();
        if (text.isEmpty()) {
            // Asked only when the decoded text is used up, since passing over what is already in
            // memory reads no more bytes.
            if (input().position() > stepEnd)
                return false;
            if (!input().more())
                return true;
            continue;
        }
        qsizetype at = 0;
        while (at < text.size() && !isBreak(text.at(at)))
            ++at;
        input().take(at);
        if (at < text.size()) {
            lineBreak();
            return true;
        }
    }
}

// True means the step has done its share and there may be more; at the end of the text or after a
// fault in the input it is false. The position moves by whole chunks, so a step can run somewhat
// past stepEnd.
bool VcardReader::readCards(int cards, qint64 stepEnd, QVector<ImportedCard> *out)
{
    for (int made = 0; made < cards;) {
        if (input().position() > stepEnd)
            return true;
        if (m_skip == Skip::Line) {
            // The rest of a property no card keeps, however long.
            if (!skipLine(stepEnd))
                return input().fault() == TextInput::Fault::None;
            m_skip = Skip::Continuations;
            continue;
        }
        if (m_skip == Skip::Continuations) {
            // A line that begins with a blank or tab belongs to the property before it. It is
            // skipped like the first one, and so on until a line begins otherwise.
            const QChar c = input().peek();
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
                m_skip = Skip::Line;
                continue;
            }
            m_skip = Skip::None;
        }
        QString line;
        const LineEnd end = readLine(&line, MaxCardChars);
        if (end == LineEnd::End) {
            if (input().fault() != TextInput::Fault::None)
                return false;
            // The text ended with a card still open; the error names the line where that card
            // began.
            if (m_depth > 0)
                return fail(Error::Truncated, m_cardLine);
            return false;
        }
        if (end == LineEnd::Whole && line.trimmed().isEmpty())
            continue;
        const qsizetype colon = colonOf(line);
        QString name = line.left(colon < 0 ? 0 : colon);
        // Takes TEL from item1.TEL;TYPE=cell:555. Without a semicolon indexOf() gives -1, and
        // left(-1) is the whole string; without a dot mid() starts at 0. A line with no colon has
        // an empty name.
        name = name.left(name.indexOf(QLatin1Char(';'))).trimmed();
        name = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toUpper();
        const bool vcard = colon >= 0
            && line.mid(colon + 1).trimmed().compare(QLatin1String("VCARD"), Qt::CaseInsensitive)
                == 0;
        // Between cards nothing but blank lines and BEGIN:VCARD, in upper or lower case, is
        // accepted.
        if (m_depth == 0) {
            if (name != QLatin1String("BEGIN") || !vcard)
                return fail(Error::NotVcard, m_thisLine);
            m_depth = 1;
            m_cardLine = m_thisLine;
            m_cardChars = 0;
            m_properties.clear();
            continue;
        }
        if (vcard && name == QLatin1String("BEGIN")) {
            ++m_depth; // a card inside the card (2.1's AGENT): not one of ours
            continue;
        }
        if (vcard && name == QLatin1String("END")) {
            // The END of an inner card only steps back out; the properties of the outer one are
            // still being gathered.
            if (--m_depth == 0) {
                out->append(finishCard());
                m_properties.clear();
                ++made;
            }
            continue;
        }
        // Tested before the length, so that a PHOTO of any size is passed over and only a property
        // to be kept can make a card too long. After a Cut the input stands in the middle of the
        // line, so the rest of it is skipped before the continuations.
        if (m_depth > 1 || colon < 0 || !isKept(name)) {
            m_skip = end == LineEnd::Cut ? Skip::Line : Skip::Continuations;
            continue;
        }
        if (end == LineEnd::Cut)
            return fail(Error::TooLong, m_cardLine);
        if (!readProperty(line))
            return false;
    }
    return true;
}

// The caller has made sure that the line has a colon. Further lines of the property are read here,
// and the decoded value is added to m_properties; its escapes are left to finishCard(), where the
// version is known.
bool VcardReader::readProperty(const QString &firstLine)
{
    QString logical = firstLine;
    const qsizetype colon = colonOf(logical);
    const QStringList head = splitOutsideQuotes(logical.left(colon), QLatin1Char(';'));
    Property property;
    const QString fullName = head.first().trimmed();
    const qsizetype dot = fullName.lastIndexOf(QLatin1Char('.'));
    property.group = dot < 0 ? QString() : fullName.left(dot).toUpper();
    property.name = fullName.mid(dot + 1).toUpper();
    QString encoding, charset;
    for (qsizetype p = 1; p < head.size(); ++p) {
        const QString &param = head.at(p);
        const qsizetype equals = param.indexOf(QLatin1Char('='));
        // 2.1 writes kinds bare, as in TEL;HOME;CELL:, and later versions write TYPE=home,cell.
        // Both end up in lower case in types, which is how finishCard() looks for them.
        const QString paramName
            = equals < 0 ? QStringLiteral("TYPE") : param.left(equals).trimmed().toUpper();
        QString value = equals < 0 ? param.trimmed() : param.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"'))
            && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        const QString upper = value.toUpper();
        // An encoding may stand bare as well; it is caught before the TYPE branch, which would
        // take it for a kind.
        if (paramName == QLatin1String("ENCODING")
            || (equals < 0
                && (upper == QLatin1String("QUOTED-PRINTABLE") || upper == QLatin1String("BASE64")
                    || upper == QLatin1String("8BIT") || upper == QLatin1String("7BIT")))) {
            encoding = upper;
        } else if (paramName == QLatin1String("CHARSET")) {
            charset = value;
        } else if (paramName == QLatin1String("VALUE")) {
            property.uri = upper == QLatin1String("URI");
        } else if (paramName == QLatin1String("TYPE")) {
            for (const QString &type : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                property.types << type.trimmed().toLower();
        }
    }
    const bool qp = encoding == QLatin1String("QUOTED-PRINTABLE");

    // Folded lines, and quoted-printable's soft line breaks.
    for (;;) {
        QString next;
        // What the card may still take. readLine() gets it as its limit, so that a value folded
        // over countless lines is stopped while it is read and not after.
        const qsizetype room = MaxCardChars - m_cardChars - logical.size();
        if (qp && logical.endsWith(QLatin1Char('='))) {
            // At a soft break the equals sign goes and the next line is added whole, with its
            // leading blanks, which are part of the value. At a fold exactly one blank is taken
            // instead: NOTE:Hel followed by a line of blank and lo gives NOTE:Hello.
            logical.chop(1);
        } else {
            const QChar c = input().peek();
            if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
                break;
            input().take(1);
        }
        const LineEnd end = readLine(&next, room);
        if (end == LineEnd::Cut)
            return fail(Error::TooLong, m_cardLine);
        // The text ends inside the property. readCards() meets the same end at its next line and
        // reports the fault or the truncated card.
        if (end == LineEnd::End)
            break;
        logical += next;
    }
    // An empty NOTE: counts 5 + 64 = 69. The room reckoned above leaves out the 64 of this
    // property, so the sum is compared once more.
    m_cardChars += logical.size() + PropertyCost;
    if (m_cardChars > MaxCardChars)
        return fail(Error::TooLong, m_cardLine);

    // The position of the colon still holds, because lines were only joined behind it.
    const QString raw = logical.mid(colon + 1);
    if (qp) {
        property.value = decoded(quotedPrintable(raw), charset);
    } else if (encoding == QLatin1String("BASE64") || encoding == QLatin1String("B")) {
        // What base64 holds is the value itself, so finishCard() must not look for escapes or
        // separators in it.
        property.value = decoded(QByteArray::fromBase64(raw.toLatin1()), charset);
        property.escaped = false;
    } else {
        property.value = raw;
    }
    m_properties.append(property);
    return true;
}

// Goes over the properties several times: for version and labels, for the name, then for all the
// rest. The first fitting number goes to Phone and the first fax to Fax; what has no box becomes a
// labelled line in the notes.
ImportedCard VcardReader::finishCard() const
{
    using namespace CardMaking;
    bool v21 = false, v40 = false;
    // Filled in a pass of its own, since a label may come after the property it names:
    // item1.TEL:555, then item1.X-ABLabel:Boat, can give the line "Boat: 555".
    QHash<QString, QString> groupLabels;
    for (const Property &property : m_properties) {
        if (property.name == QLatin1String("VERSION")) {
            // With another version, or none, both stay false and the card is read by the rules of
            // 3.0.
            v21 = property.value.trimmed() == QLatin1String("2.1");
            v40 = property.value.trimmed() == QLatin1String("4.0");
        }
        // Apple's own labels (_$!<Mobile>!$_) are kinds the types already give; a label the
        // user made up is kept.
        if (property.name == QLatin1String("X-ABLABEL") && !property.group.isEmpty()
            && !property.value.startsWith(QLatin1String("_$!<")))
            groupLabels.insert(property.group, unescaped(property.value, v21));
    }
    const auto text = [v21](const Property &property) {
        return property.escaped ? unescaped(property.value, v21) : property.value;
    };
    // A structured value's parts (N, ORG, ADR), each part's list items (3.0 and 4.0 part them
    // with commas) joined by `join`.
    const auto parts = [v21](const Property &property, const QString &join) {
        // Empty components stay in the result, because N is read by position. Joined with a blank,
        // Lee;Ann;Marie,Rose gives Lee, Ann and Marie Rose; in 2.1 a comma is plain text and the
        // last stays Marie,Rose.
        QStringList out;
        const QStringList components = property.escaped
            ? splitEscaped(property.value, QLatin1Char(';'))
            : QStringList { property.value };
        for (const QString &component : components) {
            QStringList items;
            const QStringList listed = property.escaped && !v21
                ? splitEscaped(component, QLatin1Char(','))
                : QStringList { component };
            for (const QString &item : listed) {
                // Breaks are replaced after unescaping, since \n becomes a break only then.
                QString value = withoutBreaks(property.escaped ? unescaped(item, v21) : item);
                value = value.trimmed();
                // A comma at the end would be doubled by a join with commas, so "12 Main St,"
                // loses it.
                while (value.endsWith(QLatin1Char(',')))
                    value = value.chopped(1).trimmed();
                if (!value.isEmpty())
                    items << value;
            }
            out << items.join(join);
        }
        return out;
    };
    const auto joined = [](const QStringList &list, const QString &separator) {
        QStringList kept;
        for (const QString &item : list) {
            if (!item.isEmpty())
                kept << item;
        }
        return kept.join(separator);
    };
    const auto labelOf = [&groupLabels](const Property &property, const QString &fallback) {
        // A property without a group gets the fallback, as no label is stored under an empty
        // group.
        const QString custom = groupLabels.value(property.group);
        return custom.isEmpty() ? fallback : custom;
    };
    const auto has = [](const Property &property, const char *type) {
        return property.types.contains(QLatin1String(type));
    };

    // The name, and the property it came from when that is not FN or N.
    QString name;
    // Points into m_properties, which does not change in this method, so the address picks out
    // this very property later, even among equal ones.
    const Property *nameFrom = nullptr;
    for (const Property &property : m_properties) {
        if (property.name == QLatin1String("FN") && !isBlank(text(property))) {
            name = text(property);
            break;
        }
    }
    // The sources are tried in the order FN, N, ORG, EMAIL, and only while the name is blank. If
    // it is blank after all of them, make() marks the card skipped.
    for (const Property &property : m_properties) {
        if (!isBlank(name))
            break;
        if (property.name == QLatin1String("N")) {
            // parts() gives at least one entry, so four empty ones more make n.at(4) valid. N
            // holds family, given and additional names, prefix and suffix: Lee;Ann;Marie;Dr.;Jr.
            // becomes Dr. Ann Marie Lee Jr.
            const QStringList n = parts(property, QStringLiteral(" "))
                << QString() << QString() << QString() << QString();
            name = joined({ n.at(3), n.at(1), n.at(2), n.at(0), n.at(4) }, QStringLiteral(" "));
        }
    }
    for (const char *fallback : { "ORG", "EMAIL" }) {
        for (const Property &property : m_properties) {
            if (!isBlank(name))
                break;
            if (property.name == QLatin1String(fallback)) {
                name = property.name == QLatin1String("ORG")
                    ? joined(parts(property, QStringLiteral(", ")), QStringLiteral(", "))
                    : text(property).trimmed();
                nameFrom = &property;
            }
        }
    }

    QString phone, fax, notes;
    bool havePhone = false, haveFax = false;
    QStringList numbers, emails, organisations, titles, roles, addresses, webs, nicknames,
        birthdays;
    for (const Property &property : m_properties) {
        // An organisation or address already used as the name is not repeated in the notes; a
        // second one is still listed.
        if (&property == nameFrom)
            continue;
        const QString &which = property.name;
        if (which == QLatin1String("NOTE")) {
            appendLine(&notes, text(property));
        } else if (which == QLatin1String("TEL")) {
            QString number = text(property);
            // A URI (VALUE=uri, and vCard 4.0's tel: value) is not text: tel:+1-418-656-9254;
            // ext=102 is the number +1-418-656-9254 x102.
            const bool tel = property.value.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive);
            // Otherwise a value with tel: in front stays as it was written. Parameters other than
            // ext are left out of the number.
            if (tel && (property.uri || v40)) {
                const QStringList uri = property.value.mid(4).split(QLatin1Char(';'));
                number = QUrl::fromPercentEncoding(uri.first().toUtf8());
                for (const QString &parameter : uri.mid(1)) {
                    if (parameter.startsWith(QLatin1String("ext="), Qt::CaseInsensitive))
                        number += QLatin1String(" x")
                            + QUrl::fromPercentEncoding(parameter.mid(4).toUtf8());
                }
            }
            if (isBlank(number))
                continue;
            const bool home = has(property, "home"), work = has(property, "work");
            // Asked before the other kinds, so that a number with TYPE=work,fax does not take the
            // Phone box.
            if (has(property, "fax")) {
                if (!haveFax) {
                    fax = number;
                    haveFax = true;
                    continue;
                }
                numbers << labelled(labelOf(property,
                                        label(home     ? LabelHomeFax
                                                : work ? LabelWorkFax
                                                       : LabelFax)),
                    number);
            } else if (has(property, "pager")) {
                // A pager number goes to the notes even when it is the only number of the card.
                numbers << labelled(labelOf(property, label(LabelPager)), number);
            } else if (!havePhone) {
                phone = number;
                havePhone = true;
            } else {
                // The first match counts: a further number with TYPE=work,cell is labelled Mobile,
                // not Work phone.
                const Label kind = has(property, "cell") ? LabelMobile
                    : has(property, "car")               ? LabelCarPhone
                    : home                               ? LabelHomePhone
                    : work                               ? LabelWorkPhone
                                                         : LabelPhone;
                numbers << labelled(labelOf(property, label(kind)), number);
            }
        } else if (which == QLatin1String("EMAIL")) {
            if (!isBlank(text(property)))
                emails << labelled(labelOf(property, label(LabelEmail)), text(property).trimmed());
        } else if (which == QLatin1String("ORG")) {
            const QString organisation
                = joined(parts(property, QStringLiteral(", ")), QStringLiteral(", "));
            if (!organisation.isEmpty())
                organisations << labelled(label(LabelOrganisation), organisation);
        } else if (which == QLatin1String("ADR")) {
            // Empty parts drop out: ;;12 Main St;Springfield;;12345; gives 12 Main St,
            // Springfield, 12345.
            const QString address
                = joined(parts(property, QStringLiteral(", ")), QStringLiteral(", "));
            const Label kind = has(property, "home") ? LabelHomeAddress
                : has(property, "work")              ? LabelWorkAddress
                                                     : LabelAddress;
            if (!address.isEmpty())
                addresses << labelled(labelOf(property, label(kind)), address);
        } else {
            // FN, N, VERSION and X-ABLABEL come here too; they match no name below, so nothing is
            // written for them.
            const QString value = text(property).trimmed();
            if (value.isEmpty())
                continue;
            if (which == QLatin1String("TITLE"))
                titles << labelled(label(LabelTitle), value);
            else if (which == QLatin1String("ROLE"))
                roles << labelled(label(LabelRole), value);
            else if (which == QLatin1String("URL"))
                webs << labelled(labelOf(property, label(LabelWeb)), value);
            else if (which == QLatin1String("NICKNAME"))
                nicknames << labelled(label(LabelNickname), value);
            else if (which == QLatin1String("BDAY"))
                birthdays << labelled(label(LabelBirthday), value);
        }
    }
    // The NOTE texts already stand in notes, so they come first. The lines follow kind by kind in
    // this order, and within a kind as in the file; whole values that make() had to cut come last.
    for (const QStringList *lines : { &numbers, &emails, &organisations, &titles, &roles,
             &addresses, &webs, &nicknames, &birthdays }) {
        for (const QString &line : *lines)
            appendLine(&notes, line);
    }
    return make(name, phone, fax, notes, m_cardLine);
}
