/*
 * Builds an application-modal window of text over a bar and turns amounts of work into thousandths
 * on it. setProgress() also switches the bar between counting and busy; that state lives only in
 * the bar's range, where permille() reads it back.
 */
#include "ProgressWindow.h"

#include "ProgramIcon.h"
#include "RunTime.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

ProgressWindow::ProgressWindow()
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_text(new QLabel(this))
    , m_bar(new QProgressBar(this))
{
    setObjectName(QStringLiteral("frmProgress"));
    setWindowTitle(RunTime::title());
    // Read as every window of the program is, by its title.
    setAccessibleName(RunTime::title());
    setWindowIcon(programIcon());
    setWindowModality(Qt::ApplicationModal);
    // Never the window whose closing ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    m_text->setObjectName(QStringLiteral("lblProgress"));
    m_text->setWordWrap(true);
    m_bar->setObjectName(QStringLiteral("barProgress"));
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    setMinimumWidth(360);
}

void ProgressWindow::setProgress(const QString &text, qint64 done, qint64 total)
{
    // Frequent calls with the same text leave the label and the accessible names alone.
    if (m_text->text() != text) {
        m_text->setText(text);
        m_text->setAccessibleName(text);
        m_bar->setAccessibleName(text);
    }
    if (total <= 0) {
        // Busy: Qt moves a bar whose range is empty by itself.
        m_bar->setRange(0, 0);
        return;
    }
    m_bar->setRange(0, 1000);
    // Multiplying first keeps the fraction in integer arithmetic: 1 of 3 gives 333. The clamp
    // holds 5 of 4 at 1000.
    m_bar->setValue(int(std::clamp<qint64>(done * 1000 / total, 0, 1000)));
}

QString ProgressWindow::text() const
{
    return m_text->text();
}

int ProgressWindow::permille() const
{
    return m_bar->maximum() == 0 ? -1 : m_bar->value();
}

void ProgressWindow::closeEvent(QCloseEvent *event)
{
    // Deleting the window does not pass through here, so endProgress() can still remove it.
    event->ignore();
}
