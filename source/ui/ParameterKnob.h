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
    // How far one arrow key moves the dial, and one with Shift held (the fine step): a distance in
    // the parameter's units, or, when `multiplicative`, a ratio (frequencies step in musical
    // intervals). Page Up and Page Down move a tenth of the dial's travel, Home and End go to the
    // ends.
    struct KeyboardSteps
    {
        double normal = 0.0, fine = 0.0;
        bool multiplicative = false;
    };

    ParameterKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& displayName,
                   std::function<juce::String (double)> valueFormatter, bool hero);
    ~ParameterKnob() override;

    // The dial's fill and the read-out's editing outline follow the selected model's accent.
    void setAccentColour (juce::Colour colour);
    // The dial takes `order`, its read-out `order` + 100.
    void setFocusOrder (int order);
    // Replaces the default steps: 1 % of the range, and the parameter's interval with Shift.
    void setKeyboardSteps (KeyboardSteps steps);

    juce::Slider& getSlider() noexcept { return slider; }
    const juce::Slider& getSlider() const noexcept { return slider; }
    juce::Label& getValueLabel() noexcept { return valueLabel; }
    const juce::Label& getValueLabel() const noexcept { return valueLabel; }

    // Rewrites the read-out from the dial's value, without notification.
    void updateDisplayedValue();

    void resized() override;

private:
    // The dial's own keyboard and mouse handling. juce::Slider steps by the parameter's interval
    // (too small to see), outside any host gesture, and ignores keys with Shift; here every key
    // edit is one host gesture with steps a person can use, and Shift makes drags and the wheel
    // fine.
    class Dial : public juce::Slider
    {
    public:
        KeyboardSteps steps;

        bool keyPressed (const juce::KeyPress& key) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    private:
        double valueForKey (const juce::KeyPress& key);

        // The drag follows the mouse from where it was at the last event, so Shift can change
        // the speed in the middle of a drag without a jump.
        juce::Point<float> lastDragPosition;
        double dragProportion = 0.0;
    };

    void commitTypedValue();
    void returnFocusToDial();

    const juce::String parameterId;
    const bool isHero;
    const std::function<juce::String (double)> valueFormatter;
    juce::RangedAudioParameter* const parameter;
    Dial slider;
    juce::Label nameLabel;
    juce::Label valueLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterKnob)
};
} // namespace corvane::ui
