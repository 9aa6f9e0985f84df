/*
 * Opens copies of Access fixture files through RecordStore with a LegacyConversion attached, and
 * checks the messages shown, the error code and what is left in the folder. The question is asked
 * inside refresh or openAtStart, so a test queues its answer on the scripted run time before that
 * call. After a refusal, failure or cancellation the database must keep its hash and stand alone
 * in its folder. After a conversion the original bytes must be found under the backup name.
 */
#include "LegacyConversion.h"
#include "LegacyFixtures.h"
#include "RecordStore.h"
#include "ScriptedRunTime.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The consent flow through a real store open: the store finds an Access file, the hook asks,
// the real converter runs as a child process, and the store opens the result.
class TestLegacyConversion : public QObject
{
    Q_OBJECT

private:
    // The backup name follows from this one: orvel1.mdb is kept as orvel1-access.mdb. The tests
    // and the crashing script spell both names out, so they must change together.
    static QString database(const QTemporaryDir &dir)
    {
        return dir.filePath(QStringLiteral("orvel1.mdb"));
    }

    // The fixtures' own names stand in for Contacts/Skiptracing/Sources and our five fields.
    static LegacyConversion fixtureConversion()
    {
        LegacyConversion conversion;
        // Three table names come first, then five column names. One fixture table plays all three
        // roles, so its single project comes back as a single record, with the currency symbol
        // read as the phone number.
        conversion.setSourceNames({ "MSP_PROJECTS", "MSP_PROJECTS", "MSP_PROJECTS" },
            { "PROJ_NAME", "PROJ_OPT_CURRENCY_SYMBOL", "PROJ_PROP_COMPANY", "PROJ_PROP_AUTHOR",
                "PROJ_CREATION_DATE" });
        return conversion;
    }

    // A stand-in converter that leaves half-made files behind and then crashes.
    static QString crashingConverter(const QTemporaryDir &tools)
    {
        const QString path = tools.filePath(QStringLiteral("trovask-convert"));
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly))
            return {};
        // The empty loop leaves the last argument in db, so the script counts on the database path
        // being passed last. For orvel1.mdb it leaves orvel1.mdb.converting and orvel1-access.mdb
        // behind. The shell then kills itself with a signal, so the parent sees a crash and not an
        // ordinary exit code.
        script.write("#!/bin/sh\n"
                     "for db; do :; done\n"
                     "cp \"$db\" \"$db.converting\"\n"
                     "cp \"$db\" \"$(dirname \"$db\")/orvel1-access.mdb\"\n"
                     "kill -SEGV $$\n");
        // The script must be closed before it is run: buffered text has to reach the disk, and
        // Linux refuses to execute a file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // A stand-in converter that takes its time.
    static QString slowConverter(const QTemporaryDir &tools)
    {
        const QString path = tools.filePath(QStringLiteral("trovask-convert"));
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly))
            return {};
        // exec replaces the shell with sleep, so ending the started process ends the wait itself
        // and leaves no orphaned child. Two minutes is far longer than the test should take, so
        // the end has to come from the Cancel button.
        script.write("#!/bin/sh\nexec sleep 120\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Valid from init to cleanup. The tests don't hand it to the store; they queue answers on it
    // and read back the messages and the mouse pointer.
    ScriptedRunTime *m_rt = nullptr;

private slots:
    // Qt Test runs this before every test and every data row, so message counts start from zero
    // each time.
    void init()
    {
        m_rt = new ScriptedRunTime;
        // The program looks for the converter in its own folder.
        m_rt->folder = QFileInfo(QStringLiteral(TROVASK_CONVERT)).absolutePath();
    }
    // Runs after a failed check too, since such a check only returns from the test slot. Stores
    // local to the slot are already destroyed by then.
    void cleanup()
    {
        delete m_rt;
        m_rt = nullptr;
    }

    void decliningLeavesTheFileAsItWas_data()
    {
        QTest::addColumn<QString>("fixture");
        for (const QString &fixture : LegacyFixtures::bothJetVersions())
            QTest::newRow(qPrintable(fixture)) << fixture;
    }
    void decliningLeavesTheFileAsItWas()
    {
        SKIP_WITHOUT_FIXTURES();
        QFETCH(QString, fixture);
        QTemporaryDir dir;
        QVERIFY(LegacyFixtures::copy(fixture, database(dir)));
        const QByteArray before = LegacyFixtures::sha256(database(dir));

        RecordStore store;
        store.setLegacyConverter(fixtureConversion());
        store.setDatabaseName(database(dir));
        m_rt->answerNext(ResultNo);
        int raised = 0;
        // openAtStart gives no result to test, so the error number is caught from the signal.
        // Sender and receiver share a thread, so the lambda has run and filled in the response
        // before the emit returns.
        connect(&store, &RecordStore::error, this, [&](int number, int *response) {
            raised = number;
            *response = 0;
        });
        store.openAtStart();

        QCOMPARE(raised, int(RecordStore::ErrAccessFile));
        QVERIFY(!store.hasRecordSet());
        // One message means the question alone: answering No must not bring up a failure report as
        // well.
        QCOMPARE(m_rt->messages.size(), 1);
        const ScriptedRunTime::Message question = m_rt->messages.first();
        QCOMPARE(question.style, int(MsgYesNo));
        QVERIFY2(question.prompt.contains(QLatin1String("kept unchanged as a backup beside it")),
            qPrintable(question.prompt));
        QVERIFY2(question.prompt.contains(dir.filePath(QStringLiteral("orvel1-access.mdb"))),
            qPrintable(question.prompt));
        // The hash shows that the content is untouched, and the folder listing shows that no
        // backup or half-made file appeared.
        QCOMPARE(LegacyFixtures::sha256(database(dir)), before);
        QCOMPARE(LegacyFixtures::entries(dir.path()), QStringList { "orvel1.mdb" });
    }

    // Qt Test finds rows by the _data suffix, so this slot borrows the rows of the declining test
    // and both run on the same fixtures.
    void acceptingConvertsOpensAndKeepsTheOriginal_data() { decliningLeavesTheFileAsItWas_data(); }
    void acceptingConvertsOpensAndKeepsTheOriginal()
    {
        SKIP_WITHOUT_FIXTURES();
        QFETCH(QString, fixture);
        QTemporaryDir dir;
        QVERIFY(LegacyFixtures::copy(fixture, database(dir)));
        // Taken before the store opens, because afterwards this path holds the converted file and
        // the original bytes are found only in the backup.
        const QByteArray before = LegacyFixtures::sha256(database(dir));

        RecordStore store;
        store.setLegacyConverter(fixtureConversion());
        store.setDatabaseName(database(dir));
        m_rt->answerNext(ResultYes);
        // refresh returns only when the conversion is over, so the checks below need no waiting.
        QVERIFY2(store.refresh(), qPrintable(RecordStore::errorText(store.lastError())));

        QCOMPARE(m_rt->messages.size(), 1); // the question, and no complaint
        QCOMPARE(m_rt->mousePointer(), int(PointerDefault));
        QCOMPARE(store.recordCount(), 1);
        QCOMPARE(store.field(RecordStore::Name), QStringLiteral("Project1"));
        // The pound sign lies outside ASCII, so it also shows that the text encoding survives the
        // conversion.
        QCOMPARE(store.field(RecordStore::Phone), QStringLiteral("\u00a3"));
        QCOMPARE(store.field(RecordStore::Fax), QStringLiteral("T"));
        // An Access Text column holds at most 255 characters, so a memo cut at that length would
        // fail here.
        QCOMPARE(store.field(RecordStore::Memo).size(), 348);
        // The expected date is formatted with the system locale, so the check doesn't depend on
        // the machine's date style.
        QCOMPARE(store.field(RecordStore::UpDate),
            QLocale::system().toString(QDate(2006, 2, 3), QLocale::ShortFormat));

        // The store holds the converted file like any card file of its own: it can be changed.
        store.setField(RecordStore::Name, QStringLiteral("Project2"));
        QVERIFY(store.updateRecord());
        // Closed before the folder is examined and a second store opens the same file.
        store.close();

        const QString backup = dir.filePath(QStringLiteral("orvel1-access.mdb"));
        // The outer parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(LegacyFixtures::entries(dir.path()),
            (QStringList { "orvel1-access.mdb", "orvel1.mdb" }));
        QCOMPARE(LegacyFixtures::sha256(backup), before);
        QCOMPARE(
            LegacyFixtures::sha256(backup), LegacyFixtures::sha256(LegacyFixtures::path(fixture)));

        // Opened again, it is simply our card file: no question.
        RecordStore again;
        again.setLegacyConverter(fixtureConversion());
        again.setDatabaseName(database(dir));
        QVERIFY(again.refresh());
        QCOMPARE(again.field(RecordStore::Name), QStringLiteral("Project2"));
        // Both stores report to the same run time, so a count still at 1 means the second opening
        // added no message.
        QCOMPARE(m_rt->messages.size(), 1);
    }

    void failedConversionLeavesTheOriginal_data()
    {
        QTest::addColumn<QString>("fixture");
        // How much of the fixture is copied: a positive value cuts the file short, and the rows
        // that need it whole pass -1.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("fixtureNames");
        QTest::addColumn<bool>("crash");
        QTest::addColumn<QString>("reason");

        // The cuts fall on page boundaries, with pages of 2048 bytes in Jet 3 and 4096 in Jet 4.
        // Eight Jet 3 pages make 16384 bytes.
        QTest::newRow("Jet 3 cut at 8 pages")
            << "test2V1997.mdb" << qint64(8 * 2048) << true << false << "is damaged";
        QTest::newRow("Jet 4 cut at 16 pages")
            << "test2V2003.mdb" << qint64(16 * 4096) << true << false << "is damaged";
        // The 3 seconds in the expected text come from the limit of 3000 milliseconds set in the
        // test, so the two must change together.
        QTest::newRow("Jet 4 cut at 32 pages hangs the reader")
            << "test2V2003.mdb" << qint64(32 * 4096) << true << false
            << "did not finish within 3 seconds";
        QTest::newRow("a file without the card tables")
            << "test2V1997.mdb" << qint64(-1) << false << false << "has no table named Contacts";
        QTest::newRow("converter crashes half way")
            << "test2V2003.mdb" << qint64(-1) << true << true << "stopped unexpectedly";
    }
    void failedConversionLeavesTheOriginal()
    {
        SKIP_WITHOUT_FIXTURES();
        QFETCH(QString, fixture);
        QFETCH(qint64, bytes);
        QFETCH(bool, fixtureNames);
        QFETCH(bool, crash);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QTemporaryDir tools;
        QVERIFY(LegacyFixtures::copy(fixture, database(dir), bytes));
        const QByteArray before = LegacyFixtures::sha256(database(dir));

        // A default LegacyConversion looks for the real card tables, which the fixture lacks. That
        // produces the row about the missing Contacts table.
        LegacyConversion conversion = fixtureNames ? fixtureConversion() : LegacyConversion();
        // Keeps the hanging row short. The other rows run under the same limit, so their
        // conversions must fail within it to give their own reason.
        conversion.setTimeLimit(3000);
        if (crash)
            conversion.setConverterProgram(crashingConverter(tools));
        RecordStore store;
        store.setLegacyConverter(conversion);
        store.setDatabaseName(database(dir));
        m_rt->answerNext(ResultYes);

        QVERIFY(!store.refresh());
        QCOMPARE(store.lastError(), int(RecordStore::ErrAccessFile));
        // The question comes first and the failure report second, so the last message is the one
        // that carries the reason.
        QCOMPARE(m_rt->messages.size(), 2);
        const ScriptedRunTime::Message told = m_rt->messages.last();
        QCOMPARE(told.style, int(MsgCritical));
        QVERIFY2(told.prompt.contains(reason), qPrintable(told.prompt));
        QVERIFY2(told.prompt.endsWith(QLatin1String("The file orvel1.mdb was not changed.")),
            qPrintable(told.prompt));
        QCOMPARE(m_rt->mousePointer(), int(PointerDefault));
        QCOMPARE(LegacyFixtures::sha256(database(dir)), before);
        // In the crash row the script has written two extra files, so this passes only if both
        // were removed after the crash.
        QCOMPARE(LegacyFixtures::entries(dir.path()), QStringList { "orvel1.mdb" });
    }

    void slowConversionShowsAProgressWindowThatCancels()
    {
        SKIP_WITHOUT_FIXTURES();
        QTemporaryDir dir;
        QTemporaryDir tools;
        QVERIFY(LegacyFixtures::copy(QStringLiteral("test2V1997.mdb"), database(dir)));
        const QByteArray before = LegacyFixtures::sha256(database(dir));
        LegacyConversion conversion = fixtureConversion();
        conversion.setConverterProgram(slowConverter(tools));
        RecordStore store;
        store.setLegacyConverter(conversion);
        store.setDatabaseName(database(dir));
        m_rt->answerNext(ResultYes);

        // The conversion waits inside refresh(); the window is looked for meanwhile.
        bool shown = false;
        QTimer watch;
        // The timer can fire during refresh only because the conversion keeps the event loop
        // running while it waits.
        connect(&watch, &QTimer::timeout, this, [&] {
            const auto dialogs = QApplication::topLevelWidgets();
            for (QWidget *widget : dialogs) {
                auto *dialog = qobject_cast<QProgressDialog *>(widget);
                // Other top-level widgets may exist, so only a visible progress dialog with the
                // expected object name is accepted.
                if (!dialog || !dialog->isVisible()
                    || dialog->objectName() != QLatin1String("dlgLegacyConversion"))
                    continue;
                shown = true;
                auto *cancel = dialog->findChild<QPushButton *>();
                QVERIFY(cancel);
                QCOMPARE(cancel->accessibleName(), QStringLiteral("Cancel"));
                QTest::mouseClick(cancel, Qt::LeftButton);
                // Stops the polling so that Cancel is not clicked a second time.
                watch.stop();
            }
        });
        // Must start before refresh, which does not return until the conversion has ended.
        watch.start(50);
        QVERIFY(!store.refresh());
        // refresh also returns false for other failures, so this proves that the window really
        // appeared.
        QVERIFY(shown);
        QCOMPARE(store.lastError(), int(RecordStore::ErrAccessFile));
        QVERIFY2(m_rt->messages.last().prompt.contains(QLatin1String("was cancelled")),
            qPrintable(m_rt->messages.last().prompt));
        QCOMPARE(LegacyFixtures::sha256(database(dir)), before);
        QCOMPARE(LegacyFixtures::entries(dir.path()), QStringList { "orvel1.mdb" });
    }

    void missingConverterIsReported()
    {
        SKIP_WITHOUT_FIXTURES();
        QTemporaryDir dir;
        QVERIFY(LegacyFixtures::copy(QStringLiteral("test2V1997.mdb"), database(dir)));
        // Replaces the folder set in init, so the converter is looked for beside the database,
        // where there is none.
        m_rt->folder = dir.path(); // no converter there
        RecordStore store;
        store.setLegacyConverter(fixtureConversion());
        store.setDatabaseName(database(dir));
        m_rt->answerNext(ResultYes);
        QVERIFY(!store.refresh());
        QCOMPARE(store.lastError(), int(RecordStore::ErrAccessFile));
        // Consent is asked before the converter is started, so the missing program shows up only
        // in a second message.
        QCOMPARE(m_rt->messages.size(), 2);
        QVERIFY2(m_rt->messages.last().prompt.contains(QLatin1String("could not be started")),
            qPrintable(m_rt->messages.last().prompt));
        QCOMPARE(LegacyFixtures::entries(dir.path()), QStringList { "orvel1.mdb" });
    }

    void takenBackupNameIsNeverOverwritten()
    {
        SKIP_WITHOUT_FIXTURES();
        QTemporaryDir dir;
        QVERIFY(LegacyFixtures::copy(QStringLiteral("test2V1997.mdb"), database(dir)));
        // Occupies the name the backup would need, with content that can be recognised afterwards.
        QFile taken(dir.filePath(QStringLiteral("orvel1-access.mdb")));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("older cards");
        taken.close();

        RecordStore store;
        store.setLegacyConverter(fixtureConversion());
        store.setDatabaseName(database(dir));
        // No answer is queued, because the taken name must stop the opening before any question is
        // asked.
        QVERIFY(!store.refresh());
        QCOMPARE(store.lastError(), int(RecordStore::ErrAccessFile));
        // Nothing to consent to: the user is told what stands in the way.
        QCOMPARE(m_rt->messages.size(), 1);
        QCOMPARE(m_rt->messages.first().style, int(MsgCritical));
        QVERIFY(m_rt->messages.first().prompt.contains(QLatin1String("orvel1-access.mdb")));
        QVERIFY(taken.open(QIODevice::ReadOnly));
        QCOMPARE(taken.readAll(), QByteArray("older cards"));
    }

    // With no converter set, the store fails with the same error number but shows nothing. The
    // question and the reports belong to the hook, not to the store.
    void storeWithoutHookRaisesTheAccessError()
    {
        SKIP_WITHOUT_FIXTURES();
        QTemporaryDir dir;
        QVERIFY(LegacyFixtures::copy(QStringLiteral("test2V2003.mdb"), database(dir)));
        RecordStore store;
        store.setDatabaseName(database(dir));
        QVERIFY(!store.refresh());
        QCOMPARE(store.lastError(), int(RecordStore::ErrAccessFile));
        QVERIFY(m_rt->messages.isEmpty());
    }
};

QTEST_MAIN(TestLegacyConversion)
#include "tst_legacyconversion.moc"
