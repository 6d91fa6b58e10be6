// Steinberg's VST3 validator on the built bundle: every test it knows must pass.

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

TEST (ValidatorTest, PassesEveryTest)
{
    const juce::File validator (CORVANE_VST3_VALIDATOR);
    ASSERT_TRUE (validator.existsAsFile()) << "validator missing at " << validator.getFullPathName() << ": run scripts/setup.sh";

    const auto result = corvane::test::runProcess ({ validator.getFullPathName(), CORVANE_VST3_BUNDLE });
    const auto output = result.out + result.err;
    EXPECT_EQ (result.exitCode, 0) << output;
    // The validator closes with "Result: N tests passed, M tests failed" for each processing mode.
    const auto summaries = juce::StringArray::fromLines (output);
    int summaryLines = 0;
    for (const auto& line : summaries)
        if (line.contains ("tests passed"))
        {
            ++summaryLines;
            EXPECT_TRUE (line.contains (" 0 tests failed")) << line;
            std::cout << "[validator] " << line.trim() << std::endl;
        }
    EXPECT_GT (summaryLines, 0) << output;
}
