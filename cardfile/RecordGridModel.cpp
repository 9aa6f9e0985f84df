#include "RecordGridModel.h"

#include <limits>

namespace {
int clampedCount(qint64 count)
{
    return static_cast<int>(qMin<qint64>(count, std::numeric_limits<int>::max()));
}
} // namespace

RecordGridModel::RecordGridModel(RecordStore *store, QObject *parent)
    : QAbstractTableModel(parent)
    , m_store(store)
    , m_rows(clampedCount(store->recordCount()))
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
    auto found = m_pages.find(page);
    if (found == m_pages.end()) {
        // Room is made before the insert: removing from a QHash moves its entries, so an
        // iterator kept across the eviction would point at another page or at freed memory.
        while (m_recent.size() >= MaxPages)
            m_pages.remove(m_recent.takeFirst());
        found = m_pages.insert(page, m_store->gridRows(page * PageSize, PageSize));
        m_recent.append(page);
    } else if (m_recent.last() != page) {
        m_recent.removeOne(page);
        m_recent.append(page);
    }
    const int offset = position % PageSize;
    return offset < found->size() ? &found->at(offset) : nullptr;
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
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (it.key() >= firstPage) {
            m_recent.removeOne(it.key());
            it = m_pages.erase(it);
        } else {
            ++it;
        }
    }
}

void RecordGridModel::onReset()
{
    beginResetModel();
    m_pages.clear();
    m_recent.clear();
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
    m_recent.removeOne(page);
    const int at = clampedCount(position);
    emit dataChanged(index(at, 0), index(at, ColumnCount - 1));
}
