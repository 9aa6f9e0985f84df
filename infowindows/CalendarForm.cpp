#include "CalendarForm.h"

#include "FormIcons.h"
#include "RunTime.h"
#include "Twips.h"

#include <QCalendarWidget>
#include <QPalette>

CalendarForm::CalendarForm(QWidget *parent)
    : QWidget(parent, FormIcons::fixedSingle())
    , m_calendar(new QCalendarWidget(this))
{
    setWindowTitle(QStringLiteral("Calendar"));
    setWindowIcon(FormIcons::calendar());
    setGeometry(Twips::rect(1140, 1515, 6690, 4140));
    setFixedSize(size());

    m_calendar->setObjectName(QStringLiteral("Calendar1"));
    m_calendar->setAccessibleName(QStringLiteral("Calendar"));
    // The toolkit leaves the parts of its calendar that show arrows or a number unnamed.
    for (const auto &[part, name] : { std::pair("qt_calendar_prevmonth", "Previous month"),
             std::pair("qt_calendar_nextmonth", "Next month"),
             std::pair("qt_calendar_yearedit", "Year"),
             std::pair("qt_calendar_calendarview", "Days of the month") }) {
        if (QWidget *widget = m_calendar->findChild<QWidget *>(QLatin1String(part)))
            widget->setAccessibleName(QLatin1String(name));
    }
    // Taller than the window: the window cuts off a strip at the calendar's foot.
    m_calendar->setGeometry(Twips::rect(720, 120, 5175, 4095));
    QPalette palette = m_calendar->palette();
    palette.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
    palette.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    m_calendar->setPalette(palette);
}

void CalendarForm::formLoad()
{
    m_calendar->setSelectedDate(rt().today());
}
