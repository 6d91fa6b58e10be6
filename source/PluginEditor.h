#pragma once

#include "Parameters.h"
#include "PluginProcessor.h"
#include "ui/ModelSelector.h"
#include "ui/ParameterKnob.h"
#include "ui/PulseFieldComponent.h"
#include "ui/PulseFieldLayer.h"
#include "ui/QualityBadge.h"
#include "ui/SaturatorLookAndFeel.h"
#include "ui/SlopeSelector.h"
#include "ui/WindowVisibility.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The plug-in window: every control, laid out on a 960 x 640 design canvas that scales uniformly
// with the window, and the pulse field glow behind the saturation knob, advanced 30 times a second
// from the parameters and the audio meter. Renders through OpenGL unless that is disabled or does
// not come up within 2 s; then it falls back to software painting, without the glow, for good.
class CorvaneSaturatorAudioProcessorEditor final : public juce::AudioProcessorEditor, public juce::Timer, private juce::OpenGLRenderer
{
public:
    using ModelId = corvane::parameters::ModelId;
    using TimePoint = std::chrono::steady_clock::time_point;
    // The time source of the animation, the smoothing and the watchdog; tests substitute their own.
    using Clock = std::function<TimePoint()>;

    static constexpr int designWidth = 960;
    static constexpr int designHeight = 640;
    // Limits in the editor's own (logical) units; on the screen they are multiplied by the scale.
    static constexpr int minimumWidth = 804, minimumHeight = 536;
    static constexpr int maximumWidth = 1440, maximumHeight = 960;

    explicit CorvaneSaturatorAudioProcessorEditor (CorvaneSaturatorAudioProcessor& saturatorProcessor, Clock clock = {});
    ~CorvaneSaturatorAudioProcessorEditor() override;

    // The host's scale (VST3 content scale, LV2 ui:scaleFactor). The framework's wrappers pass 1
    // when the host names none, so until a host has named another factor, 1 leaves the desktop's
    // scale in place; from then on the host's factor is followed, 1 included.
    void setScaleFactor (float newScale) override;
    // The desktop's scale (see ui/DesktopScale.h), read when the editor opens; applied unless a
    // host has named a factor. `hostUnitScale`: physical pixels per unit of the sizes the host
    // takes (an LV2 host whose toolkit scales its windows counts in its own units), which becomes
    // the framework's global scale.
    void applyDesktopScaleFactor (float desktopScale, float hostUnitScale = 1.0f);
    // The scale the editor draws at: physical pixels per editor unit.
    float getScaleInUse() const noexcept { return scaleInUse; }
    bool isHostScaleInUse() const noexcept { return hostNamedScale; }

    void resized() override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    void applyModelTheme (ModelId model);
    void showBadgeFor (ModelId model);

    void armOpenGLStartupWatchdog();
    void updateOpenGLStartupWatchdog (TimePoint now);
    void fallBackToSoftwareRendering();
    void updateVisualMeterRegistration();

    // A rectangle of the design canvas in editor pixels: uniform scale, canvas centred.
    juce::Rectangle<int> scaledBounds (float x, float y, float w, float h) const;

    corvane::ui::PulseFieldComponent& getPulseFieldComponent() noexcept { return pulseField; }
    const corvane::ui::PulseFieldComponent& getPulseFieldComponent() const noexcept { return pulseField; }
    bool isOpenGLRenderingRequested() const noexcept { return openGLRenderingRequested; }
    bool isOpenGLContextAttached() const noexcept { return openGLContext.isAttached(); }
    bool isVisualMeterRegistered() const noexcept { return visualMeterRegistered; }
    // Where the tick reads the audio meter; the processor's snapshot unless a test substitutes values.
    void setMeterSourceForTesting (std::function<VisualMeterSnapshot()> source) { meterSource = std::move (source); }
    // Tests only: with false, the glow is shaded at full resolution straight into the window, as
    // the design draws it, instead of through the reduced-resolution layer.
    void setReducedResolutionGlowForTesting (bool reduced) { reducedResolutionGlow = reduced; }
    const corvane::ui::PulseFieldLayer& getPulseFieldLayer() const noexcept { return glowLayer; }

    // How often a tick asked for the glow to be repainted (a changed model or a changed field).
    int getGlowRepaintCount() const noexcept { return glowRepaintCount; }
    // Showing, and viewable on the X server as the last tick found it: the glow is drawn and the
    // meter read only then.
    bool isOnScreen() const noexcept { return isShowing() && windowViewable; }
    // Whether tooltips can show (a tooltip window exists only while the window is on screen).
    bool showsTooltips() const noexcept { return tooltipWindow.has_value(); }

    // How often the glow is redrawn: 30 Hz while anything but the clock moves it; while it only
    // drifts (no audio, settings settled) 10 Hz, a step of its fastest feature, orb C's core, of
    // about a quarter of the core's radius (6 pixels at 960 x 640) per frame, while its light
    // spreads over four times that radius. On a software rasteriser, where a frame costs a core's
    // milliseconds, half of each: at most 15 Hz, and 5 Hz while it drifts (half the core's radius
    // per frame, still well inside its light; the breath, at 0.11 Hz, takes 45 frames).
    static constexpr double glowFrameRateHz = 30.0;
    static constexpr double driftingGlowFrameRateHz = 10.0;
    static constexpr double softwareGlowFrameRateHz = 15.0;
    static constexpr double softwareDriftingGlowFrameRateHz = 5.0;
    // The tick: 30 Hz while the window shows; once nobody has seen it for a second, only often
    // enough to notice that it shows again (each tick asks the X server), within a fifth of a
    // second. A window on its way to the screen (not mapped yet at its first ticks) keeps the rate.
    static constexpr int tickRateHz = 30;
    static constexpr int hiddenTickRateHz = 5;
    static constexpr double secondsHiddenBeforeSlowTick = 1.0;

private:
    // The uniform scale of the design canvas and the offsets that centre it in the window.
    struct Canvas
    {
        float scale, offsetX, offsetY;
    };
    Canvas canvas() const;
    void drawAtScale (float scale);
    void placeSlopeSelector (corvane::ui::SlopeSelector& selector, const corvane::ui::ParameterKnob& knob);
    void repaintGlow (juce::Rectangle<int> area);
    juce::ColourGradient backgroundGradient() const;

    // The OpenGL thread's callbacks: the glow layer is rendered before the components paint.
    void newOpenGLContextCreated() override {}
    void renderOpenGL() override;
    void openGLContextClosing() override;
    void updateWindowViewability();
    void keepWatchdogWithVisibility();
    void keepTickRateWithVisibility();
    void keepTooltipsWithVisibility();
    double glowFrameInterval (const corvane::ui::PulseFieldVisualState& next) const;

    CorvaneSaturatorAudioProcessor& saturator;
    Clock clock;
    std::function<VisualMeterSnapshot()> meterSource;

    corvane::ui::SaturatorLookAndFeel lookAndFeel;
    juce::OpenGLContext openGLContext;
    corvane::ui::PulseFieldComponent pulseField;
    corvane::ui::PulseFieldLayer glowLayer;
    corvane::ui::WindowVisibility windowVisibility;
    bool reducedResolutionGlow = true;
    corvane::ui::ModelSelector modelSelector;
    corvane::ui::ParameterKnob saturationKnob, inputKnob, lowCutKnob;
    corvane::ui::SlopeSelector lowCutSlopeSelector;
    corvane::ui::ParameterKnob highCutKnob;
    corvane::ui::SlopeSelector highCutSlopeSelector;
    corvane::ui::ParameterKnob makeupKnob, mixKnob;
    corvane::ui::QualityBadge qualityBadge { false };
    corvane::ui::QualityBadge velvetRawBadge { true };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> velvetRawAttachment;
    corvane::ui::QualityBadge fluxRawBadge { true };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> fluxRawAttachment;
    // Only while the window can be seen: a tooltip window polls the mouse through two timers, each
    // asking the X server, 18 times a second.
    std::optional<juce::TooltipWindow> tooltipWindow;

    int lastModelIndex = -1;
    float visualSaturation = 0.0f;
    float emberWeight = 0.0f, fluxWeight = 0.0f, velvetWeight = 0.0f;
    float visualEnergy = 0.0f, visualTransient = 0.0f;
    std::uint32_t lastMeterSequence = 0;
    TimePoint animationStart, lastTimerTick, lastMeterChange, watchdogStart, lastGlowFrame, lastOnScreen;
    std::uint64_t watchdogFrameCount = 0;
    bool visualMeterRegistered = false;
    bool openGLRenderingRequested = true;
    bool watchdogArmed = false;
    bool windowViewable = false;
    int glowRepaintCount = 0;
    float desktopScaleFactor = 1.0f, scaleInUse = 1.0f;
    bool hostNamedScale = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneSaturatorAudioProcessorEditor)
};
