#pragma once

#include "Forms.h"

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

// frmPIPrice: the firm's price list for investigative services. The text is built afresh at
// each Load; what the user types into it lives only as long as the window is loaded.
class PriceListForm : public QWidget, public FormEvents
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PriceListForm)
public:
    explicit PriceListForm(QWidget *parent = nullptr);

    // The whole list, its lines joined by CR LF, with none after the last line.
    static QString priceListText();

    void formLoad() override;

private:
    QPlainTextEdit *m_text;
    QPushButton *m_close;
};
