#pragma once

#include "BenchFiles.h"
#include "RecordStore.h"
#include "SqliteFloors.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <memory>

class DataControl;
class DataGrid;
class QLabel;
class QTableView;
class RecordCommands;

// Ours: the card window's grid and navigation bar on the real store, with the real record
// commands, whose Reposition handler writes "Record n of m" into the navigation bar. Laid out
// and sized as in the card window, shown offscreen.
class OursCard : public QWidget
{
public:
    // Opens the file as the data control does at start and shows the first card.
    explicit OursCard(const QString &path);
    ~OursCard() override;

    RecordStore *store() { return &m_store; }
    QTableView *view() const;
    DataGrid *grid() const { return m_grid; }
    // What the navigation bar shows.
    QString caption() const;

private:
    RecordStore m_store;
    RecordCommands *m_commands;
    DataGrid *m_grid;
    DataControl *m_bar;
};

// Ours for the lines without a window (open, first open, writes): a navigation bar of its own
// for the real record commands to write "Record n of m" into, laid out as in the card window
// (its font, size and place) and shown offscreen, so that the position text is fitted to the
// room it has there. A bar never shown keeps its label at the toolkit's default width.
class OursBar : public QWidget
{
public:
    explicit OursBar(RecordStore *store);
    ~OursBar() override;

    QString caption() const;

private:
    DataControl *m_bar;
    RecordCommands *m_commands;
};

// The floor: a bare QTableView over an in-memory model holding the same rows, with the same
// fonts, sizes and row heights as ours, and a plain label for the position text. With a reader
// set, the card the view moves to is read by its key from a held connection.
class FloorCard : public QWidget
{
public:
    FloorCard(const BenchFiles::Cards &cards, const OursCard &like);
    ~FloorCard() override;

    QTableView *view() const { return m_view; }
    void setReader(SqliteFloors::Reader *reader) { m_reader = reader; }
    // The view moves to the row as a program moves it (current row, scrolled into view).
    void moveTo(int row);
    QString caption() const;
    // Cards read since the last call.
    int takeReads();

private:
    class Model;
    void onCurrentRow(int row);

    const BenchFiles::Cards &m_cards;
    std::unique_ptr<Model> m_model;
    QTableView *m_view;
    QLabel *m_label;
    SqliteFloors::Reader *m_reader = nullptr;
    SqliteFloors::Fields m_fields;
    int m_reads = 0;
};

// Paints what is pending, as the event loop does between two user actions.
void settle();
