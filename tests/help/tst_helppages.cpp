/*
 * Compares the text of the built help pages with the program's own messages and with patterns for
 * what its windows do. One engine, opened on the contents page in initTestCase, serves the whole
 * run; pageText resolves page names against that topic and reduces the HTML to plain text on one
 * line. The tests then search that text, so a message reworded in the program without its help
 * page fails here.
 */
#include "HelpEngine.h"
#include "HelpViewer.h"
#include "MessageTexts.h"
#include "RunTime.h"

#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

namespace {
const QString HelpFile = QStringLiteral(TROVASK_HELP_FILE);

// A message with its %1, %2 as a pattern that a page's example of it matches: each stands for
// a name, reason or number of up to a few words. Blanks and line breaks count as one blank.
QRegularExpression examplesOf(const QString &message)
{
    // Splitting leaves the fixed text: "Disk %1 is full" gives "Disk " and " is full". A message
    // that starts with a placeholder gives an empty first part, so the pattern then begins with
    // the gap.
    const QStringList fixed
        = message.simplified().split(QRegularExpression(QStringLiteral("%\\d")));
    QStringList parts;
    for (const QString &part : fixed)
        parts << QRegularExpression::escape(part);
    // Each gap takes 1 to 100 characters, as few as will do, so "Disk A is full" matches but "Disk
    // is full" does not. The fixed parts were escaped so that full stops and brackets in a message
    // stand for themselves.
    return QRegularExpression(parts.join(QStringLiteral(".{1,100}?")));
}
} // namespace

// The help file, as built for the program's folder, tells what the program shows and does.
class TestHelpPages : public QObject
{
    Q_OBJECT

    HelpEngine *m_engine = nullptr;

    // A page of the built help file as the viewer shows it: plain text, blanks folded.
    QString pageText(const QString &page) const
    {
        // Needs a viewer with a topic open, which initTestCase sees to.
        const QUrl url = m_engine->viewer()->currentTopic().resolved(QUrl(page));
        QTextDocument document;
        document.setHtml(QString::fromUtf8(m_engine->fileData(url)));
        return document.toPlainText().simplified();
    }

private slots:
    void initTestCase()
    {
        // The test object owns the engine, which therefore lives through all the tests and is
        // deleted with it.
        m_engine = new HelpEngine(this);
        QVERIFY(m_engine->winHelp(0, HelpFile, HelpContents, 0));
        // Should the pages be unreadable, the run stops here instead of failing once for each
        // message.
        QVERIFY(!pageText(QStringLiteral("messages.html")).isEmpty());
    }

    void everyMessageIsOnTheMessagesPage_data()
    {
        QTest::addColumn<QString>("message");
        const QStringList messages = MessageTexts::all();
        // A text list that is shorter or longer than the enumeration is caught before any row is
        // made.
        QCOMPARE(messages.size(), int(MessageTexts::Count));
        // The index keeps row names apart even when two messages share their first 48 characters.
        for (int i = 0; i < messages.size(); ++i)
            QTest::addRow("%d %s", i, qPrintable(messages.at(i).simplified().left(48)))
                << messages.at(i);
    }
    void everyMessageIsOnTheMessagesPage()
    {
        QFETCH(QString, message);
        const QString page = pageText(QStringLiteral("messages.html"));
        QVERIFY2(examplesOf(message).match(page).hasMatch(),
            qPrintable(QStringLiteral("not on the page: ") + message.simplified()));
    }

    void thePagesTellWhatTheWindowsDo_data()
    {
        // The bounded gaps in the patterns, such as .{0,80}, keep two phrases close together, so
        // that words from unrelated parts of a page do not count as one statement.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("told"); // a pattern, case aside
        QTest::newRow("About box: a double-click on the firm's name opens the picture")
            << "aboutbox.html"
            << "double-click.{0,80}ORVANEL.{0,200}picture window";
        // The two alternatives accept the phrases in either order.
        QTest::newRow("File menu: Exit closes the picture window too")
            << "menu-file.html"
            << "closes with it.{0,200}picture window|picture window.{0,200}closes with it";
        QTest::newRow("File menu: a failed save on closing asks first") << "menu-file.html"
                                                                        << "Close anyway";
        QTest::newRow("saving: a failed save on closing asks first") << "cards.html"
                                                                     << "Close anyway";
        QTest::newRow("working together: Cancel shows the other user's card")
            << "together.html"
            << "Cancel.{0,40}see the card as the other user saved it";
        QTest::newRow("working together: a card deleted by someone else can be stored anew")
            << "together.html"
            << "deleted by someone else.{0,100}store what you typed as a new card";
        QTest::newRow("working together: the next action connects again")
            << "together.html"
            << "next thing you do.{0,60}connects again";
        QTest::newRow("saving: an installed program keeps the cards in the user's data folder")
            << "cards.html"
            << "installed.{0,200}~/\\.local/share/trovask/orvel1\\.mdb";
    }
    void thePagesTellWhatTheWindowsDo()
    {
        QFETCH(QString, page);
        QFETCH(QString, told);
        const QRegularExpression pattern(told, QRegularExpression::CaseInsensitiveOption);
        // An invalid pattern matches nothing, so without this check a typing mistake in a row
        // would look like text absent from the page.
        QVERIFY(pattern.isValid());
        QVERIFY2(pattern.match(pageText(page)).hasMatch(), qPrintable(pageText(page)));
    }
};

QTEST_MAIN(TestHelpPages)
#include "tst_helppages.moc"
