#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>

namespace corvane::dsp
{
enum class CutSlope : int
{
    slope6 = 0,  // first order
    slope12 = 1, // second-order Butterworth
    slope24 = 2  // fourth-order Butterworth (two sections)
};

enum class CutFilterType : int
{
    lowCut = 0, // high-pass
    highCut = 1 // low-pass
};

// One switchable-slope cut filter. All four filters run on every sample, so any change the user
// makes while audio plays is a crossfade between outputs whose states are always current:
// slope changes move one order at a time in 5 ms legs, the on/off switch fades over 5 ms. The
// cutoff glides to a new frequency (about 30 ms, in log frequency, updated every sample), so the
// filters' coefficients never step audibly, however coarsely the host delivers automation.
class CutFilterBank
{
public:
    CutFilterBank() = default;
    CutFilterBank (const CutFilterBank&) = delete;
    CutFilterBank& operator= (const CutFilterBank&) = delete;

    void prepare (const juce::dsp::ProcessSpec& spec, CutFilterType filterType, CutSlope slope);
    void reset() noexcept;

    // Takes effect at once until the first block after prepare or reset; later it is a glide.
    void setCutoffFrequency (float hz) noexcept;
    void setSlope (CutSlope slope) noexcept;
    [[nodiscard]] CutSlope getSlope() const noexcept { return targetSlope; }

    // Filters the block in place; `enabled` false fades (or, right after reset, jumps) to dry.
    void process (juce::dsp::AudioBlock<float> block, bool enabled) noexcept;

    [[nodiscard]] static CutSlope sanitiseSlope (CutSlope slope) noexcept;
    [[nodiscard]] static int slopeIndex (CutSlope slope) noexcept { return static_cast<int> (sanitiseSlope (slope)); }

    [[nodiscard]] std::uint64_t getTransitionSamples() const noexcept { return transitionSamples; }
    [[nodiscard]] bool isTransitionActive() const noexcept { return transitionActive; }
    [[nodiscard]] bool isCutoffGliding() const noexcept { return cutoffGliding; }

private:
    void startNextTransitionLeg() noexcept;
    std::array<float, 3> nextSlopeWeights() noexcept;
    void advanceCutoffGlide() noexcept;
    void applyCutoff (float hz) noexcept;

    juce::dsp::FirstOrderTPTFilter<float> firstOrder;
    juce::dsp::StateVariableTPTFilter<float> secondOrder;
    juce::dsp::StateVariableTPTFilter<float> fourthOrderFirst;
    juce::dsp::StateVariableTPTFilter<float> fourthOrderSecond;
    CutFilterType type = CutFilterType::lowCut;
    CutSlope targetSlope = CutSlope::slope6;
    CutSlope currentSlope = CutSlope::slope6;
    CutSlope legFrom = CutSlope::slope6;
    CutSlope legTo = CutSlope::slope6;
    double sampleRate = 48000.0;
    std::uint64_t transitionSamples = 1;
    std::uint64_t transitionPosition = 0;
    bool transitionActive = false;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> enabledMix;
    bool enabledMixInitialised = false;

    // The cutoff glide: two one-pole stages in series (critically damped, so the frequency moves
    // without overshoot and without a corner in its path) on the natural log of the cutoff.
    float targetCutoff = 1000.0f;               // Hz (the filters' own default until it is set)
    double targetLogCutoff = 6.907755278982137; // ln 1000
    double glideFirstStage = 0.0, glideLogCutoff = 0.0;
    double glideCoefficient = 1.0;
    bool cutoffGliding = false;
    bool cutoffInitialised = false; // false until the first block after reset
    bool isPrepared = false;
};
} // namespace corvane::dsp
