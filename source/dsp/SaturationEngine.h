#pragma once

#include "dsp/CutFilterBank.h"
#include "dsp/flux/FluxModel.h"
#include "dsp/velvet/VelvetModel.h"
#include "dsp/LinearPhaseOversampler.h"
#include "dsp/SaturationParameters.h"
#include "dsp/common/LaneMath.h"
#include "dsp/ember/EmberModel.h"
#include "dsp/ember/EmberToneContour.h"
#include "dsp/lustre/LustreCrossBandResidual.h"
#include "dsp/lustre/LustreModel.h"
#include "dsp/lustre/LustrePresenceContour.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>

namespace corvane::dsp
{
// Turns one block of host audio into the finished output: input limit and gain, low and high
// cut, the selected saturation model (Lustre and Ember at 16x inside the oversampler, Flux and
// Velvet block-wise at host rate), the model's tone contour, alignment of every model path to
// one common latency, makeup gain, the model-change crossfade and the dry/wet mix.
class SaturationEngine
{
public:
    // Meter sums of one or more process calls; the caller zeroes it, process only adds.
    struct VisualMeterFrame
    {
        std::array<double, 2> preNonlinearSumSquares {};
        std::array<double, 2> wetSumSquares {};
        std::array<float, 2> wetPeak {};
        std::uint64_t numSamples = 0;
        int numChannels = 0;

        [[nodiscard]] float getPreNonlinearRms() const noexcept;
        [[nodiscard]] float getWetRms() const noexcept;
        [[nodiscard]] float getWetPeak() const noexcept;
    };

    static constexpr int fixedLatencySamples = 110;
    static constexpr int oversamplingFactor = LinearPhaseOversampler::factor;
    static constexpr float inputLimit = 8.0f;
    static constexpr int mixerCapacity = 4096;

    SaturationEngine();
    SaturationEngine (const SaturationEngine&) = delete;
    SaturationEngine& operator= (const SaturationEngine&) = delete;

    void prepare (double sampleRate, int maximumBlockSize, int numChannels);
    void reset();
    void setParameters (const SaturationParameters& newParameters);
    void process (juce::AudioBuffer<float>& buffer, VisualMeterFrame* meterFrame) noexcept;

    [[nodiscard]] int getLatencySamples() const noexcept { return latencySamples; }
    [[nodiscard]] static int getFixedLatencySamples() noexcept { return fixedLatencySamples; }

    [[nodiscard]] const SaturationParameters& getParameters() const noexcept { return parameters; }
    [[nodiscard]] int getActiveModel() const noexcept { return activeModel; }
    [[nodiscard]] bool isModelRampRunning() const noexcept { return rampState != RampState::idle; }

    // The amounts the oversampled model and the host-rate contour receive next: the smoothed
    // saturation of 31 and 62 host samples earlier, matching the audio they meet.
    [[nodiscard]] float getNextModelAmount() const noexcept { return oversampledAmountDelay[(size_t) oversampledAmountWriteIndex]; }
    [[nodiscard]] float getNextContourAmount() const noexcept { return hostRateAmountDelay[(size_t) hostRateAmountWriteIndex]; }

    // Delay that pads each model path to the common latency.
    [[nodiscard]] static int alignmentDelayFor (int model) noexcept;

private:
    enum class RampState
    {
        idle,
        fadingOut,
        fadingIn
    };

    static constexpr int oversampledAmountDelayLength = LinearPhaseOversampler::oneWayLatencyOversampled; // 496
    static constexpr int hostRateAmountDelayLength = LinearPhaseOversampler::roundTripLatency;            // 62

    void updateTargets() noexcept;
    void startModelRamp (bool fadeOut) noexcept;
    void finishModelRamp() noexcept;
    void resetActiveModel() noexcept;
    void resetLustre() noexcept;

    void runHostRateModel (int model, float* const* channels, int numChannels, int numSamples) noexcept;
    void takeDelayedOversampledAmounts (float* out, int count) noexcept; // out may be null
    void runOversampledModel (int model, float* const* channels, int numChannels, int numSamples) noexcept;
    void runLustreChunk (float* const* oversampled, int numChannels, int start, int count) noexcept;
    void runContourAndAlignment (int model, float* const* channels, int numChannels, int numSamples) noexcept;
    void applyModelRamp (float* const* channels, int numChannels, int numSamples) noexcept;

    SaturationParameters parameters;
    LinearPhaseOversampler oversampler;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> alignmentDelay { mixerCapacity };
    CutFilterBank lowCutFilter;
    CutFilterBank highCutFilter;
    // Lustre's 7 kHz split: per channel, the main curve's low-pass memory and the high-band
    // curve's (whose part below 7 kHz is taken away).
    lanes::OnePoleLowPass lustreSplit;
    std::array<std::array<float, 2>, 2> lustreSplitStates {};
    LustreCrossBandResidual lustreResidual;
    LustrePresenceContour lustrePresence;
    EmberModel emberModel;
    EmberToneContour emberContour;
    // Flux and Velvet oversample on their own and run block-wise at the host rate.
    FluxModel fluxModel;
    VelvetModel velvetModel;
    juce::dsp::Gain<float> inputGain;
    juce::dsp::Gain<float> makeupGain;
    juce::dsp::DryWetMixer<float> mixer { mixerCapacity };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> oversampledAmount;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> hostRateAmount;
    std::array<float, oversampledAmountDelayLength> oversampledAmountDelay {};
    int oversampledAmountWriteIndex = 0;
    static constexpr int amountChunkLength = EmberModel::chunkLength;
    static_assert (amountChunkLength == LustreCrossBandResidual::chunkLength);
    std::array<float, amountChunkLength> amountChunk {}; // the delayed amounts of a run of oversampled frames
    std::array<std::array<float, amountChunkLength>, 2> lustreResidualChunk {}, lustreMainChunk {}, lustreHighChunk {};
    std::array<float, hostRateAmountDelayLength> hostRateAmountDelay {};
    int hostRateAmountWriteIndex = 0;
    int activeModel = 0;
    RampState rampState = RampState::idle;
    double rampGain = 1.0;
    double rampIncrement = 0.0;
    int rampLengthSamples = 192;
    int rampSamplesRemaining = 0;
    int rampHoldSamples = 0;
    double sampleRate = 48000.0;
    int numChannels = 1;
    int maximumBlockSize = 1;
    int latencySamples = 0;
    bool isPrepared = false;
};
} // namespace corvane::dsp
