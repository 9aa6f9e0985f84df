#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTest>

// The Access files under shared/fixtures/legacy-mdb beside the repository. Tests work on
// copies only: the originals are never opened for writing.
namespace LegacyFixtures {

inline QString folder()
{
    return QStringLiteral(TROVASK_LEGACY_FIXTURES);
}

inline bool available()
{
    return QFileInfo::exists(QDir(folder()).filePath(QStringLiteral("test2V1997.mdb")));
}

inline QString path(const QString &name)
{
    return QDir(folder()).filePath(name);
}

// Copies the fixture to `target`, writable, keeping at most `bytes` of it (-1: all).
inline bool copy(const QString &name, const QString &target, qint64 bytes = -1)
{
    QFile in(path(name));
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray data = in.readAll();
    return out.write(bytes < 0 ? data : data.left(bytes))
        == (bytes < 0 ? data.size() : qMin<qint64>(bytes, data.size()));
}

inline QByteArray sha256(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256);
}

inline QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The two files that hold the same data, once as Jet 3 and once as Jet 4.
inline QStringList bothJetVersions()
{
    return { QStringLiteral("test2V1997.mdb"), QStringLiteral("test2V2003.mdb") };
}

} // namespace LegacyFixtures

#define SKIP_WITHOUT_FIXTURES()                                                                    \
    do {                                                                                           \
        if (!LegacyFixtures::available())                                                          \
            QSKIP(qPrintable(QStringLiteral("The Access fixtures are not at %1: clone the "        \
                                            "shared folder beside the repository.")                \
                                 .arg(LegacyFixtures::folder())));                                 \
    } while (false)
