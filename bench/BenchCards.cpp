/*
 * Builds the windows a benchmark compares: the real grid and navigation bar on a record store, a
 * bar alone, and a plain table view made to match the first. The plain one copies geometry, fonts
 * and row height from a finished OursCard, which must therefore be built first. There, a change of
 * current row leads to onCurrentRow, which reads the card if a reader is set and rewrites the
 * label. The three constructors end in settle(), so the first paint is not left pending.
 */
#include "BenchCards.h"

#include "DataControl.h"
#include "DataGrid.h"
#include "FormFont.h"
#include "RecordCommands.h"
#include "Twips.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>

void settle()
{
    // Handles what is pending now and returns; it does not wait for later events.
    QCoreApplication::processEvents();
}

OursCard::OursCard(const QString &path)
    : m_grid(new DataGrid(&m_store, this))
    , m_bar(new DataControl(&m_store, this))
{
    // As in the card window: its font, the grid and the navigation bar where it puts them.
    setFont(formFont(8.25));
    resize(Twips::size(4695, 3780));
    m_grid->setGeometry(Twips::rect(240, 120, 4215, 2775));
    m_grid->setCaption(QStringLiteral("CONTACTS"));
    m_bar->setGeometry(Twips::rect(720, 3480, 3015, 300));
    // The handlers of the store's events, the position text among them. The controls are
    // needed only by the commands, which the benchmark calls on the store itself.
    m_commands = new RecordCommands(&m_store, { nullptr, nullptr, nullptr, m_grid, m_bar }, this);
    // Opened only once grid, bar and commands are attached, so that they are there for the events
    // of the first open.
    m_store.setDatabaseName(path);
    m_store.openAtStart();
    show();
    m_grid->view()->setFocus();
    settle();
}

OursCard::~OursCard()
{
    // Runs before the members and child widgets go, so the store closes with the grid and bar
    // still in place.
    m_store.close();
}

OursBar::OursBar(RecordStore *store)
    : m_bar(new DataControl(store, this))
{
    setFont(formFont(8.25));
    resize(Twips::size(4695, 3780));
    m_bar->setGeometry(Twips::rect(720, 3480, 3015, 300));
    // The grid's place is null too, which leaves the bar as the one control. The store stays the
    // caller's: it is neither opened nor closed here.
    m_commands = new RecordCommands(store, { nullptr, nullptr, nullptr, nullptr, m_bar }, this);
    show();
    settle();
}

OursBar::~OursBar() = default;

QString OursBar::caption() const
{
    return m_bar->caption();
}

QTableView *OursCard::view() const
{
    return m_grid->view();
}

QString OursCard::caption() const
{
    return m_bar->caption();
}

// Serves names and phones straight from the caller's rows, so drawing a cell reads no file. It
// holds a reference, so the cards must outlive it, and it announces no changes, so their number
// must stay fixed while a view is attached.
class FloorCard::Model : public QAbstractTableModel
{
public:
    explicit Model(const BenchFiles::Cards &cards)
        : m_cards(cards)
    { }

    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : int(m_cards.rows.size());
    }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const BenchFiles::Row &row = m_cards.rows[size_t(index.row())];
        return index.column() == 0 ? row.name : row.phone;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
            return {};
        return section == 0 ? QStringLiteral("Name") : QStringLiteral("Phone");
    }

private:
    const BenchFiles::Cards &m_cards;
};

FloorCard::FloorCard(const BenchFiles::Cards &cards, const OursCard &like)
    : m_cards(cards)
    , m_model(std::make_unique<Model>(cards))
    , m_view(new QTableView(this))
    , m_label(new QLabel(this))
{
    setFont(like.font());
    resize(like.size());
    // The same place, size, fonts, colours, rows and columns as ours; the toolkit's own
    // delegate, headers and painting.
    const QTableView *ours = like.view();
    // The view may sit deeper than a direct child, so its corner is mapped to card coordinates
    // before it is used here.
    m_view->setGeometry(QRect(ours->mapTo(&like, QPoint(0, 0)), ours->size()));
    m_view->setFont(ours->font());
    m_view->setPalette(ours->palette());
    m_view->setModel(m_model.get());
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setWordWrap(false);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setDefaultSectionSize(ours->verticalHeader()->defaultSectionSize());
    for (int column = 0; column < 2; ++column)
        m_view->horizontalHeader()->resizeSection(
            column, ours->horizontalHeader()->sectionSize(column));
    // Found by object name: a rename in the navigation bar has to be followed here.
    const auto *caption = like.findChild<QLabel *>(QStringLiteral("Data1Caption"));
    m_label->setGeometry(QRect(caption->mapTo(&like, QPoint(0, 0)), caption->size()));
    m_label->setFont(caption->font());
    m_label->setAlignment(Qt::AlignCenter);
    // Connected before the first setCurrentIndex, so that selecting row 0 fills the label. No
    // reader is set yet, so that move counts no read.
    QObject::connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, m_view,
        [this](const QModelIndex &current) { onCurrentRow(current.row()); });
    m_view->setCurrentIndex(m_model->index(0, 0));
    show();
    m_view->setFocus();
    settle();
}

// Defined here, where Model is complete, as the unique_ptr needs to delete it.
FloorCard::~FloorCard() = default;

void FloorCard::onCurrentRow(int row)
{
    // The row is -1 when no index is current, and the cast to size_t would turn that into a huge
    // subscript.
    if (row < 0)
        return;
    // Keys and rows share one subscript, so both lists must be in the same order. Only a
    // successful read is counted.
    if (m_reader && m_reader->read(m_cards.keys[size_t(row)], &m_fields))
        ++m_reads;
    m_label->setText(QStringLiteral("Record %1 of %2").arg(row + 1).arg(m_cards.rows.size()));
}

void FloorCard::moveTo(int row)
{
    const QModelIndex target = m_model->index(row, 0);
    // The label and any read are done before the scroll. Moving to the row that is already current
    // emits no change, so it reads nothing.
    m_view->selectionModel()->setCurrentIndex(
        target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view->scrollTo(target);
}

QString FloorCard::caption() const
{
    return m_label->text();
}

int FloorCard::takeReads()
{
    // Reading the count also clears it, so a call just before a run discards earlier reads.
    const int reads = m_reads;
    m_reads = 0;
    return reads;
}
