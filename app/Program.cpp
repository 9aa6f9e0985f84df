#include "Program.h"

#include "AboutForm.h"
#include "CalendarForm.h"
#include "CardFileOpening.h"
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
    // When it cannot be made, opening it reports why.
    CardFileOpening::createIfNone(folder);
}

void startProgram()
{
    prepareCardFile();
    Forms::instance().load(FormName::frmSplash);
}
