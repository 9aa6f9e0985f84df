#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

// A window's Load and Unload handlers. Load runs when the window is created by a show or a
// load; Unload when it is unloaded, by the program or by its close box.
class FormEvents
{
public:
    virtual ~FormEvents();
    virtual void formLoad() {}
    // Asked before Unload, whoever unloads the window: false keeps it loaded and open.
    virtual bool formQueryUnload() { return true; }
    virtual void formUnload() {}
};

enum ShowStyle { Modeless = 0, Modal = 1 };

// The program's windows by name. Each exists at most once: a show or a load of a window that
// is not loaded creates it afresh and runs its Load; unloading runs its Unload and destroys it.
class Forms : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Forms)
public:
    using Factory = std::function<QWidget *()>;

    static Forms &instance();

    // Tells how to create the window of that name.
    void define(const QString &name, Factory factory);

    // The loaded window of that name, or nullptr.
    QWidget *form(const QString &name) const;
    template<class T>
    T *formAs(const QString &name) const
    {
        return qobject_cast<T *>(form(name));
    }
    bool isLoaded(const QString &name) const { return form(name) != nullptr; }

    QWidget *load(const QString &name);
    // Modeless returns at once; Modal returns when the window is hidden or unloaded.
    QWidget *show(const QString &name, int style = Modeless);
    void hide(const QString &name);
    // False when the window refused to go and stays loaded.
    bool unload(const QString &name);

    // Destroys every loaded window without running an Unload handler.
    void destroyAll();

    // Forgets every window and definition; for tests.
    void reset();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Forms() = default;
    QString nameOf(const QObject *widget) const;
    bool queryUnload(QWidget *widget) const;

    QHash<QString, Factory> m_factories;
    QHash<QString, QPointer<QWidget>> m_loaded;
};
