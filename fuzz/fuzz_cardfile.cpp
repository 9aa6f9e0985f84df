// libFuzzer target: any bytes, written as orvel1.mdb, are opened by the record store, and
// every table that opens is walked from end to end and read for the grid.
#include "RecordStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QString folder()
{
    // Memory-backed when it can be: each run writes and syncs the file.
    static const QString path = [] {
        QByteArray base = QFile::exists(QStringLiteral("/dev/shm")) ? "/dev/shm" : "/tmp";
        QByteArray name = base + "/trovask-fuzz-XXXXXX";
        if (!mkdtemp(name.data()))
            std::abort();
        return QString::fromLocal8Bit(name);
    }();
    return path;
}

void walk(RecordStore &store)
{
    const qint64 count = store.recordCount();
    QVector<RecordStore::GridRow> rows;
    store.gridRows(0, 40, &rows);
    store.gridRows(count - 1, 40, &rows);
    store.moveLast();
    for (int step = 0; step < 64 && !store.eof() && store.absolutePosition() > 0; ++step) {
        if (!store.movePrevious())
            break;
        for (int field = 0; field < RecordStore::FieldCount; ++field)
            (void)store.field(RecordStore::Field(field)).size();
    }
    store.moveTo(count / 2);
    store.moveNext();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = folder() + QStringLiteral("/orvel1.mdb");
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    RecordStore store;
    store.setDatabaseName(path);
    for (const QString &table : RecordStore::tableNames()) {
        store.setRecordSource(table);
        if (store.refresh())
            walk(store);
        else if (RecordStore::errorText(store.lastError()).startsWith(QLatin1String("Unexpected")))
            std::abort(); // every failure has its own clear text
    }
    store.close();
    return 0;
}
