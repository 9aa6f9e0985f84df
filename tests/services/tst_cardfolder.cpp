#include "CardFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The check as an ordinary user sees it: when the test runs as root (as in CI), where every
// folder is writable, the check runs in a child process that has become 'nobody'.
bool writableForAUser(const QString &folder)
{
    if (::geteuid() != 0)
        return folderIsWritable(folder);
    const pid_t child = ::fork();
    if (child == 0) {
        const uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(3);
        ::_exit(folderIsWritable(folder) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        qFatal("could not run the check as nobody");
    return WEXITSTATUS(status) == 0;
}
} // namespace

class TestCardFolder : public QObject
{
    Q_OBJECT
private slots:
    void theCardFileStaysBesideAProgramTheUserCanWrite_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("folder");
        QTest::newRow("a build folder") << true << "/home/ann/data"
                                        << "/opt/build";
        QTest::newRow("installed, XDG_DATA_HOME set") << false << "/home/ann/data"
                                                      << "/home/ann/data/trovask";
        QTest::newRow("installed, XDG_DATA_HOME with a closing slash") << false << "/home/ann/data/"
                                                                       << "/home/ann/data/trovask";
        QTest::newRow("installed, XDG_DATA_HOME unset") << false << ""
                                                        << "/home/ann/.local/share/trovask";
        QTest::newRow("installed, XDG_DATA_HOME not absolute, so ignored")
            << false << "data"
            << "/home/ann/.local/share/trovask";
    }
    void theCardFileStaysBesideAProgramTheUserCanWrite()
    {
        QFETCH(bool, writable);
        QFETCH(QString, dataHome);
        QFETCH(QString, folder);
        QStringList asked;
        const auto canWrite = [&](const QString &f) {
            asked << f;
            return writable;
        };
        QCOMPARE(cardFolderFor(
                     QStringLiteral("/opt/build"), canWrite, dataHome, QStringLiteral("/home/ann")),
            folder);
        QCOMPARE(asked, QStringList { QStringLiteral("/opt/build") });
    }

    void aFolderIsWritableOnlyWhenTheUserMayCreateFilesThere_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("writable");
        QTest::newRow("open to everyone (0777)") << 0777 << true;
        QTest::newRow("read-only, as a package installs it") << 0555 << false;
        QTest::newRow("writable but not searchable") << 0666 << false;
    }
    void aFolderIsWritableOnlyWhenTheUserMayCreateFilesThere()
    {
        QFETCH(int, mode);
        QFETCH(bool, writable);
        QTemporaryDir scratch;
        // Open to the user the check may run as.
        QVERIFY(QFile::setPermissions(scratch.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
        const QString folder = scratch.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
        QCOMPARE(writableForAUser(folder), writable);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }

    void theDataFolderIsMadeForItsOwnerOnly()
    {
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("share/trovask"));
        QVERIFY(makePrivateFolder(folder));
        QCOMPARE(int(QFileInfo(folder).permissions()) & 0x7077, 0x7000);
        // A folder that is there is the user's: its mode stays.
        QVERIFY(QFile::setPermissions(folder,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                | QFile::ExeGroup));
        QVERIFY(makePrivateFolder(folder));
        QCOMPARE(int(QFileInfo(folder).permissions()) & 0x7077, 0x7050);
        // A plain file in the way cannot be made a folder.
        QFile blocker(scratch.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!makePrivateFolder(blocker.fileName() + QStringLiteral("/trovask")));
    }
};

QTEST_GUILESS_MAIN(TestCardFolder)
#include "tst_cardfolder.moc"
