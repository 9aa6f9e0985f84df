#pragma once

#include "CardFileOpening.h"
#include "RecordStore.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

// A fresh orvel1.mdb in a temporary folder, optionally filled with records through SQLite
// itself (not through the store under test).
class TempCardFile
{
public:
    TempCardFile() { QVERIFY(CardFileOpening::createFile(path())); }

    QString folder() const { return m_dir.path(); }
    QString path() const { return m_dir.filePath(QStringLiteral("orvel1.mdb")); }

    // Runs SQL on the file with a connection of its own; the store must not hold the file.
    bool exec(const QString &sql) const
    {
        sqlite3 *db = nullptr;
        bool ok = sqlite3_open_v2(
                      QFile::encodeName(path()).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
            == SQLITE_OK;
        char *message = nullptr;
        ok = ok
            && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK;
        if (message)
            qWarning("%s", message);
        sqlite3_free(message);
        sqlite3_close(db);
        return ok;
    }

    // Adds records named `prefix`1..n to the table, record n with the phone number 555-01 and
    // the last two digits of n.
    bool fill(const QString &table, int count, const QString &prefix = QStringLiteral("Card "))
    {
        return exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%1)"
            " INSERT INTO \"%2\"(\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\")"
            " SELECT '%3' || i, '555-01' || substr('0' || (i % 100), -2), '',"
            " '', ''"
            " FROM n")
                        .arg(count)
                        .arg(table, prefix));
    }

    // One field of every record of a table, in the store's order. The file must not be held.
    QStringList column(const QString &table, const QString &field) const
    {
        QStringList out;
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path()).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *stmt = nullptr;
        const QString sql
            = QStringLiteral("SELECT \"%1\" FROM \"%2\" ORDER BY rowid").arg(field, table);
        int rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            out << QString::fromUtf8(text ? text : "");
            rc = SQLITE_OK;
        }
        if (rc != SQLITE_DONE)
            out = QStringList { QStringLiteral("<unreadable: %1>").arg(sqlite3_errstr(rc)) };
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

private:
    QTemporaryDir m_dir;
};
