#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <optional>

namespace corvane::ui
{
// A column of four segments, "Off", "6", "12" and "24", that controls one cut filter through two
// parameters: its slope choice and its on/off switch. "Off" turns the filter off and keeps the
// slope; a slope segment selects that slope and turns the filter on; the active slope clicked again
// turns the filter off. The segments show the parameters only, so host automation and clicks take
// one path. A mouse press makes the change inside host gestures that the release closes, so a host
// recording automation while a control is touched records it.
class SlopeSelector : public juce::Component
{
public:
    SlopeSelector (juce::AudioProcessorValueTreeState& state, const juce::String& slopeParameterId,
                   const juce::String& enabledParameterId, const juce::String& displayName);
    ~SlopeSelector() override;

    // Slope index 0 to 2 (6, 12, 24 dB per octave).
    int getSelectedIndex() const noexcept { return selectedIndex; }
    bool isFilterEnabled() const noexcept { return filterEnabled; }

    // What a click on segment 0 (Off) to 3 (24) does.
    void selectIndex (int segment);
    // The segments take `order` to `order` + 3.
    void setFocusOrder (int order);
    // The colour of the lit slope segment.
    void setAccentColour (juce::Colour colour);

    // The parameter callbacks, in parameter units.
    void updateSelection (float value);
    void updateEnabled (float value);
    void updateButtons();

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    class SegmentButton;

    // What a click on a segment changes: the slope index and the switch, each only if it changes.
    struct Change
    {
        std::optional<int> slope;
        std::optional<bool> enabled;
    };
    Change changeFor (int segment) const;
    void pressSegment (int segment);
    void releaseSegment();
    void setEnabledParameter (bool enabled);

    const juce::String slopeParameterId;
    const juce::String enabledParameterId;
    const juce::String displayName;
    std::array<std::unique_ptr<SegmentButton>, 4> buttons;
    std::unique_ptr<juce::ParameterAttachment> slopeAttachment;
    std::unique_ptr<juce::ParameterAttachment> enabledAttachment;
    int selectedIndex = 2;
    bool filterEnabled = false;
    bool pressed = false; // a segment is held down: its click changes nothing more
    bool slopeGestureOpen = false, enabledGestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlopeSelector)
};
} // namespace corvane::ui
