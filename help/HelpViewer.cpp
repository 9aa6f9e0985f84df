/*
 * Shows one help page at a time in a window of its own and keeps its title and its Back and
 * Forward buttons in step with the browser inside. The browser holds the state: address, history
 * and page title are read from it or signalled by it, not copied here. The Contents button just
 * emits a signal, which the owner of the window has to answer.
 */
#include "HelpViewer.h"

#include "HelpBrowser.h"
#include "RunTime.h"
#include "Twips.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
QPushButton *makeButton(const QString &caption, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // Copied first because remove changes the string in place: "&Back" gives the name "Back",
    // while the button keeps its Alt+B.
    button->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
    button->setAutoDefault(false);
    return button;
}
} // namespace

HelpViewer::HelpViewer(HelpEngine *engine, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_browser(new HelpBrowser(engine, this))
    , m_contents(makeButton(tr("&Contents"), QStringLiteral("helpContents"), this))
    , m_back(makeButton(tr("&Back"), QStringLiteral("helpBack"), this))
    , m_forward(makeButton(tr("&Forward"), QStringLiteral("helpForward"), this))
{
    setObjectName(QStringLiteral("helpViewer"));
    // Help alone never keeps the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(Twips::size(8640, 7920));

    m_browser->setObjectName(QStringLiteral("helpPage"));
    m_browser->setAccessibleName(tr("Help topic"));
    m_back->setEnabled(false);
    m_forward->setEnabled(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_contents);
    buttons->addWidget(m_back);
    buttons->addWidget(m_forward);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_browser);

    connect(m_contents, &QPushButton::clicked, this, &HelpViewer::contentsRequested);
    connect(m_back, &QPushButton::clicked, m_browser, &QTextBrowser::backward);
    connect(m_forward, &QPushButton::clicked, m_browser, &QTextBrowser::forward);
    connect(m_browser, &QTextBrowser::backwardAvailable, m_back, &QWidget::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, m_forward, &QWidget::setEnabled);
    connect(m_browser, &QTextBrowser::sourceChanged, this, &HelpViewer::updateTitle);
    updateTitle();
}

void HelpViewer::showTopic(const QUrl &topic)
{
    // Setting the address already shown would not read the page again; reload does.
    if (m_browser->source() == topic)
        m_browser->reload();
    else
        m_browser->setSource(topic);
}

void HelpViewer::showProblem(const QString &text)
{
    // The pages seen before may no longer be readable: going back to them is not offered.
    m_browser->clearHistory();
    // An empty address makes a later showTopic for the page just left take the setSource branch
    // and load it, instead of finding it already current.
    m_browser->setSource(QUrl());
    // Both values go into one arg call, so a %1 or %2 inside the reason is left as it stands;
    // escaping makes a "<" in it show as text.
    m_browser->setHtml(QStringLiteral("<h2>%1</h2><p>%2</p>")
                           .arg(tr("Help is not available").toHtmlEscaped(), text.toHtmlEscaped()));
    // setHtml does not signal a new source, so the title is refreshed by hand.
    updateTitle();
}

QUrl HelpViewer::currentTopic() const
{
    return m_browser->source();
}

QString HelpViewer::pageText() const
{
    return m_browser->toPlainText();
}

void HelpViewer::updateTitle()
{
    const QString page = m_browser->documentTitle();
    const QString title = tr("%1 Help").arg(RunTime::title());
    setWindowTitle(page.isEmpty() ? title : title + QStringLiteral(" - ") + page);
}
