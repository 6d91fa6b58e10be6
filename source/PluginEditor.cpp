#include "PluginEditor.h"

#include "Parameters.h"

CorvaneSaturatorAudioProcessorEditor::CorvaneSaturatorAudioProcessorEditor (CorvaneSaturatorAudioProcessor& saturatorProcessor) :
    juce::AudioProcessorEditor (saturatorProcessor), saturator (saturatorProcessor)
{
    setResizable (true, true);
    setResizeLimits (designWidth / 2, designHeight / 2, designWidth * 2, designHeight * 2);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (designWidth) / designHeight);
    setSize (designWidth, designHeight);
}

CorvaneSaturatorAudioProcessorEditor::~CorvaneSaturatorAudioProcessorEditor() = default;

void CorvaneSaturatorAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xff16151c), 0.0f, 0.0f, juce::Colour (0xff0b0a0f), 0.0f, bounds.getHeight(), false));
    g.fillAll();

    const float scale = bounds.getWidth() / designWidth;
    g.setColour (juce::Colour (0xffece8f4));
    g.setFont (juce::FontOptions (28.0f * scale));
    g.drawText ("Corvane Saturator", bounds.withHeight (80.0f * scale), juce::Justification::centred);

    const auto* model = saturator.getParameterState().getParameter (corvane::parameters::ids::model);
    g.setColour (juce::Colour (0xff9a94a8));
    g.setFont (juce::FontOptions (18.0f * scale));
    g.drawText (model->getCurrentValueAsText(), bounds, juce::Justification::centred);
}
