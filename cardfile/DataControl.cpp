/*
 * Passes a click on one of four drawn buttons to RecordStore::navigate() with the action that
 * button carries, and shows a position text between them. The bar keeps no position of its own:
 * the text changes only through setCaption(). Errors come back through the store's error signal,
 * which is sent on with the same response pointer before that value is read. Both a new text and a
 * new size end in fitCaption(), which chooses the font size for the room left.
 */
#include "DataControl.h"

#include "RecordStore.h"
#include "RunTime.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionButton>

#include <cmath>

// A navigation button: a triangle, with a bar for the first and last record, drawn to scale.
class DataControl::Button : public QAbstractButton
{
public:
    Button(
        RecordStore::Action action, const QString &name, const QString &accessible, QWidget *parent)
        : QAbstractButton(parent)
        , m_action(action)
    {
        setObjectName(name);
        setAccessibleName(accessible);
        setToolTip(accessible);
        // Without focus on a click, the control being edited keeps it while the user moves through
        // the records.
        setFocusPolicy(Qt::NoFocus);
    }
    RecordStore::Action action() const { return m_action; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QStyleOptionButton option;
        option.initFrom(this);
        option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);

        const bool backwards = m_action == RecordStore::ActionMoveFirst
            || m_action == RecordStore::ActionMovePrevious;
        const bool toEnd
            = m_action == RecordStore::ActionMoveFirst || m_action == RecordStore::ActionMoveLast;
        const QRectF area = QRectF(rect()).adjusted(3, 3, -3, -3);
        // The arrow is sized from the shorter side. In a 25 by 25 button the area is 19 by 19, so
        // h is 11.4 and w is 6.84.
        const qreal h = qMin(area.height(), area.width()) * 0.6;
        const qreal w = h * 0.6;
        const QPointF centre = area.center() + (isDown() ? QPointF(1, 1) : QPointF());
        // The sign of tip turns the arrow round: with w at 6.84 the point lies 3.42 right of the
        // centre for forward moves and 3.42 left of it for backward ones, and the base lies as far
        // on the other side.
        const qreal tip = backwards ? -w / 2 : w / 2;
        const QPointF arrow[] = { centre + QPointF(-tip, -h / 2), centre + QPointF(tip, 0),
            centre + QPointF(-tip, h / 2) };
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(
            isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        painter.drawPolygon(arrow, 3);
        if (toEnd) {
            // The bar is 1.5 wide and touches the point from outside. For the last record it
            // starts at the point; for the first it starts 1.5 further left, so that it ends
            // there.
            const qreal x = centre.x() + tip + (backwards ? -1.5 : 0);
            painter.drawRect(QRectF(x, centre.y() - h / 2, 1.5, h));
        }
    }

private:
    // Decides both the picture and what a click does, so the two cannot disagree.
    RecordStore::Action m_action;
};

DataControl::DataControl(RecordStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_caption(new QLabel(this))
{
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(tr("Navigation bar"));
    // resizeEvent() places the buttons by their index in this list, so the order here is their
    // order on the bar.
    m_buttons = {
        new Button(
            RecordStore::ActionMoveFirst, QStringLiteral("Data1First"), tr("First record"), this),
        new Button(RecordStore::ActionMovePrevious, QStringLiteral("Data1Previous"),
            tr("Previous record"), this),
        new Button(
            RecordStore::ActionMoveNext, QStringLiteral("Data1Next"), tr("Next record"), this),
        new Button(
            RecordStore::ActionMoveLast, QStringLiteral("Data1Last"), tr("Last record"), this),
    };
    for (Button *button : qAsConst(m_buttons)) {
        connect(button, &QAbstractButton::clicked, this,
            [this, button] { m_store->navigate(button->action()); });
    }

    m_caption->setObjectName(QStringLiteral("Data1Caption"));
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setFocusPolicy(Qt::NoFocus);
    // Handlers connected directly run inside the emit, so *response must be read after it: a
    // handler that sets it to 0 keeps the message box away.
    connect(store, &RecordStore::error, this, [this](RecordStore::Error dataErr, int *response) {
        emit error(dataErr, response);
        if (*response != 0)
            rt().msgBox(RecordStore::errorText(dataErr));
    });
}

void DataControl::setCaption(const QString &caption)
{
    m_caption->setText(caption);
    m_caption->setAccessibleName(caption);
    fitCaption();
}

QString DataControl::caption() const
{
    return m_caption->text();
}

// The buttons are squares as wide as the bar is high. At 300 by 25 they start at 0, 25, 250 and
// 275, and the caption gets the 200 pixels from 50 on.
void DataControl::resizeEvent(QResizeEvent *)
{
    const int side = height();
    m_buttons[0]->setGeometry(0, 0, side, side);
    m_buttons[1]->setGeometry(side, 0, side, side);
    m_buttons[2]->setGeometry(width() - 2 * side, 0, side, side);
    m_buttons[3]->setGeometry(width() - side, 0, side, side);
    m_caption->setGeometry(2 * side, 0, width() - 4 * side, side);
    fitCaption();
}

// Starts from the bar's own font each time, not from the label's, which may have been made smaller
// before. So a shorter text or a wider bar brings the full size back.
void DataControl::fitCaption()
{
    // The position text is shown whole: one too wide for the room between the buttons
    // ("Record 9999999 of 9999999") gets a smaller font rather than losing its ends.
    // The size is the first of full, full - 0.25, ... (not below the minimum) at which it fits.
    // Measuring shapes the text, and a move changes it: the width at full size gives a first
    // guess in proportion, and quarter points from there find that size in two or three
    // measures instead of one a quarter point.
    QFont font = this->font();
    const QString text = m_caption->text();
    const qreal room = m_caption->contentsRect().width();
    // A font whose size was set in pixels reports -1 here; it then fails the test against the
    // minimum and is used unchanged.
    const qreal full = font.pointSizeF();
    const auto sizeAt = [full](int steps) { return qMax(MinimumPoints, full - 0.25 * steps); };
    const auto fits = [&](int steps) {
        QFont smaller = font;
        smaller.setPointSizeF(sizeAt(steps));
        return QFontMetricsF(smaller, m_caption).horizontalAdvance(text) <= room;
    };
    const qreal wide = QFontMetricsF(font, m_caption).horizontalAdvance(text);
    if (full > MinimumPoints && wide > room) {
        // The number of quarter points down to the minimum, rounded up; sizeAt() stops the last
        // step from going below it. From 8.25 points that is 9 steps.
        const int last = int(std::ceil((full - MinimumPoints) / 0.25));
        int steps = room > 0 ? int(std::ceil((full - full * room / wide) / 0.25)) : last;
        // At 8.25 points, a text 120 wide in a room of 100 needs about 6.875 points: 1.375 less,
        // or 5.5 steps, rounded up to 6, which is 6.75 points. The lower bound is 1 because the
        // full size has already been measured as too wide.
        steps = qBound(1, steps, last);
        // The width does not shrink exactly with the size, so the guess is corrected either way:
        // back to larger sizes while they fit, or on to smaller ones. At the last step the minimum
        // is taken even if the text is still too wide.
        if (fits(steps)) {
            while (steps > 1 && fits(steps - 1))
                --steps;
        } else {
            while (steps < last && !fits(steps))
                ++steps;
        }
        font.setPointSizeF(sizeAt(steps));
    }
    m_caption->setFont(font);
}

void DataControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Dark));
    // A one pixel pen draws the right and bottom edges one pixel beyond the rectangle's size, so
    // without the -1 they would fall outside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
