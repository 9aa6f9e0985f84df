#include "HelpBrowser.h"

#include "HelpEngine.h"

#include <QUrl>

HelpBrowser::HelpBrowser(HelpEngine *engine, QWidget *parent)
    : QTextBrowser(parent)
    , m_engine(engine)
{
    // Every page comes from the help file; nothing is fetched from elsewhere.
    setOpenLinks(true);
    setOpenExternalLinks(false);
}

QVariant HelpBrowser::loadResource(int type, const QUrl &name)
{
    if (name.scheme() == QLatin1String("qthelp"))
        return m_engine->fileData(name);
    return QTextBrowser::loadResource(type, name);
}
