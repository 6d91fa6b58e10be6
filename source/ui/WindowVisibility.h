#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane::ui
{
// Whether anyone can see the component's window: the component is showing and, on X11, its
// native window is viewable (mapped, with every ancestor mapped). Hosts hide, unmap or iconify
// the window they embed an editor in without the framework's visibility flags noticing; the X
// server knows. One round trip to the server: cheap enough for every tick of a 30 Hz timer.
[[nodiscard]] bool isWindowViewable (const juce::Component& component);
} // namespace corvane::ui
