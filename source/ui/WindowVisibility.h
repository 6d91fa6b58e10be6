#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane::ui
{
// Whether anyone can see a component's window: the component is showing and, on X11, its native
// window is viewable (mapped, with every ancestor mapped). Hosts hide, unmap or iconify the window
// they embed an editor in without the framework's visibility flags noticing; the X server knows.
// One round trip to the server per question: cheap enough for every tick of a 30 Hz timer.
//
// The server is asked on a connection of our own, shared by all editors of the process while one
// is open. A round trip on the framework's connection reads the events waiting there into Xlib's
// queue, where the framework's event loop, which waits for its socket to become readable, leaves
// them until the next event arrives: a host's resize of the window then went unseen.
class WindowVisibility
{
public:
    WindowVisibility();
    ~WindowVisibility();

    [[nodiscard]] bool isViewable (const juce::Component& component) const;

private:
    struct QueryConnection;
    juce::SharedResourcePointer<QueryConnection> connection;
};
} // namespace corvane::ui
