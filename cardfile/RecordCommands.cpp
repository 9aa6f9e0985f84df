#include "RecordCommands.h"

#include "DataControl.h"
#include "DataGrid.h"
#include "MessageTexts.h"
#include "RecordStore.h"
#include "RunTime.h"

#include <QComboBox>
#include <QLineEdit>

#include <utility>

RecordCommands::RecordCommands(RecordStore *store, const Controls &controls, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_controls(controls)
{
    connect(controls.bar, &DataControl::error, this, &RecordCommands::onError);
    connect(store, &RecordStore::leavingRecord, this, &RecordCommands::onValidate);
    connect(store, &RecordStore::reposition, this, &RecordCommands::onReposition);
}

QString RecordCommands::dataErrorText(int dataErr)
{
    return MessageTexts::text(MessageTexts::DataError).arg(RecordStore::errorText(dataErr));
}

QString RecordCommands::dataErrorReport(int dataErr) const
{
    const QString reason = m_store->lastErrorReason();
    if (reason.isEmpty() || dataErr != m_store->lastError())
        return dataErrorText(dataErr);
    return MessageTexts::text(MessageTexts::WithReason).arg(dataErrorText(dataErr), reason);
}

void RecordCommands::reportFailure()
{
    // A command whose store operation failed says so in the same words as the data control,
    // rather than leaving the user to believe it worked.
    settleAfterFailure();
    const int dataErr = m_store->lastError();
    if (!answerConflict(dataErr))
        rt().msgBox(dataErrorReport(dataErr));
}

bool RecordCommands::answerConflict(int dataErr)
{
    if (dataErr == RecordStore::ErrRecordChanged) {
        rt().msgBox(dataErrorText(dataErr));
        m_conflict = true;
        return true;
    }
    if (dataErr != RecordStore::ErrRecordGone || !m_store->isChanged())
        return false;
    // The typed text stays in the boxes either way; Yes stores it as a card of its own.
    const QString question = MessageTexts::text(MessageTexts::StoreAsNewQuestion);
    if (rt().msgBox(question, MsgYesNo | MsgDefaultButton2) != ResultYes)
        return true;
    if (!m_store->storeAsNew()) {
        settleAfterFailure();
        rt().msgBox(dataErrorReport(m_store->lastError()));
    }
    return true;
}

void RecordCommands::settleAfterFailure()
{
    // A failed store operation raises no Reposition: the hourglass that its Validate set goes
    // before the message is up, and the bar shows where the store now stands.
    if (rt().mousePointer() != PointerDefault)
        rt().setMousePointer(PointerDefault);
    showPosition();
}

void RecordCommands::showPosition()
{
    // Without a record set (a table that could not be read) there is no position to show,
    // and the bar shows none rather than the one of the records that went.
    if (!m_store->hasRecordSet()) {
        m_controls.bar->setCaption(QString());
        return;
    }
    m_controls.bar->setCaption(QStringLiteral("Record %1 of %2")
                                   .arg(m_store->absolutePosition() + 1)
                                   .arg(m_store->recordCount()));
}

void RecordCommands::add()
{
    if (!m_store->addNew()) {
        reportFailure();
        return;
    }
    m_controls.name->setFocus();
    m_controls.dateBox->setText(rt().todayText());
}

void RecordCommands::update()
{
    if (!m_controls.name->text().isEmpty()) {
        m_controls.dateBox->setText(rt().todayText());
        if (!m_store->updateRecord())
            reportFailure();
        return;
    }
    rt().msgBox(
        MessageTexts::text(MessageTexts::BlankRecord), MsgCritical, QStringLiteral("Error!!"));
    m_controls.dateBox->setText(QString());
    m_controls.name->setFocus();
}

void RecordCommands::remove()
{
    if (m_store->eof()) {
        rt().msgBox(MessageTexts::text(MessageTexts::NoRecordsToDelete));
        return;
    }
    const QString question
        = MessageTexts::text(MessageTexts::DeleteQuestion).arg(m_controls.name->text().toUpper());
    if (rt().msgBox(question, MsgYesNo, QStringLiteral("Caution!!!")) == ResultNo)
        return;
    // A delete that failed is told and the card stays on the record: moving on would put the
    // next Delete on a record the user did not choose.
    if (!m_store->deleteRecord()) {
        reportFailure();
        return;
    }
    if (!m_store->movePrevious())
        reportFailure();
}

void RecordCommands::cancel()
{
    // After a save refused because another user changed the card, Cancel shows their version.
    const bool conflict = std::exchange(m_conflict, false);
    if (!(conflict ? m_store->rereadCurrent() : m_store->refresh()))
        reportFailure();
}

void RecordCommands::switchTable(const QString &table)
{
    m_store->setRecordSource(table);
    m_controls.grid->setCaption(table.toUpper());
    if (!m_store->refresh())
        reportFailure();
}

bool RecordCommands::saveBeforeClosing()
{
    if (m_store->leaveBeforeClose())
        return true;
    // What was typed would go with the window. The user decides; No leaves the card as it is,
    // to be saved once the cause (a full disk, a moved file) is put right. No is the default,
    // so that Enter never throws the card away.
    if (rt().mousePointer() != PointerDefault)
        rt().setMousePointer(PointerDefault);
    const QString question = MessageTexts::text(MessageTexts::CloseUnsaved)
                                 .arg(RecordStore::errorText(m_store->lastError()));
    if (rt().msgBox(question, MsgYesNo | MsgCritical | MsgDefaultButton2) != ResultYes)
        return false;
    m_store->dropEdits();
    return true;
}

void RecordCommands::startSelection()
{
    // Setting the selector is no pick from its list: no table is switched here.
    QComboBox *selector = m_controls.selector;
    selector->setCurrentIndex(selector->findText(QStringLiteral("Contacts")));
    m_controls.grid->setCaption(m_controls.selector->currentText().toUpper());
}

void RecordCommands::onError(RecordStore::Error dataErr, int *response)
{
    settleAfterFailure();
    if (!answerConflict(dataErr))
        rt().msgBox(dataErrorReport(dataErr));
    *response = 0;
}

void RecordCommands::onValidate(RecordStore::Action, bool *)
{
    // Save stays as the store set it: changed boxes are stored when the record is left.
    rt().setMousePointer(PointerHourglass);
}

void RecordCommands::onReposition()
{
    m_conflict = false;
    rt().setMousePointer(PointerDefault);
    showPosition();
}
