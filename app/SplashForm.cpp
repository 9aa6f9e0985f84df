/*
 * Paints the start-up picture once into a pixmap and uses the load handler to carry the program
 * from splash to main window. The handler places and shows the splash, forces it onto the screen,
 * brings up the main window and then unloads the splash through Forms. Painting the widget just
 * copies the stored pixmap.
 */
#include "SplashForm.h"

#include "Twips.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

SplashForm::SplashForm(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
    , m_picture(picture())
{
    setFixedSize(Twips::size(WidthTwips, HeightTwips));
    setAccessibleName(QStringLiteral("Trovask"));
}

QPointF SplashForm::placeFor(const QSizeF &screenTwips)
{
    // A screen of 15360 x 11520 twips gives 7680 - 4102.5 = 3577.5 across and 5184 - 2062.5 =
    // 3121.5 down. A screen smaller than the splash gives negative values.
    return QPointF(
        screenTwips.width() / 2 - WidthTwips / 2, screenTwips.height() * 0.9 / 2 - HeightTwips / 2);
}

QPixmap SplashForm::picture()
{
    QPixmap pixmap(550, 300);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, 0, 300);
    ground.setColorAt(0, QColor(10, 22, 48));
    ground.setColorAt(1, QColor(2, 6, 16));
    painter.fillRect(pixmap.rect(), ground);

    // A stack of index cards on the left.
    for (int card = 2; card >= 0; --card) {
        // Drawn back to front: card 2 at (64, 98) is the darkest, and card 0 at (40, 70) comes
        // last and covers part of the others.
        const QRectF rect(40 + card * 12, 70 + card * 14, 150, 100);
        painter.setPen(QPen(QColor(120, 150, 200), 1.5));
        painter.setBrush(QColor(235 - card * 25, 232 - card * 25, 220 - card * 25));
        painter.drawRoundedRect(rect, 4, 4);
        painter.setPen(QPen(QColor(170, 60, 60), 1));
        painter.drawLine(rect.topLeft() + QPointF(8, 22), rect.topRight() + QPointF(-8, 22));
        painter.setPen(QPen(QColor(140, 160, 190), 1));
        for (int line = 1; line <= 3; ++line)
            painter.drawLine(rect.topLeft() + QPointF(8, 22 + line * 18),
                rect.topRight() + QPointF(-8, 22 + line * 18));
    }

    painter.setPen(QColor(240, 244, 255));
    QFont title(QStringLiteral("Sans Serif"));
    title.setPixelSize(64);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(
        QRectF(230, 70, 310, 80), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Trovask"));

    QFont subtitle(QStringLiteral("Sans Serif"));
    subtitle.setPixelSize(18);
    painter.setFont(subtitle);
    painter.setPen(QColor(170, 190, 225));
    painter.drawText(QRectF(234, 150, 310, 30), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("Version %1").arg(QStringLiteral(TROVASK_VERSION)));
    painter.drawText(QRectF(234, 180, 310, 30), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("The Orvanel card file"));
    return pixmap;
}

void SplashForm::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Drawn at its own size from the top left corner; the window cuts off the rest.
    painter.drawPixmap(QPointF(0, 0), m_picture, QRectF(m_picture.rect()));
}

void SplashForm::formLoad()
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect pixels = screen ? screen->geometry() : QRect(0, 0, 800, 600);
    const QPointF place
        = placeFor(QSizeF(Twips::fromPixels(pixels.width()), Twips::fromPixels(pixels.height())));
    // The screen's own corner is added so that the splash lands on that screen when several share
    // one desktop.
    move(pixels.topLeft() + Twips::point(place.x(), place.y()));
    show();
    // The main event loop is not running yet, so the picture is painted by hand. Leaving out user
    // input keeps clicks and keys from being handled before the main window exists.
    repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    Forms &forms = Forms::instance();
    forms.load(FormName::frmKE_VORNS);
    forms.show(FormName::frmKE_VORNS);
    // Comes last so that the splash is not the only window when it closes. Deletion on close is
    // deferred, so this object outlives the call.
    forms.unload(FormName::frmSplash);
}
