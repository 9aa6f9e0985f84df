#pragma once

#include "Forms.h"

#include <QStringList>
#include <QWidget>

class ThreeDPanel;
class PictureBox;
class QLabel;
class QPushButton;
class QTimer;

// frmAbout: the firm's name, its licence line and credits that rise into view from below the
// window, ten pixels a tick, until the credits' lower edge is at most 230 pixels down.
// Double-clicking the name panel gives way to the picture window frmVex.
class AboutForm : public QWidget, public FormEvents
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutForm)
public:
    // Units in which the window's controls are placed: inches until the first tick.
    enum ScaleMode { ScalePixels = 3, ScaleInches = 5 };
    // Fixed in pixels of the inner area: it does not follow the window's size.
    static constexpr int RestLine = 230;
    static constexpr int Step = 10;

    explicit AboutForm(QWidget *parent = nullptr);

    static QStringList credits();

    int scaleMode() const { return m_scaleMode; }

    // Prints one line into the credits, centred on the box's width; a line wider than the box
    // starts left of it.
    void printCentred(const QString &text);

    // One beat of the scroll timer.
    void tick();

    void formLoad() override;

private:
    // The window's inner height in its scale units of the moment.
    double scaleHeight() const;
    int toPixels(double units) const;

    PictureBox *m_scrollPict;
    QPushButton *m_ok;
    ThreeDPanel *m_namePanel;
    QLabel *m_licence;
    QTimer *m_timer;
    int m_scaleMode = ScaleInches;
};
