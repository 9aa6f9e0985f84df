#pragma once

#include "Forms.h"

#include <QPixmap>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

// frmSplash, the start-up form: its Load runs the whole start-up sequence.
class SplashForm : public QWidget, public FormEvents
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SplashForm)
public:
    static constexpr double WidthTwips = 8205;
    static constexpr double HeightTwips = 4125;

    explicit SplashForm(QWidget *parent = nullptr);

    // Top left corner, in twips, on a screen of the given size in twips: centred across, its
    // middle at 45 % of the screen's height, not clamped to the screen.
    static QPointF placeFor(const QSizeF &screenTwips);

    // The 550 x 300 picture: the product's name and version on a dark ground.
    static QPixmap picture();

    void formLoad() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
};
