#include "DataGrid.h"

#include "RecordGridModel.h"
#include "RecordStore.h"
#include "Twips.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTableView>
#include <QVBoxLayout>

// Scopes one input event that reaches the grid: a change of the marked row inside it is the
// user's move. When the outermost one ends, the grid is checked against the store's record,
// so that whatever the toolkit did with the event, the grid never marks another record.
class DataGrid::UserInput
{
public:
    UserInput(DataGrid *grid, const QEvent *event)
        : m_grid(event->isInputEvent() ? grid : nullptr)
    {
        if (m_grid)
            ++m_grid->m_userInput;
    }
    ~UserInput()
    {
        if (m_grid && --m_grid->m_userInput == 0)
            m_grid->followStore();
    }
    Q_DISABLE_COPY_MOVE(UserInput)

private:
    DataGrid *m_grid;
};

// The table inside the grid.
class DataGrid::View : public QTableView
{
public:
    View(DataGrid *grid, QWidget *parent)
        : QTableView(parent)
        , m_grid(grid)
    { }

    // The toolkit's own search by typing looks only at the rows it has fetched: the store
    // looks at every card.
    void keyboardSearch(const QString &typed) override { m_grid->jumpByName(typed); }

protected:
    bool event(QEvent *event) override
    {
        UserInput input(m_grid, event);
        return QTableView::event(event);
    }
    bool viewportEvent(QEvent *event) override
    {
        UserInput input(m_grid, event);
        return QTableView::viewportEvent(event);
    }
    // One row is marked at all times: a Ctrl+click or Ctrl+Space on it does not unmark it.
    QItemSelectionModel::SelectionFlags selectionCommand(
        const QModelIndex &index, const QEvent *event) const override
    {
        const QItemSelectionModel::SelectionFlags command
            = QTableView::selectionCommand(index, event);
        if (command & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
            return QItemSelectionModel::NoUpdate;
        return command;
    }

private:
    DataGrid *m_grid;
};

// The record selector: a narrow column at the left edge marking the current row. A click or
// a drag on it is the user's, as on the table.
class DataGrid::Selector : public QHeaderView
{
public:
    Selector(DataGrid *grid, QWidget *parent)
        : QHeaderView(Qt::Vertical, parent)
        , m_grid(grid)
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
    bool viewportEvent(QEvent *event) override
    {
        UserInput input(m_grid, event);
        return QHeaderView::viewportEvent(event);
    }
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
                centre + QPointF(size / 2, 0), centre + QPointF(-size / 2, size) };
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(palette().color(QPalette::ButtonText));
            painter->drawPolygon(arrow, 3);
        }
        painter->restore();
    }

private:
    DataGrid *m_grid;
};

DataGrid::DataGrid(RecordStore *store, QWidget *parent)
    : QFrame(parent)
    , m_store(store)
    , m_model(new RecordGridModel(store, this))
    , m_caption(new QLabel(this))
    , m_view(new View(this, this))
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
    m_view->setVerticalHeader(new Selector(this, m_view));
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
            m_view->verticalHeader()->viewport()->update();
            if (m_following)
                return;
            if (m_userInput > 0 && current.isValid())
                onUserMove(current.row());
            else
                // Not the user's (the toolkit marks a first row when the grid takes the
                // focus with none marked): back to the store's record once it is done.
                QMetaObject::invokeMethod(this, &DataGrid::followStore, Qt::QueuedConnection);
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
    // The store says currentChanged and then reposition on every move, and every input event
    // ends with a look: when the grid already marks the record, this costs nothing.
    const qint64 position = m_store->absolutePosition();
    const bool onRecord = position >= 0 && position < m_model->rowCount();
    const QModelIndex current = m_view->currentIndex();
    QItemSelectionModel *selection = m_view->selectionModel();
    if (onRecord ? current.isValid() && current.row() == position
                && selection->isRowSelected(current.row(), {})
                 : !current.isValid() && !selection->hasSelection())
        return;
    m_following = true;
    if (onRecord) {
        const QModelIndex target
            = m_model->index(static_cast<int>(position), qMax(0, current.column()));
        selection->setCurrentIndex(
            target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_view->scrollTo(target);
    } else {
        selection->clear();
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

void DataGrid::jumpByName(const QString &typed)
{
    if (typed.isEmpty())
        return;
    // Letters typed without a pause make one prefix, as in a list box.
    const bool fresh
        = !m_sinceTyped.isValid() || m_sinceTyped.elapsed() > QApplication::keyboardInputInterval();
    m_sinceTyped.start();
    m_typed = fresh ? typed : m_typed + typed;
    // The same letter again and again goes on to the next card that begins with it.
    const bool sameLetter = m_typed.size() > 1 && m_typed.count(m_typed.back()) == m_typed.size();
    const QString prefix = sameLetter ? QString(m_typed.back()) : m_typed;

    // A new prefix looks from the card after the current one; a longer one keeps the current
    // card while it still matches.
    const qint64 count = m_store->recordCount();
    const qint64 current = m_store->absolutePosition();
    if (count == 0)
        return;
    const qint64 start = current < 0 ? 0 : (fresh || sameLetter ? current + 1 : current) % count;
    qint64 target = -1;
    if (!m_store->findName(prefix, start, &target)) {
        m_store->raiseError(m_store->lastError());
        return;
    }
    if (target >= 0 && target != current)
        onUserMove(int(target));
}
