// Saving and loading the host state: round trips, migration of states written by older versions,
// and hostile data.

#include "Parameters.h"
#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/StateBlobs.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string_view>

using corvane::test::ProcessorHarness;
using corvane::test::stateText;
using corvane::test::wrapStateText;
namespace ids = corvane::parameters::ids;

namespace
{
// Reads each parameter in allIds into a map keyed by id, so two processors, or one before and
// after a load, compare in a single equality.
std::map<std::string, float> parameterValues (CorvaneSaturatorAudioProcessor& processor)
{
    std::map<std::string, float> values;
    for (auto* id : corvane::parameters::allIds)
        values[id] = processor.getParameterState().getRawParameterValue (id)->load();
    return values;
}

// Reads a stored input from the test data directory; an empty result fails the test, so a missing
// file cannot pass as a refused state.
juce::MemoryBlock fileBytes (const char* name)
{
    juce::MemoryBlock bytes;
    juce::File (CORVANE_TEST_DATA_DIR).getChildFile (name).loadFileAsData (bytes);
    EXPECT_GT (bytes.getSize(), 0u) << name;
    return bytes;
}

void load (CorvaneSaturatorAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// Saves and unwraps the state into a tree; an unreadable save gives an invalid tree, whose
// properties read empty and fail the comparisons.
juce::ValueTree savedTree (CorvaneSaturatorAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

float value (CorvaneSaturatorAudioProcessor& processor, const char* id)
{
    return processor.getParameterState().getRawParameterValue (id)->load();
}

// Every parameter finite and inside its range: what a host may always rely on.
void expectSaneParameters (CorvaneSaturatorAudioProcessor& processor, const std::string& context)
{
    // Covers every parameter the processor exposes, in normalised form, which a host expects
    // inside 0..1.
    for (auto* parameter : processor.getParameters())
    {
        const float normalised = parameter->getValue();
        EXPECT_TRUE (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f)
            << context << ": " << parameter->getName (64) << " = " << normalised;
    }
}
} // namespace

TEST (StateTest, SavedStateLoadsBackExactlyWithTheCurrentVersions)
{
    ProcessorHarness source;
    // Values off round numbers, so anything dropped or rounded in the round trip shows as a
    // mismatch.
    for (auto [id, v] : { std::pair { ids::model, 2.0f }, { ids::saturation, 61.3f }, { ids::input, 4.7f }, { ids::lowCut, 333.0f },
                          { ids::highCut, 4567.0f }, { ids::makeup, -3.3f }, { ids::mix, 12.5f }, { ids::lowCutSlope, 0.0f },
                          { ids::highCutSlope, 2.0f }, { ids::lowCutEnabled, 1.0f }, { ids::highCutEnabled, 0.0f },
                          { ids::velvetRaw, 0.0f }, { ids::fluxRaw, 1.0f } })
        source.set (id, v);
    juce::MemoryBlock block;
    source.processor.getStateInformation (block);

    ProcessorHarness target;
    load (target.processor, block);
    EXPECT_EQ (parameterValues (target.processor), parameterValues (source.processor));
    const auto root = savedTree (target.processor);
    // Model 2 is recorded by name as flux_v1 next to the parameter values.
    EXPECT_EQ (root.getProperty ("selectedModelId").toString(), "flux_v1");
    EXPECT_EQ (root.getProperty ("cutEnableSemanticsVersion").toString(), "2");
    EXPECT_EQ (root.getProperty ("fluxRawSemanticsVersion").toString(), "1");

    // Saving again gives the same bytes.
    juce::MemoryBlock again;
    target.processor.getStateInformation (again);
    // Byte equality means a loaded state saves to the same document, with no property added, lost
    // or reordered.
    EXPECT_EQ (again, block);
}

TEST (StateTest, RootKeepsForeignAttributesAndNewerVersions)
{
    ProcessorHarness host;
    // Versions newer than the ones the processor writes and an unknown attribute survive a load
    // and the next save; fluxRaw is kept because a Flux RAW version is present.
    load (host.processor,
          wrapStateText (stateText ({ { "cutEnableSemanticsVersion", "5" }, { "fluxRawSemanticsVersion", "3" }, { "savedBy", "future" } },
                                    { { "fluxRaw", "1" } })));
    const auto root = savedTree (host.processor);
    EXPECT_EQ (root.getProperty ("cutEnableSemanticsVersion").toString(), "5");
    EXPECT_EQ (root.getProperty ("fluxRawSemanticsVersion").toString(), "3");
    EXPECT_EQ (root.getProperty ("savedBy").toString(), "future");
    EXPECT_EQ (value (host.processor, ids::fluxRaw), 1.0f);
}

TEST (StateTest, OlderStatesLoadWithTheirCurrentMeaning)
{
    struct Case
    {
        const char* name;
        juce::String text;
        std::map<std::string, float> expected;
    };
    // A missing or zero fluxRaw version drops fluxRaw; without a cut version, or with version 1,
    // the switches come from the frequencies (a low cut above 20 Hz or a high cut below 22000 Hz
    // is on, unless a stored switch says off); with version 2 a missing switch reads off; a
    // repeated PARAM is decided by the later one.
    const Case cases[] {
        { "no Flux RAW version: a stored fluxRaw is discarded",
          stateText ({ { "cutEnableSemanticsVersion", "2" } }, { { "fluxRaw", "1" }, { "lowCutEnabled", "1" }, { "highCutEnabled", "1" } }),
          { { ids::fluxRaw, 0.0f }, { ids::lowCutEnabled, 1.0f }, { ids::highCutEnabled, 1.0f } } },
        { "Flux RAW version 0 counts as absent", stateText ({ { "fluxRawSemanticsVersion", "0" } }, { { "fluxRaw", "1" } }),
          { { ids::fluxRaw, 0.0f } } },
        { "no cut version, no switches, low cut away from its stop",
          stateText ({}, { { "lowCut", "150" }, { "highCut", "22000" } }),
          { { ids::lowCutEnabled, 1.0f }, { ids::highCutEnabled, 0.0f }, { ids::lowCut, 150.0f } } },
        { "no cut version, low cut at its stop", stateText ({}, { { "lowCut", "20" }, { "highCut", "12000" } }),
          { { ids::lowCutEnabled, 0.0f }, { ids::highCutEnabled, 1.0f } } },
        { "no cut version, high cut switched off",
          stateText ({}, { { "lowCut", "20" }, { "highCut", "12000" }, { "highCutEnabled", "0" } }),
          { { ids::lowCutEnabled, 0.0f }, { ids::highCutEnabled, 0.0f } } },
        { "cut version 1, frequencies missing", stateText ({ { "cutEnableSemanticsVersion", "1" } }, {}),
          { { ids::lowCutEnabled, 0.0f }, { ids::highCutEnabled, 0.0f } } },
        { "cut version 1, non-finite frequency reads as the stop",
          stateText ({ { "cutEnableSemanticsVersion", "1" } }, { { "lowCut", "nan" }, { "highCut", "500" } }),
          { { ids::lowCutEnabled, 0.0f }, { ids::highCutEnabled, 1.0f } } },
        { "cut version 2 without highCutEnabled", stateText ({ { "cutEnableSemanticsVersion", "2" } }, { { "lowCutEnabled", "1" } }),
          { { ids::lowCutEnabled, 1.0f }, { ids::highCutEnabled, 0.0f } } },
        { "duplicate lowCut: the later one decides",
          stateText ({}, { { "lowCut", "20" }, { "highCut", "22000" }, { "lowCut", "150" } }),
          { { ids::lowCut, 150.0f }, { ids::lowCutEnabled, 1.0f } } },
        { "duplicate switch: the later one decides",
          stateText ({ { "cutEnableSemanticsVersion", "2" } },
                     { { "highCutEnabled", "0" }, { "lowCutEnabled", "0" }, { "highCutEnabled", "1" }, { "lowCutEnabled", "1" } }),
          { { ids::lowCutEnabled, 1.0f }, { ids::highCutEnabled, 1.0f } } },
        { "no velvetRaw", stateText ({ { "cutEnableSemanticsVersion", "2" }, { "fluxRawSemanticsVersion", "1" } }, {}),
          { { ids::velvetRaw, 0.0f }, { ids::fluxRaw, 0.0f } } },
        { "reserved model slot", stateText ({ { "selectedModelId", "unsupported_slot_9" } }, { { "model", "9" } }),
          { { ids::model, 9.0f } } },
    };

    for (const auto& c : cases)
    {
        // Start from the opposite of what the state should give, so nothing passes by staying put.
        ProcessorHarness host (2, 48000.0, 512, { { ids::velvetRaw, 1.0f }, { ids::fluxRaw, 1.0f }, { ids::lowCutEnabled, 1.0f },
                                                  { ids::highCutEnabled, 1.0f } });
        // An expected value above 0.5 and at most 1 marks a switch expected on, which is turned
        // off first; the constructor turned all four switches on, so a switch expected off also
        // starts on.
        for (const auto& [id, expected] : c.expected)
            if (expected > 0.5f && expected <= 1.0f)
                host.set (id.c_str(), 0.0f);
        load (host.processor, wrapStateText (c.text));
        for (const auto& [id, expected] : c.expected)
            EXPECT_NEAR (value (host.processor, id.c_str()), expected, 1e-3f) << c.name << ": " << id;

        // Whatever versions the loaded state carried, the next save writes the current ones, 2 and
        // 1.
        const auto saved = savedTree (host.processor);
        EXPECT_EQ (saved.getProperty ("cutEnableSemanticsVersion").toString(), "2") << c.name;
        EXPECT_EQ (saved.getProperty ("fluxRawSemanticsVersion").toString(), "1") << c.name;
    }
}

TEST (StateTest, ReservedSlotIsRecordedByIndex)
{
    ProcessorHarness source;
    source.set (ids::model, 9.0f);
    // A reserved slot has no model name, so its index goes into the id; a playable model gets its
    // name, here velvet_v1 for slot 3.
    EXPECT_EQ (savedTree (source.processor).getProperty ("selectedModelId").toString(), "unsupported_slot_9");
    source.set (ids::model, 3.0f);
    EXPECT_EQ (savedTree (source.processor).getProperty ("selectedModelId").toString(), "velvet_v1");
}

TEST (StateTest, HostileDataChangesNothingOrIsSanitised)
{
    // One valid state damaged several ways: cut inside the document, cut in its closing tag, given
    // a length larger than the data, or given a different first byte.
    const auto valid = stateText ({}, { { "saturation", "10" } });
    auto truncated = wrapStateText (valid);
    truncated.setSize (truncated.getSize() - 40);
    auto closingTagCut = wrapStateText (valid);
    closingTagCut.setSize (closingTagCut.getSize() - 12);
    auto longerThanData = wrapStateText (valid);
    longerThanData[4] = (char) 0xff;
    longerThanData[5] = (char) 0xff;
    auto wrongMagic = wrapStateText (valid);
    wrongMagic[0] = 'X';
    // 5000 PARAM children with unknown ids stay under the element limit, so this state loads.
    juce::String manyChildren = "<CorvaneSaturatorState>";
    for (int i = 0; i < 5000; ++i)
        manyChildren << "<PARAM id=\"p" << i << "\" value=\"" << i << "\"/>";
    manyChildren << "<PARAM id=\"mix\" value=\"25\"/></CorvaneSaturatorState>";
    // Unknown elements nested `depth` deep inside the root, beside a valid setting.
    const auto nested = [] (int depth)
    {
        // The root counts as depth 1 and depth - 1 nested a elements follow, so the deepest
        // element sits at depth `depth`; 32 loads and 33 is refused.
        juce::String xml = "<CorvaneSaturatorState><PARAM id=\"mix\" value=\"25\"/>";
        for (int i = 1; i < depth; ++i)
            xml << "<a x='>'>";
        for (int i = 1; i < depth; ++i)
            xml << "</a>";
        return wrapStateText (xml + "</CorvaneSaturatorState>");
    };
    // 20001 empty children, one over 20,000, with no nesting, so only the element count can refuse
    // it.
    juce::String tooManyElements = "<CorvaneSaturatorState>";
    for (int i = 0; i < 20001; ++i)
        tooManyElements << "<b/>";
    tooManyElements << "</CorvaneSaturatorState>";
    // Builds the wrapped block by hand so the text can end on a lone lead byte of a multi-byte
    // UTF-8 character, followed by a zero byte.
    const auto cutShortCharacter = []
    {
        const char text[] = "<CorvaneSaturatorState><PARAM id=\"mix\" value=\"25\"/><a b=\"\xe1";
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) std::strlen (text));
        out.write (text, std::strlen (text));
        out.writeByte (0);
        return out.getMemoryBlock();
    }();
    auto oversized = wrapStateText (stateText ({}, { { "mix", "25" } }));
    // Zeros after an intact document, one byte past 1 MiB, so only the size bound can refuse it.
    oversized.setSize ((1 << 20) + 1, true); // zeros after the document: more bytes than any state holds

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        bool applies;
        std::map<std::string, float> expected {};
    };
    // applies marks states that load; for the rest, every parameter and the whole state tree must
    // stay as they were, and expected lists only the values a case checks.
    const Case cases[] {
        { "empty", {}, false },
        { "8 bytes", juce::MemoryBlock ("VC2!\x10\0\0\0", 8), false },
        { "wrong magic", wrongMagic, false },
        { "truncated inside a child", truncated, false },
        // The wrapper reads what there is, and the parser accepts a damaged closing tag: both
        // documents are whole, so they load.
        { "length beyond the data", longerThanData, true },
        { "closing tag cut short", closingTagCut, true },
        { "other root element", wrapStateText (stateText ({}, { { "saturation", "10" } }, "SomeOtherPlugin")), false },
        { "not XML", wrapStateText ("saturation=10"), false },
        { "huge values", wrapStateText (stateText ({}, { { "saturation", "1e300" }, { "input", "-1e300" }, { "model", "123456789" },
                                                        { "makeup", "1e99999999999" } })), true,
          { { ids::saturation, 100.0f }, { ids::model, 15.0f } } },
        { "non-finite values", wrapStateText (stateText ({}, { { "saturation", "nan" }, { "mix", "inf" }, { "lowCutSlope", "-inf" } })), true,
          { { ids::saturation, 0.0f }, { ids::mix, 100.0f }, { ids::lowCutSlope, 0.0f } } },
        { "non-numeric values", wrapStateText (stateText ({}, { { "saturation", "loud" }, { "model", "Ember" }, { "mix", "" } })), true },
        { "a very long value", wrapStateText (stateText ({}, { { "makeup", juce::String::repeatedString ("9", 100000).toRawUTF8() } })), true },
        { "thousands of unknown children", wrapStateText (manyChildren), true },
        // Bounded before parsing: deep nesting overflows a recursive parser's stack, huge or
        // element-heavy data costs time and memory, and a document type's entities can expand.
        { "elements 32 deep", nested (32), true, { { ids::mix, 25.0f } } },
        { "elements 33 deep", nested (33), false },
        { "elements 30,000 deep", nested (30000), false },
        { "more than 20,000 elements", wrapStateText (tooManyElements), false },
        { "more than 1 MiB", oversized, false },
        // Found by fuzzing: a character cut short at the end of the text made the XML reader step
        // past the end of its buffer.
        { "a multi-byte character cut short", cutShortCharacter, false },
        // Found by fuzzing: a processing instruction inside the document sent the XML reader into
        // an endless loop (the 209 bytes the fuzzer found).
        { "a processing instruction inside the document", fileBytes ("state-processing-instruction-loop.bin"), false },
        { "text after a processing instruction (found by fuzzing: the XML reader never returned)",
          fileBytes ("state-instruction-in-text-loop.bin"), false },
        { "CDATA", wrapStateText ("<CorvaneSaturatorState><![CDATA[x]]><PARAM id=\"mix\" value=\"25\"/></CorvaneSaturatorState>"), false },
        { "a document type declaration", wrapStateText ("<!DOCTYPE CorvaneSaturatorState><CorvaneSaturatorState><PARAM id=\"mix\" value=\"25\"/></CorvaneSaturatorState>"), false },
    };

    for (const auto& c : cases)
    {
        ProcessorHarness host;
        // Saturation and mix start away from their defaults, so a refused load that reset them
        // would be caught.
        host.set (ids::saturation, 42.0f);
        host.set (ids::mix, 60.0f);
        const auto before = parameterValues (host.processor);
        // A deep copy, so the comparison sees changed properties of the tree as well as parameter
        // values.
        const auto rootBefore = host.processor.getParameterState().state.createCopy();
        load (host.processor, c.data);

        if (! c.applies)
        {
            EXPECT_EQ (parameterValues (host.processor), before) << c.name;
            EXPECT_TRUE (host.processor.getParameterState().state.isEquivalentTo (rootBefore)) << c.name;
        }
        for (const auto& [id, expected] : c.expected)
            EXPECT_NEAR (value (host.processor, id.c_str()), expected, 1e-3f) << c.name << ": " << id;
        expectSaneParameters (host.processor, c.name);

        // Whatever was loaded, the processor still plays finite audio.
        juce::AudioBuffer<float> buffer (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) (i + ch)));
        // Processing after the load shows that whatever was accepted, clamped extremes included,
        // still gives finite output.
        host.process (buffer);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << c.name;
    }
}

// The XML reader itself, below the state limits that keep such text from it: markup that fuzzing
// found looping it for ever or reading past the text's end. Each must return (a loop would stall
// the test until CTest stops it; AddressSanitizer in the fuzz targets sees an over-read).
TEST (StateTest, XmlReaderFinishesDamagedText)
{
    // Skips the 8 bytes in front of the text in the stored state file and reads the rest as UTF-8.
    const auto fromFile = [] (const char* name)
    {
        const auto bytes = fileBytes (name);
        return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()) + 8, (int) bytes.getSize() - 8);
    };
    const std::pair<const char*, juce::String> cases[] {
        { "text after a processing instruction", "<a>x<?p?>y<b/></a>" },
        { "white space, an instruction, then text", "<a> <?p?>y</a>" },
        { "an unterminated instruction in text", "<a>x<?p" },
        { "a hexadecimal reference cut short", "<a>&#x" },
        { "a hexadecimal reference cut short after digits", "<a>&#x4" },
        { "the state fuzzing found", fromFile ("state-instruction-in-text-loop.bin") },
    };
    for (const auto& [name, text] : cases)
    {
        // Parsed directly with juce::XmlDocument, without the processor's size and depth limits;
        // parsing must return, and any element it gives must carry one of the expected root tags.
        juce::XmlDocument document (text);
        const auto element = document.getDocumentElement();
        SCOPED_TRACE (name);
        if (element != nullptr)
        {
            EXPECT_TRUE (element->hasTagName ("a") || element->hasTagName ("CorvaneSaturatorState"));
        }
    }
    // Processing instructions inside text are skipped, as they are between elements.
    const auto xml = juce::parseXML ("<a>x<?p?>y<b/></a>");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getAllSubText(), "xy");
    EXPECT_NE (xml->getChildByName ("b"), nullptr);
}

// The framework's binary state reader (a VST3 private-data section) on values fuzzing found it
// mishandling: a compressed int holding the most negative int (negated with overflow) and a double
// that is not a number (turned into an int on its way to text).
TEST (StateTest, BinaryValuesAtTheEdgesRead)
{
    const unsigned char bytes[] { 0x84, 0x00, 0x00, 0x00, 0x80 };
    // false means the stream reads the array in place, which outlives it here.
    juce::MemoryInputStream stream (bytes, sizeof (bytes), false);
    EXPECT_EQ (stream.readCompressedInt(), std::numeric_limits<int>::min());

    const juce::var notANumber (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (notANumber.toString().toLowerCase(), "nan");
}

// Seeded random mutations of valid and old states: bytes flipped, inserted, deleted, truncated,
// and pieces of XML spliced in. Every input must load or be refused without harm.
TEST (StateTest, MutatedStatesNeverLeaveTheParametersInsane)
{
    // A real saved state, with a model and a switch away from defaults, is the first seed beside
    // an unversioned state and a version-2 state.
    ProcessorHarness reference;
    reference.set (ids::model, 1.0f);
    reference.set (ids::lowCutEnabled, 1.0f);
    juce::MemoryBlock saved;
    reference.processor.getStateInformation (saved);

    const std::vector<juce::MemoryBlock> seeds {
        saved,
        wrapStateText (stateText ({}, { { "lowCut", "150" }, { "highCut", "22000" }, { "fluxRaw", "1" } })),
        wrapStateText (stateText ({ { "cutEnableSemanticsVersion", "2" } }, { { "lowCutEnabled", "1" }, { "lowCut", "20" } })),
    };
    using namespace std::string_view_literals;
    // Fragments spliced in: a whole PARAM, non-finite and out-of-float-range values, broken tag
    // starts, an entity, raw high bytes and a zero byte, which the sv literal keeps as one byte
    // where a plain C string would lose it.
    const std::string_view fragments[] { "<PARAM id=\"model\" value=\"7\"/>"sv, "\"nan\""sv, "\"-1e39\""sv, "</"sv, "<PARAM"sv,
                                         "&amp;"sv, "\xff\xfe"sv, "\0"sv, "=\""sv };

    // A fixed seed gives the same 200000 inputs on every run, so a failure can be replayed.
    juce::Random random (20261212);
    // One harness receives every input in turn, so state left behind by one load meets all later
    // inputs.
    ProcessorHarness host;
    const int inputs = 200000;
    for (int n = 0; n < inputs; ++n)
    {
        auto data = seeds[(size_t) random.nextInt ((int) seeds.size())];
        // One to four mutations, applied to a copy of a randomly chosen seed.
        for (int m = 1 + random.nextInt (4); --m >= 0;)
        {
            const auto size = (int) data.getSize();
            // On an empty block at is 0, so inserts still have a position and the other mutations
            // leave it empty.
            const int at = size > 0 ? random.nextInt (size) : 0;
            switch (random.nextInt (5))
            {
                case 0:
                    if (size > 0)
                        data[at] = (char) random.nextInt (256);
                    break;
                case 1:
                {
                    const auto fragment = fragments[random.nextInt ((int) std::size (fragments))];
                    data.insert (fragment.data(), fragment.size(), (size_t) at);
                    break;
                }
                case 2:
                    // Removes up to 15 bytes; a range running past the end is cut at the end.
                    data.removeSection ((size_t) at, (size_t) random.nextInt (16));
                    break;
                case 3:
                    // Truncates at a random point, so an input can shrink to nothing.
                    data.setSize ((size_t) at);
                    break;
                default:
                {
                    const char byte = (char) random.nextInt (256);
                    data.insert (&byte, 1, (size_t) at);
                    break;
                }
            }
        }
        host.processor.setStateInformation (data.getData(), (int) data.getSize());
        expectSaneParameters (host.processor, "mutation " + std::to_string (n));
        // Stops at the first failing input, so the log shows one failure rather than thousands.
        if (HasFailure())
            break;
    }
    expectSaneParameters (host.processor, "after all mutations");
    // Reports the input count under a [measured] tag in the test log.
    std::cout << "[measured] mutated states tried: " << inputs << std::endl;
}
