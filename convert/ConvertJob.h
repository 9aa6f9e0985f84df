#pragma once

#include "ConversionFiles.h"

#include <QStringList>

#include <cstddef>

// The converter's whole work on one Access file: read the tables into a new card file beside
// it, copy the original to the backup and check the copy, then put the new file in the
// original's place in one rename. Until that rename the original is only ever read; on any
// failure everything this job created is removed again.
class ConvertJob
{
public:
    explicit ConvertJob(const QString &databasePath);

    void setSourceTables(const QStringList &tables) { m_tables = tables; }
    void setSourceFields(const QStringList &fields) { m_fields = fields; }
    void setBindSize(std::size_t size) { m_bindSize = size; }

    // A ConverterExit status; detail() names the table, field or file concerned.
    int run();
    QString detail() const { return m_detail; }

private:
    int convert();
    int writeCardFile();
    int makeBackup(const QByteArray &sourceHash);
    int replaceOriginal();
    void removeLeftovers();
    int ioFailure(int error);

    ConversionFiles m_files;
    QStringList m_tables;
    QStringList m_fields;
    std::size_t m_bindSize;
    QString m_detail;
    bool m_madeBackup = false;
};
