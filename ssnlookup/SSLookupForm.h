#pragma once

#include "Forms.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class SSPanelLook;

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

    QLabel *m_prompt = nullptr;
    QLineEdit *m_input = nullptr;
    QPushButton *m_lookUp = nullptr;
    SSPanelLook *m_caption = nullptr;
    QPushButton *m_clear = nullptr;
    SSPanelLook *m_result = nullptr;
};
