#pragma once

#include "dsp/common/PeakingSection.h"
#include "support/Spectrum.h"

#include <complex>
#include <functional>

namespace corvane::test
{
// Response of a peaking section as stored (float coefficients) at f Hz, computed in double.
inline std::complex<double> sectionResponse (const corvane::dsp::PeakingSection::Coefficients& k, double f, double rate)
{
    const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * f / rate);
    const auto z2 = z1 * z1;
    return ((double) k.b0 + (double) k.b1 * z1 + (double) k.b2 * z2) / (1.0 + (double) k.a1 * z1 + (double) k.a2 * z2);
}

// Steady-state gain in dB of a per-sample processor for a sine of f Hz.
inline double measuredGainDb (const std::function<float (float)>& process, double f, double rate)
{
    const int n = (int) rate;
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
        out[(size_t) i] = process (0.5f * (float) std::sin (2.0 * std::numbers::pi * f / rate * i));
    const int settle = n / 6;
    return 20.0 * std::log10 (toneAmplitude (out.data() + settle, n - settle, f / rate) / 0.5);
}
} // namespace corvane::test
