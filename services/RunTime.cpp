#include "RunTime.h"

#include "QtRunTime.h"

#include <QLocale>

namespace {
RunTime *g_current = nullptr;
}

RunTime::~RunTime() = default;

QString RunTime::todayText() const
{
    return QLocale::system().toString(today(), QLocale::ShortFormat);
}

QtRunTime &QtRunTime::own()
{
    static QtRunTime own;
    return own;
}

RunTime &RunTime::current()
{
    return g_current ? *g_current : QtRunTime::own();
}

void RunTime::setCurrent(RunTime *runTime)
{
    g_current = runTime;
}

QString RunTime::title()
{
    return QStringLiteral("Trovask");
}
