#include "ui/PulseFieldComponent.h"

#include "ui/PulseFieldOrbs.h"
#include "ui/PulseFieldRenderer.h"
#include "ui/PulseFieldShader.h"

#include <algorithm>
#include <cmath>

namespace corvane::ui
{
namespace
{
    bool sameState (const PulseFieldVisualState& a, const PulseFieldVisualState& b) noexcept
    {
        constexpr float tolerance = 1.0e-6f;
        const auto near = [] (float x, float y) { return std::abs (x - y) <= tolerance; };
        return near (a.saturation, b.saturation) && near (a.ember, b.ember) && near (a.energy, b.energy)
               && near (a.transient, b.transient) && near (a.flux, b.flux) && near (a.velvet, b.velvet)
               && std::abs (a.time - b.time) <= 1.0e-9 && a.animating == b.animating;
    }

    // Everything the shader's uniforms need, computed once per frame on the CPU.
    struct ShaderInputs
    {
        PulseFieldVisualState state;
        PulseFieldOrbPaths orbs;
        juce::Rectangle<float> normalisedGlow;
    };

    // Horizontal bands, each as wide as the envelope ellipse (stage radius 0.995) within it, with
    // a margin: together they cover every fragment the shader does not leave transparent.
    juce::RectangleList<int> bandsCoveringTheEnvelope (juce::Rectangle<float> glow)
    {
        constexpr int bandHeight = 8;
        constexpr float margin = 1.0f;
        const auto centre = glow.getCentre();
        const auto radiusX = 0.5f * 0.995f * 0.99f * glow.getWidth() + margin;
        const auto radiusY = 0.5f * 0.995f * 0.94f * glow.getHeight() + margin;
        const auto top = (int) std::floor (centre.y - radiusY);
        const auto bottom = (int) std::ceil (centre.y + radiusY);

        juce::RectangleList<int> bands;
        for (int y = top; y < bottom; y += bandHeight)
        {
            const auto bandBottom = std::min (y + bandHeight, bottom);
            const auto nearestRow = juce::jlimit ((float) y, (float) bandBottom, centre.y);
            const auto offset = std::min (std::abs (nearestRow - centre.y) / radiusY, 1.0f);
            const auto halfWidth = radiusX * std::sqrt (1.0f - offset * offset);
            const auto left = (int) std::floor (centre.x - halfWidth);
            const auto right = (int) std::ceil (centre.x + halfWidth);
            bands.addWithoutMerging ({ left, y, right - left, bandBottom - y });
        }
        return bands;
    }

    // Mesa's CPU rasterisers, which machines without GPU drivers, virtual machines and remote
    // desktops get.
    bool rendersInSoftware()
    {
        const auto* name = reinterpret_cast<const char*> (juce::gl::glGetString (juce::gl::GL_RENDERER));
        const auto renderer = juce::String (name != nullptr ? name : "").toLowerCase();
        return renderer.contains ("llvmpipe") || renderer.contains ("softpipe") || renderer.contains ("swrast");
    }

    void setOrbUniform (juce::OpenGLShaderProgram& program, const char* name, PulseFieldOrbPoint point)
    {
        program.setUniform (name, point.x, point.y);
    }

    void setUniforms (juce::OpenGLShaderProgram& program, const ShaderInputs& in)
    {
        using Moment = PulseFieldOrbPaths::Moment;
        const auto& s = in.state;
        const auto& glow = in.normalisedGlow;

        program.setUniform ("uGlowRect", glow.getX(), glow.getY(), glow.getWidth(), glow.getHeight());
        program.setUniform ("uTime", (GLfloat) s.time);
        program.setUniform ("uSaturation", s.saturation);
        program.setUniform ("uEnergy", s.energy);
        program.setUniform ("uTransient", s.transient);
        program.setUniform ("uEmber", s.ember);
        program.setUniform ("uFlux", s.flux);
        program.setUniform ("uVelvet", s.velvet);

        setOrbUniform (program, "uOrbA", in.orbs.a[Moment::current]);
        setOrbUniform (program, "uOrbB", in.orbs.b[Moment::current]);
        setOrbUniform (program, "uOrbC", in.orbs.c[Moment::current]);
        setOrbUniform (program, "uOrbATrail1", in.orbs.a[Moment::trail1]);
        setOrbUniform (program, "uOrbBTrail1", in.orbs.b[Moment::trail1]);
        setOrbUniform (program, "uOrbCTrail1", in.orbs.c[Moment::trail1]);
        setOrbUniform (program, "uOrbATrail2", in.orbs.a[Moment::trail2]);
        setOrbUniform (program, "uOrbBTrail2", in.orbs.b[Moment::trail2]);
        setOrbUniform (program, "uOrbCTrail2", in.orbs.c[Moment::trail2]);
        setOrbUniform (program, "uOrbATail", in.orbs.a[Moment::tail]);
        setOrbUniform (program, "uOrbBTail", in.orbs.b[Moment::tail]);
        setOrbUniform (program, "uOrbCTail", in.orbs.c[Moment::tail]);
    }
} // namespace

PulseFieldComponent::PulseFieldComponent()
{
    setComponentID ("hero-glow");
    setName ("Saturation glow");
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setAccessible (false);
    setOpaque (false);
}

PulseFieldComponent::~PulseFieldComponent()
{
    releaseOpenGLResources();
}

void PulseFieldComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    draw (g, bounds, bounds);
}

void PulseFieldComponent::resized()
{
    invalidate();
}

void PulseFieldComponent::invalidate() noexcept
{
    needsRender = true;
}

bool PulseFieldComponent::setVisualState (PulseFieldVisualState state, bool repaintNow)
{
    const auto sanitised = sanitisePulseFieldVisualState (state);

    if (sameState (sanitised, visualState))
        return false;

    visualState = sanitised;
    needsRender = true;

    if (repaintNow)
        repaint();

    return true;
}

const PulseFieldRenderStats& PulseFieldComponent::renderNow()
{
    if (needsRender)
    {
        const auto size = PulseFieldRenderer::rasterSizeFor (getWidth(), getHeight(), 0.25f);
        lastRenderStats = PulseFieldRenderer::render (raster, size, visualState);
        needsRender = false;
    }

    return lastRenderStats;
}

void PulseFieldComponent::setOpenGLRenderingDisabled (bool shouldBeDisabled)
{
    openGLRenderingDisabled = shouldBeDisabled;
    repaint();
}

juce::String PulseFieldComponent::getLastShaderError() const
{
    const juce::ScopedLock lock (errorLock);
    return lastShaderError;
}

void PulseFieldComponent::releaseOpenGLResources()
{
    shader.reset();
    failedContext = nullptr;
    recordShaderResult (PulseFieldShaderStatus::none, {});
}

void PulseFieldComponent::recordShaderResult (PulseFieldShaderStatus status, const juce::String& message)
{
    // A healthy frame (ready again, no message) does not take the lock.
    const auto previous = shaderStatus.exchange (status);

    if (previous != status || message.isNotEmpty())
    {
        const juce::ScopedLock lock (errorLock);
        lastShaderError = message;
    }
}

void PulseFieldComponent::setFragmentShaderSourceForTesting (const juce::String& source)
{
    fragmentSourceOverride = source;
    shader.reset();
}

bool PulseFieldComponent::draw (juce::Graphics& g, juce::Rectangle<float> glow, juce::Rectangle<float> viewport)
{
    // drawOpenGL lets the glow rectangle stand in for an empty viewport.
    return drawOpenGL (g, glow, viewport);
}

bool PulseFieldComponent::drawOpenGL (juce::Graphics& g, juce::Rectangle<float> glow, juce::Rectangle<float> viewport)
{
    auto* context = juce::OpenGLContext::getCurrentContext();

    if (openGLRenderingDisabled || context == nullptr)
        return false;

    if (! (glow.getWidth() > 0.0f && glow.getHeight() > 0.0f))
        return false;

    if (! (viewport.getWidth() > 0.0f && viewport.getHeight() > 0.0f))
        viewport = glow;

    // A software image painted while a GL context happens to be current (a snapshot, say) cannot
    // run the shader, and the framework would report that as an "Unknown Error" compile failure.
    if (dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()) != nullptr)
        return false;

    auto* nativeContext = context->getRawContext();

    if (shaderStatus.load() == PulseFieldShaderStatus::failed)
    {
        // A shader that failed on this context is not tried again; a new context gets one attempt.
        if (failedContext == nativeContext)
            return false;

        shader.reset();
        recordShaderResult (PulseFieldShaderStatus::none, {});
    }

    if (shader == nullptr)
    {
        softwareRasteriser = rendersInSoftware();
        shader = std::make_unique<juce::OpenGLGraphicsContextCustomShader> (
            fragmentSourceOverride.isNotEmpty() ? fragmentSourceOverride : juce::String (pulseFieldFragmentShaderSource()));
    }

    auto& lowLevel = g.getInternalContext();
    const auto compiled = shader->checkCompilation (lowLevel);

    if (compiled.failed())
    {
        failedContext = nativeContext;
        recordShaderResult (PulseFieldShaderStatus::failed, compiled.getErrorMessage());
        return false;
    }

    failedContext = nullptr;
    recordShaderResult (PulseFieldShaderStatus::ready, {});

    ShaderInputs inputs;
    inputs.state = sanitisePulseFieldVisualState (visualState);

    // At rest the picture is the pose at time 0, whatever the clock says.
    if (! inputs.state.animating)
        inputs.state.time = 0.0;

    const auto phase = pulseFieldLoopPhase (inputs.state.time);
    inputs.orbs = evaluatePulseFieldOrbPaths (phase, pulseFieldOrbWobble (inputs.state));
    inputs.normalisedGlow = { (glow.getX() - viewport.getX()) / viewport.getWidth(),
                              (glow.getY() - viewport.getY()) / viewport.getHeight(),
                              glow.getWidth() / viewport.getWidth(),
                              glow.getHeight() / viewport.getHeight() };

    shader->onShaderActivated = [this, inputs] (juce::OpenGLShaderProgram& program)
    {
        setUniforms (program, inputs);
        ++openGLFrameCount;
    };

    g.saveState();

    // Fragments at stage radius 0.995 or more are exactly transparent: the fill is clipped to
    // bands that cover the envelope, so that software OpenGL, which runs every fragment of a block
    // to the end whether it returned early or not, skips the corners (a quarter of the rectangle).
    // Only without scaling: a scaled context turns the bands into an antialiased path, whose
    // partly covered rows would show where the bands meet.
    if (juce::exactlyEqual (lowLevel.getPhysicalPixelScaleFactor(), 1.0f))
        g.reduceClipRegion (bandsCoveringTheEnvelope (glow));

    g.setColour (juce::Colours::white);
    shader->fillRect (lowLevel,
                      { juce::roundToInt (glow.getX()),
                        juce::roundToInt (glow.getY()),
                        juce::roundToInt (glow.getWidth()),
                        juce::roundToInt (glow.getHeight()) });
    g.restoreState();
    return true;
}
} // namespace corvane::ui
