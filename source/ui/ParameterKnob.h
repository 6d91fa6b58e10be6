#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace corvane::ui
{
// The rotary control of a continuous parameter: a dial drawn by the look and feel, a caption with
// the parameter's name in capitals and an editable value read-out. Bound to its parameter through
// a slider attachment, so every edit (drag, wheel, double-click, arrow keys, typed value) reaches
// the host inside one gesture and host automation moves the dial. The hero variant is the large
// central knob.
class ParameterKnob : public juce::Component
{
public:
    ParameterKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& displayName,
                   std::function<juce::String (double)> valueFormatter, bool hero);
    ~ParameterKnob() override;

    // The dial's fill and the read-out's editing outline follow the selected model's accent.
    void setAccentColour (juce::Colour colour);
    // The dial takes `order`, its read-out `order` + 100.
    void setFocusOrder (int order);

    juce::Slider& getSlider() noexcept { return slider; }
    const juce::Slider& getSlider() const noexcept { return slider; }
    juce::Label& getValueLabel() noexcept { return valueLabel; }
    const juce::Label& getValueLabel() const noexcept { return valueLabel; }

    // Rewrites the read-out from the dial's value, without notification.
    void updateDisplayedValue();

    void resized() override;

private:
    // juce::Slider steps its value on arrow keys without a drag notification, so the attachment
    // would send those values outside any host gesture; this dial wraps each step in one.
    class KeyboardGestureSlider : public juce::Slider
    {
    public:
        bool keyPressed (const juce::KeyPress& key) override;
    };

    void commitTypedValue();
    void returnFocusToDial();

    const juce::String parameterId;
    const bool isHero;
    const std::function<juce::String (double)> valueFormatter;
    juce::RangedAudioParameter* const parameter;
    KeyboardGestureSlider slider;
    juce::Label nameLabel;
    juce::Label valueLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterKnob)
};
} // namespace corvane::ui
