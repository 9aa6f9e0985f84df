#pragma once

#include <QPoint>
#include <QString>

// Keys and mouse buttons sent through the X server with the XTest extension, as a keyboard
// and a mouse would: the program gets them from the window system, with the window manager's
// focus and the toolkit's X11 key bindings in between. Coordinates are the screen's pixels.
class XInput
{
public:
    XInput();
    ~XInput();
    XInput(const XInput &) = delete;
    XInput &operator=(const XInput &) = delete;

    // False when no X display could be opened or it lacks the XTest extension.
    bool isOpen() const { return m_display != nullptr; }

    // One chord, written as xdotool does: "ctrl+e", "F1", "shift+ctrl+End", "Page_Down", "z".
    // Modifiers are pressed first and released last. False for an unknown key name.
    bool key(const QString &chord);
    // Several chords separated by blanks, one after the other.
    bool keys(const QString &chords);

    void moveTo(const QPoint &screen);
    // Button 1 left, 3 right, 4 and 5 the wheel up and down.
    void press(int button);
    void release(int button);
    void hold(const QString &modifier, bool down);

    // Waits until the X server has taken everything sent so far.
    void sync();

private:
    bool keyCode(const QString &name, unsigned *code) const;
    void *m_display = nullptr;
};
