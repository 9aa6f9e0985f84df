/*
 * Checks how the store and the main window behave when the place of the card file is the problem:
 * ownership and modes, a file that goes away while open, folders others may write to, and names
 * that could be misread as a URI. Permission cases cannot run as root, so the test copies its own
 * program and starts it as a child with --open, which main() hands to openAs(); the child's one
 * line of output carries the result back. The other cases run in this process, with
 * ScriptedRunTime collecting the messages a window would show. Counters raised by completed cases
 * feed the closing summary.
 */
#include "CardFileOpening.h"
#include "Forms.h"
#include "MainWindow.h"
#include "OpenCardWindow.h"
#include "RecordStore.h"
#include "ScriptedRunTime.h"
#include "TempCardFile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Where the card file lies: permissions (checked as an unprivileged user, since root ignores
// them), the file moved or deleted under the running program, folders with awkward names,
// and the modes of the files the build and the program create.
class TestEnvironment : public QObject
{
    Q_OBJECT

    int m_permissionCases = 0;
    // Shared by the store test and the window test, so it counts the cases of both.
    int m_goneCases = 0;
    int m_folderCases = 0;
    int m_refusedFolders = 0;

    // An unreadable or missing file gives an empty array, the same as an empty file.
    static QByteArray contents(const QString &path)
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

private slots:
    void permissionsAreToldAtOpen_data()
    {
        // The two "mine" flags say whether the user the child runs as owns the folder and the
        // file; the modes are octal.
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("folderMine");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<bool>("fileMine");
        QTest::addColumn<int>("error");
        QTest::newRow("writable file and folder opens")
            << 0755 << true << 0600 << true << int(RecordStore::ErrNone);
        // The file itself is writable here, but SQLite keeps its journal beside the database and
        // so must be able to create files in the folder.
        QTest::newRow("read-only folder")
            << 0555 << true << 0600 << true << int(RecordStore::ErrReadOnly);
        QTest::newRow("read-only file")
            << 0755 << true << 0400 << true << int(RecordStore::ErrReadOnly);
        QTest::newRow("file of another user, readable")
            << 0755 << true << 0644 << false << int(RecordStore::ErrReadOnly);
        // A file that cannot even be read is expected to give the same error as one that can be
        // read but not written.
        QTest::newRow("file of another user, unreadable")
            << 0755 << true << 0600 << false << int(RecordStore::ErrReadOnly);
        // Mode 0666 lets the child write the file, yet 0755 on a folder it does not own keeps it
        // from creating anything there.
        QTest::newRow("folder of another user")
            << 0755 << false << 0666 << true << int(RecordStore::ErrReadOnly);
    }

    void permissionsAreToldAtOpen()
    {
        QFETCH(int, folderMode);
        QFETCH(bool, folderMine);
        QFETCH(int, fileMode);
        QFETCH(bool, fileMine);
        QFETCH(int, error);
        const bool root = ::geteuid() == 0;
        const passwd *nobody = ::getpwnam("nobody");
        if (root && !nobody)
            QSKIP("no user 'nobody' to check permissions as");
        // Without root the child runs as the current user, so just the rows where both flags are
        // true can be set up.
        if (!root && (!folderMine || !fileMine))
            QSKIP("giving a file to another user needs root");
        if (root && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is missing: cannot drop root to check permissions");

        // Everything the unprivileged child needs lies where it can reach it: its own copy of
        // this program and the card file's folder.
        QTemporaryDir base;
        // QTemporaryDir makes its folder for the owner alone; another user needs read and execute
        // rights here to reach the program and the card folder.
        QVERIFY(QFile::setPermissions(base.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
        const QString program = base.filePath(QStringLiteral("tst_environment"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        QVERIFY(::chmod(QFile::encodeName(program).constData(), 0755) == 0);
        const QString folder = base.filePath(QStringLiteral("card"));
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + QStringLiteral("/orvel1.mdb");
        QVERIFY(CardFileOpening::createFile(path));
        // Read before owner and modes change, while this process can surely still read the file.
        const QByteArray before = contents(path);
        // The ids the child will run under: those of "nobody" when the test is root, otherwise the
        // current ones.
        const uid_t user = root ? nobody->pw_uid : ::geteuid();
        const gid_t group = root ? nobody->pw_gid : ::getegid();
        // The "other" owner is root. Without root it equals the user itself, which does no harm
        // because the rows that need it were skipped above.
        const uid_t other = root ? 0 : ::geteuid();
        QVERIFY(::chown(QFile::encodeName(path).constData(), fileMine ? user : other,
                    fileMine ? group : 0)
            == 0);
        QVERIFY(::chown(QFile::encodeName(folder).constData(), folderMine ? user : other,
                    folderMine ? group : 0)
            == 0);
        // Modes are set once the owners are, and after createFile(), which could not work in a
        // folder already set to 0555.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(fileMode)) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)) == 0);

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child only opens the file; leak checks belong to this process.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        // Options left in LSAN_OPTIONS could otherwise switch the leak check on again.
        environment.remove(QStringLiteral("LSAN_OPTIONS"));
        child.setProcessEnvironment(environment);
        if (root) {
            // Clearing the supplementary groups matters as much as changing the ids: a group kept
            // from root could still grant access and falsify the row.
            child.start(QStringLiteral("setpriv"),
                { QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(group),
                    QStringLiteral("--clear-groups"), QStringLiteral("--"), program,
                    QStringLiteral("--open"), path });
        } else {
            child.start(program, { QStringLiteral("--open"), path });
        }
        // Also false when the child could not be started at all.
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput().trimmed();
        // The exit code is 0 even when opening gives an error, so another value means the child
        // itself broke; its error output is then shown.
        QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
        // The uid in the line proves that the privileges were really dropped, since a child still
        // running as root would print 0.
        QCOMPARE(output, QStringLiteral("uid %1 error %2").arg(user).arg(error).toLatin1());

        // Without write permission on the folder an ordinary user could not delete the file in it,
        // and the temporary folder could not be cleaned up.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        QCOMPARE(contents(path), before);
        // The exact list also catches a journal left beside the card file.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList { QStringLiteral("orvel1.mdb") });
        ++m_permissionCases;
        qInfo("as uid %u: %s", unsigned(user),
            error ? qPrintable(RecordStore::errorText(error)) : "opened");
    }

    void aFileMovedOrDeletedWhileOpenIsToldAndTheEditKept_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("deleted") << "deleted";
        QTest::newRow("moved away") << "moved";
        QTest::newRow("replaced by another file") << "replaced";
    }

    void aFileMovedOrDeletedWhileOpenIsToldAndTheEditKept()
    {
        QFETCH(QString, how);
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 3));
        // In the same folder, so the rename stays on one file system and the file keeps its
        // identity.
        const QString aside = file.folder() + QStringLiteral("/aside.mdb");
        RecordStore store;
        store.setDatabaseName(file.path());
        QVERIFY(store.refresh());
        // The edit lives in the store alone until updateRecord() or a move saves it.
        store.setField(RecordStore::Name, QStringLiteral("Typed before the file went"));

        // Deleting leaves just a copy at the aside name, while renaming leaves the original file
        // there. The last part of the test depends on this difference.
        if (how == QLatin1String("deleted")) {
            QVERIFY(QFile::copy(file.path(), aside));
            QVERIFY(QFile::remove(file.path()));
        } else {
            QVERIFY(QFile::rename(file.path(), aside));
        }
        // The replacement has the same bytes as the original, so a check of the content could not
        // tell them apart; the store must still notice that it is another file.
        if (how == QLatin1String("replaced"))
            QVERIFY(QFile::copy(aside, file.path()));

        // Update, a save on leaving, Add and Delete all refuse; the edit stays on the card.
        QVERIFY(!store.updateRecord());
        QCOMPARE(store.lastError(), int(RecordStore::ErrFileMoved));
        // Moving on saves a changed record first, so it must fail for the same reason and stay on
        // the card.
        QVERIFY(!store.moveNext());
        QCOMPARE(store.lastError(), int(RecordStore::ErrFileMoved));
        QVERIFY(!store.addNew());
        // Position 0 is the first card: neither the refused move nor the refused new record may
        // have left it.
        QCOMPARE(store.absolutePosition(), 0);
        QVERIFY(store.isChanged());
        QCOMPARE(store.field(RecordStore::Name), QStringLiteral("Typed before the file went"));

        // Once the file is back where it was, the same edit is saved.
        QFile::remove(file.path());
        // QFile::rename does not overwrite, so the name has to be free first. That removal goes
        // unchecked because a file stands there in the "replaced" case alone.
        QVERIFY(QFile::rename(aside, file.path()));
        // For "moved" and "replaced" the aside file is the very one the store opened, so saving
        // works again.
        if (how != QLatin1String("deleted")) {
            QVERIFY(store.updateRecord());
            // Closed first, so that the column is read back from the file and not from the store's
            // memory.
            store.close();
            QCOMPARE(file.column(QStringLiteral("Contacts"), QStringLiteral("Name")).first(),
                QStringLiteral("Typed before the file went"));
        } else {
            // A copy now has the name: the store still refuses rather than write to a file
            // that nobody will open again.
            QVERIFY(!store.updateRecord());
            QCOMPARE(store.lastError(), int(RecordStore::ErrFileMoved));
            store.close();
        }
        ++m_goneCases;
    }

    void theWindowReportsTheGoneFileAndKeepsTheEdit()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 3));
        ScriptedRunTime rt;
        // The card window gets its folder from the scripted run time, so this must be set before
        // the window opens.
        rt.folder = file.folder();
        MainWindow *window = openCardWindow(rt);
        QVERIFY(window);
        auto *name = window->findChild<QLineEdit *>(QStringLiteral("txtFields0"));
        name->setFocus();
        // The keys add to the text already in the field, so "Card 1" becomes "Card 1 (kept)".
        QTest::keyClicks(name, QStringLiteral(" (kept)"));
        QVERIFY(QFile::remove(file.path()));
        // Next has to save the typed change before it leaves the card, and that is where the
        // missing file is noticed.
        QTest::mouseClick(
            window->findChild<QWidget *>(QStringLiteral("Data1Next")), Qt::LeftButton);
        QCOMPARE(rt.messages.size(), 1);
        QCOMPARE(rt.messages.first().prompt,
            QStringLiteral("Data error event hit err:")
                + RecordStore::errorText(RecordStore::ErrFileMoved));
        // The field must still show what was typed, not the stored value loaded again.
        QCOMPARE(name->text(), QStringLiteral("Card 1 (kept)"));
        QCOMPARE(window->store()->absolutePosition(), 0);
        // The forms are held in one shared instance, so they are reset before another test shows a
        // window.
        Forms::instance().reset();
        ++m_goneCases;
    }

    // A card folder that others could change opens nothing, neither orvel1.mdb nor
    // orvel1.server: the data error names the folder or file and the command that puts it
    // right, and the file another could have planted is left as it is.
    void aCardFolderOthersCouldChangeIsRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("sharedGroup");
        QTest::addColumn<QString>("planted"); // a link of that name, to a file elsewhere
        // The placeholders are filled in by the test itself. The quoted form is for a command the
        // user can paste into a shell.
        QTest::addColumn<QString>("reason"); // %1 the folder or file, %2 it quoted
        QTest::newRow("writable by everyone") << 0777 << false << QString()
                                              << "Every user of this computer may write to %1."
                                                 " Make it yours alone with: chmod o-w %2";
        QTest::newRow("writable by a shared group")
            << 0770 << true << QString()
            << "The group users, which is not yours alone, may write to %1. Make it yours alone"
               " with: chmod g-w %2";
        QTest::newRow("orvel1.mdb a link")
            << 0700 << false << "orvel1.mdb"
            << "%1 is a symbolic link, which could send the cards elsewhere. Put the file it"
               " points to in its place.";
        // Here orvel1.mdb is an ordinary file in a private folder, so the link alone must cause
        // the refusal.
        QTest::newRow("orvel1.server a link")
            << 0700 << false << "orvel1.server"
            << "%1 is a symbolic link, which could send the cards elsewhere. Put the file it"
               " points to in its place.";
    }

    void aCardFolderOthersCouldChangeIsRefused()
    {
        QFETCH(int, mode);
        QFETCH(bool, sharedGroup);
        QFETCH(QString, planted);
        QFETCH(QString, reason);
        const group *users = ::getgrnam("users");
        // Changing the group needs root, and the expected text names the group "users", so no
        // other group would do.
        if (sharedGroup && (::geteuid() != 0 || !users))
            QSKIP("giving the folder to the group 'users' needs root and the group");
        QTemporaryDir base;
        // The apostrophe is deliberate: it makes the quoting in the suggested chmod command
        // matter.
        const QString folder = base.filePath(QStringLiteral("card's folder"));
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + QStringLiteral("/orvel1.mdb");
        const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
        QFile other(elsewhere);
        QVERIFY(other.open(QIODevice::WriteOnly));
        // Known content for the link to point at; comparing it at the end shows that nothing was
        // written through the link.
        other.write("host=/nonexistent dbname=cards\n");
        other.close();
        // When orvel1.mdb itself is to be the link, no file may be created under that name first.
        if (planted.isEmpty() || planted == QLatin1String("orvel1.server"))
            QVERIFY(CardFileOpening::createFile(path));
        if (!planted.isEmpty())
            QVERIFY(QFile::link(elsewhere, folder + QLatin1Char('/') + planted));
        if (sharedGroup)
            QVERIFY(
                ::chown(QFile::encodeName(folder).constData(), ::geteuid(), users->gr_gid) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
        // For the orvel1.mdb row this follows the link and reads the content of the other file.
        const QByteArray before = contents(path);

        ScriptedRunTime rt;
        rt.folder = folder;
        // The form must be defined before show() can build it. The run time already exists at this
        // point, so it can record the message raised while opening.
        Forms::instance().define(FormName::frmKE_VORNS, [] { return new MainWindow; });
        auto *window = static_cast<MainWindow *>(Forms::instance().show(FormName::frmKE_VORNS));
        QVERIFY(window);
        // The message names the folder when its mode is at fault and the link when one was
        // planted.
        const QString at = planted.isEmpty() ? folder : folder + QLatin1Char('/') + planted;
        const QString quoted = QLatin1Char('\'') + at + QLatin1Char('\'');
        // An apostrophe cannot stand inside single quotes in a shell: the quote is closed, an
        // escaped apostrophe added and the quote opened again, giving card'\''s folder.
        const QString card = QStringLiteral("card'\\''s folder");
        QCOMPARE(rt.messages.size(), 1);
        // The two-argument arg() fills both places in one pass, so a percent sign in the path is
        // not taken for a placeholder. The reason uses replace() because the link rows have no %2.
        QCOMPARE(rt.messages.first().prompt,
            QStringLiteral("Data error event hit err:%1\n\nThe reason given: %2")
                .arg(RecordStore::errorText(RecordStore::ErrFolderNotOwn),
                    QString(reason)
                        .replace(QStringLiteral("%1"), at)
                        .replace(QStringLiteral("%2"),
                            QString(quoted).replace(QStringLiteral("card's folder"), card))));
        // Telling the error is not enough; no records may have been opened behind the message.
        QVERIFY(!window->store()->hasRecordSet());
        Forms::instance().reset();
        QCOMPARE(contents(path), before);
        QCOMPARE(contents(elsewhere), QByteArray("host=/nonexistent dbname=cards\n"));
        ++m_refusedFolders;
        qInfo("%s", qPrintable(rt.messages.first().prompt));
    }

    void foldersWithAwkwardNamesOpenTheRightFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("blank") << QStringLiteral("Card File");
        QTest::newRow("hash") << QStringLiteral("cards#1");
        // In an SQLite URI the question mark starts the options, so this name would be cut to
        // "cards" and opened read-only.
        QTest::newRow("question mark") << QStringLiteral("cards?mode=ro");
        // Decoded as a URI, "%20" would become a blank and "%3F" a question mark, which is a
        // different folder.
        QTest::newRow("percent") << QStringLiteral("cards%20%3F");
        QTest::newRow("non-ASCII") << QStringLiteral("Ørvel – データ");
        // Read as a URI, this would name an in-memory database and leave the file on disk
        // untouched.
        QTest::newRow("looks like a URI") << QStringLiteral("file:cards?vfs=memdb");
    }

    void foldersWithAwkwardNamesOpenTheRightFile()
    {
        QFETCH(QString, name);
        QTemporaryDir base;
        const QString folder = base.filePath(name);
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + QStringLiteral("/orvel1.mdb");
        QVERIFY(CardFileOpening::createFile(path));
        {
            RecordStore store;
            store.setDatabaseName(path);
            QVERIFY(store.refresh());
            QVERIFY(store.addNew());
            // The folder's own name goes into the record, so reading it back also tests awkward
            // characters as data.
            store.setField(RecordStore::Name, name);
            QVERIFY(store.updateRecord());
            store.close();
            // Opening again after close() shows that the record reached the file and was not just
            // kept in memory.
            QVERIFY(store.refresh());
            QCOMPARE(store.recordCount(), 1);
            QCOMPARE(store.field(RecordStore::Name), name);
            store.close();
        }
        // A name cut short or decoded would leave a second entry here: "cards#1" cut at the hash
        // would add "cards".
        QCOMPARE(
            QDir(base.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { name });
        QCOMPARE(QDir(folder).entryList(
                     QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("orvel1.mdb") });
        ++m_folderCases;
    }

    // A new card file and its journals, whatever the umask: tst_faults.
    void theBuildsCardFileIsTheOwnersOnly()
    {
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // The macro must expand to a string literal, because QStringLiteral accepts nothing else.
        const QString built = QStringLiteral(TROVASK_BUILT_CARD_FILE);
        QVERIFY2(QFileInfo::exists(built), qPrintable(built));
        // Masking leaves just the group and other bits: 0600 gives none and passes, while 0640
        // leaves the group's read bit and fails.
        QCOMPARE(QFileInfo(built).permissions() & others, QFile::Permissions());
    }

    void cleanupTestCase()
    {
        qInfo("Proof 7 (environment): %d permission cases told at open as an unprivileged"
              " user, %d moved/deleted cases reported with the edit kept, %d awkward folder"
              " names opened the right file with no stray one, %d card folders others could"
              " change refused with the path and the fix",
            m_permissionCases, m_goneCases, m_folderCases, m_refusedFolders);
    }
};

// `--open PATH`: what an unprivileged user gets when opening PATH.
static int openAs(const QString &path)
{
    RecordStore store;
    store.setDatabaseName(path);
    // The result is not checked because lastError() carries the outcome, success included.
    store.refresh();
    // Printed before close(), so the number is the one refresh() left. permissionsAreToldAtOpen()
    // compares this line word for word, so both must change together.
    printf("uid %u error %d\n", unsigned(::geteuid()), store.lastError());
    store.close();
    return 0;
}

int main(int argc, char *argv[])
{
    // Handled before QTest sees the arguments, since it would not know --open. This branch needs
    // no display, so the child runs with a QCoreApplication.
    if (argc == 3 && qstrcmp(argv[1], "--open") == 0) {
        QCoreApplication app(argc, argv);
        return openAs(QString::fromLocal8Bit(argv[2]));
    }
    // The window tests create widgets, which need a full QApplication.
    QApplication app(argc, argv);
    TestEnvironment test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_environment.moc"
