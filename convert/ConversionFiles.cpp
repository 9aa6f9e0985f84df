#include "ConversionFiles.h"

#include <QDir>
#include <QFileInfo>

ConversionFiles ConversionFiles::forDatabase(const QString &databasePath)
{
    const QFileInfo info(databasePath);
    const QDir folder = info.absoluteDir();
    ConversionFiles files;
    files.database = info.absoluteFilePath();
    // orvel1.mdb -> orvel1-access.mdb: the .mdb ending lets any Access tool open the backup
    // as it is, and a name that does not begin with "orvel1.mdb" is never mistaken for one of
    // the live card file's companions (SQLite's orvel1.mdb-journal).
    const QString suffix = info.suffix();
    files.backup = folder.filePath(info.completeBaseName() + QLatin1String("-access")
        + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
    files.converted = folder.filePath(info.fileName() + QLatin1String(".converting"));
    files.backupPart = files.backup + QLatin1String(".copying");
    return files;
}
