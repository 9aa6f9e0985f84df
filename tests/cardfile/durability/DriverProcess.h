#pragma once

#include "EditCheck.h"

#include <QCoreApplication>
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

    // Starts the driver and waits until it holds the file.
    bool start(const QString &file, quint32 seed, qint64 firstId, quint32 pauseUs = 0)
    {
        m_process.setProgram(program());
        m_process.setArguments({ file, QString::number(seed), QString::number(firstId),
                                 QString::number(pauseUs) });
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

    // Waits until the driver says that an edit has begun writing its journal.
    bool waitForWriteBegun()
    {
        const int before = EditCheck::Log::parse(m_output).writesBegun;
        while (EditCheck::Log::parse(m_output).writesBegun == before) {
            if (!m_process.waitForReadyRead(30000))
                return false;
            m_output += m_process.readAllStandardOutput();
        }
        return true;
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
