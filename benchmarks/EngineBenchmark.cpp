// Speed of the signal engine per model, reported as a real-time factor: seconds of audio
// processed per second of CPU ("x real-time"), at common rates, stereo, 512-sample blocks, on
// noise at -12 dBFS RMS and saturation 60 % (the data sheet's CPU settings). The engine runs with
// flush-to-zero, as on the plug-in's audio thread. Compare the models with oversamplerRoundTrip
// from the same run: absolute speeds drift from run to run.

#include "dsp/CutFilterBank.h"
#include "dsp/LinearPhaseOversampler.h"
#include "dsp/SaturationEngine.h"
#include "dsp/common/VectorVariant.h"

#include <benchmark/benchmark.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace
{
constexpr int blockSize = 512;
constexpr float saturation = 0.6f;
constexpr float noisePeak = 0.43474f; // uniform noise of -12 dBFS RMS: 10^(-12 / 20) * sqrt (3)

juce::AudioBuffer<float> noiseBlock (int channels)
{
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::Random random (42);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, noisePeak * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

void reportRealTime (benchmark::State& state, double sampleRate)
{
    const double audioSeconds = static_cast<double> (state.iterations()) * blockSize / sampleRate;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

void runEngine (benchmark::State& state, const corvane::dsp::SaturationParameters& parameters, double sampleRate, bool silence = false)
{
    juce::ScopedNoDenormals noDenormals;
    corvane::dsp::SaturationEngine engine;
    engine.setParameters (parameters);
    engine.prepare (sampleRate, blockSize, 2);
    auto source = noiseBlock (2);
    if (silence)
    {
        for (int i = 0; i < 100; ++i) // filters full of decaying signal first
        {
            auto warmUp = source;
            engine.process (warmUp, nullptr);
        }
        source.clear();
    }
    auto buffer = source;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        engine.process (buffer, nullptr);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealTime (state, sampleRate);
}

// args: model, sample rate
void engineModel (benchmark::State& state)
{
    corvane::dsp::SaturationParameters parameters;
    parameters.model = static_cast<int> (state.range (0));
    parameters.saturation = saturation;
    runEngine (state, parameters, static_cast<double> (state.range (1)));
}

// Digital silence after signal has passed: must cost no more than signal. args: model
void engineModelSilence (benchmark::State& state)
{
    corvane::dsp::SaturationParameters parameters;
    parameters.model = static_cast<int> (state.range (0));
    parameters.saturation = saturation;
    runEngine (state, parameters, 48000.0, true);
}

// The structural models in their clean (0) and RAW (1) modes. args: model, sample rate, RAW
void structuralModel (benchmark::State& state)
{
    corvane::dsp::SaturationParameters parameters;
    parameters.model = static_cast<int> (state.range (0));
    parameters.saturation = saturation;
    parameters.fluxRaw = parameters.velvetRaw = state.range (2) != 0;
    runEngine (state, parameters, static_cast<double> (state.range (1)));
}

// Both cut filters enabled (all four filters of each run on every sample in any case).
void cutFilters (benchmark::State& state)
{
    const auto sampleRate = static_cast<double> (state.range (0));
    corvane::dsp::CutFilterBank low, high;
    low.prepare ({ sampleRate, blockSize, 2 }, corvane::dsp::CutFilterType::lowCut, corvane::dsp::CutSlope::slope24);
    high.prepare ({ sampleRate, blockSize, 2 }, corvane::dsp::CutFilterType::highCut, corvane::dsp::CutSlope::slope24);
    low.setCutoffFrequency (120.0f);
    high.setCutoffFrequency (9000.0f);
    const auto source = noiseBlock (2);
    auto buffer = source;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        juce::dsp::AudioBlock<float> block (buffer);
        low.process (block, true);
        high.process (block, true);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealTime (state, sampleRate);
}
// 16x up and down again, stereo: our linear-phase oversampler ...
void runOversampler (benchmark::State& state, double sampleRate)
{
    corvane::dsp::LinearPhaseOversampler oversampler;
    oversampler.prepare (2, blockSize);
    const auto source = noiseBlock (2);
    auto buffer = source;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        oversampler.processUp (buffer.getArrayOfReadPointers(), 2, blockSize);
        oversampler.processDown (buffer.getArrayOfWritePointers(), 2, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealTime (state, sampleRate);
}

// ... in the vector variant the plug-in picks on this processor, ...
void oversamplerRoundTrip (benchmark::State& state)
{
    runOversampler (state, static_cast<double> (state.range (0)));
}

// ... in each variant, forced (0 plain x86-64, 1 AVX2, 2 AVX-512; skipped where the processor
// lacks it) ...
void oversamplerVariantRoundTrip (benchmark::State& state)
{
    const auto variant = static_cast<corvane::dsp::VectorVariant> (state.range (1));
    if (variant > corvane::dsp::supportedVectorVariant())
    {
        state.SkipWithError ("not supported by this processor");
        return;
    }
    corvane::dsp::limitVectorVariant (variant);
    runOversampler (state, static_cast<double> (state.range (0)));
    corvane::dsp::limitVectorVariant (corvane::dsp::VectorVariant::avx512);
}

// ... and JUCE's own 16x oversampling with its best-quality FIR half-band stages, for comparison.
void juceOversamplingRoundTrip (benchmark::State& state)
{
    const auto sampleRate = static_cast<double> (state.range (0));
    juce::dsp::Oversampling<float> oversampling (2, 4, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
    oversampling.initProcessing (blockSize);
    const auto source = noiseBlock (2);
    auto buffer = source;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        juce::dsp::AudioBlock<float> block (buffer);
        auto up = oversampling.processSamplesUp (block);
        benchmark::DoNotOptimize (up.getChannelPointer (0));
        oversampling.processSamplesDown (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealTime (state, sampleRate);
}
} // namespace

BENCHMARK (oversamplerRoundTrip)->ArgName ("rate")->Arg (48000)->Unit (benchmark::kMicrosecond);
BENCHMARK (oversamplerVariantRoundTrip)->ArgNames ({ "rate", "variant" })->ArgsProduct ({ { 48000 }, { 0, 1, 2 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (juceOversamplingRoundTrip)->ArgName ("rate")->Arg (48000)->Unit (benchmark::kMicrosecond);
BENCHMARK (engineModel)
    ->ArgNames ({ "model", "rate" })
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 44100, 48000, 96000, 192000 } })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (engineModelSilence)->ArgName ("model")->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
BENCHMARK (structuralModel)
    ->ArgNames ({ "model", "rate", "raw" })
    ->ArgsProduct ({ { 2, 3 }, { 44100, 48000, 96000, 192000 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (cutFilters)->ArgName ("rate")->Arg (48000)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
