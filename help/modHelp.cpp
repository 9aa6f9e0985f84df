/*
 * Turns each help request into one winHelp call on the run time object, with a command constant
 * for contents, one topic or quit. The file path is kept in that object and the owner window here,
 * so InitHelp has to come first.
 */
#include "modHelp.h"

#include "RunTime.h"

#include <QString>

namespace {
qint32 g_owner = 0;
const char HelpFileName[] = "ORVEL.HLP";
} // namespace

QString helpPathFor(const QString &programFolder)
{
    const QString trimmed = programFolder.trimmed();
    if (trimmed.endsWith(QLatin1Char('/')))
        return programFolder + QLatin1String(HelpFileName);
    return programFolder + QLatin1Char('/') + QLatin1String(HelpFileName);
}

void InitHelp(quintptr ownerWindow)
{
    g_owner = static_cast<qint32>(ownerWindow);
    rt().setHelpFile(helpPathFor(rt().appPath()));
}

void ShowHelpContents()
{
    rt().winHelp(static_cast<quintptr>(g_owner), rt().helpFile(), HelpContents, 0);
}

void ShowHelpContext(qint32 contextId)
{
    // Going through quint32 keeps a negative number from being widened with its sign: -1 is sent
    // as 4294967295, also where quintptr has 64 bits.
    rt().winHelp(static_cast<quintptr>(g_owner), rt().helpFile(), HelpContext,
        static_cast<quintptr>(static_cast<quint32>(contextId)));
}

void QuitHelp()
{
    rt().winHelp(static_cast<quintptr>(g_owner), rt().helpFile(), HelpQuit, 0);
}
