// Lustre's cross-band residual heard through the host: the sidebands it puts around a treble tone
// whose phase partner is a bass tone. Figures that are measured rather than derived are printed
// with a [measured] tag.

#include "support/RenderFixture.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

using corvane::test::RenderFixture;
using namespace corvane::test;

namespace
{
constexpr int latency = 110;

double toDb (double x)
{
    return 20.0 * std::log10 (std::max (x, 1e-30));
}

// Amplitude of the component at f Hz in n samples, from a Hann-windowed spectrum.
double hannAmplitude (const float* x, int n, double f, double rate)
{
    std::vector<double> windowed ((size_t) n);
    double windowSum = 0.0;
    for (int k = 0; k < n; ++k)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * k / n);
        windowed[(size_t) k] = w * x[k];
        windowSum += w;
    }
    return 2.0 * std::abs (dtft (windowed.data(), n, f / rate)) / windowSum;
}

juce::AudioBuffer<float> bassAndTreble (double rate, double seconds, double bassPeak, double treblePeak)
{
    const int numSamples = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / rate;
        const auto x =
            (float) (bassPeak * std::sin (2.0 * std::numbers::pi * 60.0 * t) + treblePeak * std::sin (2.0 * std::numbers::pi * 7000.0 * t));
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, x);
    }
    return buffer;
}
} // namespace

// 60 Hz and 7 kHz are the corners of the residual's two all-pass filters, so its phase signals are
// exact quadrature pairs and each harmonic column n of its tables turns the treble into a pair of
// sidebands at 7000 +- 60 n Hz. A bass at peak 0.01 opens the presence gate fully and keeps the
// level blend on the quiet set; the treble at peak 0.005 keeps the high-band curve linear. At 50 %
// the sidebands at 7000 +- 120 Hz come from the second-order column of the four quiet tables:
// with P, Q, C, D its production, quadrature, carrier-quadrature and dual-quadrature entries, the
// lower one is |(P + D) + j (C - Q)| / 2 and the upper one |(P - D) + j (Q + C)| / 2 of the treble
// after the residual's 4 kHz high-pass (-0.05 dB), against a carrier that the curves lift by 1.347
// at 7 kHz: -31.8 and -32.5 dBc.
TEST_F (RenderFixture, LustreResidualSidebandsAroundATrebleToneOverABassTone)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        writeWav (file ("tones.wav"), bassAndTreble (rate, 1.6, 0.010, 0.005), rate);
        const auto output =
            renderToBuffer ({ "--in", file ("tones.wav").getFullPathName(), "--set", "model=Lustre", "--set", "saturation=50" });
        ASSERT_GE (output.getNumSamples(), (int) (1.5 * rate) + latency);

        // One second from 0.5 s on, when the level detector has settled: 1 Hz bins.
        const float* x = output.getReadPointer (0) + (int) (0.5 * rate) + latency;
        const int n = (int) rate;
        const double carrier = hannAmplitude (x, n, 7000.0, rate);
        const double lowerDbc = toDb (hannAmplitude (x, n, 6880.0, rate) / carrier);
        const double upperDbc = toDb (hannAmplitude (x, n, 7120.0, rate) / carrier);
        std::cout << "[measured] Lustre at 50 %, 60 Hz at 0.010 + 7 kHz at 0.005, " << rate << " Hz: sidebands at 6880 Hz " << lowerDbc
                  << " dBc, 7120 Hz " << upperDbc << " dBc" << std::endl;
        EXPECT_NEAR (lowerDbc, -31.7, 1.5) << rate;
        EXPECT_NEAR (upperDbc, lowerDbc, 3.0) << rate;
    }
}
