/*
 * Supplies the table, field and trigger names that SQL is built from. The table list must keep the
 * order of CardTable: tableName() uses the enum's value as an index and tableNamed() casts an
 * index back, so a reordered list would name the wrong table.
 */
#include "CardSchema.h"

namespace CardSchema {

const QStringList &tableNames()
{
    static const QStringList names { QStringLiteral("Contacts"), QStringLiteral("Skiptracing"),
        QStringLiteral("Sources") };
    return names;
}

const QStringList &fieldNames()
{
    static const QStringList names { QStringLiteral("Name"), QStringLiteral("Phone"),
        QStringLiteral("Fax"), QStringLiteral("Memo"), QStringLiteral("UpDate") };
    return names;
}

QString tableName(CardTable table)
{
    return tableNames().at(int(table));
}

bool tableNamed(const QString &name, CardTable *table)
{
    const int index = tableNames().indexOf(name);
    // The comparison is case-sensitive; on a miss *table keeps its value.
    if (index < 0)
        return false;
    *table = CardTable(index);
    return true;
}

QString quoted(const QString &identifier)
{
    QString out = identifier;
    // An inner quote is doubled so that it cannot end the name.
    out.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString fieldList()
{
    QStringList names;
    for (const QString &name : fieldNames())
        names << quoted(name);
    return names.join(QLatin1Char(','));
}

QString triggerName(CardTable table, const char *kind)
{
    return QStringLiteral("trovask_%1_%2").arg(tableName(table), QLatin1String(kind));
}

} // namespace CardSchema
