/*
 * Converts an old card file by running a separate converter process and then judging the result by
 * the file itself. The call operator refuses when a backup exists, asks the user, and passes the
 * path to runConverter(), which waits in a nested event loop and reports how the run ended, the
 * exit code and the converter's output. The operator then removes leftovers of a run that did not
 * end by itself, and failureText() turns outcome, code and output into the message shown.
 */
#include "LegacyConversion.h"

#include "ConversionFiles.h"
#include "LegacyFormat.h"
#include "MessageTexts.h"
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

// An empty list leaves its option off the converter's command line, so the converter goes by its
// own names.
void LegacyConversion::setSourceNames(const QStringList &tables, const QStringList &fields)
{
    m_tables = tables;
    m_fields = fields;
}

QString LegacyConversion::backupPath(const QString &databasePath)
{
    return ConversionFiles::forDatabase(databasePath).backup;
}

QString LegacyConversion::question(const QString &databasePath)
{
    const ConversionFiles files = ConversionFiles::forDatabase(databasePath);
    return MessageTexts::text(MessageTexts::ConversionQuestion)
        .arg(fileName(files.database), QDir::toNativeSeparators(files.backup));
}

// The error code is set before anything else, so each return of false carries it. Answering No
// returns false without a further message; the other failures show one first.
bool LegacyConversion::operator()(const QString &databasePath, int *error) const
{
    *error = RecordStore::ErrAccessFile;
    const ConversionFiles files = ConversionFiles::forDatabase(databasePath);
    // Never overwrite a file of the backup's name: it may be the only copy of older cards.
    if (QFileInfo::exists(files.backup)) {
        // Worded as if the converter itself had exited with this code, so the user reads the same
        // message whichever of the two finds the backup.
        rt().msgBox(
            failureText(Finished, ConvertBackupExists, fileName(files.backup), files.database),
            MsgCritical, title());
        return false;
    }
    if (rt().msgBox(question(files.database), MsgYesNo, title()) != ResultYes)
        return false;

    // The pointer in use before is put back afterwards, whatever it was, and before any failure
    // message appears.
    const int pointer = rt().mousePointer();
    rt().setMousePointer(PointerHourglass);
    int status = -1;
    QString detail;
    const Outcome outcome = runConverter(files.database, &status, &detail);
    rt().setMousePointer(pointer);

    // The file's present format tells whether the swap took place; an exit code cannot, since a
    // converter killed late may already have replaced the original.
    const bool replaced = detectCardFileFormat(files.database) == LegacyFormat::SQLite;
    if (outcome != Finished) {
        // The converter was stopped or died: what it began is ours to remove. Once the
        // original has been replaced, the backup is the only copy of it and stays.
        QFile::remove(files.converted);
        // SQLite keeps its rollback journal beside the database under this name. Left behind, it
        // could be taken for the journal of a later file with the same name.
        QFile::remove(files.converted + QLatin1String("-journal"));
        QFile::remove(files.backupPart);
        if (!replaced)
            QFile::remove(files.backup);
    }
    // A run stopped or crashed after the swap still counts as success, because the card file is
    // already in the new format. A run that ended by itself must also have reported ConvertOk.
    if (replaced && (outcome != Finished || status == ConvertOk))
        return true;
    // The converter reported success but the file is not SQLite, so the code is changed to one
    // that failureText() has a reason for.
    if (outcome == Finished && status == ConvertOk)
        status = ConvertWriteFailed;
    rt().msgBox(failureText(outcome, status, detail, files.database), MsgCritical, title());
    return false;
}

LegacyConversion::Outcome LegacyConversion::runConverter(
    const QString &databasePath, int *status, QString *detail) const
{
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
    // The bare double dash ends the options, so a path that begins with a dash is still read as a
    // path.
    arguments << QStringLiteral("--") << databasePath;

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Standard output stays readable here and becomes the detail of a failure message; error
    // output passes through to this program's own.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    QProgressDialog progress(QApplication::activeWindow());
    progress.setWindowTitle(title());
    progress.setAccessibleName(title());
    // Label, button and bar are created without a parent; the dialog takes ownership when each is
    // set and deletes them with itself.
    auto *label = new QLabel(tr("Converting %1 ...").arg(fileName(databasePath)));
    label->setAccessibleName(label->text());
    progress.setLabel(label);
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setAccessibleName(cancel->text());
    progress.setCancelButton(cancel);
    auto *bar = new QProgressBar;
    bar->setAccessibleName(label->text());
    progress.setBar(bar);
    // An equal minimum and maximum make the bar show plain activity, as the converter's progress
    // is not known.
    progress.setRange(0, 0);
    // The nested loop below keeps handling events, so the program's other windows must be barred
    // from input while the card file is being converted.
    progress.setWindowModality(Qt::ApplicationModal);
    // Shown by our own timer: the dialog's own one waits for progress steps we do not have.
    progress.setMinimumDuration(std::numeric_limits<int>::max());
    progress.setObjectName(QStringLiteral("dlgLegacyConversion"));
    QTimer showLater;
    showLater.setSingleShot(true);
    QObject::connect(&showLater, &QTimer::timeout, &progress, &QProgressDialog::show);

    // Stays Finished unless a handler below records another ending; the handlers write to it by
    // reference while the loop runs.
    Outcome outcome = Finished;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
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
    // A cancel that arrives once the process has ended is ignored, so it cannot turn a completed
    // run into a cancelled one.
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] {
        if (process.state() != QProcess::NotRunning) {
            outcome = Cancelled;
            process.kill();
        }
    });

    process.start();
    limit.start(m_timeLimitMs);
    showLater.start(ProgressDelayMs);
    // A failed start can be reported inside start() itself, before the loop runs. Its quit() would
    // then have no effect and exec() would wait for a signal that has already passed, so the loop
    // is entered only while a process exists.
    if (outcome != NotStarted && process.state() != QProcess::NotRunning)
        loop.exec();
    else if (process.error() == QProcess::FailedToStart)
        outcome = NotStarted;
    limit.stop();
    showLater.stop();
    progress.hide();

    // A killed process also reports a crash exit; testing for Finished first keeps TimedOut and
    // Cancelled from being overwritten.
    if (outcome == Finished && process.exitStatus() == QProcess::CrashExit)
        outcome = Crashed;
    *status = process.exitCode();
    *detail = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return outcome;
}

// The exit code counts only for Finished; for the other outcomes the process did not end by itself
// or never ran, and the outcome alone picks the reason.
QString LegacyConversion::failureText(
    Outcome outcome, int status, const QString &detail, const QString &databasePath) const
{
    using namespace MessageTexts;
    const QString name = fileName(databasePath);
    QString reason;
    switch (outcome) {
    case TimedOut:
        // Rounds the limit up to whole seconds: 60000 ms gives 60, 1500 ms gives 2, and a limit
        // under a second never reads as 0.
        reason = text(ConversionTimedOut).arg(name).arg((m_timeLimitMs + 999) / 1000);
        break;
    case Cancelled:
        reason = text(ConversionCancelled).arg(name);
        break;
    case Crashed:
        reason = text(ConversionCrashed).arg(name);
        break;
    case NotStarted:
        reason = text(ConversionNotStarted);
        break;
    case Finished:
        switch (status) {
        case ConvertDamaged:
            reason = text(ConversionDamaged).arg(name);
            break;
        case ConvertTableMissing:
            reason = text(ConversionTableMissing).arg(name, detail);
            break;
        case ConvertTableLinked:
            reason = text(ConversionTableLinked).arg(name, detail);
            break;
        case ConvertFieldMissing:
            reason = text(ConversionFieldMissing).arg(name, detail);
            break;
        case ConvertDiskFull:
            reason = text(ConversionDiskFull).arg(name);
            break;
        case ConvertMemoTooLong:
            reason = text(ConversionMemoTooLong).arg(name, detail);
            break;
        case ConvertBackupExists:
            reason = text(ConversionBackupExists).arg(name, detail);
            break;
        case ConvertSourceChanged:
            reason = text(ConversionSourceChanged).arg(name);
            break;
        case ConvertNotAccess:
            reason = text(ConversionNotAccess).arg(name);
            break;
        case ConvertWriteFailed:
            reason = text(ConversionWriteFailed).arg(name, detail);
            break;
        // A code without a text of its own is shown as its number, so the user can still pass it
        // on.
        default:
            reason = text(ConversionFailed).arg(name).arg(status);
            break;
        }
        break;
    }
    return reason + QLatin1Char(' ') + text(ConversionNotChanged).arg(name);
}
