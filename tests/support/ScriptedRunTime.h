#pragma once

#include "RunTime.h"

#include <QList>
#include <QString>
#include <QStringList>

// Run-time services for tests: message boxes and file choosers are answered from queues and
// recorded, today's date and the program folder are fixed, and modal shows return at once.
class ScriptedRunTime : public RunTime
{
public:
    struct Message
    {
        QString prompt;
        int style = 0;
        QString title; // as the program passed it: empty means the program's title
    };
    struct HelpCall
    {
        quintptr owner = 0;
        QString helpFile;
        unsigned command = 0;
        quintptr data = 0;
    };

    struct FileCall
    {
        FileChoice kind = FileChoice::Open;
        QString title;
        QStringList filters;
        QString suggested;
    };

    ScriptedRunTime() { RunTime::setCurrent(this); }
    ~ScriptedRunTime() override { RunTime::setCurrent(nullptr); }

    // The answer to the next message box; unanswered boxes get OK (1) or, for Yes/No, No (7).
    void answerNext(int result) { m_answers.append(result); }

    int msgBox(const QString &prompt, int style, const QString &title) override
    {
        endProgress();
        messages.append({ prompt, style, title });
        if (!m_answers.isEmpty())
            return m_answers.takeFirst();
        return (style & 0x7) == MsgYesNo ? ResultNo : ResultOk;
    }
    // The next file chooser's answer: the path, and the filter in force (empty: the first).
    // Unanswered choosers are cancelled.
    void chooseNext(const QString &path, const QString &filter = {})
    {
        m_files.append({ path, filter });
    }

    QString chooseFile(FileChoice kind, const QString &title, const QStringList &filters,
        const QString &suggested, QString *selectedFilter) override
    {
        fileCalls.append({ kind, title, filters, suggested });
        if (m_files.isEmpty())
            return QString();
        const FileAnswer answer = m_files.takeFirst();
        if (selectedFilter)
            *selectedFilter = answer.filter.isEmpty() ? filters.value(0) : answer.filter;
        return answer.path;
    }

    void setMousePointer(int shape) override
    {
        pointer = shape;
        pointerHistory.append(shape);
    }
    int mousePointer() const override { return pointer; }
    QString appPath() const override { return folder; }
    QString cardFolder() const override { return dataFolder.isEmpty() ? folder : dataFolder; }
    QDate today() const override { return date; }
    void runModal(QWidget *) override { ++modalShows; }
    void endProgram() override { ++programEnds; }
    int progressDelayMs() const override { return progressDelay; }
    bool winHelp(quintptr owner, const QString &helpFile, unsigned command, quintptr data) override
    {
        helpCalls.append({ owner, helpFile, command, data });
        return true;
    }

    QList<Message> messages;
    QList<int> pointerHistory;
    QList<HelpCall> helpCalls;
    QList<FileCall> fileCalls;
    int pointer = PointerDefault;
    QString folder;
    // Set: the card file's folder as for a program the user cannot write beside.
    QString dataFolder;
    QDate date { 2026, 12, 13 };
    int modalShows = 0;
    int programEnds = 0;
    // How long a step runs before its progress window shows: at once, so that tests see it.
    int progressDelay = 0;

private:
    struct FileAnswer
    {
        QString path;
        QString filter;
    };
    QList<int> m_answers;
    QList<FileAnswer> m_files;
};
