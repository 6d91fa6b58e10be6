/*
 * Builds every control of the editor window on a real processor's parameter state. The first test
 * checks each component, looked up by ID, for its name, title, description, help, tooltip,
 * accessibility and focus flag. The second walks Tab traversal and compares the visited IDs with a
 * fixed order. ControlPanel copies the editor's bounds and focus orders, and findComponentById
 * also reaches inner parts such as model segments, value labels and slope segments. Changing any
 * layout or focus number here can therefore change what both tests see.
 */
#include "ControlsTestSupport.h"

#include "ui/ModelSelector.h"
#include "ui/ParameterKnob.h"
#include "ui/QualityBadge.h"
#include "ui/SlopeSelector.h"

using namespace corvane::test;
using namespace corvane::ui;

namespace
{
// Every control of the window, placed and focus-ordered as the editor does it.
struct ControlPanel : juce::Component
{
    // SlopeSelector takes the slope parameter ID, the enable parameter ID and the display name.
    // The two badges differ only in their constructor flag, and the test table expects only the
    // RAW one to be accessible and focusable.
    explicit ControlPanel (juce::AudioProcessorValueTreeState& state) :
        modelSelector (state),
        saturation (state, "saturation", "Saturation", nullptr, true),
        input (state, "input", "Input", nullptr, false),
        lowCut (state, "lowCut", "Low Cut", nullptr, false),
        lowCutSlope (state, "lowCutSlope", "lowCutEnabled", "Low Cut"),
        highCut (state, "highCut", "High Cut", nullptr, false),
        highCutSlope (state, "highCutSlope", "highCutEnabled", "High Cut"),
        makeup (state, "makeup", "Makeup", nullptr, false),
        mix (state, "mix", "Mix", nullptr, false),
        qualityBadge (false),
        rawBadge (true)
    {
        for (auto* control : std::initializer_list<juce::Component*> { &modelSelector, &saturation, &input, &lowCut, &lowCutSlope, &highCut,
                                                                       &highCutSlope, &makeup, &mix, &qualityBadge, &rawBadge })
            addAndMakeVisible (control);

        qualityBadge.setComponentID ("quality-badge");
        rawBadge.setComponentID ("velvet-raw-mode");
        // The model selector and the RAW badge both take explicit focus order 1. Ties are ordered
        // by position, and the badge at y 20 sits above the selector at y 104, so the traversal
        // expects velvet-raw-mode first.
        modelSelector.setExplicitFocusOrder (1);
        rawBadge.setExplicitFocusOrder (1);
        // The gaps after 5 and after 10 match the four segments (off, 6, 12, 24) that each slope
        // selector adds to the expected Tab order, so highCut and makeup come after them.
        saturation.setFocusOrder (2);
        input.setFocusOrder (3);
        lowCut.setFocusOrder (4);
        lowCutSlope.setFocusOrder (5);
        highCut.setFocusOrder (9);
        highCutSlope.setFocusOrder (10);
        makeup.setFocusOrder (14);
        mix.setFocusOrder (15);

        setSize (960, 640);
        modelSelector.setBounds (184, 104, 592, 40);
        saturation.setBounds (360, 184, 240, 268);
        qualityBadge.setBounds (856, 20, 72, 34);
        // Both badges occupy the same rectangle at the top right of the window.
        rawBadge.setBounds (856, 20, 72, 34);
        // Each knob is 95 px wide with its left edge at centre - 47: input at 181 spans x 134 to
        // 229.
        const auto placeKnob = [] (ParameterKnob& knob, int centre) { knob.setBounds (centre - 47, 500, 95, 126); };
        placeKnob (input, 181);
        placeKnob (lowCut, 385);
        placeKnob (highCut, 535);
        placeKnob (makeup, 704);
        placeKnob (mix, 853);
        // The knob's x plus the slider's right edge inside the knob gives the slider's right edge
        // in panel coordinates. The slope selector starts 8 px past it.
        lowCutSlope.setBounds (lowCut.getX() + lowCut.getSlider().getRight() + 8, 515, 32, 96);
        highCutSlope.setBounds (highCut.getX() + highCut.getSlider().getRight() + 8, 515, 32, 96);
    }

    ModelSelector modelSelector;
    ParameterKnob saturation, input, lowCut;
    SlopeSelector lowCutSlope;
    ParameterKnob highCut;
    SlopeSelector highCutSlope;
    ParameterKnob makeup, mix;
    QualityBadge qualityBadge, rawBadge;
};

} // namespace

TEST (ControlsAccessibilityTest, IdsNamesTitlesDescriptionsHelpAndTooltips)
{
    CorvaneSaturatorAudioProcessor processor;
    ControlPanel panel (processor.getParameterState());
    // The separator that the slope segments' tooltips put between a segment's label and its state.
    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

    struct Case
    {
        const char* id;
        juce::String name, title, description, help, tooltip;
        bool accessible;
        bool wantsFocus;
    };
    // An empty string means that property must be empty. Rows such as saturation-name and
    // quality-badge expect a component that is neither accessible nor focusable.
    const Case cases[] {
        { "model-selector", "", "Saturation model", "Selects the saturation model. Use arrow keys to navigate.", "Choose the saturation model.", "", true, true },
        { "model-lustre", "Model Lustre", "Model Lustre", "Select saturation Model Lustre", "", "", true, false },
        { "model-ember", "Model Ember", "Model Ember", "Select saturation Model Ember", "", "", true, false },
        { "model-flux", "Model Flux", "Model Flux", "Select saturation Model Flux", "", "", true, false },
        { "model-velvet", "Model Velvet", "Model Velvet", "Select saturation Model Velvet", "", "", true, false },
        { "knob-saturation", "", "", "", "", "", true, false },
        { "saturation", "Saturation", "Saturation", "Saturation parameter", "Drag vertically to change. Double-click restores the default value.", "Saturation", true, true },
        { "saturation-name", "", "", "", "", "", false, false },
        { "saturation-value", "Saturation value", "Saturation value", "Editable value for Saturation", "", "", true, true },
        { "lowCut", "Low Cut", "Low Cut", "Low Cut parameter", "Drag vertically to change. Double-click restores the default value.", "Low Cut", true, true },
        { "lowCut-value", "Low Cut value", "Low Cut value", "Editable value for Low Cut", "", "", true, true },
        { "slope-lowCutSlope", "Low Cut slope", "Low Cut slope", "Selects the Low Cut filter slope and toggles the selected slope on or off.",
          "Choose Off, 6, 12, or 24 dB per octave. Click the active slope again to turn the filter off.", "", true, false },
        { "lowCutSlope-off", "Low Cut Off", "Off", "Turns Low Cut off.", "", "Low Cut: Off" + dash + "Selected", true, true },
        { "lowCutSlope-6", "Low Cut 6 dB per octave", "6", "Selects or toggles 6 dB per octave for Low Cut.", "",
          "Low Cut: 6 dB/oct" + dash + "click to turn On and select", true, true },
        { "highCutSlope-24", "High Cut 24 dB per octave", "24", "Selects or toggles 24 dB per octave for High Cut.", "",
          "High Cut: 24 dB/oct" + dash + "click to turn On and select", true, true },
        { "quality-badge", "16X HQ", "", "", "", "", false, false },
        { "velvet-raw-mode", "16X HQ", "", "", "", "", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // ASSERT_NE returns from the whole test body, so a missing ID leaves the later rows
        // unchecked.
        auto* component = findComponentById (panel, c.id);
        ASSERT_NE (component, nullptr);
        EXPECT_EQ (component->getName(), c.name);
        EXPECT_EQ (component->getTitle(), c.title);
        EXPECT_EQ (component->getDescription(), c.description);
        EXPECT_EQ (component->getHelpText(), c.help);
        // A component that is not a SettableTooltipClient must be expected to have an empty
        // tooltip.
        auto* tooltip = dynamic_cast<juce::SettableTooltipClient*> (component);
        EXPECT_EQ (tooltip != nullptr ? tooltip->getTooltip() : juce::String(), c.tooltip);
        EXPECT_EQ (component->isAccessible(), c.accessible);
        EXPECT_EQ (component->getWantsKeyboardFocus(), c.wantsFocus);
    }

    // Text of the caption, and the slider's sweep.
    EXPECT_EQ (dynamic_cast<juce::Label*> (findComponentById (panel, "lowCut-name"))->getText(), "LOW CUT");
    // The sweep starts at 1.25π and spans 1.5π to end at 2.75π, the same 270 degree sweep that the
    // drawing tests' Dial assumes.
    const auto rotary = panel.lowCut.getSlider().getRotaryParameters();
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, 3.9269909858703613f);
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, 8.63938045501709f);
    EXPECT_TRUE (rotary.stopAtEnd);
}

// Tab walks from the first control through every control of the window: the model selector, each
// dial and its read-out, each slope segment, the RAW switch.
TEST (ControlsAccessibilityTest, KeyboardTraversalReachesEveryControl)
{
    CorvaneSaturatorAudioProcessor processor;
    ControlPanel panel (processor.getParameterState());
    // Hidden, so the traversal runs with only the RAW badge in that top-right spot.
    panel.qualityBadge.setVisible (false);

    juce::KeyboardFocusTraverser traverser;
    std::vector<std::string> visited;
    // The 100-step cap ends the walk if the traverser cycles, so a loop fails the comparison
    // instead of hanging the test.
    for (auto* current = traverser.getDefaultComponent (&panel); current != nullptr && visited.size() < 100;
         current = traverser.getNextComponent (current))
        visited.push_back (current->getComponentID().toStdString());

    // Each dial is followed by its value read-out and each slope selector by its four segments.
    // Captions and the quality badge do not appear.
    const std::vector<std::string> expected {
        "velvet-raw-mode", "model-selector",
        "saturation", "saturation-value", "input", "input-value", "lowCut", "lowCut-value",
        "lowCutSlope-off", "lowCutSlope-6", "lowCutSlope-12", "lowCutSlope-24",
        "highCut", "highCut-value",
        "highCutSlope-off", "highCutSlope-6", "highCutSlope-12", "highCutSlope-24",
        "makeup", "makeup-value", "mix", "mix-value",
    };
    EXPECT_EQ (visited, expected);
}
