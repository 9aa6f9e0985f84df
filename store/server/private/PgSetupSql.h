#pragma once

#include "CardSchema.h"

#include <QString>
#include <QStringList>
#include <QVector>

// The SQL that sets up a card file on the server: the tables, the functions and the triggers
// that keep the totals, the block counts, the versions and the record of who changed what, and
// the new cards' tokens. Every name is given its schema and every function a fixed path.
class PgSetupSql
{
public:
    // The names the set-up's SQL uses: every table and function of the card file named with
    // its schema, so that no object of the same name elsewhere (a temporary table, above all,
    // which any login may make) is taken for it.
    struct Names
    {
        QString schema; // quoted
        QString trgm; // where pg_trgm is, quoted
        QString of(const QString &name) const
        {
            return schema + QLatin1Char('.') + CardSchema::quoted(name);
        }
        QString of(const char *name) const { return of(QLatin1String(name)); }
        // Every function of the card file runs with this path: the built-in names first, the
        // card file's own next, and temporary objects last (a login's own temporary tables are
        // never taken for the card file's).
        QString path() const
        {
            return QStringLiteral(" SET search_path = pg_catalog, %1, pg_temp").arg(schema);
        }
    };

    // A function the set-up makes: its statement, and its body as the server keeps it
    // (prosrc), so that a card file set up by an older version is seen to need it replaced.
    struct Function
    {
        QString name;
        QString arguments; // as the server names them, for GRANT and REVOKE
        QString body;
        QString head; // between the name's arguments and AS
        bool definer;
        QString sql(const Names &names) const;
    };

    // The functions, as this version makes them.
    static QVector<Function> functions(const Names &names);
    // A card table's check that keys and versions come from the server.
    static QString keysCheck(CardTable table);
    // The record of who changed what, and its indexes.
    static QStringList recordTableSql(const Names &names);
    // The triggers of one card table: the totals, the block counts, the version and the record.
    static QStringList triggersSql(const Names &names, CardTable table);
    // The tables: the totals, the block counts and the three card tables.
    static QStringList tablesSql(const Names &names);
    // What the token needs on the server, for each table of the card file's schema; leaves what
    // is there as it is, so that the set-up can run again on an older card file.
    static QStringList tokenSetupSql(const QString &schema);
};
