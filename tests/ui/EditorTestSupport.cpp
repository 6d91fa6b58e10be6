// The X11 declarations of the framework's windowing code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "EditorTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace corvane::test
{
namespace
{
    // The header keeps the connection as a void*, so each use here casts it back to Xlib's
    // Display.
    Display* asDisplay (void* display) { return static_cast<Display*> (display); }

    // Xlib's error handler gets no user pointer, so the counts live at file scope and are shared
    // by every XErrorCounter; they are atomic because errors can arrive on any connection's
    // thread.
    std::atomic<int> xErrorCount { 0 }, lastXErrorRequestCode { 0 };

    int countXError (Display*, XErrorEvent* event)
    {
        ++xErrorCount;
        lastXErrorRequestCode = event->request_code;
        // Returning instead of exiting, as Xlib's default handler does, lets the test carry on and
        // read the count.
        return 0;
    }
} // namespace

HostWindow::HostWindow (int width, int height)
{
    display = XOpenDisplay (nullptr);
    // XOpenDisplay fails when DISPLAY names no server; the window then stays 0, isOpen() reports
    // false and the destructor does nothing.
    if (display == nullptr)
        return;
    auto* d = asDisplay (display);
    window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
    XStoreName (d, window, "host window");
    show();
}

HostWindow::~HostWindow()
{
    if (display == nullptr)
        return;
    XDestroyWindow (asDisplay (display), window);
    XCloseDisplay (asDisplay (display));
}

void HostWindow::show()
{
    // Returns once the window manager has put the window on screen, asking again if a request
    // went missing (openbox drops one now and then while it starts).
    auto* d = asDisplay (display);
    const auto viewable = [&] {
        XWindowAttributes attributes {};
        return XGetWindowAttributes (d, window, &attributes) != 0 && attributes.map_state == IsViewable;
    };
    // At most 5 map requests, each followed by up to 40 polls 10 ms apart, so this gives up after
    // about 2 s and returns even if the window never became viewable.
    for (int attempt = 0; attempt < 5 && ! viewable(); ++attempt)
    {
        XMapWindow (d, window);
        XSync (d, False);
        for (int poll = 0; poll < 40 && ! viewable(); ++poll)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

void HostWindow::hide()
{
    XUnmapWindow (asDisplay (display), window);
    XSync (asDisplay (display), False);
}

void HostWindow::iconify()
{
    XIconifyWindow (asDisplay (display), window, DefaultScreen (asDisplay (display)));
    XSync (asDisplay (display), False);
}

void HostWindow::takeFocus()
{
    // RevertToParent moves the focus to the parent, here the root, if this window is later
    // unmapped.
    XSetInputFocus (asDisplay (display), window, RevertToParent, CurrentTime);
    XSync (asDisplay (display), False);
}

bool frameworkCountsWindowInsideEditor (const juce::Component& editor, unsigned long window)
{
    auto* peer = editor.getPeer();
    return peer != nullptr
        && juce::XWindowSystem::getInstance()->isParentWindowOf ((::Window) peer->getNativeHandle(), (::Window) window);
}

XErrorCounter::XErrorCounter()
{
    xErrorCount = 0;
    lastXErrorRequestCode = 0;
    // The handler is process-wide, so the previous one is kept for the destructor to restore.
    previousHandler = reinterpret_cast<void*> (XSetErrorHandler (countXError));
}

XErrorCounter::~XErrorCounter()
{
    XSetErrorHandler (reinterpret_cast<XErrorHandler> (previousHandler));
}

int XErrorCounter::getCount() const noexcept
{
    return xErrorCount.load();
}

int XErrorCounter::getLastRequestCode() const noexcept
{
    return lastXErrorRequestCode.load();
}
} // namespace corvane::test
