/*
 * Converts one Access card file into a new SQLite card file and puts it in the original's place,
 * keeping the original as a backup. convert() runs three steps that each start only if the one
 * before gave 0: writeCardFile() fills a temporary file, makeBackup() makes a checked copy of the
 * original, and replaceOriginal() renames the new file over it. SHA-256 digests tie the steps
 * together, so a source that changes on the way is noticed. run() removes the job's own files
 * after any failure, and m_madeBackup tells whether the backup is one of them.
 */
#include "ConvertJob.h"

#include "CardFile.h"
#include "CardSchema.h"
#include "JetReader.h"
#include "LegacyFormat.h"
#include "RecordStore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Digest
{
    // Stays -1 unless the file was opened and read to its end; convert() uses that to detect an
    // unreadable source.
    qint64 size = -1;
    QByteArray sha256;

    bool operator==(const Digest &other) const
    {
        return size == other.size && sha256 == other.sha256;
    }
    bool operator!=(const Digest &other) const { return !(*this == other); }
};

Digest digestOf(const QString &path)
{
    Digest digest;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return digest;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return digest;
    digest.size = file.size();
    digest.sha256 = hash.result();
    return digest;
}

bool isDiskFull(int error)
{
    // A file size limit shows the same way to the user: the converted copy does not fit.
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// A new name is stored in the folder, not in the file, so the folder needs its own sync after a
// link or rename. Failure is ignored, as the name has already changed by then.
void syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// fsync() works on the file, not on the descriptor, so data written earlier through another one is
// flushed too.
bool syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

ConvertJob::ConvertJob(const QString &databasePath)
    : m_files(ConversionFiles::forDatabase(databasePath))
    , m_tables(CardSchema::tableNames())
    , m_fields(CardSchema::fieldNames())
    , m_bindSize(JetReader::DefaultBindSize)
{ }

int ConvertJob::run()
{
    const int status = convert();
    if (status != ConvertOk)
        removeLeftovers();
    return status;
}

int ConvertJob::convert()
{
    // Tables and fields are matched by place, so a list of another length is refused before any
    // file is touched.
    if (m_tables.size() != CardSchema::TableCount || m_fields.size() != CardSchema::FieldCount)
        return ConvertUsage;
    m_detail = QFileInfo(m_files.database).fileName();
    switch (detectCardFileFormat(m_files.database)) {
    case LegacyFormat::Jet3:
    case LegacyFormat::Jet4:
    case LegacyFormat::Ace:
        break;
    case LegacyFormat::DamagedJet:
        return ConvertDamaged;
    default:
        return ConvertNotAccess;
    }
    // run() calls removeLeftovers() after this return as well; the found backup survives because
    // m_madeBackup is set only once makeBackup() has created one.
    if (QFileInfo::exists(m_files.backup)) {
        m_detail = QFileInfo(m_files.backup).fileName();
        return ConvertBackupExists;
    }
    // What a run that was stopped half way left behind carries our names only.
    removeLeftovers();

    // Taken before the reader opens the file. makeBackup() compares its copy with this digest, so
    // a change made while the cards were being read shows up there.
    const Digest before = digestOf(m_files.database);
    if (before.size < 0)
        return ConvertDamaged;
    int status = writeCardFile();
    if (!status)
        status = makeBackup(before.sha256);
    if (!status)
        status = replaceOriginal();
    return status;
}

// A full disk has a status of its own and needs no detail; another error, such as EACCES, becomes
// ConvertWriteFailed with the system's text.
int ConvertJob::ioFailure(int error)
{
    if (isDiskFull(error))
        return ConvertDiskFull;
    m_detail = QString::fromLocal8Bit(std::strerror(error));
    return ConvertWriteFailed;
}

int ConvertJob::writeCardFile()
{
    // The same layout the program writes for a new card file, so that it opens as usual.
    const StoreError::Error created = createCardFile(m_files.converted);
    if (created == StoreError::ErrDiskFull)
        return ConvertDiskFull;
    if (created) {
        m_detail = RecordStore::errorText(created);
        return ConvertWriteFailed;
    }

    JetReader reader(m_bindSize);
    if (const int status = reader.open(m_files.database))
        return status;

    int status = 0;
    {
        // The block ends this object's life before the finished file is synced below.
        NewCardFile file;
        const auto failure = [&](StoreError::Error error) {
            if (error == StoreError::ErrDiskFull)
                return int(ConvertDiskFull);
            m_detail = file.errorDetail();
            return int(ConvertWriteFailed);
        };
        if (const StoreError::Error error = file.open(m_files.converted))
            status = failure(error);
        // The index picks both the source name and the target table: the second name in m_tables
        // fills CardTable(1), whatever it is called.
        for (int table = 0; !status && table < CardSchema::TableCount; ++table) {
            status = reader.readTable(
                m_tables.at(table), m_fields,
                [&](const QStringList &values) {
                    const StoreError::Error error = file.add(CardTable(table), values);
                    return error ? failure(error) : 0;
                },
                &m_detail);
        }
        // Committed only once all tables have been read, so a failure in the last one does not
        // leave a file with just the first ones.
        if (!status) {
            if (const StoreError::Error error = file.commit())
                status = failure(error);
        }
    }
    if (!status && !syncFile(m_files.converted))
        status = ioFailure(errno);
    return status;
}

int ConvertJob::makeBackup(const QByteArray &sourceHash)
{
    const int in = ::open(QFile::encodeName(m_files.database).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return ioFailure(errno);
    // The backup holds the same cards as the original: nobody else may read it either.
    const int out = ::open(QFile::encodeName(m_files.backupPart).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL fails on an existing file, so a part file from a stopped run must be gone by now;
    // convert() has removed it.
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return ioFailure(error);
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    int error = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        hash.addData(QByteArrayView(buffer, got));
        // write() may take less than it was given: if 40000 of 65536 bytes go out, the next call
        // starts at 40000 with 25536 left. An interrupted call leaves done as it is and is
        // repeated.
        for (ssize_t done = 0; done < got && !error;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0 && errno != EINTR)
                error = errno;
            else if (put > 0)
                done += put;
        }
        if (error)
            break;
    }
    if (!error && ::fsync(out) != 0)
        error = errno;
    // close() can be the first to report a failed write; an earlier error is kept, as it is nearer
    // the cause.
    if (::close(out) != 0 && !error)
        error = errno;
    ::close(in);
    if (error)
        return ioFailure(error);
    // The bytes copied are not the ones digested at the start, so the cards already converted may
    // be out of date.
    if (hash.result() != sourceHash)
        return ConvertSourceChanged;
    // Read back what reached the disk, not what we meant to write.
    if (digestOf(m_files.backupPart).sha256 != sourceHash) {
        // A copy that cannot be read back ends here too, because its digest is empty.
        m_detail = QFileInfo(m_files.backup).fileName();
        return ConvertWriteFailed;
    }

    // link() gives the backup its name only where no file of that name is.
    const QByteArray part = QFile::encodeName(m_files.backupPart);
    const QByteArray backup = QFile::encodeName(m_files.backup);
    if (::link(part.constData(), backup.constData()) != 0) {
        error = errno;
        if (error == EEXIST) {
            m_detail = QFileInfo(m_files.backup).fileName();
            return ConvertBackupExists;
        }
        if (error != EPERM && error != ENOTSUP && error != ENOSYS)
            return ioFailure(error);
        // A file system without hard links.
        if (QFileInfo::exists(m_files.backup)) {
            m_detail = QFileInfo(m_files.backup).fileName();
            return ConvertBackupExists;
        }
        // rename() would replace an existing file, which is why the name is looked up first on
        // this path.
        if (::rename(part.constData(), backup.constData()) != 0)
            return ioFailure(errno);
    }
    // Set only now that the backup is ours, as it lets removeLeftovers() delete it. After link()
    // the part file is a second name for the same data and is dropped; after rename() it no longer
    // exists.
    m_madeBackup = true;
    ::unlink(part.constData());
    // The backup's name should be on disk before the original is replaced, or a power cut could
    // leave neither.
    syncFolderOf(m_files.backup);
    return 0;
}

int ConvertJob::replaceOriginal()
{
    // Whatever another program wrote into the original while we read it would be lost.
    if (digestOf(m_files.database) != digestOf(m_files.backup))
        return ConvertSourceChanged;
    // The rename swaps the files in one step, so the name refers to either the whole old file or
    // the whole new one.
    if (::rename(QFile::encodeName(m_files.converted).constData(),
            QFile::encodeName(m_files.database).constData())
        != 0)
        return ioFailure(errno);
    syncFolderOf(m_files.database);
    return ConvertOk;
}

// Runs before the work, to clear what a stopped run left, and again after a failure. Files that do
// not exist are passed over.
void ConvertJob::removeLeftovers()
{
    QFile::remove(m_files.converted);
    QFile::remove(m_files.converted + QLatin1String("-journal"));
    QFile::remove(m_files.backupPart);
    // The backup goes only while the original is still in its place, untouched.
    if (m_madeBackup && detectCardFileFormat(m_files.database) != LegacyFormat::SQLite)
        QFile::remove(m_files.backup);
    m_madeBackup = false;
}
