#include "dsp/lustre/LustreCrossBandResidual.h"
#include "dsp/lustre/LustreModel.h"
#include "dsp/lustre/LustrePresenceContour.h"
#include "support/ContourResponse.h"
#include "support/VectorVariantLimit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <numbers>

using corvane::dsp::LustreCrossBandResidual;
using corvane::dsp::LustreModel;
using corvane::dsp::LustrePresenceContour;
using namespace corvane::test;

namespace
{
float mainCurve (float x, float amount) { return LustreModel::processSample (x, amount); }
float highCurve (float x, float amount) { return LustreModel::processHighSample (x, amount); }
} // namespace

TEST (LustreModelTest, ReferencePointsOfTheCurves)
{
    // 0.19897766 + (1 - 0.707946) * 0.21541557 on the tail of curve 4.
    EXPECT_FLOAT_EQ (mainCurve (1.0f, 1.0f), 0.26189065f);
    EXPECT_FLOAT_EQ (mainCurve (-1.0f, 1.0f), -0.26189065f);

    // A knot input returns the knot's level (curve i at amount i / 4); the main family is checked
    // above the quiet region, where the spline is the curve.
    const std::tuple<bool, float, float, float> knots[] {
        { true, 0.125893f, 0.5f, 0.12161003f },   { true, 0.707946f, 0.0f, 0.64078987f }, { true, 0.251189f, 0.75f, 0.10770766f },
        { true, 0.031623f, 1.0f, 0.0703843f },    { true, 0.501187f, 0.25f, 0.34688255f }, { false, 0.031623f, 0.75f, 0.07294784f },
        { false, 0.001f, 1.0f, 0.00595f },         { false, 0.707946f, 0.5f, 0.6097422f },  { false, 0.015849f, 0.0f, 0.016086735f },
    };
    for (const auto& [main, x, amount, level] : knots)
    {
        EXPECT_FLOAT_EQ (main ? mainCurve (x, amount) : highCurve (x, amount), level) << x << " at " << amount;
        EXPECT_FLOAT_EQ (main ? mainCurve (-x, amount) : highCurve (-x, amount), -level) << x << " at " << amount;
    }
    // The high-band curve 0 is the plain gain 1.015 up to the last knot.
    for (float x : { 0.0005f, 0.02f, 0.3f, 0.7f })
        EXPECT_NEAR (highCurve (x, 0.0f), 1.015f * x, 1e-6f);
}

// One knot of each curve of both families, away from the knots checked above: its level, its
// slope (the one-sided derivative just above the knot, second-order accurate) and the curve's
// tail slope above -3 dBFS. With curve i at amount i / 4 no neighbouring curve is mixed in.
TEST (LustreModelTest, LevelsSlopesAndTailsOfEveryCurve)
{
    struct Case
    {
        bool main;
        int curve;
        float knot, level, slope, tailSlope;
    };
    const Case cases[] {
        { true, 0, 0.251189f, 0.23587102f, 0.92340046f, 0.936f },      { true, 1, 0.063096f, 0.06108389f, 0.9474988f, 0.58f },
        { true, 2, 0.501187f, 0.18642707f, 0.1669405f, 0.19631085f },  { true, 3, 0.125893f, 0.09078897f, 0.085743636f, 0.23308288f },
        { true, 4, 0.031623f, 0.0703843f, 0.20131567f, 0.21541557f },  { false, 0, 0.501187f, 0.5087048f, 1.0149999f, 1.015f },
        { false, 1, 0.031623f, 0.03057271f, 0.93835884f, 1.0725378f }, { false, 2, 0.251189f, 0.2571231f, 0.52392066f, 0.16884723f },
        { false, 3, 0.063096f, 0.12590432f, 0.8961247f, 0.5008486f },  { false, 4, 0.125893f, 0.1488203f, 0.18711294f, 0.4167443f },
    };
    for (const auto& c : cases)
    {
        const float amount = 0.25f * (float) c.curve;
        const auto curve = [&] (float x) { return (double) (c.main ? mainCurve (x, amount) : highCurve (x, amount)); };
        const auto where = juce::String (c.main ? "main" : "high") + " curve " + juce::String (c.curve);
        EXPECT_FLOAT_EQ ((float) curve (c.knot), c.level) << where;

        const float step = 1e-4f;
        const double slope = (-3.0 * curve (c.knot) + 4.0 * curve (c.knot + step) - curve (c.knot + 2.0f * step)) / (2.0 * (double) step);
        EXPECT_NEAR (slope, c.slope, 2e-3 * c.slope + 1e-3) << where;

        EXPECT_NEAR ((curve (4.0f) - curve (2.0f)) / 2.0, c.tailSlope, 1e-5) << where;
    }

    // The main family's quiet polynomials at half and nine tenths of -36 dBFS, one row each.
    const std::array<std::pair<float, float>, 5> quietLevels { { { 0.0074818935f, 0.013467270f },
                                                                 { 0.0077248270f, 0.013901790f },
                                                                 { 0.0107233115f, 0.019247267f },
                                                                 { 0.0227400776f, 0.039052466f },
                                                                 { 0.0547064343f, 0.065986204f } } };
    for (int curve = 0; curve < 5; ++curve)
    {
        const float amount = 0.25f * (float) curve;
        EXPECT_NEAR (mainCurve (0.5f * 0.015849f, amount), quietLevels[(size_t) curve].first, 1e-6) << curve;
        EXPECT_NEAR (mainCurve (0.9f * 0.015849f, amount), quietLevels[(size_t) curve].second, 1e-5) << curve;
    }
}

TEST (LustreModelTest, AmountCrossfadesNeighbouringCurves)
{
    juce::Random random (8);
    for (int i = 0; i < 2000; ++i)
    {
        const float x = 2.0f * random.nextFloat() - 1.0f;
        for (auto curve : { &mainCurve, &highCurve })
        {
            EXPECT_NEAR (curve (x, 0.375f), 0.5f * (curve (x, 0.25f) + curve (x, 0.5f)), 1e-6f) << x;
            EXPECT_EQ (curve (x, 1.7f), curve (x, 1.0f));
            EXPECT_EQ (curve (x, -0.3f), curve (x, 0.0f));
            EXPECT_EQ (curve (-x, 0.6f), -curve (x, 0.6f)); // odd symmetry
            EXPECT_EQ (curve (8.5f * (x > 0 ? 1.0f : -1.0f), 0.6f), curve (8.0f * (x > 0 ? 1.0f : -1.0f), 0.6f));
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (mainCurve (nan, 0.5f), 0.0f);
    EXPECT_EQ (mainCurve (0.5f, nan), 0.0f);
    EXPECT_EQ (std::signbit (mainCurve (0.0f, 0.5f)), false);
}

// Below -36 dBFS the main family's quiet polynomial is the curve; it meets the spline at
// 0.015849 in value and, within a few percent, in slope.
TEST (LustreModelTest, QuietPolynomialJoinsTheSplineContinuously)
{
    constexpr float join = 0.015849f;
    constexpr float step = 2e-5f;
    for (float amount : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
    {
        const float below = mainCurve (join, amount);                 // polynomial
        const float above = mainCurve (std::nextafter (join, 1.0f), amount); // spline
        EXPECT_NEAR (below, above, 2e-3f * std::abs (above) + 1e-7f) << amount;
        const float slopeBelow = (mainCurve (join, amount) - mainCurve (join - step, amount)) / step;
        const float slopeAbove = (mainCurve (join + step, amount) - mainCurve (std::nextafter (join, 1.0f), amount)) / step;
        EXPECT_NEAR (slopeBelow, slopeAbove, 0.05f * std::abs (slopeAbove) + 0.02f) << amount;
    }
    // The quiet region is the polynomial, not a line: curve 4 bends well before -36 dBFS.
    EXPECT_LT (mainCurve (0.01f, 1.0f), 7.0f * 0.01f * 0.9f);
}

// The engine evaluates both families in one call, and over blocks in vector lanes (with and
// without the AVX-512 lanes, where the processor has them); every way must give exactly what the
// two separate evaluations give, for inputs anywhere on the curves, on knots, outside them and
// not finite.
TEST (LustreModelTest, BothFamiliesAtOnceEqualTheSeparateCalls)
{
    juce::Random random (5);
    std::vector<float> inputs { 0.0f, -0.0f, 0.015849f, 0.707946f, -0.125893f, 0.001f, 8.5f, -8.5f, std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity() };
    for (int i = 0; i < 2000; ++i)
        inputs.push_back ((random.nextFloat() - 0.5f) * std::pow (10.0f, 2.0f * random.nextFloat() - 2.0f));
    for (float amount : { 0.0f, 0.3f, 0.5f, 0.999f, 1.0f, 1.5f, -0.1f })
    {
        for (float x : inputs)
        {
            const auto both = LustreModel::processBothSamples (x, amount);
            ASSERT_EQ (std::bit_cast<std::uint32_t> (both.main), std::bit_cast<std::uint32_t> (LustreModel::processSample (x, amount))) << x;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (both.high), std::bit_cast<std::uint32_t> (LustreModel::processHighSample (x, amount)))
                << x;
        }
        for (int v = 0; v <= static_cast<int> (corvane::dsp::supportedVectorVariant()); ++v)
        {
            const auto variant = static_cast<corvane::dsp::VectorVariant> (v);
            ScopedVectorVariantLimit limit (variant);
            const std::vector<float> amounts (inputs.size(), amount);
            std::vector<float> main (inputs.size()), high (inputs.size());
            // An uneven length, so the last run of lanes is a partial one.
            const int n = (int) inputs.size() - 3;
            LustreModel::processBlock (inputs.data(), amounts.data(), n, main.data(), high.data());
            for (int i = 0; i < n; ++i)
            {
                const auto both = LustreModel::processBothSamples (inputs[(size_t) i], amount);
                ASSERT_EQ (std::bit_cast<std::uint32_t> (main[(size_t) i]), std::bit_cast<std::uint32_t> (both.main))
                    << corvane::dsp::vectorVariantName (variant) << " " << inputs[(size_t) i];
                ASSERT_EQ (std::bit_cast<std::uint32_t> (high[(size_t) i]), std::bit_cast<std::uint32_t> (both.high))
                    << corvane::dsp::vectorVariantName (variant) << " " << inputs[(size_t) i];
            }
        }
    }
}

namespace
{
constexpr double hostRate = 48000.0;

std::complex<double> designedPresence (int snapshot, double f)
{
    const auto body = LustrePresenceContour::makePeak (hostRate, 3100, 0.63, LustrePresenceContour::bodyGainDb (snapshot));
    const auto presence = LustrePresenceContour::makePeak (hostRate, 8600, 1.2, LustrePresenceContour::presenceGainDb (snapshot));
    return sectionResponse (body, f, hostRate) * sectionResponse (presence, f, hostRate);
}
} // namespace

TEST (LustrePresenceContourTest, MeasuredResponseIsTheCascadeOfItsPeaks)
{
    for (const auto& [amount, snapshot] : { std::pair { 0.0f, 0 }, std::pair { 0.5f, 2 }, std::pair { 1.0f, 4 }, std::pair { 1.5f, 4 } })
        for (double f : { 200.0, 1000.0, 2000.0, 3100.0, 5000.0, 8600.0, 12000.0, 18000.0 })
        {
            LustrePresenceContour contour;
            contour.prepare (hostRate);
            const double measured = measuredGainDb ([&] (float x) { return contour.processSample (0, x, amount); }, f, hostRate);
            EXPECT_NEAR (measured, 20.0 * std::log10 (std::abs (designedPresence (snapshot, f))), 0.01) << amount << " at " << f;
        }
    // Not transparent at amount 0. The sections overlap, so at 8.6 kHz the combined response is
    // not the presence peak's own gain; at 3.1 kHz it is close to the body peak's.
    EXPECT_NEAR (20.0 * std::log10 (std::abs (designedPresence (0, 3100))), 0.4, 0.05);
    EXPECT_NEAR (20.0 * std::log10 (std::abs (designedPresence (4, 3100))), -1.5, 0.1);

    LustrePresenceContour contour;
    contour.prepare (hostRate);
    EXPECT_EQ (contour.processSample (2, 0.25f, 0.5f), 0.25f); // no such channel: passed through
}

namespace
{
constexpr double oversampledRate = 16 * hostRate;

std::unique_ptr<LustreCrossBandResidual> preparedResidual (double rate = hostRate)
{
    auto residual = std::make_unique<LustreCrossBandResidual>();
    residual->prepare (rate, 16 * rate);
    return residual;
}

// |H| of the residual's treble band (two high-pass sections at 4 kHz) at f Hz.
double trebleGain (double rate, double f)
{
    double gain = 1.0;
    for (double q : { 0.541196100146197, 1.306562964876377 })
    {
        const auto k = LustreCrossBandResidual::makeFilter (rate, 4000.0, q, LustreCrossBandResidual::FilterType::highPass);
        const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * f / rate);
        gain *= std::abs ((k.b0 + k.b1 * z1 + k.b2 * z1 * z1) / (1.0 + k.a1 * z1 + k.a2 * z1 * z1));
    }
    return gain;
}

// Peak residual for a steady 10 kHz sine of amplitude a (no bass: the quiet set, gates closed).
double cubicPeak (double hostSampleRate, float amplitude, float amount)
{
    auto residual = preparedResidual (hostSampleRate);
    const double rate = 16 * hostSampleRate;
    float peak = 0.0f;
    // Long enough for the level detector to forget the onset (its smoothing is a 10 Hz low-pass).
    for (int i = 0; i < (int) (0.3 * rate); ++i)
    {
        const float x = amplitude * (float) std::sin (2.0 * std::numbers::pi * 10000.0 / rate * i);
        const float y = residual->processSample (0, x, amount);
        if (i > (int) (0.25 * rate))
            peak = std::max (peak, std::abs (y));
    }
    return peak;
}
} // namespace

TEST (LustreCrossBandResidualTest, SilenceGivesNothing)
{
    auto residual = preparedResidual();
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ (residual->processSample (0, 0.0f, (i % 100) / 99.0f), 0.0f);
    EXPECT_EQ (residual->processSample (2, 0.5f, 0.5f), 0.0f);
    LustreCrossBandResidual unprepared;
    EXPECT_EQ (unprepared.processSample (0, 0.5f, 0.5f), 0.0f);
}

// On quiet material at amount 0 only the cubic term of the treble is left; its coefficient comes
// from the 48 kHz set at and below 48 kHz, the 96 kHz set at and above 96 kHz, and a blend between.
TEST (LustreCrossBandResidualTest, CubicTermAndRateSets)
{
    const std::pair<double, double> cases[] {
        { 44100.0, 0.040533 }, { 48000.0, 0.040533 }, { 72000.0, 0.5 * (0.040533 + 0.0341) }, { 96000.0, 0.0341 }, { 192000.0, 0.0341 },
    };
    for (auto [rate, coefficient] : cases)
    {
        const double h = 1.0 * trebleGain (16 * rate, 10000.0);
        EXPECT_NEAR (cubicPeak (rate, 1.0f, 0.0f), coefficient * h * h * h, 2e-4) << rate;
    }
    // The cubic term fades out towards amount 0.5.
    EXPECT_NEAR (cubicPeak (48000.0, 1.0f, 0.25f), 0.5 * 0.040533 * std::pow (trebleGain (oversampledRate, 10000.0), 3), 2e-4);
    EXPECT_LT (cubicPeak (48000.0, 1.0f, 0.5f), 1e-6);
}

namespace
{
struct Sidebands
{
    double lower, upper;
};

// The residual of a 60 Hz bass tone plus a quiet 7 kHz treble tone. Both sit at the corners of
// the residual's all-pass filters, so its phase signals are exact quadrature pairs: c = cos p and
// s = sin p of the bass phase p, hence T(n)(c) = cos np and s U(n-1)(c) = sin np, and the treble
// and its shifted copy are cos q and sin q. With P, Q, C and D the order-n entries of the
// production, quadrature, carrier-quadrature and dual-quadrature tables,
//     J h + hs K = sum over n of (P cos np + Q sin np) cos q + (C cos np + D sin np) sin q,
// so the sideband at q - np has the amplitude |(P + D) + j (C - Q)| / 2 and the one at q + np
// |(P - D) + j (Q + C)| / 2, relative to the treble after the residual's high-pass.
class TwoToneResponse
{
public:
    TwoToneResponse (double hostSampleRate, float bassPeak, float amount) : rate (16 * hostSampleRate)
    {
        constexpr float treblePeak = 0.001f; // small, so that little of it leaks into the phase signals
        auto residual = preparedResidual (hostSampleRate);
        const int settle = (int) (0.25 * rate), length = (int) (0.25 * rate); // 4 Hz bins: every sideband on one
        windowed.resize ((size_t) length);
        for (int i = 0; i < settle + length; ++i)
        {
            const double t = i / rate;
            const auto x = (float) (bassPeak * std::sin (2.0 * std::numbers::pi * 60.0 * t) +
                                    treblePeak * std::sin (2.0 * std::numbers::pi * 7000.0 * t));
            const float y = residual->processSample (0, x, amount);
            if (i >= settle)
            {
                const double hann = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (i - settle) / length);
                windowed[(size_t) (i - settle)] = hann * y;
                windowSum += hann;
            }
        }
        treble = treblePeak * trebleGain (rate, 7000.0);
    }

    Sidebands sidebands (int order) const
    {
        return { amplitude (7000.0 - 60.0 * order) / treble, amplitude (7000.0 + 60.0 * order) / treble };
    }

private:
    std::vector<double> windowed;
    double rate, windowSum = 0.0, treble = 0.0;

    // Amplitude of the component at f Hz in the Hann-windowed output.
    double amplitude (double f) const
    {
        const auto step = std::polar (1.0, -2.0 * std::numbers::pi * f / rate);
        std::complex<double> phasor = 1.0, sum = 0.0;
        for (double x : windowed)
        {
            sum += x * phasor;
            phasor *= step;
        }
        return 2.0 * std::abs (sum) / windowSum;
    }
};
} // namespace

// Every row of the four harmonic tables, seen through the sidebands of its second- and
// fourth-order columns: a bass at peak 0.01 (rms -43 dBFS) opens the presence gate fully and keeps
// the level blend on the quiet set, one at peak 0.5 (rms -9 dBFS) selects the loud set. 48 kHz
// reads the first rate set, 96 kHz the second.
TEST (LustreCrossBandResidualTest, SidebandsFollowTheSecondAndFourthOrderColumnsOfEveryRow)
{
    constexpr float quiet = 0.01f, loud = 0.5f;
    struct Column
    {
        double production = 0, quadrature = 0, carrierQuadrature = 0, dualQuadrature = 0;
    };
    struct Row
    {
        double hostRate;
        float bassPeak, amount;
        Column second, fourth;
    };
    // clang-format off
    const Row rows[] {
        { 48000.0, quiet, 0.0f, {}, {} },
        { 48000.0, quiet, 0.5f, { 0.06649411, -0.007823192, -0.0008720894, 0.0030437366 }, { -0.0051111123, 0.0013070347, -0.011623947, 0.0017167315 } },
        { 48000.0, quiet, 1.0f, {}, {} },
        { 48000.0, loud, 0.0f, { 0.002338412, 8.307234e-05, -0.006064393, 0.000101104124 }, { 0.0003658955, -6.910743e-05, -0.0004064195, 9.768793e-05 } },
        { 48000.0, loud, 0.5f, { -0.029529463, 0.0013132505, 0.0026315125, 0.0050164857 }, { -0.023794409, 0.00704177, 0.026256526, -0.010452925 } },
        { 48000.0, loud, 1.0f, {}, {} },
        { 96000.0, quiet, 0.0f, {}, {} },
        { 96000.0, quiet, 0.5f, { 0.0034379384, -0.00204685, -0.14004014, 0.01639283 }, { 0.0039168093, 1.03545735e-05, 0.007950734, -0.0016354843 } },
        { 96000.0, quiet, 1.0f, { -0.07234869, 0.03246432, 0.19850588, 0.039772883 }, { 0.066786714, -0.047007453, 0.002023572, -0.11182557 } },
        { 96000.0, loud, 0.0f, { -0.002832272, 0.00031449596, -0.013169802, 0.0005155326 }, { 0.00039571046, -5.5627836e-05, -0.00037733707, 0.00011349786 } },
        { 96000.0, loud, 0.5f, { -0.037328616, 0.005366378, -0.023839243, 0.008579749 }, { 0.010544682, -0.0011701704, 0.12934878, -0.030985069 } },
        { 96000.0, loud, 1.0f, { -0.015284408, 0.009257749, 0.06693509, 0.006811157 }, { 0.03151583, -0.020257037, -0.08116671, -0.009952352 } },
    };
    // clang-format on
    for (const auto& row : rows)
    {
        const TwoToneResponse response (row.hostRate, row.bassPeak, row.amount);
        for (const auto& [order, k] : { std::pair { 2, row.second }, std::pair { 4, row.fourth } })
        {
            const auto measured = response.sidebands (order);
            const double lower = 0.5 * std::hypot (k.production + k.dualQuadrature, k.carrierQuadrature - k.quadrature);
            const double upper = 0.5 * std::hypot (k.production - k.dualQuadrature, k.quadrature + k.carrierQuadrature);
            const auto where = juce::String (row.hostRate) + " Hz, bass " + juce::String (row.bassPeak) + ", amount " +
                               juce::String (row.amount) + ", order " + juce::String (order);
            EXPECT_NEAR (measured.lower, lower, 0.03 * lower + 5e-5) << where;
            EXPECT_NEAR (measured.upper, upper, 0.03 * upper + 5e-5) << where;
        }
    }
}

TEST (LustreCrossBandResidualTest, OutputIsAlwaysFiniteAndBounded)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        auto residual = preparedResidual (rate);
        juce::Random random (4);
        for (int i = 0; i < 300000; ++i)
        {
            const float bass = 20.0f * (float) std::sin (2.0 * std::numbers::pi * 80.0 / (16 * rate) * i);
            float x = bass + 10.0f * (random.nextFloat() - 0.5f);
            if (i % 5000 < 16)
                x = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
            const float amount = (i / 1000 % 11) / 10.0f;
            const float y = residual->processSample (i % 2, x, amount);
            ASSERT_TRUE (std::isfinite (y));
            ASSERT_LE (std::abs (y), 0.25f);
        }
    }
}

// The block path (filters over a chunk, both channels in one register for stereo, the rest in
// vector lanes) gives processSample's output bit for bit: in mono and stereo, with the amount
// holding still and moving within a block, with and without the AVX-512 lanes.
TEST (LustreCrossBandResidualTest, BlocksEqualTheSampleBySamplePath)
{
    constexpr int frames = LustreCrossBandResidual::chunkLength;
    for (int variant = 0; variant <= static_cast<int> (corvane::dsp::supportedVectorVariant()); ++variant)
        for (const int channelCount : { 1, 2 })
            for (const bool amountMoves : { false, true })
            {
                ScopedVectorVariantLimit limit (static_cast<corvane::dsp::VectorVariant> (variant));
                auto byBlock = preparedResidual(), bySample = preparedResidual();
                juce::Random random (11);
                std::array<std::array<float, frames>, 2> input {}, output {};
                std::array<float, frames> amounts {};
                for (int block = 0; block < 40; ++block)
                {
                    for (int i = 0; i < frames; ++i)
                    {
                        const double t = (block * frames + i) / oversampledRate;
                        for (int c = 0; c < 2; ++c)
                            input[(size_t) c][(size_t) i] = (float) (0.4 * std::sin (2 * std::numbers::pi * (60 + 20 * c) * t)
                                                                     + 0.05 * std::sin (2 * std::numbers::pi * 7000 * t))
                                                            + 0.01f * (random.nextFloat() - 0.5f);
                        amounts[(size_t) i] = amountMoves ? (float) (block * frames + i) / (40 * frames) : 0.6f;
                    }
                    const float* in[] { input[0].data(), input[1].data() };
                    float* out[] { output[0].data(), output[1].data() };
                    byBlock->processBlock (in, channelCount, frames, amounts.data(), out);
                    for (int i = 0; i < frames; ++i)
                        for (int c = 0; c < channelCount; ++c)
                            ASSERT_EQ (output[(size_t) c][(size_t) i],
                                       bySample->processSample (c, input[(size_t) c][(size_t) i], amounts[(size_t) i]))
                                << "variant " << variant << ", " << channelCount << " channels, amount moves " << amountMoves << ", block "
                                << block << ", frame " << i;
                }
            }
}

TEST (LustreCrossBandResidualTest, FilterStatesHealThemselves)
{
    const auto lowPass = LustreCrossBandResidual::makeFilter (oversampledRate, 200.0, 0.7, LustreCrossBandResidual::FilterType::lowPass);
    LustreCrossBandResidual::State state;
    state.s1 = std::numeric_limits<double>::infinity();
    EXPECT_EQ (state.process (0.5f, lowPass), 0.0f);
    EXPECT_EQ (state.s1, 0.0);
    EXPECT_EQ (state.s2, 0.0);
    EXPECT_GT (state.process (0.5f, lowPass), 0.0f);

    LustreCrossBandResidual::AllPassState allPass;
    allPass.s = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ (allPass.process (0.5f, -0.9), 0.0f);
    EXPECT_EQ (allPass.s, 0.0);
}

TEST (LustreCrossBandResidualTest, FastInverseSquareRootIsTheShippedApproximation)
{
    // Two Newton steps from the 0x5F375A86 guess, bit for bit.
    auto reference = [] (float x) {
        std::uint32_t bits;
        std::memcpy (&bits, &x, 4);
        bits = 0x5F375A86u - (bits >> 1);
        float y;
        std::memcpy (&y, &bits, 4);
        for (int i = 0; i < 2; ++i)
            y = y * (1.5f - (0.5f * x) * y * y);
        return y;
    };
    for (float x : { 2.5000003e-07f, 1e-6f, 0.0050716614f, 0.25f, 1.0f, 2.0f, 63.9f })
    {
        EXPECT_EQ (LustreCrossBandResidual::fastInverseSquareRoot (x), reference (x)) << x;
        EXPECT_NEAR (LustreCrossBandResidual::fastInverseSquareRoot (x) * std::sqrt (x), 1.0f, 1e-5f) << x;
    }
}
