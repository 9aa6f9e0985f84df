#include "JetReader.h"

#include "ConversionFiles.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

// glib first: mdbtools.h uses its types without including it in a way C++ accepts.
#include <glib.h>
#include <mdbtools.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

// libmdb reports reads past the end of the file and other damage only on stderr (and dumps
// some on stdout) and carries on with what it has, so a catalog cut short looks like a missing
// table. Both go to an unnamed file while it reads; anything written there means the file is
// damaged, and the converter's own stdout stays clean for its answer to the program.
class ComplaintTrap
{
public:
    ComplaintTrap()
    {
        std::fflush(nullptr);
        if (FILE *file = std::tmpfile()) {
            m_trap = ::dup(::fileno(file));
            std::fclose(file);
        }
        if (m_trap < 0)
            return;
        for (int i = 0; i < 2; ++i) {
            m_saved[i] = ::dup(Redirected[i]);
            if (m_saved[i] >= 0)
                ::dup2(m_trap, Redirected[i]);
        }
    }
    ~ComplaintTrap()
    {
        std::fflush(nullptr);
        for (int i = 0; i < 2; ++i) {
            if (m_saved[i] >= 0) {
                ::dup2(m_saved[i], Redirected[i]);
                ::close(m_saved[i]);
            }
        }
        if (m_trap >= 0)
            ::close(m_trap);
    }
    ComplaintTrap(const ComplaintTrap &) = delete;
    ComplaintTrap &operator=(const ComplaintTrap &) = delete;

    bool hasComplaints() const
    {
        std::fflush(nullptr);
        return m_trap >= 0 && ::lseek(m_trap, 0, SEEK_END) > 0;
    }

private:
    static constexpr int Redirected[2] = { STDOUT_FILENO, STDERR_FILENO };
    int m_saved[2] = { -1, -1 };
    int m_trap = -1;
};

QString fromUtf8(const char *text)
{
    return QString::fromUtf8(text ? text : "");
}

} // namespace

struct JetReader::Private
{
    std::size_t bindSize;
    MdbHandle *mdb = nullptr;
    ComplaintTrap trap;

    // A failure while libmdb has complained is the damage showing, whatever it looks like.
    int failure(int status) const { return trap.hasComplaints() ? int(ConvertDamaged) : status; }
};

JetReader::JetReader(std::size_t bindSize)
    : d(std::make_unique<Private>())
{
    d->bindSize = std::max(bindSize, MinimumBindSize);
}

JetReader::~JetReader()
{
    if (d->mdb)
        mdb_close(d->mdb);
}

int JetReader::open(const QString &path)
{
    // libmdb decodes text into the character set MDBICONV names and looks for relative names
    // along MDBPATH; neither may depend on whoever started us.
    ::setenv("MDBICONV", "UTF-8", 1);
    ::unsetenv("MDB_JET3_CHARSET");
    const QByteArray name = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    d->mdb = mdb_open(name.constData(), MDB_NOFLAGS);
    if (!d->mdb)
        return ConvertDamaged;
    mdb_set_bind_size(d->mdb, d->bindSize);
    if (!mdb_read_catalog(d->mdb, MDB_ANY) || d->trap.hasComplaints())
        return ConvertDamaged;
    return 0;
}

QString JetReader::dateText(double days)
{
    // Days since 1899-12-30; before that day the whole days count backwards while the time
    // of day stays positive, so the date is the whole part rounded towards zero.
    if (!std::isfinite(days) || std::fabs(days) > 3.0e6)
        return QString::number(days, 'g', 17);
    const QDate date = QDate(1899, 12, 30).addDays(qint64(std::trunc(days)));
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

int JetReader::readTable(
    const QString &table, const QStringList &fields, const RowSink &sink, QString *detail)
{
    *detail = table;
    if (!d->mdb)
        return ConvertDamaged;

    // The catalog holds forms, queries and the like under the same names: look at tables only,
    // and tell a table linked to another file from a missing one.
    MdbCatalogEntry *entry = nullptr;
    bool linked = false;
    for (unsigned i = 0; i < d->mdb->num_catalog; ++i) {
        auto *candidate = static_cast<MdbCatalogEntry *>(g_ptr_array_index(d->mdb->catalog, i));
        if (fromUtf8(candidate->object_name).compare(table, Qt::CaseInsensitive) != 0)
            continue;
        if (candidate->object_type == MDB_TABLE)
            entry = candidate;
        else if (candidate->object_type == MDB_LINKED_TABLE)
            linked = true;
    }
    if (!entry)
        return d->failure(linked ? ConvertTableLinked : ConvertTableMissing);

    std::unique_ptr<MdbTableDef, void (*)(MdbTableDef *)> def(
        mdb_read_table(entry), mdb_free_tabledef);
    if (!def || !mdb_read_columns(def.get()) || d->trap.hasComplaints())
        return ConvertDamaged;

    // Each field's column; a column named twice is bound once and read for both.
    std::vector<int> columnOf;
    for (const QString &field : fields) {
        int found = -1;
        for (unsigned i = 0; i < def->num_cols; ++i) {
            auto *col = static_cast<MdbColumn *>(g_ptr_array_index(def->columns, i));
            if (fromUtf8(col->name).compare(field, Qt::CaseInsensitive) == 0) {
                found = int(i);
                break;
            }
        }
        if (found < 0) {
            *detail = table + QLatin1Char('.') + field;
            return d->failure(ConvertFieldMissing);
        }
        columnOf.push_back(found);
    }

    mdb_rewind_table(def.get());
    // Every bound buffer is exactly the bind size: libmdb writes up to that many bytes.
    std::vector<std::vector<char>> buffers(def->num_cols);
    std::vector<int> lengths(def->num_cols, 0);
    for (int column : columnOf) {
        auto *col = static_cast<MdbColumn *>(g_ptr_array_index(def->columns, guint(column)));
        // Dates are read from the row itself: libmdb formats them through the C locale's
        // strftime and fails outside 1899 to 4637.
        if (col->col_type == MDB_DATETIME || !buffers[size_t(column)].empty())
            continue;
        buffers[size_t(column)].assign(d->bindSize, '\0');
        mdb_bind_column(
            def.get(), column + 1, buffers[size_t(column)].data(), &lengths[size_t(column)]);
    }

    qint64 fetched = 0;
    QStringList values;
    while (mdb_fetch_row(def.get())) {
        ++fetched;
        values.clear();
        for (int column : columnOf) {
            auto *col = static_cast<MdbColumn *>(g_ptr_array_index(def->columns, guint(column)));
            if (col->col_type == MDB_DATETIME) {
                values << (col->cur_value_len == 0
                        ? QString()
                        : dateText(mdb_get_double(d->mdb->pg_buf, col->cur_value_start)));
                continue;
            }
            const std::size_t length = std::size_t(std::max(lengths[size_t(column)], 0));
            // libmdb cuts a long memo to the buffer without a word; a value that comes this
            // close to the end may have been cut.
            if (length + 8 >= d->bindSize) {
                *detail = table + QLatin1Char('.') + fromUtf8(col->name);
                return ConvertMemoTooLong;
            }
            values << QString::fromUtf8(buffers[size_t(column)].data(), qsizetype(length));
        }
        if (const int status = sink(values))
            return status;
    }
    if (d->trap.hasComplaints() || fetched != qint64(def->num_rows))
        return ConvertDamaged;
    return 0;
}
