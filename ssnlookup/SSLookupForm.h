#pragma once

#include "Forms.h"

#include <QWidget>

class QLineEdit;
class ThreeDPanel;

// frmSSLookup: the user types the area number of a Social Security number and reads where it
// was issued. Shown modeless from the main window's Options menu.
class SSLookupForm : public QWidget, public FormEvents
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SSLookupForm)
public:
    explicit SSLookupForm(QWidget *parent = nullptr);

private:
    void lookUp();
    void clear();

    QLineEdit *m_input = nullptr;
    ThreeDPanel *m_result = nullptr;
};
