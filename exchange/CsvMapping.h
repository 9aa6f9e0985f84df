#pragma once

#include "ImportedCard.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <array>

// Which column of a CSV file goes to which field of a card.
//
// Each column has a role, recognised from its header (the names spreadsheets, Google Contacts,
// Outlook and Thunderbird write: "Name", "First Name", "Company", "Business Phone", "Mobile
// Phone", "Business Fax", "E-mail Address", "Phone 1 - Type" with "Phone 1 - Value", "Notes",
// ...), or by position in a file without a header row (Name, Phone, Fax, Notes, then the
// rest). Each of the four fields has a source, a column or None, or Automatic; these are what
// a window shows and changes, one drop-down per field:
//   Name   the chosen column; when it is blank on a row (or Automatic), a Name column, else
//          first, middle and last name, else the company, else an e-mail address;
//   Phone  the chosen column, or (Automatic) the row's first voice number, best kind first
//          (a plain Phone column, then business, mobile, home, others);
//   Fax    the chosen column, or (Automatic) the row's first fax number;
//   Notes  the chosen column.
// Whatever else a row holds goes into Notes as labelled lines ("Mobile Phone: 555 0100"), but
// for the columns that other programs keep for themselves (phonetic names, group membership,
// photo links, ...) and this program's own "Last Update": an imported card's date is the day
// it is imported.
class CsvMapping
{
public:
    enum class Role : quint8 {
        Ignored,
        Name,
        FirstName,
        MiddleName,
        LastName,
        Company,
        Phone,
        Fax,
        Email,
        Notes,
        Other,
    };
    static constexpr int None = -1;
    static constexpr int Automatic = -2;
    // The fields a source is chosen for: RecordStore::Name, Phone, Fax and Memo.
    static constexpr int FieldCount = 4;

    CsvMapping() = default;
    static CsvMapping fromHeader(const QStringList &header);
    static CsvMapping byPosition(int columns);
    // Whether a first row names its columns: it holds column names of the kinds above (two,
    // or the only cell of a one-column row).
    static bool isHeader(const QStringList &row);

    int columnCount() const { return int(m_columns.size()); }
    // The header's text, or "Column 3" in a file without one.
    QString title(int column) const;
    Role role(int column) const;

    int source(int field) const;
    void setSource(int field, int source);
    // The columns an Automatic source takes its value from, the first that is not blank on a
    // row winning.
    QVector<int> candidates(int field) const;

    // The card a row of the file makes (cells unguarded already; see CsvFormat).
    ImportedCard card(const QStringList &row, qint64 line) const;

private:
    struct Column
    {
        QString title;
        Role role = Role::Other;
        int rank = 0; // among voice numbers: lower is better
        int typeColumn = -1; // the column that gives this one's kind row by row
        QString word; // the label of a typed column's lines, before its kind
    };
    void chooseSources();

    QVector<Column> m_columns;
    std::array<int, FieldCount> m_sources { Automatic, None, None, None };
};
