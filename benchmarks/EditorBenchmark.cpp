// Message-thread cost of the editor's 30 Hz tick: the meter read, the smoothing, the model theme
// and badges, and handing the glow a new state, while the glow animates on a live OpenGL context
// (the frames themselves are drawn on the context's thread and are not counted here; the "CPU"
// column is the message thread's own time). Needs a display, like the shader benchmarks.

#include "PluginEditor.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
void editorTick (benchmark::State& state)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("no display");
        return;
    }
    const int width = static_cast<int> (state.range (0));
    const int height = width * 2 / 3;

    corvane::test::ProcessorHarness host;
    host.set ("saturation", 60.0f);
    auto now = std::chrono::steady_clock::now();
    CorvaneSaturatorAudioProcessorEditor editor (host.processor, [&now] { return now; });
    editor.stopTimer();
    VisualMeterSnapshot meter;
    editor.setMeterSourceForTesting ([&meter] { return meter; });
    editor.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor.setVisible (true);
    editor.setSize (width, height);
    corvane::test::pumpMessagesUntil ([&] { return editor.getPulseFieldComponent().getOpenGLFrameCount() > 0; }, std::chrono::seconds (20));

    juce::Random random (3);
    for (auto _ : state)
    {
        // A new meter value every tick, as while music plays.
        meter.wetLevelSlow = 0.05f + 0.1f * random.nextFloat();
        meter.wetLevelFast = 0.05f + 0.2f * random.nextFloat();
        meter.transient = 0.05f * random.nextFloat();
        ++meter.sequence;
        now += std::chrono::microseconds (33333);
        editor.timerCallback();

        state.PauseTiming();
        corvane::test::pumpPendingMessages();
        state.ResumeTiming();
    }
    state.counters["glowRepaints"] = editor.getGlowRepaintCount();
}
} // namespace

BENCHMARK (editorTick)->Arg (960)->Arg (1440)->Unit (benchmark::kMicrosecond)->Iterations (300);
