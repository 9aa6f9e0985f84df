#include "Program.h"
#include "CardFileOpening.h"

#include "AboutForm.h"
#include "CalendarForm.h"
#include "CardFolder.h"
#include "FindWindow.h"
#include "FormAccessibility.h"
#include "Forms.h"
#include "HelpEngine.h"
#include "MainWindow.h"
#include "PriceListForm.h"
#include "RecordStore.h"
#include "RunTime.h"
#include "SSLookupForm.h"
#include "SplashForm.h"
#include "VexForm.h"

#include <QFileInfo>

#include <unistd.h>

void defineForms()
{
    installHelpEngine();
    installFormAccessibility();
    Forms &forms = Forms::instance();
    forms.define(FormName::frmSplash, [] { return new SplashForm; });
    forms.define(FormName::frmKE_VORNS, [] { return new MainWindow; });
    forms.define(FormName::frmSSLookup, [] { return new SSLookupForm; });
    forms.define(FormName::frmPIPrice, [] { return new PriceListForm; });
    forms.define(FormName::frmCalendar, [] { return new CalendarForm; });
    forms.define(FormName::frmAbout, [] { return new AboutForm; });
    forms.define(FormName::frmVex, [] { return new VexForm; });
    forms.define(FormName::frmFind, &FindWindow::make);
}

void prepareCardFile()
{
    const QString folder = rt().cardFolder();
    // Beside the program the build or the install wrote it; a missing one is reported there.
    // Nothing is made in a folder that is not the user's own: opening says why.
    if (folder == rt().appPath() || !makePrivateFolder(folder)
        || checkCardFolder(folder, ::geteuid()).fault != FolderFault::None)
        return;
    const QString path = folder + QStringLiteral("/orvel1.mdb");
    // The cards are on the office's server: no file of their own is made.
    if (QFileInfo::exists(folder + QStringLiteral("/orvel1.server")))
        return;
    // An existing file, an old Access one too, is the user's and is opened as it is.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return;
    // Made 0600 by the store; when it cannot be made, opening it reports why.
    QString message;
    CardFileOpening::createFile(path, &message);
}

void startProgram()
{
    prepareCardFile();
    Forms::instance().load(FormName::frmSplash);
}
