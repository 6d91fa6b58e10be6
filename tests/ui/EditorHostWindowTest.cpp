// The editor embedded in an X window of the test's own, as hosts embed it: what it costs when
// nobody can see it, and what opening and closing it many times leaves behind.

#include "EditorTestSupport.h"
#include "PluginEditor.h"
#include "support/JuceEnvironment.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

using namespace corvane::test;
using Editor = CorvaneSaturatorAudioProcessorEditor;
using namespace std::chrono_literals;

namespace
{
constexpr const char* disableOpenGLVariable = "CORVANE_SATURATOR_DISABLE_OPENGL";
constexpr const char* startupFailureVariable = "CORVANE_SATURATOR_TEST_OPENGL_STARTUP_FAILURE";

// OpenGL on, as a user gets it.
struct OpenGLAsShipped
{
    ScopedEnvironment allowed { disableOpenGLVariable, nullptr };
    ScopedEnvironment noFailure { startupFailureVariable, nullptr };
};

// What the process holds once the allocator has handed its free pages back: glibc keeps freed
// memory (after the first large block is freed it raises its mmap threshold, so the next
// framebuffers come from the heap and stay cached there), which would read as growth that is none.
double residentMegabytes()
{
    ::malloc_trim (0);
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, residentPages = 0;
    statm >> pages >> residentPages;
    return static_cast<double> (residentPages) * static_cast<double> (::sysconf (_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// An editor embedded in a host window, ticked by the test with the test's clock (its own timer
// stopped), while the message loop runs in real time for the OpenGL thread.
class EmbeddedEditor
{
public:
    EmbeddedEditor (ProcessorHarness& host, HostWindow& window)
    {
        editor = std::make_unique<Editor> (host.processor, clock.function());
        editor->stopTimer();
        editor->addToDesktop (0, window.handle());
        editor->setVisible (true);
    }

    // One tick per 1/30 s of the test's clock, each followed by `pumpEach` of real message loop.
    void tickFor (double seconds, double step = 1.0 / 30.0, std::chrono::milliseconds pumpEach = 33ms)
    {
        for (double t = 0.0; t < seconds - 1.0e-9; t += step)
            tick (step, pumpEach);
    }

    // Ticks (at most for `timeout` of real time) until `done`; false if it never was.
    bool tickUntil (const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (! done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            tick (1.0 / 30.0, 33ms);
        }
        return true;
    }

    std::uint64_t frames() const { return editor->getPulseFieldComponent().getOpenGLFrameCount(); }

    ManualClock clock;
    std::unique_ptr<Editor> editor;

private:
    void tick (double step, std::chrono::milliseconds pumpEach)
    {
        clock.advance (step);
        editor->timerCallback();
        pumpMessagesFor (pumpEach);
    }
};
// The interval the editor's own timer runs at after one of its ticks (the test's ticks run
// with that timer stopped, so it is started just for this one).
int tickIntervalMsAfterATick (Editor& editor)
{
    editor.startTimerHz (Editor::tickRateHz);
    editor.timerCallback();
    const int interval = editor.getTimerInterval();
    editor.stopTimer();
    return interval;
}
} // namespace

// A host hides the window it embeds the editor in (Ardour keeps a closed VST3 editor that way) or
// the user minimises it: within half a second no OpenGL frame is drawn, the meter is released and
// the tooltips' mouse polling stops; after a second the tick slows down. However long it stays
// hidden, the watchdog does not take that for a broken OpenGL. Shown again, the first tick that
// finds it viewable takes the meter back, the tick runs at its own rate again and frames resume.
TEST (EditorHostWindowTest, AHiddenOrMinimisedHostWindowStopsTheGlowUntilItShowsAgain)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    OpenGLAsShipped openGL;
    ProcessorHarness host;
    host.set ("saturation", 60.0f);
    HostWindow window (960, 640);
    ASSERT_TRUE (window.isOpen());
    EmbeddedEditor embedded (host, window);
    auto& editor = *embedded.editor;

    ASSERT_TRUE (embedded.tickUntil ([&] { return embedded.frames() > 2; })) << editor.getPulseFieldComponent().getLastShaderError();
    EXPECT_TRUE (editor.isVisualMeterRegistered());
    // Xvfb has no GPU: Mesa renders in software.
    EXPECT_TRUE (editor.getPulseFieldComponent().isSoftwareRasteriser());

    struct Concealment
    {
        const char* name;
        std::function<void()> conceal;
    };
    const Concealment concealments[] { { "hidden by the host", [&] { window.hide(); } }, { "minimised", [&] { window.iconify(); } } };
    for (const auto& c : concealments)
    {
        SCOPED_TRACE (c.name);
        c.conceal();
        embedded.tickFor (0.5);
        EXPECT_FALSE (editor.isOnScreen());
        EXPECT_FALSE (editor.isVisualMeterRegistered());
        EXPECT_TRUE (editor.isShowing()); // what the framework alone would go by
        EXPECT_FALSE (editor.showsTooltips());
        const auto framesWhenStopped = embedded.frames();

        // Four seconds of the test's clock, twice the watchdog's time-out, in larger steps.
        embedded.tickFor (4.0, 0.25, 50ms);
        EXPECT_EQ (embedded.frames(), framesWhenStopped);
        EXPECT_EQ (tickIntervalMsAfterATick (editor), 1000 / Editor::hiddenTickRateHz);
        EXPECT_TRUE (editor.isOpenGLRenderingRequested());

        window.show();
        ASSERT_TRUE (embedded.tickUntil ([&] { return editor.isOnScreen(); }));
        EXPECT_TRUE (editor.isVisualMeterRegistered()); // on the very tick that found it viewable
        EXPECT_EQ (tickIntervalMsAfterATick (editor), 1000 / Editor::tickRateHz);
        EXPECT_TRUE (editor.showsTooltips());
        EXPECT_TRUE (embedded.tickUntil ([&] { return embedded.frames() > framesWhenStopped + 2; }));

        embedded.tickFor (3.0, 0.25, 50ms);
        EXPECT_TRUE (editor.isOpenGLRenderingRequested());
        EXPECT_TRUE (editor.isOpenGLContextAttached());
        EXPECT_TRUE (editor.isVisualMeterRegistered());
    }
}

// Where the keyboard focus is gets worked out from the window holding the X focus, which is
// another client's (the host's, the window manager's) and can be gone by the time it is asked
// about: a window manager destroys its frame when a host hides its window. The X server's
// BadWindow must not reach the process's error handler, which in a host is the host's: GTK's
// and Xlib's default one end the process.
TEST (EditorHostWindowTest, AskingAboutAWindowThatIsAlreadyGoneRaisesNoXError)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    ProcessorHarness host;
    HostWindow window (960, 640);
    ASSERT_TRUE (window.isOpen());
    EmbeddedEditor embedded (host, window);
    ASSERT_TRUE (embedded.tickUntil ([&] { return embedded.editor->isOnScreen(); }));

    unsigned long goneWindow = 0;
    {
        HostWindow otherClients (100, 100);
        goneWindow = otherClients.id();
    }
    XErrorCounter xErrors;
    EXPECT_FALSE (frameworkCountsWindowInsideEditor (*embedded.editor, goneWindow));
    EXPECT_FALSE (frameworkCountsWindowInsideEditor (*embedded.editor, window.id()));
    EXPECT_EQ (xErrors.getCount(), 0) << "failed request code " << xErrors.getLastRequestCode();
}

// Opening and closing the editor, as a host does, with its OpenGL context drawing each time and
// resizes in between: resident memory stays flat after the first opening (at most 1 MB per
// cycle over 20 cycles), and 50 cycles raise no X error. The host's window goes with each
// editor, as LV2 hosts do.
TEST (EditorHostWindowTest, OpeningAndClosingManyTimesNeitherGrowsNorRaisesXErrors)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    OpenGLAsShipped openGL;
    ProcessorHarness host;
    host.set ("saturation", 60.0f);

    constexpr int cycles = 50, measuredCycles = 20;
    std::optional<XErrorCounter> xErrors;
    double residentAfterFirst = 0.0, residentAfterMeasured = 0.0;
    for (int cycle = 0; cycle <= cycles; ++cycle)
    {
        SCOPED_TRACE (cycle);
        HostWindow window (960, 640);
        ASSERT_TRUE (window.isOpen());
        {
            EmbeddedEditor embedded (host, window);
            ASSERT_TRUE (embedded.tickUntil ([&] { return embedded.frames() > 0; }));
            if (! xErrors)
                xErrors.emplace(); // once the framework's own X set-up has run
            const int sizes[][2] { { 1440, 960 }, { 804, 536 }, { 960, 640 } };
            const auto& size = sizes[cycle % 3];
            embedded.editor->setSize (size[0], size[1]);
            const auto framesBefore = embedded.frames();
            EXPECT_TRUE (embedded.tickUntil ([&] { return embedded.frames() > framesBefore; }));
        }
        pumpMessagesFor (20ms);
        if (cycle == 0)
            residentAfterFirst = residentMegabytes();
        if (cycle == measuredCycles)
            residentAfterMeasured = residentMegabytes();
    }

    const double growthPerCycle = (residentAfterMeasured - residentAfterFirst) / measuredCycles;
    std::cout << "[ memory   ] resident after the first opening " << residentAfterFirst << " MB, after " << measuredCycles
              << " more " << residentAfterMeasured << " MB: " << growthPerCycle << " MB per cycle" << std::endl;
    ::testing::Test::RecordProperty ("residentGrowthPerCycleMegabytes", juce::String (growthPerCycle, 3).toStdString());
    EXPECT_LE (growthPerCycle, 1.0);
    EXPECT_EQ (xErrors->getCount(), 0) << "last failed request code " << xErrors->getLastRequestCode();
}
