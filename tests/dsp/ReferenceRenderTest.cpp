// Regression renders: a fixed set of signals through every model at two rates, compared with
// renders kept in tests/data/reference-renders. They guard the models' arithmetic while it is
// reorganised for speed: the output may move by float rounding, not more.
//
// To write the reference files anew (only after a deliberate change of a model's sound):
//   CORVANE_WRITE_REFERENCE_RENDERS=1 corvane_dsp_tests --gtest_filter='ReferenceRenderTest.*'

#include "dsp/SaturationEngine.h"
#include "support/Signals.h"
#include "support/VectorVariantLimit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

using corvane::dsp::SaturationEngine;
using corvane::dsp::SaturationParameters;

namespace
{
constexpr int lustre = 0, ember = 1, flux = 2, velvet = 3;
constexpr int excerptLength = 384; // per channel, at the start of the output and at its end
constexpr double renderSeconds = 0.25;

bool writingReferences()
{
    const char* flag = std::getenv ("CORVANE_WRITE_REFERENCE_RENDERS");
    return flag != nullptr && std::string (flag) == "1";
}

juce::File referenceFile (const char* name)
{
    return juce::File (CORVANE_TEST_DATA_DIR).getChildFile ("reference-renders").getChildFile (name);
}

// A two-tone (bass and upper-mid, different on each channel) and independent noise per channel.
juce::AudioBuffer<float> makeSignal (bool noise, double rate)
{
    const int length = (int) std::lround (renderSeconds * rate);
    if (noise)
        return corvane::test::makeNoise (2, length, 0.6f, 2024);
    return corvane::test::makeBuffer (2, length, [rate] (int c, int i) {
        const double t = i / rate;
        const double low = (c == 0 ? 110.0 : 146.0), high = (c == 0 ? 3150.0 : 4410.0);
        return (float) (0.55 * std::sin (2.0 * std::numbers::pi * low * t) + 0.3 * std::sin (2.0 * std::numbers::pi * high * t + 0.3 * c));
    });
}

// Every case of one model in a fixed order: rate, saturation, signal, and RAW for the
// structural models. Each case contributes the first and the last excerptLength samples of
// each channel after the latency.
std::vector<float> renderModel (int model)
{
    std::vector<float> excerpts;
    const bool structural = model == flux || model == velvet;
    for (double rate : { 44100.0, 96000.0 })
        for (float saturation : { 0.3f, 1.0f })
            for (bool raw : { false, true })
            {
                if (raw && ! structural)
                    continue;
                for (bool noise : { false, true })
                {
                    SaturationParameters p;
                    p.model = model;
                    p.saturation = saturation;
                    p.fluxRaw = p.velvetRaw = raw;
                    SaturationEngine engine;
                    engine.setParameters (p);
                    engine.prepare (rate, 512, 2);
                    auto buffer = makeSignal (noise, rate);
                    corvane::test::processInBlocks (buffer, 512, [&] (juce::AudioBuffer<float>& block) { engine.process (block, nullptr); });
                    for (int c = 0; c < 2; ++c)
                    {
                        const float* out = buffer.getReadPointer (c);
                        const int n = buffer.getNumSamples();
                        excerpts.insert (excerpts.end(), out + SaturationEngine::fixedLatencySamples,
                                         out + SaturationEngine::fixedLatencySamples + excerptLength);
                        excerpts.insert (excerpts.end(), out + n - excerptLength, out + n);
                    }
                }
            }
    return excerpts;
}

struct ModelCase
{
    int model;
    const char* file;
    // The widest vector variant the oversampler may use: the processor's best, or plain x86-64
    // as on a processor without AVX2. That one has no fused multiply-add: its roundings differ
    // in every oversampled sample, and the curves' steep parts magnify them (Ember by up to
    // 5 dB beyond the usual bound).
    corvane::dsp::VectorVariant variantLimit = corvane::dsp::VectorVariant::avx512;
    double toleranceDb = -110.0;
};

// Test listings name a case by its reference file rather than by its bytes.
void PrintTo (const ModelCase& modelCase, std::ostream* os)
{
    *os << modelCase.file << " (" << corvane::dsp::vectorVariantName (modelCase.variantLimit) << ")";
}

class ReferenceRenderTest : public ::testing::TestWithParam<ModelCase>
{
};
} // namespace

TEST_P (ReferenceRenderTest, OutputMatchesTheReferenceWithinFloatRounding)
{
    const auto [model, name, variantLimit, toleranceDb] = GetParam();
    corvane::test::ScopedVectorVariantLimit limit (variantLimit);
    const auto rendered = renderModel (model);
    const auto file = referenceFile (name);

    if (writingReferences() && variantLimit == corvane::dsp::VectorVariant::avx512)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (rendered.data(), rendered.size() * sizeof (float)));
        GTEST_SKIP() << "wrote " << file.getFullPathName();
    }

    juce::MemoryBlock stored;
    ASSERT_TRUE (file.loadFileAsData (stored)) << "missing " << file.getFullPathName();
    ASSERT_EQ (stored.getSize(), rendered.size() * sizeof (float));
    const auto* reference = static_cast<const float*> (stored.getData());

    // Each case's excerpts compared on their own: the error's RMS relative to the reference's.
    const std::size_t caseLength = 4 * excerptLength;
    double worstDb = -400.0;
    for (std::size_t start = 0; start < rendered.size(); start += caseLength)
    {
        double error = 0.0, signal = 0.0;
        for (std::size_t i = start; i < start + caseLength; ++i)
        {
            ASSERT_TRUE (std::isfinite (rendered[i]));
            error += ((double) rendered[i] - reference[i]) * ((double) rendered[i] - reference[i]);
            signal += (double) reference[i] * reference[i];
        }
        ASSERT_GT (signal, 0.0);
        const double relativeDb = error > 0.0 ? 10.0 * std::log10 (error / signal) : -400.0;
        EXPECT_LT (relativeDb, toleranceDb) << name << ", case " << start / caseLength;
        worstDb = std::max (worstDb, relativeDb);
    }
    RecordProperty ("worstRelativeErrorDb", std::to_string (worstDb));
    std::cout << "[          ] " << name << ": largest error " << (worstDb <= -400.0 ? std::string ("none (bit-exact)") : std::to_string (worstDb) + " dB")
              << std::endl;
}

INSTANTIATE_TEST_SUITE_P (EveryModel, ReferenceRenderTest,
                          ::testing::Values (ModelCase { lustre, "lustre.f32" }, ModelCase { ember, "ember.f32" }, ModelCase { flux, "flux.f32" },
                                             ModelCase { velvet, "velvet.f32" }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.file).substr (0, std::string (testInfo.param.file).find ('.')); });

// The models that run inside the 16x oversampler, with its plain x86-64 variant forced.
INSTANTIATE_TEST_SUITE_P (OversamplerOnPlainX86_64, ReferenceRenderTest,
                          ::testing::Values (ModelCase { lustre, "lustre.f32", corvane::dsp::VectorVariant::baseline, -100.0 },
                                             ModelCase { ember, "ember.f32", corvane::dsp::VectorVariant::baseline, -100.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.file).substr (0, std::string (testInfo.param.file).find ('.')); });
