#include "RecordGridModel.h"

#include <QMetaObject>

#include <iterator>
#include <limits>
#include <memory>

namespace {
int clampedCount(qint64 count)
{
    return static_cast<int>(qMin<qint64>(count, std::numeric_limits<int>::max()));
}

qsizetype costOf(const QVector<RecordStore::GridRow> &page)
{
    qsizetype bytes = 0;
    for (const RecordStore::GridRow &row : page)
        bytes += qsizetype(sizeof row)
            + (row.name.size() + row.phone.size()) * qsizetype(sizeof(QChar));
    // A page dearer than the whole budget is still kept, alone: the screen needs its rows.
    return qBound<qsizetype>(1, bytes, RecordGridModel::CacheBudget);
}
} // namespace

RecordGridModel::RecordGridModel(RecordStore *store, QObject *parent)
    : QAbstractTableModel(parent)
    , m_store(store)
    , m_rows(clampedCount(store->recordCount()))
    , m_pages(CacheBudget)
{
    connect(store, &RecordStore::recordsReset, this, &RecordGridModel::onReset);
    connect(store, &RecordStore::rowInserted, this, &RecordGridModel::onInserted);
    connect(store, &RecordStore::rowRemoved, this, &RecordGridModel::onRemoved);
    connect(store, &RecordStore::rowChanged, this, &RecordGridModel::onChanged);
}

int RecordGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int RecordGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const RecordStore::GridRow *RecordGridModel::row(int position) const
{
    const qint64 page = position / PageSize;
    // The pointer is used before the cache changes again: an insert may delete any other page.
    const Page *rows = m_pages.object(page);
    if (!rows) {
        auto fresh = std::make_unique<Page>();
        if (!m_store->gridRows(page * PageSize, PageSize, fresh.get())) {
            // Blank rows for now, never cached: the next paint reads the page again.
            reportUnreadable(page, m_store->lastError());
            return nullptr;
        }
        m_unreadable.remove(page);
        rows = fresh.get();
        // The cost never exceeds the budget, so the insert keeps the fresh page.
        m_pages.insert(page, fresh.release(), costOf(*rows));
    }
    const int offset = position % PageSize;
    return offset < rows->size() ? &rows->at(offset) : nullptr;
}

void RecordGridModel::reportUnreadable(qint64 page, int error) const
{
    if (m_unreadable.contains(page))
        return;
    m_unreadable.insert(page);
    // Told once the paint that met it is over: a message box opened inside a paint would
    // paint the grid again within it.
    auto *self = const_cast<RecordGridModel *>(this);
    QMetaObject::invokeMethod(
        self, [self, error] { self->m_store->raiseError(error); }, Qt::QueuedConnection);
}

QVariant RecordGridModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
        return {};
    const RecordStore::GridRow *record = row(index.row());
    if (!record)
        return {};
    return index.column() == NameColumn ? record->name : record->phone;
}

QVariant RecordGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    if (orientation == Qt::Horizontal) {
        if (section == NameColumn)
            return tr("Name");
        if (section == PhoneColumn)
            return tr("Phone");
        return {};
    }
    // The record selector carries no text of its own.
    return role == Qt::AccessibleTextRole ? QVariant(tr("Record %1").arg(section + 1))
                                          : QVariant(QString());
}

Qt::ItemFlags RecordGridModel::flags(const QModelIndex &index) const
{
    // A view only: rows are neither edited, added nor deleted in the grid.
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void RecordGridModel::forgetFrom(qint64 position)
{
    const qint64 firstPage = position / PageSize;
    const QList<qint64> pages = m_pages.keys();
    for (const qint64 page : pages) {
        if (page >= firstPage)
            m_pages.remove(page);
    }
    for (auto it = m_unreadable.begin(); it != m_unreadable.end();)
        it = *it >= firstPage ? m_unreadable.erase(it) : std::next(it);
}

void RecordGridModel::onReset()
{
    beginResetModel();
    m_pages.clear();
    m_unreadable.clear();
    m_rows = clampedCount(m_store->recordCount());
    endResetModel();
}

void RecordGridModel::onInserted(qint64 position)
{
    const int at = clampedCount(position);
    beginInsertRows({}, at, at);
    forgetFrom(position);
    m_rows = clampedCount(m_store->recordCount());
    endInsertRows();
}

void RecordGridModel::onRemoved(qint64 position)
{
    const int at = clampedCount(position);
    beginRemoveRows({}, at, at);
    forgetFrom(position);
    m_rows = clampedCount(m_store->recordCount());
    endRemoveRows();
}

void RecordGridModel::onChanged(qint64 position)
{
    const qint64 page = position / PageSize;
    m_pages.remove(page);
    const int at = clampedCount(position);
    emit dataChanged(index(at, 0), index(at, ColumnCount - 1));
}
