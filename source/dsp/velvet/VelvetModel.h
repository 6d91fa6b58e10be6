#pragma once

#include "dsp/structural/StructuralPipeline.h"
#include "dsp/velvet/VelvetTables.h"

#include <vector>

namespace corvane::dsp
{
namespace velvet_structural
{
    struct Channel : structural::PipelineChannel
    {
        std::vector<structural::BiquadState> sectionStates; // one per pre-filter section
        structural::BiquadState rawLowPassState, rawDcBlockState;
        structural::BiquadState cleanLowPassState, cleanDcBlockState;
        double envelope = 0.0; // peak envelope of this channel's RAW output
    };
} // namespace velvet_structural

// The fourth model: a scaled soft clipper c tanh(x / c) on the structural 4x pipeline, its
// voicing carried by the interpolator taps, a polynomial harmonic enhancer, and a stereo-linked
// gain reduction (instant attack, 29 ms release) on a static curve. RAW clips at 4x, clean at
// 16x. Latency: 110 host samples at every rate.
class VelvetModel : public structural::StructuralPipeline<VelvetModel, velvet_structural::Channel>
{
public:
    using Channel = velvet_structural::Channel;
    static constexpr int latencySamples = 110;

    VelvetModel() = default;
    VelvetModel (const VelvetModel&) = delete;
    VelvetModel& operator= (const VelvetModel&) = delete;

    void prepare (double sampleRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;
    void setAmount (float newAmount) noexcept;

    [[nodiscard]] double getAmount() const noexcept { return amount; }
    [[nodiscard]] double getEnvelope (int channel) const noexcept { return channels[(size_t) channel].envelope; }
    [[nodiscard]] const Channel& getChannel (int channel) const noexcept { return channels[(size_t) channel]; }

    // The gain reduction in dB of the static curve for a peak level (linear).
    [[nodiscard]] static double gainReductionDbFor (double peak) noexcept;

    // The tables a model is built from; tests pass altered ones to check what prepare refuses.
    struct Tables
    {
        const velvet_structural::RateDesign* designs = velvet_structural::rateDesigns;
        std::size_t designCount = velvet_structural::rateDesignCount;
        int curvePointCount = velvet_structural::core.curvePointCount;
    };
    void prepare (double sampleRate, int maximumBlockSize, int numChannels, const Tables& tables);

private:
    friend class structural::StructuralPipeline<VelvetModel, Channel>;

    void beginHostSample() noexcept;
    float conditionInput (int channel, float x) noexcept;
    void processSubStep (int phase, double delayedOutputGain, bool cleanRuns) noexcept;
    void cleanNonlinearityOfChannels (const double* v, double* y) const noexcept;
    void onCleanActivated() noexcept;
    void flushChannel (Channel& channel) noexcept;
    double harmonics (double level) const noexcept;

    std::vector<structural::BiquadCoefficients> preFilterSections;
    double releaseCoefficient = 0.0;
    double thresholdGain = 1.0;
    int curvePointCount = velvet_structural::core.curvePointCount;
    std::array<double, 2> heldOutput {};          // each channel's o of the current sub-step
    std::array<double, 8> clippedOfHostSample {}; // the RAW clipper of the four sub-steps (channel c at 4c + j)
    double dcBlockOutputGain = 1.0;               // the output gain the DC blockers' memories are scaled for
};
} // namespace corvane::dsp
