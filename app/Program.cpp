#include "Program.h"

#include "Forms.h"
#include "HelpEngine.h"
#include "MainWindow.h"
#include "SSLookupForm.h"
#include "SplashForm.h"

void defineForms()
{
    installHelpEngine();
    Forms &forms = Forms::instance();
    forms.define(QStringLiteral("frmSplash"), [] { return new SplashForm; });
    forms.define(QStringLiteral("frmKE_VORNS"), [] { return new MainWindow; });
    forms.define(QStringLiteral("frmSSLookup"), [] { return new SSLookupForm; });
}

void startProgram()
{
    Forms::instance().load(QStringLiteral("frmSplash"));
}
