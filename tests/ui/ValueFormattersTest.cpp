/*
 * Checks the read-out texts of the formatters in `corvane::ui::formatters` against a table of
 * inputs and expected strings. The expected texts pin down three behaviours. Percent and frequency
 * values round ties to even (50.5 gives "50 %", 51.5 gives "52 %"). Decimal percent rounds to one
 * place (99.96 gives "100.0 %"). Decibels carry a "+" for any value above zero, even one that
 * shows as 0.0 (0.04 gives "+0.0 dB").
 */
#include "ui/ValueFormatters.h"

#include <gtest/gtest.h>

namespace
{
using Formatter = juce::String (*) (double);

// One table row: a label for failure messages, the formatter under test, its input and the exact
// text it must return.
struct FormatterCase
{
    const char* name;
    Formatter format;
    double value;
    const char* expected;
};

// A new case is one more row here; the single test below runs every row.
const FormatterCase formatterCases[] {
    { "percent rounds", corvane::ui::formatters::percent, 50.4, "50 %" },
    { "percent ties to even (down)", corvane::ui::formatters::percent, 50.5, "50 %" },
    { "percent ties to even (up)", corvane::ui::formatters::percent, 51.5, "52 %" },
    { "percent of zero", corvane::ui::formatters::percent, 0.0, "0 %" },
    { "decimal percent", corvane::ui::formatters::decimalPercent, 50.0, "50.0 %" },
    { "decimal percent rounds to one place", corvane::ui::formatters::decimalPercent, 99.96, "100.0 %" },
    { "positive decibels get a sign", corvane::ui::formatters::decibels, 3.0, "+3.0 dB" },
    { "zero decibels get none", corvane::ui::formatters::decibels, 0.0, "0.0 dB" },
    { "negative decibels", corvane::ui::formatters::decibels, -6.0, "-6.0 dB" },
    { "tiny positive decibels", corvane::ui::formatters::decibels, 0.04, "+0.0 dB" },
    { "low cut", corvane::ui::formatters::lowCutFrequency, 120.4, "120 Hz" },
    { "low cut ties to even", corvane::ui::formatters::lowCutFrequency, 120.5, "120 Hz" },
    { "high cut", corvane::ui::formatters::highCutFrequency, 18000.0, "18000 Hz" },
    { "high cut ties to even", corvane::ui::formatters::highCutFrequency, 121.5, "122 Hz" },
};
} // namespace

TEST (ValueFormattersTest, TextsOfTheReadOuts)
{
    // Each row is checked on its own, and `<< c.name` attaches the row's label to a failing
    // comparison, so one bad case does not stop the rest from being reported.
    for (const auto& c : formatterCases)
        EXPECT_EQ (c.format (c.value), juce::String (c.expected)) << c.name;
}
