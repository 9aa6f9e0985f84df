#pragma once

#include "Forms.h"

#include <QPixmap>
#include <QWidget>

// frmVex: one picture, larger than the window, shown from its top left corner. Reached only
// from the About box, which it unloads when it closes.
class VexForm : public QWidget, public FormEvents
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VexForm)
public:
    explicit VexForm(QWidget *parent = nullptr);

    static QString caption();
    // The agent's portrait, drawn in code.
    static QPixmap picture();

    void formUnload() override;
};
