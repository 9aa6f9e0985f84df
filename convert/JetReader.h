#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>

// Reads named fields of named tables out of an Access file through libmdb, read-only.
// Every value comes back as UTF-8 text: NULL and empty alike as the empty text, Date/Time as
// the system's short date. Each function returns 0 or a ConverterExit status, with the table
// or field concerned in *detail.
class JetReader
{
public:
    // libmdb copies every value into a buffer of this size and silently cuts what does not fit.
    static constexpr std::size_t DefaultBindSize = std::size_t(1) << 20;
    static constexpr std::size_t MinimumBindSize = 4096;

    using RowSink = std::function<int(const QStringList &values)>;

    explicit JetReader(std::size_t bindSize = DefaultBindSize);
    ~JetReader();
    JetReader(const JetReader &) = delete;
    JetReader &operator=(const JetReader &) = delete;

    int open(const QString &path);
    // Hands every row of the table, in the file's order, to the sink; a nonzero status from
    // the sink stops the reading and is returned.
    int readTable(
        const QString &table, const QStringList &fields, const RowSink &sink, QString *detail);

    static QString dateText(double days);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
