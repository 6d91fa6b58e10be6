// Cost of the pulse field: milliseconds per frame of the glow's fragment shader at the glow's size
// in a 960 x 640 and a 1440 x 960 editor, on whatever OpenGL the display offers (Mesa's llvmpipe
// under Xvfb), and the CPU renderer's raster at a quarter of the design glow (224 x 88).
//
// The shader benchmarks need a display:
//   xvfb-run --auto-servernum --server-args="-screen 0 1600x1200x24"
//       scripts/with-window-manager.sh build/corvane_ui_benchmarks   (one line)
// Without one they report an error and the CPU benchmark still runs.
//
// Time is the wall clock until the GL has finished the frame; cpu_ms_per_frame is the processor
// time of all the process's threads meanwhile. llvmpipe shades on one thread per core, so on an
// otherwise idle machine the wall time is about the processor time divided by the cores, and the
// processor time stays meaningful when other work on the machine stretches the wall clock.

#include "support/MessageLoop.h"
#include "support/OpenGLSupport.h"

#include "ui/PulseFieldComponent.h"
#include "ui/PulseFieldRenderer.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>

using namespace corvane::ui;

namespace
{
// The editor's animated state at moderate audio, advanced by one 30 Hz tick per frame.
PulseFieldVisualState animatedState (double time)
{
    return { 0.6f, 0.0f, 0.5f, 0.3f, time, true, 0.0f, 0.0f };
}

// Processor time used by all threads of the process. Software OpenGL renders on threads of its
// own, so this shows the cost of a frame even when other work on the machine stretches the wall
// clock.
double processorSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

// A window with an OpenGL 3.2 context, as the editor's; frames are drawn into an offscreen
// framebuffer of the window's size on the context's thread.
class ShaderWindow final : public juce::Component
{
public:
    ShaderWindow()
    {
        setSize (1440, 960);
        corvane::test::showWithOpenGL (*this, context);
        ready = corvane::test::pumpMessagesUntil ([this] { return context.isAttached(); }, std::chrono::seconds (15));
        if (ready)
            runOnGLThread ([this] (juce::OpenGLContext&) { version = (const char*) juce::gl::glGetString (juce::gl::GL_RENDERER); });
    }

    void runOnGLThread (const std::function<void (juce::OpenGLContext&)>& job) { corvane::test::runOnOpenGLThread (context, job); }

    ~ShaderWindow() override { context.detach(); }

    struct FrameTime
    {
        double seconds = 0.0;    // wall-clock time until the GL finished the frame
        double cpuSeconds = 0.0; // processor time of the whole process meanwhile (llvmpipe's threads)
    };

    // Draws one frame of `field` into the glow rectangle of a `viewport`-sized framebuffer.
    FrameTime timeFrame (PulseFieldComponent& field, juce::Rectangle<float> glow, juce::Rectangle<int> viewport)
    {
        FrameTime time;
        runOnGLThread (
            [&] (juce::OpenGLContext& gl)
            {
                if (frameBuffer.getWidth() != viewport.getWidth() || frameBuffer.getHeight() != viewport.getHeight())
                    frameBuffer.initialise (gl, viewport.getWidth(), viewport.getHeight());

                frameBuffer.clear (juce::Colours::transparentBlack);
                juce::gl::glFinish();
                const auto cpuStart = processorSeconds();
                const auto start = std::chrono::steady_clock::now();
                {
                    const auto lowLevel = juce::createOpenGLGraphicsContext (gl, frameBuffer);
                    juce::Graphics g (*lowLevel);
                    field.draw (g, glow, viewport.toFloat());
                }
                juce::gl::glFinish();
                time.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
                time.cpuSeconds = processorSeconds() - cpuStart;
            });
        return time;
    }

    void releaseFrameBuffer()
    {
        runOnGLThread ([this] (juce::OpenGLContext&) { frameBuffer.release(); });
    }

    juce::OpenGLContext context;
    juce::OpenGLFrameBuffer frameBuffer; // used on the context's thread only
    bool ready = false;
    juce::String version;
};

std::unique_ptr<ShaderWindow> shaderWindow;

ShaderWindow* openShaderWindow()
{
    if (shaderWindow == nullptr && juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        shaderWindow = std::make_unique<ShaderWindow>();
    return shaderWindow != nullptr && shaderWindow->ready ? shaderWindow.get() : nullptr;
}

// Arguments: the editor's width and height (aspect 1.5). The glow is the editor's design
// rectangle (32, 124, 896, 352) on the 960 x 640 canvas, scaled.
void shaderFrame (benchmark::State& state)
{
    auto* window = openShaderWindow();
    if (window == nullptr)
    {
        state.SkipWithError ("no display or no OpenGL context");
        return;
    }

    const juce::Rectangle<int> viewport (0, 0, (int) state.range (0), (int) state.range (1));
    const auto scale = (float) viewport.getWidth() / 960.0f;
    const juce::Rectangle<float> glow (std::round (32.0f * scale), std::round (124.0f * scale),
                                       std::round (896.0f * scale), std::round (352.0f * scale));

    PulseFieldComponent field;
    double time = 3.0;
    field.setVisualState (animatedState (time), false);
    window->timeFrame (field, glow, viewport); // compiles the shader

    double cpuSeconds = 0.0;
    for (auto _ : state)
    {
        time += 1.0 / 30.0;
        field.setVisualState (animatedState (time), false);
        const auto frame = window->timeFrame (field, glow, viewport);
        state.SetIterationTime (frame.seconds);
        cpuSeconds += frame.cpuSeconds;
    }

    state.counters["cpu_ms_per_frame"] = 1000.0 * cpuSeconds / (double) state.iterations();

    if (field.getShaderStatus() != PulseFieldShaderStatus::ready)
        state.SkipWithError (field.getLastShaderError().toRawUTF8());

    state.SetLabel ((juce::String ((int) glow.getWidth()) + " x " + juce::String ((int) glow.getHeight()) + " glow, "
                     + window->version)
                        .toStdString());
}

BENCHMARK (shaderFrame)
    ->Args ({ 960, 640 })
    ->Args ({ 1440, 960 })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);

void softwareRaster (benchmark::State& state)
{
    juce::Image image;
    double time = 3.0;
    for (auto _ : state)
    {
        time += 1.0 / 30.0;
        benchmark::DoNotOptimize (PulseFieldRenderer::render (image, { 224, 88 }, animatedState (time)));
    }
    state.SetLabel ("224 x 88");
}

BENCHMARK (softwareRaster)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (shaderWindow != nullptr)
        shaderWindow->releaseFrameBuffer();
    shaderWindow.reset();
    benchmark::Shutdown();
    return 0;
}
