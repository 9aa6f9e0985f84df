/*
 * Decides from the files in a folder whether a store works on the local card file or on a server,
 * and makes or copies card files. The server file wins wherever both are present.
 */
#include "CardFileOpening.h"

#include "CardFile.h"
#include "ServerCardFile.h"

#include <QFileInfo>

// The store on its own is on the card file until it is pointed elsewhere.
RecordStore::RecordStore(QObject *parent)
    : RecordStore(makeCardFileBackend(), parent)
{ }

namespace CardFileOpening {

bool useFolder(RecordStore &store, const QString &folder)
{
    // Set first, so that the local file stays chosen when useServerFile() changes nothing.
    store.setDatabaseName(folder + QLatin1Char('/') + QLatin1String(CardFileName));
    return useServerFile(
        store, folder + QLatin1Char('/') + QLatin1String(ServerCardFile::FileName));
}

bool useServerFile(RecordStore &store, const QString &serverFile)
{
    if (store.isOpen() || !QFileInfo::exists(serverFile))
        return false;
    return store.useBackend(ServerCardFile::makeBackend(), serverFile);
}

bool createFile(const QString &path, QString *message)
{
    const StoreError::Error error = createCardFile(path);
    if (error && message)
        *message = RecordStore::errorText(error);
    return !error;
}

bool createIfNone(const QString &folder, QString *message)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(CardFileName);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
    if (QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(ServerCardFile::FileName))
        || QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return true;
    return createFile(path, message);
}

StoreError::Error copyToServer(const QString &cardFile, const QString &conninfo, QString *message)
{
    std::unique_ptr<CardBackend> file = makeCardFileBackend();
    // Opening takes the card file exclusively, and it stays held until the copy returns. Here
    // message must not be null, unlike in createFile().
    if (const StoreError::Error error = file->open(cardFile)) {
        *message = QStringLiteral("%1 cannot be opened").arg(cardFile);
        return error;
    }
    return ServerCardFile::copyFrom(*file, cardFile, conninfo, message);
}

} // namespace CardFileOpening
