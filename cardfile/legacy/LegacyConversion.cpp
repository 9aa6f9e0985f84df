/*
 * Offers to convert an Access card file and runs the separate converter program to do it. The call
 * operator checks for an old backup, asks the user, lets runConverter() wait for the child process
 * behind a progress dialog, and then looks at the file itself to learn whether it was replaced. A
 * converter that ended by itself reports through its exit status and standard output; one that was
 * stopped or died has its files removed here. failureText() turns the outcome, status and detail
 * into the message shown.
 */
#include "LegacyConversion.h"

#include "ConversionFiles.h"
#include "LegacyFormat.h"
#include "RecordStore.h"
#include "RunTime.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <limits>

namespace {

QString title()
{
    return LegacyConversion::tr("Convert card file");
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

LegacyConversion::LegacyConversion() = default;

// An empty list makes runConverter() leave out the matching option.
void LegacyConversion::setSourceNames(const QStringList &tables, const QStringList &fields)
{
    m_tables = tables;
    m_fields = fields;
}

// The name is only derived from the path; it is returned whether or not such a file exists.
QString LegacyConversion::backupPath(const QString &databasePath)
{
    return ConversionFiles::forDatabase(databasePath).backup;
}

QString LegacyConversion::question(const QString &databasePath)
{
    const ConversionFiles files = ConversionFiles::forDatabase(databasePath);
    return tr("The card file %1 is a Microsoft Access database from the earlier Windows "
              "program. This program can read it only after converting it to its own format.\n\n"
              "Convert it now? The original is kept unchanged as a backup beside it:\n%2")
            .arg(fileName(files.database), QDir::toNativeSeparators(files.backup));
}

// Returns true only if the file at databasePath is now in the SQLite format, so that the caller
// can open it again. On false, error holds ErrAccessFile and the user has either declined or
// already seen the reason.
bool LegacyConversion::operator()(const QString &databasePath, int *error) const
{
    *error = RecordStore::ErrAccessFile;
    const ConversionFiles files = ConversionFiles::forDatabase(databasePath);
    // Never overwrite a file of the backup's name: it may be the only copy of older cards.
    if (QFileInfo::exists(files.backup)) {
        // Gives the same text as the converter's own status for this case, with the backup's name
        // as the detail, but before the user is asked anything.
        rt().msgBox(failureText(Finished, ConvertBackupExists, fileName(files.backup),
                                files.database),
                    MsgCritical, title());
        return false;
    }
    if (rt().msgBox(question(files.database), MsgYesNo, title()) != ResultYes)
        return false;

    // The earlier pointer is put back after the run, not a fixed default, in case the caller had
    // already changed it.
    const int pointer = rt().mousePointer();
    rt().setMousePointer(PointerHourglass);
    int status = -1;
    QString detail;
    const Outcome outcome = runConverter(files.database, &status, &detail);
    rt().setMousePointer(pointer);

    // The file's format is tested because the outcome alone does not tell: a cancel or time-out
    // can kill the converter just after it renamed the new file into place.
    const bool replaced = detectCardFileFormat(files.database) == LegacyFormat::SQLite;
    if (outcome != Finished) {
        // The converter was stopped or died: what it began is ours to remove. Once the
        // original has been replaced, the backup is the only copy of it and stays.
        QFile::remove(files.converted);
        QFile::remove(files.converted + QLatin1String("-journal"));
        QFile::remove(files.backupPart);
        if (!replaced)
            QFile::remove(files.backup);
    }
    // A stopped converter has no usable status, so the replaced file is enough. One that ended by
    // itself must also have reported ConvertOk.
    if (replaced && (outcome != Finished || status == ConvertOk))
        return true;
    // Success was reported but the file is not in the new format; without this, failureText()
    // would be given a status that means success.
    if (outcome == Finished && status == ConvertOk)
        status = ConvertWriteFailed;
    rt().msgBox(failureText(outcome, status, detail, files.database), MsgCritical, title());
    return false;
}

LegacyConversion::Outcome LegacyConversion::runConverter(const QString &databasePath, int *status,
                                                         QString *detail) const
{
    // m_program overrides the converter that is expected in the program's own folder.
    const QString program = m_program.isEmpty()
            ? QDir(rt().appPath()).filePath(QStringLiteral("trovask-convert"))
            : m_program;
    QStringList arguments;
    if (!m_tables.isEmpty())
        arguments << QStringLiteral("--tables") << m_tables.join(QLatin1Char(','));
    if (!m_fields.isEmpty())
        arguments << QStringLiteral("--fields") << m_fields.join(QLatin1Char(','));
    if (m_bindSize)
        arguments << QStringLiteral("--bind-size") << QString::number(m_bindSize);
    // By the usual convention "--" ends the options, so a path that begins with a dash is still
    // taken as a path.
    arguments << QStringLiteral("--") << databasePath;

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Standard output is left to be captured, as it carries the detail for the message; error
    // output goes straight to this program's own.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    QProgressDialog progress(QApplication::activeWindow());
    progress.setWindowTitle(title());
    progress.setAccessibleName(title());
    // The dialog takes ownership of the label, button and bar set on it, so none of them is
    // deleted here.
    auto *label = new QLabel(tr("Converting %1 ...").arg(fileName(databasePath)));
    label->setAccessibleName(label->text());
    progress.setLabel(label);
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setAccessibleName(cancel->text());
    progress.setCancelButton(cancel);
    auto *bar = new QProgressBar;
    bar->setAccessibleName(label->text());
    progress.setBar(bar);
    // Equal limits make the bar a busy indicator, since the converter reports no progress.
    progress.setRange(0, 0);
    progress.setWindowModality(Qt::ApplicationModal);
    // Shown by our own timer: the dialog's own one waits for progress steps we do not have.
    progress.setMinimumDuration(std::numeric_limits<int>::max());
    progress.setObjectName(QStringLiteral("dlgLegacyConversion"));
    QTimer showLater;
    showLater.setSingleShot(true);
    QObject::connect(&showLater, &QTimer::timeout, &progress, &QProgressDialog::show);

    // Stays Finished unless one of the handlers below records another end.
    Outcome outcome = Finished;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // A process that never started does not emit finished(), so the loop has to be ended here.
    // Other errors are left to finished() or to the time limit.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            outcome = NotStarted;
            loop.quit();
        }
    });
    // A killed child still reports finished(), which ends the wait.
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        outcome = TimedOut;
        process.kill();
    });
    // A cancel that arrives once the child has ended is ignored, so a completed conversion keeps
    // its outcome.
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] {
        if (process.state() != QProcess::NotRunning) {
            outcome = Cancelled;
            process.kill();
        }
    });

    process.start();
    limit.start(m_timeLimitMs);
    // A conversion that ends within ProgressDelayMs never shows the dialog, because the timer is
    // stopped first.
    showLater.start(ProgressDelayMs);
    // quit() has no effect on a loop that is not yet running. If start() has already failed,
    // entering the loop would wait for a signal that has been and gone.
    if (outcome != NotStarted && process.state() != QProcess::NotRunning)
        loop.exec();
    else if (process.error() == QProcess::FailedToStart)
        outcome = NotStarted;
    limit.stop();
    showLater.stop();
    progress.hide();

    // A killed child also ends with CrashExit; the test for Finished keeps Cancelled and TimedOut
    // from turning into Crashed.
    if (outcome == Finished && process.exitStatus() == QProcess::CrashExit)
        outcome = Crashed;
    *status = process.exitCode();
    *detail = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return outcome;
}

// status and detail are used only when outcome is Finished. What detail means depends on the
// status: a table, a field, a file name or a system error text.
QString LegacyConversion::failureText(Outcome outcome, int status, const QString &detail,
                                      const QString &databasePath) const
{
    const QString name = fileName(databasePath);
    QString reason;
    switch (outcome) {
    case TimedOut:
        // The limit is rounded up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and 200 ms
        // gives 1 instead of 0.
        reason = tr("The conversion of %1 did not finish within %2 seconds and was stopped; "
                    "the file is probably damaged.")
                         .arg(name)
                         .arg((m_timeLimitMs + 999) / 1000);
        break;
    case Cancelled:
        reason = tr("The conversion of %1 was cancelled.").arg(name);
        break;
    case Crashed:
        reason = tr("The conversion of %1 stopped unexpectedly; the file is probably damaged.")
                         .arg(name);
        break;
    case NotStarted:
        reason = tr("The converter trovask-convert could not be started from the program's "
                    "folder.");
        break;
    case Finished:
        switch (status) {
        case ConvertDamaged:
            reason = tr("The Access file %1 is damaged, so it could not be converted.").arg(name);
            break;
        case ConvertTableMissing:
            // Both values go in by one arg() call, so a percent sign and digit inside the file
            // name are not taken for the next place to fill.
            reason = tr("The Access file %1 has no table named %2, so it could not be converted.")
                             .arg(name, detail);
            break;
        case ConvertTableLinked:
            reason = tr("The table %2 of the Access file %1 is linked to another database file, "
                        "so its cards are not in %1 and it could not be converted.")
                             .arg(name, detail);
            break;
        case ConvertFieldMissing:
            reason = tr("A table of the Access file %1 lacks the field %2, so it could not be "
                        "converted.")
                             .arg(name, detail);
            break;
        case ConvertDiskFull:
            reason = tr("There is not enough disk space beside %1 to convert it and keep the "
                        "original.")
                             .arg(name);
            break;
        case ConvertMemoTooLong:
            reason = tr("A note in %2 of the Access file %1 is too long for the converter to "
                        "read whole, so it was not converted.")
                             .arg(name, detail);
            break;
        case ConvertBackupExists:
            reason = tr("A file named %2 is already beside %1. Move or rename it, then start "
                        "the program again to convert %1.")
                             .arg(name, detail);
            break;
        case ConvertSourceChanged:
            reason = tr("Another program changed %1 during the conversion. Close it and try "
                        "again.")
                             .arg(name);
            break;
        case ConvertNotAccess:
            reason = tr("The file %1 is not a Microsoft Access database that can be converted.")
                             .arg(name);
            break;
        case ConvertWriteFailed:
            reason = tr("The converted card file could not be written beside %1 (%2).")
                             .arg(name, detail);
            break;
        // ConvertUsage has no case of its own and ends here as status 2, as does any number not in
        // ConverterExit.
        default:
            reason = tr("The conversion of %1 failed (converter status %2).").arg(name).arg(status);
            break;
        }
        break;
    }
    return reason + QLatin1Char(' ') + tr("The file %1 was not changed.").arg(name);
}
