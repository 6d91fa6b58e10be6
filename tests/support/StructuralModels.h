#pragma once

#include "support/Spectrum.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

// Helpers for the tests of the structural models (Flux, Velvet), which share one interface.
namespace corvane::test
{
// Magnitude in dB of a tap table at a frequency given as a fraction of its rate, relative to `gain`.
inline double magnitudeDb (const double* taps, int n, double normalisedFrequency, double gain = 1.0)
{
    return 20.0 * std::log10 (std::abs (dtft (taps, n, normalisedFrequency)) / gain);
}

inline std::vector<float> sine (double frequency, double rate, float amplitude, int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * frequency / rate * i);
    return x;
}

// Processes a mono signal through a prepared model in blocks.
template <typename Model>
std::vector<float> run (Model& model, std::vector<float> signal, int blockSize = 64)
{
    for (size_t start = 0; start < signal.size(); start += (size_t) blockSize)
    {
        float* channel = signal.data() + start;
        model.process (&channel, 1, (int) std::min<size_t> ((size_t) blockSize, signal.size() - start));
    }
    return signal;
}

// A model prepared at `rate` that starts on the given amount and mode.
template <typename Model>
std::unique_ptr<Model> preparedModel (double rate, float amount = 0.0f, bool raw = false, int channels = 1)
{
    auto model = std::make_unique<Model>();
    model->setAmount (amount);
    model->setRaw (raw);
    model->prepare (rate, 512, channels);
    return model;
}
} // namespace corvane::test
