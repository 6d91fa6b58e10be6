#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace corvane::ui
{
// The segmented control that picks the saturation model: the four model names side by side in one
// capsule, the selected one lit in its model's colour after a short fade. Bound to the "model"
// choice through a hidden combo box and its attachment, so clicks, arrow keys and host automation
// all take one path: parameter, combo box, segments. A mouse press on another model opens the
// host gesture and selects it; the release closes the gesture, so a host that records automation
// while a control is touched records the new model.
class ModelSelector : public juce::Component, public juce::Timer
{
public:
    explicit ModelSelector (juce::AudioProcessorValueTreeState& state);
    ~ModelSelector() override;

    // The selected choice: 0 to 3 for the models, 4 to 15 for the reserved slots, -1 for none.
    int getSelectedIndex() const;
    // Selects model 0 to 3; other values are ignored.
    void selectIndex (int index);
    // Steps through the four models with wrap-around.
    void moveSelection (int delta);

    // The fade value of segment 0 to 3 (0 unlit, 1 lit).
    float getSelectionAmount (int segment) const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    // The focus ring follows the keyboard focus.
    void focusOfChildComponentChanged (FocusChangeType cause) override;
    // One step of the selection fade; the 60 Hz timer calls it while a fade runs.
    void timerCallback() override;

private:
    class ModelButton;

    void pressSegment (int index);
    void releaseSegment();
    void updateButtonStates (bool animate);
    int litSegment() const;

    std::array<std::unique_ptr<ModelButton>, 4> buttons;
    juce::ComboBox comboBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
    std::unique_ptr<juce::ParameterAttachment> pressGesture; // the "model" parameter, for mouse presses
    bool pressed = false;         // a segment is held down: its click changes nothing more
    bool pressGestureOpen = false;
    std::array<float, 4> selectionAnimation {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModelSelector)
};
} // namespace corvane::ui
