#include "PluginEditor.h"

#include "ui/DesktopScale.h"
#include "ui/ValueFormatters.h"
#include "ui/WindowVisibility.h"

#include <algorithm>
#include <cmath>

namespace ids = corvane::parameters::ids;
using corvane::ui::SaturatorLookAndFeel;

namespace
{
using ModelId = corvane::parameters::ModelId;

constexpr double meterStaleSeconds = 0.15;
constexpr double longestTickSeconds = 0.1;
constexpr auto openGLStartupTimeout = std::chrono::nanoseconds (1999999999);

// An environment switch counts as set when its trimmed value is "1", "true" or "yes" (any case).
bool isEnvironmentSwitchSet (const char* name)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (name, {}).trim();
    return value == "1" || value.equalsIgnoreCase ("true") || value.equalsIgnoreCase ("yes");
}

juce::Font uiFont (float height, int styleFlags, float kerning)
{
    return juce::Font (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), height, styleFlags)
                           .withKerningFactor (kerning));
}

// Exponential approach of `value` towards `target` over `dt` seconds with time constant `tau`.
// A negative dt leaves the value as it is; a long one counts as at most 0.1 s.
float smoothTowards (float value, float target, double dt, double tau)
{
    if (dt < 0.0)
        return value;
    dt = std::min (dt, longestTickSeconds);
    return static_cast<float> ((static_cast<double> (value) - target) * std::exp (-dt / tau) + target);
}

// -54 dBFS maps to 0, -12 dBFS to 1, with a smoothstep in between.
float meterLevelToVisual (float level)
{
    if (! std::isfinite (level) || level <= 0.0f)
        return 0.0f;
    const auto db = 20.0 * std::log10 (static_cast<double> (level));
    if (db <= -100.0)
        return 0.0f;
    const auto n = (db + 54.0) / 42.0;
    if (n < 0.0)
        return 0.0f;
    if (n > 1.0)
        return 1.0f;
    return static_cast<float> (n * n * (3.0 - 2.0 * n));
}

ModelId modelFromIndex (int index)
{
    return index >= 0 && index < corvane::parameters::numModels ? static_cast<ModelId> (index) : ModelId::lustre;
}

struct Tagline
{
    const char* text;
    juce::Colour colour;
};

Tagline taglineFor (ModelId model)
{
    switch (model)
    {
        case ModelId::ember: return { "WARM / EVEN GLOW", SaturatorLookAndFeel::emberAccent().withAlpha (0.82f) };
        case ModelId::flux: return { "MAGNETIC / DENSE CORE", SaturatorLookAndFeel::fluxAccent().withAlpha (0.82f) };
        case ModelId::velvet: return { "RICH / VALVE CORE", SaturatorLookAndFeel::velvetAccent().withAlpha (0.82f) };
        case ModelId::lustre: break;
    }
    return { "BRIGHT / ODD CORE", SaturatorLookAndFeel::secondaryText().withAlpha (0.78f) };
}

void describeRawBadge (corvane::ui::QualityBadge& badge, const juce::String& modelName, const juce::String& componentId)
{
    badge.setComponentID (componentId);
    // The badge's own text would otherwise stay the oversampled models' "16X HQ".
    badge.setButtonText ("RAW");
    badge.setName (modelName + " RAW");
    badge.setTitle (modelName + " RAW");
    badge.setDescription (modelName + " RAW mode: the measured reference path, foldback included. Off is Clean, shown by the lit lamp.");
    badge.setTooltip ("Lamp on: Clean, the saturator is anti-aliased. Lamp off: RAW, the measured reference path, foldback included. "
                      "Click to switch.");
}
} // namespace

CorvaneSaturatorAudioProcessorEditor::CorvaneSaturatorAudioProcessorEditor (CorvaneSaturatorAudioProcessor& saturatorProcessor, Clock clockToUse) :
    juce::AudioProcessorEditor (saturatorProcessor),
    saturator (saturatorProcessor),
    clock (clockToUse ? std::move (clockToUse) : Clock { [] { return std::chrono::steady_clock::now(); } }),
    meterSource ([&saturatorProcessor] { return saturatorProcessor.getVisualMeterSnapshot(); }),
    modelSelector (saturatorProcessor.getParameterState()),
    saturationKnob (saturatorProcessor.getParameterState(), ids::saturation, "Saturation", corvane::ui::formatters::percent, true),
    inputKnob (saturatorProcessor.getParameterState(), ids::input, "Input", corvane::ui::formatters::decibels, false),
    lowCutKnob (saturatorProcessor.getParameterState(), ids::lowCut, "Low Cut", corvane::ui::formatters::lowCutFrequency, false),
    lowCutSlopeSelector (saturatorProcessor.getParameterState(), ids::lowCutSlope, ids::lowCutEnabled, "Low Cut"),
    highCutKnob (saturatorProcessor.getParameterState(), ids::highCut, "High Cut", corvane::ui::formatters::highCutFrequency, false),
    highCutSlopeSelector (saturatorProcessor.getParameterState(), ids::highCutSlope, ids::highCutEnabled, "High Cut"),
    makeupKnob (saturatorProcessor.getParameterState(), ids::makeup, "Makeup", corvane::ui::formatters::decibels, false),
    mixKnob (saturatorProcessor.getParameterState(), ids::mix, "Mix", corvane::ui::formatters::decimalPercent, false)
{
    setComponentID ("corvane-saturator-editor");
    setName ("Corvane Saturator");
    setTitle ("Corvane Saturator editor");
    setDescription ("Multi-model saturation processor editor");
    setOpaque (true);
    setLookAndFeel (&lookAndFeel);

    // Cached as images while their values hold: the glow repaints under them many times a second.
    saturationKnob.setBufferedToImage (true);
    modelSelector.setBufferedToImage (true);

    for (auto* child : std::initializer_list<juce::Component*> { &modelSelector, &saturationKnob, &inputKnob, &lowCutKnob, &lowCutSlopeSelector,
                                                                 &highCutKnob, &highCutSlopeSelector, &makeupKnob, &mixKnob })
        addAndMakeVisible (child);

    qualityBadge.setComponentID ("quality-badge");
    addChildComponent (qualityBadge);
    describeRawBadge (velvetRawBadge, "Velvet", "velvet-raw-mode");
    addChildComponent (velvetRawBadge);
    describeRawBadge (fluxRawBadge, "Flux", "flux-raw-mode");
    addChildComponent (fluxRawBadge);

    auto& state = saturator.getParameterState();
    velvetRawAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, ids::velvetRaw, velvetRawBadge);
    fluxRawAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, ids::fluxRaw, fluxRawBadge);

    // Knobs first, then their read-outs (order + 100); a slope selector's four segments take n to n + 3.
    modelSelector.setExplicitFocusOrder (1);
    saturationKnob.setFocusOrder (2);
    inputKnob.setFocusOrder (3);
    lowCutKnob.setFocusOrder (4);
    lowCutSlopeSelector.setFocusOrder (5);
    highCutKnob.setFocusOrder (9);
    highCutSlopeSelector.setFocusOrder (10);
    makeupKnob.setFocusOrder (14);
    mixKnob.setFocusOrder (15);
    velvetRawBadge.setExplicitFocusOrder (1);
    fluxRawBadge.setExplicitFocusOrder (1);

    // Arrow keys step in natural units: 1 % for the percentages (the knob's default), half a dB
    // for the gains, a semitone for the cut frequencies; with Shift a tenth of that (0.1 dB,
    // 0.1 %, 10 cents), the finest step the read-outs show.
    const corvane::ui::ParameterKnob::KeyboardSteps gainSteps { 0.5, 0.1, false };
    const corvane::ui::ParameterKnob::KeyboardSteps frequencySteps { std::pow (2.0, 1.0 / 12.0), std::pow (2.0, 1.0 / 120.0), true };
    inputKnob.setKeyboardSteps (gainSteps);
    makeupKnob.setKeyboardSteps (gainSteps);
    lowCutKnob.setKeyboardSteps (frequencySteps);
    highCutKnob.setKeyboardSteps (frequencySteps);

    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    if (auto* aspectConstrainer = getConstrainer())
        aspectConstrainer->setFixedAspectRatio (static_cast<double> (designWidth) / designHeight);
    setSize (designWidth, designHeight);
    // At the desktop's scale until the host names one: the wrappers set the host's after this.
    // An LV2 host whose toolkit scales its windows takes the sizes we ask for in its own units.
    const auto desktop = corvane::ui::readDesktopScaleSources();
    const bool lv2 = saturatorProcessor.wrapperType == juce::AudioProcessor::wrapperType_LV2;
    applyDesktopScaleFactor (corvane::ui::desktopScaleFactor (desktop),
                             lv2 ? corvane::ui::hostWindowScale (desktop, corvane::ui::loadedHostToolkit()) : 1.0f);

    lastModelIndex = modelSelector.getSelectedIndex();
    const auto model = modelFromIndex (lastModelIndex);
    visualSaturation = 0.01f * static_cast<float> (saturationKnob.getSlider().getValue());
    emberWeight = model == ModelId::ember ? 1.0f : 0.0f;
    fluxWeight = model == ModelId::flux ? 1.0f : 0.0f;
    velvetWeight = model == ModelId::velvet ? 1.0f : 0.0f;
    applyModelTheme (model);
    showBadgeFor (model);

    const auto now = clock();
    animationStart = lastTimerTick = lastMeterChange = lastGlowFrame = lastOnScreen = now;
    lastMeterSequence = meterSource().sequence;
    pulseField.setVisualState ({ visualSaturation, emberWeight, 0.0f, 0.0f, 0.0, false, fluxWeight, velvetWeight }, false);

    if (isEnvironmentSwitchSet ("CORVANE_SATURATOR_DISABLE_OPENGL"))
    {
        openGLRenderingRequested = false;
        pulseField.setOpenGLRenderingDisabled (true);
    }
    else
    {
        openGLRenderingRequested = true;
        openGLContext.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        openGLContext.setComponentPaintingEnabled (true);
        openGLContext.setContinuousRepainting (false);
        // A frame changes the glow rectangle only: the rest of the window stays on the screen as it is.
        openGLContext.setPresentsOnlyRepaintedArea (true);
        openGLContext.setRenderer (this);
        // The start-up failure switch leaves the context unattached, so no frame is ever drawn and
        // the watchdog's fall-back runs.
        if (! isEnvironmentSwitchSet ("CORVANE_SATURATOR_TEST_OPENGL_STARTUP_FAILURE"))
            openGLContext.attachTo (*this);
    }

    startTimerHz (tickRateHz);
}

CorvaneSaturatorAudioProcessorEditor::~CorvaneSaturatorAudioProcessorEditor()
{
    stopTimer();
    velvetRawAttachment.reset();
    fluxRawAttachment.reset();
    if (visualMeterRegistered)
    {
        saturator.releaseVisualMeter();
        visualMeterRegistered = false;
    }
    openGLContext.detach();
    pulseField.releaseOpenGLResources();
    setLookAndFeel (nullptr);
}

//==============================================================================
void CorvaneSaturatorAudioProcessorEditor::setScaleFactor (float newScale)
{
    if (! std::isfinite (newScale) || newScale <= 0.0f)
        return;
    if (! hostNamedScale && juce::approximatelyEqual (newScale, 1.0f))
        newScale = desktopScaleFactor;
    else
        hostNamedScale = true;
    drawAtScale (newScale);
}

void CorvaneSaturatorAudioProcessorEditor::applyDesktopScaleFactor (float desktopScale, float hostUnitScale)
{
    desktopScaleFactor = desktopScale;
    // The framework's global scale, shared by the process's editors of this build (they all see
    // one desktop): its windows' units become the host's, and each editor's own transform makes
    // up the rest.
    auto& desktop = juce::Desktop::getInstance();
    if (hostUnitScale > 0.0f && ! juce::approximatelyEqual (desktop.getGlobalScaleFactor(), hostUnitScale))
        desktop.setGlobalScaleFactor (hostUnitScale);
    drawAtScale (hostNamedScale ? scaleInUse : desktopScale);
}

void CorvaneSaturatorAudioProcessorEditor::drawAtScale (float scale)
{
    const auto transformScale = scale / juce::Desktop::getInstance().getGlobalScaleFactor();
    if (juce::approximatelyEqual (scale, scaleInUse) && getTransform() == juce::AffineTransform::scale (transformScale))
        return;
    scaleInUse = scale;
    juce::AudioProcessorEditor::setScaleFactor (transformScale);
}

//==============================================================================
CorvaneSaturatorAudioProcessorEditor::Canvas CorvaneSaturatorAudioProcessorEditor::canvas() const
{
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    const float s = std::min (w / static_cast<float> (designWidth), h / static_cast<float> (designHeight));
    return { s, (w - designWidth * s) / 2.0f, (h - designHeight * s) / 2.0f };
}

juce::Rectangle<int> CorvaneSaturatorAudioProcessorEditor::scaledBounds (float x, float y, float w, float h) const
{
    const auto [s, offX, offY] = canvas();
    return { juce::roundToInt (offX + x * s), juce::roundToInt (offY + y * s), juce::roundToInt (w * s), juce::roundToInt (h * s) };
}

void CorvaneSaturatorAudioProcessorEditor::resized()
{
    const auto [s, offX, offY] = canvas();

    modelSelector.setBounds (scaledBounds (184.0f, 104.0f, 592.0f, 40.0f));
    saturationKnob.setBounds (scaledBounds (360.0f, 184.0f, 240.0f, 268.0f));
    pulseField.setBounds (scaledBounds (32.0f, 124.0f, 896.0f, 352.0f));

    // The five small knobs share one size and row; each is centred on its design x.
    const int knobWidth = juce::roundToInt (95.555557f * s);
    const int knobHeight = juce::roundToInt (126.0f * s);
    const int knobTop = juce::roundToInt (offY + 500.0f * s);
    const auto placeKnob = [&] (corvane::ui::ParameterKnob& knob, float centreX)
    { knob.setBounds (juce::roundToInt (offX + centreX * s) - knobWidth / 2, knobTop, knobWidth, knobHeight); };

    placeKnob (inputKnob, 181.33333f);
    for (auto* badge : { &qualityBadge, &velvetRawBadge, &fluxRawBadge })
        badge->setBounds (scaledBounds (856.0f, 20.0f, 72.0f, 34.0f));
    placeKnob (lowCutKnob, 385.33331f);
    placeSlopeSelector (lowCutSlopeSelector, lowCutKnob);
    placeKnob (highCutKnob, 534.66663f);
    placeSlopeSelector (highCutSlopeSelector, highCutKnob);
    placeKnob (makeupKnob, 704.0f);
    placeKnob (mixKnob, 853.33331f);
}

// The selector hangs to the right of the knob's dial, centred on the dial and its read-out.
void CorvaneSaturatorAudioProcessorEditor::placeSlopeSelector (corvane::ui::SlopeSelector& selector, const corvane::ui::ParameterKnob& knob)
{
    const auto [s, offX, offY] = canvas();
    const auto originX = juce::roundToInt (offX);

    const auto slider = knob.getSlider().getBounds() + knob.getPosition();
    const auto readOut = knob.getValueLabel().getBounds() + knob.getPosition();
    auto column = slider.isEmpty() ? readOut : slider;
    if (! slider.isEmpty() && ! readOut.isEmpty())
        column = slider.getUnion (readOut);

    const int width = juce::roundToInt (offX + 32.0f * s) - originX;
    const int left = slider.getRight() + juce::roundToInt (offX + 8.0f * s) - originX;
    const int height = juce::roundToInt (96.0f * s);
    const int top = juce::roundToInt (static_cast<float> (column.getY()) + static_cast<float> (column.getHeight()) / 2.0f
                                      - static_cast<float> (height) / 2.0f);
    selector.setBounds (left, top, width, height);
    selector.toFront (false);
}

void CorvaneSaturatorAudioProcessorEditor::paint (juce::Graphics& g)
{
    const float s = canvas().scale;
    const auto bounds = getLocalBounds().toFloat();

    const auto glowArea = pulseField.getBounds();
    g.setGradientFill (backgroundGradient());
    if (windowViewable && reducedResolutionGlow && glowLayer.canDraw (g))
    {
        // The layer brings the background under the glow with it.
        g.saveState();
        g.excludeClipRegion (glowArea);
        g.fillRect (bounds);
        g.restoreState();
        glowLayer.draw (g, glowArea);
    }
    else
    {
        g.fillRect (bounds);
        // Draws nothing unless an OpenGL context is current; the background then shows through. A
        // window nobody can see (a host repaints a control of it, say) skips the shader.
        if (windowViewable)
            pulseField.draw (g, glowArea.toFloat(), bounds);
    }

    juce::AttributedString title;
    title.setJustification (juce::Justification::centredLeft);
    title.setWordWrap (juce::AttributedString::none);
    const auto titleFont = uiFont (18.0f * s, juce::Font::bold, 0.11f);
    title.append ("CORVANE ", titleFont, SaturatorLookAndFeel::primaryText());
    title.append ("SATURATOR", titleFont, SaturatorLookAndFeel::accent());
    title.draw (g, scaledBounds (32.0f, 18.0f, 420.0f, 24.0f).toFloat());

    g.setColour (SaturatorLookAndFeel::secondaryText().withAlpha (0.82f));
    g.setFont (uiFont (9.5f * s, juce::Font::plain, 0.075f));
    g.drawText ("MULTI-MODEL SATURATION  /  v0.6.2", scaledBounds (33.0f, 44.0f, 500.0f, 16.0f), juce::Justification::centredLeft, false);

    g.setColour (SaturatorLookAndFeel::hairline().withAlpha (0.75f));
    g.fillRect (scaledBounds (32.0f, 80.0f, 896.0f, 1.0f));
    g.fillRect (scaledBounds (32.0f, 484.0f, 896.0f, 1.0f));

    const auto tagline = taglineFor (modelFromIndex (lastModelIndex));
    g.setColour (tagline.colour);
    g.setFont (uiFont (10.0f * s, juce::Font::bold, 0.12f));
    g.drawText (tagline.text, scaledBounds (320.0f, 152.0f, 320.0f, 16.0f), juce::Justification::centred, false);

    // Separators between the input, filter and output groups of the knob row.
    g.setColour (SaturatorLookAndFeel::hairline().withAlpha (0.6f));
    for (const int k : { 2, 4 })
        g.fillRect (scaledBounds (32.0f + 149.33333f * static_cast<float> (k), 508.0f, 1.0f, 105.0f));

    g.setColour (SaturatorLookAndFeel::hairline().withAlpha (0.55f));
    g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f, std::max (bounds.getWidth() - 1.0f, 0.0f),
                            std::max (bounds.getHeight() - 1.0f, 0.0f), 8.0f * s, 1.0f);
}

juce::ColourGradient CorvaneSaturatorAudioProcessorEditor::backgroundGradient() const
{
    const auto bounds = getLocalBounds().toFloat();
    juce::ColourGradient background (SaturatorLookAndFeel::backgroundTop(), bounds.getX(), bounds.getY(),
                                     SaturatorLookAndFeel::backgroundBottom(), bounds.getX(), bounds.getBottom(), false);
    background.addColour (0.56, juce::Colour (0xff0d0e1c));
    return background;
}

void CorvaneSaturatorAudioProcessorEditor::renderOpenGL()
{
    // Only while the framework paints the components, holding the message-thread lock, so the
    // field's state and the bounds are still; and only for a window someone can see.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || ! messageManager->currentThreadHasLockedMessageManager() || ! windowViewable || ! reducedResolutionGlow)
        return;
    glowLayer.render (pulseField, pulseField.getBounds(), static_cast<float> (openGLContext.getRenderingScale()), backgroundGradient());
}

void CorvaneSaturatorAudioProcessorEditor::openGLContextClosing()
{
    glowLayer.release();
}

//==============================================================================
void CorvaneSaturatorAudioProcessorEditor::applyModelTheme (ModelId model)
{
    const auto colour = SaturatorLookAndFeel::modelAccent (static_cast<int> (model));
    for (auto* knob : { &saturationKnob, &inputKnob, &lowCutKnob, &highCutKnob, &makeupKnob, &mixKnob })
        knob->setAccentColour (colour);
    lowCutSlopeSelector.setAccentColour (colour);
    highCutSlopeSelector.setAccentColour (colour);
}

void CorvaneSaturatorAudioProcessorEditor::showBadgeFor (ModelId model)
{
    velvetRawBadge.setVisible (model == ModelId::velvet);
    fluxRawBadge.setVisible (model == ModelId::flux);
    qualityBadge.setVisible (model != ModelId::velvet && model != ModelId::flux);
}

void CorvaneSaturatorAudioProcessorEditor::repaintGlow (juce::Rectangle<int> area)
{
    ++glowRepaintCount;
    repaint (area);
}

//==============================================================================
void CorvaneSaturatorAudioProcessorEditor::timerCallback()
{
    const auto now = clock();
    const double dt = std::chrono::duration<double> (now - lastTimerTick).count();
    lastTimerTick = now;

    updateWindowViewability();
    keepTickRateWithVisibility();
    keepTooltipsWithVisibility();
    updateVisualMeterRegistration();
    if (! isOnScreen())
        return;

    updateOpenGLStartupWatchdog (now);

    const auto saturationValue = saturationKnob.getSlider().getValue();
    const int modelIndex = modelSelector.getSelectedIndex();
    const auto model = modelFromIndex (modelIndex);
    if (modelIndex != lastModelIndex)
    {
        lastModelIndex = modelIndex;
        applyModelTheme (model);
        repaintGlow (scaledBounds (28.0f, 124.0f, 904.0f, 352.0f));
    }
    showBadgeFor (model);

    if (! openGLRenderingRequested)
        return;

    // Meter targets, unless the meter went stale (no new sequence for 0.15 s).
    float energyTarget = 0.0f, transientTarget = 0.0f;
    const auto snapshot = meterSource();
    const bool sequenceChanged = snapshot.sequence != lastMeterSequence;
    if (sequenceChanged)
    {
        lastMeterSequence = snapshot.sequence;
        lastMeterChange = now;
    }
    if (sequenceChanged || std::chrono::duration<double> (now - lastMeterChange).count() <= meterStaleSeconds)
    {
        energyTarget = meterLevelToVisual (snapshot.wetLevelSlow);
        transientTarget = meterLevelToVisual (snapshot.wetLevelFast) * std::clamp (10.0f * snapshot.transient, 0.0f, 1.0f);
    }

    visualSaturation = smoothTowards (visualSaturation, 0.01f * static_cast<float> (saturationValue), dt, 0.16);
    emberWeight = smoothTowards (emberWeight, model == ModelId::ember ? 1.0f : 0.0f, dt, 0.25);
    fluxWeight = smoothTowards (fluxWeight, model == ModelId::flux ? 1.0f : 0.0f, dt, 0.25);
    velvetWeight = smoothTowards (velvetWeight, model == ModelId::velvet ? 1.0f : 0.0f, dt, 0.25);
    visualEnergy = smoothTowards (visualEnergy, energyTarget, dt, energyTarget > visualEnergy ? 0.1 : 0.45);
    visualTransient = smoothTowards (visualTransient, transientTarget, dt, transientTarget > visualTransient ? 0.035 : 0.22);

    // A dry mix calms the glow.
    const float mix = std::clamp (0.01f * static_cast<float> (mixKnob.getSlider().getValue()), 0.0f, 1.0f);
    const float mixScale = std::sqrt (mix);
    const float energy = visualEnergy * mixScale;
    const float transient = visualTransient * mixScale;

    const bool animating = visualSaturation > 0.001f || energy > 0.001f || transient > 0.001f;
    const double time = animating ? std::chrono::duration<double> (now - animationStart).count() : 0.0;

    const corvane::ui::PulseFieldVisualState next { visualSaturation, emberWeight, energy, transient, time, animating, fluxWeight, velvetWeight };
    // Below the tick's own rate, a tick hands over its state only once the interval has passed,
    // with half a tick of slack, so that a tick arriving a little early does not wait for the next.
    const double interval = glowFrameInterval (next);
    const double sinceLastFrame = std::chrono::duration<double> (now - lastGlowFrame).count();
    if (interval > 1.0 / glowFrameRateHz && sinceLastFrame < interval - 0.5 / glowFrameRateHz)
        return;
    if (pulseField.setVisualState (next, false))
    {
        lastGlowFrame = now;
        glowLayer.invalidate();
        repaintGlow (pulseField.getBounds());
    }
}

double CorvaneSaturatorAudioProcessorEditor::glowFrameInterval (const corvane::ui::PulseFieldVisualState& next) const
{
    // Below these the audio moves the field by less than the smallest step the picture shows.
    constexpr float quietAudio = 0.002f, settledSetting = 0.001f;
    const auto& shown = pulseField.getVisualState();
    const bool quiet = next.energy < quietAudio && next.transient < quietAudio && shown.energy < quietAudio && shown.transient < quietAudio;
    const bool settled = std::abs (next.saturation - shown.saturation) < settledSetting && std::abs (next.ember - shown.ember) < settledSetting
                         && std::abs (next.flux - shown.flux) < settledSetting && std::abs (next.velvet - shown.velvet) < settledSetting
                         && next.animating == shown.animating;

    const bool drifting = quiet && settled;
    if (pulseField.isSoftwareRasteriser())
        return 1.0 / (drifting ? softwareDriftingGlowFrameRateHz : softwareGlowFrameRateHz);
    return 1.0 / (drifting ? driftingGlowFrameRateHz : glowFrameRateHz);
}

//==============================================================================
void CorvaneSaturatorAudioProcessorEditor::updateWindowViewability()
{
    const bool viewable = windowVisibility.isViewable (*this);
    if (viewable == windowViewable)
        return;
    windowViewable = viewable;
    keepWatchdogWithVisibility();
}

void CorvaneSaturatorAudioProcessorEditor::keepTooltipsWithVisibility()
{
    if (! isOnScreen())
        tooltipWindow.reset();
    else if (! tooltipWindow.has_value())
        tooltipWindow.emplace (this, 700);
}

void CorvaneSaturatorAudioProcessorEditor::keepTickRateWithVisibility()
{
    const auto now = clock();
    if (isOnScreen())
        lastOnScreen = now;
    // A stopped timer is left alone: tests tick the editor by hand.
    if (! isTimerRunning())
        return;
    const bool longHidden = std::chrono::duration<double> (now - lastOnScreen).count() >= secondsHiddenBeforeSlowTick;
    const int intervalMs = 1000 / (longHidden ? hiddenTickRateHz : tickRateHz);
    if (getTimerInterval() != intervalMs)
        startTimer (intervalMs);
}

// Hidden, the watchdog waits for no frame; shown again, it watches for the first one.
void CorvaneSaturatorAudioProcessorEditor::keepWatchdogWithVisibility()
{
    if (isOnScreen() && openGLRenderingRequested)
        armOpenGLStartupWatchdog();
    else
        watchdogArmed = false;
}

void CorvaneSaturatorAudioProcessorEditor::updateVisualMeterRegistration()
{
    if (isOnScreen() && openGLRenderingRequested)
    {
        if (! visualMeterRegistered)
        {
            saturator.acquireVisualMeter();
            visualMeterRegistered = true;
            lastMeterSequence = meterSource().sequence;
            visualEnergy = visualTransient = 0.0f;
            lastMeterChange = clock();
        }
    }
    else if (visualMeterRegistered)
    {
        saturator.releaseVisualMeter();
        visualMeterRegistered = false;
        visualEnergy = visualTransient = 0.0f;
    }
}

void CorvaneSaturatorAudioProcessorEditor::visibilityChanged()
{
    // Taken as viewable the moment it shows (its window may still be on its way to the screen);
    // the next tick asks the X server.
    windowViewable = isShowing();
    updateVisualMeterRegistration();
    keepWatchdogWithVisibility();
    keepTickRateWithVisibility();
    keepTooltipsWithVisibility();
}

void CorvaneSaturatorAudioProcessorEditor::parentHierarchyChanged()
{
    if (isOnScreen() && openGLRenderingRequested)
        armOpenGLStartupWatchdog();
}

void CorvaneSaturatorAudioProcessorEditor::armOpenGLStartupWatchdog()
{
    if (! openGLRenderingRequested)
        return;
    watchdogFrameCount = pulseField.getOpenGLFrameCount();
    watchdogStart = clock();
    watchdogArmed = true;
    // The frame the watchdog waits for runs the shader even if the glow's state has not changed.
    glowLayer.invalidate();
    repaint();
}

void CorvaneSaturatorAudioProcessorEditor::updateOpenGLStartupWatchdog (TimePoint now)
{
    if (! openGLRenderingRequested)
        return;

    const auto frameCount = pulseField.getOpenGLFrameCount();
    if (watchdogArmed)
    {
        const auto status = pulseField.getShaderStatus();
        if (openGLContext.isAttached() && status == corvane::ui::PulseFieldShaderStatus::ready && frameCount > watchdogFrameCount)
        {
            watchdogArmed = false;
            return;
        }
        if (status == corvane::ui::PulseFieldShaderStatus::failed || now - watchdogStart > openGLStartupTimeout)
            fallBackToSoftwareRendering();
        return;
    }

    // Healthy: frames have been drawn on an attached context. Otherwise watch again, so a context
    // that loses its attachment or never draws is caught.
    if (frameCount != 0 && openGLContext.isAttached())
        return;
    armOpenGLStartupWatchdog();
}

void CorvaneSaturatorAudioProcessorEditor::fallBackToSoftwareRendering()
{
    if (! openGLRenderingRequested)
        return;
    openGLRenderingRequested = false;
    watchdogArmed = false;
    openGLContext.detach();
    pulseField.releaseOpenGLResources();
    pulseField.setOpenGLRenderingDisabled (true);
    updateVisualMeterRegistration();
    repaint();
}
