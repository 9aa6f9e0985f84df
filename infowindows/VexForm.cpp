/*
 * Shows a portrait painted in code, cut off by a window smaller than the picture. The constructor
 * paints it once into a pixmap held by a label, so later repaints need no new drawing. Unloading
 * this window also unloads the About form through the shared Forms object.
 */
#include "VexForm.h"

#include "FormIcons.h"
#include "Twips.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {
// The one source of the name for both the window caption and the lettering in the picture.
QString agentName()
{
    return QStringLiteral("Vex Calloway");
}
} // namespace

VexForm::VexForm(QWidget *parent)
    : QWidget(parent, FormIcons::fixedSingle())
{
    setWindowTitle(caption());
    setGeometry(Twips::rect(2385, 1770, 4215, 5865));
    setFixedSize(size());

    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Picture1"));
    picture->setAccessibleName(caption());
    picture->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The class name is needed: the local variable picture hides the static function.
    picture->setPixmap(VexForm::picture());
    // Larger than the window on purpose: the window shows the upper left part only.
    picture->setGeometry(Twips::rect(0, 0, 5775, 6615));
}

QString VexForm::caption()
{
    return agentName() + QStringLiteral("  -  Fanatasy Agent");
}

QPixmap VexForm::picture()
{
    // A new pixmap has undefined contents, so the gradient fill that covers all of it must stay
    // the first drawing step.
    QPixmap pixmap(400, 460);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient night(0, 0, 0, 460);
    night.setColorAt(0, QColor(18, 20, 46));
    night.setColorAt(1, QColor(70, 30, 60));
    painter.fillRect(pixmap.rect(), night);

    // A street lamp's glow behind the agent.
    QRadialGradient glow(250, 110, 170);
    glow.setColorAt(0, QColor(255, 214, 140, 200));
    glow.setColorAt(1, QColor(255, 214, 140, 0));
    painter.fillRect(pixmap.rect(), glow);

    // Trench coat, collar up.
    QPainterPath coat;
    coat.moveTo(90, 460);
    coat.lineTo(120, 250);
    // The control point just pulls the curve: its top is at (250 + 2 * 205 + 250) / 4 = 227.5,
    // above the face's lower end at 185 + 52 = 237, so the two overlap.
    coat.quadTo(200, 205, 280, 250);
    coat.lineTo(310, 460);
    coat.closeSubpath();
    painter.fillPath(coat, QColor(96, 78, 52));
    painter.setPen(QPen(QColor(60, 46, 30), 3));
    painter.drawLine(200, 250, 200, 460);
    painter.drawLine(150, 330, 250, 330);

    // Face in the shadow of the brim.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(222, 184, 150));
    painter.drawEllipse(QPointF(200, 185), 42, 52);
    painter.setBrush(QColor(30, 30, 36));
    painter.drawEllipse(QPointF(184, 180), 5, 3);
    painter.drawEllipse(QPointF(216, 180), 5, 3);

    // Fedora.
    painter.setBrush(QColor(40, 40, 48));
    // Painted after the face to cover its top: the brim reaches down to 148 + 16 = 164, short of
    // the eyes, which begin at 180 - 3 = 177.
    painter.drawEllipse(QPointF(200, 148), 82, 16);
    painter.drawRoundedRect(QRectF(152, 92, 96, 58), 18, 18);
    painter.fillRect(QRectF(152, 128, 96, 10), QColor(150, 30, 40));

    // Text is drawn with the pen, which has been off since the face.
    painter.setPen(QColor(255, 230, 190));
    QFont title(QStringLiteral("Serif"));
    title.setPixelSize(26);
    title.setItalic(true);
    painter.setFont(title);
    painter.drawText(QRectF(16, 20, 260, 40), Qt::AlignLeft, agentName());
    return pixmap;
}

void VexForm::formUnload()
{
    // The About box waited hidden behind this window; it goes with it.
    Forms::instance().unload(FormName::frmAbout);
}
