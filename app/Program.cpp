#include "Program.h"

#include "AboutForm.h"
#include "CalendarForm.h"
#include "FormAccessibility.h"
#include "Forms.h"
#include "HelpEngine.h"
#include "MainWindow.h"
#include "PriceListForm.h"
#include "SSLookupForm.h"
#include "SplashForm.h"
#include "VexForm.h"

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
}

void startProgram()
{
    Forms::instance().load(FormName::frmSplash);
}
