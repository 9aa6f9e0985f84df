#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class HelpViewer;
class QHelpEngineCore;

// Stands in for the desktop help engine: it opens the program's help file (a compressed Qt
// help file) and answers the three help commands in one viewer window shared by every call.
// The collection file that Qt's engine needs lives in a temporary folder of its own, removed
// with the engine.
class HelpEngine : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HelpEngine)
public:
    explicit HelpEngine(QObject *parent = nullptr);
    ~HelpEngine() override;

    // Carries out one command; true when the viewer shows what was asked (or, for quit, is
    // gone). A help file that cannot be used is reported in the viewer, never in a message box.
    bool winHelp(quintptr owner, const QString &helpFile, unsigned command, quintptr data);

    // A page or style sheet of the open help file; empty when there is none.
    QByteArray fileData(const QUrl &url) const;

    // The viewer while it exists; nullptr before the first command and after quit.
    HelpViewer *viewer() const;
    QString collectionFolder() const { return m_folder.path(); }

private:
    bool showContents(const QString &helpFile);
    bool showContext(const QString &helpFile, qint32 contextId);
    void quit();
    // Makes the help file ready; on failure the viewer is told why.
    bool open(const QString &helpFile);
    QUrl topicFor(const QString &identifier) const;
    HelpViewer *ensureViewer();

    QTemporaryDir m_folder;
    std::unique_ptr<QHelpEngineCore> m_core;
    QString m_openFile;
    QString m_lastFile;
    int m_collections = 0;
    QPointer<HelpViewer> m_viewer;
};

// Puts the help engine behind the program's own run-time services and lets F1 in an open menu
// ask for the highlighted entry's topic. Call once, with the QApplication up; the engine goes
// when the application quits.
void installHelpEngine();
