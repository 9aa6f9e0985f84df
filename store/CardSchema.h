#pragma once

#include <QString>
#include <QStringList>

// The three tables of a card file; SQL names them only through tableName().
enum class CardTable { Contacts, Skiptracing, Sources };

// The card file's layout, whatever holds it: the tables, their five fields and how a name is
// quoted. Every name that reaches SQL comes from the fixed lists here, never from outside.
namespace CardSchema {

constexpr int TableCount = 3;
constexpr int FieldCount = 5;
// The fields in the order of fieldNames().
enum Field { Name, Phone, Fax, Memo, UpDate };

const QStringList &tableNames();
const QStringList &fieldNames();
QString tableName(CardTable table);
// The table of exactly that name (as the triggers name it); false for any other text.
bool tableNamed(const QString &name, CardTable *table);

// A name in double quotes: UpDate is the keyword UPDATE, and must be read as a name.
QString quoted(const QString &identifier);
// "Name","Phone","Fax","Memo","UpDate"
QString fieldList();

// The name of a table's trigger of that kind, the same on either storage.
QString triggerName(CardTable table, const char *kind);

} // namespace CardSchema
