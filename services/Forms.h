#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

// A window's Load and Unload handlers. Load runs when the window is created by a show or a
// load; Unload when it is unloaded, by the program or by its close box.
class FormEvents
{
public:
    virtual ~FormEvents();
    virtual void formLoad() { }
    // Asked before Unload, whoever unloads the window: false keeps it loaded and open.
    virtual bool formQueryUnload() { return true; }
    virtual void formUnload() { }
};

enum ShowStyle { Modeless = 0, Modal = 1 };

// The program's windows. A window is named by one of these, never by a text that a typo could
// break; each keeps its old name as its object name (formObjectName()), which the tests and
// the screen reader's tree find it by.
enum class FormName {
    frmSplash,
    frmKE_VORNS,
    frmSSLookup,
    frmPIPrice,
    frmCalendar,
    frmAbout,
    frmVex,
    frmFind,
};
constexpr int FormNameCount = int(FormName::frmFind) + 1;

QString formObjectName(FormName name);

// The registry of the program's windows. Each exists at most once: a show or a load of a
// window that is not loaded creates it afresh and runs its Load; unloading runs its Unload and
// destroys it.
class Forms : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Forms)
public:
    using Factory = std::function<QWidget *()>;

    static Forms &instance();

    // Tells how to create that window.
    void define(FormName name, Factory factory);

    // The window if it is loaded, or nullptr.
    QWidget *form(FormName name) const;
    template <class T> T *formAs(FormName name) const { return qobject_cast<T *>(form(name)); }
    bool isLoaded(FormName name) const { return form(name) != nullptr; }

    QWidget *load(FormName name);
    // Modeless returns at once; Modal returns when the window is hidden or unloaded.
    QWidget *show(FormName name, int style = Modeless);
    void hide(FormName name);
    // False when the window refused to go and stays loaded.
    bool unload(FormName name);

    // Destroys every loaded window without running an Unload handler.
    void destroyAll();

    // Forgets every window and definition; for tests.
    void reset();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Forms() = default;
    // The loaded window's name; false for a widget that is none of them.
    bool nameOf(const QObject *widget, FormName *name) const;
    bool queryUnload(QWidget *widget) const;
    Factory &factory(FormName name) { return m_factories[std::size_t(name)]; }
    QPointer<QWidget> &loaded(FormName name) { return m_loaded[std::size_t(name)]; }

    std::array<Factory, FormNameCount> m_factories;
    std::array<QPointer<QWidget>, FormNameCount> m_loaded;
};
