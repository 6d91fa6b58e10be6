#pragma once

#include <juce_core/juce_core.h>

// The read-out texts of the editor's knobs: plain functions from a parameter value to its text.
namespace corvane::ui::formatters
{
// Value rounded to the nearest integer (ties to even), then " %": 50.4 shows as "50 %".
juce::String percent (double value);
// One decimal place, then " %": 50 shows as "50.0 %".
juce::String decimalPercent (double value);
// "+" above zero, one decimal place, then " dB": 3 shows as "+3.0 dB", 0 as "0.0 dB".
juce::String decibels (double value);
// Value rounded to the nearest integer (ties to even), then " Hz".
juce::String lowCutFrequency (double value);
juce::String highCutFrequency (double value);
} // namespace corvane::ui::formatters
