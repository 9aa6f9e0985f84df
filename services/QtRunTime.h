#pragma once

#include "RunTime.h"

#include <functional>

// The services on a real desktop: QMessageBox, QFileDialog, the application's override cursor,
// a nested event loop for modal forms.
class QtRunTime : public RunTime
{
public:
    using HelpHandler = std::function<bool(quintptr, const QString &, unsigned, quintptr)>;

    // The program's own services, in force whenever no test has installed others.
    static QtRunTime &own();

    int msgBox(const QString &prompt, int style, const QString &title) override;
    void setMousePointer(int shape) override;
    int mousePointer() const override { return m_pointer; }
    QString appPath() const override;
    // Decided once, at the first call, so that it cannot change while the program runs.
    QString cardFolder() const override;
    QDate today() const override;
    QString chooseFile(FileChoice kind, const QString &title, const QStringList &filters,
        const QString &suggested, QString *selectedFilter) override;
    void runModal(QWidget *form) override;
    void endProgram() override;
    bool winHelp(quintptr owner, const QString &helpFile, unsigned command, quintptr data) override;

    // The help engine plugs in here once the help module is set up.
    void setHelpHandler(HelpHandler handler) { m_help = std::move(handler); }

private:
    int m_pointer = PointerDefault;
    HelpHandler m_help;
    mutable QString m_cardFolder;
};
