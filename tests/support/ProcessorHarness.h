#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace corvane::test
{
// Drives the processor the way a host does: a bus layout, prepareToPlay, then blocks.
struct ProcessorHarness
{
    using Settings = std::initializer_list<std::pair<const char*, float>>;

    // `settings` are applied before prepareToPlay, so the engine starts on them without ramps.
    explicit ProcessorHarness (int channels = 2, double rate = 48000.0, int blockSize = 512, Settings settings = {})
    {
        for (auto [id, value] : settings)
            set (id, value);
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
    }

    void set (const char* id, float value)
    {
        auto* p = processor.getParameterState().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    void process (juce::AudioBuffer<float>& buffer, bool bypassed = false)
    {
        juce::MidiBuffer midi;
        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
    }

    CorvaneSaturatorAudioProcessor processor;
};
} // namespace corvane::test
