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
    forms.define(QStringLiteral("frmSplash"), [] { return new SplashForm; });
    forms.define(QStringLiteral("frmKE_VORNS"), [] { return new MainWindow; });
    forms.define(QStringLiteral("frmSSLookup"), [] { return new SSLookupForm; });
    forms.define(QStringLiteral("frmPIPrice"), [] { return new PriceListForm; });
    forms.define(QStringLiteral("frmCalendar"), [] { return new CalendarForm; });
    forms.define(QStringLiteral("frmAbout"), [] { return new AboutForm; });
    forms.define(QStringLiteral("frmVex"), [] { return new VexForm; });
}

void startProgram()
{
    Forms::instance().load(QStringLiteral("frmSplash"));
}
