/*
 * Shared helpers for the UI tests: finding a component by id, recording what a host would hear
 * from the processor's parameters, setting and reading parameters in their own units, painting a
 * component into an image and comparing colours, building mouse events, and putting a component on
 * the desktop. HostLog registers itself on every parameter when it is built and unregisters when
 * it is destroyed. Its callbacks append text events under a mutex. Each query copies the list
 * through getEvents and parses the strings, so queries never hold the lock while they scan.
 */
#pragma once

#include "PluginProcessor.h"
#include "support/JuceEnvironment.h"
#include "ui/SaturatorLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::test
{
// The component with this component id in the tree below `root` (root included), or null.
inline juce::Component* findComponentById (juce::Component& root, const juce::String& id)
{
    // Depth-first and pre-order: the root is checked before its children, so when ids repeat the
    // first match in that order is returned.
    if (root.getComponentID() == id)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findComponentById (*child, id))
            return found;
    return nullptr;
}

// Records what the host hears from the processor's parameters: gesture starts ("id+"), values
// ("id=0.5", normalised) and gesture ends ("id-"), in order.
class HostLog final : private juce::AudioProcessorParameter::Listener
{
public:
    // Only a reference is kept, and the destructor walks the same parameters again, so the
    // processor must outlive the log.
    explicit HostLog (juce::AudioProcessor& processorToWatch) : processor (processorToWatch)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~HostLog() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    void clear()
    {
        // Parameter callbacks run on whichever thread changes the value, so every touch of
        // `events` takes this lock.
        const std::scoped_lock lock (mutex);
        events.clear();
    }

    std::vector<std::string> getEvents() const
    {
        const std::scoped_lock lock (mutex);
        // A copy, so callers can scan it after the lock is released.
        return events;
    }

    // Each event counts at most once, for the first marker character it contains.
    int countGestures() const { return count ('+'); }
    int countValues() const { return count ('='); }

    // The ids whose values changed, in order of change.
    std::vector<std::string> changedIds() const
    {
        std::vector<std::string> ids;
        // Only value events contain '=', and the id is the text before it, so "drive=0.5000"
        // yields "drive".
        for (const auto& event : getEvents())
            if (const auto at = event.find ('='); at != std::string::npos)
                ids.push_back (event.substr (0, at));
        return ids;
    }

    // True when every value arrived inside a gesture of its parameter and every gesture ended.
    bool everyValueInsideAGesture() const
    {
        std::vector<std::string> open;
        for (const auto& event : getEvents())
        {
            // The id ends at the first marker, and the kind is the character right after it:
            // "drive+" gives id "drive" and kind '+'.
            const auto id = event.substr (0, event.find_first_of ("+=-"));
            const auto kind = event[id.size()];
            const auto isOpen = std::find (open.begin(), open.end(), id) != open.end();
            // A '+' opens the id, and a second '+' opens it again. A '-' closes one open entry. An
            // '=' or a '-' for an id that isn't open fails at once. For example, "a+ a=0.5000 a-"
            // passes, while "a=0.5000" alone fails.
            if (kind == '+')
                open.push_back (id);
            else if (kind == '-' && isOpen)
                open.erase (std::find (open.begin(), open.end(), id));
            else if (! isOpen)
                return false;
        }
        // A gesture that was started and never ended also fails.
        return open.empty();
    }

    std::string describe() const
    {
        // Events joined with spaces, trailing space included, for failure messages.
        std::string text;
        for (const auto& event : getEvents())
            text += event + " ";
        return text;
    }

private:
    static std::string idOf (juce::AudioProcessorParameter& parameter)
    {
        // The declared parameter id when the parameter has one; otherwise its index as decimal
        // text.
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&parameter))
            return withId->paramID.toStdString();
        return juce::String (parameter.getParameterIndex()).toStdString();
    }

    // The listener's index is a position in the processor's parameter list, which is what this
    // looks up.
    juce::AudioProcessorParameter& parameterAt (int index) const { return *processor.getParameters()[index]; }

    void parameterValueChanged (int index, float value) override
    {
        const std::scoped_lock lock (mutex);
        // The normalised value is written with four decimals, so 0.5 is recorded as "0.5000".
        events.push_back (idOf (parameterAt (index)) + "=" + juce::String (value, 4).toStdString());
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        const std::scoped_lock lock (mutex);
        // A start is recorded as "id+" and an end as "id-".
        events.push_back (idOf (parameterAt (index)) + (starting ? "+" : "-"));
    }

    int count (char kind) const
    {
        int n = 0;
        for (const auto& event : getEvents())
            n += event.find (kind) != std::string::npos ? 1 : 0;
        return n;
    }

    juce::AudioProcessor& processor;
    mutable std::mutex mutex;
    std::vector<std::string> events;
};

// Sets a parameter in its own units, notifying the host, as automation does.
inline void setParameter (CorvaneSaturatorAudioProcessor& processor, const char* id, float value)
{
    // The id must name an existing parameter, because the result is dereferenced without a check.
    auto* parameter = processor.getParameterState().getParameter (id);
    // The plain value is mapped through the parameter's range and listeners are notified, so a
    // HostLog records only "id=…", with no gesture around it.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float getParameter (CorvaneSaturatorAudioProcessor& processor, const char* id)
{
    // The inverse of setParameter: the stored normalised value is mapped back to the parameter's
    // units.
    auto* parameter = processor.getParameterState().getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

// Paints a component and its children with the software renderer onto an opaque background.
inline juce::Image paintOnto (juce::Component& component, juce::Colour background = juce::Colours::black)
{
    // The image is cleared and software-backed, so its pixels can be read back without a GPU.
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // The background is filled first, so translucent drawing composites over a known colour.
    g.fillAll (background);
    // The second argument is false, so the component's own alpha level is applied while painting.
    component.paintEntireComponent (g, false);
    return image;
}

inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // The largest single-channel gap, with alpha ignored. For example, actual (10,20,30) against
    // expected (12,25,30) gives 5.
    const auto difference = std::max ({ std::abs (actual.getRed() - expected.getRed()), std::abs (actual.getGreen() - expected.getGreen()),
                                        std::abs (actual.getBlue() - expected.getBlue()) });
    if (difference <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (false) << " differs from "
                                         << expected.toDisplayString (false) << " by " << difference << " (tolerance " << tolerance << ")";
}

// A simulated mouse event on `component` at `position`, as JUCE's peer would deliver it.
inline juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition,
                                      int clicks = 1, bool dragged = false,
                                      juce::ModifierKeys modifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
{
    // The same instant is used as both the event time and the mouse-down time.
    const auto now = juce::Time::getCurrentTime();
    // The component is both originator and event component, so `position` and `downPosition` are
    // taken in its own coordinates.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now, clicks, dragged);
}

inline bool hasDisplay()
{
    // True only when the X display variable is set and not empty.
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

// A window on the display holding `content`, for what needs real keyboard focus.
class TestWindow
{
public:
    // Only a reference is held, so the content must outlive this window.
    explicit TestWindow (juce::Component& contentToShow) : content (contentToShow)
    {
        // Style flags 0 give a bare peer with no native title bar.
        content.addToDesktop (0);
        content.setVisible (true);
    }
    // The peer is removed when the window goes, leaving the component off the desktop.
    ~TestWindow() { content.removeFromDesktop(); }

private:
    juce::Component& content;
};
} // namespace corvane::test
