#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace corvane::test
{
// The DTFT of a finite sequence at a frequency given as a fraction of its sample rate.
template <typename Sample>
std::complex<double> dtft (const Sample* x, int n, double normalisedFrequency)
{
    std::complex<double> sum = 0.0;
    const double w = -2.0 * std::numbers::pi * normalisedFrequency;
    for (int k = 0; k < n; ++k)
        sum += (double) x[k] * std::polar (1.0, w * k);
    return sum;
}

// 4-term Blackman-Harris window (sidelobes below -92 dB, falling away from the main lobe).
inline std::vector<double> blackmanHarris (int n)
{
    std::vector<double> w ((size_t) n);
    for (int k = 0; k < n; ++k)
    {
        const double p = 2.0 * std::numbers::pi * k / (n - 1);
        w[(size_t) k] = 0.35875 - 0.48829 * std::cos (p) + 0.14128 * std::cos (2 * p) - 0.01168 * std::cos (3 * p);
    }
    return w;
}

// Amplitude of a steady sinusoidal component of the given normalised frequency, estimated with a
// Blackman-Harris window over the whole sequence.
inline double toneAmplitude (const float* x, int n, double normalisedFrequency)
{
    const auto w = blackmanHarris (n);
    std::complex<double> sum = 0.0;
    double windowSum = 0.0;
    const double phaseStep = -2.0 * std::numbers::pi * normalisedFrequency;
    for (int k = 0; k < n; ++k)
    {
        sum += w[(size_t) k] * x[k] * std::polar (1.0, phaseStep * k);
        windowSum += w[(size_t) k];
    }
    return 2.0 * std::abs (sum) / windowSum;
}

// Blackman-Harris windowed amplitude spectrum, bins 0..n/2 of a power-of-two length n, scaled so
// that a sine reads its amplitude at its bin.
inline std::vector<double> amplitudeSpectrum (const float* x, int n)
{
    const auto w = blackmanHarris (n);
    std::vector<float> data ((size_t) (2 * n), 0.0f);
    double windowSum = 0.0;
    for (int k = 0; k < n; ++k)
    {
        data[(size_t) k] = static_cast<float> (w[(size_t) k] * x[k]);
        windowSum += w[(size_t) k];
    }
    juce::dsp::FFT fft (juce::roundToInt (std::log2 (n)));
    fft.performFrequencyOnlyForwardTransform (data.data(), true);
    std::vector<double> amplitudes ((size_t) n / 2 + 1);
    for (size_t k = 0; k < amplitudes.size(); ++k)
        amplitudes[k] = 2.0 * data[k] / windowSum;
    return amplitudes;
}
} // namespace corvane::test
