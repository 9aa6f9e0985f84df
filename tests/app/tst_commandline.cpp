/*
 * Runs the built program once for each data row in a child process and compares its exit code and
 * both output streams with the row. The row's arguments go in as a list, without a shell, so each
 * one reaches the program unchanged. The expected texts are regular expressions that must span the
 * whole stream, and an empty one demands a silent stream. Nothing is shared between rows, so they
 * can run in any order.
 */
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// The built program run as a user runs it: the two options answer and exit before any window,
// everything else is refused. A window that opened by mistake would keep the process running
// and the wait would time out.
class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void answersOrRefusesBeforeAnyWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString usage = QStringLiteral("^Usage: trovask \\[--version \\| --help\\].*\\n$");
        // The argument put in for %1 becomes part of a regular expression, so rows with a dot in
        // the name pass it escaped.
        const QString refused = QStringLiteral("^trovask: unknown argument \"%1\" .*\\n$");
        QTest::newRow("--version")
            << QStringList { QStringLiteral("--version") } << 0
            << QStringLiteral("^trovask " TROVASK_VERSION "\\n$") << QString();
        QTest::newRow("--help") << QStringList { QStringLiteral("--help") } << 0 << usage
                                << QString();
        QTest::newRow("a file name") << QStringList { QStringLiteral("other.mdb") } << 2
                                     << QString() << refused.arg(QStringLiteral("other\\.mdb"));
        QTest::newRow("a misspelt option") << QStringList { QStringLiteral("--verison") } << 2
                                           << QString() << refused.arg(QStringLiteral("--verison"));
        QTest::newRow("a single dash") << QStringList { QStringLiteral("-v") } << 2 << QString()
                                       << refused.arg(QStringLiteral("-v"));
        QTest::newRow("an empty word")
            << QStringList { QString() } << 2 << QString() << refused.arg(QString());
        // QGuiApplication takes -platform and its value out of the argument list when it is
        // constructed. The refusal must name the option, so it has to be checked while it is still
        // in the list.
        QTest::newRow("Qt's own option")
            << QStringList { QStringLiteral("-platform"), QStringLiteral("offscreen") } << 2
            << QString() << refused.arg(QStringLiteral("-platform"));
        QTest::newRow("an option with something after it")
            << QStringList { QStringLiteral("--version"), QStringLiteral("x.mdb") } << 2
            << QString() << refused.arg(QStringLiteral("x\\.mdb"));
        // Each option is valid alone; the second one is refused and named, and the first must
        // print nothing.
        QTest::newRow("both options")
            << QStringList { QStringLiteral("--help"), QStringLiteral("--version") } << 2
            << QString() << refused.arg(QStringLiteral("--version"));
    }
    void answersOrRefusesBeforeAnyWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess process;
        process.start(QStringLiteral(TROVASK_PROGRAM), arguments);
        QVERIFY(process.waitForStarted());
        if (!process.waitForFinished(10000)) {
            // QFAIL returns from the function, so the child is killed and reaped before it.
            process.kill();
            process.waitForFinished();
            QFAIL("the program kept running: a window opened");
        }
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status);
        const QString stdOut = QString::fromUtf8(process.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(process.readAllStandardError());
        // An empty pattern would match any output, so silence is compared exactly.
        if (out.isEmpty())
            QCOMPARE(stdOut, QString());
        else
            QVERIFY2(QRegularExpression(out).match(stdOut).hasMatch(), qPrintable(stdOut));
        if (err.isEmpty())
            QCOMPARE(stdErr, QString());
        else
            QVERIFY2(QRegularExpression(err).match(stdErr).hasMatch(), qPrintable(stdErr));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
