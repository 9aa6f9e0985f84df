#include "DataGrid.h"

#include "RecordGridModel.h"
#include "RecordStore.h"
#include "Twips.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTableView>
#include <QVBoxLayout>

// The table inside the grid; it tells user moves from moves made to follow the store.
class DataGrid::View : public QTableView
{
public:
    explicit View(QWidget *parent) : QTableView(parent) {}

    bool userInput() const { return m_userInput; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        m_userInput = true;
        QTableView::keyPressEvent(event);
        m_userInput = false;
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        m_userInput = true;
        QTableView::mousePressEvent(event);
        m_userInput = false;
    }

private:
    bool m_userInput = false;
};

// The record selector: a narrow column at the left edge marking the current row.
class DataGrid::Selector : public QHeaderView
{
public:
    explicit Selector(QWidget *parent) : QHeaderView(Qt::Vertical, parent)
    {
        setSectionsClickable(true);
        setSectionResizeMode(QHeaderView::Fixed);
        setHighlightSections(false);
    }

    QSize sizeHint() const override
    {
        QSize hint = QHeaderView::sizeHint();
        hint.setWidth(Twips::toPixels(180));
        return hint;
    }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        painter->save();
        painter->fillRect(rect, palette().color(QPalette::Button));
        painter->setPen(palette().color(QPalette::Dark));
        painter->drawLine(rect.topRight(), rect.bottomRight());
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        const QTableView *table = static_cast<const QTableView *>(parentWidget());
        if (table->currentIndex().row() == logicalIndex) {
            const qreal size = qMin(rect.width(), rect.height()) * 0.4;
            const QPointF centre = QRectF(rect).center();
            const QPointF arrow[] = { centre + QPointF(-size / 2, -size),
                                      centre + QPointF(size / 2, 0),
                                      centre + QPointF(-size / 2, size) };
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(palette().color(QPalette::ButtonText));
            painter->drawPolygon(arrow, 3);
        }
        painter->restore();
    }
};

DataGrid::DataGrid(RecordStore *store, QWidget *parent)
    : QFrame(parent),
      m_store(store),
      m_model(new RecordGridModel(store, this)),
      m_caption(new QLabel(this)),
      m_view(new View(this))
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);

    m_caption->setObjectName(QStringLiteral("DBGridCaption"));
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setAutoFillBackground(true);
    m_caption->setBackgroundRole(QPalette::Button);
    m_caption->setForegroundRole(QPalette::ButtonText);
    m_caption->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_caption->hide();

    m_view->setObjectName(QStringLiteral("DBGridTable"));
    m_view->setVerticalHeader(new Selector(m_view));
    m_view->setModel(m_model);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setFrameStyle(QFrame::NoFrame);
    m_view->setTabKeyNavigation(false);
    m_view->setWordWrap(false);
    m_view->setCornerButtonEnabled(false);
    m_view->setGridStyle(Qt::SolidLine);

    QPalette colours = m_view->palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    m_view->setPalette(colours);

    QHeaderView *columns = m_view->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setHighlightSections(false);
    columns->setStretchLastSection(false);
    for (int column = 0; column < RecordGridModel::ColumnCount; ++column)
        columns->resizeSection(column, Twips::toPixels(1544.88));
    // One line a row; the user cannot resize rows.
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);

    setFocusProxy(m_view);
    setFocusPolicy(Qt::StrongFocus);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(m_caption);
    layout->addWidget(m_view, 1);

    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (m_view->userInput() && !m_following && current.isValid())
                    onUserMove(current.row());
                m_view->verticalHeader()->viewport()->update();
            });
    connect(store, &RecordStore::reposition, this, &DataGrid::followStore);
    connect(store, &RecordStore::currentChanged, this, &DataGrid::followStore);
}

QString DataGrid::caption() const
{
    return m_caption->text();
}

void DataGrid::setCaption(const QString &caption)
{
    m_caption->setText(caption);
    m_caption->setVisible(!caption.isEmpty());
    setAccessibleName(caption);
    m_view->setAccessibleName(caption);
}

QTableView *DataGrid::view() const
{
    return m_view;
}

void DataGrid::followStore()
{
    // The store says currentChanged and then reposition on every move: the second finds the
    // grid already on the record and costs nothing.
    const qint64 position = m_store->absolutePosition();
    const QModelIndex current = m_view->currentIndex();
    if (current.isValid() && current.row() == position
        && m_view->selectionModel()->isRowSelected(current.row(), {}))
        return;
    m_following = true;
    if (position >= 0 && position < m_model->rowCount()) {
        const QModelIndex target =
                m_model->index(static_cast<int>(position), qMax(0, m_view->currentIndex().column()));
        m_view->selectionModel()->setCurrentIndex(
                target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_view->scrollTo(target);
    } else {
        m_view->selectionModel()->clear();
    }
    m_view->verticalHeader()->viewport()->update();
    m_following = false;
}

void DataGrid::onUserMove(int row)
{
    // A refused move (a save that failed on leaving) puts the grid back on the store's record.
    if (!m_store->navigate(RecordStore::ActionBookmark, row))
        followStore();
}
