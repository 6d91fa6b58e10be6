// The X11 declarations of the framework's windowing code (its display and symbol table).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ui/WindowVisibility.h"

namespace corvane::ui
{
#if JUCE_LINUX || JUCE_BSD
struct WindowVisibility::QueryConnection
{
    // Opens a second connection to the server the framework is on, using the framework display's
    // name. Without a framework display, display stays null and isViewable reports true.
    QueryConnection()
    {
        if (auto* frameworkDisplay = juce::XWindowSystem::getInstance()->getDisplay())
            display = juce::X11Symbols::getInstance()->xOpenDisplay (DisplayString (frameworkDisplay));
    }

    // Closes only a connection this object managed to open.
    ~QueryConnection()
    {
        if (display != nullptr)
            juce::X11Symbols::getInstance()->xCloseDisplay (display);
    }

    ::Display* display = nullptr;
};
#else
struct WindowVisibility::QueryConnection
{
};
#endif

WindowVisibility::WindowVisibility() = default;
WindowVisibility::~WindowVisibility() = default;

bool WindowVisibility::isViewable (const juce::Component& component) const
{
    // The framework's own flags are checked first: a component that is not showing, or has no
    // native peer, counts as hidden without asking the server.
    if (! component.isShowing())
        return false;

    auto* peer = component.getPeer();
    if (peer == nullptr)
        return false;

#if JUCE_LINUX || JUCE_BSD
    const auto window = (::Window) peer->getNativeHandle();
    auto* display = connection->display;
    if (display == nullptr || window == 0)
        return true; // no X server to ask: the framework's flags are all there is

    XWindowAttributes attributes {};
    // A failed attribute query counts as not viewable.
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return false;
    // IsViewable needs the window and all its ancestors mapped; IsUnmapped and IsUnviewable both
    // give false.
    return attributes.map_state == IsViewable;
#else
    return true;
#endif
}
} // namespace corvane::ui
