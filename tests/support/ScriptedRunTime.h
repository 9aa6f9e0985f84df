#pragma once

#include "RunTime.h"

#include <QList>
#include <QString>

// Run-time services for tests: message boxes are answered from a queue and recorded, today's
// date and the program folder are fixed, and modal shows return at once.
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
    QList<int> m_answers;
};
