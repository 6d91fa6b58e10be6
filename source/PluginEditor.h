#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The plug-in window. For now a dark, resizable panel that names the product and the selected
// model; the controls and the pulse field take their places here.
class CorvaneSaturatorAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    static constexpr int designWidth = 960;
    static constexpr int designHeight = 640;

    explicit CorvaneSaturatorAudioProcessorEditor (CorvaneSaturatorAudioProcessor& saturatorProcessor);
    ~CorvaneSaturatorAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

private:
    CorvaneSaturatorAudioProcessor& saturator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneSaturatorAudioProcessorEditor)
};
