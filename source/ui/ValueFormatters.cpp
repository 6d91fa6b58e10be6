/*
 * Turns parameter values into the read-out text of the knobs. The helpers in the unnamed namespace
 * build one of two number shapes, a rounded integer or one decimal place, and each public function
 * appends its unit to one of them.
 */
#include "ValueFormatters.h"

#include <cmath>

namespace corvane::ui::formatters
{
namespace
{
    // std::nearbyint rounds ties to even in the default floating-point environment.
    juce::String roundedInteger (double value)
    {
        const auto rounded = std::nearbyint (value);
        // Ties go to even, so 2.5 shows as "2" and 3.5 as "4"; the int64 cast prints the number
        // without a decimal point.
        return juce::String (static_cast<juce::int64> (rounded == 0.0 ? 0.0 : rounded));
    }

    juce::String oneDecimal (double value) { return juce::String (value, 1); }

    juce::String frequency (double value) { return roundedInteger (value) + " Hz"; }
} // namespace

juce::String percent (double value) { return roundedInteger (value) + " %"; }

juce::String decimalPercent (double value) { return oneDecimal (value) + " %"; }

// Only values above zero get a sign added. A negative value keeps its own minus, so -3 shows as
// "-3.0 dB".
juce::String decibels (double value) { return (value > 0.0 ? "+" : "") + oneDecimal (value) + " dB"; }

juce::String lowCutFrequency (double value) { return frequency (value); }

juce::String highCutFrequency (double value) { return frequency (value); }
} // namespace corvane::ui::formatters
