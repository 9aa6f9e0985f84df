// trovask-bench-barewindow: the floor for the program's start-up. A fresh connection reads the
// first card and the stored count of orvel1.mdb in the working folder, and an empty Qt main
// window, shown maximised, shows "Record 1 of N" in a label; it prints one line and ends once
// painted. Given `--page N`, the window also holds a bare QTableView of the cards' Name and
// Phone, read by key each time a cell is drawn and kept nowhere, and ends once PageDown has
// paged it through N rows: the floor for the memory a program needs to page that far.
#include <QAbstractTableModel>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <cstdio>
#include <memory>

namespace {

QString text(sqlite3_stmt *stmt, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
        sqlite3_column_bytes(stmt, column));
}

// The cards of a file whose keys run from 1 to N, read when drawn.
class OnDemandModel : public QAbstractTableModel
{
public:
    OnDemandModel(sqlite3 *db, qint64 count)
        : m_count(count)
    {
        sqlite3_prepare_v2(
            db, "SELECT \"Name\",\"Phone\" FROM \"Contacts\" WHERE rowid=?1", -1, &m_read, nullptr);
    }
    ~OnDemandModel() override { sqlite3_finalize(m_read); }

    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : int(m_count);
    }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || !m_read)
            return {};
        sqlite3_bind_int64(m_read, 1, index.row() + 1);
        QString value;
        if (sqlite3_step(m_read) == SQLITE_ROW)
            value = text(m_read, index.column());
        sqlite3_reset(m_read);
        return value;
    }

private:
    sqlite3_stmt *m_read = nullptr;
    qint64 m_count;
};

// The process's own peak resident memory (VmHWM), which counts only what it used since it
// started; the rusage a parent gets at wait also counts the parent's memory from before exec.
void printPeak()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                std::printf("peak: %s\n", line.mid(6).simplified().constData());
        }
    }
    std::fflush(stdout);
}

class PaintedProbe : public QObject
{
public:
    PaintedProbe(QWidget *window, QTableView *table, qint64 pageRows)
        : QObject(window)
        , m_window(window)
        , m_table(table)
        , m_pageRows(pageRows)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            m_done = true;
            QTimer::singleShot(0, this, [this] {
                std::printf("painted: bare window\n");
                std::fflush(stdout);
                if (m_table)
                    pageThrough();
                printPeak();
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    void pageThrough()
    {
        m_table->setFocus();
        int before = -1;
        while (
            m_table->currentIndex().row() < m_pageRows && m_table->currentIndex().row() != before) {
            before = m_table->currentIndex().row();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            QApplication::sendEvent(m_table, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier);
            QApplication::sendEvent(m_table, &release);
            QCoreApplication::processEvents();
        }
        std::printf("paged: row %d\n", m_table->currentIndex().row() + 1);
        std::fflush(stdout);
    }

    QWidget *m_window;
    QTableView *m_table;
    qint64 m_pageRows;
    bool m_done = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int page = arguments.indexOf(QStringLiteral("--page"));
    const qint64 pageRows = page > 0 ? arguments.value(page + 1).toLongLong() : 0;

    // The first card and the number of cards, as the floor's open reads them.
    sqlite3 *db = nullptr;
    sqlite3_stmt *first = nullptr;
    sqlite3_stmt *count = nullptr;
    QString caption;
    if (sqlite3_open_v2("orvel1.mdb", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
            == SQLITE_OK
        && sqlite3_prepare_v2(db,
               "SELECT \"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\" FROM"
               " \"Contacts\" ORDER BY rowid LIMIT 1",
               -1, &first, nullptr)
            == SQLITE_OK
        && sqlite3_step(first) == SQLITE_ROW
        && sqlite3_prepare_v2(db, "SELECT \"n\" FROM \"floor_count\"", -1, &count, nullptr)
            == SQLITE_OK
        && sqlite3_step(count) == SQLITE_ROW) {
        caption = QStringLiteral("Record 1 of %1").arg(sqlite3_column_int64(count, 0));
        caption += QLatin1Char('\n') + text(first, 0);
    }
    const qint64 cards = count ? sqlite3_column_int64(count, 0) : 0;
    sqlite3_finalize(first);
    sqlite3_finalize(count);
    if (caption.isEmpty()) {
        std::printf("no first card\n");
        return 1;
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Trovask"));
    auto *face = new QWidget(&window);
    auto *layout = new QVBoxLayout(face);
    layout->addWidget(new QLabel(caption, face));
    QTableView *table = nullptr;
    std::unique_ptr<OnDemandModel> model;
    if (pageRows > 0) {
        // The card window's grid: its place in twips, its font.
        const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
        const auto pixels = [dpi](double twips) { return qRound(twips * dpi / 1440); };
        model = std::make_unique<OnDemandModel>(db, cards);
        table = new QTableView(face);
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPointSizeF(8.25);
        table->setFont(font);
        table->setModel(model.get());
        table->setFixedSize(pixels(4215), pixels(2775));
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setWordWrap(false);
        table->verticalHeader()->hide();
        table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
        table->setCurrentIndex(model->index(0, 0));
        layout->addWidget(table);
    }
    layout->addStretch();
    window.setCentralWidget(face);
    app.installEventFilter(new PaintedProbe(&window, table, pageRows));
    window.showMaximized();
    const int code = QApplication::exec();
    table = nullptr;
    model.reset();
    sqlite3_close(db);
    return code;
}
