/*
 * Checks how CSV text becomes cards, from the encoding and the separator through quotes and line
 * numbers to the choice of columns for Name, Phone, Fax and Notes. Most tests are tables: a file
 * given as bytes is read to its end, and the fields of its cards, put in a fixed order by
 * fieldsOf(), are compared with those expected. Where the reader's own findings matter, such as
 * its separator, header or mapping, csv() gives access to them. The last two tests change those
 * findings after a first reading, then call restart() and read the cards again.
 */
#include "CsvReader.h"
#include "ReadCards.h"
#include "RecordStore.h"

#include <QStringDecoder>
#include <QTest>

using ReadCards::readAll;

namespace {

// Puts the fields in the order Name, Phone, Fax, Notes, whatever their places in the record. Last
// Update is left out.
QStringList fieldsOf(const ImportedCard &card)
{
    return { card.fields[RecordStore::Name], card.fields[RecordStore::Phone],
        card.fields[RecordStore::Fax], card.fields[RecordStore::Memo] };
}

// Copies the UTF-16 units as they lie in memory, so the bytes agree with the mark FF FE on a
// little-endian machine. Each unit is two bytes, and a character outside the basic plane counts as
// two units.
QByteArray utf16le(const QString &text)
{
    QByteArray bytes("\xff\xfe");
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return bytes;
}

CsvReader *csv(CardReader *reader)
{
    return dynamic_cast<CsvReader *>(reader);
}

} // namespace

class TestCsvReader : public QObject
{
    Q_OBJECT

private slots:
    void encodings_data();
    void encodings();
    void windows1252Table();
    void separators_data();
    void separators();
    void quoting_data();
    void quoting();
    void headers_data();
    void headers();
    void emptyRowsAreCountedNotCards();
    void rowWithoutNameIsSkipped();
    void longValuesAreCutIntoNotes();
    void mappingChosenAnew();
    void headerAndSeparatorChosenAnew();
};

// `names` lists the Name of every card in the file, in order, so a card lost or added shows up as
// well as a wrongly decoded letter.
void TestCsvReader::encodings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("UTF-8") << QByteArray("Name,Phone\nZoë Müller,1\nŁukasz,2\n")
                           << QStringList { "Zoë Müller", "Łukasz" };
    QTest::newRow("UTF-8 with a byte order mark")
        << QByteArray("\xef\xbb\xbfName,Phone\r\nZoë,1\r\n") << QStringList { "Zoë" };
    // E7 and FC begin no valid UTF-8 when a plain letter follows, so these bytes cannot be taken
    // for it. 80, 93, 94 and 9F lie in the range where Windows-1252 differs from Latin-1.
    QTest::newRow("Windows-1252 from Excel: accents, euro, curly quotes")
        << QByteArray("Name;Phone\r\nFran\xe7ois M\xfcller;1\r\n\x80 \x93Q\x94 \x9f;2\r\n")
        << QStringList { "François Müller", "€ “Q” Ÿ" };
    // The whole file decides: a file whose first 200 kB are plain ASCII and whose last row is
    // Windows-1252 is read as Windows-1252 from its first byte.
    QByteArray late("Name,Phone\n");
    for (int i = 0; i < 10000; ++i)
        late += "Smith John " + QByteArray::number(i) + ",555\n";
    // EB followed by a comma is not valid UTF-8. This single byte settles the encoding of all 10
    // 001 rows.
    late += "Zo\xeb,1\n";
    QStringList lateNames;
    for (int i = 0; i < 10000; ++i)
        lateNames << "Smith John " + QString::number(i);
    lateNames << "Zoë";
    QTest::newRow("Windows-1252 only in the last row") << late << lateNames;
    QTest::newRow("UTF-16 with a byte order mark, tabs (Excel's Unicode text)")
        << utf16le(QStringLiteral("Name\tPhone\r\nΟδυσσέας\t1\r\n東京商事\t2\r\n"))
        << QStringList { "Οδυσσέας", "東京商事" };
}

void TestCsvReader::encodings()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, names);
    const ReadCards::Result read = readAll(file, QStringLiteral("x.csv"), 1000);
    QCOMPARE(read.error, CardReader::Error::None);
    QStringList got;
    for (const ImportedCard &card : read.cards)
        got << card.fields[RecordStore::Name];
    QCOMPARE(got, names);
}

// Windows-1252's 32 characters at 0x80-0x9F, against Qt's own converter where it has one (ICU),
// and a few by hand.
void TestCsvReader::windows1252Table()
{
    QCOMPARE(TextInput::windows1252(0x80), QChar(0x20ac));
    QCOMPARE(TextInput::windows1252(0x8a), QChar(0x0160));
    // No character is assigned to 0x81; it passes through as the control character of the same
    // number. 0xE9 and 0x41 below keep their numbers too.
    QCOMPARE(TextInput::windows1252(0x81), QChar(0x0081));
    QCOMPARE(TextInput::windows1252(0x9f), QChar(0x0178));
    QCOMPARE(TextInput::windows1252(0xe9), QChar(0x00e9));
    QCOMPARE(TextInput::windows1252(0x41), QChar('A'));
    // Not every Qt build has this converter. The checks by hand stand above, so they have run even
    // where the comparison is skipped.
    QStringDecoder icu("windows-1252");
    if (!icu.isValid())
        QSKIP("this Qt has no Windows-1252 converter to compare with");
    QByteArray all;
    // Starts at 1, which leaves out NUL: 255 bytes are compared.
    for (int byte = 1; byte < 256; ++byte)
        all.append(char(byte));
    QCOMPARE(TextInput::fromWindows1252(all), icu.decode(all));
}

// `fields` belongs to the first card alone; the further rows are there to give the choice of a
// separator more to go on.
void TestCsvReader::separators_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QStringList>("fields");

    // The header has three commas and no semicolon, while the row under it has both.
    QTest::newRow("comma, semicolons in the notes")
        << QByteArray("Name,Phone,Fax,Notes\nA,1,2,x; y; z\n") << ","
        << QStringList { "A", "1", "2", "x; y; z" };
    QTest::newRow("semicolon, commas in the notes")
        << QByteArray("Name;Phone;Fax;Notes\r\nA;1;2;x, y, z\r\nB;3;4;u, v\r\n") << ";"
        << QStringList { "A", "1", "2", "x, y, z" };
    QTest::newRow("tab") << QByteArray("Name\tPhone\tFax\tNotes\nA, B\t1\t2\tx;y\n") << "\t"
                         << QStringList { "A, B", "1", "2", "x;y" };
    // The sep= line names the separator and is then gone: it is neither the header nor a card, and
    // the line after it gives the titles.
    QTest::newRow("Excel's sep= line") << QByteArray("sep=|\r\nName|Phone\r\nA, B;C|1\r\n") << "|"
                                       << QStringList { "A, B;C", "1", "", "" };
    // Counted with the quoted text, the first row would have three commas against one semicolon.
    // Only the semicolons stand outside quotes.
    QTest::newRow("quoted separators do not count")
        << QByteArray("Name;Notes\n\"a,b,c\";\"d,e\"\n\"f,g\";h\n") << ";"
        << QStringList { "a,b,c", "", "", "d,e" };
    // With no separator anywhere in the file, the comma is the answer.
    QTest::newRow("one column") << QByteArray("Name\nAnn Lee\n") << ","
                                << QStringList { "Ann Lee", "", "", "" };
}

void TestCsvReader::separators()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, separator);
    QFETCH(QStringList, fields);
    const std::unique_ptr<CardReader> reader = ReadCards::readerOf(file, "x.csv");
    const ReadCards::Result read = readAll(*reader);
    QCOMPARE(read.error, CardReader::Error::None);
    // The table holds the separator as a string of one character, from which front() takes the
    // QChar.
    QCOMPARE(csv(reader.get())->separator(), separator.front());
    QVERIFY(!read.cards.isEmpty());
    QCOMPARE(fieldsOf(read.cards.first()), fields);
}

// The fifth string of an expected card is the line on which its row begins.
void TestCsvReader::quoting_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<QStringList>>("cards"); // Name, Phone, Fax, Notes, line
    const QByteArray header = "Name,Phone,Fax,Notes\r\n";

    QTest::newRow("separators, doubled quotes, line breaks in quotes")
        << header + "\"Smith, John\",\"555 \"\"0100\"\"\",,\"line 1\r\nline 2\nline 3\"\r\nB,,,\r\n"
        << QList<QStringList> { { "Smith, John", "555 \"0100\"", "", "line 1\r\nline 2\nline 3",
                                    "2" },
               { "B", "", "", "", "5" } };
    QTest::newRow("lines ending in CR alone, a CR inside quotes")
        << QByteArray("Name,Notes\rA,\"x\ry\"\rB,z\r")
        << QList<QStringList> { { "A", "", "", "x\ry", "2" }, { "B", "", "", "z", "4" } };
    // A quote opens a quoted part only at the start of a cell; further in it is an ordinary
    // character. Text after the closing quote is joined on, so "12"34 becomes 1234.
    QTest::newRow("quotes inside an unquoted cell, text after the closing quote")
        << header + "5'10\" tall,\"12\"34,,a\"b\r\n"
        << QList<QStringList> { { "5'10\" tall", "1234", "", "a\"b", "2" } };
    // Missing cells are empty fields. The fifth cell of the second row has no title, so it goes to
    // the notes after the 4, under the number of its column.
    QTest::newRow("the last row without a line break, cells missing and over")
        << header + "A,1\r\nB,2,3,4,5"
        << QList<QStringList> { { "A", "1", "", "", "2" },
               { "B", "2", "3", "4\nColumn 5: 5", "3" } };
    QTest::newRow("a cell guarded against spreadsheets, and one merely beginning with '")
        << header + "'=SUM(A1),'+1 555,'-2,\"'@x\r\n''=y\"\r\n'90s,,,\r\n"
        << QList<QStringList> { { "=SUM(A1)", "+1 555", "-2", "@x\r\n''=y", "2" },
               { "'90s", "", "", "", "4" } };
    QTest::newRow("blanks kept") << header + "  A  , 1 ,,\" x \"\r\n"
                                 << QList<QStringList> { { "  A  ", " 1 ", "", " x ", "2" } };
}

void TestCsvReader::quoting()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<QStringList>, cards);
    const ReadCards::Result read = readAll(file, "x.csv");
    QCOMPARE(read.error, CardReader::Error::None);
    QList<QStringList> got;
    for (const ImportedCard &card : read.cards)
        got << (fieldsOf(card) << QString::number(card.line));
    QCOMPARE(got, cards);
}

void TestCsvReader::headers_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("header");
    QTest::addColumn<QStringList>("fields");

    // The date column is recognised and dropped; an unknown column would have left a titled line
    // in the notes.
    QTest::newRow("this program's export")
        << QByteArray("Name,Phone,Fax,Notes,Last Update\r\nA,1,2,n,12/14/2025\r\n") << true
        << QStringList { "A", "1", "2", "n" };
    // Without a header the columns are taken by position, and the first line is already a card.
    QTest::newRow("no header: Name, Phone, Fax, Notes, then the rest")
        << QByteArray("Smith John,555-0100,555-0199,owes money,extra\n") << false
        << QStringList { "Smith John", "555-0100", "555-0199", "owes money\nColumn 5: extra" };
    // The name is put together from First Name and Last Name, with the title Mr. left to the
    // notes. Columns without a field of their own follow the notes, each under its title. Empty
    // cells give no line, and neither do values that say nothing here, such as 0/0/00,
    // Unspecified, Normal and False.
    QTest::newRow("Outlook")
        << QByteArray(
               "\"Title\",\"First Name\",\"Middle Name\",\"Last Name\",\"Suffix\",\"Company\","
               "\"Department\",\"Job Title\",\"Business Street\",\"Business City\",\"Business "
               "State\",\"Business Postal Code\",\"Business Country/Region\",\"Assistant's "
               "Phone\",\"Business Fax\",\"Business Phone\",\"Business Phone "
               "2\",\"Callback\",\"Car Phone\",\"Company Main Phone\",\"Home Fax\",\"Home "
               "Phone\",\"Home Phone 2\",\"ISDN\",\"Mobile Phone\",\"Other Fax\",\"Other "
               "Phone\",\"Pager\",\"Primary Phone\",\"Radio Phone\",\"TTY/TDD "
               "Phone\",\"Telex\",\"Anniversary\",\"Birthday\",\"Categories\",\"E-mail "
               "Address\",\"E-mail Type\",\"E-mail Display "
               "Name\",\"Gender\",\"Notes\",\"Priority\",\"Private\",\"Sensitivity\",\"Web "
               "Page\"\r\n"
               "\"Mr.\",\"John\",\"\",\"Smith\",\"\",\"Acme Ltd\",\"Sales\",\"Buyer\",\"1 Main "
               "St\",\"Peoria\",\"IL\",\"61602\",\"USA\",\"\",\"(309) 555-0199\",\"(309) "
               "555-0100\",\"\",\"\",\"\",\"\",\"\",\"(309) 555-0111\",\"\",\"\",\"(309) "
               "555-0122\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"0/0/00\",\"0/0/00\",\"\","
               "\"john@acme.example\",\"SMTP\",\"John Smith "
               "(john@acme.example)\",\"Unspecified\",\"Owes "
               "$1250\",\"Normal\",\"False\",\"Normal\",\"\"\r\n")
        << true
        << QStringList { "John Smith", "(309) 555-0100", "(309) 555-0199",
               "Owes $1250\nTitle: Mr.\nCompany: Acme Ltd\nDepartment: Sales\nJob Title: "
               "Buyer\nBusiness Street: 1 Main St\nBusiness City: Peoria\nBusiness State: "
               "IL\nBusiness Postal Code: 61602\nBusiness Country/Region: USA\nHome Phone: "
               "(309) 555-0111\nMobile Phone: (309) 555-0122\nE-mail Address: "
               "john@acme.example" };
    // Two numbers share one cell, parted by ":::": the first becomes the Phone, the second goes to
    // the notes. The type beside a number decides where it goes, so the one marked Work Fax fills
    // Fax. Types also serve as labels, without their asterisk. The parts of the name and of the
    // address are not repeated, as both are there in full.
    QTest::newRow("Google Contacts")
        << QByteArray(
               "Name,Given Name,Additional Name,Family Name,Yomi Name,Given Name Yomi,Additional "
               "Name Yomi,Family Name Yomi,Name Prefix,Name Suffix,Initials,Nickname,Short "
               "Name,Maiden Name,Birthday,Gender,Location,Billing Information,Directory "
               "Server,Mileage,Occupation,Hobby,Sensitivity,Priority,Subject,Notes,Language,"
               "Photo,Group Membership,E-mail 1 - Type,E-mail 1 - Value,Phone 1 - Type,Phone "
               "1 - Value,Phone 2 - Type,Phone 2 - Value,Phone 3 - Type,Phone 3 - Value,Address "
               "1 - Type,Address 1 - Formatted,Address 1 - Street,Address 1 - City,Address 1 - "
               "PO Box,Address 1 - Region,Address 1 - Postal Code,Address 1 - Country,Address 1 "
               "- Extended Address,Organization 1 - Type,Organization 1 - Name,Organization 1 - "
               "Yomi Name,Organization 1 - Title,Organization 1 - Department,Organization 1 - "
               "Symbol,Organization 1 - Location,Organization 1 - Job Description,Website 1 - "
               "Type,Website 1 - Value\n"
               "Zoë Anaïs Ng,Zoë,,Ng,,,,,,,,,,,1980-03-22,,,,,,,,,,,Met at court,,,* "
               "myContacts,* Home,zoe@example.com,Mobile,555 0101 ::: 555 0102,Work "
               "Fax,555 0199,Home,555 0111,Home,\"12 Rue X\nMontréal\",12 Rue "
               "X,Montréal,,,,,,,Peoria Bonds,,Clerk,,,,,Profile,http://example.com/zoe\n")
        << true
        << QStringList { "Zoë Anaïs Ng", "555 0101", "555 0199",
               "Met at court\nBirthday: 1980-03-22\nE-mail (Home): zoe@example.com\nPhone "
               "(Mobile): 555 0102\nPhone (Home): 555 0111\nAddress (Home): 12 Rue "
               "X\nMontréal\nOrganization 1 - Name: Peoria Bonds\nOrganization 1 - Title: "
               "Clerk\nWeb (Profile): http://example.com/zoe" };
    // The fax number comes first in the row, yet Phone gets the second number: the label decides,
    // not the order. File As is not used for the name, which is made of First Name and Last Name.
    QTest::newRow("Google Contacts since 2024")
        << QByteArray("First Name,Middle Name,Last Name,Phonetic First Name,Phonetic Middle "
                      "Name,Phonetic Last Name,Name Prefix,Name Suffix,Nickname,File "
                      "As,Organization Name,Organization Title,Organization "
                      "Department,Birthday,Notes,Photo,Labels,E-mail 1 - Label,E-mail 1 - "
                      "Value,Phone 1 - Label,Phone 1 - Value,Phone 2 - Label,Phone 2 - Value\n"
                      "Hans,,Müller,,,,,,,Müller Hans,Müller GmbH,,,,,,* myContacts,Work,"
                      "hans@mueller.example,Work Fax,+49 30 1234,Mobile,+49 170 5555\n")
        << true
        << QStringList { "Hans Müller", "+49 170 5555", "+49 30 1234",
               "Organization Name: Müller GmbH\nE-mail (Work): hans@mueller.example" };
    // The header ends in a comma, so there is a last column without a title; being empty, it
    // leaves nothing in the notes. The work number takes Phone and the mobile number is kept in
    // the notes.
    QTest::newRow("Thunderbird")
        << QByteArray("First Name,Last Name,Display Name,Nickname,Primary Email,Secondary "
                      "Email,Screen Name,Work Phone,Home Phone,Fax Number,Pager Number,Mobile "
                      "Number,Job Title,Department,Organization,Web Page 1,Notes,\n"
                      "Anna,Kowalska,Anna Kowalska,,anna@example.pl,,,22 555 0100,,22 555 "
                      "0199,,601 555 000,,,Biuro Sp. z o.o.,,notatka,\n")
        << true
        << QStringList { "Anna Kowalska", "22 555 0100", "22 555 0199",
               "notatka\nPrimary Email: anna@example.pl\nMobile Number: 601 555 000\n"
               "Organization: Biuro Sp. z o.o." };
    // The company stands in as the name, and is then not repeated in the notes.
    QTest::newRow("a company without a person's name")
        << QByteArray("First Name,Last Name,Company,Phone\n,,Peoria Bail Bonds,309\n") << true
        << QStringList { "Peoria Bail Bonds", "309", "", "" };
    QTest::newRow("nothing but an e-mail address") << QByteArray(
        "Name,E-mail\n,ann@example.com\n") << true << QStringList { "ann@example.com", "", "", "" };
    // "Mobile" alone could pass for a title, but the address beside it is a value, so the row is
    // kept as a card.
    QTest::newRow("a first row of values that read like names is no header")
        << QByteArray("Mobile,ann@phone.example\nB,x\n") << false
        << QStringList { "Mobile", "ann@phone.example", "", "" };
}

void TestCsvReader::headers()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, header);
    QFETCH(QStringList, fields);
    const std::unique_ptr<CardReader> reader = ReadCards::readerOf(file, "x.csv");
    const ReadCards::Result read = readAll(*reader);
    QCOMPARE(read.error, CardReader::Error::None);
    QCOMPARE(csv(reader.get())->hasHeader(), header);
    QVERIFY(!read.cards.isEmpty());
    QCOMPARE(fieldsOf(read.cards.first()), fields);
}

void TestCsvReader::emptyRowsAreCountedNotCards()
{
    const ReadCards::Result read
        = readAll("Name,Phone\r\n\r\nA,1\r\n , \r\n,,,\r\nB,2\r\n\r\n", "x.csv");
    QCOMPARE(read.error, CardReader::Error::None);
    QCOMPARE(read.cards.size(), 2);
    QCOMPARE(read.emptyRows, 4);
    QCOMPARE(read.cards.at(1).line, 6);
}

void TestCsvReader::rowWithoutNameIsSkipped()
{
    const ReadCards::Result read = readAll("Name,Phone\n,555\nA,1\n", "x.csv");
    QCOMPARE(read.cards.size(), 2);
    // The row is handed over with its other fields and a mark, not dropped, so a caller has to
    // look at `skipped` before it stores a card.
    QVERIFY(read.cards.at(0).skipped);
    QCOMPARE(read.cards.at(0).fields[RecordStore::Phone], QStringLiteral("555"));
    QVERIFY(!read.cards.at(1).skipped);
}

// What does not fit its box is cut at a character's edge (an emoji of two UTF-16 units, a
// letter with its accent as a mark of its own) and kept whole in the notes.
void TestCsvReader::longValuesAreCutIntoNotes()
{
    const QString name30
        = QString("Łukasz Nowak-Wiśniewski 🙂🙂🙂🙂 ") + QString::fromUtf8("e\xcc\x81");
    // 30 characters to the eye but 35 UTF-16 units: each of the four emoji takes two, and the
    // accent of the last letter is one of its own. A limit counted in units would cut this name.
    QCOMPARE(CardMaking::visibleLength(name30), 30);
    const QString name31 = name30 + "x";
    const QString phone = "+48 (22) 555 01 42 wew. 17";
    const ReadCards::Result read = readAll(
        ("Name,Phone,Notes\n\"" + name30 + "\",1,\n\"" + name31 + "\"," + phone + ",old\n")
            .toUtf8(),
        "x.csv");
    QCOMPARE(read.cards.size(), 2);
    QCOMPARE(read.cards.at(0).fields[RecordStore::Name], name30);
    QVERIFY(!read.cards.at(0).cut);
    const ImportedCard &cut = read.cards.at(1);
    QVERIFY(cut.cut);
    // Only the x goes. The cut falls after the accent and not between it and its e.
    QCOMPARE(cut.fields[RecordStore::Name], name30);
    // Phone holds 20 characters, of the 26 given.
    QCOMPARE(cut.fields[RecordStore::Phone], QStringLiteral("+48 (22) 555 01 42 w"));
    // The notes from the file come first, then the full values, each on a line of its own in the
    // order of the fields.
    QCOMPARE(cut.fields[RecordStore::Memo], QString("old\nName: " + name31 + "\nPhone: " + phone));
}

// The window shows the mapping and lets it be changed: the cards are then made anew.
void TestCsvReader::mappingChosenAnew()
{
    const std::unique_ptr<CardReader> reader = ReadCards::readerOf(
        "Company,Business Phone,Mobile Phone,Comments\nAcme,1,2,c\nBeta,,3,\n", "x.csv");
    QVector<ImportedCard> cards;
    // The mapping is worked out from the file itself, so reading has to get as far as the first
    // cards before there is one to ask for.
    while (cards.isEmpty() && reader->read(10, &cards)) { }
    CsvReader *file = csv(reader.get());
    QVERIFY(file->isPrepared());
    CsvMapping mapping = file->mapping();
    QCOMPARE(mapping.columnCount(), 4);
    QCOMPARE(mapping.title(2), QStringLiteral("Mobile Phone"));
    // Two columns could be the phone, so none is fixed: each row takes the first candidate that is
    // filled. Acme gets 1 from column 1, while Beta, empty there, gets 3 from column 2. What is
    // not chosen goes to the notes under its title.
    QCOMPARE(mapping.source(RecordStore::Phone), CsvMapping::Automatic);
    QCOMPARE(mapping.candidates(RecordStore::Phone), (QVector<int> { 1, 2 }));
    // With a single fitting column the source is the index of that column, counted from 0.
    QCOMPARE(mapping.source(RecordStore::Memo), 3);
    QCOMPARE(fieldsOf(cards.at(0)), (QStringList { "Acme", "1", "", "c\nMobile Phone: 2" }));
    QCOMPARE(fieldsOf(cards.at(1)), (QStringList { "Beta", "3", "", "" }));

    mapping.setSource(RecordStore::Phone, 2);
    mapping.setSource(RecordStore::Fax, 1);
    // A column without a field is not lost: the comments now come back as a leftover line,
    // "Comments: c".
    mapping.setSource(RecordStore::Memo, CsvMapping::None);
    // `mapping` is a copy, so the changes count only once it is handed back. restart() must
    // follow, as the reader has already gone past these rows.
    file->setMapping(mapping);
    QVERIFY(reader->restart());
    const ReadCards::Result read = readAll(*reader);
    QCOMPARE(read.cards.size(), 2);
    QCOMPARE(fieldsOf(read.cards.at(0)), (QStringList { "Acme", "2", "1", "Comments: c" }));
    QCOMPARE(fieldsOf(read.cards.at(1)), (QStringList { "Beta", "3", "", "" }));
}

void TestCsvReader::headerAndSeparatorChosenAnew()
{
    const std::unique_ptr<CardReader> reader = ReadCards::readerOf("Name;Phone\nA,B;1\n", "x.csv");
    const ReadCards::Result first = readAll(*reader);
    QCOMPARE(first.cards.size(), 1);
    // The semicolon was found from the file, so the comma in "A,B" is part of the name.
    QCOMPARE(fieldsOf(first.cards.at(0)), (QStringList { "A,B", "1", "", "" }));
    CsvReader *file = csv(reader.get());
    file->setSeparator(QLatin1Char(','));
    file->setHeader(false);
    QVERIFY(reader->restart());
    const ReadCards::Result read = readAll(*reader);
    QCOMPARE(read.cards.size(), 2);
    QCOMPARE(fieldsOf(read.cards.at(0)), (QStringList { "Name;Phone", "", "", "" }));
    QCOMPARE(fieldsOf(read.cards.at(1)), (QStringList { "A", "B;1", "", "" }));
    // firstRow() follows the new separator as well: one cell where the semicolon would give two.
    QCOMPARE(file->firstRow(), (QStringList { "Name;Phone" }));
}

QTEST_GUILESS_MAIN(TestCsvReader)
#include "tst_csvreader.moc"
