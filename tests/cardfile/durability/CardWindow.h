#pragma once

#include "CardFileOpening.h"
#include "DataControl.h"
#include "Forms.h"
#include "MainWindow.h"
#include "OpenCardWindow.h"
#include "RecordCommands.h"
#include "RecordStore.h"
#include "ScriptedRunTime.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

// The card file window opened on a folder, with the edits the fault and disk-full proofs make
// through its real controls, and a way to see what a stop at this moment would leave in the
// file without touching the held file from this process.
class CardWindow
{
public:
    enum Edit { Update, Leave, Add, AddLeave, Delete };

    // Contacts holds Alder, Brooks and Castellane before each edit.
    static bool seed(const QString &path)
    {
        sqlite3 *db = nullptr;
        bool ok = CardFileOpening::createFile(path)
            && sqlite3_open_v2(
                   QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
                == SQLITE_OK
            && sqlite3_exec(db,
                   "INSERT INTO Contacts VALUES('Alder','555-0147','','Retainer',"
                   "'1/2/99'),('Brooks','555-0101','','',''),"
                   "('Castellane','555-0199','','','')",
                   nullptr, nullptr, nullptr)
                == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }
    static QStringList before()
    {
        return { "Alder|555-0147", "Brooks|555-0101", "Castellane|555-0199" };
    }

    // What Contacts holds, as Name|Phone rows, once the edit has landed.
    static QStringList after(Edit edit)
    {
        switch (edit) {
        case Update:
        case Leave:
            return { "Alder|555-0147-9", "Brooks|555-0101", "Castellane|555-0199" };
        case Add:
        case AddLeave:
            return { "Alder|555-0147", "Brooks|555-0101", "Castellane|555-0199",
                "Dunmore|555-0123" };
        case Delete:
            return { "Alder|555-0147", "Castellane|555-0199" };
        }
        return {};
    }

    explicit CardWindow(const QString &folder)
    {
        m_rt.folder = folder;
        m_window = openCardWindow(m_rt);
    }
    ~CardWindow() { Forms::instance().reset(); }

    bool ready() const { return m_window != nullptr; }
    ScriptedRunTime &rt() { return m_rt; }
    RecordStore *store() const { return m_window->store(); }
    QWidget *child(const char *name) const
    {
        QWidget *found = m_window->findChild<QWidget *>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QString text(const char *name) const
    {
        if (auto *box = qobject_cast<QPlainTextEdit *>(child(name)))
            return box->toPlainText();
        return static_cast<QLineEdit *>(child(name))->text();
    }
    QString caption() const { return static_cast<DataControl *>(child("Data1"))->caption(); }
    void click(const char *name) { QTest::mouseClick(child(name), Qt::LeftButton); }
    void type(const char *name, const QString &text)
    {
        child(name)->setFocus();
        QTest::keyClick(child(name), Qt::Key_End);
        QTest::keyClicks(child(name), text);
    }

    // Everything up to the step that writes: typing, Add, choosing the record.
    void prepare(Edit edit)
    {
        switch (edit) {
        case Update:
        case Leave:
            type("txtFields1", QStringLiteral("-9"));
            break;
        case Add:
        case AddLeave:
            click("cmdAdd");
            type("txtFields0", QStringLiteral("Dunmore"));
            type("txtFields1", QStringLiteral("555-0123"));
            break;
        case Delete:
            click("Data1Next");
            break;
        }
    }
    // The step that writes; the same call is the retry once the cause is gone.
    void commit(Edit edit)
    {
        switch (edit) {
        case Update:
        case Add:
            click("cmdUpdate");
            break;
        case Leave:
            click("Data1Next");
            break;
        case AddLeave:
            click("Data1First");
            break;
        case Delete:
            m_rt.answerNext(ResultYes);
            click("cmdDelete");
            break;
        }
    }

    void unload() { Forms::instance().unload(FormName::frmKE_VORNS); }

    // Name|Phone rows of Contacts in a copy of the file and its journal made by another
    // process (a descriptor of our own on the file would drop the lock when closed), after
    // SQLite has rolled a hot journal back: what the next start would find after a stop now.
    static QStringList snapshot(const QString &path, bool *intact)
    {
        QTemporaryDir copy;
        const QString target = copy.filePath(QStringLiteral("orvel1.mdb"));
        QStringList args { QStringLiteral("-p"), path, target };
        QProcess::execute(QStringLiteral("cp"), args);
        if (QFile::exists(path + QStringLiteral("-journal")))
            QProcess::execute(QStringLiteral("cp"),
                { QStringLiteral("-p"), path + QStringLiteral("-journal"),
                    target + QStringLiteral("-journal") });
        return rows(target, intact);
    }

    static QStringList rows(const QString &path, bool *intact)
    {
        QStringList out;
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt *stmt = nullptr;
        *intact = false;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            *intact
                = qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), "ok") == 0;
        sqlite3_finalize(stmt);
        int rc = sqlite3_prepare_v2(
            db, "SELECT Name || '|' || Phone FROM Contacts ORDER BY rowid", -1, &stmt, nullptr);
        while (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        if (rc != SQLITE_OK) {
            *intact = false;
            out << QStringLiteral("<unreadable: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

private:
    ScriptedRunTime m_rt;
    MainWindow *m_window = nullptr;
};
