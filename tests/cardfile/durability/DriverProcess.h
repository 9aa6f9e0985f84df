#pragma once

#include "EditCheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <unistd.h>

// Runs the crash driver on a file and stops it the hard way.
class DriverProcess
{
public:
    static QString program()
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/crash_driver");
    }

    // Starts the driver and waits until it holds the file. With stopAt ("T:N") the driver
    // stops itself inside a write (see crash_driver).
    bool start(const QString &file, quint32 seed, qint64 firstId, quint32 pauseUs = 0,
        const QString &stopAt = QString())
    {
        m_process.setProgram(program());
        QStringList args { file, QString::number(seed), QString::number(firstId),
            QString::number(pauseUs) };
        if (!stopAt.isEmpty())
            args << stopAt;
        m_process.setArguments(args);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        while (!m_output.contains("ready\n")) {
            if (!m_process.waitForReadyRead(10000))
                return false;
            m_output += m_process.readAllStandardOutput();
        }
        return true;
    }

    // Waits until the driver has had `count` edits acknowledged since it started.
    bool waitForAcknowledged(int count)
    {
        while (EditCheck::Log::parse(m_output).acknowledged.size() < count) {
            if (!m_process.waitForReadyRead(30000))
                return false;
            m_output += m_process.readAllStandardOutput();
        }
        return true;
    }

    // Waits until the driver has stopped itself, as its stopAt asked.
    bool waitUntilStopped()
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
        for (int tries = 0; tries < 30000; ++tries) {
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            // pid (name) state ...: the name may hold blanks, so the state follows the last ')'.
            const QByteArray line = stat.readAll();
            stat.close();
            const qsizetype close = line.lastIndexOf(')');
            if (close > 0 && line.mid(close + 2, 1) == "T")
                return true;
            // Ended: a zombie until it is reaped.
            if (m_process.state() == QProcess::NotRunning
                || (close > 0 && line.mid(close + 2, 1) == "Z"))
                return false;
            ::usleep(1000);
        }
        return false;
    }

    // Waits until the driver has stopped itself or ended by itself (a close that came to its
    // end before the call it was to stop at).
    bool waitUntilStoppedOrEnded()
    {
        if (waitUntilStopped())
            return true;
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(30000);
    }
    bool hasEnded() const { return m_process.state() == QProcess::NotRunning; }

    // Waits for the driver to end by itself and reads what it said.
    EditCheck::Log finish()
    {
        m_process.waitForFinished(60000);
        m_output += m_process.readAllStandardOutput();
        return EditCheck::Log::parse(m_output);
    }

    qint64 pid() const { return m_process.processId(); }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }

    // Kills it with SIGKILL (a stopped process dies as well) and reads what it had said.
    EditCheck::Log kill()
    {
        signal(SIGKILL);
        m_process.waitForFinished(10000);
        m_output += m_process.readAllStandardOutput();
        return EditCheck::Log::parse(m_output);
    }

    // What it has said so far; the pipe holds every line it wrote before it was stopped.
    EditCheck::Log saidSoFar()
    {
        while (m_process.bytesAvailable() > 0 || m_process.waitForReadyRead(50))
            m_output += m_process.readAllStandardOutput();
        return EditCheck::Log::parse(m_output);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};
