/*
 * Renders PulseFieldComponent through an OpenGL 3.2 context and checks the pixels against a
 * separate CPU reference of the fragment program. One GlowWindow is shared by the suite:
 * SetUpTestSuite shows it and waits for its first shader frame. Each test then draws on that
 * context's thread through renderOffscreen, which paints into a cleared 8-bit or 32-bit float
 * framebuffer and returns a top-row-first Readback. compareWithReference evaluates the reference
 * at chosen sample points and records the worst channel error in 1/255 steps. Further tests cover
 * mutated shader sources, the frame counter, compile failures, pictures written to disk and the
 * reduced-resolution PulseFieldLayer.
 */
#include "support/JuceEnvironment.h"
#include "support/MessageLoop.h"
#include "support/OpenGLSupport.h"

#include "ui/PulseFieldComponent.h"
#include "ui/PulseFieldLayer.h"
#include "ui/PulseFieldShader.h"
#include "ui/PulseFieldShaderReference.h"
#include "ui/SaturatorLookAndFeel.h"

#include <juce_opengl/juce_opengl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

// The glow drawn for real: an OpenGL 3.2 context on a window of the test display (Xvfb with Mesa's
// software OpenGL), the component painted into a framebuffer on the context's thread and the
// pixels read back. They are compared with a CPU evaluation of the same fragment program,
// written separately from the shader, so that a mistyped constant in the shader shows up.

using namespace corvane::ui;
namespace reference = corvane::test::shader_reference;
using namespace std::chrono_literals;

namespace
{

// Premultiplied pixels read back from a framebuffer, top row first, as 0..1 values.
struct Readback
{
    // Channels are in 0..1 and premultiplied. The defaulted == compares all four exactly, so
    // transparent black means every channel is exactly 0.
    struct Pixel
    {
        float r = 0, g = 0, b = 0, a = 0;

        bool operator== (const Pixel&) const = default;
        [[nodiscard]] bool isTransparentBlack() const { return *this == Pixel {}; }
    };

    int width = 0, height = 0;
    std::vector<Pixel> pixels;

    // Row-major with row 0 at the top. There is no bounds check, so callers keep x and y inside
    // width and height.
    [[nodiscard]] const Pixel& at (int x, int y) const { return pixels[(size_t) (y * width + x)]; }
    // Exact equality of every channel, for tests that expect bit-identical renders.
    [[nodiscard]] bool sameAs (const Readback& other) const { return pixels == other.pixels; }

    // Copies a sub-rectangle into a software ARGB image. The area is in read-back coordinates and
    // must lie inside the read-back.
    [[nodiscard]] juce::Image toImage (juce::Rectangle<int> area) const
    {
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        // Scales to 0..255 and rounds, clamping float framebuffer values that stray outside 0..1;
        // for example 0.2 becomes 51.
        const auto byte = [] (float v) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (255.0f * v)); };
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                // Both premultiplied: the values are copied as they are.
                const auto& p = at (area.getX() + x, area.getY() + y);
                // setARGB takes alpha first, then red, green and blue.
                reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y))->setARGB (byte (p.a), byte (p.r), byte (p.g), byte (p.b));
            }
        return image;
    }
};

// The framebuffer's format: the 8-bit one the editor draws into, or 32-bit floats, which show the
// shader's output before it is rounded to 8 bits.
enum class Target
{
    eightBit,
    floatingPoint
};

// The largest accepted channel error in steps of 1/255. The 8-bit buffer gets 0.6, room for its
// own rounding of up to half a step; float output must match within 0.01 of a step.
float toleranceFor (Target target)
{
    return target == Target::eightBit ? 0.6f : 0.01f;
}

// A window on the test display with an OpenGL 3.2 context that paints its components, as the
// editor's does; its paint draws its own pulse field into the editor's glow rectangle.
class GlowWindow final : public juce::Component
{
public:
    // The defaults are the editor's design size of 960 x 640, for which glowBounds is laid out.
    explicit GlowWindow (int width = 960, int height = 640)
    {
        setOpaque (true);
        setSize (width, height);
        corvane::test::showWithOpenGL (*this, context);
    }

    ~GlowWindow() override
    {
        // The context is detached before the field's resources are released, so no paint on the GL
        // thread uses them while they go.
        context.detach();
        field.releaseOpenGLResources();
    }

    // Runs on the context's thread for each repaint. successfulPaints is atomic because it is
    // incremented there and read on the test's thread.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (SaturatorLookAndFeel::backgroundBottom());
        if (field.draw (g, glowBounds, getLocalBounds().toFloat()))
            ++successfulPaints;
    }

    // Waits until the framework has painted the window through the shader.
    bool waitForFirstFrame()
    {
        repaint();
        // Only a draw that ran the shader raises the frame count, so waiting on it proves the
        // whole path from repaint to shader worked.
        return corvane::test::pumpMessagesUntil ([this] { return field.getOpenGLFrameCount() > 0; }, 15s);
    }

    void runOnGLThread (const std::function<void (juce::OpenGLContext&)>& job)
    {
        // An ASSERT inside a void helper returns only from the helper; the calling test carries
        // on, so callers also check their own results.
        ASSERT_TRUE (corvane::test::runOnOpenGLThread (context, job)) << "the GL thread did not run the job";
    }

    // Runs `paintTarget` on the context's thread with a graphics context on a cleared offscreen
    // framebuffer of the given size and format, and reads the framebuffer back.
    Readback renderOffscreen (int width, int height, const std::function<void (juce::Graphics&)>& paintTarget,
                              Target target = Target::eightBit)
    {
        // The job fills bottomRowFirst on the GL thread, and the flip below reads it after
        // runOnGLThread returns.
        Readback result { width, height, std::vector<Readback::Pixel> ((size_t) (width * height)) };
        std::vector<Readback::Pixel> bottomRowFirst ((size_t) (width * height));
        bool read = false;

        runOnGLThread ([&] (juce::OpenGLContext& gl)
                       { read = target == Target::eightBit ? readEightBit (gl, width, height, paintTarget, bottomRowFirst)
                                                           : readFloatingPoint (gl, width, height, paintTarget, bottomRowFirst); });

        EXPECT_TRUE (read) << "framebuffer not read";
        // Framebuffers store the bottom row first. This flips rows so row 0 of result is the top;
        // with height 8, source row 7 becomes row 0.
        for (int row = 0; row < height; ++row)
            std::copy_n (bottomRowFirst.begin() + (ptrdiff_t) ((height - 1 - row) * width), width,
                         result.pixels.begin() + (ptrdiff_t) (row * width));
        return result;
    }

    // Uses JUCE's own framebuffer, the 8-bit kind the editor draws into. A failed initialise
    // returns false and leaves bottomRowFirst zeroed.
    static bool readEightBit (juce::OpenGLContext& gl, int width, int height, const std::function<void (juce::Graphics&)>& paintTarget,
                              std::vector<Readback::Pixel>& bottomRowFirst)
    {
        juce::OpenGLFrameBuffer frameBuffer;
        if (! frameBuffer.initialise (gl, width, height))
            return false;

        // Cleared to transparent black, so anything the paint leaves untouched reads as nothing
        // drawn.
        frameBuffer.clear (juce::Colours::transparentBlack);
        {
            const auto lowLevel = juce::createOpenGLGraphicsContext (gl, frameBuffer);
            juce::Graphics g (*lowLevel);
            paintTarget (g);
        }

        // JUCE 8.0.6 reads the bottom row first.
        std::vector<juce::PixelARGB> pixels ((size_t) (width * height));
        const auto read = frameBuffer.readPixels (pixels.data(), { 0, 0, width, height });
        frameBuffer.release();

        // Converts bytes to 0..1 floats and keeps them premultiplied; the order is still bottom
        // row first.
        std::transform (pixels.begin(), pixels.end(), bottomRowFirst.begin(),
                        [] (juce::PixelARGB p)
                        { return Readback::Pixel { p.getRed() / 255.0f, p.getGreen() / 255.0f, p.getBlue() / 255.0f, p.getAlpha() / 255.0f }; });
        return read;
    }

    // Builds an RGBA32F texture framebuffer with plain GL calls, because it shows output before
    // any 8-bit rounding. Whatever the outcome, it restores the framebuffer binding found on entry
    // and deletes both objects.
    static bool readFloatingPoint (juce::OpenGLContext& gl, int width, int height, const std::function<void (juce::Graphics&)>& paintTarget,
                                   std::vector<Readback::Pixel>& bottomRowFirst)
    {
        using namespace juce::gl;
        GLint previousFrameBuffer = 0;
        glGetIntegerv (GL_FRAMEBUFFER_BINDING, &previousFrameBuffer);

        GLuint texture = 0, frameBuffer = 0;
        glGenTextures (1, &texture);
        glBindTexture (GL_TEXTURE_2D, texture);
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture (GL_TEXTURE_2D, 0);
        glGenFramebuffers (1, &frameBuffer);
        glBindFramebuffer (GL_FRAMEBUFFER, frameBuffer);
        glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        // If the float attachment is not renderable, the paint is skipped and false is returned.
        const auto complete = glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;

        if (complete)
        {
            glClearColor (0, 0, 0, 0);
            glClear (GL_COLOR_BUFFER_BIT);
            {
                // The GL framebuffer id and size are passed, so JUCE draws into this target rather
                // than the window.
                const auto lowLevel = juce::createOpenGLGraphicsContext (gl, frameBuffer, width, height);
                juce::Graphics g (*lowLevel);
                paintTarget (g);
            }
            // Rebinds before reading in case the graphics context changed the binding while it
            // drew.
            glBindFramebuffer (GL_FRAMEBUFFER, frameBuffer);
            // Four floats per pixel make 16-byte rows of any width, so an alignment of 4 adds no
            // padding and rows lie contiguous in bottomRowFirst.
            glPixelStorei (GL_PACK_ALIGNMENT, 4);
            glReadPixels (0, 0, width, height, GL_RGBA, GL_FLOAT, bottomRowFirst.data());
        }

        // Restores whatever was bound on entry, so the context's later painting is unaffected.
        glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) previousFrameBuffer);
        glDeleteFramebuffers (1, &frameBuffer);
        glDeleteTextures (1, &texture);
        return complete;
    }

    // Draws `pulseField` into the glow rectangle of a framebuffer the size of this window.
    Readback renderField (PulseFieldComponent& pulseField, bool* drew = nullptr, Target target = Target::eightBit)
    {
        return renderOffscreen (
            getWidth(),
            getHeight(),
            [&] (juce::Graphics& g)
            {
                // The viewport is the whole window, as in paint, so the uniforms match the
                // window's own frames.
                const auto ok = pulseField.draw (g, glowBounds, getLocalBounds().toFloat());
                if (drew != nullptr)
                    *drew = ok;
            },
            target);
    }

    juce::OpenGLContext context;
    PulseFieldComponent field;
    juce::Rectangle<float> glowBounds { 32.0f, 124.0f, 896.0f, 352.0f }; // the editor's, at 960 x 640
    // Counts paints whose draw returned true, to compare against the field's frame counter.
    std::atomic<int> successfulPaints { 0 };
};

reference::VisualState toReference (const PulseFieldVisualState& s)
{
    // Copies the same eight fields, in the same order, into the reference's state type.
    return { s.saturation, s.ember, s.energy, s.transient, s.time, s.animating, s.flux, s.velvet };
}

struct NamedState
{
    const char* name;
    PulseFieldVisualState state;
};

// Each model at the same audio, at two times; at rest; loud; mixed weights; just before the loop wraps.
std::vector<NamedState> comparedStates()
{
    // animating is false only at rest. 909.0 lies just under the loop period of 909.0909... s, so
    // its orbs are drawn close to the wrap.
    return {
        { "Lustre at 3 s", { 0.6f, 0.0f, 0.5f, 0.3f, 3.0, true, 0.0f, 0.0f } },
        { "Lustre at 47.25 s", { 0.6f, 0.0f, 0.5f, 0.3f, 47.25, true, 0.0f, 0.0f } },
        { "Ember at 3 s", { 0.6f, 1.0f, 0.5f, 0.3f, 3.0, true, 0.0f, 0.0f } },
        { "Ember at 47.25 s", { 0.6f, 1.0f, 0.5f, 0.3f, 47.25, true, 0.0f, 0.0f } },
        { "Flux at 3 s", { 0.6f, 0.0f, 0.5f, 0.3f, 3.0, true, 1.0f, 0.0f } },
        { "Flux at 47.25 s", { 0.6f, 0.0f, 0.5f, 0.3f, 47.25, true, 1.0f, 0.0f } },
        { "Velvet at 3 s", { 0.6f, 0.0f, 0.5f, 0.3f, 3.0, true, 0.0f, 1.0f } },
        { "Velvet at 47.25 s", { 0.6f, 0.0f, 0.5f, 0.3f, 47.25, true, 0.0f, 1.0f } },
        { "at rest", { 0.0f, 0.0f, 0.0f, 0.0f, 0.0, false, 0.0f, 0.0f } },
        { "loud and saturated", { 1.0f, 0.0f, 1.0f, 1.0f, 123.4, true, 0.0f, 0.0f } },
        { "mixed model weights", { 0.8f, 0.4f, 0.7f, 0.6f, 600.0, true, 0.3f, 0.2f } },
        { "just before the loop wraps", { 0.6f, 0.0f, 0.5f, 0.3f, 909.0, true, 0.0f, 0.0f } },
    };
}

// The framebuffer pixel whose centre is nearest to a point of the shader's world coordinates.
juce::Point<int> pixelOfWorldPoint (reference::Vec2 world, juce::Rectangle<float> glow)
{
    // Mirrors the shader's mapping: the aspect is clamped to 0.5..4, x is divided by it, y is
    // shifted by the optical centre offset 0.0227273, and both are mapped from -1..1 onto the glow
    // rectangle. At 896 x 352 the aspect is about 2.545, and world (0, 0.0227273) lands at the
    // rectangle's centre, (480, 300).
    const auto aspect = juce::jlimit (0.5f, 4.0f, glow.getWidth() / glow.getHeight());
    const auto x = glow.getX() + glow.getWidth() * (0.5f + 0.5f * world.x / aspect);
    const auto y = glow.getY() + glow.getHeight() * (0.5f + 0.5f * (world.y - 0.0227273f));
    // floor picks the pixel that contains the point, whose centre is within half a pixel of it.
    return { (int) std::floor (x), (int) std::floor (y) };
}

// Where to compare: a grid over the glow rectangle, clusters around each orb and along each
// wake, and the rectangle's corners.
std::vector<juce::Point<int>> samplePoints (const reference::Uniforms& u, juce::Rectangle<float> glow, int gridStep)
{
    std::vector<juce::Point<int>> points;
    const auto area = glow.toNearestInt();

    // A grid every gridStep pixels from the rounded rectangle's top-left; at step 8 over 896 x 352
    // that is 112 x 44 = 4928 points.
    for (int y = area.getY(); y < area.getBottom(); y += gridStep)
        for (int x = area.getX(); x < area.getRight(); x += gridStep)
            points.push_back ({ x, y });

    // Each orb's path runs from the orb through two trail points to its tail, which makes three
    // segments.
    const reference::Vec2 paths[3][4] { { u.orbA, u.orbATrail1, u.orbATrail2, u.orbATail },
                                        { u.orbB, u.orbBTrail1, u.orbBTrail2, u.orbBTail },
                                        { u.orbC, u.orbCTrail1, u.orbCTrail2, u.orbCTail } };
    for (const auto& path : paths)
    {
        // A 5 x 5 cluster, 5 pixels apart, around each path point: 25 points each, 300 over the
        // three paths.
        for (const auto& point : path)
            for (int dy = -10; dy <= 10; dy += 5)
                for (int dx = -10; dx <= 10; dx += 5)
                    points.push_back (pixelOfWorldPoint (point, glow) + juce::Point<int> { dx, dy });

        // Three points along each segment, each with five offsets on a diagonal. d runs -8..8 in
        // steps of 4, moving x by d and y by -d / 2 in integer division; d = -8 gives (-8, 4).
        // That is 135 points over the three paths.
        for (int segment = 0; segment < 3; ++segment)
            for (const auto t : { 0.25f, 0.5f, 0.75f })
            {
                const reference::Vec2 along { path[segment].x + t * (path[segment + 1].x - path[segment].x),
                                              path[segment].y + t * (path[segment + 1].y - path[segment].y) };
                for (int d = -8; d <= 8; d += 4)
                    points.push_back (pixelOfWorldPoint (along, glow) + juce::Point<int> { d, -d / 2 });
            }
    }

    // Each corner and the two pixels diagonally inward of it, 12 points; repeats of grid points
    // are kept.
    for (int inset = 0; inset < 3; ++inset)
    {
        points.push_back ({ area.getX() + inset, area.getY() + inset });
        points.push_back ({ area.getRight() - 1 - inset, area.getY() + inset });
        points.push_back ({ area.getX() + inset, area.getBottom() - 1 - inset });
        points.push_back ({ area.getRight() - 1 - inset, area.getBottom() - 1 - inset });
    }

    return points;
}

struct Comparison
{
    // compared counts the in-bounds points, beyondOneStep those off by more than 1/255, and worst
    // and worstReport hold the largest error and where it occurred.
    int compared = 0;
    int beyondOneStep = 0;
    float worst = 0.0f;
    std::string worstReport;
};

Comparison compareWithReference (const Readback& image, const reference::Uniforms& u, const std::vector<juce::Point<int>>& points)
{
    Comparison result;
    // Half the framebuffer's size, which the reference takes with every fragment position.
    const reference::Vec2 halfSize { 0.5f * (float) image.width, 0.5f * (float) image.height };

    for (const auto& p : points)
    {
        // Cluster offsets can fall outside the framebuffer; such points are skipped and not
        // counted.
        if (p.x < 0 || p.y < 0 || p.x >= image.width || p.y >= image.height)
            continue;

        // Evaluated at the pixel's centre, as a fragment shader sees its position.
        const auto expected = reference::evaluateFragment (u, { (float) p.x + 0.5f, (float) p.y + 0.5f }, halfSize);
        const auto& actual = image.at (p.x, p.y);
        const float expectedChannels[] { 255.0f * expected.r, 255.0f * expected.g, 255.0f * expected.b, 255.0f * expected.a };
        const float actualChannels[] { 255.0f * actual.r, 255.0f * actual.g, 255.0f * actual.b, 255.0f * actual.a };

        // A point's error is its largest channel difference in 1/255 steps, alpha included; 0.40
        // off on red and 0.55 off on alpha gives 0.55.
        float difference = 0.0f;
        for (int channel = 0; channel < 4; ++channel)
            difference = std::max (difference, std::abs (actualChannels[channel] - expectedChannels[channel]));

        ++result.compared;
        if (difference > 1.0f)
            ++result.beyondOneStep;

        // The comparison is strict, so the report keeps the first point that reached the worst
        // value; with no error above 0 the report stays empty.
        if (difference > result.worst)
        {
            result.worst = difference;
            std::ostringstream report;
            report << "at (" << p.x << ", " << p.y << "): GL " << actualChannels[0] << " " << actualChannels[1] << " "
                   << actualChannels[2] << " " << actualChannels[3] << ", reference " << expectedChannels[0] << " "
                   << expectedChannels[1] << " " << expectedChannels[2] << " " << expectedChannels[3] << " (x 1/255)";
            result.worstReport = report.str();
        }
    }

    return result;
}

// How many pixels of the read-back satisfy `counts`, given their stage radius and colour.
template <typename Predicate>
int countPixels (const Readback& image, const reference::Uniforms& u, Predicate counts)
{
    // Visits every pixel, not only the sample points, and gives the predicate the reference's
    // stage radius at the pixel's centre.
    const reference::Vec2 halfSize { 0.5f * (float) image.width, 0.5f * (float) image.height };
    int n = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (counts (reference::stageRadiusAt (u, { (float) x + 0.5f, (float) y + 0.5f }, halfSize), image.at (x, y)))
                ++n;
    return n;
}

// Nothing is drawn in the envelope's outer ring (stage radius 0.995 or more) nor outside the glow.
int countLitPixelsOutsideTheEnvelope (const Readback& image, const reference::Uniforms& u)
{
    return countPixels (image, u, [] (float radius, const auto& pixel) { return radius >= 0.995f && ! pixel.isTransparentBlack(); });
}

// Inside the envelope the vapour is never exactly transparent (at floating-point precision): a
// fragment there with nothing drawn was not shaded at all.
int countUnshadedPixelsInsideTheEnvelope (const Readback& image, const reference::Uniforms& u)
{
    // The 0.98 cut-off stays clear of the envelope's fading ring, which ends at 0.995.
    return countPixels (image, u, [] (float radius, const auto& pixel) { return radius < 0.98f && pixel.a <= 0.0f; });
}

reference::Uniforms uniformsFor (const PulseFieldVisualState& state, juce::Rectangle<float> glow, juce::Rectangle<float> viewport)
{
    // The rectangles go in as separate coordinates. For an empty viewport the reference gives a
    // glow rectangle of (0, 0, 1, 1), as a later test checks.
    return reference::uniformsFor (toReference (state),
                                   glow.getX(), glow.getY(), glow.getWidth(), glow.getHeight(),
                                   viewport.getX(), viewport.getY(), viewport.getWidth(), viewport.getHeight());
}

juce::File pictureFolder()
{
    // Pictures are written into a folder beside the test executable.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("pulse-field-pictures");
}

// The glow as a user sees it: over the editor's background gradient.
juce::Image overEditorBackground (const juce::Image& glow)
{
    // RGB, so the glow composited over the gradient comes out opaque.
    juce::Image picture (juce::Image::RGB, glow.getWidth(), glow.getHeight(), true);
    juce::Graphics g (picture);
    // The gradient runs from y -124 to 516, placing the glow image, drawn at 0, where it sits in a
    // 640-high editor whose glow starts at 124.
    juce::ColourGradient background (SaturatorLookAndFeel::backgroundTop(), 0.0f, -124.0f,
                                     SaturatorLookAndFeel::backgroundBottom(), 0.0f, 516.0f, false);
    background.addColour (0.56, juce::Colour (0xff0d0e1c));
    g.setGradientFill (background);
    g.fillAll();
    g.drawImageAt (glow, 0, 0);
    return picture;
}

void writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = pictureFolder().getChildFile (name);
    file.getParentDirectory().createDirectory();
    // Deleted first because FileOutputStream appends to a file that already exists.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
    // A failed ASSERT returns only from writePng; the calling test goes on to its next picture.
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
}

bool haveDisplay()
{
    // Without DISPLAY no window can be shown, so the suite skips rather than fails.
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}
} // namespace

class PulseFieldOpenGLTest : public ::testing::Test
{
protected:
    // One window for the whole suite. A missing first frame is remembered in windowDrew and fails
    // each test's SetUp with the shader error.
    static void SetUpTestSuite()
    {
        if (haveDisplay())
        {
            window = std::make_unique<GlowWindow>();
            windowDrew = window->waitForFirstFrame();
        }
    }

    // Destroying the window after the last test detaches its context before its field's resources
    // are released.
    static void TearDownTestSuite() { window.reset(); }

    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "no display";
        ASSERT_TRUE (windowDrew) << "the window never drew the glow: " << window->field.getLastShaderError();
    }

    static inline std::unique_ptr<GlowWindow> window;
    static inline bool windowDrew = false;
};

TEST_F (PulseFieldOpenGLTest, TheWindowDrawsThroughTheShaderOnAnOpenGL32Context)
{
    EXPECT_TRUE (window->context.isAttached());
    EXPECT_EQ (window->field.getShaderStatus(), PulseFieldShaderStatus::ready);
    EXPECT_TRUE (window->field.getLastShaderError().isEmpty());

    juce::String version;
    window->runOnGLThread ([&] (juce::OpenGLContext&)
                           { version = juce::String ((const char*) juce::gl::glGetString (juce::gl::GL_VERSION)); });
    // getFloatValue reads the leading number of the version string; "3.3 ..." gives 3.3.
    EXPECT_GE (version.getFloatValue(), 3.2f) << version;
}

TEST_F (PulseFieldOpenGLTest, ReadBackRowsAreTopFirst)
{
    // White over the top four rows of a 16 x 8 buffer. After the flip, rows 0-3 must be white and
    // rows 4-7 empty, which fails if rows come back bottom first.
    const auto probe = window->renderOffscreen (16, 8,
                                                [] (juce::Graphics& g)
                                                {
                                                    g.setColour (juce::Colours::white);
                                                    g.fillRect (0, 0, 16, 4);
                                                });
    const Readback::Pixel white { 1, 1, 1, 1 };
    EXPECT_EQ (probe.at (3, 0), white);
    EXPECT_EQ (probe.at (3, 3), white);
    EXPECT_TRUE (probe.at (3, 4).isTransparentBlack());
    EXPECT_TRUE (probe.at (3, 7).isTransparentBlack());
}

TEST_F (PulseFieldOpenGLTest, PixelsAgreeWithTheReferenceProgram)
{
    const auto viewport = window->getLocalBounds().toFloat();
    // A separate component from the window's, so these draws change neither its state nor its
    // frame count.
    PulseFieldComponent field;

    for (const auto& [name, state] : comparedStates())
    {
        SCOPED_TRACE (name);
        field.setVisualState (state, false);
        const auto uniforms = uniformsFor (state, window->glowBounds, viewport);
        // The sample points follow the orb positions for this state's time, so they are recomputed
        // for each state.
        const auto points = samplePoints (uniforms, window->glowBounds, 8);

        // Each state is drawn into both formats: 8-bit checks the editor's target, float checks
        // the shader's unrounded output.
        for (const auto target : { Target::eightBit, Target::floatingPoint })
        {
            SCOPED_TRACE (target == Target::eightBit ? "8-bit framebuffer" : "floating-point framebuffer");
            bool drew = false;
            const auto image = window->renderField (field, &drew, target);
            ASSERT_TRUE (drew);

            const auto comparison = compareWithReference (image, uniforms, points);
            EXPECT_LE (comparison.worst, toleranceFor (target)) << comparison.worstReport;
            // At step 8 the grid alone gives 4928 points, so the orb clusters and wakes must add
            // enough in-bounds points to pass 5000.
            EXPECT_GT (comparison.compared, 5000);
            EXPECT_EQ (countLitPixelsOutsideTheEnvelope (image, uniforms), 0);
            // Only the float buffer keeps the faint vapour that 8-bit rounding turns into zero.
            if (target == Target::floatingPoint)
            {
                EXPECT_EQ (countUnshadedPixelsInsideTheEnvelope (image, uniforms), 0);
            }

            std::cout << "[ compared ] " << name << (target == Target::eightBit ? ", 8-bit: " : ", float: ") << comparison.compared
                      << " points, worst " << comparison.worst << " steps of 1/255\n";
        }
    }
}

TEST_F (PulseFieldOpenGLTest, PixelsAgreeAtTheLargestWindowSize)
{
    // A second window at the largest size, 1.5 times the design, with its own context and field.
    // Its glow rectangle is scaled the same way, 32 x 1.5 = 48.
    GlowWindow large (1440, 960);
    large.glowBounds = { 48.0f, 186.0f, 1344.0f, 528.0f };
    ASSERT_TRUE (large.waitForFirstFrame()) << large.field.getLastShaderError();

    const PulseFieldVisualState state { 0.6f, 0.0f, 0.5f, 0.3f, 31.0, true, 0.0f, 1.0f };
    large.field.setVisualState (state, false);
    const auto image = large.renderField (large.field);

    const auto uniforms = uniformsFor (state, large.glowBounds, large.getLocalBounds().toFloat());
    // Step 12 keeps the grid at 112 x 44 points over 1344 x 528, the same count as the design size
    // at step 8.
    const auto comparison = compareWithReference (image, uniforms, samplePoints (uniforms, large.glowBounds, 12));
    EXPECT_LE (comparison.worst, toleranceFor (Target::eightBit)) << comparison.worstReport;
    EXPECT_EQ (countLitPixelsOutsideTheEnvelope (image, uniforms), 0);
}

TEST_F (PulseFieldOpenGLTest, AScaledContextDrawsInPhysicalPixels)
{
    // As on a display scaled by 1.5: the editor's logical rectangles, a framebuffer of physical pixels.
    const PulseFieldVisualState state { 0.6f, 0.0f, 0.5f, 0.3f, 8.0, true, 1.0f, 0.0f };
    PulseFieldComponent field;
    field.setVisualState (state, false);

    // The framebuffer has 1440 x 960 physical pixels while draw gets the logical 960 x 640
    // rectangles, so the 1.5 transform has to reach the shader.
    const auto image = window->renderOffscreen (
        1440, 960,
        [&] (juce::Graphics& g)
        {
            g.addTransform (juce::AffineTransform::scale (1.5f));
            field.draw (g, window->glowBounds, { 0.0f, 0.0f, 960.0f, 640.0f });
        },
        Target::floatingPoint);

    // glowBounds times 1.5: (32, 124, 896, 352) becomes (48, 186, 1344, 528).
    const juce::Rectangle<float> physicalGlow { 48.0f, 186.0f, 1344.0f, 528.0f };
    const auto uniforms = uniformsFor (state, physicalGlow, { 0.0f, 0.0f, 1440.0f, 960.0f });
    const auto comparison = compareWithReference (image, uniforms, samplePoints (uniforms, physicalGlow, 12));
    EXPECT_LE (comparison.worst, toleranceFor (Target::floatingPoint)) << comparison.worstReport;
    EXPECT_EQ (countLitPixelsOutsideTheEnvelope (image, uniforms), 0);
    EXPECT_EQ (countUnshadedPixelsInsideTheEnvelope (image, uniforms), 0);
}

TEST_F (PulseFieldOpenGLTest, AMistypedShaderConstantFailsTheComparison)
{
    struct Typo
    {
        const char* what;
        const char* original;
        const char* mistyped;
    };

    // Slips of the kind a 13 kB program invites: swapped digits, a changed last digit, a flipped
    // sign, a wrong operand. The floating-point read-back resolves changes of the output down to
    // about 4e-5; slips below that (the optical centre's last two digits swapped, a third octave
    // weight off by 5e-7, a dither step of 1/256) change no displayed byte and go unnoticed.
    const Typo typos[] {
        { "hash constant", "0.1030", "0.1003" },
        { "octave offset", "vec2 (23.4, 4.6)", "vec2 (23.4, 6.4)" },
        { "transport harmonic", "cos (37.0 * phi)", "cos (38.0 * phi)" },
        { "optical centre sign", "vec2 (0.0, -0.0227273)", "vec2 (0.0, 0.0227273)" },
        { "envelope end", "smoothstep (0.72, 0.995, stageRadius)", "smoothstep (0.72, 0.95, stageRadius)" },
        { "cloud level", "0.092 * saturation", "0.029 * saturation" },
        { "lime green", "vec3 (0.7804, 0.9529, 0.4196)", "vec3 (0.7804, 0.9259, 0.4196)" },
        { "core falloff of orb A", "-2.35 * dA2", "-2.53 * dA2" },
        { "wake strength", "0.24 * orbDrive * trailWake", "0.42 * orbDrive * trailWake" },
        { "wake age fade-in", "smoothstep (0.05, 0.16, age)", "smoothstep (0.05, 0.61, age)" },
        { "last octave's input", "0.0666667 * noise21 (p4)", "0.0666667 * noise21 (p3)" },
        { "cloud level, last digit", "0.092 * saturation", "0.093 * saturation" },
        { "wake falloff, last digit", "-1.30 * distanceSquared", "-1.31 * distanceSquared" },
        { "ultraviolet green, third digit", "0.5451, 0.4863", "0.5451, 0.4883" },
        { "loop period, inner digits", "909.090909", "909.090090" },
        { "scatter radius, last digit", "0.50 + 0.04 * energy", "0.51 + 0.04 * energy" },
    };

    // A moderate state early in the loop, and a loud one late in it (orb C lit, strong wakes).
    const PulseFieldVisualState states[] { { 0.6f, 0.0f, 0.5f, 0.3f, 3.0, true, 0.0f, 0.0f },
                                           { 1.0f, 0.5f, 1.0f, 1.0f, 900.0, true, 0.0f, 0.0f } };
    const auto viewport = window->getLocalBounds().toFloat();
    // Each typo's original text must occur exactly once, so replace changes a single place.
    const juce::String source (pulseFieldFragmentShaderSource());

    for (const auto& typo : typos)
    {
        SCOPED_TRACE (typo.what);
        ASSERT_GE (source.indexOf (typo.original), 0) << "not in the shader: " << typo.original;
        ASSERT_EQ (source.indexOf (typo.original), source.lastIndexOf (typo.original)) << "not unique: " << typo.original;

        PulseFieldComponent mutant;
        // A fresh component per typo, so each mutant compiles its own program on the shared
        // context.
        mutant.setFragmentShaderSourceForTesting (source.replace (typo.original, typo.mistyped));
        float worst = 0.0f;

        for (const auto& state : states)
        {
            mutant.setVisualState (state, false);
            bool drew = false;
            const auto image = window->renderField (mutant, &drew, Target::floatingPoint);
            ASSERT_TRUE (drew) << mutant.getLastShaderError();

            const auto uniforms = uniformsFor (state, window->glowBounds, viewport);
            // Step 4 samples densely enough to catch a small local change; the worst error is kept
            // across both states.
            worst = std::max (worst, compareWithReference (image, uniforms, samplePoints (uniforms, window->glowBounds, 4)).worst);
        }

        // Above 0.01 of a step means the float comparison noticed the typo.
        EXPECT_GT (worst, toleranceFor (Target::floatingPoint)) << "the comparison did not notice";
        std::cout << "[ typo     ] " << typo.what << ": worst " << worst << " steps of 1/255\n";
    }
}

TEST_F (PulseFieldOpenGLTest, AtRestTheClockDoesNotMoveThePicture)
{
    PulseFieldComponent field;
    // With animating false, times 0 and 17.5 must give identical read-backs; with animating true
    // at 17.5 the picture must differ.
    field.setVisualState ({ 0.3f, 0.0f, 0.0f, 0.0f, 0.0, false, 0.0f, 0.0f }, false);
    const auto atZero = window->renderField (field);
    field.setVisualState ({ 0.3f, 0.0f, 0.0f, 0.0f, 17.5, false, 0.0f, 0.0f }, false);
    const auto later = window->renderField (field);
    EXPECT_TRUE (atZero.sameAs (later));

    field.setVisualState ({ 0.3f, 0.0f, 0.0f, 0.0f, 17.5, true, 0.0f, 0.0f }, false);
    EXPECT_FALSE (atZero.sameAs (window->renderField (field)));
}

TEST_F (PulseFieldOpenGLTest, TheFrameCounterCountsSuccessfulDrawsOnly)
{
    PulseFieldComponent field;
    field.setVisualState ({ 0.5f, 0.0f, 0.2f, 0.1f, 1.0, true, 0.0f, 0.0f }, false);
    const auto glow = window->glowBounds;

    std::vector<bool> results;
    window->renderOffscreen (64, 64,
                             [&] (juce::Graphics& g)
                             {
                                 // Two draws into a 64 x 64 glow count. An empty glow rectangle
                                 // returns false, while an empty viewport still draws, which gives
                                 // true, true, false, true and three frames.
                                 results.push_back (field.draw (g, { 0, 0, 64, 64 }, { 0, 0, 64, 64 }));
                                 results.push_back (field.draw (g, { 0, 0, 64, 64 }, { 0, 0, 64, 64 }));
                                 results.push_back (field.draw (g, { 10, 10, 0, 40 }, { 0, 0, 64, 64 })); // empty glow
                                 results.push_back (field.draw (g, { 0, 0, 32, 32 }, {}));
                             });
    EXPECT_EQ (results, (std::vector<bool> { true, true, false, true }));
    EXPECT_EQ (field.getOpenGLFrameCount(), 3u);

    // The window's own frames count in its own field, one per paint that drew.
    const auto before = window->field.getOpenGLFrameCount();
    const auto paintsBefore = window->successfulPaints.load();
    window->repaint();
    // Waits for at least one new window frame, then lets any further paints finish before the
    // counts are compared.
    ASSERT_TRUE (corvane::test::pumpMessagesUntil ([&] { return window->field.getOpenGLFrameCount() > before; }, 5s));
    corvane::test::pumpMessagesFor (100ms);
    // Each frame added to the window's field must match one paint whose draw returned true.
    EXPECT_EQ (window->field.getOpenGLFrameCount() - before, (std::uint64_t) (window->successfulPaints.load() - paintsBefore));

    // Disabled: nothing is drawn and nothing counted.
    field.setOpenGLRenderingDisabled (true);
    // Starts true, so the check below shows draw really returned false.
    bool drew = true;
    const auto image = window->renderField (field, &drew);
    EXPECT_FALSE (drew);
    // The centre of glowBounds, (480, 300), must stay transparent black.
    EXPECT_TRUE (image.at ((int) glow.getCentreX(), (int) glow.getCentreY()).isTransparentBlack());
    EXPECT_EQ (field.getOpenGLFrameCount(), 3u);

    // A software image painted on the context's thread: the shader cannot run there, and that is
    // no compile failure.
    PulseFieldComponent other;
    bool drewIntoSoftwareImage = true;
    window->renderOffscreen (4, 4,
                             [&] (juce::Graphics&)
                             {
                                 juce::Image software (juce::Image::ARGB, 32, 32, true, juce::SoftwareImageType());
                                 juce::Graphics g (software);
                                 drewIntoSoftwareImage = other.draw (g, { 0, 0, 32, 32 }, { 0, 0, 32, 32 });
                             });
    EXPECT_FALSE (drewIntoSoftwareImage);
    EXPECT_EQ (other.getShaderStatus(), PulseFieldShaderStatus::none);

    // No current context (the message thread).
    juce::Image image2 (juce::Image::ARGB, 8, 8, true);
    // Back on the test's thread, where no context is current, draw returns false.
    juce::Graphics g (image2);
    EXPECT_FALSE (other.draw (g, { 0, 0, 8, 8 }, { 0, 0, 8, 8 }));
}

TEST_F (PulseFieldOpenGLTest, AZeroSizeViewportUsesTheGlowRectangle)
{
    PulseFieldComponent field;
    const PulseFieldVisualState state { 0.7f, 0.0f, 0.4f, 0.5f, 5.5, true, 0.0f, 0.0f };
    field.setVisualState (state, false);
    const juce::Rectangle<float> glow { 0.0f, 0.0f, 448.0f, 176.0f };

    // A zero-width viewport is treated as absent, so it must give the same pixels as passing the
    // glow rectangle itself as the viewport.
    const auto withoutViewport = window->renderOffscreen (448, 176, [&] (juce::Graphics& g) { field.draw (g, glow, { 0.0f, 0.0f, 0.0f, 10.0f }); });
    const auto withViewport = window->renderOffscreen (448, 176, [&] (juce::Graphics& g) { field.draw (g, glow, glow); });
    EXPECT_TRUE (withoutViewport.sameAs (withViewport));

    // uGlowRect is (0, 0, 1, 1) then.
    const auto uniforms = uniformsFor (state, glow, {});
    EXPECT_EQ (uniforms.glowRect[2], 1.0f);
    const auto comparison = compareWithReference (withoutViewport, uniforms, samplePoints (uniforms, glow, 6));
    EXPECT_LE (comparison.worst, toleranceFor (Target::eightBit)) << comparison.worstReport;
}

TEST_F (PulseFieldOpenGLTest, ABrokenShaderFailsOncePerContext)
{
    const juce::String broken ("void main() { gl_FragColor = vec4 (undeclaredValue); }");

    PulseFieldComponent field;
    field.setFragmentShaderSourceForTesting (broken);

    bool drew = true;
    // The undeclared identifier fails to compile; the compiler log names it, and no frame is
    // counted.
    window->renderField (field, &drew);
    EXPECT_FALSE (drew);
    EXPECT_EQ (field.getShaderStatus(), PulseFieldShaderStatus::failed);
    const auto error = field.getLastShaderError();
    EXPECT_TRUE (error.containsIgnoreCase ("undeclaredValue")) << error;
    EXPECT_EQ (field.getOpenGLFrameCount(), 0u);

    // Given a source that would compile, the same context is still not tried again...
    field.setFragmentShaderSourceForTesting (pulseFieldFragmentShaderSource());
    window->renderField (field, &drew);
    EXPECT_FALSE (drew);
    EXPECT_EQ (field.getShaderStatus(), PulseFieldShaderStatus::failed);
    EXPECT_EQ (field.getLastShaderError(), error);

    // ... but a new context is.
    GlowWindow second (320, 200);
    second.glowBounds = { 10.0f, 10.0f, 300.0f, 180.0f };
    ASSERT_TRUE (second.waitForFirstFrame());
    second.renderField (field, &drew);
    EXPECT_TRUE (drew);
    EXPECT_EQ (field.getShaderStatus(), PulseFieldShaderStatus::ready);
    EXPECT_TRUE (field.getLastShaderError().isEmpty());
    EXPECT_EQ (field.getOpenGLFrameCount(), 1u);

    // A failure again, then released: no status, no error.
    field.setFragmentShaderSourceForTesting (broken);
    // Release resets status and error; drawing the broken source then fails again, and a second
    // release clears that failure too.
    field.releaseOpenGLResources();
    second.renderField (field, &drew);
    EXPECT_EQ (field.getShaderStatus(), PulseFieldShaderStatus::failed);
    field.releaseOpenGLResources();
    EXPECT_EQ (field.getShaderStatus(), PulseFieldShaderStatus::none);
    EXPECT_TRUE (field.getLastShaderError().isEmpty());
}

TEST_F (PulseFieldOpenGLTest, PicturesOfEachModel)
{
    struct Model
    {
        const char* name;
        float ember, flux, velvet;
    };

    const Model models[] { { "lustre", 0, 0, 0 }, { "ember", 1, 0, 0 }, { "flux", 0, 1, 0 }, { "velvet", 0, 0, 1 } };
    // One time per column of the sheet.
    const double times[] { 3.0, 21.5, 47.25 };
    const auto glowArea = window->glowBounds.toNearestInt();
    PulseFieldComponent field;

    // One sheet: a row per model, a column per time; and each picture on its own.
    juce::Image sheet (juce::Image::RGB, glowArea.getWidth() * 3, glowArea.getHeight() * 5, true);
    juce::Graphics sheetGraphics (sheet);

    for (int row = 0; row < 4; ++row)
    {
        const auto& model = models[row];
        double red = 0, blue = 0;

        for (int column = 0; column < 3; ++column)
        {
            field.setVisualState ({ 0.6f, model.ember, 0.5f, 0.3f, times[column], true, model.flux, model.velvet }, false);
            const auto glow = window->renderField (field).toImage (glowArea);
            const auto picture = overEditorBackground (glow);
            // Names such as lustre-t3.00.png, with the time to two decimals.
            writePng (picture, juce::String (model.name) + "-t" + juce::String (times[column], 2) + ".png");
            sheetGraphics.drawImageAt (picture, column * glowArea.getWidth(), row * glowArea.getHeight());

            // Every other pixel in each direction. getPixelAt gives unpremultiplied colour, so
            // multiplying by alpha weights each pixel's colour by its coverage.
            for (int y = 0; y < glow.getHeight(); y += 2)
                for (int x = 0; x < glow.getWidth(); x += 2)
                {
                    const auto p = glow.getPixelAt (x, y);
                    red += p.getFloatRed() * p.getFloatAlpha();
                    blue += p.getFloatBlue() * p.getFloatAlpha();
                }
        }

        // Ultraviolet and violet vapours for Lustre and Flux; amber and rose for Ember and Velvet.
        SCOPED_TRACE (model.name);
        if (model.ember > 0 || model.velvet > 0)
            EXPECT_GT (red, blue);
        else
            EXPECT_GT (blue, red);
    }

    field.setVisualState ({ 0.0f, 0.0f, 0.0f, 0.0f, 0.0, false, 0.0f, 0.0f }, false);
    const auto rest = overEditorBackground (window->renderField (field).toImage (glowArea));
    writePng (rest, "at-rest.png");
    sheetGraphics.drawImageAt (rest, 0, 4 * glowArea.getHeight());

    // Full drive: swollen cores, orb C lit, the longest wakes.
    field.setVisualState ({ 1.0f, 0.0f, 1.0f, 1.0f, 3.0, true, 0.0f, 0.0f }, false);
    const auto loud = overEditorBackground (window->renderField (field).toImage (glowArea));
    writePng (loud, "lustre-loud-t3.00.png");
    sheetGraphics.drawImageAt (loud, glowArea.getWidth(), 4 * glowArea.getHeight());

    field.setVisualState ({ 1.0f, 0.0f, 1.0f, 1.0f, 47.25, true, 0.0f, 1.0f }, false);
    const auto loudVelvet = overEditorBackground (window->renderField (field).toImage (glowArea));
    writePng (loudVelvet, "velvet-loud-t47.25.png");
    sheetGraphics.drawImageAt (loudVelvet, 2 * glowArea.getWidth(), 4 * glowArea.getHeight());

    writePng (sheet, "sheet.png");

    std::cout << "[ pictures ] " << pictureFolder().getFullPathName() << "\n";
}

//==============================================================================
// The glow as the editor draws it: shaded at a quarter of the resolution per side over its piece
// of the background gradient, then scaled up with linear filtering, against the design's picture,
// the full-resolution shader over the full-resolution gradient: within 6/255 everywhere in the
// glow rectangle and 0.3/255 on average, and the same pixels outside it. At the design size and
// the largest; pictures of both are written for a look.
TEST_F (PulseFieldOpenGLTest, TheReducedResolutionLayerKeepsTheFullResolutionPicture)
{
    struct Size
    {
        int width, height;
        juce::Rectangle<int> glow;
    };
    const Size sizes[] { { 960, 640, { 32, 124, 896, 352 } }, { 1440, 960, { 48, 186, 1344, 528 } } };
    // Indices 0, 3, 7, 8 and 9: Lustre at 3 s, Ember at 47.25 s, Velvet at 47.25 s, at rest, and
    // loud and saturated.
    const NamedState states[] { comparedStates()[0], comparedStates()[3], comparedStates()[7], comparedStates()[8], comparedStates()[9] };

    for (const auto& size : sizes)
    {
        GlowWindow target (size.width, size.height);
        ASSERT_TRUE (target.waitForFirstFrame()) << target.field.getLastShaderError();
        const auto bounds = target.getLocalBounds().toFloat();
        // One full-window gradient with the 0.56 stop serves both the design picture and the
        // layer.
        juce::ColourGradient background (SaturatorLookAndFeel::backgroundTop(), 0.0f, 0.0f, SaturatorLookAndFeel::backgroundBottom(), 0.0f,
                                         bounds.getBottom(), false);
        background.addColour (0.56, juce::Colour (0xff0d0e1c));
        PulseFieldComponent field;
        PulseFieldLayer layer;

        for (const auto& [name, state] : states)
        {
            // Compares the name pointers; each state keeps its own literal, so only the first
            // state matches.
            const bool first = name == states[0].name;
            SCOPED_TRACE (juce::String (name) + " at " + juce::String (size.width) + " x " + juce::String (size.height));
            field.setVisualState (state, false);
            // The design picture: the field drawn at full resolution over the gradient into an
            // 8-bit framebuffer.
            const auto design = target.renderOffscreen (size.width, size.height,
                                                        [&] (juce::Graphics& g)
                                                        {
                                                            g.setGradientFill (background);
                                                            g.fillAll();
                                                            field.draw (g, size.glow.toFloat(), bounds);
                                                        });
            bool rendered = false;
            // render runs as a job on the GL thread, where the context is current.
            target.runOnGLThread ([&] (juce::OpenGLContext&) { rendered = layer.render (field, size.glow, 1.0f, background); });
            ASSERT_TRUE (rendered);
            const auto reduced = target.renderOffscreen (size.width, size.height,
                                                         [&] (juce::Graphics& g)
                                                         {
                                                             g.setGradientFill (background);
                                                             // Fills the gradient everywhere except the glow
                                                             // rectangle, which the layer must cover itself, so
                                                             // any pixel it misses would differ.
                                                             g.saveState();
                                                             g.excludeClipRegion (size.glow);
                                                             g.fillAll();
                                                             g.restoreState();
                                                             EXPECT_TRUE (layer.draw (g, size.glow));
                                                         });

            float worst = 0.0f;
            double sum = 0.0;
            int differentOutside = 0;
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                {
                    const auto& a = design.at (x, y);
                    const auto& b = reduced.at (x, y);
                    // Outside the glow rectangle the pixels must match exactly.
                    if (! size.glow.contains (x, y))
                    {
                        differentOutside += a == b ? 0 : 1;
                        continue;
                    }
                    // Only colour channels are compared, in 1/255 steps.
                    for (const auto d : { a.r - b.r, a.g - b.g, a.b - b.b })
                    {
                        worst = std::max (worst, std::abs (d) * 255.0f);
                        sum += std::abs (d) * 255.0;
                    }
                }
            // The mean over three channels of every glow pixel: 3 x 896 x 352 values at the design
            // size.
            const auto mean = sum / (3.0 * size.glow.getWidth() * size.glow.getHeight());
            EXPECT_LE (worst, 6.0f);
            EXPECT_LE (mean, 0.3);
            EXPECT_EQ (differentOutside, 0);
            std::cout << "[ reduced  ] " << name << " at " << size.width << " x " << size.height << ": worst " << worst << ", mean " << mean
                      << " steps of 1/255\n";
            if (first)
            {
                const auto prefix = "layer-" + juce::String (size.width) + "-";
                writePng (design.toImage (size.glow), prefix + "design.png");
                writePng (reduced.toImage (size.glow), prefix + "reduced.png");
            }
        }

        // The same state again renders nothing; an invalidated layer renders afresh.
        const auto renders = layer.getRenderCount();
        target.runOnGLThread ([&] (juce::OpenGLContext&) { layer.render (field, size.glow, 1.0f, background); });
        EXPECT_EQ (layer.getRenderCount(), renders);
        layer.invalidate();
        target.runOnGLThread ([&] (juce::OpenGLContext&) { layer.render (field, size.glow, 1.0f, background); });
        EXPECT_EQ (layer.getRenderCount(), renders + 1);
        // Released on the GL thread before the window and its context go out of scope.
        target.runOnGLThread ([&] (juce::OpenGLContext&) { layer.release(); });
    }
}
