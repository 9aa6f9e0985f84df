/*
 * Answers three help commands, contents, context number and quit, from a Qt help file shown in one
 * viewer window. winHelp picks the command; the two that show a page bring up the viewer first,
 * then open the file, look up the topic by its identifier and hand its address to the viewer. The
 * page's bytes are read back through fileData from the same open core. The free function at the
 * end makes the single engine and routes the run-time help handler to it.
 */
#include "HelpEngine.h"

#include "HelpViewer.h"
#include "MenuHelpFilter.h"
#include "QtRunTime.h"
#include "RunTime.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHelpEngineCore>
#include <QHelpLink>

namespace {
// The help file marks its contents topic with this identifier; the numbered topics carry their
// context numbers as identifiers.
const char ContentsIdentifier[] = "contents";
} // namespace

HelpEngine::HelpEngine(QObject *parent)
    : QObject(parent)
{ }

HelpEngine::~HelpEngine()
{
    // The viewer is a window with no parent widget to delete it, so the engine does. It goes
    // before the core it reads pages from, and the core goes before the member folder that holds
    // its collection file.
    delete m_viewer;
    m_core.reset();
}

bool HelpEngine::winHelp(quintptr, const QString &helpFile, unsigned command, quintptr data)
{
    switch (command) {
    case HelpContents:
        return showContents(helpFile);
    case HelpContext:
        // The context number travels as the low 32 bits of the data, sign included.
        return showContext(helpFile, static_cast<qint32>(static_cast<quint32>(data)));
    case HelpQuit:
        quit();
        return true;
    default:
        return false;
    }
}

QByteArray HelpEngine::fileData(const QUrl &url) const
{
    return m_core ? m_core->fileData(url) : QByteArray();
}

HelpViewer *HelpEngine::viewer() const
{
    return m_viewer;
}

bool HelpEngine::showContents(const QString &helpFile)
{
    // The viewer has to exist before open() is called, because open() reports its failures through
    // m_viewer without a null check.
    HelpViewer *viewer = ensureViewer();
    if (!open(helpFile))
        return false;
    const QUrl contents = topicFor(QLatin1String(ContentsIdentifier));
    if (contents.isEmpty()) {
        viewer->showProblem(tr("The help file %1 has no contents page.").arg(helpFile));
        return false;
    }
    viewer->showTopic(contents);
    return true;
}

bool HelpEngine::showContext(const QString &helpFile, qint32 contextId)
{
    HelpViewer *viewer = ensureViewer();
    if (!open(helpFile))
        return false;
    // The sign is part of the identifier: data of 0xFFFFFFFF arrives here as -1 and is looked up
    // as "-1".
    const QUrl topic = topicFor(QString::number(contextId));
    if (topic.isEmpty()) {
        viewer->showProblem(tr("The help file %1 has no topic for the context number %2.")
                                .arg(helpFile)
                                .arg(contextId));
        return false;
    }
    viewer->showTopic(topic);
    return true;
}

// The QPointer turns null with the delete, which is how ensureViewer knows to build another. The
// core stays open, so the next command on the same file need not register it again.
void HelpEngine::quit()
{
    // Closing the viewer is all that quitting means here; the next command opens a new one.
    delete m_viewer;
}

bool HelpEngine::open(const QString &helpFile)
{
    // Kept even when opening fails, so that the viewer's contents request tries the same file
    // again.
    m_lastFile = helpFile;
    if (m_core && m_openFile == helpFile && QFileInfo::exists(helpFile))
        return true;

    // Dropped before the checks: after a failure fileData gives empty data instead of pages from
    // the previous file.
    m_core.reset();
    m_openFile.clear();
    const QFileInfo info(helpFile);
    if (!info.exists()) {
        m_viewer->showProblem(tr("The help file %1 could not be found. Help is not available "
                                 "until it is put back in the program's folder.")
                                  .arg(helpFile));
        return false;
    }

    const QString unreadable = tr("The help file %1 could not be read: %2");
    if (!info.isFile() || !info.isReadable()) {
        m_viewer->showProblem(unreadable.arg(helpFile, tr("it cannot be opened.")));
        return false;
    }
    const QString space = QHelpEngineCore::namespaceName(helpFile);
    if (space.isEmpty()) {
        m_viewer->showProblem(unreadable.arg(helpFile, tr("it is damaged or not a help file.")));
        return false;
    }

    if (!m_folder.isValid()) {
        m_viewer->showProblem(tr("Help cannot be started: no temporary folder could be made "
                                 "for it (%1).")
                                  .arg(m_folder.errorString()));
        return false;
    }
    // A fresh collection for every file opened, so that a help file replaced while the
    // program runs is never refused as one already known.
    const QString collection
        = m_folder.filePath(QStringLiteral("orvel-%1.qhc").arg(++m_collections));
    // Held locally until registration succeeds, so m_core is either null or ready for lookups.
    // Registering writes to the collection, hence the read-only mode is switched off before
    // setupData.
    auto core = std::make_unique<QHelpEngineCore>(collection);
    core->setReadOnly(false);
    if (!core->setupData() || !core->registerDocumentation(helpFile)) {
        m_viewer->showProblem(unreadable.arg(helpFile, core->error()));
        return false;
    }
    m_core = std::move(core);
    m_openFile = helpFile;
    return true;
}

// Needs a successful open() first, as m_core is used unchecked. With several matches the first
// wins; with none the URL is empty.
QUrl HelpEngine::topicFor(const QString &identifier) const
{
    const QList<QHelpLink> links = m_core->documentsForIdentifier(identifier);
    return links.isEmpty() ? QUrl() : links.first().url;
}

HelpViewer *HelpEngine::ensureViewer()
{
    if (!m_viewer) {
        m_viewer = new HelpViewer(this);
        connect(
            m_viewer, &HelpViewer::contentsRequested, this, [this] { showContents(m_lastFile); });
    }
    m_viewer->showNormal();
    m_viewer->raise();
    m_viewer->activateWindow();
    return m_viewer;
}

namespace {
QPointer<HelpEngine> g_engine;
} // namespace

void installHelpEngine()
{
    // A second call would otherwise add another event filter and engine.
    if (g_engine)
        return;
    g_engine = new HelpEngine(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(new MenuHelpFilter(g_engine));
    QtRunTime::own().setHelpHandler(
        [](quintptr owner, const QString &helpFile, unsigned command, quintptr data) {
            return g_engine ? g_engine->winHelp(owner, helpFile, command, data) : false;
        });
    // The viewer is a widget: it must go while the application still runs, and with the
    // engine goes its temporary folder.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
        QCoreApplication::instance(), [] { delete g_engine; });
}
