/*
 * Designs one Kaiser-windowed sinc prototype and uses it both to interpolate by 16 and to decimate
 * back, through the polyphase kernels. prepare lays out upTaps transposed by phase and downTaps
 * reversed and scaled by 1/16, and sizes per-channel buffers that keep their history directly in
 * front of each new block. processUp appends the input after 63 saved samples, writes 16 outputs
 * per input into oversampled past its 1024-sample history, then keeps the last 63 inputs. The
 * caller rewrites that region in place, and processDown decimates it and moves the last 1024
 * oversampled samples to the front for the next block.
 */
#include "dsp/LinearPhaseOversampler.h"

#include "dsp/common/PolyphaseKernels.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace corvane::dsp
{
namespace
{
    constexpr double kaiserBeta = 9.04;
    // This is the middle tap of the 993-tap prototype. Each direction delays by 496 oversampled
    // samples, and the two together make 992/16 = 62 host samples.
    constexpr int prototypeCentre = 496;

    // Zeroth-order modified Bessel function of the first kind, by its power series.
    double besselI0 (double v)
    {
        const double halfSquared = (v / 2.0) * (v / 2.0);
        double sum = 1.0;
        double term = 1.0;
        // Series sum of ((v/2)^(2k))/(k!)^2, stopping once a term no longer changes the sum at
        // double precision.
        for (int k = 1; k <= 63; ++k)
        {
            term = term * halfSquared / (static_cast<double> (k) * k);
            sum += term;
            if (term < 1e-17 * sum)
                break;
        }
        return sum;
    }
} // namespace

std::vector<double> LinearPhaseOversampler::designPrototype()
{
    std::vector<double> h (prototypeLength);
    const double i0Beta = besselI0 (kaiserBeta);
    for (int k = 0; k < prototypeLength; ++k)
    {
        const double x = k - prototypeCentre;
        // Dividing by 16 puts the sinc's zeros every 16 taps (x = 16 gives t = 1), which places
        // the cutoff at the host rate's Nyquist.
        const double t = x / factor;
        const double sinc = std::abs (t) < 1e-12 ? 1.0 : std::sin (std::numbers::pi * t) / (std::numbers::pi * t);
        // The window falls to 1/I0(beta) at the two end taps, where |x| is 496.
        const double r = 1.0 - (x / prototypeCentre) * (x / prototypeCentre);
        const double window = besselI0 (kaiserBeta * (r > 0.0 ? std::sqrt (r) : 0.0)) / i0Beta;
        h[(size_t) k] = sinc * window;
    }
    // Taps with the same index mod 16 form one interpolation phase. Normalising each phase to sum
    // to 1 gives every phase unity DC gain; branch 0 has 63 taps and the other branches have 62.
    for (int branch = 0; branch < factor; ++branch)
    {
        double sum = 0.0;
        for (int k = branch; k < prototypeLength; k += factor)
            sum += h[(size_t) k];
        for (int k = branch; k < prototypeLength; k += factor)
            h[(size_t) k] /= sum;
    }
    return h;
}

void LinearPhaseOversampler::prepare (int newNumChannels, int newMaximumBlockSize)
{
    numChannels = std::clamp (newNumChannels, 1, 2);
    maximumBlockSize = std::max (newMaximumBlockSize, 1);
    vectorVariant = activeVectorVariant();
    static_assert (factor == polyphase::phases && tapsPerPhase == polyphase::tapsPerPhase);

    // Each phase's taps newest-last, stored transposed (tap m of all 16 phases side by side) so
    // the interpolation accumulates every phase at once.
    const auto h = designPrototype();
    upTaps.assign (decimatorLength, 0.0f);
    downTaps.assign (decimatorLength, 0.0f);
    for (int branch = 0; branch < factor; ++branch)
        for (int m = 0; branch + factor * m < prototypeLength; ++m)
            upTaps[(size_t) (factor * (tapsPerPhase - 1 - m) + branch)] = static_cast<float> (h[(size_t) (branch + factor * m)]);
    for (int k = 0; k < prototypeLength; ++k)
        downTaps[(size_t) (decimatorLength - 1 - k)] = static_cast<float> (h[(size_t) k] / factor);

    for (size_t c = 0; c < channels.size(); ++c)
    {
        // Holds 63 samples of history followed by room for a full block.
        channels[c].inputHistory.assign ((size_t) (maximumBlockSize + tapsPerPhase - 1), 0.0f);
        channels[c].oversampled.assign ((size_t) (factor * (maximumBlockSize + tapsPerPhase)), 0.0f);
        oversampledPointers[c] = channels[c].oversampled.data() + decimatorLength;
    }

    constexpr auto alignment = polyphase::scratchAlignment;
    const auto scratchBytes = sizeof (float) * (size_t) (factor * (maximumBlockSize + polyphase::scratchRows));
    // The extra alignment bytes leave room for std::align to find an aligned start inside the
    // vector.
    decimatorScratch.assign ((scratchBytes + alignment) / sizeof (float), 0.0f);
    void* start = decimatorScratch.data();
    auto space = decimatorScratch.size() * sizeof (float);
    decimatorRows = static_cast<float*> (std::align (alignment, scratchBytes, start, space));
}

void LinearPhaseOversampler::reset() noexcept
{
    for (auto& channel : channels)
    {
        std::fill (channel.inputHistory.begin(), channel.inputHistory.end(), 0.0f);
        std::fill (channel.oversampled.begin(), channel.oversampled.end(), 0.0f);
    }
}

int LinearPhaseOversampler::clampedCount (int numSamples) const noexcept
{
    return std::clamp (numSamples, 0, maximumBlockSize);
}

int LinearPhaseOversampler::clampedChannels (int requested) const noexcept
{
    // Returns zero channels before prepare (no taps) and for a negative request.
    return requested < 0 || upTaps.empty() ? 0 : std::min (requested, numChannels);
}

float* const* LinearPhaseOversampler::processUp (const float* const* input, int requestedChannels, int numSamples) noexcept
{
    const int n = clampedCount (numSamples);
    const int channelCount = clampedChannels (requestedChannels);
    constexpr int historyLength = tapsPerPhase - 1;

    for (int c = 0; c < channelCount; ++c)
    {
        float* history = channels[(size_t) c].inputHistory.data();
        float* out = oversampledPointers[(size_t) c];
        // The new block goes straight after the 63 samples kept from the previous block.
        std::copy (input[c], input[c] + n, history + historyLength);
        polyphase::interpolate (vectorVariant, upTaps.data(), history, n, out);
        // Keeps the last 63 inputs as history for the next call.
        std::copy (history + n, history + n + historyLength, history);
    }
    return oversampledPointers.data();
}

void LinearPhaseOversampler::processDown (float* const* output, int requestedChannels, int numSamples) noexcept
{
    const int n = clampedCount (numSamples);
    const int channelCount = clampedChannels (requestedChannels);

    for (int c = 0; c < channelCount; ++c)
    {
        float* buffer = channels[(size_t) c].oversampled.data();
        polyphase::decimate (vectorVariant, downTaps.data(), buffer, n, decimatorRows, output[c]);
        // The last 1024 oversampled samples become the decimator's history for the next block.
        std::copy (buffer + factor * n, buffer + factor * n + decimatorLength, buffer);
    }
}
} // namespace corvane::dsp
