/*
 * Turns key names and screen positions into fake input events on an X connection of its own. Names
 * become keysyms, then keycodes, which XTest sends as presses and releases, followed by a sync.
 * Check isOpen() first, because the sending methods use the connection without testing it.
 */
#include "XInput.h"

#include <QStringList>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {
Display *display(void *handle)
{
    return static_cast<Display *>(handle);
}

QString keysymName(const QString &name)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("ctrl"))
        return QStringLiteral("Control_L");
    if (lower == QLatin1String("shift"))
        return QStringLiteral("Shift_L");
    if (lower == QLatin1String("alt"))
        return QStringLiteral("Alt_L");
    // XStringToKeysym minds case, so other names go back as written, not lowered.
    return name;
}
} // namespace

XInput::XInput()
{
    Display *opened = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (opened && !XTestQueryExtension(opened, &event, &error, &major, &minor)) {
        XCloseDisplay(opened);
        opened = nullptr;
    }
    m_display = opened;
}

XInput::~XInput()
{
    if (m_display)
        XCloseDisplay(display(m_display));
}

bool XInput::keyCode(const QString &name, unsigned *code) const
{
    const KeySym sym = XStringToKeysym(keysymName(name).toLatin1().constData());
    if (sym == NoSymbol)
        return false;
    *code = XKeysymToKeycode(display(m_display), sym);
    // Zero means that no key of the current layout gives this symbol.
    return *code != 0;
}

bool XInput::key(const QString &chord)
{
    // All names are looked up before the first press, so an unknown one leaves no key held down.
    QList<unsigned> codes;
    for (const QString &part : chord.split(QLatin1Char('+'))) {
        unsigned code = 0;
        if (!keyCode(part, &code))
            return false;
        codes.append(code);
    }
    for (const unsigned code : codes)
        XTestFakeKeyEvent(display(m_display), code, True, CurrentTime);
    // Reverse order: ctrl+e goes ctrl down, e down, e up, ctrl up.
    for (auto it = codes.crbegin(); it != codes.crend(); ++it)
        XTestFakeKeyEvent(display(m_display), *it, False, CurrentTime);
    sync();
    return true;
}

bool XInput::keys(const QString &chords)
{
    // Chords ahead of a failing one have already been sent.
    for (const QString &chord : chords.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!key(chord))
            return false;
    }
    return true;
}

void XInput::hold(const QString &modifier, bool down)
{
    unsigned code = 0;
    if (keyCode(modifier, &code)) {
        XTestFakeKeyEvent(display(m_display), code, down ? True : False, CurrentTime);
        sync();
    }
}

void XInput::moveTo(const QPoint &screen)
{
    // -1 takes the screen the pointer is on.
    XTestFakeMotionEvent(display(m_display), -1, screen.x(), screen.y(), CurrentTime);
    sync();
}

void XInput::press(int button)
{
    XTestFakeButtonEvent(display(m_display), static_cast<unsigned>(button), True, CurrentTime);
    sync();
}

void XInput::release(int button)
{
    XTestFakeButtonEvent(display(m_display), static_cast<unsigned>(button), False, CurrentTime);
    sync();
}

void XInput::sync()
{
    // False keeps events waiting in the queue instead of discarding them.
    XSync(display(m_display), False);
}
