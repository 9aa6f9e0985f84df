#pragma once

#include "Forms.h"

#include <QWidget>

class QCalendarWidget;

// frmCalendar: a month calendar that opens on today's date. Nothing reads the date the user
// picks; it stays as the user left it until the window is closed.
class CalendarForm : public QWidget, public FormEvents
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarForm)
public:
    explicit CalendarForm(QWidget *parent = nullptr);

    void formLoad() override;

private:
    QCalendarWidget *m_calendar;
};
