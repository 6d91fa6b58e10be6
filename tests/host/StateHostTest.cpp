// States written by older versions, loaded through the real host.

#include "support/RenderFixture.h"

#include <gtest/gtest.h>

using corvane::test::RenderFixture;

namespace
{
// Resolves a name against the test data directory that the build passes in as
// CORVANE_TEST_DATA_DIR.
juce::File testData (const char* name)
{
    return juce::File (CORVANE_TEST_DATA_DIR).getChildFile (name);
}
} // namespace

TEST_F (RenderFixture, OldStateFilesLoadWithTheirCurrentMeaningAndSaveTheCurrentVersions)
{
    struct Case
    {
        const char* file;
        std::vector<std::pair<const char*, const char*>> expectedTexts;
    };
    // Each case pairs an old state file with the parameter texts it must show after loading.
    const Case cases[] {
        { "state-without-versions.bin",
          { { "model", "Flux" }, { "saturation", "55.0" }, { "fluxRaw", "Off" }, { "lowCut", "150" }, { "lowCutEnabled", "On" },
            { "highCutEnabled", "Off" }, { "velvetRaw", "Off" } } },
        { "state-cut-version-2-without-high-switch.bin",
          { { "model", "Ember" }, { "fluxRaw", "On" }, { "velvetRaw", "On" }, { "lowCutEnabled", "On" }, { "highCut", "5k" },
            { "highCutEnabled", "Off" } } },
        { "state-duplicate-low-cut.bin", { { "model", "Lustre" }, { "lowCut", "300" }, { "lowCutEnabled", "On" } } },
    };

    for (const auto& c : cases)
    {
        const auto state = testData (c.file).getFullPathName();
        const auto description = info ({ "--state", state });
        for (auto [id, text] : c.expectedTexts)
            EXPECT_EQ (parameterById (description, id)["text"].toString(), text) << c.file << ": " << id;

        // Every case writes to the same resaved.bin, so each case reads back only what it has just
        // saved.
        const auto saved = render ({ "--state", state, "--save-state", file ("resaved.bin").getFullPathName() });
        ASSERT_EQ (saved.exitCode, 0) << saved.err;
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file ("resaved.bin").loadFileAsData (bytes));
        // More than 8 bytes are required so that the length passed below, size minus 9, cannot go
        // negative.
        ASSERT_GT (bytes.getSize(), 8u);
        // Parses only the middle of the file: it skips the first 8 bytes and leaves out the last
        // one. A 100-byte file gives 91 characters.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()) + 8, (int) bytes.getSize() - 9));
        ASSERT_NE (xml, nullptr) << c.file;
        // The resaved state must carry versions 2 and 1, whichever versions the loaded file had.
        EXPECT_EQ (xml->getIntAttribute ("cutEnableSemanticsVersion"), 2) << c.file;
        EXPECT_EQ (xml->getIntAttribute ("fluxRawSemanticsVersion"), 1) << c.file;
    }
}
