#include "ThrowawayServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdio>

// The test's own server goes when the test process goes, also when it is killed from outside
// and has no chance to stop it: its watchdog stops it and removes its folder.
class TestThrowawayServer : public QObject
{
    Q_OBJECT

    // The postmaster's process id, from the first line of postmaster.pid; 0 without one.
    static pid_t postmasterOf(const QString &folder)
    {
        QFile file(folder + QStringLiteral("/data/postmaster.pid"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return pid_t(file.readLine().trimmed().toInt());
    }
    // Running, not just a zombie nobody has reaped.
    static bool alive(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const int end = line.lastIndexOf(')');
        return end > 0 && line.size() > end + 2 && line.at(end + 2) != 'Z';
    }

private slots:
    void aKilledTestTakesItsServerWithIt_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("Unix socket") << false;
        QTest::newRow("TLS on the loopback address") << true;
    }
    void aKilledTestTakesItsServerWithIt()
    {
        QFETCH(bool, tls);
        // A test process of its own: this program again, which starts a server, says where
        // it is, and waits to be killed.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
            { tls ? QStringLiteral("--serve-tls") : QStringLiteral("--serve") });
        QVERIFY(child.waitForStarted());
        QString folder;
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (!child.canReadLine())
                    return child.state() == QProcess::NotRunning;
                folder = QString::fromUtf8(child.readLine()).trimmed();
                return true;
            },
            120000));
        QVERIFY2(folder.startsWith(QLatin1Char('/')), qPrintable(folder));
        const pid_t postmaster = postmasterOf(folder);
        QVERIFY(alive(postmaster));

        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        QElapsedTimer clock;
        clock.start();
        const bool gone = QTest::qWaitFor(
            [&] { return !alive(postmaster) && !QFileInfo::exists(folder); }, 10000);
        if (!gone) {
            // Left behind: this test ends it, so as to leave no server running.
            ::kill(postmaster, SIGKILL);
            QDir(folder).removeRecursively();
        }
        QVERIFY2(gone, "the server outlived its test process");
        qInfo("server gone %lld ms after its test process", clock.elapsed());
    }
};

int main(int argc, char *argv[])
{
    const QByteArray mode = argc == 2 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--serve" || mode == "--serve-tls") {
        QCoreApplication app(argc, argv);
        ThrowawayServer server;
        if (mode == "--serve-tls")
            server.useTls();
        QString why;
        if (!server.start(&why)) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
        std::printf("%s\n", qPrintable(server.folder()));
        std::fflush(stdout);
        ::pause();
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestThrowawayServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_throwawayserver.moc"
