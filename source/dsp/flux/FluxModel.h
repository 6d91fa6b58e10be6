#pragma once

#include "dsp/flux/FluxTables.h"
#include "dsp/structural/StructuralPipeline.h"

#include <array>
#include <vector>

namespace corvane::dsp
{
namespace flux_structural
{
    struct Channel : structural::PipelineChannel
    {
        std::vector<double> preDriveHistory; // voiced 4x signal before the drive gain, L = 13
        std::array<structural::BiquadState, 3> fixedStates;
        std::array<structural::BiquadState, 3> bellStates;
        structural::BiquadState lowPassState;
        structural::BiquadState dcBlockState;
    };
} // namespace flux_structural

// The third model: a tanh saturator on the structural 4x pipeline, with a fixed voicing and three
// amount-dependent bells before the drive, a cubic harmonic enhancer after the nonlinearity, and
// a fixed dry blend. RAW runs tanh at 4x, aliasing included; clean runs its first-order
// antiderivative at 16x. Latency: 82 host samples at every rate.
class FluxModel : public structural::StructuralPipeline<FluxModel, flux_structural::Channel>
{
public:
    using Channel = flux_structural::Channel;
    static constexpr int latencySamples = 82;

    FluxModel() = default;
    FluxModel (const FluxModel&) = delete;
    FluxModel& operator= (const FluxModel&) = delete;

    void prepare (double sampleRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;
    void setAmount (float newAmount) noexcept;
    void setVoicing (const std::array<double, 3>& gainsDb) noexcept;

    [[nodiscard]] const std::array<double, 3>& getTargetVoicing() const noexcept { return targetVoicing; }
    [[nodiscard]] const std::array<double, 3>& getCurrentVoicing() const noexcept { return currentVoicing; }
    [[nodiscard]] double getAmount() const noexcept { return amount; }

    // The bell gains in dB for an accepted amount, rounded to 0.01 dB as the voicing tables do.
    static std::array<double, 3> bellTargetsFor (double acceptedAmount) noexcept;

private:
    friend class structural::StructuralPipeline<FluxModel, Channel>;

    void beginHostSample() noexcept;
    float conditionInput (int, float x) const noexcept { return x; }
    void processSubStep (int phase, double delayedOutputGain, bool cleanRuns) noexcept;
    void cleanNonlinearityOfChannels (const double* v, double* y) noexcept;
    void onCleanActivated() noexcept {}
    void flushChannel (Channel& channel) noexcept;

    std::vector<double> baseTaps;
    std::array<std::vector<double>, 3> bellTapDeltas;
    std::array<structural::BiquadCoefficients, 3> fixedSectionCoefficients;
    std::array<structural::BiquadCoefficients, 3> bellSections;
    structural::BiquadCoefficients harmonicLowPass;
    std::array<double, 3> currentVoicing {}, targetVoicing {}, voicingStep {};
    std::array<structural::TanhAntiderivativeState, 2> cleanAntiderivatives {}; // the clean nonlinearity's memory, per channel
    std::array<double, 8> rawOfHostSample {}; // the RAW nonlinearity of the four sub-steps (channel c at 4c + j)
};
} // namespace corvane::dsp
