#pragma once

#include "ConversionFiles.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <functional>

// The converter run for real, as the program runs it, over the Access fixtures. The fixtures
// hold none of our tables, so the converter is given their own table and field names; each
// lands in our three tables and five fields in the order given.
namespace ConverterRun {

struct Run
{
    int status = -1;
    QString detail;
};

inline QString database(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("orvel1.mdb"));
}

inline QStringList thrice(const QString &table)
{
    return { table, table, table };
}

inline Run convert(const QString &path, const QStringList &tables, const QStringList &fields,
    const QStringList &extra = {},
    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
    const std::function<void()> &childSetup = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (childSetup)
        process.setChildProcessModifier(childSetup);
    QStringList arguments = extra;
    arguments << QStringLiteral("--tables") << tables.join(QLatin1Char(','))
              << QStringLiteral("--fields") << fields.join(QLatin1Char(',')) << path;
    process.start(QStringLiteral(TROVASK_CONVERT), arguments);
    Run run;
    // The fixtures are whole: a converter that does not end here is a fault of its own.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.detail = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return run;
}

// Every row of a table of the converted file, fields in our order.
inline QList<QStringList> rows(const QString &path, const QString &table)
{
    QList<QStringList> out;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    const QByteArray sql = QStringLiteral("SELECT \"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\""
                                          " FROM \"%1\" ORDER BY rowid")
                               .arg(table)
                               .toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < 5; ++i) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
                row << QString::fromUtf8(text ? text : "");
            }
            out << row;
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

} // namespace ConverterRun
