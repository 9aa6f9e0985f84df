#include "CardFinder.h"
#include "CardWindowTest.h"
#include "DataControl.h"
#include "FindWindow.h"
#include "MessageTexts.h"
#include "RecordCommands.h"
#include "RecordStore.h"
#include "ServerCardFile.h"
#include "ThrowawayCardFile.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

// The card window on an office's card file on a server (orvel1.server in the card folder),
// with other users writing the same cards: what it shows and keeps when a save is refused
// because another user changed or deleted the card, when the connection is lost, and when the
// server file cannot be used.
class TestSharedCards : public CardWindowTest<>
{
    Q_OBJECT

    QString stored(const QString &query) const { return m_server.value(query); }
    QString lastMessage() const
    {
        return m_rt->messages.isEmpty() ? QString() : m_rt->messages.last().prompt;
    }

    // Opens the window with orvel1.server holding `serverLine` in its card folder.
    [[nodiscard]] bool openOn(const QString &serverLine)
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QFile file(m_folder->filePath(QStringLiteral("orvel1.server")));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("# the office's card file\n" + serverLine.toUtf8() + "\n");
        file.close();
        m_rt = std::make_unique<ScriptedRunTime>();
        m_rt->folder = m_folder->path();
        Forms::instance().define(FormName::frmKE_VORNS, [] { return new MainWindow; });
        m_window = static_cast<MainWindow *>(Forms::instance().show(FormName::frmKE_VORNS));
        return m_window && QTest::qWaitForWindowExposed(m_window);
    }

private slots:
    void initTestCase() { START_THROWAWAY_CARD_FILE(m_server); }

    void init() { QVERIFY(m_server.sql(twoContactsSql())); }

    void cleanup()
    {
        Forms::instance().reset();
        m_window = nullptr;
        m_rt.reset();
        m_folder.reset();
    }

    void opensTheServerTheCardFolderNames()
    {
        QVERIFY(openOn(m_server.conninfo()));
        QVERIFY(QTest::qWaitFor([this] { return caption() == QLatin1String("Record 1 of 2"); }));
        QCOMPARE(text("txtFields0"), QStringLiteral("Alder"));
        QVERIFY(m_rt->messages.isEmpty());
        QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("orvel1.mdb"))));
    }

    // A password in orvel1.server is refused before anything is sent, and not repeated.
    void aPasswordInTheServerFileIsRefused_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("keyword") << QStringLiteral(" password=Sekr1t");
        QTest::newRow("quoted keyword") << QStringLiteral(" password = 'Sekr1t x'");
        QTest::newRow("URI") << QStringLiteral("postgresql://trovask:Sekr1t@localhost/cards");
    }
    void aPasswordInTheServerFileIsRefused()
    {
        QFETCH(QString, line);
        const QString written
            = line.startsWith(QLatin1Char(' ')) ? m_server.conninfo() + line : line;
        QVERIFY(openOn(written));
        QVERIFY(QTest::qWaitFor([this] { return !m_rt->messages.isEmpty(); }));
        const QString message = lastMessage();
        QVERIFY2(message.startsWith(RecordCommands::dataErrorText(RecordStore::ErrServerSettings)),
            qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("~/.pgpass")), qPrintable(message));
        QVERIFY2(!message.contains(QLatin1String("Sekr1t")), qPrintable(message));
        QVERIFY(!m_window->store()->hasRecordSet());
        QCOMPARE(stored(QStringLiteral("SELECT count(*) FROM pg_stat_activity"
                                       " WHERE application_name = 'trovask'")),
            QStringLiteral("0"));
    }

    // No server at the place named: the report gives the reason, the window stays empty.
    void aServerThatCannotBeReached()
    {
        QTemporaryDir nowhere;
        QVERIFY(openOn(QStringLiteral("host=%1 dbname=cards").arg(nowhere.path())));
        QVERIFY(QTest::qWaitFor([this] { return !m_rt->messages.isEmpty(); }));
        const QString message = lastMessage();
        QVERIFY2(
            message.startsWith(RecordCommands::dataErrorText(RecordStore::ErrServerUnreachable)),
            qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("No such file or directory")), qPrintable(message));
        QVERIFY(!m_window->store()->hasRecordSet());
    }

    // Another user changed the card after it was shown: the save is refused, the typed text
    // stays, Cancel shows their version, and a save after that goes through.
    void aCardChangedByAnotherUser()
    {
        QVERIFY(openOn(m_server.conninfo()));
        QVERIFY(QTest::qWaitFor([this] { return caption() == QLatin1String("Record 1 of 2"); }));
        QVERIFY(m_window->store()->navigate(RecordStore::ActionMoveNext));
        QCOMPARE(caption(), QStringLiteral("Record 2 of 2"));
        QVERIFY(m_server.sql(QStringLiteral("UPDATE \"Contacts\" SET \"Phone\"='555-0999'"
                                            " WHERE \"Name\"='Brooks'")));
        typeInto("txtFields1", QStringLiteral("-mine"));
        click("cmdUpdate");
        QCOMPARE(m_rt->messages.size(), 1);
        QCOMPARE(lastMessage(), RecordCommands::dataErrorText(RecordStore::ErrRecordChanged));
        QCOMPARE(text("txtFields1"), QStringLiteral("555-0102-mine"));
        QCOMPARE(
            stored(QStringLiteral("SELECT \"Phone\" FROM \"Contacts\" WHERE \"Name\"='Brooks'")),
            QStringLiteral("555-0999"));
        // A move would save the same text over theirs: refused the same way, nothing moves.
        QVERIFY(!m_window->store()->navigate(RecordStore::ActionMoveFirst));
        QCOMPARE(m_rt->messages.size(), 2);
        QCOMPARE(lastMessage(), RecordCommands::dataErrorText(RecordStore::ErrRecordChanged));
        QCOMPARE(text("txtFields1"), QStringLiteral("555-0102-mine"));
        QCOMPARE(caption(), QStringLiteral("Record 2 of 2"));
        click("cmdCancel");
        QCOMPARE(text("txtFields0"), QStringLiteral("Brooks"));
        QCOMPARE(text("txtFields1"), QStringLiteral("555-0999"));
        QCOMPARE(caption(), QStringLiteral("Record 2 of 2"));
        typeInto("txtFields1", QStringLiteral("-mine"));
        click("cmdUpdate");
        QCOMPARE(m_rt->messages.size(), 2);
        QCOMPARE(
            stored(QStringLiteral("SELECT \"Phone\" FROM \"Contacts\" WHERE \"Name\"='Brooks'")),
            QStringLiteral("555-0999-mine"));
        // Cancel without a refused save is Refresh: the first card.
        click("cmdCancel");
        QCOMPARE(text("txtFields0"), QStringLiteral("Alder"));
    }

    // Another user deleted the card: the user is asked whether to store the typed text as a
    // new card; No keeps it in the boxes.
    void aCardDeletedByAnotherUser_data()
    {
        QTest::addColumn<bool>("storeIt");
        QTest::newRow("stored as a new card") << true;
        QTest::newRow("kept in the boxes") << false;
    }
    void aCardDeletedByAnotherUser()
    {
        QFETCH(bool, storeIt);
        QVERIFY(openOn(m_server.conninfo()));
        QVERIFY(QTest::qWaitFor([this] { return caption() == QLatin1String("Record 1 of 2"); }));
        QVERIFY(m_server.sql(QStringLiteral("DELETE FROM \"Contacts\" WHERE \"Name\"='Alder'")));
        typeInto("txtFields1", QStringLiteral("-mine"));
        m_rt->answerNext(storeIt ? ResultYes : ResultNo);
        click("cmdUpdate");
        QCOMPARE(m_rt->messages.size(), 1);
        QCOMPARE(lastMessage(), MessageTexts::text(MessageTexts::StoreAsNewQuestion));
        QCOMPARE(m_rt->messages.last().style, MsgYesNo | MsgDefaultButton2);
        QCOMPARE(text("txtFields1"), QStringLiteral("555-0101-mine"));
        QCOMPARE(stored(QStringLiteral("SELECT count(*) FROM \"Contacts\""
                                       " WHERE \"Phone\"='555-0101-mine'")),
            storeIt ? QStringLiteral("1") : QStringLiteral("0"));
        if (storeIt) {
            QCOMPARE(caption(), QStringLiteral("Record 2 of 2"));
            QCOMPARE(
                stored(QStringLiteral("SELECT count(*) FROM \"Contacts\"")), QStringLiteral("2"));
        }
    }

    // The table was empty when it was read: another user's new cards show at the next move
    // of the navigation bar, or at Refresh, as they do in a table with cards.
    void anEmptyTableShowsOthersNewCards_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("name");
        QTest::newRow("first") << QStringLiteral("Data1First") << QStringLiteral("Record 1 of 2")
                               << QStringLiteral("Carver");
        QTest::newRow("previous") << QStringLiteral("Data1Previous")
                                  << QStringLiteral("Record 2 of 2") << QStringLiteral("Dunmore");
        QTest::newRow("next") << QStringLiteral("Data1Next") << QStringLiteral("Record 1 of 2")
                              << QStringLiteral("Carver");
        QTest::newRow("last") << QStringLiteral("Data1Last") << QStringLiteral("Record 2 of 2")
                              << QStringLiteral("Dunmore");
        QTest::newRow("Refresh") << QStringLiteral("cmdCancel") << QStringLiteral("Record 1 of 2")
                                 << QStringLiteral("Carver");
    }
    void anEmptyTableShowsOthersNewCards()
    {
        QFETCH(QString, button);
        QFETCH(QString, shown);
        QFETCH(QString, name);
        QVERIFY(m_server.sql(QStringLiteral("TRUNCATE \"Contacts\"")));
        QVERIFY(openOn(m_server.conninfo()));
        QVERIFY(QTest::qWaitFor([this] { return caption() == QLatin1String("Record 0 of 0"); }));
        QVERIFY(
            m_server.sql(QStringLiteral("INSERT INTO \"Contacts\"(\"Name\",\"Phone\")"
                                        " VALUES('Carver','555-0103'),('Dunmore','555-0104')")));
        click(qPrintable(button));
        QCOMPARE(caption(), shown);
        QCOMPARE(text("txtFields0"), name);
        QVERIFY(m_rt->messages.isEmpty());
    }

    // The connection is cut while the user types: the report gives the reason, the typed text
    // stays, and the next save connects again and stores it.
    void aLostConnection()
    {
        QVERIFY(openOn(m_server.conninfo()));
        QVERIFY(QTest::qWaitFor([this] { return caption() == QLatin1String("Record 1 of 2"); }));
        typeInto("txtFields1", QStringLiteral("-typed"));
        QVERIFY(m_server.sql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                            " WHERE application_name = 'trovask'")));
        click("cmdUpdate");
        QCOMPARE(m_rt->messages.size(), 1);
        const QString message = lastMessage();
        QVERIFY2(
            message.startsWith(RecordCommands::dataErrorText(RecordStore::ErrServerUnreachable)),
            qPrintable(message));
        QVERIFY2(
            message.contains(
                MessageTexts::text(MessageTexts::WithReason).arg(QString(), QString()).trimmed()),
            qPrintable(message));
        QCOMPARE(text("txtFields1"), QStringLiteral("555-0101-typed"));
        click("cmdUpdate");
        QCOMPARE(m_rt->messages.size(), 1);
        QCOMPARE(
            stored(QStringLiteral("SELECT \"Phone\" FROM \"Contacts\" WHERE \"Name\"='Alder'")),
            QStringLiteral("555-0101-typed"));
    }

    // The Find window over the server: cards saved by the program and cards another client
    // wrote with plain SQL are found alike, by accents, case and phone digits, and Enter goes
    // to the card through the store.
    void findingOnTheServer()
    {
        {
            auto backend = ServerCardFile::makeBackend();
            QCOMPARE(backend->open(QStringLiteral("conninfo:") + m_server.conninfo()),
                StoreError::ErrNone);
            QCOMPARE(backend->selectTable(CardTable::Contacts), StoreError::ErrNone);
            CardKey key = 0;
            QCOMPARE(backend->insert(
                         { QStringLiteral("Müller Bail Bonds"), QStringLiteral("(312) 555-0142"),
                             QString(), QStringLiteral("Peoria"), QString() },
                         &key),
                StoreError::ErrNone);
        }
        QVERIFY(m_server.sql(QStringLiteral("INSERT INTO \"Contacts\"(\"Name\",\"Memo\")"
                                            " VALUES('MULLER Towing', 'tows for Müller')")));
        QVERIFY(openOn(m_server.conninfo()));
        QVERIFY(QTest::qWaitFor([this] { return caption() == QLatin1String("Record 1 of 4"); }));
        Forms::instance().define(FormName::frmFind, &FindWindow::make);
        m_window->findChild<QAction *>(QStringLiteral("mnuFind"))->trigger();
        auto *find = qobject_cast<FindWindow *>(Forms::instance().form(FormName::frmFind));
        QVERIFY(find && QTest::qWaitForWindowActive(find));
        auto *box = controlOf<QLineEdit>(find, QStringLiteral("txtFind"));
        auto *list = controlOf<QTreeView>(find, QStringLiteral("lstCards"));
        const auto look = [&](const QString &typed) {
            box->setFocus();
            box->selectAll();
            QTest::keyClicks(box, typed);
            return QTest::qWaitFor([&] {
                return m_window->store()->isSearchDone() && !m_window->finder()->isRunning();
            });
        };
        const auto names = [&] {
            QStringList shown;
            for (int row = 0; row < list->model()->rowCount(); ++row)
                shown << list->model()->index(row, 0).data().toString();
            return shown;
        };
        QVERIFY(look(QStringLiteral("muller")));
        QCOMPARE(names(),
            (QStringList { QStringLiteral("Müller Bail Bonds"), QStringLiteral("MULLER Towing") }));
        QCOMPARE(controlOf<QLabel>(find, QStringLiteral("lblCount"))->text(),
            QStringLiteral("2 cards match."));
        QVERIFY(look(QStringLiteral("5550142")));
        QCOMPARE(names(), QStringList { QStringLiteral("Müller Bail Bonds") });
        QVERIFY(look(QStringLiteral("tows")));
        QTest::keyClick(box, Qt::Key_Enter);
        QCOMPARE(caption(), QStringLiteral("Record 4 of 4"));
        QCOMPARE(text("txtFields0"), QStringLiteral("MULLER Towing"));
        QVERIFY(m_rt->messages.isEmpty());
    }

private:
    ThrowawayServer m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
};

QTEST_MAIN(TestSharedCards)
#include "tst_sharedcards.moc"
