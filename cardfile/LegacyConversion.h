#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstddef>

// What the program does when its card file turns out to be an old Access database: asks the
// user, runs trovask-convert beside the program under a time limit with a progress window,
// cleans up after a failed run and tells why. A callable value, given to the store:
//     store->setLegacyConverter(LegacyConversion());
class LegacyConversion
{
    Q_DECLARE_TR_FUNCTIONS(LegacyConversion)
public:
    static constexpr int DefaultTimeLimitMs = 60000;
    // Short conversions finish without a window flashing up.
    static constexpr int ProgressDelayMs = 700;

    LegacyConversion();

    // The store's hook: true once the file at the path is a converted card file.
    bool operator()(const QString &databasePath, int *error) const;

    // Empty: trovask-convert in the program's folder.
    void setConverterProgram(const QString &path) { m_program = path; }
    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }
    // The Access file's own names for the three tables and five fields, in the store's order.
    void setSourceNames(const QStringList &tables, const QStringList &fields);
    // 0: the converter's own read buffer.
    void setBindSize(std::size_t bytes) { m_bindSize = bytes; }

    static QString backupPath(const QString &databasePath);
    static QString question(const QString &databasePath);

private:
    enum Outcome { Finished, TimedOut, Cancelled, Crashed, NotStarted };
    Outcome runConverter(const QString &databasePath, int *status, QString *detail) const;
    QString failureText(
        Outcome outcome, int status, const QString &detail, const QString &databasePath) const;

    QString m_program;
    int m_timeLimitMs = DefaultTimeLimitMs;
    QStringList m_tables;
    QStringList m_fields;
    std::size_t m_bindSize = 0;
};
