#include "FindIndexProgress.h"

#include "FormFont.h"
#include "RecordStore.h"
#include "RunTime.h"
#include "Twips.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <limits>

namespace {
// The clock is read only between steps, so a slice makes at least one step of CardsPerStep cards
// and may run past this time.
constexpr qint64 SliceMilliseconds = 8;
constexpr int CardsPerStep = 500;
} // namespace

FindIndexProgress::FindIndexProgress(RecordStore *store, QWidget *parent)
    : SlicedWindow(parent, 0, false)
    , m_store(store)
{
    setObjectName(QStringLiteral("frmFindPrepare"));
    setWindowTitle(tr("Find a Card"));
    setFont(formFont(8.25));

    auto *label = new QLabel(tr("Getting the cards of %1 ready for finding. This is done once "
                                "for each list of a card file made by another program.")
                                 .arg(store->recordSource()),
        this);
    label->setObjectName(QStringLiteral("Label1"));
    label->setWordWrap(true);
    label->setGeometry(Twips::rect(120, 120, 5295, 615));

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBar1"));
    m_bar->setGeometry(Twips::rect(120, 840, 5295, 300));
    m_bar->setRange(0, 0);
    m_bar->setAccessibleName(label->text());

    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cancel->setGeometry(Twips::rect(4200, 1320, 1215, 375));
    m_cancel->setAccessibleName(tr("Cancel"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &FindIndexProgress::cancel);
    m_cancel->setFocus();

    setFixedSize(Twips::rect(0, 0, 5535, 1815).size());
}

FindIndexProgress::~FindIndexProgress()
{
    // A build never outlives its window: the file stays as it was.
    if (!m_over && m_store)
        m_store->cancelFindIndexBuild();
}

void FindIndexProgress::step(int cards)
{
    if (m_over)
        return;
    if (!m_store) {
        finish(false);
        return;
    }
    qint64 done = 0;
    qint64 total = 0;
    if (!m_store->buildFindIndexStep(cards, &done, &total)) {
        // The work could not go on (a full disk, a damaged page): the file stays as it was,
        // and the data control says why.
        const int error = m_store->lastError();
        // The error has been read already, before this further call to the store could replace it.
        // finish() comes before raiseError() so that the window is hidden and the timer stopped if
        // a message box then runs an event loop.
        m_store->cancelFindIndexBuild();
        finish(false);
        m_store->raiseError(error);
        return;
    }
    // A bar counts in int: a very long table is shown in steps of more than one card.
    const qint64 scale = total / std::numeric_limits<int>::max() + 1;
    // A total of 3000000000 gives a scale of 2 and a range up to 1500000000; up to 2147483646 the
    // scale is 1.
    m_bar->setRange(0, int(total / scale));
    m_bar->setValue(int(done / scale));
    if (done >= total)
        finish(true);
}

void FindIndexProgress::runSlice()
{
    QElapsedTimer clock;
    clock.start();
    do
        step(CardsPerStep);
    while (!m_over && clock.elapsed() < SliceMilliseconds);
}

void FindIndexProgress::cancel()
{
    if (m_over)
        return;
    if (m_store)
        m_store->cancelFindIndexBuild();
    finish(false);
}

// The flag is set before anything else, so a cancel() called while the window hides or from a
// handler of finished() returns at once.
void FindIndexProgress::finish(bool built)
{
    m_over = true;
    m_timer->stop();
    hide();
    emit finished(built);
}
