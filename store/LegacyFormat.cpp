#include "LegacyFormat.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

constexpr char SqliteMagic[] = "SQLite format 3"; // with its closing NUL: 16 bytes
constexpr char JetPrefix[] = { 0x00, 0x01, 0x00, 0x00 };
constexpr char JetName[] = "Standard Jet DB";
constexpr char AceName[] = "Standard ACE DB";
constexpr int NameOffset = 4;
constexpr int VersionOffset = 0x14;

bool startsWith(const QByteArray &head, int offset, const char *bytes, int length)
{
    return head.size() >= offset + length
        && std::memcmp(head.constData() + offset, bytes, size_t(length)) == 0;
}

} // namespace

LegacyFormat detectCardFileFormat(const QByteArray &head, qint64 fileSize)
{
    if (startsWith(head, 0, SqliteMagic, int(sizeof SqliteMagic)))
        return LegacyFormat::SQLite;
    if (!startsWith(head, 0, JetPrefix, int(sizeof JetPrefix)) || head.size() <= VersionOffset)
        return LegacyFormat::Unknown;
    const int nameLength = int(std::strlen(JetName));
    if (startsWith(head, NameOffset, AceName, nameLength))
        return LegacyFormat::Ace;
    if (!startsWith(head, NameOffset, JetName, nameLength))
        return LegacyFormat::Unknown;

    LegacyFormat format;
    switch (head.at(VersionOffset)) {
    case 0:
        format = LegacyFormat::Jet3;
        break;
    case 1:
        format = LegacyFormat::Jet4;
        break;
    default:
        return LegacyFormat::Unknown;
    }
    // The reader trusts page numbers found inside the file; a file cut short or padded is
    // refused here rather than half read.
    const int page = legacyPageSize(format);
    if (fileSize < 3 * qint64(page) || fileSize % page != 0)
        return LegacyFormat::DamagedJet;
    return format;
}

LegacyFormat detectCardFileFormat(const QString &path)
{
    // Only a plain file: opening a pipe of that name would wait for a writer.
    if (!QFileInfo(path).isFile())
        return LegacyFormat::Unknown;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return LegacyFormat::Unknown;
    return detectCardFileFormat(file.read(LegacyHeaderSize), file.size());
}

int legacyPageSize(LegacyFormat format)
{
    switch (format) {
    case LegacyFormat::Jet3:
        return 2048;
    case LegacyFormat::Jet4:
    case LegacyFormat::Ace:
        return 4096;
    default:
        return 0;
    }
}
