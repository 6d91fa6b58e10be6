#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace corvane::ui
{
// A text button that reports the press and the release of the left mouse button, for segments
// whose change is one host gesture from the press to the release (a host recording automation
// while a control is touched then records it). Its click comes between the two, as in JUCE.
class PressReleaseButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    std::function<void()> onPress, onRelease;

    void mouseDown (const juce::MouseEvent& event) override
    {
        if (onPress != nullptr && event.mods.isLeftButtonDown())
            onPress();
        juce::TextButton::mouseDown (event);
    }

    void mouseUp (const juce::MouseEvent& event) override
    {
        juce::TextButton::mouseUp (event);
        if (onRelease != nullptr)
            onRelease();
    }
};
} // namespace corvane::ui
