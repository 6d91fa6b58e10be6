// The X11 declarations of the framework's windowing code (its display, lock and symbol table).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ui/WindowVisibility.h"

namespace corvane::ui
{
bool isWindowViewable (const juce::Component& component)
{
    if (! component.isShowing())
        return false;

    auto* peer = component.getPeer();
    if (peer == nullptr)
        return false;

#if JUCE_LINUX || JUCE_BSD
    const auto window = (::Window) peer->getNativeHandle();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr || window == 0)
        return true; // no X server to ask: the framework's flags are all there is

    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return false;
    return attributes.map_state == IsViewable;
#else
    return true;
#endif
}
} // namespace corvane::ui
