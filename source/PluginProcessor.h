/*
 * Declares the plug-in's processor and the snapshot struct through which the editor reads meter
 * values. The processor owns the saturation engine, the parameter tree, the bypass delay and
 * scratch buffers, and a set of atomics shared between the audio thread, which publishes meter
 * values, and the editor, which registers as a reader and takes snapshots.
 */
#pragma once

#include "dsp/SaturationEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

// The seven meter values a reader (the editor) gets from the processor.
struct VisualMeterSnapshot
{
    float preNonlinearRms = 0.0f;
    float wetRms = 0.0f;
    float wetPeak = 0.0f;
    float wetLevelSlow = 0.0f;
    float wetLevelFast = 0.0f;
    float transient = 0.0f;
    // The publish count when the snapshot was taken; a reader can compare it with its last one to
    // see whether a new block was published.
    std::uint32_t sequence = 0;
};

class CorvaneSaturatorAudioProcessor final : public juce::AudioProcessor
{
public:
    using SaturationEngine = corvane::dsp::SaturationEngine;
    using SaturationParameters = corvane::dsp::SaturationParameters;

    CorvaneSaturatorAudioProcessor();
    ~CorvaneSaturatorAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    // Reported to the host as one second of tail after the input stops.
    double getTailLengthSeconds() const override { return 1.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void reset() override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Exposes the parameter tree, which holds the values the processor reads each block.
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameterState; }
    const juce::AudioProcessorValueTreeState& getParameterState() const noexcept { return parameterState; }

    // Meter exchange with the editor: lock-free on both sides.
    void acquireVisualMeter() noexcept;
    void releaseVisualMeter() noexcept;
    VisualMeterSnapshot getVisualMeterSnapshot() const noexcept;
    void updateVisualMeter (const SaturationEngine::VisualMeterFrame& frame) noexcept;
    void clearPublishedVisualMeter() noexcept;

    SaturationParameters readDspParameters() const noexcept;
    // Feeds samples through the latency delay line; when writeOutput is true, it replaces them
    // with the input from `latency` samples earlier.
    void processLatencyBypass (juce::AudioBuffer<float>& buffer, bool writeOutput, int startSample, int numSamples) noexcept;

private:
    void resetMeterSmoothing() noexcept;
    void applyParametersToEngine() noexcept;
    void copyInputToBypassScratch (const juce::AudioBuffer<float>& buffer, int numChannels, int offset, int n) noexcept;
    // Host bypass changes crossfade over 10 ms between the processed output and the input
    // delayed by the latency; both are time-aligned, so the fade is linear (equal gain).
    void beginBypassBlock (bool bypassed) noexcept;
    [[nodiscard]] bool isBypassFadeRunning() const noexcept;
    void mixBypassFade (float* const* output, const float* const* processed, const float* const* dry, int numChannels,
                        int numSamples) noexcept;

    SaturationEngine engine;
    juce::AudioProcessorValueTreeState parameterState;
    // A ring buffer with one channel per output channel, max (1, latency) samples long.
    juce::AudioBuffer<float> bypassDelay;
    // Sized to the prepared block length; holds the engine's input copy or the delayed input for
    // each chunk.
    juce::AudioBuffer<float> bypassScratch;
    // Stays within [0, latency) once the line has run.
    int bypassDelayWritePosition = 0;
    bool engineAtRest = true; // nothing processed since prepare or reset
    int bypassFadeLength = 480;     // samples of one bypass crossfade
    int bypassFadePosition = 0;     // 0 = processed output ... bypassFadeLength = bypassed output
    bool bypassFadeTarget = false;  // true while the host bypasses
    bool bypassFadeStarted = false; // the first block after prepare or reset takes its state at once

    // Number of registered editor readers, changed by acquireVisualMeter and releaseVisualMeter.
    std::atomic<int> visualMeterReaders { 0 };
    // Bumped whenever the reader count goes from 0 to 1 or from 1 to 0; published values stamped
    // with an older generation are not returned.
    std::atomic<int> visualMeterGeneration { 0 };
    std::atomic<int> publishedMeterGeneration { 0 };
    // Odd while the audio thread is writing the published values, even when they are stable.
    std::atomic<int> meterWriteSequence { 0 };
    // Starts at 1, so the first published block begins from reset smoothing state.
    std::atomic<int> visualMeterResetPending { 1 };
    std::atomic<float> publishedPreNonlinearRms { 0.0f };
    std::atomic<float> publishedWetRms { 0.0f };
    std::atomic<float> publishedWetPeak { 0.0f };
    std::atomic<float> publishedWetLevelSlow { 0.0f };
    std::atomic<float> publishedWetLevelFast { 0.0f };
    std::atomic<float> publishedTransient { 0.0f };
    std::atomic<std::uint32_t> meterPublishSequence { 0 };
    // The sampling rate used for the meter time constants and the bypass fade length.
    double meterSampleRate = 44100.0;
    // Smoother states, touched only by the audio thread and by prepare and reset.
    float wetLevelSlow = 0.0f;
    float wetLevelFast = 0.0f;
    float preLevelSlow = 0.0f;
    float preLevelFast = 0.0f;

    // Set in the constructor to point at parameterState's atomics; each block reads them through
    // readDspParameters.
    std::atomic<float>* modelParameter = nullptr;
    std::atomic<float>* saturationParameter = nullptr;
    std::atomic<float>* inputParameter = nullptr;
    std::atomic<float>* lowCutParameter = nullptr;
    std::atomic<float>* lowCutSlopeParameter = nullptr;
    std::atomic<float>* lowCutEnabledParameter = nullptr;
    std::atomic<float>* highCutParameter = nullptr;
    std::atomic<float>* highCutSlopeParameter = nullptr;
    std::atomic<float>* highCutEnabledParameter = nullptr;
    std::atomic<float>* makeupParameter = nullptr;
    std::atomic<float>* mixParameter = nullptr;
    std::atomic<float>* velvetRawParameter = nullptr;
    std::atomic<float>* fluxRawParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneSaturatorAudioProcessor)
};
