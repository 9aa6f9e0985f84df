#include "CardWindowTest.h"
#include "RecordStore.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <sqlite3.h>

namespace {

// Every SQL text that any connection in this process runs, as prepared: user text may reach
// a statement only as a bound value, so it must never show up here.
QStringList &statements()
{
    static QStringList all;
    return all;
}

int traceStatement(unsigned, void *, void *stmt, void *)
{
    if (const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(stmt)))
        statements() << QString::fromUtf8(sql);
    return 0;
}

int traceConnection(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceStatement, nullptr);
    return SQLITE_OK;
}

} // namespace

// Hostile text in every box and in the table selector is stored verbatim or opens nothing;
// no other record, table or trigger is touched, and no statement is built from it.
class TestInjection : public CardWindowTest<>
{
    Q_OBJECT

    int m_cases = 0;

    QStringList everything() const
    {
        // The schema as a sorted list: closing after a change writes the file afresh, which
        // lists the tables before the indexes and triggers; the statements stay the same.
        QStringList all = m_file->column(QStringLiteral("sqlite_master"), QStringLiteral("sql"));
        all.sort();
        for (const QString &table : RecordStore::tableNames()) {
            for (const QString &field : RecordStore::fieldNames())
                all += m_file->column(table, field);
        }
        return all;
    }
    static void verifyNoStatementHolds(const QString &hostile)
    {
        for (const QString &sql : qAsConst(statements()))
            QVERIFY2(!sql.contains(hostile), qPrintable(sql));
    }

    static QStringList hostileTexts()
    {
        return { QStringLiteral("'; DROP TABLE \"Contacts\";--"),
            QStringLiteral("\"Contacts\" UNION SELECT 1--"),
            QStringLiteral("[Contacts] UNION SELECT 1--"),
            QStringLiteral("x'); DELETE FROM Sources;--"), QStringLiteral("1' OR '1'='1"),
            QStringLiteral("?1 :a @b $c ?"), QStringLiteral("\"; ATTACH '/tmp/x' AS y;--"),
            QStringLiteral("`Sources`; VACUUM;") };
    }

private slots:
    void initTestCase() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection)); }

    void init()
    {
        QVERIFY(openWindow(
            QStringLiteral("INSERT INTO \"Contacts\" VALUES('Alder','555-0101','','',''),"
                           "('Brooks','555-0102','','','');"
                           "INSERT INTO \"Sources\" VALUES('Source one','555-0111','','','');")));
    }
    void cleanup() { closeWindow(); }

    void hostileTextInEveryBoxIsStoredVerbatim_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("hostile");
        const QList<std::pair<QString, int>> boxes { { QStringLiteral("txtFields0"), 30 },
            { QStringLiteral("txtFields1"), 20 }, { QStringLiteral("txtFax"), 0 },
            { QStringLiteral("txtNotes"), 0 } };
        for (const auto &[box, limit] : boxes) {
            for (const QString &hostile : hostileTexts()) {
                if (limit == 0 || hostile.size() <= limit)
                    QTest::addRow("%s: %s", qPrintable(box), qPrintable(hostile)) << box << hostile;
            }
        }
    }

    void hostileTextInEveryBoxIsStoredVerbatim()
    {
        QFETCH(QString, box);
        QFETCH(QString, hostile);
        const int field = box == QLatin1String("txtFields0") ? RecordStore::Name
            : box == QLatin1String("txtFields1")             ? RecordStore::Phone
            : box == QLatin1String("txtFax")                 ? RecordStore::Fax
                                                             : RecordStore::Memo;
        Forms::instance().unload(FormName::frmKE_VORNS);
        QStringList expected = everything();
        m_window = static_cast<MainWindow *>(Forms::instance().show(FormName::frmKE_VORNS));
        QTRY_VERIFY(m_window->store()->hasRecordSet());
        statements().clear();

        QWidget *widget = child(box);
        widget->setFocus();
        if (auto *line = qobject_cast<QLineEdit *>(widget))
            line->selectAll();
        else
            static_cast<QPlainTextEdit *>(widget)->selectAll();
        QGuiApplication::clipboard()->setText(hostile);
        QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
        QTest::mouseClick(child(QStringLiteral("cmdUpdate")), Qt::LeftButton);
        QCOMPARE(m_rt->messages.size(), 0);
        // The update did run statements, and none of them holds the text.
        QVERIFY(!statements().isEmpty());
        verifyNoStatementHolds(hostile);
        Forms::instance().unload(FormName::frmKE_VORNS);

        // Exactly one value changed: this field of the first record, to the text as typed.
        const QString table = QStringLiteral("Contacts");
        const QStringList values = m_file->column(table, RecordStore::fieldNames().at(field));
        QCOMPARE(values.first(), hostile);
        // Besides it only the record's date of change, which Update sets to today.
        const QStringList after = everything();
        QCOMPARE(after.size(), expected.size());
        int changed = 0;
        int dated = 0;
        for (int i = 0; i < after.size(); ++i) {
            if (after.at(i) == expected.at(i))
                continue;
            if (after.at(i) == hostile)
                ++changed;
            else if (after.at(i) == m_rt->todayText())
                ++dated;
            else
                QFAIL(qPrintable(QStringLiteral("changed: %1").arg(after.at(i))));
        }
        QCOMPARE(changed, 1);
        QVERIFY(dated <= 1);
        ++m_cases;
    }

    void hostileTableNamesOpenNothing_data()
    {
        QTest::addColumn<QString>("hostile");
        for (const QString &hostile : hostileTexts())
            QTest::newRow(qPrintable(hostile)) << hostile;
        QTest::newRow("a table name with a blank") << QStringLiteral("Contacts ");
        QTest::newRow("another case") << QStringLiteral("contacts");
    }

    void hostileTableNamesOpenNothing()
    {
        QFETCH(QString, hostile);
        Forms::instance().unload(FormName::frmKE_VORNS);
        const QStringList expected = everything();
        m_window = static_cast<MainWindow *>(Forms::instance().show(FormName::frmKE_VORNS));
        QTRY_VERIFY(m_window->store()->hasRecordSet());
        statements().clear();

        // Typed into the selector's text, with Enter: no table opens.
        auto *selector = child<QComboBox>(QStringLiteral("Combo1"));
        selector->setFocus();
        selector->lineEdit()->selectAll();
        QTest::keyClicks(selector->lineEdit(), hostile);
        QTest::keyClick(selector->lineEdit(), Qt::Key_Return);
        QCOMPARE(m_window->store()->recordSource(), QStringLiteral("Contacts"));
        QCOMPARE(m_window->store()->recordCount(), 2);
        QCOMPARE(selector->count(), 3);
        QCOMPARE(m_rt->messages.size(), 0);

        // Even handed straight to the store, it names no table.
        RecordStore *store = m_window->store();
        store->setRecordSource(hostile);
        QVERIFY(!store->refresh());
        QCOMPARE(store->lastError(), int(RecordStore::ErrTableMissing));
        verifyNoStatementHolds(hostile);
        Forms::instance().unload(FormName::frmKE_VORNS);
        QCOMPARE(everything(), expected);
        ++m_cases;
    }

    void cleanupTestCase()
    {
        qInfo("Proof 9 (injection): %d cases, %d hostile texts; each stored verbatim or"
              " opening nothing, nothing else changed, no statement held user text",
            m_cases, int(hostileTexts().size()));
    }
};

QTEST_MAIN(TestInjection)
#include "tst_injection.moc"
