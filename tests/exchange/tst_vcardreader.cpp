/*
 * Checks how vCard files become cards: which property fills the name, phone and fax, and how the
 * rest is listed as labelled lines in the notes. One group of tests reads whole exports of other
 * programs from the fixtures directory and is skipped when that is absent; the other builds small
 * cards with cardText() and tries one rule of the format at a time. The last tests drive
 * CardReader step by step, to see that a huge photo is spread over many reads and that restart()
 * begins anew.
 */
#include "ReadCards.h"
#include "RecordStore.h"
#include "VcardReader.h"

#include <QDir>
#include <QFile>
#include <QTest>

using ReadCards::readAll;

namespace {

const QString Fixtures = QStringLiteral(TROVASK_VCARD_FIXTURES);

// A licence text three of the exports carry as their NOTE, long and folded.
const QString Licence = QStringLiteral("THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND "
                                       "CONTRIBUTORS \"AS IS\" AND ANY EXPRESS OR IMPLIED "
                                       "WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED");
// Joined to a beginning by the character U+2026, which stands for the text between that
// checkNotes() does not compare.
const QString LicenceEnd = QStringLiteral("(INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY "
                                          "WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED "
                                          "OF THE POSSIBILITY OF SUCH DAMAGE.");

// The separator goes only between the letters: n(3, " ") is "Ñ Ñ Ñ". Rows that expect a blank at
// the end add it themselves.
QString n(int count, const QString &separator = QString())
{
    QStringList letters;
    for (int i = 0; i < count; ++i)
        letters << QStringLiteral("Ñ");
    return letters.join(separator);
}

// The note of a card, then its labelled lines: the note is matched whole, or by its beginning
// and end around "…".
void checkNotes(const QString &notes, const QString &note, const QStringList &lines)
{
    // The labelled lines are counted from the end, since the note itself may have several lines.
    // With "a\nb\nTitle: x" and one expected line, the tail is "Title: x" and the head "a\nb".
    QStringList all = notes.split(QLatin1Char('\n'));
    // Without this check the start given to mid() below could be negative. A failed check returns
    // from this function only, not from the test that called it, which is why fixtures() calls it
    // last.
    QVERIFY2(all.size() >= lines.size(), qPrintable(notes));
    const QStringList tail = all.mid(all.size() - lines.size());
    QCOMPARE(tail, lines);
    const QString head = all.mid(0, all.size() - lines.size()).join(QLatin1Char('\n'));
    const qsizetype gap = note.indexOf(QChar(0x2026));
    if (gap < 0) {
        QCOMPARE(head, note);
    } else {
        // gap + 1 steps over the mark itself, so neither half of the comparison contains it.
        QVERIFY2(head.startsWith(note.left(gap)), qPrintable(head));
        QVERIFY2(head.endsWith(note.mid(gap + 1)), qPrintable(head));
    }
}

// The properties must bring their own line ends, as END:VCARD follows them directly. A card with
// one property takes four lines, which the tests below count on when they expect line numbers.
QByteArray cardText(const QByteArray &properties, const QByteArray &version = "3.0")
{
    return "BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + properties + "END:VCARD\r\n";
}

} // namespace

class TestVcardReader : public QObject
{
    Q_OBJECT

private slots:
    void fixtures_data();
    void fixtures();
    void cardsOfEachFixture_data();
    void cardsOfEachFixture();
    void valuesAsWritten_data();
    void valuesAsWritten();
    void cardWithoutNameIsSkipped();
    void photoIsPassedOverInSteps();
    void readsAgainAfterRestart();
};

// The labelled lines are expected in a fixed order of kinds: numbers, e-mails, organisations,
// titles, role, addresses, links, nickname, birthday, and last the full name if it was cut. What
// fills Name, Phone or Fax is not listed again, unless it had to be cut.
void TestVcardReader::fixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("index");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("fax");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QStringList>("lines");

    const QString android = QStringLiteral("John_Doe_ANDROID.vcf");
    // The address has become the name, so no E-mail line is expected in the notes.
    QTest::newRow("Android: e-mail only, the address is the name")
        << android << 0 << qint64(1) << "john.doe@company.com"
        << ""
        << "" << false << "" << QStringList {};
    QTest::newRow("Android: the other e-mail-only card")
        << android << 1 << qint64(6) << "jane.doe@company.com"
        << ""
        << "" << false << "" << QStringList {};
    QTest::newRow("Android: quoted-printable UTF-8 name")
        << android << 2 << qint64(11) << n(5, " ") + " "
        << "123456789"
        << "" << false << "" << QStringList {};
    // The first number goes to Phone and the other three to the notes, under their own labels even
    // where a label repeats. The two notes are joined by a line break, blanks at their ends
    // included.
    QTest::newRow("Android: soft line breaks, four numbers, two notes")
        << android << 3 << qint64(18) << n(11, " ") << "123456"
        << "" << false
        << "Ñ Ñ Ñ Ñ Ñ Ñ Ñ ÑÑ Ñ Ñ Ñ Ñ Ñ Ñ ÑÑ Ñ Ñ Ñ Ñ \nÑ Ñ Ñ Ñ Ñ Ñ Ñ ÑÑ Ñ Ñ Ñ Ñ Ñ Ñ ÑÑ Ñ Ñ Ñ Ñ "
        << QStringList { "Home phone: 234567", "Mobile: 3456789", "Home phone: 45678901" };
    // Equal values are not merged: 123456 is phone, fax and work phone at once, and the same
    // organisation is listed twice.
    QTest::newRow("Android: work fax, e-mails, two ORGs, a photo")
        << android << 4 << qint64(36) << n(4, " ") + " "
        << "123456"
        << "123456" << false << ""
        << QStringList { "Work phone: 123456", "E-mail: bob@company.com", "E-mail: " + n(14),
               "Organisation: " + n(12), "Organisation: " + n(12), "Web: www.company.com",
               "Web: http://www.company.com" };
    // The bad byte comes out as U+FFFD in its own value, while the other values of the card are
    // still read as UTF-8.
    QTest::newRow("Android: long ORGs, one with a byte that is not UTF-8")
        << android << 5 << qint64(71) << n(4) << "55556666"
        << "" << false << ""
        << QStringList { "E-mail: henry@company.com", "Organisation: " + n(44),
               "Organisation: " + n(44) + QChar(0xfffd), "Organisation: " + n(44) };

    // The thirtieth character is the r of "Sr", so only the full stop is lost; that is enough to
    // set cut and to add the Name line at the end.
    QTest::newRow("Evolution: escaped comma, the name cut at 30")
        << "John_Doe_EVOLUTION.vcf" << 0 << qint64(1) << "Mr. John Richter, James Doe Sr"
        << "905-666-1234"
        << "" << true << Licence + QChar(0x2026) + LicenceEnd
        << QStringList { "Work phone: 905-555-1234", "E-mail: john.doe@ibm.com",
               "Organisation: IBM, Accounting, Dungeon", "Title: Money Counter",
               "Home address: ASB-123, 15 Crescent moon drive, Albaney, New York, 12345, "
               "United States of America",
               "Web: http://www.ibm.com", "Nickname: Johny", "Birthday: 1980-03-22",
               "Name: Mr. John Richter, James Doe Sr." };
    // The user's own field is no labelled line but part of the note, so it is expected before the
    // numbers and not among them.
    QTest::newRow("Gmail: escaped quotes and colon, address over folded lines")
        << "John_Doe_GMAIL.vcf" << 0 << qint64(1) << "Mr. John Richter, James Doe Sr"
        << "905-555-1234"
        << "" << true << Licence + QChar(0x2026) + " OF SUCH DAMAGE.\nFavotire Color: Blue"
        << QStringList { "Home phone: 905-666-1234", "E-mail: john.doe@ibm.com",
               "Organisation: IBM", "Title: Money Counter",
               "Home address: Crescent moon drive, 555-asd, Nice Area, Albaney, New York "
               "12345, United States of America",
               "Web: http://www.ibm.com", "Birthday: 1980-03-22",
               "Name: Mr. John Richter, James Doe Sr." };
    // Without the comma the same name has exactly 30 characters and is kept whole. The first fax
    // fills Fax; the second goes to the notes as "Work fax", and the pager keeps its label there
    // too.
    QTest::newRow("iPhone: seven numbers, two faxes, a photo, CR CR LF")
        << "John_Doe_IPHONE.vcf" << 0 << qint64(1) << "Mr. John Richter James Doe Sr."
        << "905-555-1234"
        << "905-888-1234" << false << ""
        << QStringList { "Home phone: 905-666-1234", "Work phone: 905-777-1234",
               "Work fax: 905-999-1234", "Pager: 905-111-1234", "Phone: 905-222-1234",
               "E-mail: john.doe@ibm.com", "Organisation: IBM, Accounting", "Title: Money Counter",
               "Home address: Silicon Alley 5, New York, New York, 12345, United States of "
               "America",
               "Work address: Street4, Building 6, Floor 8, New York, 12345, USA",
               "Web: http://www.ibm.com", "Nickname: Johny", "Birthday: 2012-06-06" };
    // The birthday stays as the file writes it, here without hyphens; dates are not brought into
    // one form.
    QTest::newRow("Outlook: vCard 2.1 with a photo and quoted-printable labels")
        << "John_Doe_MS_OUTLOOK.vcf" << 0 << qint64(1) << "Mr. John Richter James Doe Sr."
        << "(905) 555-1234"
        << "" << false
        << "THIS SOFTWARE IS PROVIDED BY GEORGE EL-HADDAD ''AS IS'' AND ANY EXPRESS"
            + QString(QChar(0x2026)) + LicenceEnd
        << QStringList { "Home phone: (905) 666-1234", "E-mail: john.doe@ibm.cm",
               "Organisation: IBM, Accounting", "Title: Money Counter", "Role: Counting Money",
               "Work address: Cresent moon drive, Albaney, New York, 12345, United States of "
               "America",
               "Home address: Silicon Alley 5, New York, New York, 12345, United States of "
               "America",
               "Web: http://www.ibm.com", "Nickname: Johny", "Birthday: 19800322" };
    // The line breaks encoded in the note stay CR LF. checkNotes() splits and joins at LF alone,
    // so each CR is compared as well. The web address given twice is listed twice.
    QTest::newRow("Outlook 2007: a quoted-printable note of four lines with a tab")
        << "outlook-2007.vcf" << 0 << qint64(1) << "Mr. Michael Angstadt Jr."
        << "(111) 555-1111"
        << "(111) 555-3333" << false
        << "This is the NOTE field\t\r\nI assume it encodes this text inside a NOTE vCard "
           "type.\r\nBut I'm not sure because there's text formatting going on here.\r\nIt "
           "does not preserve the formatting"
        << QStringList { "Home phone: (111) 555-2222", "Mobile: (111) 555-4444",
               "E-mail: mike.angstadt@gmail.com", "Organisation: TheCompany, TheDepartment",
               "Title: TheJobTitle", "Role: TheProfession",
               "Work address: TheOffice, 222 Broadway, New York, NY, 99999, USA",
               "Web: http://mikeangstadt.name", "Web: http://mikeangstadt.name", "Nickname: Mike",
               "Birthday: 19220310" };
    // The empty line inside the note must survive, as it belongs to the text and does not separate
    // anything.
    QTest::newRow("Thunderbird: five numbers, five e-mails, a note of several lines")
        << "thunderbird-MoreFunctionsForAddressBook-extension.vcf" << 0 << qint64(1) << "John Doe"
        << "555-555-1111"
        << "555-555-3333" << false
        << "This is the notes field.\nSecond Line\n\nFourth Line\nYou can put anything in the "
           "\"note\" field; even curse words."
        << QStringList { "Home phone: 555-555-2222", "Mobile: 555-555-5555", "Pager: 555-555-4444",
               "E-mail: doe.john@hotmail.com", "E-mail: additional-email@company.com",
               "E-mail: additional-email1@company.com", "E-mail: additional-email2@company.com",
               "E-mail: additional-email3@company.com",
               "Organisation: TheOrganization, TheDepartment", "Title: TheTitle",
               "Work address: 222 Broadway, Suite 100, New York, NY, 98765, USA",
               "Home address: 123 Main St, Apt 10, Austin, TX, 12345, USA",
               "Web: http://www.private-webpage.com", "Web: http://www.work-webpage.com",
               "Nickname: Johnny", "Birthday: 1970-09-21" };
    // A label of the user's own takes the place of the usual one, as in "GRAND_CENTRAL:" where
    // "Phone:" would stand.
    QTest::newRow("Gmail: labels of the user's own for a number, an address and a link")
        << "gmail-single.vcf" << 0 << qint64(1) << "Greg Dartmouth"
        << "555 555 1111"
        << "" << false
        << "This is GMail's note field.\nIt should be added as a NOTE type.\nACustomField: "
           "CustomField"
        << QStringList { "GRAND_CENTRAL: 555 555 2222", "E-mail: gdartmouth@hotmail.com",
               "Organisation: TheCompany", "Title: TheJobTitle",
               "Home address: 123 Home St, Home City, HM 12345",
               "CustomAdrType: 321 Custom St, Custom City, TX, 98765, USA",
               "PROFILE: http://TheProfile.com", "Nickname: Gman", "Birthday: 1960-09-10" };
    // Of the nine numbers one fills Phone and one Fax, which leaves seven lines. The name is cut
    // in the middle of a word, after "La", as the limit counts characters and does not look for
    // blanks.
    QTest::newRow("vCard 4.0: nine numbers, home and work fax, the name cut at 30")
        << "fullcontact.vcf" << 0 << qint64(1) << "Prefix FirstName MiddleName La"
        << "555-555-1111"
        << "555-555-1116" << true << "Notes line 1\nNotes line 2"
        << QStringList { "Work phone: 555-555-1112", "Mobile: 555-555-1113", "Mobile: 555-555-1114",
               "Phone: 555-555-1115", "Work fax: 555-555-1117", "Phone: 555-555-1118",
               "Phone: 555-555-1119", "E-mail: home@example.com", "E-mail: work@example.com",
               "E-mail: school@example.com", "E-mail: other@example.com",
               "E-mail: custom@example.com", "Organisation: Organization1, Department1",
               "Organisation: Organization2, Department2", "Title: Title1", "Title: Title2",
               "Home address: HomeExtended, HomeStreet, HomeCity, HomeState, HomePostal, "
               "HomeCountry",
               "Work address: WorkExtended, WorkStreet, WorkCity, WorkState, WorkPostal, "
               "WorkCountry",
               "Address: OtherExtended, OtherStreet, OtherCity, OtherState, OtherPostal, "
               "OtherCountry",
               "Address: CustomExtended, CustomStreet, CustomCity, CustomState, CustomPostal, "
               "CustomCountry",
               "Web: http://www.homepage.com", "Web: http://www.blog.com",
               "Web: http://www.other.com", "Web: http://www.custom.com", "Nickname: NickName",
               "Birthday: 20160801", "Birthday: 2016-08-01",
               "Name: Prefix FirstName MiddleName LastName Suffix" };
    // The extension is appended as " x102", which makes 20 characters, just what the Phone box
    // holds. A birthday without a year keeps its two hyphens.
    QTest::newRow("RFC 6350: tel: URIs, an extension")
        << "rfc6350-example.vcf" << 0 << qint64(1) << "Simon Perreault"
        << "+1-418-656-9254 x102"
        << "" << false << ""
        << QStringList { "Mobile: +1-418-262-6501", "E-mail: simon.perreault@viagenie.ca",
               "Organisation: Viagenie",
               "Work address: Suite D2-630, 2875 Laurier, Quebec, QC, G1V 2M2, Canada",
               "Web: http://nomis80.org", "Birthday: --0203" };
}

void TestVcardReader::fixtures()
{
    QFETCH(QString, file);
    QFETCH(int, index);
    QFETCH(qint64, line);
    QFETCH(QString, name);
    QFETCH(QString, phone);
    QFETCH(QString, fax);
    QFETCH(bool, cut);
    QFETCH(QString, note);
    QFETCH(QStringList, lines);
    if (!QDir(Fixtures).exists())
        QSKIP(qPrintable("the vCard fixtures are not at " + Fixtures));

    const std::unique_ptr<CardReader> reader = CardReader::open(Fixtures + '/' + file);
    QCOMPARE(reader->format(), CardReader::Format::Vcard);
    const ReadCards::Result read = readAll(*reader);
    QCOMPARE(read.error, CardReader::Error::None);
    // at() must not be called with an index past the end, so a file that gave too few cards fails
    // here.
    QVERIFY(index < read.cards.size());
    const ImportedCard &card = read.cards.at(index);
    QCOMPARE(card.line, line);
    QCOMPARE(card.fields[RecordStore::Name], name);
    QCOMPARE(card.fields[RecordStore::Phone], phone);
    QCOMPARE(card.fields[RecordStore::Fax], fax);
    QCOMPARE(card.cut, cut);
    QVERIFY(!card.skipped);
    // The date is left empty by the reader for these cards.
    QVERIFY(card.fields[RecordStore::UpDate].isEmpty());
    checkNotes(card.fields[RecordStore::Memo], note, lines);
}

// fixtures() looks at single cards by index and would not notice one too many, so the number of
// cards in each file is checked here.
void TestVcardReader::cardsOfEachFixture_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("cards");
    QTest::newRow("Android") << "John_Doe_ANDROID.vcf" << 6;
    QTest::newRow("Evolution") << "John_Doe_EVOLUTION.vcf" << 1;
    QTest::newRow("Gmail") << "John_Doe_GMAIL.vcf" << 1;
    QTest::newRow("iPhone") << "John_Doe_IPHONE.vcf" << 1;
    QTest::newRow("Outlook") << "John_Doe_MS_OUTLOOK.vcf" << 1;
    QTest::newRow("Outlook 2007") << "outlook-2007.vcf" << 1;
    QTest::newRow("Thunderbird") << "thunderbird-MoreFunctionsForAddressBook-extension.vcf" << 1;
    QTest::newRow("Gmail single") << "gmail-single.vcf" << 1;
    QTest::newRow("vCard 4.0") << "fullcontact.vcf" << 1;
    QTest::newRow("RFC 6350") << "rfc6350-example.vcf" << 1;
}

void TestVcardReader::cardsOfEachFixture()
{
    QFETCH(QString, file);
    QFETCH(int, cards);
    if (!QDir(Fixtures).exists())
        QSKIP(qPrintable("the vCard fixtures are not at " + Fixtures));
    const std::unique_ptr<CardReader> reader = CardReader::open(Fixtures + '/' + file);
    const ReadCards::Result read = readAll(*reader);
    QCOMPARE(read.error, CardReader::Error::None);
    QCOMPARE(read.cards.size(), cards);
}

void TestVcardReader::valuesAsWritten_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("fields"); // Name, Phone, Fax, Notes

    // Both the small and the capital n after a backslash mean a line break; before a comma,
    // semicolon, quote or another backslash, the backslash is dropped and the character stays.
    QTest::newRow("escapes of 3.0")
        << cardText("FN:Smith\\, Jones \\; Co\\\\\r\nNOTE:one\\ntwo\\Nthree \\\"x\\\"\r\n")
        << QStringList { "Smith, Jones ; Co\\", "", "", "one\ntwo\nthree \"x\"" };
    // In 2.1 only the backslash before the semicolon goes. Read by the rules of 3.0, a path such
    // as C:\new would turn into two lines.
    QTest::newRow("2.1 keeps a backslash it does not escape") << cardText(
        "FN:C:\\temp\\; here\r\n", "2.1") << QStringList { "C:\\temp; here", "", "", "" };
    // Unfolding removes the line break and exactly one blank or tab, so "Ann" and "Bo" meet
    // without a space. It has to come before the escapes are resolved, or the backslash and its n
    // would never be seen together.
    QTest::newRow("folded with a tab, folded in the middle of a character's escape") << cardText(
        "FN:Ann\r\n\tBo\r\nNOTE:a\\\r\n n\r\n") << QStringList { "AnnBo", "", "", "a\n" };
    // The soft break draws the empty line into the value. The END:VCARD after it must still be
    // read as a line of its own.
    QTest::newRow("quoted-printable in Latin-1, soft break before an empty line")
        << cardText("FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller=\r\n\r\n", "2.1")
        << QStringList { "Müller", "", "", "" };
    // Without a charset the bytes C3 AB are read as UTF-8 and give ë. After a soft break the blank
    // that starts the next line is part of the text, unlike the blank of a fold.
    QTest::newRow("quoted-printable without a charset, bare 2.1 parameters")
        << cardText("FN;QUOTED-PRINTABLE:Zo=C3=AB=\r\n Ann\r\n", "2.1")
        << QStringList { "Zoë Ann", "", "", "" };
    // E7 followed by a plain letter is not valid UTF-8. The byte 80 is the euro sign in
    // Windows-1252 but a control character in Latin-1, so it tells the two apart.
    QTest::newRow("a file in Windows-1252")
        << cardText("FN:Fran\xe7ois \x80\r\n") << QStringList { "François €", "", "", "" };
    // The decoded bytes are text in UTF-8 and not a picture, so base64 alone is no reason to pass
    // a value over.
    QTest::newRow("base64 text value")
        << cardText("FN;ENCODING=b:WsO2w6s=\r\n") << QStringList { "Zöë", "", "", "" };
    // N gives the family name first, then given, additional, prefix and suffix. The name is put
    // together in spoken order, and the comma between the two additional names becomes a blank.
    QTest::newRow("name from N: prefix, given, additional, family, suffix")
        << cardText("N:Doe;John;Paul,Peter;Dr.;Jr.\r\n")
        << QStringList { "Dr. John Paul Peter Doe Jr.", "", "", "" };
    // The escaped comma belongs to the company's name, while the semicolon separates its parts and
    // is shown as ", ". Both look alike in the result, so the value has to be split before it is
    // unescaped.
    QTest::newRow("name from ORG, not repeated in the notes")
        << cardText("ORG:Acme\\, Inc.;Sales\r\nTITLE:Boss\r\n")
        << QStringList { "Acme, Inc., Sales", "", "", "Title: Boss" };
    QTest::newRow("a FN of blanks gives way to N")
        << cardText("FN:  \r\nN:Doe;Jane;;;\r\n") << QStringList { "Jane Doe", "", "", "" };
    // The scheme is taken off only where the value is marked as a URI, as in the next row.
    QTest::newRow("tel: as text in 3.0 stays as written")
        << cardText("FN:A\r\nTEL:tel:555\r\n") << QStringList { "A", "tel:555", "", "" };
    // %20 becomes a blank and ext=7 becomes " x7"; the other parameter is dropped.
    QTest::newRow("tel: URI with VALUE=uri, percent-encoded")
        << cardText("FN:A\r\nTEL;VALUE=uri:tel:+1%20555;ext=7;phone-context=x\r\n")
        << QStringList { "A", "+1 555 x7", "", "" };
    // The choice goes by type and not by order: 1 is the first number but a fax, 2 is a pager and
    // goes to the notes, so Phone gets 3.
    QTest::newRow("a fax before any voice number, a pager never the phone")
        << cardText("FN:A\r\nTEL;TYPE=FAX:1\r\nTEL;TYPE=PAGER:2\r\nTEL;TYPE=HOME:3\r\n")
        << QStringList { "A", "3", "1", "Pager: 2" };
    // Phone holds 20 characters, which ends the number after "ex". The whole number is then
    // repeated in the notes, so nothing is lost.
    QTest::newRow("a phone longer than its box")
        << cardText("FN:A\r\nTEL:+1 (312) 555-0142 ext. 1234\r\n")
        << QStringList { "A", "+1 (312) 555-0142 ex", "", "Phone: +1 (312) 555-0142 ext. 1234" };
    // The inner END:VCARD must close only the inner card. If it ended the outer one, TEL:2 would
    // be lost; if the inner lines counted, the phone would be 1.
    QTest::newRow("a card inside the card is not one of ours")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Boss\r\nAGENT:\r\nBEGIN:VCARD\r\nVERSION:2.1\r\n"
               "FN:Secretary\r\nTEL:1\r\nEND:VCARD\r\nTEL:2\r\nEND:VCARD\r\n")
        << QStringList { "Boss", "2", "", "" };
    // The group "item1." is no part of the property's name. The quoted value holds two types, and
    // fax among them decides, so the number goes to Fax and Phone stays empty.
    QTest::newRow("lower-case names, group, quoted parameter, blank lines between") << QByteArray(
        "\r\n\r\nbegin:vcard\r\nversion:4.0\r\nitem1.fn:A\r\n"
        "tel;type=\"home,fax\";pref=1:5\r\nend:vcard\r\n\r\n") << QStringList { "A", "", "5", "" };
    // The end of the file has to close the last line too, or END:VCARD would go unseen.
    QTest::newRow("the last line without a line break, lines ending in CR alone") << QByteArray(
        "BEGIN:VCARD\rVERSION:3.0\rFN:A\rNOTE:x\rEND:VCARD") << QStringList { "A", "", "", "x" };
}

void TestVcardReader::valuesAsWritten()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, fields);
    const ReadCards::Result read = readAll(file, QStringLiteral("cards.vcf"));
    QCOMPARE(read.error, CardReader::Error::None);
    QCOMPARE(read.cards.size(), 1);
    const CardFields &card = read.cards.first().fields;
    // Indexes 0 to 3 are Name, Phone, Fax and Notes, the order of the rows. The outer parentheses
    // keep the macro from splitting its arguments at the commas in the braces.
    QCOMPARE((QStringList { card[0], card[1], card[2], card[3] }), fields);
}

// A card without a name is still handed out, with its other fields and its line but marked as
// skipped, so the caller can report it. It must not stop the cards after it.
void TestVcardReader::cardWithoutNameIsSkipped()
{
    const ReadCards::Result read
        = readAll(cardText("TEL:555\r\nNOTE:who?\r\n") + cardText("FN:B\r\n"), "x.vcf");
    QCOMPARE(read.error, CardReader::Error::None);
    QCOMPARE(read.cards.size(), 2);
    QVERIFY(read.cards.at(0).skipped);
    QCOMPARE(read.cards.at(0).line, 1);
    QCOMPARE(read.cards.at(0).fields[RecordStore::Phone], QStringLiteral("555"));
    QVERIFY(!read.cards.at(1).skipped);
    QCOMPARE(read.cards.at(1).line, 6);
}

// A photo of many megabytes, one line or folded, is passed over a step's share at a time: the
// card before and after it come through and no step reads much past its share.
void TestVcardReader::photoIsPassedOverInSteps()
{
    const QByteArray photo(8 * CardReader::StepBytes, 'A');
    QByteArray folded;
    // Each piece of 74 characters gets the leading blank that marks a continued line, which makes
    // 75 before the line break.
    for (qsizetype at = 0; at < photo.size(); at += 74)
        folded += ' ' + photo.mid(at, 74) + "\r\n";
    // The folded form starts with a line break, so its first line holds no data and all of the
    // photo lies in continued lines.
    for (const QByteArray &value : { photo + "\r\n", "\r\n" + folded }) {
        const QByteArray file = cardText("FN:A\r\n")
            + cardText("PHOTO;ENCODING=b;TYPE=JPEG:" + value + "FN:B\r\n") + cardText("FN:C\r\n");
        const std::unique_ptr<CardReader> reader
            = ReadCards::readerOf(file, QStringLiteral("x.vcf"));
        QVector<ImportedCard> cards;
        qint64 before = reader->position();
        int steps = 0;
        for (bool more = true; more; ++steps) {
            // The limit of 100 cards is far above the three in the file, so it is never what ends
            // a step.
            more = reader->read(100, &cards);
            // A step may finish the card it is in and has read ahead by whole chunks, hence the
            // allowance on top of its share.
            QVERIFY2(reader->position() - before
                    <= CardReader::StepBytes + CardReader::MaxCardChars + 2 * TextInput::ChunkBytes,
                qPrintable(QString::number(reader->position() - before)));
            before = reader->position();
        }
        QCOMPARE(reader->error(), CardReader::Error::None);
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards.at(1).fields[RecordStore::Name], QStringLiteral("B"));
        QCOMPARE(cards.at(2).fields[RecordStore::Name], QStringLiteral("C"));
        // The photo alone is eight shares long and there are cards around it, so eight steps or
        // fewer would mean that some step took more than its share.
        QVERIFY(steps > 8);
    }
}

void TestVcardReader::readsAgainAfterRestart()
{
    const std::unique_ptr<CardReader> reader = ReadCards::readerOf(
        cardText("FN:A\r\n") + cardText("FN:B\r\n") + cardText("FN:C\r\n"), "x.vcf");
    QVector<ImportedCard> first;
    // A step may end without a card, so it is repeated until the first one comes or nothing is
    // left.
    while (first.isEmpty() && reader->read(1, &first)) { }
    QCOMPARE(first.size(), 1);
    QVERIFY(reader->restart());
    const ReadCards::Result read = readAll(*reader);
    // All three cards come again, not just the two that were still unread when restart() was
    // called.
    QCOMPARE(read.cards.size(), 3);
    QCOMPARE(read.cards.at(0).fields[RecordStore::Name], QStringLiteral("A"));
    QCOMPARE(read.cards.at(2).line, 9);
}

QTEST_GUILESS_MAIN(TestVcardReader)
#include "tst_vcardreader.moc"
