/*
 * Checks where the card file may live and who may write to it: the choice between program folder
 * and data folder, the writability check, the verdict on owners and modes, private groups, and the
 * making of the data folder. Most cases build real folders in a scratch directory, with the modes
 * and owners their table row names. Root is not held back by mode bits, so the checks that ask
 * what a user may do run under another account and hand back their answer as an exit code. Cases
 * that give files away need root and are skipped without it.
 */
#include "AsNobody.h"
#include "CardFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The check as an ordinary user sees it (AsNobody.h).
bool writableForAUser(const QString &folder)
{
    // Exit code 0 stands for writable and 1 for not writable. Anything else means the check did
    // not run, and qFatal stops the suite rather than let that pass for "not writable".
    const int code = asOrdinaryUser([&folder] { return folderIsWritable(folder) ? 0 : 1; }, 3);
    if (code != 0 && code != 1)
        qFatal("could not run the check as nobody");
    return code == 0;
}

// The accounts the folder cases are built with, as Debian's base-passwd has them: a user
// with a private group of its own name ('daemon'), another user ('nobody') and a group that
// is no one's private group ('users').
struct Accounts
{
    uid_t user = 0;
    gid_t ownGroup = 0;
    uid_t other = 0;
    gid_t shared = 0;
    // Set only after all three lookups succeed. Until then some ids may still be 0, which is
    // root's, so callers test this before they use the others.
    bool found = false;

    static Accounts lookUp()
    {
        // getpwnam's answer lives until its next call: each is read at once.
        Accounts accounts;
        const passwd *daemon = ::getpwnam("daemon");
        if (!daemon)
            return accounts;
        accounts.user = daemon->pw_uid;
        accounts.ownGroup = daemon->pw_gid;
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            return accounts;
        accounts.other = nobody->pw_uid;
        const group *users = ::getgrnam("users");
        if (!users)
            return accounts;
        accounts.shared = users->gr_gid;
        accounts.found = true;
        return accounts;
    }
};

// The tables name roles instead of ids: User is daemon, Other is nobody, Own is daemon's group and
// Shared is users. The tests turn them into ids through Accounts.
enum class Owner { User, Other };
enum class Group { Own, Shared };
// What lies at orvel1.mdb or orvel1.server in the folder.
enum class Lying { Nothing, File, Link, DanglingLink };

// Runs `check` in a child that has become the user (with the shared group as its only other
// group, when asked), and returns what it returned (0 or 1).
int asUser(
    uid_t user, gid_t group, const std::vector<gid_t> &groups, const std::function<bool()> &check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // The user id goes last: once root is given up, the calls that change groups would be
        // refused. The child leaves through _exit, so it neither runs the parent's exit handlers
        // nor flushes output buffers copied by fork.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(group) != 0
            || ::setuid(user) != 0)
            ::_exit(3);
        ::_exit(check() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives 4 and one that could not change its ids gives 3, so neither
    // can be mistaken for an answer of 0 or 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}
} // namespace

// Lets the table columns and QFETCH carry these types in a QVariant. The macro has to stand
// outside the anonymous namespace.
Q_DECLARE_METATYPE(FolderFault)
Q_DECLARE_METATYPE(Owner)
Q_DECLARE_METATYPE(Group)
Q_DECLARE_METATYPE(Lying)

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
        // The closing slash must not be doubled: "/home/ann/data/" gives the same folder as
        // "/home/ann/data".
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
        // Stands in for the writability check, so these cases need no real folders, and notes each
        // folder it is asked about.
        const auto canWrite = [&](const QString &f) {
            asked << f;
            return writable;
        };
        QCOMPARE(cardFolderFor(
                     QStringLiteral("/opt/build"), canWrite, dataHome, QStringLiteral("/home/ann")),
            folder);
        // Asked exactly once, and about the program folder: the data folder is chosen without
        // testing whether it can be written.
        QCOMPARE(asked, QStringList { QStringLiteral("/opt/build") });
    }

    void aFolderIsWritableOnlyWhenTheUserMayCreateFilesThere_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("writable");
        QTest::newRow("open to everyone (0777)") << 0777 << true;
        QTest::newRow("read-only, as a package installs it") << 0555 << false;
        // Creating a file in a folder takes both write and search permission. 0666 has the write
        // bits but no x, so a check of the write bit alone would get this row wrong.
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
        // chmod takes the table's octal mode as it is; Qt's permission flags are laid out in hex,
        // and a mode given at creation would be cut by the umask.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
        QCOMPARE(writableForAUser(folder), writable);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }

    // The folder rule, as ssh's strict modes have it for ~/.ssh: the folder, and orvel1.mdb and
    // orvel1.server in it, are the user's and no one else may write to them, except through
    // the user's private group.
    void theCardFolderIsTheUsersOwn_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<Owner>("folderOwner");
        QTest::addColumn<Group>("folderGroup");
        QTest::addColumn<QString>("file"); // orvel1.mdb or orvel1.server
        QTest::addColumn<Lying>("lying");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<Owner>("fileOwner");
        QTest::addColumn<Group>("fileGroup");
        QTest::addColumn<FolderFault>("fault");
        QTest::addColumn<bool>("atFile"); // the fault names the file, not the folder
        const QString mdb = QStringLiteral("orvel1.mdb");
        const QString server = QStringLiteral("orvel1.server");
        // Varies the folder alone. The file in it is an orvel1.mdb with mode 0600 that belongs to
        // the user, so a fault can come only from the folder, and atFile is false.
        const auto folder
            = [&](const char *name, int mode, Owner owner, Group group, FolderFault fault) {
                  QTest::newRow(name) << mode << owner << group << mdb << Lying::File << 0600
                                      << Owner::User << Group::Own << fault << false;
              };
        folder("0700, the user's", 0700, Owner::User, Group::Own, FolderFault::None);
        folder("0755, the user's", 0755, Owner::User, Group::Own, FolderFault::None);
        folder("0775, its group the user's private group", 0775, Owner::User, Group::Own,
            FolderFault::None);
        // The same mode as the row before, with the other outcome: the group's write bit counts
        // only when the group is not the user's private one.
        folder(
            "0775, its group shared", 0775, Owner::User, Group::Shared, FolderFault::GroupMayWrite);
        folder("0755, its group shared but not writing", 0755, Owner::User, Group::Shared,
            FolderFault::None);
        folder("0777", 0777, Owner::User, Group::Own, FolderFault::OthersMayWrite);
        folder("0757, everyone but the group", 0757, Owner::User, Group::Own,
            FolderFault::OthersMayWrite);
        // The sticky bit keeps others from removing or renaming files that are not theirs, but
        // they can still create new ones, so it does not excuse the write bit.
        folder("1777, sticky", 01777, Owner::User, Group::Own, FolderFault::OthersMayWrite);
        folder("1770, sticky, its group shared", 01770, Owner::User, Group::Shared,
            FolderFault::GroupMayWrite);
        folder("0755, another user's", 0755, Owner::Other, Group::Own, FolderFault::FolderNotOwned);
        // No one but the owner has access here, yet the owner is the wrong one: strict mode bits
        // do not make up for that.
        folder("0700, another user's", 0700, Owner::Other, Group::Own, FolderFault::FolderNotOwned);
        // The counterpart of the helper above: the folder is 0700 and the user's, so a fault can
        // come only from the file, and atFile is true.
        const auto file = [&](const char *name, const QString &which, Lying lying, int mode,
                              Owner owner, Group group, FolderFault fault) {
            QTest::newRow(name) << 0700 << Owner::User << Group::Own << which << lying << mode
                                << owner << group << fault << true;
        };
        // Mode, owner and group go unused here, as no file is made. A folder without a card file
        // must pass, or a first start would be refused.
        file("no card file yet", mdb, Lying::Nothing, 0600, Owner::User, Group::Own,
            FolderFault::None);
        file("orvel1.mdb 0660, the user's private group", mdb, Lying::File, 0660, Owner::User,
            Group::Own, FolderFault::None);
        file("orvel1.mdb a link", mdb, Lying::Link, 0600, Owner::User, Group::Own,
            FolderFault::FileIsLink);
        // A check that follows links would find no file here and take the folder for an empty one,
        // so the link itself has to be looked at.
        file("orvel1.mdb a link to nowhere", mdb, Lying::DanglingLink, 0600, Owner::User,
            Group::Own, FolderFault::FileIsLink);
        file("orvel1.mdb another user's", mdb, Lying::File, 0600, Owner::Other, Group::Own,
            FolderFault::FileNotOwned);
        file("orvel1.mdb writable by a shared group", mdb, Lying::File, 0660, Owner::User,
            Group::Shared, FolderFault::GroupMayWrite);
        file("orvel1.server the user's", server, Lying::File, 0644, Owner::User, Group::Own,
            FolderFault::None);
        file("orvel1.server a link", server, Lying::Link, 0644, Owner::User, Group::Own,
            FolderFault::FileIsLink);
        file("orvel1.server another user's", server, Lying::File, 0644, Owner::Other, Group::Own,
            FolderFault::FileNotOwned);
        // 0666 lets the group write too, but that is the user's private group, so the fault named
        // is the one about everyone else.
        file("orvel1.server writable by everyone", server, Lying::File, 0666, Owner::User,
            Group::Own, FolderFault::OthersMayWrite);
    }
    void theCardFolderIsTheUsersOwn()
    {
        QFETCH(int, folderMode);
        QFETCH(Owner, folderOwner);
        QFETCH(Group, folderGroup);
        QFETCH(QString, file);
        QFETCH(Lying, lying);
        QFETCH(int, fileMode);
        QFETCH(Owner, fileOwner);
        QFETCH(Group, fileGroup);
        QFETCH(FolderFault, fault);
        QFETCH(bool, atFile);
        if (::geteuid() != 0)
            QSKIP("giving folders and files to other users and groups needs root");
        const Accounts accounts = Accounts::lookUp();
        if (!accounts.found)
            QSKIP("no accounts 'daemon' and 'nobody' and no group 'users' to build the cases");
        // The rows that expect no fault for a group-writable folder or file hold only if this
        // group counts as private, so a system set up otherwise fails here with a clear cause.
        QVERIFY(isPrivateGroup(accounts.ownGroup, accounts.user));
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("cards"));
        QVERIFY(QDir().mkdir(folder));
        const QString path = QDir(folder).filePath(file);
        const QByteArray name = QFile::encodeName(path);
        if (lying == Lying::File) {
            QFile made(path);
            QVERIFY(made.open(QIODevice::WriteOnly));
            made.close();
        } else if (lying != Lying::Nothing) {
            // The target lies outside the card folder. It is created for Link and left missing for
            // DanglingLink.
            const QString target = scratch.filePath(QStringLiteral("elsewhere"));
            if (lying == Lying::Link) {
                QFile made(target);
                QVERIFY(made.open(QIODevice::WriteOnly));
                made.close();
            }
            QVERIFY(::symlink(QFile::encodeName(target).constData(), name.constData()) == 0);
        }
        const auto own = [&](const QString &what, Owner owner, Group group, int mode) {
            const QByteArray at = QFile::encodeName(what);
            QVERIFY(::lchown(at.constData(), owner == Owner::User ? accounts.user : accounts.other,
                        group == Group::Own ? accounts.ownGroup : accounts.shared)
                == 0);
            QVERIFY(::chmod(at.constData(), mode_t(mode)) == 0);
        };
        // Links are left as made: chmod follows a link, so it would change the target's mode, or
        // fail where there is no target.
        if (lying == Lying::File)
            own(path, fileOwner, fileGroup, fileMode);
        own(folder, folderOwner, folderGroup, folderMode);

        // Runs as root without changing user: the account is passed in, and the verdict has to
        // come from owners, groups and modes, not from what this process may do.
        const FolderVerdict verdict = checkCardFolder(folder, accounts.user);
        QCOMPARE(verdict.fault, fault);
        if (fault != FolderFault::None)
            QCOMPARE(verdict.path, atFile ? path : folder);
        // Shared is the one group in the table that can lead to this fault, so the name must be
        // that of "users", not an id.
        if (fault == FolderFault::GroupMayWrite)
            QCOMPARE(verdict.who, QStringLiteral("users"));
        if (fault == FolderFault::FolderNotOwned || fault == FolderFault::FileNotOwned)
            QCOMPARE(verdict.who, QStringLiteral("nobody"));
    }

    // A program folder that others may write in keeps no card file unless one is there already
    // (which is then refused at opening, with its reason, rather than silently left for an
    // empty one in the data folder): checked as an unprivileged user, who may write through
    // the world's bit or a shared group it belongs to.
    void aProgramFolderOthersCanWriteKeepsNoNewCardFile_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<Owner>("owner");
        QTest::addColumn<Group>("group");
        QTest::addColumn<bool>("cardFileThere");
        QTest::addColumn<bool>("keeps");
        QTest::newRow("the user's own, 0755") << 0755 << Owner::User << Group::Own << false << true;
        QTest::newRow("the user's own, its private group writing")
            << 0775 << Owner::User << Group::Own << false << true;
        QTest::newRow("open to everyone") << 0777 << Owner::Other << Group::Own << false << false;
        QTest::newRow("open to everyone, sticky")
            << 01777 << Owner::Other << Group::Own << false << false;
        QTest::newRow("the user's, open to everyone")
            << 0777 << Owner::User << Group::Own << false << false;
        // The user can write here through membership in "users", which asUser grants. Being able
        // to write is therefore not enough to keep cards in the folder.
        QTest::newRow("another user's, a shared group of the user's writing")
            << 0775 << Owner::Other << Group::Shared << false << false;
        QTest::newRow("the user's, a shared group writing")
            << 0775 << Owner::User << Group::Shared << false << false;
        QTest::newRow("open to everyone, with a card file")
            << 0777 << Owner::Other << Group::Own << true << true;
        // Owned by the user and closed to other writers, but the user cannot create a file in it
        // either.
        QTest::newRow("read-only") << 0555 << Owner::User << Group::Own << false << false;
    }
    void aProgramFolderOthersCanWriteKeepsNoNewCardFile()
    {
        QFETCH(int, mode);
        QFETCH(Owner, owner);
        QFETCH(Group, group);
        QFETCH(bool, cardFileThere);
        QFETCH(bool, keeps);
        if (::geteuid() != 0)
            QSKIP("checking as another user needs root");
        const Accounts accounts = Accounts::lookUp();
        if (!accounts.found)
            QSKIP("no accounts 'daemon' and 'nobody' and no group 'users' to build the cases");
        QTemporaryDir scratch;
        // QTemporaryDir makes its folder for the owner alone, here root. Without search permission
        // for others, the child could not reach the program folder inside and every check would
        // fail for the wrong reason.
        QVERIFY(::chmod(QFile::encodeName(scratch.path()).constData(), 0755) == 0);
        const QString folder = scratch.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkdir(folder));
        // The file stays root's and empty, as the chown below touches the folder alone. Its being
        // there is what has to decide the case.
        if (cardFileThere) {
            QFile made(QDir(folder).filePath(QStringLiteral("orvel1.mdb")));
            QVERIFY(made.open(QIODevice::WriteOnly));
        }
        const QByteArray at = QFile::encodeName(folder);
        QVERIFY(::chown(at.constData(), owner == Owner::User ? accounts.user : accounts.other,
                    group == Group::Own ? accounts.ownGroup : accounts.shared)
            == 0);
        QVERIFY(::chmod(at.constData(), mode_t(mode)) == 0);
        // The shared group is passed as a supplementary group, so the user's own group stays the
        // primary one, as after a normal login.
        const int kept = asUser(accounts.user, accounts.ownGroup, { accounts.shared },
            [&folder] { return programFolderKeepsCards(folder); });
        // Codes 3 and 4 from asUser mean that there was no answer.
        QVERIFY2(kept <= 1, "could not run the check as the user");
        QCOMPARE(kept == 1, keeps);
    }

    void privateGroups_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("root's root") << "root"
                                     << "root" << true;
        QTest::newRow("daemon's daemon") << "daemon"
                                         << "daemon" << true;
        QTest::newRow("daemon and users") << "daemon"
                                          << "users" << false;
        // On Debian nogroup is nobody's primary group, so this row shows that being the primary
        // group does not make a group private.
        QTest::newRow("nobody and nogroup, not of its name") << "nobody"
                                                             << "nogroup" << false;
        QTest::newRow("root and daemon's group") << "root"
                                                 << "daemon" << false;
    }
    void privateGroups()
    {
        QFETCH(QString, user);
        QFETCH(QString, group);
        QFETCH(bool, isPrivate);
        const passwd *account = ::getpwnam(user.toLocal8Bit().constData());
        if (!account)
            QSKIP("no such account here");
        const uid_t uid = account->pw_uid;
        // The word struct is needed: the fetched QString named group hides the type of that name.
        const struct group *entry = ::getgrnam(group.toLocal8Bit().constData());
        if (!entry)
            QSKIP("no such group here");
        // The group id comes first. Both ids are plain unsigned integers on Linux, so swapped
        // arguments would compile without a warning.
        QCOMPARE(isPrivateGroup(entry->gr_gid, uid), isPrivate);
    }

    void theDataFolderIsMadeForItsOwnerOnly()
    {
        QTemporaryDir scratch;
        // The parent "share" does not exist yet either, so the call has to create both levels.
        const QString folder = scratch.filePath(QStringLiteral("share/trovask"));
        QVERIFY(makePrivateFolder(folder));
        // Qt keeps permissions as hex digits for owner, current user, group and others. The mask
        // 0x7077 leaves out the current user's digit, which depends on who runs the test; 0x7000
        // is then mode 0700.
        QCOMPARE(int(QFileInfo(folder).permissions()) & 0x7077, 0x7000);
        // A folder that is there is the user's: its mode stays.
        QVERIFY(QFile::setPermissions(folder,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                | QFile::ExeGroup));
        QVERIFY(makePrivateFolder(folder));
        // 0x7050 is mode 0750: the group's read (4) and execute (1) set just above have survived
        // the second call.
        QCOMPARE(int(QFileInfo(folder).permissions()) & 0x7077, 0x7050);
        // A plain file in the way cannot be made a folder.
        QFile blocker(scratch.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The path runs through a plain file, so no folder can be created below it, and the call
        // must report that instead of claiming success.
        QVERIFY(!makePrivateFolder(blocker.fileName() + QStringLiteral("/trovask")));
    }
};

QTEST_GUILESS_MAIN(TestCardFolder)
#include "tst_cardfolder.moc"
