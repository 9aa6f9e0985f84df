#pragma once

#include <QTextBrowser>

class HelpEngine;

// Shows the help file's pages: links inside it (qthelp:// addresses) are read through the
// help engine.
class HelpBrowser : public QTextBrowser
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HelpBrowser)
public:
    explicit HelpBrowser(HelpEngine *engine, QWidget *parent = nullptr);

    QVariant loadResource(int type, const QUrl &name) override;

private:
    HelpEngine *m_engine;
};
