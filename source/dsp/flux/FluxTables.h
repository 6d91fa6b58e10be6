#pragma once

#include "dsp/structural/StructuralDesign.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

// Flux's constant tables. The filter designs (interpolator, decimator, fixed voicing sections)
// are generated into FluxTables.cpp by tools/design-tables/design_flux_tables.py.
namespace corvane::dsp::flux_structural
{
using structural::AmountLaw;
using structural::BiquadCoefficients;

struct RateDesign
{
    double sampleRate;
    std::size_t tapCount;     // 0 marks an unusable entry
    const double* taps;       // 4x interpolator, gain 4, main tap at `latency`
    const double* bellTaps;   // 3 x tapCount: change of each tap per dB of bell 1, 2, 3
    int latency;              // interpolator group delay in sub-steps
    std::array<BiquadCoefficients, 3> fixedSections; // low shelf, peak, high shelf at 4 x sampleRate
};

inline constexpr std::size_t rateDesignCount = 6;
extern const RateDesign rateDesigns[rateDesignCount];

inline constexpr std::size_t decimatorTaps = 289;
extern const double decimator[decimatorTaps];

// Interpolator latency + decimator half length: with the 12-sub-step alignment, 82 host samples.
inline constexpr int latencySum = 316;

struct Core
{
    double dryGain;
    double cubicGain;
    BiquadCoefficients harmonicLowPass; // fixed, at the oversampled rate whatever the host rate
    double dcBlockFrequency;
    double dcBlockQ;
};

inline constexpr Core core { 0.3163369773724736,
                             -0.055895737906958474,
                             { 0.02023481833507932, 0.04046963667015864, 0.02023481833507932, -1.572790032657215, 0.6537293059975323 },
                             5.0,
                             0.7517783739418261 };

struct Bell
{
    double frequencyHz, q, gainDbPerAmount;
};

inline constexpr std::array<Bell, 3> bells { { { 53.0, 0.7, 1.2 }, { 736.0, 1.39, 1.25 }, { 4545.0, 0.97, -1.0 } } };

inline constexpr AmountLaw amountLaw { -6.400005601588878, 41.25, 1.1, 3.150181267730935, -30.25, 0.6, 100.0 };

// Which exact half-step ties of the bell gains round to the larger step (bit i of word i / 64).
using TieBits = std::array<std::uint64_t, 2>;

constexpr TieBits tieBits (std::initializer_list<int> bitsSet)
{
    TieBits bits {};
    for (int i : bitsSet)
        bits[(std::size_t) i / 64] |= std::uint64_t { 1 } << (i % 64);
    return bits;
}

inline constexpr TieBits bell2TieTakesLargerStep = tieBits ({ 0,  6,  8,  12, 18, 19, 21, 22, 25, 26, 31, 33, 37, 38, 39, 44, 46, 50, 51,
                                                              52, 57, 58, 59, 63, 66, 67, 70, 71, 73, 77, 78, 80, 82, 85, 89, 92, 93, 99 });
inline constexpr TieBits bell3TieTakesLargerStep = tieBits ({ 3,  4,  5,  9,  10, 11, 12, 16, 17, 18, 21, 22, 23, 24, 30, 31, 42,
                                                              43, 44, 45, 46, 59, 72, 78, 79, 84, 85, 86, 91, 92, 97, 98, 99 });

constexpr bool isBitSet (const TieBits& bits, int i)
{
    return ((bits[(std::size_t) i / 64] >> (i % 64)) & 1u) != 0;
}
} // namespace corvane::dsp::flux_structural
