#pragma once

#include "dsp/common/VectorVariant.h"

#include <array>
#include <vector>

namespace corvane::dsp
{
// 16x up/down sampler for the per-sample models: one 993-tap linear-phase Kaiser low-pass used
// in both directions, each polyphase branch normalised to unity gain. The round trip delays by
// exactly 62 host samples. Histories sit directly before the new data in contiguous buffers,
// so the dot products need no wrap-around arithmetic. The filters run in the widest vector
// variant the processor offers (see VectorVariant), chosen in prepare.
class LinearPhaseOversampler
{
public:
    static constexpr int factor = 16; // the polyphase kernels rely on it
    static constexpr int prototypeLength = 993;
    static constexpr int tapsPerPhase = 64;
    static constexpr int roundTripLatency = 62; // host samples
    static constexpr int oneWayLatencyOversampled = 496;

    LinearPhaseOversampler() = default;
    LinearPhaseOversampler (const LinearPhaseOversampler&) = delete;
    LinearPhaseOversampler& operator= (const LinearPhaseOversampler&) = delete;

    void prepare (int numChannels, int maximumBlockSize);
    void reset() noexcept;

    // Oversamples min(numSamples, maximumBlockSize) samples of the first channels; the returned
    // pointers hold 16 samples per input sample, to be rewritten in place before processDown.
    float* const* processUp (const float* const* input, int numChannels, int numSamples) noexcept;
    // Decimates the current oversampled block into output[c][0 .. n).
    void processDown (float* const* output, int numChannels, int numSamples) noexcept;

    // The vector variant prepare chose: the best the processor runs, or a lower one a test or
    // benchmark asked for through limitVectorVariant.
    [[nodiscard]] VectorVariant getVectorVariant() const noexcept { return vectorVariant; }

    // The 993-tap prototype, each branch summing to 1 (the whole filter to 16).
    [[nodiscard]] static std::vector<double> designPrototype();

private:
    static constexpr int decimatorLength = factor * tapsPerPhase; // 1024

    struct Channel
    {
        std::vector<float> inputHistory;
        std::vector<float> oversampled;
    };

    [[nodiscard]] int clampedCount (int numSamples) const noexcept;
    [[nodiscard]] int clampedChannels (int requested) const noexcept;

    std::array<Channel, 2> channels;
    std::array<float*, 2> oversampledPointers {};
    std::vector<float> upTaps; // entry 16 m + phase: tap m (newest-last) of each phase
    std::vector<float> downTaps;
    std::vector<float> decimatorScratch; // an aligned copy of the block the decimator reads
    float* decimatorRows = nullptr;      // its aligned start inside decimatorScratch
    VectorVariant vectorVariant = VectorVariant::baseline;
    int numChannels = 1;
    int maximumBlockSize = 1;
};
} // namespace corvane::dsp
