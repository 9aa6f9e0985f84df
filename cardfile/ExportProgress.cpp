#include "ExportProgress.h"

#include "CardExport.h"
#include "FormFont.h"
#include "RecordStore.h"
#include "RunTime.h"
#include "Twips.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int SliceMilliseconds = 8;
// The help topic of the window, as of its menu entry.
constexpr int HelpContextId = 260;
} // namespace

ExportProgress::ExportProgress(
    RecordStore *store, const QString &path, CardWriter::Format format, QWidget *cardWindow)
    // The card window going (closed, or the program ending) stops the export while its store
    // is still there.
    : SlicedWindow(cardWindow, HelpContextId, true)
    , m_storeAlive(store)
    , m_export(std::make_unique<CardExport>(store, path, format))
{
    setObjectName(QStringLiteral("frmExport"));
    setWindowTitle(tr("Export Cards"));
    setFont(formFont(8.25));

    m_text = new QLabel(
        tr("Exporting the cards of %1 to %2...").arg(m_export->tableName(), m_export->fileName()),
        this);
    m_text->setObjectName(QStringLiteral("Label1"));
    m_text->setWordWrap(true);
    m_text->setGeometry(Twips::rect(120, 120, 5295, 615));

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBar1"));
    m_bar->setGeometry(Twips::rect(120, 840, 5295, 300));
    m_bar->setRange(0, 0);
    m_bar->setAccessibleName(m_text->text());

    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cancel->setGeometry(Twips::rect(4200, 1320, 1215, 375));
    m_cancel->setAccessibleName(tr("Cancel"));
    // Enter presses no button; Space, Esc and the close box stop the export.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &ExportProgress::cancel);
    m_cancel->setFocus();

    setFixedSize(Twips::size(5535, 1815));
}

ExportProgress::~ExportProgress()
{
    // An export never outlives the store it reads; the card window's going has ended it
    // already (abandon()). Should the store have gone first all the same, it is not touched.
    if (!m_storeAlive)
        (void)m_export.release();
}

QStringList ExportProgress::filters()
{
    return { tr("CSV (*.csv)"), tr("vCard (*.vcf)") };
}

void ExportProgress::chooseAndRun(RecordStore *store, QWidget *cardWindow)
{
    if (!store->hasRecordSet()) {
        rt().msgBox(RecordStore::errorText(RecordStore::ErrNotOpen));
        return;
    }
    const QStringList offered = filters();
    QString filter;
    QString path = rt().chooseFile(
        FileChoice::Save, tr("Export Cards"), offered, store->recordSource(), &filter);
    if (path.isEmpty())
        return;
    // A name typed without an extension gets the one of the format chosen.
    if (QFileInfo(path).suffix().isEmpty())
        path += filter == offered.at(1) ? QStringLiteral(".vcf") : QStringLiteral(".csv");
    auto *window = new ExportProgress(store, path, CardExport::formatFor(path), cardWindow);
    window->run();
}

void ExportProgress::runSlice()
{
    step(SliceMilliseconds);
}

void ExportProgress::step(int milliseconds)
{
    if (m_over || !m_export)
        return;
    const bool more = m_export->step(milliseconds);
    showState();
    if (more)
        return;
    switch (m_export->stage()) {
    case CardExport::Stage::Written:
        finish(m_export->message(), MsgOk);
        break;
    case CardExport::Stage::Failed:
        finish(m_export->message(), MsgCritical);
        break;
    default:
        finish(QString(), MsgOk);
        break;
    }
}

void ExportProgress::showState()
{
    const int permille = m_export->permille();
    if (permille < 0) {
        m_bar->setRange(0, 0);
    } else {
        m_bar->setRange(0, 1000);
        m_bar->setValue(permille);
    }
}

void ExportProgress::cancel()
{
    if (m_over)
        return;
    if (m_export)
        m_export->cancel();
    finish(QString(), MsgOk);
}

void ExportProgress::finish(const QString &message, int style)
{
    m_over = true;
    m_timer->stop();
    m_export.reset();
    hide();
    if (!message.isEmpty())
        rt().msgBox(message, style);
    deleteLater();
}

void ExportProgress::abandon()
{
    m_over = true;
    m_timer->stop();
    m_export.reset();
    hide();
    deleteLater();
}
