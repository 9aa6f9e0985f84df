/*
 * Turns the rows of a CSV file into cards. fromHeader() reduces each column title to a key and
 * matches it against a table and patterns to give the column a role, while byPosition() gives
 * roles by place; both also set a source for each field, which setSource() can change afterwards.
 * card() then breaks a row into entries, lets the fields take theirs in a fixed order, and writes
 * what is left, apart from name parts, into the notes. An entry is marked when it is taken, so it
 * does not land in two fields or appear again in the notes.
 */
#include "CsvMapping.h"

#include "RecordStore.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

using Role = CsvMapping::Role;

// A header as a key: its letters and digits, lower case ("E-mail 2 Address" is
// "email2address", "first_name" is "firstname").
QString keyOf(const QString &header)
{
    QString key;
    key.reserve(header.size());
    for (const QChar c : header) {
        if (c.isLetterOrNumber())
            key.append(c.toLower());
    }
    return key;
}

// What a header key stands for. rank matters only among voice numbers, where candidates() and
// card() prefer the lower: a business number (1) goes before a mobile one (2).
struct Known
{
    Role role;
    int rank;
};

// The keys must be spelled as keyOf() makes them, in lower case without spaces or punctuation, or
// the lookup cannot find them. The table is built on the first call and shared by later ones.
const QHash<QString, Known> &knownHeaders()
{
    static const QHash<QString, Known> known {
        { "name", { Role::Name, 0 } },
        { "fullname", { Role::Name, 0 } },
        { "displayname", { Role::Name, 0 } },
        { "contactname", { Role::Name, 0 } },
        { "namecompanyname", { Role::Name, 0 } },
        { "firstname", { Role::FirstName, 0 } },
        { "givenname", { Role::FirstName, 0 } },
        { "forename", { Role::FirstName, 0 } },
        { "middlename", { Role::MiddleName, 0 } },
        { "additionalname", { Role::MiddleName, 0 } },
        { "lastname", { Role::LastName, 0 } },
        { "familyname", { Role::LastName, 0 } },
        { "surname", { Role::LastName, 0 } },
        { "company", { Role::Company, 0 } },
        { "companyname", { Role::Company, 0 } },
        { "organization", { Role::Company, 0 } },
        { "organisation", { Role::Company, 0 } },
        { "organizationname", { Role::Company, 0 } },
        { "organisationname", { Role::Company, 0 } },
        { "organization1name", { Role::Company, 0 } },
        { "firm", { Role::Company, 0 } },
        // Voice numbers, the one to prefer for the card's Phone first.
        { "phone", { Role::Phone, 0 } },
        { "telephone", { Role::Phone, 0 } },
        { "tel", { Role::Phone, 0 } },
        { "phonenumber", { Role::Phone, 0 } },
        { "telephonenumber", { Role::Phone, 0 } },
        { "primaryphone", { Role::Phone, 0 } },
        { "businessphone", { Role::Phone, 1 } },
        { "workphone", { Role::Phone, 1 } },
        { "officephone", { Role::Phone, 1 } },
        { "companymainphone", { Role::Phone, 1 } },
        { "mobile", { Role::Phone, 2 } },
        { "mobilephone", { Role::Phone, 2 } },
        { "mobilenumber", { Role::Phone, 2 } },
        { "cell", { Role::Phone, 2 } },
        { "cellphone", { Role::Phone, 2 } },
        { "homephone", { Role::Phone, 3 } },
        { "pager", { Role::Other, 0 } },
        { "pagernumber", { Role::Other, 0 } },
        { "notes", { Role::Notes, 0 } },
        { "note", { Role::Notes, 0 } },
        { "memo", { Role::Notes, 0 } },
        { "comments", { Role::Notes, 0 } },
        { "comment", { Role::Notes, 0 } },
        { "remarks", { Role::Notes, 0 } },
        // This program's own date, and what other programs keep for themselves.
        { "lastupdate", { Role::Ignored, 0 } },
        { "update", { Role::Ignored, 0 } },
        { "groupmembership", { Role::Ignored, 0 } },
        { "labels", { Role::Ignored, 0 } },
        { "photo", { Role::Ignored, 0 } },
        { "sensitivity", { Role::Ignored, 0 } },
        { "priority", { Role::Ignored, 0 } },
        { "initials", { Role::Ignored, 0 } },
        { "gender", { Role::Ignored, 0 } },
        { "billinginformation", { Role::Ignored, 0 } },
        { "mileage", { Role::Ignored, 0 } },
        { "directoryserver", { Role::Ignored, 0 } },
        { "fileas", { Role::Ignored, 0 } },
        { "categories", { Role::Ignored, 0 } },
        { "private", { Role::Ignored, 0 } },
    };
    return known;
}

// Google's numbered pairs: "Phone 1 - Type" (or "- Label") gives the kind of "Phone 1 -
// Value" row by row; an address comes formatted and in parts.
const QRegularExpression &typeHeader()
{
    // Group 1 is the kind and group 2 the number; joined as "phone1" they pair this column with
    // its value column in fromHeader(). A matching column is ignored as a value of its own even
    // when it has no partner.
    static const QRegularExpression pattern(
        QStringLiteral("^(phone|email|address|website|relation|event|im|customfield|"
                       "externalid|organization)(\\d+)(type|label)$"));
    return pattern;
}

const QRegularExpression &valueHeader()
{
    // The two alternatives fill different groups, and a non-empty group 3 is how fromHeader()
    // tells an address: "phone2value" gives "phone" and "2" in groups 1 and 2, "address1formatted"
    // gives "address" and "1" in groups 3 and 4.
    static const QRegularExpression pattern(QStringLiteral(
        "^(phone|email|website|relation|event|im|customfield|externalid)(\\d+)value$|"
        "^(address)(\\d+)formatted$"));
    return pattern;
}

const QRegularExpression &addressPartHeader()
{
    static const QRegularExpression pattern(QStringLiteral(
        "^address(\\d+)(street|city|pobox|region|postalcode|country|extendedaddress)$"));
    return pattern;
}

// An exact match in the table wins; only a key it lacks is searched for words, and there the order
// of the tests decides: "homefax" is a fax, while "otherphone" falls through to a voice number of
// rank 4, behind the ranks in the table.
Known recognise(const QString &key)
{
    const auto found = knownHeaders().constFind(key);
    if (found != knownHeaders().constEnd())
        return *found;
    // This has to come before the test for "phone": "phoneticfirstname" contains that word too and
    // would be taken for a voice number.
    if (key.contains(QLatin1String("yomi")) || key.contains(QLatin1String("phonetic")))
        return { Role::Ignored, 0 };
    if (key.contains(QLatin1String("email"))) {
        if (key.endsWith(QLatin1String("type")) || key.endsWith(QLatin1String("displayname"))
            || key.endsWith(QLatin1String("label")))
            return { Role::Ignored, 0 };
        return { Role::Email, 0 };
    }
    if (key.contains(QLatin1String("fax")))
        return { Role::Fax, 0 };
    if (key.contains(QLatin1String("pager")))
        return { Role::Other, 0 };
    if (key.contains(QLatin1String("phone")))
        return { Role::Phone, 4 };
    return { Role::Other, 0 };
}

bool isKnown(const QString &header)
{
    const QString key = keyOf(header);
    // An e-mail address is a value, however its words read.
    if (key.isEmpty() || header.contains(QLatin1Char('@')))
        return false;
    // recognise() returns Other for a key it does not know, but also for some that it does, hence
    // the separate look in the table: "pager" counts as known because it is listed there.
    return knownHeaders().contains(key) || typeHeader().match(key).hasMatch()
        || valueHeader().match(key).hasMatch() || recognise(key).role != Role::Other;
}

// One value of a row, on its way to a field or a labelled line.
struct Entry
{
    int column;
    Role role;
    QString value;
    QString label;
    int rank = 0;
    bool used = false;
};

} // namespace

CsvMapping CsvMapping::fromHeader(const QStringList &header)
{
    CsvMapping mapping;
    QHash<QString, int> typeColumns; // "phone1" -> its type column
    QSet<QString> formatted; // "1" for an address 1 that comes formatted
    // A first pass over the whole header, because a type column may stand after its value and a
    // formatted address after its parts; the second pass needs both facts before it gives out
    // roles.
    for (int c = 0; c < header.size(); ++c) {
        const QString key = keyOf(header.at(c));
        const QRegularExpressionMatch type = typeHeader().match(key);
        if (type.hasMatch())
            typeColumns.insert(type.captured(1) + type.captured(2), c);
        const QRegularExpressionMatch value = valueHeader().match(key);
        if (value.hasMatch() && !value.captured(3).isEmpty())
            formatted.insert(value.captured(4));
    }
    for (int c = 0; c < header.size(); ++c) {
        Column column;
        column.title = header.at(c).trimmed();
        const QString key = keyOf(header.at(c));
        const QRegularExpressionMatch value = valueHeader().match(key);
        const QRegularExpressionMatch part = addressPartHeader().match(key);
        if (typeHeader().match(key).hasMatch()) {
            column.role = Role::Ignored; // read as the kind of its value
        } else if (value.hasMatch()) {
            const bool address = !value.captured(3).isEmpty();
            const QString kind = address ? value.captured(3) : value.captured(1);
            const QString number = address ? value.captured(4) : value.captured(2);
            column.typeColumn = typeColumns.value(kind + number, -1);
            if (kind == QLatin1String("phone")) {
                column.role = Role::Phone;
                column.word = CardMaking::label(CardMaking::LabelPhone);
            } else if (kind == QLatin1String("email")) {
                column.role = Role::Email;
                column.word = CardMaking::label(CardMaking::LabelEmail);
            } else {
                column.role = Role::Other;
                column.word = kind == QLatin1String("address")
                    ? CardMaking::label(CardMaking::LabelAddress)
                    : kind == QLatin1String("website")
                    ? CardMaking::label(CardMaking::LabelWeb)
                    : column.title.left(
                        column.title.indexOf(QRegularExpression(QStringLiteral("\\s*\\d"))));
            }
        } else if (part.hasMatch()) {
            // The parts repeat the formatted address of the same number, so they are dropped
            // beside it; without such a column each part is kept as a value of its own.
            column.role = formatted.contains(part.captured(1)) ? Role::Ignored : Role::Other;
        } else {
            const Known known = recognise(key);
            column.role = key.isEmpty() ? Role::Other : known.role;
            column.rank = known.rank;
        }
        mapping.m_columns.append(column);
    }
    mapping.chooseSources();
    return mapping;
}

CsvMapping CsvMapping::byPosition(int columns)
{
    static const Role roles[] = { Role::Name, Role::Phone, Role::Fax, Role::Notes };
    CsvMapping mapping;
    for (int c = 0; c < columns; ++c) {
        Column column;
        column.title = CardMaking::label(CardMaking::LabelColumn).arg(c + 1);
        column.role = c < 4 ? roles[c] : Role::Other;
        mapping.m_columns.append(column);
    }
    // Field number and column number are one and the same here, so RecordStore's Name, Phone, Fax
    // and Memo have to be 0 to 3, in the order of the roles above. With 2 columns the sources are
    // 0, 1, None and None.
    for (int field = 0; field < FieldCount; ++field)
        mapping.m_sources[field] = field < columns ? field : None;
    return mapping;
}

bool CsvMapping::isHeader(const QStringList &row)
{
    const int known = int(std::count_if(row.begin(), row.end(), isKnown));
    // qMin() lets a one-column row pass with a single known name, and known > 0 turns away an
    // empty row, for which the minimum is 0. Of "Name", "Phone" and "Birthday" two are known,
    // which is enough; one known word among several cells could just as well be data.
    return known >= qMin(2, int(row.size())) && known > 0;
}

QString CsvMapping::title(int column) const
{
    if (column >= 0 && column < m_columns.size())
        return m_columns.at(column).title;
    return CardMaking::label(CardMaking::LabelColumn).arg(column + 1);
}

CsvMapping::Role CsvMapping::role(int column) const
{
    return column >= 0 && column < m_columns.size() ? m_columns.at(column).role : Role::Other;
}

int CsvMapping::source(int field) const
{
    return field >= 0 && field < FieldCount ? m_sources[field] : None;
}

void CsvMapping::setSource(int field, int source)
{
    if (field >= 0 && field < FieldCount)
        m_sources[field] = source;
}

QVector<int> CsvMapping::candidates(int field) const
{
    QVector<int> columns;
    const auto add = [&](Role role) {
        for (int c = 0; c < m_columns.size(); ++c) {
            if (m_columns.at(c).role == role)
                columns.append(c);
        }
    };
    switch (field) {
    case RecordStore::Name:
        for (Role role : { Role::Name, Role::FirstName, Role::MiddleName, Role::LastName,
                 Role::Company, Role::Email })
            add(role);
        break;
    case RecordStore::Phone:
        add(Role::Phone);
        // Stable, so that columns of equal rank keep the order of the file: Mobile Phone (2), Home
        // Phone (3), Business Phone (1) and Work Phone (1) come out as business, work, mobile,
        // home.
        std::stable_sort(columns.begin(), columns.end(),
            [this](int a, int b) { return m_columns.at(a).rank < m_columns.at(b).rank; });
        break;
    case RecordStore::Fax:
        // A typed number is a fax on the rows whose kind says so.
        for (int c = 0; c < m_columns.size(); ++c) {
            const Column &column = m_columns.at(c);
            if (column.role == Role::Fax || (column.role == Role::Phone && column.typeColumn >= 0))
                columns.append(c);
        }
        break;
    case RecordStore::Memo:
        add(Role::Notes);
        break;
    }
    return columns;
}

// Sets the starting sources from the roles, for card() to read and setSource() to replace. A
// header of Name, Business Phone, Mobile Phone and Notes gives column 0 for the name, Automatic
// for the phone since two columns compete, None for the fax and column 3 for the notes.
void CsvMapping::chooseSources()
{
    const auto first = [this](Role role) {
        for (int c = 0; c < m_columns.size(); ++c) {
            if (m_columns.at(c).role == role)
                return c;
        }
        return int(None);
    };
    // One plain column is shown as the source; several, or numbers whose kind changes row by
    // row, are chosen among on each row.
    const auto numberSource = [this](const QVector<int> &candidates) {
        if (candidates.isEmpty())
            return int(None);
        if (candidates.size() == 1 && m_columns.at(candidates.first()).typeColumn < 0)
            return candidates.first();
        return int(Automatic);
    };
    const int name = first(Role::Name);
    m_sources[RecordStore::Name] = name >= 0 ? name : Automatic;
    m_sources[RecordStore::Phone] = numberSource(candidates(RecordStore::Phone));
    m_sources[RecordStore::Fax] = numberSource(candidates(RecordStore::Fax));
    m_sources[RecordStore::Memo] = first(Role::Notes);
}

// Works in two steps. The row first becomes a list of entries in column order, complete before one
// is picked, since the helpers below hand out pointers into the list that adding to it could
// invalidate. Then the fields take their entries, the name first and the notes last. A column
// chosen for both name and phone therefore gives its value to the name.
ImportedCard CsvMapping::card(const QStringList &row, qint64 line) const
{
    const auto cell = [&row](int c) { return c >= 0 && c < row.size() ? row.at(c) : QString(); };

    // Every value that is not blank, Google's lists (" ::: ") one by one.
    static const Column beyond; // a cell past the header's columns
    QVector<Entry> entries;
    const int columns = int(qMax(row.size(), m_columns.size()));
    entries.reserve(columns);
    for (int c = 0; c < columns; ++c) {
        const QString value = cell(c);
        // Outlook writes 0/0/00 into every date it does not have.
        if (CardMaking::isBlank(value) || value == QLatin1String("0/0/00"))
            continue;
        const Column &column = c < m_columns.size() ? m_columns.at(c) : beyond;
        if (column.role == Role::Ignored)
            continue;
        if (column.typeColumn < 0 && column.word.isEmpty()) {
            entries.append({ c, column.role, value, c < m_columns.size() ? column.title : title(c),
                column.rank });
            continue;
        }
        QString kind = cell(column.typeColumn).trimmed();
        if (kind.startsWith(QLatin1String("* ")))
            kind.remove(0, 2); // Google marks the primary one so
        // The kind decides the role for this row only: "* Work Fax" in the type column makes the
        // value a fax, which best() then leaves out when it looks for a phone.
        Role role = column.role;
        if (role == Role::Phone && kind.contains(QLatin1String("fax"), Qt::CaseInsensitive))
            role = Role::Fax;
        else if (role == Role::Phone && kind.contains(QLatin1String("pager"), Qt::CaseInsensitive))
            role = Role::Other;
        const QString word = column.word.isEmpty() ? column.title : column.word;
        const QString label
            = kind.isEmpty() ? word : word + QLatin1String(" (") + kind + QLatin1Char(')');
        // Each part is an entry of its own under the same label: of "555 0100 ::: 555 0101" the
        // first may become the phone while the second goes to the notes.
        for (const QString &part : value.split(QLatin1String(" ::: "), Qt::SkipEmptyParts))
            entries.append({ c, role, part, label, column.rank });
    }

    const auto fromColumn = [&entries](int column) -> Entry * {
        for (Entry &entry : entries) {
            if (entry.column == column && !entry.used)
                return &entry;
        }
        return nullptr;
    };
    const auto best = [&entries](Role role) -> Entry * {
        Entry *found = nullptr;
        for (Entry &entry : entries) {
            if (entry.role == role && !entry.used && (!found || entry.rank < found->rank))
                found = &entry;
        }
        return found;
    };
    const auto take = [](Entry *entry) {
        entry->used = true;
        return entry->value;
    };
    // A chosen column that is blank on this row leaves the result empty and does not fall back on
    // other columns; only the name has fallbacks, further down. A source of None reaches the last
    // return.
    const auto chosen = [&](int field, Role role) {
        const int source = m_sources[field];
        if (source >= 0) {
            Entry *entry = fromColumn(source);
            return entry ? take(entry) : QString();
        }
        if (source == Automatic) {
            Entry *entry = best(role);
            return entry ? take(entry) : QString();
        }
        return QString();
    };

    QString name = chosen(RecordStore::Name, Role::Name);
    if (CardMaking::isBlank(name)) {
        QStringList parts;
        for (Entry &entry : entries) {
            if (entry.role == Role::FirstName || entry.role == Role::MiddleName
                || entry.role == Role::LastName)
                parts << take(&entry).trimmed();
        }
        name = parts.join(QLatin1Char(' '));
    }
    // A company or e-mail address that serves as the name is taken like other entries, so the
    // notes do not repeat it.
    for (Role role : { Role::Name, Role::Company, Role::Email }) {
        if (!CardMaking::isBlank(name))
            break;
        if (Entry *entry = best(role))
            name = take(entry);
    }
    const QString phone = chosen(RecordStore::Phone, Role::Phone);
    const QString fax = chosen(RecordStore::Fax, Role::Fax);
    QString notes = chosen(RecordStore::Memo, Role::Notes);
    // These lines follow the text taken from the notes column, in column order: a mobile number
    // that lost to a business number shows up here under its own title.
    for (const Entry &entry : entries) {
        // First and last names are the name again, once a name column gave it.
        if (entry.used || entry.role == Role::FirstName || entry.role == Role::MiddleName
            || entry.role == Role::LastName)
            continue;
        CardMaking::appendLine(&notes, CardMaking::labelled(entry.label, entry.value));
    }
    return CardMaking::make(name, phone, fax, notes, line);
}
