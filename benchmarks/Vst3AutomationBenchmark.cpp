// What automation points inside a host block cost the VST3 build: a 512-sample stereo block at
// 48 kHz (Ember, saturation 60 %) with 0, 1, 8 and 64 points (spread over four parameters and the
// block, each moving its parameter a little around the same setting), each applied at its sample,
// the block processed in pieces between them. Reported as real-time factors side by side; run
// build/corvane_vst3_benchmarks.

#include "support/Vst3Host.h"

#include <benchmark/benchmark.h>

using namespace corvane::test::vst3;

namespace
{
void processBlockWithPoints (benchmark::State& state)
{
    constexpr int blockSize = 512;
    const auto numPoints = static_cast<int> (state.range (0));
    Vst3Instance plugin (CORVANE_VST3_BUNDLE);
    if (! plugin.isValid() || ! plugin.startProcessing())
    {
        state.SkipWithError (plugin.problem.empty() ? "the plug-in did not start" : plugin.problem.c_str());
        return;
    }
    const Vst::ParamID parameters[] { plugin.parameterCalled (u"Saturation"), plugin.parameterCalled (u"Input"),
                                      plugin.parameterCalled (u"Mix"), plugin.parameterCalled (u"Makeup") };
    std::vector<float> audio[2] { testSignal (blockSize, 0), testSignal (blockSize, 1) };
    const std::vector<float> input[2] { audio[0], audio[1] };
    Vst::ParameterChanges changes (8);
    int block = 0;

    // The setting every variant runs at, and a few blocks for the smoothing to settle.
    const double base[] { 0.6, 0.5, 1.0, 0.5 };
    Steinberg::int32 queueIndex = 0, pointIndex = 0;
    changes.addParameterData (plugin.parameterCalled (u"Model"), queueIndex)->addPoint (0, 1.0 / 15.0, pointIndex);
    for (int p = 0; p < 4; ++p)
        changes.addParameterData (parameters[p], queueIndex)->addPoint (0, base[p], pointIndex);
    for (int settle = 0; settle < 200; ++settle)
    {
        audio[0] = input[0], audio[1] = input[1];
        plugin.process (audio, 0, blockSize, settle == 0 ? &changes : nullptr);
    }

    for (auto _ : state)
    {
        state.PauseTiming();
        audio[0] = input[0], audio[1] = input[1];
        changes.clearQueue();
        for (int p = 0; p < 4 && numPoints > 0; ++p)
        {
            Steinberg::int32 queueIndex = 0, pointIndex = 0;
            auto* queue = changes.addParameterData (parameters[p], queueIndex);
            for (int k = p; k < numPoints; k += 4)
                queue->addPoint (k * blockSize / numPoints, base[p] - 0.01 * (1.0 + std::sin (0.1 * (block * numPoints + k))), pointIndex);
        }
        ++block;
        state.ResumeTiming();
        plugin.process (audio, 0, blockSize, &changes);
        benchmark::DoNotOptimize (audio[0].data());
    }
    state.counters["realTimeFactor"] = benchmark::Counter ((double) blockSize / Vst3Instance::sampleRate * (double) state.iterations(),
                                                           benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (processBlockWithPoints)->ArgName ("points")->Arg (0)->Arg (1)->Arg (8)->Arg (64)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
