#pragma once

#include "dsp/structural/StructuralDesign.h"

#include <array>
#include <cstddef>

// Velvet's constant tables. The interpolators and the decimator are generated into
// VelvetTables.cpp by tools/design-tables/design_velvet_tables.py.
namespace corvane::dsp::velvet_structural
{
using structural::AmountLaw;
using structural::BiquadCoefficients;

struct RateDesign
{
    double sampleRate;
    std::size_t tapCount;               // 0 marks an unusable entry
    const double* taps;                 // 4x interpolator with the voicing, gain 4, main tap at `latency`
    int latency;                        // main tap position in sub-steps
    std::size_t sectionCount;           // host-rate pre-filter sections (none in the shipped designs)
    const BiquadCoefficients* sections;
};

inline constexpr std::size_t rateDesignCount = 6;
extern const RateDesign rateDesigns[rateDesignCount];

inline constexpr std::size_t decimatorTaps = 421;
extern const double decimator[decimatorTaps];

// Interpolator latency + decimator half length: with the 12-sub-step alignment, 110 host samples.
inline constexpr int latencySum = 428;

struct Core
{
    double clipLevel;
    std::array<double, 4> harmonicGains; // multiply l^2, l^3, l^4, l^5
    BiquadCoefficients harmonicLowPass;  // fixed, at the oversampled rate whatever the host rate
    double dcBlockFrequency;
    double dcBlockQ;
    double releaseSeconds;
    double thresholdDb;
    double curveStepDb;
    int curvePointCount;
    std::array<double, 16> curveGainReductionDb; // point i: reduction at i curve steps above the threshold
};

inline constexpr Core core { 2.412275613064038,
                             { -0.04099143901749489, -0.2762592887477946, 0.01643597988232177, 0.050557521660579786 },
                             { 0.02023481833507932, 0.04046963667015864, 0.02023481833507932, -1.572790032657215, 0.6537293059975323 },
                             5.0,
                             0.7517783739418261,
                             0.029314877528469497,
                             -4.819243497523053,
                             2.0,
                             11,
                             { 0.0, 0.5, 1.2, 2.3, 3.5, 4.8, 6.3, 7.8, 9.4, 11.1, 12.7 } };

inline constexpr AmountLaw amountLaw { -16.235706990893863, 43.7, 1.1, 15.751452036673905, -27.0, 0.55, 100.0 };
} // namespace corvane::dsp::velvet_structural
