#include "dsp/CutFilterBank.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using corvane::dsp::CutFilterBank;
using corvane::dsp::CutFilterType;
using corvane::dsp::CutSlope;
using namespace corvane::test;

namespace
{
constexpr double rate = 48000.0;

std::unique_ptr<CutFilterBank> makeFilter (CutFilterType type, CutSlope slope, float cutoff, int channels = 1)
{
    auto filter = std::make_unique<CutFilterBank>();
    filter->prepare ({ rate, 4096, (juce::uint32) channels }, type, slope);
    filter->setCutoffFrequency (cutoff);
    return filter;
}

// Steady-state gain of the enabled filter for a sine, in dB.
double measuredGainDb (CutFilterBank& filter, double frequency)
{
    auto buffer = makeSine (1, 4 * 4096, frequency, rate, 0.5f);
    processInBlocks (buffer, 4096, [&] (juce::AudioBuffer<float>& block) {
        filter.process (juce::dsp::AudioBlock<float> (block), true);
    });
    const int tail = 8192;
    return gainDb (buffer.getRMSLevel (0, buffer.getNumSamples() - tail, tail) / (0.5 / std::sqrt (2.0)));
}

double butterworthDb (int order, double ratio) // ratio = f / fc for a low-pass
{
    return -10.0 * std::log10 (1.0 + std::pow (ratio, 2.0 * order));
}
} // namespace

TEST (CutFilterBankTest, EachSlopeHasTheButterworthMagnitudeOfItsOrder)
{
    const std::pair<CutSlope, int> slopes[] { { CutSlope::slope6, 1 }, { CutSlope::slope12, 2 }, { CutSlope::slope24, 4 } };
    for (const auto& [slope, order] : slopes)
        for (const double ratio : { 1.0, 2.0, 4.0 })
        {
            auto highCut = makeFilter (CutFilterType::highCut, slope, 1000.0f);
            auto lowCut = makeFilter (CutFilterType::lowCut, slope, 1000.0f);
            // The TPT filters are bilinear: compare against the prewarped analogue response.
            const auto warp = [] (double f) { return std::tan (std::numbers::pi * f / rate); };
            const double lowPassRatio = warp (1000.0 * ratio) / warp (1000.0);
            const double highPassRatio = warp (1000.0) / warp (1000.0 / ratio);
            EXPECT_NEAR (measuredGainDb (*highCut, 1000.0 * ratio), butterworthDb (order, lowPassRatio), 0.05) << order << " " << ratio;
            EXPECT_NEAR (measuredGainDb (*lowCut, 1000.0 / ratio), butterworthDb (order, highPassRatio), 0.05) << order << " " << ratio;
        }
}

TEST (CutFilterBankTest, DisabledOutputEqualsInputExactly)
{
    auto filter = makeFilter (CutFilterType::lowCut, CutSlope::slope24, 2000.0f, 2);
    auto buffer = makeNoise (2, 2048, 0.9f);
    const auto original = buffer;
    filter->process (juce::dsp::AudioBlock<float> (buffer), false);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i));
}

TEST (CutFilterBankTest, SlopeValuesOutsideTheRangeActAs24)
{
    EXPECT_EQ (CutFilterBank::sanitiseSlope (static_cast<CutSlope> (7)), CutSlope::slope24);
    EXPECT_EQ (CutFilterBank::sanitiseSlope (static_cast<CutSlope> (-1)), CutSlope::slope24);

    CutFilterBank unprepared;
    unprepared.setSlope (CutSlope::slope12);
    EXPECT_EQ (unprepared.getSlope(), CutSlope::slope12);
    EXPECT_FALSE (unprepared.isTransitionActive());
}
