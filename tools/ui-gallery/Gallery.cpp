// corvane-ui-gallery [output folder]
//
// Paints each control of the editor in its main states with the software renderer and writes one
// PNG per state, plus gallery.png with all of them side by side. The pictures are for looking at,
// not for comparing: text comes from the machine's default sans-serif font.

#include "Parameters.h"
#include "PluginProcessor.h"
#include "ui/ModelSelector.h"
#include "ui/ParameterKnob.h"
#include "ui/QualityBadge.h"
#include "ui/SaturatorLookAndFeel.h"
#include "ui/SlopeSelector.h"
#include "ui/ValueFormatters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <iostream>
#include <vector>

namespace juce::detail
{
// JUCE's Linux message pump; the plug-in's shared code is built without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
using corvane::ui::SaturatorLookAndFeel;

// Every picture is drawn at twice the control's size, including an 8-unit margin on each side.
constexpr float pictureScale = 2.0f;

// The name becomes both the PNG file name and the caption under the picture on the contact sheet.
struct Picture
{
    juce::String name;
    juce::Image image;
};

// The control on the editor's background, at twice its size.
juce::Image render (juce::Component& component)
{
    // For example, a 240 x 268 knob gives a (240 + 16) * 2 = 512 by (268 + 16) * 2 = 568 image.
    const auto width = juce::roundToInt (static_cast<float> (component.getWidth() + 16) * pictureScale);
    const auto height = juce::roundToInt (static_cast<float> (component.getHeight() + 16) * pictureScale);
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient::vertical (SaturatorLookAndFeel::backgroundTop(), 0.0f, SaturatorLookAndFeel::backgroundBottom(),
                                                       static_cast<float> (height)));
    g.fillAll();
    // The translation is scaled as well, so the control starts at pixel 16, which matches the
    // 16-pixel margin added to the width and height.
    g.addTransform (juce::AffineTransform::translation (8.0f, 8.0f).scaled (pictureScale));
    component.paintEntireComponent (g, false);
    return image;
}

// The value is given in the parameter's own units and converted to 0..1. The id must name a
// parameter in the processor's state. Notifying the host lets controls attached to that parameter
// show the new value before the next picture.
void setParameter (CorvaneSaturatorAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Runs the message loop until `done` holds or about two seconds pass.
bool pumpUntil (const std::function<bool()>& done)
{
    // Each round dispatches at most one message, or sleeps about 1 ms when none is waiting, so
    // 2000 rounds last roughly two seconds. The result is the condition's final state, not whether
    // the time ran out.
    for (int i = 0; i < 2000 && ! done(); ++i)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    return done();
}

// Shows `component` in a window of its own and gives `target` the keyboard focus.
class FocusWindow
{
public:
    // Keyboard focus needs a real window, so the component is put on the desktop. The grab is
    // retried on every round because the window may not accept focus right away.
    FocusWindow (juce::Component& componentToShow, juce::Component& target) : component (componentToShow)
    {
        component.addToDesktop (0);
        component.setVisible (true);
        focused = pumpUntil ([&]
        {
            target.grabKeyboardFocus();
            return target.hasKeyboardFocus (true);
        });
    }
    // Pictures taken while the window exists show the focused state; afterwards the component is
    // off the desktop again.
    ~FocusWindow() { component.removeFromDesktop(); }

    // Stays false when focus never arrived in time; the pictures are taken either way.
    bool focused = false;

private:
    juce::Component& component;
};

juce::Image contactSheet (const std::vector<Picture>& pictures)
{
    constexpr int columns = 4, cellWidth = 560, cellHeight = 620, caption = 28;
    // The division rounds up: 9 pictures with 4 columns give 3 rows.
    const auto rows = (static_cast<int> (pictures.size()) + columns - 1) / columns;
    juce::Image sheet (juce::Image::RGB, columns * cellWidth, rows * cellHeight, true, juce::SoftwareImageType());
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff202230));
    g.setFont (juce::FontOptions (18.0f));

    for (int i = 0; i < static_cast<int> (pictures.size()); ++i)
    {
        const juce::Rectangle<int> cell ((i % columns) * cellWidth, (i / columns) * cellHeight, cellWidth, cellHeight);
        const auto& image = pictures[static_cast<std::size_t> (i)].image;
        const auto area = cell.reduced (10).withTrimmedBottom (caption);
        // fit is capped at 1, so pictures are only ever shrunk. A 512 x 568 knob picture fits the
        // 540 x 572 area at full size.
        const auto fit = juce::jmin (1.0f, juce::jmin (static_cast<float> (area.getWidth()) / static_cast<float> (image.getWidth()),
                                                       static_cast<float> (area.getHeight()) / static_cast<float> (image.getHeight())));
        const auto placed = juce::Rectangle<int> (juce::roundToInt (static_cast<float> (image.getWidth()) * fit),
                                                  juce::roundToInt (static_cast<float> (image.getHeight()) * fit))
                                .withCentre (area.getCentre());
        g.drawImage (image, placed.toFloat());
        g.setColour (juce::Colours::white);
        // The caption takes a strip 34 pixels high at the bottom of the cell.
        g.drawText (pictures[static_cast<std::size_t> (i)].name, cell.withTop (cell.getBottom() - caption - 6), juce::Justification::centred);
    }
    return sheet;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // The old file is deleted first because FileOutputStream appends to a file that already
    // exists.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory. Without an argument, the
    // folder set at build time is used.
    const juce::File folder (argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]) : juce::File (CORVANE_GALLERY_DIR));
    folder.createDirectory();

    CorvaneSaturatorAudioProcessor processor;
    auto& state = processor.getParameterState();
    SaturatorLookAndFeel lookAndFeel;
    std::vector<Picture> pictures;
    const auto add = [&] (const juce::String& name, juce::Component& component) { pictures.push_back ({ name, render (component) }); };
    // Focused states need real windows, so they are only rendered when DISPLAY is set.
    const auto hasDisplay = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();

    {
        corvane::ui::ParameterKnob hero (state, "saturation", "Saturation", corvane::ui::formatters::percent, true);
        hero.setLookAndFeel (&lookAndFeel);
        hero.setSize (240, 268);
        for (const auto percent : { 0, 50, 100 })
        {
            // The knob reads the shared parameter state, so setting the parameter before each add
            // is what changes the picture.
            setParameter (processor, "saturation", static_cast<float> (percent));
            add ("knob-hero-" + juce::String (percent), hero);
        }
        hero.setLookAndFeel (nullptr);
    }
    {
        corvane::ui::ParameterKnob input (state, "input", "Input", corvane::ui::formatters::decibels, false);
        input.setLookAndFeel (&lookAndFeel);
        input.setSize (106, 126);
        setParameter (processor, "input", 4.5f);
        add ("knob-normal-enabled", input);
        // The control is re-enabled first so that the flux-accent picture shows an enabled knob.
        input.setEnabled (false);
        add ("knob-normal-disabled", input);
        input.setEnabled (true);
        input.setAccentColour (SaturatorLookAndFeel::fluxAccent());
        add ("knob-normal-flux", input);

        if (hasDisplay)
        {
            FocusWindow window (input, input.getValueLabel());
            // This opens the text editor inside the focused value label, so the picture shows the
            // readout being edited.
            input.getValueLabel().showEditor();
            add ("knob-readout-focused", input);
        }
        input.setLookAndFeel (nullptr);
    }
    {
        corvane::ui::ModelSelector selector (state);
        selector.setLookAndFeel (&lookAndFeel);
        selector.setSize (592, 40);
        for (int model = 0; model < 4; ++model)
        {
            selector.selectIndex (model);
            // Runs the selector's timer callback by hand until the timer stops, so the picture
            // shows the settled state and not one part-way through.
            while (selector.isTimerRunning())
                selector.timerCallback();
            add ("model-" + juce::String (corvane::parameters::modelNames[static_cast<std::size_t> (model)].data()).toLowerCase(), selector);
        }
        selector.setEnabled (false);
        add ("model-disabled", selector);
        selector.setLookAndFeel (nullptr);
    }
    {
        corvane::ui::SlopeSelector slope (state, "lowCutSlope", "lowCutEnabled", "Low Cut");
        slope.setLookAndFeel (&lookAndFeel);
        slope.setSize (32, 96);
        // The low cut is switched off with the slope parameter at 1, which produces the "off"
        // picture.
        setParameter (processor, "lowCutSlope", 1.0f);
        setParameter (processor, "lowCutEnabled", 0.0f);
        add ("slope-off", slope);
        for (const auto& [segment, name] : { std::pair { 1, "slope-6" }, std::pair { 2, "slope-12" }, std::pair { 3, "slope-24" } })
        {
            setParameter (processor, "lowCutEnabled", 1.0f);
            // Segments 1, 2 and 3 map to slope values 0, 1 and 2, saved as slope-6, slope-12 and
            // slope-24.
            setParameter (processor, "lowCutSlope", static_cast<float> (segment - 1));
            add (name, slope);
        }
        // This is drawn at the last state set by the loop: enabled, with slope value 2.
        slope.setAccentColour (SaturatorLookAndFeel::emberAccent());
        add ("slope-24-ember", slope);

        if (hasDisplay)
        {
            auto* twelve = slope.findChildWithID ("lowCutSlope-12");
            FocusWindow window (slope, *twelve);
            // The slope is still 2 at this point, so the focused 12 segment is drawn unlit.
            // Setting it to 1 then lights that segment.
            add ("slope-12-focused-off", slope);
            setParameter (processor, "lowCutSlope", 1.0f);
            add ("slope-12-focused-lit", slope);
        }
        slope.setLookAndFeel (nullptr);
    }
    for (const auto interactive : { false, true })
    {
        corvane::ui::QualityBadge badge (interactive);
        badge.setLookAndFeel (&lookAndFeel);
        badge.setSize (72, 34);
        const juce::String kind (interactive ? "badge-interactive" : "badge-passive");
        add (kind + "-lamp-lit", badge);
        // By these names the lamp is lit while the toggle is off and dark while it is on. The
        // toggle is reset to false afterwards.
        badge.setToggleState (true, juce::dontSendNotification);
        add (kind + "-lamp-dark", badge);
        badge.setToggleState (false, juce::dontSendNotification);
        if (interactive)
        {
            // The hover state is set directly, without any mouse, for the hovered picture.
            badge.setState (juce::Button::buttonOver);
            add (kind + "-hovered", badge);
            badge.setState (juce::Button::buttonNormal);
            if (hasDisplay)
            {
                FocusWindow window (badge, badge);
                add (kind + "-focused", badge);
            }
        }
        badge.setLookAndFeel (nullptr);
    }

    {
        juce::Component window;
        // The corner is given a bare component with no constraints, because it is only painted and
        // never dragged.
        juce::ResizableCornerComponent corner (&window, nullptr);
        corner.setLookAndFeel (&lookAndFeel);
        corner.setSize (16, 16);
        add ("corner-resizer", corner);
        corner.setLookAndFeel (nullptr);
    }

    bool ok = true;
    for (const auto& picture : pictures)
        ok = writePng (picture.image, folder.getChildFile (picture.name + ".png")) && ok;
    ok = writePng (contactSheet (pictures), folder.getChildFile ("gallery.png")) && ok;

    std::cout << "wrote " << pictures.size() << " pictures and gallery.png to " << folder.getFullPathName() << "\n";
    if (! hasDisplay)
        std::cout << "no display: the focused states were left out\n";
    // The exit code is 1 if any file, the contact sheet included, could not be written.
    return ok ? 0 : 1;
}
