#include "EditorScreenshot.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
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

// Feeds the plug-in block after block, paced by the wall clock, as a host's audio thread does.
class RealTimePlayer
{
public:
    RealTimePlayer (juce::AudioPluginInstance& pluginToPlay, const juce::AudioBuffer<float>& audioToLoop, double rate, int blockSize)
        : plugin (pluginToPlay), audio (audioToLoop), sampleRate (rate), block (plugin.getTotalNumInputChannels(), blockSize)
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
        const auto blockDuration = std::chrono::duration<double> (block.getNumSamples() / sampleRate);
        auto due = std::chrono::steady_clock::now();
        juce::MidiBuffer midi;
        int position = 0;
        while (running)
        {
            block.clear();
            const int length = audio.getNumSamples();
            for (int i = 0; i < block.getNumSamples() && length > 0; ++i, position = (position + 1) % length)
                for (int c = 0; c < block.getNumChannels(); ++c)
                    block.setSample (c, i, audio.getSample (std::min (c, audio.getNumChannels() - 1), position));
            plugin.processBlock (block, midi);
            ++blocksPlayed;
            cpuSeconds = threadCpuSeconds();
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
            std::this_thread::sleep_until (due);
        }
    }

    juce::AudioPluginInstance& plugin;
    const juce::AudioBuffer<float>& audio;
    double sampleRate;
    juce::AudioBuffer<float> block;
    std::atomic<bool> running { true };
    std::atomic<int> blocksPlayed { 0 };
    std::atomic<double> cpuSeconds { 0.0 };
    std::thread thread;
};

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

std::optional<juce::var> EditorScreenshot::take (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& audio, double sampleRate,
                                                 int blockSize, juce::String& error) const
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        error = "--screenshot needs an X display (DISPLAY is not set)";
        return std::nullopt;
    }

    RealTimePlayer player (plugin, audio, sampleRate, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor == nullptr)
    {
        error = "the plug-in has no editor";
        return std::nullopt;
    }
    // The pointer goes to the screen's far corner, so no hover or tooltip shows in the picture.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        juce::Desktop::setMousePosition (display->totalArea.getBottomRight() - juce::Point<int> (1, 1));
    // Undecorated at the screen's corner, so the window manager places it exactly there.
    editor->setOpaque (true);
    editor->addToDesktop (0);
    editor->setTopLeftPosition (0, 0);
    editor->setVisible (true);
    editor->toFront (false);
    // A hosted editor takes a new size only once its window exists.
    if (size)
        editor->setSize (size->x, size->y);

    // The window's own cost, once it has opened and settled: the process's CPU time while it
    // shows, less the audio thread's.
    const double settleSeconds = std::min (1.0, seconds / 2.0), measuredSeconds = seconds - settleSeconds;
    auto* messageManager = juce::MessageManager::getInstance();
    messageManager->runDispatchLoopUntil (static_cast<int> (settleSeconds * 1000.0));
    const double processCpuBefore = processCpuSeconds(), audioCpuBefore = player.getCpuSeconds();
    messageManager->runDispatchLoopUntil (static_cast<int> (measuredSeconds * 1000.0));
    const double processCpu = processCpuSeconds() - processCpuBefore, audioCpu = player.getCpuSeconds() - audioCpuBefore;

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
    summary->setProperty ("windowCpuPercent", 100.0 * (processCpu - audioCpu) / measuredSeconds);
    return juce::var (summary);
}
