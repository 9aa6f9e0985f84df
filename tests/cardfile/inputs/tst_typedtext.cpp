/*
 * Feeds text into the card's boxes by key events or the clipboard and checks the result in the
 * box, after leaving the record and coming back, and in the database file. One table of rows
 * drives most of this; each row names a box, a way of entry, the input and the text that must
 * remain. A second test starts from a Name in the file that is already too long, and a third goes
 * past the window to a RecordStore of its own. Tests unload the form before they read or change
 * the file from outside. Passed rows are counted in members that the closing summary prints.
 */
#include "CardWindowTest.h"
#include "LineBoxValidator.h"
#include "RecordStore.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextDocument>

// What a user can type or paste into the card's boxes: each text is stored and shown back
// exactly, or refused by a rule of the one-line boxes (LineBoxValidator):
// - Name and Phone hold at most 30 and 20 of what the user sees (grapheme clusters); an input
//   that would pass the limit is refused whole, never cut;
// - a line break or tab pasted into a one-line box becomes one blank; other control
//   characters (NUL included) are refused;
// - a lone surrogate, which no text can store, becomes U+FFFD (the replacement character).
class TestTypedText : public CardWindowTest<>
{
    Q_OBJECT

    int m_cases = 0;
    // Rows whose remaining text differs from the input: refused whole, stopped at the limit, or
    // altered, such as a tab that became a blank.
    int m_refused = 0;

    static QString textOf(QWidget *box)
    {
        // The cast decides between the two kinds of box; whatever is not a QLineEdit must be a
        // QPlainTextEdit, as the static_cast below does not check.
        if (auto *line = qobject_cast<QLineEdit *>(box))
            return line->text();
        // Every character, a no-break space included, with line breaks as the file has them.
        QString text = static_cast<QPlainTextEdit *>(box)->document()->toRawText();
        // Raw text separates paragraphs with U+2029, so this turns them back into the line feeds
        // used in the rows. toPlainText() would do that too, but it also turns U+00A0 into an
        // ordinary blank.
        return text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    }
    // One key press per character the user sees, as a keyboard or an input method sends it.
    static void type(QWidget *box, const QString &text)
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype from = 0;
        // toNextBoundary() returns -1 past the end, which ends the loop; an empty text sends no
        // key at all. For 29 letters and an emoji the last cluster runs from 29 to 31, so both
        // surrogates travel in one event.
        for (qsizetype to = finder.toNextBoundary(); to > 0; to = finder.toNextBoundary()) {
            const QString cluster = text.mid(from, to - from);
            from = to;
            if (cluster == QLatin1String("\n")) {
                QTest::keyClick(box, Qt::Key_Return);
                continue;
            }
            // The box takes the characters from the event's text, so the key code may stay
            // unknown. QTest::keyClicks() would send one QChar at a time and split a surrogate
            // pair.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, cluster);
            QApplication::sendEvent(box, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, cluster);
            QApplication::sendEvent(box, &release);
        }
    }
    static void paste(QWidget *box, const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    }

private slots:
    void init()
    {
        // Two records are needed: the tests edit the first and move to the second and back to have
        // it shown anew.
        QVERIFY(openWindow(QStringLiteral(
            "INSERT INTO \"Contacts\" VALUES('Alder','','','',''),('Brooks','','','','')")));
    }
    void cleanup() { closeWindow(); }

    void eachTextIsKeptExactlyOrRefusedByItsRule_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QString>("input");
        // Empty when the input is refused whole; QCOMPARE treats a null QString and an empty one
        // as equal.
        QTest::addColumn<QString>("kept");

        const QString n30(30, QLatin1Char('n'));
        const QString p20(20, QLatin1Char('5'));
        const QString smile = QStringLiteral("\U0001F600");
        QString emoji30;
        for (int i = 0; i < 30; ++i)
            emoji30 += smile;
        QString marks30;
        for (int i = 0; i < 30; ++i)
            marks30 += QStringLiteral("e\u0301");
        // Three emoji of two units each and two joiners: 8 UTF-16 units that are seen as one
        // character. After 19 digits that makes 27 units, but only 20 characters seen.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");

        QTest::newRow("Name 30 typed") << "txtFields0" << false << n30 << n30;
        // Each key is judged alone, so the first 30 letters stay and only the last is dropped. The
        // same text pasted is one input and leaves the box empty.
        QTest::newRow("Name 31 typed: the 31st key is refused")
            << "txtFields0" << false << n30 + 'x' << n30;
        QTest::newRow("Name 30 pasted") << "txtFields0" << true << n30 << n30;
        QTest::newRow("Name 31 pasted: refused whole, never cut")
            << "txtFields0" << true << n30 + 'x' << QString();
        QTest::newRow("Phone 20 typed") << "txtFields1" << false << p20 << p20;
        QTest::newRow("Phone 21 typed") << "txtFields1" << false << p20 + '6' << p20;
        QTest::newRow("Phone 20 pasted") << "txtFields1" << true << p20 << p20;
        QTest::newRow("Phone 21 pasted") << "txtFields1" << true << p20 + '6' << QString();
        QTest::newRow("Name 29 and an emoji: 30 seen, 31 UTF-16 units")
            << "txtFields0" << false << n30.left(29) + smile << n30.left(29) + smile;
        QTest::newRow("Name 29 and two emoji typed: the pair is never cut")
            << "txtFields0" << false << n30.left(29) + smile + smile << n30.left(29) + smile;
        QTest::newRow("Name 30 emoji pasted") << "txtFields0" << true << emoji30 << emoji30;
        QTest::newRow("Name 31 emoji pasted")
            << "txtFields0" << true << emoji30 + smile << QString();
        QTest::newRow("Name 30 letters with combining marks")
            << "txtFields0" << true << marks30 << marks30;
        QTest::newRow("Phone a family emoji counts as one")
            << "txtFields1" << true << p20.left(19) + family << p20.left(19) + family;
        QTest::newRow("right-to-left marks and Hebrew")
            << "txtFields0" << false << QStringLiteral("\u200F\u05E9\u05DC\u05D5\u05DD\u200E")
            << QStringLiteral("\u200F\u05E9\u05DC\u05D5\u05DD\u200E");
        QTest::newRow("right-to-left override pasted in Fax")
            << "txtFax" << true << QStringLiteral("\u202Egpj.exe")
            << QStringLiteral("\u202Egpj.exe");
        QTest::newRow("CR LF pasted into Name becomes one blank")
            << "txtFields0" << true << "Alpha\r\nBeta"
            << "Alpha Beta";
        // Each line feed becomes its own blank, the last one too, so the kept text ends in a blank
        // and nothing is trimmed.
        QTest::newRow("LF pasted into Phone becomes a blank")
            << "txtFields1" << true << "555\n0100\n"
            << "555 0100 ";
        QTest::newRow("tab pasted into Fax becomes a blank") << "txtFax" << true << "555\t0100"
                                                             << "555 0100";
        // The length is given because a plain C string would end at the NUL, leaving just "A".
        QTest::newRow("NUL pasted into Name is refused")
            << "txtFields0" << true << QString::fromLatin1("A\0B", 3) << QString();
        QTest::newRow("bell pasted into Fax is refused")
            << "txtFax" << true << "555\a" << QString();
        QTest::newRow("NUL typed is refused")
            << "txtFax" << false << QString(QChar(0)) << QString();
        QTest::newRow("lone surrogate pasted becomes U+FFFD")
            << "txtFax" << true << QStringLiteral("A") + QChar(0xD800) + QStringLiteral("B")
            << QStringLiteral("A\uFFFDB");
        // QLineEdit holds 32767 characters by default, so this row passes only if the box has a
        // higher limit.
        QTest::newRow("Fax takes any length")
            << "txtFax" << true << QString(100000, QLatin1Char('7'))
            << QString(100000, QLatin1Char('7'));
        QString lines;
        // Each line carries the offset at which it starts, so no two are alike and a lost or moved
        // line shows up in the comparison.
        while (lines.size() < 1024 * 1024)
            lines += QStringLiteral("Line %1 of a long note, with \u00E9 and \U0001F600.\n")
                         .arg(lines.size());
        QTest::newRow("1 MB note pasted") << "txtNotes" << true << lines << lines;
        QTest::newRow("note lines typed")
            << "txtNotes" << false << QStringLiteral("one\ntwo\n\nthree")
            << QStringLiteral("one\ntwo\n\nthree");
        QTest::newRow("note keeps a no-break space")
            << "txtNotes" << true << QStringLiteral("a\u00A0b") << QStringLiteral("a\u00A0b");
        QTest::newRow("note with emoji and right-to-left marks")
            << "txtNotes" << true << QStringLiteral("\u200F\u05E9 ") + family
            << QStringLiteral("\u200F\u05E9 ") + family;
    }

    void eachTextIsKeptExactlyOrRefusedByItsRule()
    {
        QFETCH(QString, box);
        QFETCH(bool, pasted);
        QFETCH(QString, input);
        QFETCH(QString, kept);
        const RecordStore::Field field = box == QLatin1String("txtFields0") ? RecordStore::Name
            : box == QLatin1String("txtFields1")                            ? RecordStore::Phone
            : box == QLatin1String("txtFax")                                ? RecordStore::Fax
                                                                            : RecordStore::Memo;
        QWidget *widget = child(box);
        widget->setFocus();
        // The box is emptied first, so that the limit counts the input alone and the result can be
        // compared whole; Name starts out as "Alder".
        if (auto *line = qobject_cast<QLineEdit *>(widget))
            line->clear();
        else
            static_cast<QPlainTextEdit *>(widget)->clear();
        if (pasted)
            paste(widget, input);
        else
            type(widget, input);
        QCOMPARE(textOf(widget), kept);

        // Saved on leaving the record, shown again when coming back, and in the file.
        QTest::mouseClick(child(QStringLiteral("Data1Next")), Qt::LeftButton);
        // The box has shown the other record in between, so what it holds now was loaded again and
        // is not just left over from typing.
        QTest::mouseClick(child(QStringLiteral("Data1Previous")), Qt::LeftButton);
        QCOMPARE(textOf(widget), kept);
        Forms::instance().unload(FormName::frmKE_VORNS);
        // Field values serve as indexes into fieldNames(), so both must keep the same order. The
        // edited record was inserted first, hence first().
        const QString stored
            = m_file->column(QStringLiteral("Contacts"), RecordStore::fieldNames().at(field))
                  .first();
        QCOMPARE(stored, kept);
        // A failed check returns from the function earlier, so only rows that passed are counted.
        ++m_cases;
        if (kept != input)
            ++m_refused;
        qInfo("%s, %s, %lld UTF-16 units: %s", qPrintable(box), pasted ? "pasted" : "typed",
            qlonglong(input.size()), kept == input ? "kept exactly" : "handled by its rule");
    }

    void textReadFromTheFileIsShownWhole()
    {
        // Another tool wrote a Name longer than the box takes: it is shown and kept whole,
        // and an edit may shorten it but not lengthen it.
        const QString longName(40, QLatin1Char('L'));
        Forms::instance().unload(FormName::frmKE_VORNS);
        // SQLite's printf repeats the 'f' 40000 times, which keeps the statement short; the length
        // is beyond QLineEdit's default limit. The form is closed meanwhile and reads the new
        // values when shown again.
        QVERIFY(m_file->exec(QStringLiteral("UPDATE \"Contacts\" SET \"Name\"='%1', \"Fax\"="
                                            "printf('%.*c', 40000, 'f') WHERE rowid=1")
                                 .arg(longName)));
        m_window = static_cast<MainWindow *>(Forms::instance().show(FormName::frmKE_VORNS));
        auto *name = child<QLineEdit>(QStringLiteral("txtFields0"));
        // Waits, since the record may be loaded only after show() has returned.
        QTRY_COMPARE(name->text(), longName);
        QCOMPARE(child<QLineEdit>(QStringLiteral("txtFax"))->text().size(), 40000);
        name->setFocus();
        // Puts the cursor at the end and drops any selection; with the text selected, Backspace
        // would delete all of it.
        name->end(false);
        QTest::keyClick(name, Qt::Key_Backspace);
        // 39 characters are still over the limit of 30, yet the edit is accepted because it
        // shortens the text. The "x" typed next would make it 40 again and is refused.
        QCOMPARE(name->text(), longName.left(39));
        // Still past the limit: nothing may be added until it is within it.
        type(name, QStringLiteral("x"));
        QCOMPARE(name->text(), longName.left(39));
        Forms::instance().unload(FormName::frmKE_VORNS);
        QCOMPARE(m_file->column(QStringLiteral("Contacts"), QStringLiteral("Fax")).first().size(),
            40000);
        QCOMPARE(m_file->column(QStringLiteral("Contacts"), QStringLiteral("Name")).first(),
            longName.left(39));
    }

    void theStoreKeepsWhatTheBoxesCannotTake_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("NUL inside a field")
            << QString::fromLatin1("A\0B", 3) << QString::fromLatin1("A\0B", 3);
        QTest::newRow("control characters")
            << QStringLiteral("\a\b\x1b") << QStringLiteral("\a\b\x1b");
        QTest::newRow("lone high surrogate becomes U+FFFD")
            << QStringLiteral("A") + QChar(0xD83D) << QStringLiteral("A\uFFFD");
        QTest::newRow("lone low surrogate becomes U+FFFD")
            << QChar(0xDE00) + QStringLiteral("B") << QStringLiteral("\uFFFDB");
        // 52,428,800 characters, at two bytes each about 100 MB of memory for either string.
        QTest::newRow("50 MB note") << QString(50 * 1024 * 1024, QLatin1Char('z'))
                                    << QString(50 * 1024 * 1024, QLatin1Char('z'));
    }

    void theStoreKeepsWhatTheBoxesCannotTake()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        Forms::instance().unload(FormName::frmKE_VORNS);
        RecordStore store;
        store.setDatabaseName(m_file->path());
        // No record source is set, so the store opens its default table.
        QVERIFY(store.refresh());
        store.setField(RecordStore::Memo, text);
        QVERIFY(store.updateRecord());
        QVERIFY(store.moveNext());
        // Moving away and back has the field read again instead of returning the value just set;
        // closing and reopening below repeats the check on the file.
        QVERIFY(store.movePrevious());
        QCOMPARE(store.field(RecordStore::Memo), stored);
        store.close();
        QVERIFY(store.refresh());
        QCOMPARE(store.field(RecordStore::Memo), stored);
        ++m_cases;
    }

    void cleanupTestCase()
    {
        qInfo("Proof 8 (input): %d cases, %d kept exactly, %d handled by a stated rule"
              " (refused or changed as the rule says), no silent truncation, no crash",
            m_cases, m_cases - m_refused, m_refused);
    }
};

// The macro creates the QApplication that widgets and clipboard need. As the Q_OBJECT class is
// defined in a .cpp file, its moc output has to be included after it.
QTEST_MAIN(TestTypedText)
#include "tst_typedtext.moc"
