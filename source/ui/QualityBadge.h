#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane::ui
{
// A small pill with a round status lamp and a short text. A passive badge only informs (the
// "16X HQ" badge of the oversampled models); an interactive badge is a toggle button (the RAW
// switches). The lamp is lit in the accent while the button is off and dark with a thin ring while
// it is on.
class QualityBadge : public juce::Button
{
public:
    explicit QualityBadge (bool interactive);

    // Space toggles a focused, enabled interactive badge; Return does so through juce::Button.
    bool keyPressed (const juce::KeyPress& key) override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    const bool isInteractive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QualityBadge)
};
} // namespace corvane::ui
