// The framework's X11 declarations: the window size hints go over its own display connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "EditorScreenshot.h"
#include "FrameCounter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace
{
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return static_cast<double> (t.tv_sec) + 1.0e-6 * static_cast<double> (t.tv_usec); };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

constexpr const char* audioThreadName = "corvane audio";

} // namespace

namespace juce::detail
{
// The framework's Linux message pump (the one its plug-in wrappers use): dispatches one message
// or X event, or sleeps until one arrives.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
// Runs the message loop for `seconds` as a host's does: asleep until an event arrives. (The
// framework's runDispatchLoopUntil wakes every millisecond to poll, a cost of its own that would
// count as the window's.) A 20 Hz timer wakes it to see the time is up.
void runMessageLoopFor (double seconds)
{
    // One timer at the end rather than a periodic waker: the measurement wakes nothing of its own
    // while it runs, so a hidden window's figure is the window's alone.
    bool done = false;
    struct EndOfRun final : juce::Timer
    {
        explicit EndOfRun (bool& flag) : done (flag) {}
        void timerCallback() override { done = true; stopTimer(); }
        bool& done;
    } endOfRun { done };
    endOfRun.startTimer (juce::jmax (1, juce::roundToInt (1000.0 * seconds)));
    while (! done)
        juce::detail::dispatchNextMessageOnSystemQueue (false);
}

// CPU time of this process's threads so far, by what they do: Mesa's software rasteriser workers
// (llvmpipe, softpipe), the framework's OpenGL rendering thread, the message thread (the main
// thread), the audio thread, and the rest.
struct ThreadCpu
{
    double rasteriser = 0.0, openGL = 0.0, message = 0.0, audio = 0.0, other = 0.0;

    ThreadCpu operator- (const ThreadCpu& before) const
    {
        return { rasteriser - before.rasteriser, openGL - before.openGL, message - before.message, audio - before.audio, other - before.other };
    }
    double total() const { return rasteriser + openGL + message + audio + other; }
};

// A thread's CPU seconds from the scheduler's nanosecond count, or from its tick count where the
// kernel keeps no scheduler statistics.
double threadCpuSeconds (const juce::File& task)
{
    std::ifstream schedstat (task.getChildFile ("schedstat").getFullPathName().toStdString());
    double nanoseconds = 0.0;
    if (schedstat >> nanoseconds)
        return 1.0e-9 * nanoseconds;
    const auto fields = juce::StringArray::fromTokens (task.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false), true);
    // After the command name: state is field 3 of the line, utime 14 and stime 15.
    if (fields.size() < 13)
        return 0.0;
    return (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / static_cast<double> (sysconf (_SC_CLK_TCK));
}

ThreadCpu threadCpuByRole()
{
    ThreadCpu cpu;
    const auto mainThread = juce::String (getpid());
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto name = task.getChildFile ("comm").loadFileAsString().trim();
        const auto seconds = threadCpuSeconds (task);
        if (task.getFileName() == mainThread)
            cpu.message += seconds;
        else if (name.startsWith ("llvmpipe") || name.startsWith ("softpipe"))
            cpu.rasteriser += seconds;
        else if (name == "OpenGL Renderer")
            cpu.openGL += seconds;
        else if (name == audioThreadName)
            cpu.audio += seconds;
        else
            cpu.other += seconds;
    }
    return cpu;
}

// The window's cost over a measured stretch: frames presented, and each thread role's CPU as a
// share of one core and per frame.
juce::var describeWindowCost (const ThreadCpu& used, std::int64_t frames, double seconds)
{
    auto* cost = new juce::DynamicObject();
    cost->setProperty ("framesDrawn", (juce::int64) frames);
    cost->setProperty ("framesPerSecond", static_cast<double> (frames) / seconds);
    const std::pair<const char*, double> roles[] { { "rasteriser", used.rasteriser }, { "openGLThread", used.openGL },
                                                    { "messageThread", used.message }, { "audioThread", used.audio },
                                                    { "other", used.other } };
    auto* percent = new juce::DynamicObject();
    auto* perFrame = new juce::DynamicObject();
    for (const auto& [role, cpuSeconds] : roles)
    {
        percent->setProperty (role, 100.0 * cpuSeconds / seconds);
        perFrame->setProperty (role, frames > 0 ? 1000.0 * cpuSeconds / static_cast<double> (frames) : 0.0);
    }
    cost->setProperty ("cpuPercentByThread", juce::var (percent));
    cost->setProperty ("cpuMillisecondsPerFrameByThread", juce::var (perFrame));
    // What would remain with a GPU doing the rasterising.
    cost->setProperty ("openGLAndMessageThreadCpuPercent", 100.0 * (used.openGL + used.message) / seconds);
    return juce::var (cost);
}

// Feeds the plug-in block after block, paced by the wall clock, as a host's audio thread does.
class RealTimePlayer
{
public:
    RealTimePlayer (juce::AudioPluginInstance& pluginToPlay, const juce::AudioBuffer<float>& audioToLoop, double rate, int blockSize,
                    const std::vector<PluginHost::ParameterChange>& automation)
        : plugin (pluginToPlay), audio (audioToLoop), changes (automation), sampleRate (rate), block (plugin.getTotalNumInputChannels(), blockSize)
    {
        plugin.setNonRealtime (false);
        plugin.prepareToPlay (sampleRate, blockSize);
        thread = std::thread ([this] { run(); });
    }

    ~RealTimePlayer()
    {
        running = false;
        thread.join();
        plugin.releaseResources();
    }

    int getBlocksPlayed() const { return blocksPlayed; }
    // CPU time the audio thread has spent so far, processing included.
    double getCpuSeconds() const { return cpuSeconds; }

private:
    void run()
    {
        pthread_setname_np (pthread_self(), audioThreadName);
        const auto blockDuration = std::chrono::duration<double> (block.getNumSamples() / sampleRate);
        auto due = std::chrono::steady_clock::now();
        juce::MidiBuffer midi;
        int position = 0;
        juce::int64 played = 0;
        auto nextChange = changes.begin();
        bool bypassed = false;
        while (running)
        {
            // Automation lands on the first block at or after its sample.
            for (; nextChange != changes.end() && nextChange->sample <= played; ++nextChange)
            {
                if (nextChange->parameter == nullptr)
                    bypassed = nextChange->normalisedValue >= 0.5f;
                else
                    nextChange->parameter->setValueNotifyingHost (nextChange->normalisedValue);
            }
            block.clear();
            const int length = audio.getNumSamples();
            for (int i = 0; i < block.getNumSamples() && length > 0; ++i, position = (position + 1) % length)
                for (int c = 0; c < block.getNumChannels(); ++c)
                    block.setSample (c, i, audio.getSample (std::min (c, audio.getNumChannels() - 1), position));
            if (bypassed)
                plugin.processBlockBypassed (block, midi);
            else
                plugin.processBlock (block, midi);
            played += block.getNumSamples();
            ++blocksPlayed;
            cpuSeconds = threadCpuSeconds();
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
            std::this_thread::sleep_until (due);
        }
    }

    juce::AudioPluginInstance& plugin;
    const juce::AudioBuffer<float>& audio;
    const std::vector<PluginHost::ParameterChange>& changes;
    double sampleRate;
    juce::AudioBuffer<float> block;
    std::atomic<bool> running { true };
    std::atomic<int> blocksPlayed { 0 };
    std::atomic<double> cpuSeconds { 0.0 };
    std::thread thread;
};

// Maps or unmaps a window on a connection of our own, as a host does with the window it embeds an
// editor in; the editor's framework is not told.
void setWindowMapped (juce::ComponentPeer* peer, bool mapped)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr || peer == nullptr)
        return;
    const auto window = (Window) peer->getNativeHandle();
    if (mapped)
        XMapWindow (display, window);
    else
        XUnmapWindow (display, window);
    XSync (display, False);
    XCloseDisplay (display);
}

// Reads a screen rectangle back from the X server. Unlike a component snapshot, this holds what
// the window really shows, including what OpenGL drew into it.
std::optional<juce::Image> grabScreenArea (juce::Rectangle<int> area, juce::String& error)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        error = "cannot open the X display for the screenshot";
        return std::nullopt;
    }
    XSync (display, False);
    const auto root = DefaultRootWindow (display);
    XWindowAttributes rootAttributes {};
    XGetWindowAttributes (display, root, &rootAttributes);
    const juce::Rectangle<int> screen (0, 0, rootAttributes.width, rootAttributes.height);
    if (! screen.contains (area))
    {
        XCloseDisplay (display);
        error = "the editor (" + area.toString() + ") does not fit on the display (" + screen.toString() + "); use a larger screen";
        return std::nullopt;
    }

    XImage* pixels = XGetImage (display, root, area.getX(), area.getY(), (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    if (pixels == nullptr)
    {
        XCloseDisplay (display);
        error = "the X server returned no picture of the editor";
        return std::nullopt;
    }

    const auto channel = [] (unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return (juce::uint8) 0;
        int shift = 0;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        const auto maximum = mask >> shift;
        return (juce::uint8) (((pixel & mask) >> shift) * 255u / maximum);
    };

    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto pixel = XGetPixel (pixels, x, y);
            image.setPixelAt (x, y, juce::Colour (channel (pixel, pixels->red_mask), channel (pixel, pixels->green_mask), channel (pixel, pixels->blue_mask)));
        }
    XDestroyImage (pixels);
    XCloseDisplay (display);
    return image;
}
} // namespace

WindowSizeHints::WindowSizeHints (juce::Component& windowToHint) : window (&windowToHint)
{
    windowToHint.addComponentListener (this);
    apply();
}

WindowSizeHints::~WindowSizeHints()
{
    if (window != nullptr)
        window->removeComponentListener (this);
}

void WindowSizeHints::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (wasResized)
        apply();
}

void WindowSizeHints::apply()
{
    if (window == nullptr)
        return;
    auto* peer = window->getPeer();
    auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (window.getComponent());
    auto* constrainer = editor != nullptr ? editor->getConstrainer() : nullptr;
    if (peer == nullptr || constrainer == nullptr)
        return;

    // The plug-in's answers for a size far too small and one far too large.
    const auto constrained = [&] (int side)
    {
        juce::Rectangle<int> bounds (0, 0, side, side * 2 / 3);
        constrainer->checkBounds (bounds, window->getBounds(), {}, false, false, false, false);
        return bounds;
    };
    const auto smallest = constrained (2), largest = constrained (100000);
    if (smallest.isEmpty() || largest.getWidth() >= 100000 || largest.getHeight() >= 66666)
        return; // no limits of its own

    const auto scale = peer->getPlatformScaleFactor();
    const auto physical = [scale] (int v) { return juce::roundToInt (v * scale); };

    // On the framework's connection, after its own hints for the same window (a size alone).
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    if (auto* hints = XAllocSizeHints())
    {
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = physical (smallest.getWidth());
        hints->min_height = physical (smallest.getHeight());
        hints->max_width = physical (largest.getWidth());
        hints->max_height = physical (largest.getHeight());
        // One shape at both ends: the plug-in keeps an aspect ratio.
        if (std::abs (smallest.getWidth() * largest.getHeight() - largest.getWidth() * smallest.getHeight()) <= largest.getWidth() + largest.getHeight())
        {
            hints->flags |= PAspect;
            hints->min_aspect.x = hints->max_aspect.x = smallest.getWidth();
            hints->min_aspect.y = hints->max_aspect.y = smallest.getHeight();
        }
        XSetWMNormalHints (display, (Window) peer->getNativeHandle(), hints);
        XFree (hints);
    }
    XFlush (display);
}

juce::String editorDisplayProblem()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return "an editor needs an X display (DISPLAY is not set)";
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return "cannot open the X display " + juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});

    // A window manager announces itself through this property of the root window.
    bool haveWindowManager = false;
    if (const auto check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", True); check != None)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining, &data)
                == Success
            && data != nullptr)
        {
            haveWindowManager = type == XA_WINDOW && count == 1;
            XFree (data);
        }
    }
    XCloseDisplay (display);
    return haveWindowManager ? juce::String()
                             : juce::String ("an editor needs a window manager on the X display (for example openbox)");
}

std::optional<juce::var> EditorScreenshot::take (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& audio, double sampleRate,
                                                 int blockSize, juce::String& error) const
{
    if (error = editorDisplayProblem(); error.isNotEmpty())
        return std::nullopt;

    RealTimePlayer player (plugin, audio, sampleRate, blockSize, changes);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor == nullptr)
    {
        error = "the plug-in has no editor";
        return std::nullopt;
    }
    if (scale)
        editor->setScaleFactor (*scale);
    // The pointer goes to the screen's far corner, so no hover or tooltip shows in the picture.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        juce::Desktop::setMousePosition (display->totalArea.getBottomRight() - juce::Point<int> (1, 1));
    // Undecorated at the screen's corner, so the window manager places it exactly there.
    editor->setOpaque (true);
    editor->addToDesktop (0);
    editor->setTopLeftPosition (0, 0);
    editor->setVisible (true);
    editor->toFront (false);
    const WindowSizeHints hints (*editor);
    // A hosted editor takes a new size only once its window exists.
    if (size)
        editor->setSize (size->x, size->y);

    // The window's own cost, once it has opened and settled: the process's CPU time while it
    // shows, less the audio thread's.
    const double settleSeconds = std::min (1.0, seconds / 2.0), measuredSeconds = seconds - settleSeconds;
    auto* messageManager = juce::MessageManager::getInstance();
    messageManager->runDispatchLoopUntil (static_cast<int> (settleSeconds * 1000.0));
    if (hiddenWhileMeasured)
    {
        setWindowMapped (editor->getPeer(), false);
        messageManager->runDispatchLoopUntil (200); // the editor notices at its next tick
    }
    const double processCpuBefore = processCpuSeconds(), audioCpuBefore = player.getCpuSeconds();
    const auto threadsBefore = threadCpuByRole();
    const auto framesBefore = presentedOpenGLFrames();
    runMessageLoopFor (measuredSeconds);
    const double processCpu = processCpuSeconds() - processCpuBefore, audioCpu = player.getCpuSeconds() - audioCpuBefore;
    const auto windowCost = describeWindowCost (threadCpuByRole() - threadsBefore, presentedOpenGLFrames() - framesBefore, measuredSeconds);

    if (hiddenWhileMeasured)
    {
        setWindowMapped (editor->getPeer(), true);
        messageManager->runDispatchLoopUntil (500);
    }

    const auto area = editor->getScreenBounds();
    auto image = grabScreenArea (area, error);
    const int blocksPlayed = player.getBlocksPlayed();
    editor.reset();
    if (! image)
        return std::nullopt;

    juce::TemporaryFile temporary (pngFile);
    {
        auto stream = temporary.getFile().createOutputStream();
        juce::PNGImageFormat png;
        if (stream == nullptr || ! png.writeImageToStream (*image, *stream))
        {
            error = "cannot write the screenshot: " + pngFile.getFullPathName();
            return std::nullopt;
        }
    }
    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot move the screenshot into place: " + pngFile.getFullPathName();
        return std::nullopt;
    }

    auto* summary = new juce::DynamicObject();
    summary->setProperty ("screenshot", pngFile.getFullPathName());
    summary->setProperty ("width", area.getWidth());
    summary->setProperty ("height", area.getHeight());
    summary->setProperty ("seconds", seconds);
    summary->setProperty ("blocksPlayed", blocksPlayed);
    summary->setProperty ("processCpuSeconds", processCpu);
    summary->setProperty ("audioThreadCpuSeconds", audioCpu);
    summary->setProperty ("measuredSeconds", measuredSeconds);
    summary->setProperty ("hiddenWhileMeasured", hiddenWhileMeasured);
    summary->setProperty ("windowCpuPercent", 100.0 * (processCpu - audioCpu) / measuredSeconds);
    summary->setProperty ("window", windowCost);
    return juce::var (summary);
}
