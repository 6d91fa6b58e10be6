// The oversampler's filter measured through the object: impulses for the responses, sines for
// image rejection in both directions.

#include "dsp/LinearPhaseOversampler.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

using corvane::dsp::LinearPhaseOversampler;
using namespace corvane::test;

namespace
{
constexpr int factor = LinearPhaseOversampler::factor;

double toDb (double x)
{
    return 20.0 * std::log10 (x);
}

// The interpolation filter at the oversampled rate: what processUp makes of a unit impulse.
std::vector<float> upsampledImpulseResponse()
{
    LinearPhaseOversampler oversampler;
    oversampler.prepare (1, 64);
    std::vector<float> response;
    std::vector<float> input (64, 0.0f);
    input[0] = 1.0f;
    for (int block = 0; block < 2; ++block)
    {
        const float* in = input.data();
        const float* up = oversampler.processUp (&in, 1, 64)[0];
        response.insert (response.end(), up, up + factor * 64);
        input[0] = 0.0f;
    }
    return response;
}

// Gain of the interpolation filter at f (fraction of the host rate), relative to its DC gain.
double filterGainDb (const std::vector<float>& h, double f)
{
    return toDb (std::abs (dtft (h.data(), (int) h.size(), f / factor)) / factor);
}
} // namespace

TEST (LinearPhaseOversamplerResponseTest, FilterPassbandTransitionAndStopband)
{
    const auto h = upsampledImpulseResponse();
    double worstPassband = 0.0;
    for (double f = 0.0; f <= 0.4535; f += 0.0005)
        worstPassband = std::max (worstPassband, std::abs (filterGainDb (h, f)));
    EXPECT_LT (worstPassband, 0.0003);
    EXPECT_NEAR (filterGainDb (h, 0.47), -0.18, 0.02);
    EXPECT_NEAR (filterGainDb (h, 0.5), -6.02, 0.01);
    EXPECT_NEAR (filterGainDb (h, 0.52), -20.4, 0.2);

    EXPECT_LT (filterGainDb (h, 0.55), -92.0);
    double worstStopband = -300.0, worstFrequency = 0.0;
    for (double f = 0.55; f <= 8.0; f += 0.0005)
        if (const double g = filterGainDb (h, f); g > worstStopband)
            worstStopband = g, worstFrequency = f;
    // Kaiser beta 9.04 puts the highest sidelobes near -91 dB.
    EXPECT_LT (worstStopband, -90.5);
    std::cout << "[measured] oversampler: passband ripple " << worstPassband << " dB up to 0.4535 fs, " << filterGainDb (h, 0.55)
              << " dB at 0.55 fs, highest stopband sidelobe " << worstStopband << " dB at " << worstFrequency << " fs" << std::endl;
}

TEST (LinearPhaseOversamplerResponseTest, RoundTripIsFlatThroughTheAudioBand)
{
    LinearPhaseOversampler oversampler;
    oversampler.prepare (1, 256);
    std::vector<float> signal (256, 0.0f);
    signal[0] = 1.0f;
    float* channel = signal.data();
    oversampler.processUp (&channel, 1, 256);
    oversampler.processDown (&channel, 1, 256);

    double worst = 0.0;
    for (double f = 0.0; f <= 0.4535; f += 0.0005)
        worst = std::max (worst, std::abs (toDb (std::abs (dtft (signal.data(), 256, f)))));
    EXPECT_LT (worst, 0.0006);
}

TEST (LinearPhaseOversamplerResponseTest, ImagesAreRejectedBothWays)
{
    constexpr int n = 4096;
    // Up: a sine at 0.45 fs leaves an image at 0.55 fs in the oversampled signal.
    {
        LinearPhaseOversampler oversampler;
        oversampler.prepare (1, n);
        std::vector<float> sine (n);
        for (int i = 0; i < n; ++i)
            sine[(size_t) i] = (float) std::sin (2.0 * std::numbers::pi * 0.45 * i);
        const float* in = sine.data();
        const float* up = oversampler.processUp (&in, 1, n)[0];
        const int settled = factor * 128;
        const double wanted = toneAmplitude (up + settled, factor * n - settled, 0.45 / factor);
        const double image = toneAmplitude (up + settled, factor * n - settled, 0.55 / factor);
        EXPECT_NEAR (wanted, 1.0, 1e-3);
        EXPECT_LT (toDb (image / wanted), -92.0);
    }
    // Down: a component at 0.55 fs in the oversampled signal would alias to 0.45 fs.
    {
        LinearPhaseOversampler oversampler;
        oversampler.prepare (1, n);
        std::vector<float> host (n, 0.0f);
        float* channel = host.data();
        float* up = oversampler.processUp (&channel, 1, n)[0];
        for (int m = 0; m < factor * n; ++m)
            up[m] = (float) std::sin (2.0 * std::numbers::pi * 0.55 / factor * m);
        oversampler.processDown (&channel, 1, n);
        const double alias = toneAmplitude (host.data() + 128, n - 128, 0.45);
        EXPECT_LT (toDb (alias), -92.0);
    }
}
