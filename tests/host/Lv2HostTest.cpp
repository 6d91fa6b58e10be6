// LV2 through corvane-render: a plug-in from Debian hosted by URI and by bundle, the LV2 build of
// Corvane Saturator against its VST3 build, and the LV2 bundle as lilv's lv2info reads it.

#include "support/RenderFixture.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

using corvane::test::ProcessResult;
using corvane::test::runProcess;

namespace
{
// ZamTube (Debian's zam-plugins): a mono valve saturator with a drive control.
constexpr const char* debianPluginUri = "urn:zamaudio:ZamTube";
constexpr const char* debianPluginBundle = "/usr/lib/lv2/ZamTube.lv2";
constexpr const char* corvaneUri = "urn:corvane:saturator";

struct Lv2Fixture : corvane::test::RenderFixture
{
    // corvane-render with HOME in the scratch directory, so that a bundle installed in ~/.lv2 with
    // the same URI cannot stand in for the one under test.
    ProcessResult renderLv2 (const juce::String& plugin, juce::StringArray args) const
    {
        juce::StringArray command { "/usr/bin/env", "HOME=" + directory.getFullPathName(), CORVANE_RENDER, plugin };
        command.addArray (args);
        return runProcess (command);
    }

    juce::AudioBuffer<float> renderLv2ToBuffer (const juce::String& plugin, juce::StringArray args, const juce::String& name)
    {
        args.addArray ({ "--out", file (name).getFullPathName() });
        const auto result = renderLv2 (plugin, args);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        return result.exitCode == 0 ? readWav (file (name)) : juce::AudioBuffer<float> {};
    }
};

// Amplitude of the component at `frequency` in channel 0, which holds a whole number of its periods.
double amplitudeAt (const juce::AudioBuffer<float>& audio, double frequency, double sampleRate)
{
    const int n = audio.getNumSamples();
    return 2.0 * std::abs (corvane::test::dtft (audio.getReadPointer (0), n, frequency / sampleRate)) / n;
}
} // namespace

// A real LV2 plug-in from Debian, named by its URI and by its bundle: its description, parameters
// set by symbol and by name, a render that the parameters audibly change, and a benchmark.
TEST_F (Lv2Fixture, HostsADebianPluginByUriAndByBundle)
{
    const auto described = renderLv2 (debianPluginUri, { "--info" });
    ASSERT_EQ (described.exitCode, 0) << described.err;
    const auto info = juce::JSON::parse (described.out);
    EXPECT_EQ (info["name"].toString(), "ZamTube");
    EXPECT_EQ (info["format"].toString(), "LV2");
    EXPECT_EQ (parameterById (info, "tubedrive")["name"].toString(), "Tube Drive");

    const juce::StringArray sine { "--signal", "sine:1000:-6", "--seconds", "0.5", "--rate", "44100", "--block", "300" };
    auto driven = sine;
    driven.addArray ({ "--set", "tubedrive=11", "--set", "Input level=6" });
    const auto byUri = renderLv2ToBuffer (debianPluginUri, driven, "by-uri.wav");
    const auto byBundle = renderLv2ToBuffer (debianPluginBundle, driven, "by-bundle.wav");
    auto gentle = sine;
    gentle.addArray ({ "--set", "tubedrive=0.1" });
    const auto clean = renderLv2ToBuffer (debianPluginUri, gentle, "gentle.wav");
    ASSERT_EQ (byUri.getNumChannels(), 1); // the plug-in is mono, and the host follows it
    ASSERT_EQ (byUri.getNumSamples(), 22050);
    ASSERT_EQ (byBundle.getNumSamples(), 22050);
    for (int i = 0; i < byUri.getNumSamples(); ++i)
        ASSERT_EQ (byUri.getSample (0, i), byBundle.getSample (0, i)) << i;

    // Driven hard, the valve adds harmonics that the gentle setting does not.
    const auto thirdDriven = amplitudeAt (byUri, 3000.0, 44100.0) / amplitudeAt (byUri, 1000.0, 44100.0);
    const auto thirdClean = amplitudeAt (clean, 3000.0, 44100.0) / amplitudeAt (clean, 1000.0, 44100.0);
    EXPECT_GT (thirdDriven, 4.0f * thirdClean);

    const auto bench = renderLv2 (debianPluginBundle, { "--bench", "1", "--signal", "noise:-12", "--rate", "48000" });
    ASSERT_EQ (bench.exitCode, 0) << bench.err;
    const auto benchSummary = juce::JSON::parse (bench.out);
    EXPECT_EQ ((juce::int64) benchSummary["samples"], 48000);
    EXPECT_GT ((double) benchSummary["realTimeFactor"], 0.0);
}

// The LV2 build is the same processor behind another wrapper: for every model, clean and RAW,
// with the cut filters, gains and mix away from their defaults and a change during the render, the
// same command renders the same samples through both builds, and both report the same latency.
// JUCE's LV2 wrapper prepares the processor before the host hands it any setting, so in LV2 a
// --set arrives just before the first block; the processor takes such settings as its starting
// point, so both builds start on them without ramps, whether they come by --set or --at 0.
TEST_F (Lv2Fixture, Lv2BuildRendersBitIdenticalToTheVst3Build)
{
    const juce::StringArray common { "--signal", "noise:-10", "--seconds", "0.25", "--rate", "44100", "--block", "256",
                                     "--at", "0.12", "saturation=40" };
    const std::pair<const char*, juce::StringArray> cases[] {
        { "Lustre", { "model=Lustre", "saturation=70", "input=3", "lowCutEnabled=On", "lowCut=120", "lowCutSlope=24 dB/oct" } },
        { "Ember", { "model=Ember", "saturation=70", "makeup=-2", "mix=80", "highCutEnabled=On", "highCut=9000" } },
        { "Flux", { "model=Flux", "saturation=100", "highCutEnabled=On", "highCut=6000", "highCutSlope=12 dB/oct" } },
        { "Flux RAW", { "model=Flux", "fluxRaw=On", "saturation=100", "input=-6" } },
        { "Velvet", { "model=Velvet", "saturation=60", "lowCutEnabled=On", "lowCut=300", "mix=50" } },
        { "Velvet RAW", { "model=Velvet", "velvetRaw=On", "saturation=90", "makeup=4" } },
    };
    const auto identical = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != b.getNumChannels())
            return false;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (a.getSample (c, i) != b.getSample (c, i))
                    return false;
        return true;
    };
    for (const auto& [what, settings] : cases)
    {
        auto atStart = common, set = common;
        for (const auto& setting : settings)
        {
            atStart.addArray ({ "--at", "0", setting });
            set.addArray ({ "--set", setting });
        }
        const auto vst3 = renderToBuffer (set, "vst3.wav");
        ASSERT_EQ (vst3.getNumSamples(), 11025) << what;
        ASSERT_EQ (vst3.getNumChannels(), 2) << what;
        EXPECT_GT (vst3.getMagnitude (0, vst3.getNumSamples()), 0.01f) << what;
        EXPECT_TRUE (identical (renderToBuffer (atStart, "vst3-at.wav"), vst3)) << what << ", VST3 --at 0";
        EXPECT_TRUE (identical (renderLv2ToBuffer (CORVANE_LV2_BUNDLE, atStart, "lv2-at.wav"), vst3)) << what << ", --at 0";
        EXPECT_TRUE (identical (renderLv2ToBuffer (CORVANE_LV2_BUNDLE, set, "lv2-set.wav"), vst3)) << what << ", --set";
    }

    // The latency, as reported (from the first block on) and as an impulse measures it.
    for (const char* rate : { "44100", "96000" })
    {
        const auto rendered = renderLv2 (CORVANE_LV2_BUNDLE, { "--signal", "impulse", "--seconds", "0.05", "--rate", rate });
        ASSERT_EQ (rendered.exitCode, 0) << rendered.err;
        const auto summary = juce::JSON::parse (rendered.out);
        EXPECT_EQ ((int) summary["reportedLatencySamples"], 110) << rate;
        EXPECT_EQ ((int) summary["smallestLatencyDuringRender"], 110) << rate;
        EXPECT_EQ ((int) summary["largestLatencyDuringRender"], 110) << rate;
        EXPECT_EQ ((int) summary["measuredDelaySamples"], 110) << rate;
    }

    // The same parameters under the same identifiers and names, and the host's bypass besides.
    const auto vst3Info = info();
    const auto lv2Info = juce::JSON::parse (renderLv2 (CORVANE_LV2_BUNDLE, { "--info" }).out);
    EXPECT_EQ (lv2Info["name"].toString(), "Corvane Saturator");
    EXPECT_EQ (lv2Info["format"].toString(), "LV2");
    EXPECT_EQ ((int) lv2Info["latencySamples"], 110);
    for (const auto& p : *vst3Info["parameters"].getArray())
        if (! (bool) p["bypass"])
        {
            EXPECT_EQ (parameterById (lv2Info, p["id"])["name"].toString(), p["name"].toString()) << p["id"].toString();
        }
    EXPECT_EQ (lv2Info["parameters"].getArray()->size(), vst3Info["parameters"].getArray()->size());
}

// Automation during the render: a model switch, input steps and a saturation change, each landing
// on its sample, give the same output bit for bit in both formats and at host blocks of 32, 512
// and 4,096 samples.
TEST_F (Lv2Fixture, ChangesDuringTheRenderLandAlikeInBothFormatsAtEveryBlockSize)
{
    const juce::StringArray changes { "--signal", "noise:-10", "--seconds", "0.4", "--set", "model=Ember", "--set", "saturation=50",
                                      "--at", "0.05", "saturation=80", "--at", "0.1", "model=Flux", "--at", "0.173", "input=6",
                                      "--at", "0.29", "input=-6", "--at", "0.31", "model=Velvet" };
    juce::AudioBuffer<float> reference;
    for (const char* block : { "32", "512", "4096" })
    {
        auto args = changes;
        args.addArray ({ "--block", block });
        const auto vst3 = renderToBuffer (args, "vst3.wav");
        const auto lv2 = renderLv2ToBuffer (CORVANE_LV2_BUNDLE, args, "lv2.wav");
        ASSERT_EQ (vst3.getNumSamples(), 19200) << block;
        if (reference.getNumSamples() == 0)
            reference = vst3;
        for (const auto& [what, rendered] : { std::pair { "VST3", &vst3 }, std::pair { "LV2", &lv2 } })
        {
            int firstDifference = -1;
            for (int c = 0; c < 2 && firstDifference < 0; ++c)
                for (int i = 0; i < reference.getNumSamples() && firstDifference < 0; ++i)
                    if (rendered->getSample (c, i) != reference.getSample (c, i))
                        firstDifference = i;
            EXPECT_EQ (firstDifference, -1) << what << " at blocks of " << block << ": first sample that differs";
        }
    }
}

// The LV2 state, saved after settings and loaded into a new instance, brings them back.
TEST_F (Lv2Fixture, Lv2StateReopensInAnotherInstance)
{
    const auto state = file ("lv2.state").getFullPathName();
    const auto saved = renderLv2 (CORVANE_LV2_BUNDLE, { "--set", "model=Velvet", "--set", "saturation=37.5", "--set", "lowCut=150",
                                                        "--save-state", state });
    ASSERT_EQ (saved.exitCode, 0) << saved.err;
    const auto reopened = renderLv2 (CORVANE_LV2_BUNDLE, { "--state", state, "--info" });
    ASSERT_EQ (reopened.exitCode, 0) << reopened.err;
    const auto info = juce::JSON::parse (reopened.out);
    EXPECT_EQ (parameterById (info, "model")["text"].toString(), "Velvet");
    EXPECT_NEAR ((double) parameterById (info, "saturation")["normalised"], 0.375, 1e-6);
    EXPECT_NEAR (parameterById (info, "lowCut")["text"].toString().getFloatValue(), 150.0f, 0.05f);
}

// An LV2 preset saved from one instance's settings into a bundle of presets (as hosts save them,
// manifest and all) is found by its URI or its name among the installed bundles and sets a fresh
// instance to them; a URI or name no installed preset has is refused.
TEST_F (Lv2Fixture, Lv2PresetSavedByOneInstanceSetsAnother)
{
    const auto presetBundle = file (".lv2").getChildFile ("mine.lv2"); // in the scratch HOME
    const juce::StringArray settings { "--set", "model=Ember", "--set", "saturation=62.5", "--set", "highCutEnabled=yes",
                                       "--set", "highCut=9500", "--set", "input=-2" };
    auto saveArgs = settings;
    saveArgs.addArray ({ "--save-preset", presetBundle.getChildFile ("warm.ttl").getFullPathName(), "--preset-name", "Warm One",
                         "--preset-uri", "urn:corvane:test:warm" });
    const auto saved = renderLv2 (CORVANE_LV2_BUNDLE, saveArgs);
    ASSERT_EQ (saved.exitCode, 0) << saved.err;
    const auto manifest = presetBundle.getChildFile ("manifest.ttl").loadFileAsString();
    EXPECT_TRUE (manifest.contains ("urn:corvane:test:warm")) << manifest;
    EXPECT_TRUE (presetBundle.getChildFile ("warm.ttl").loadFileAsString().contains ("Warm One"));

    // Loaded by its URI, and by its name as hosts list it (letter case aside).
    const auto original = renderLv2 (CORVANE_LV2_BUNDLE, [&] { auto a = settings; a.add ("--info"); return a; }());
    const auto originalInfo = juce::JSON::parse (original.out);
    for (const auto* named : { "urn:corvane:test:warm", "warm one" })
    {
        const auto loaded = renderLv2 (CORVANE_LV2_BUNDLE, { "--preset", named, "--info" });
        ASSERT_EQ (loaded.exitCode, 0) << named << ": " << loaded.err;
        const auto loadedInfo = juce::JSON::parse (loaded.out);
        for (const auto& p : *originalInfo["parameters"].getArray())
            EXPECT_EQ ((double) parameterById (loadedInfo, p["id"])["normalised"], (double) p["normalised"]) << named << ": " << p["id"].toString();
    }

    // Refused in one line: an unknown URI; a name no preset has, or a file's path, which is no URI
    // (lilv makes no node of it, and the tool once crashed on it): the refusal names the presets.
    const std::pair<juce::String, const char*> refusals[] {
        { "urn:corvane:test:nothing", "no installed LV2 preset has the URI urn:corvane:test:nothing" },
        { "Warm Two", "is named \"Warm Two\"; its presets: Warm One" },
        { presetBundle.getChildFile ("warm.ttl").getFullPathName(), "; its presets: Warm One" },
    };
    for (const auto& [preset, says] : refusals)
    {
        const auto refused = renderLv2 (CORVANE_LV2_BUNDLE, { "--preset", preset, "--info" });
        EXPECT_EQ (refused.exitCode, 1) << preset << ": " << refused.err;
        EXPECT_EQ (juce::StringArray::fromLines (refused.err.trim()).size(), 1) << preset << ": " << refused.err;
        EXPECT_TRUE (refused.err.contains (says)) << preset << ": " << refused.err;
    }
}

// lilv's own reading of the bundle: the plug-in's URI, name, vendor and class, two audio inputs and
// two outputs with their names, and the latency reported through the port that lv2info names.
TEST_F (Lv2Fixture, Lv2infoReadsTheBundle)
{
    // With the LV2 standard's own bundles beside it, so that lilv knows the plug-in classes.
    const auto lv2Path = juce::File (CORVANE_LV2_BUNDLE).getParentDirectory().getFullPathName() + ":" + CORVANE_LV2_STANDARD_DIR;
    const auto result = runProcess ({ "/usr/bin/env", "LV2_PATH=" + lv2Path, "lv2info", corvaneUri });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto lines = juce::StringArray::fromLines (result.out);
    const auto field = [&] (const juce::String& name)
    {
        for (const auto& line : lines)
            if (line.trim().startsWith (name + ":"))
                return line.fromFirstOccurrenceOf (":", false, false).trim();
        return juce::String();
    };
    EXPECT_EQ (lines[0].trim(), corvaneUri);
    EXPECT_EQ (field ("Name"), "Corvane Saturator");
    EXPECT_EQ (field ("Author"), "Corvane Audio");
    // Filed under distortion as the VST3 build is, and no links the plug-in does not have (an empty
    // one once named the Turtle file itself as the author's e-mail address and homepage).
    EXPECT_EQ (field ("Class"), "Distortion Plugin");
    EXPECT_EQ (field ("Author Email"), "");
    EXPECT_EQ (field ("Author Homepage"), "");

    // Each port block starts with "Port N:" and lists its symbol and name.
    std::map<juce::String, std::pair<int, juce::String>> ports; // symbol -> index, name
    int index = -1;
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        if (trimmed.startsWith ("Port ") && trimmed.endsWith (":"))
            index = trimmed.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        else if (trimmed.startsWith ("Symbol:"))
            ports[trimmed.fromFirstOccurrenceOf (":", false, false).trim()].first = index;
    }
    index = -1;
    juce::String symbol;
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        if (trimmed.startsWith ("Symbol:"))
            symbol = trimmed.fromFirstOccurrenceOf (":", false, false).trim();
        else if (trimmed.startsWith ("Name:") && symbol.isNotEmpty())
            ports[symbol].second = trimmed.fromFirstOccurrenceOf (":", false, false).trim();
    }
    const std::pair<const char*, const char*> expected[] { { "audio_in_1", "Audio In 1" }, { "audio_in_2", "Audio In 2" },
                                                           { "audio_out_1", "Audio Out 1" }, { "audio_out_2", "Audio Out 2" },
                                                           { "latency", "Latency" }, { "enabled", "Enabled" } };
    for (const auto& [portSymbol, name] : expected)
    {
        ASSERT_EQ (ports.count (portSymbol), 1u) << portSymbol << "\n" << result.out;
        EXPECT_EQ (ports[portSymbol].second, name) << portSymbol;
    }
    EXPECT_EQ (field ("Has latency"), "yes, reported by port " + juce::String (ports["latency"].first));
}

// The bundle's Turtle as serd and lilv read it: every file parses without a complaint, lv2info
// finds no fault, and each parameter is a control input port under its ID with its name, range,
// default and unit, the choices enumerations of their texts, the switches toggles, the parameters
// the VST3 build does not automate marked so, and none declared a second time as a property.
// Each factory preset lists a value for every parameter port, the value its state holds.
TEST_F (Lv2Fixture, TurtleIsValidAndEachParameterIsAControlPort)
{
    const juce::File bundle (CORVANE_LV2_BUNDLE);
    const juce::File presets (CORVANE_LV2_PRESET_BUNDLE);
    auto files = bundle.findChildFiles (juce::File::findFiles, false, "*.ttl");
    files.addArray (presets.findChildFiles (juce::File::findFiles, false, "*.ttl"));
    ASSERT_GE (files.size(), 3 + 2) << "the plug-in's manifest, dsp and ui files and the presets";
    for (const auto& ttl : files)
    {
        const auto parsed = runProcess ({ "/usr/bin/serdi", "-i", "turtle", "-o", "ntriples", ttl.getFullPathName() });
        EXPECT_EQ (parsed.exitCode, 0) << ttl.getFileName() << ": " << parsed.err;
        EXPECT_EQ (parsed.err, "") << ttl.getFileName();
    }
    const auto dsp = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_FALSE (dsp.contains ("patch:writable") || dsp.contains ("patch:readable") || dsp.contains ("a lv2:Parameter")) << dsp;

    const auto lv2Path = bundle.getParentDirectory().getFullPathName() + ":" + presets.getParentDirectory().getFullPathName();
    const auto described = runProcess ({ "/usr/bin/env", "LV2_PATH=" + lv2Path, "lv2info", corvaneUri });
    ASSERT_EQ (described.exitCode, 0) << described.err;
    EXPECT_EQ (described.err, "") << "lilv's complaints about the bundle";

    // {symbol: {field: values}} of the ports, from lv2info's "Port N:" blocks; a field's later
    // lines (indented further, without a name) add values to it.
    std::map<juce::String, std::map<juce::String, juce::StringArray>> ports;
    juce::String symbolNow, fieldNow;
    std::map<juce::String, juce::StringArray> fields;
    const auto finishPort = [&]
    {
        if (fields.count ("Symbol") != 0)
            ports[fields["Symbol"][0]] = fields;
        fields.clear();
    };
    for (const auto& line : juce::StringArray::fromLines (described.out))
    {
        const auto trimmed = line.trim();
        if (trimmed.startsWith ("Port ") && trimmed.endsWith (":"))
        {
            finishPort();
            fieldNow = {};
        }
        else if (line.startsWith ("\t\t") && trimmed.containsChar (':') && ! trimmed.startsWithChar ('"')
                 && ! juce::CharacterFunctions::isDigit (trimmed[0]) && ! trimmed.startsWithChar ('-') && ! trimmed.startsWith ("http"))
        {
            fieldNow = trimmed.upToFirstOccurrenceOf (":", false, false).trim();
            const auto value = trimmed.fromFirstOccurrenceOf (":", false, false).trim();
            if (value.isNotEmpty())
                fields[fieldNow].add (value);
        }
        else if (line.startsWith ("\t\t") && fieldNow.isNotEmpty() && trimmed.isNotEmpty())
            fields[fieldNow].add (trimmed);
    }
    finishPort();

    const auto vst3Info = info();
    const auto lv2 = [] (const char* name) { return juce::String ("http://lv2plug.in/ns/lv2core#") + name; };
    struct Expected
    {
        const char* id;
        double minimum, maximum, fallback; // the plain range and default
        const char* unit; // units: suffix, or empty
        juce::StringArray properties, labels; // the port's properties, its scale points' labels
    };
    const juce::StringArray slopes { "6 dB/oct", "12 dB/oct", "24 dB/oct" };
    juce::StringArray models { "Lustre", "Ember", "Flux", "Velvet" };
    for (int slot = 5; slot <= 16; ++slot)
        models.add ("Reserved " + juce::String (slot));
    const juce::String notAutomatic = "http://lv2plug.in/ns/ext/port-props#notAutomatic";
    const Expected expected[] {
        { "model", 0, 15, 0, "", { lv2 ("integer"), lv2 ("enumeration") }, models },
        { "saturation", 0, 100, 0, "pc", {}, {} },
        { "input", -18, 18, 0, "db", {}, {} },
        { "lowCut", 20, 5000, 20, "hz", {}, {} },
        { "highCut", 40, 22000, 22000, "hz", {}, {} },
        { "makeup", -9, 9, 0, "db", {}, {} },
        { "mix", 0, 100, 100, "pc", {}, {} },
        { "lowCutSlope", 0, 2, 0, "", { lv2 ("integer"), lv2 ("enumeration") }, slopes },
        { "highCutSlope", 0, 2, 0, "", { lv2 ("integer"), lv2 ("enumeration") }, slopes },
        { "lowCutEnabled", 0, 1, 0, "", { lv2 ("toggled") }, {} },
        { "highCutEnabled", 0, 1, 0, "", { lv2 ("toggled") }, {} },
        { "velvetRaw", 0, 1, 0, "", { lv2 ("toggled"), notAutomatic }, {} },
        { "fluxRaw", 0, 1, 0, "", { lv2 ("toggled"), notAutomatic }, {} },
    };
    ASSERT_EQ (ports.size(), std::size (expected) + 9) << "four audio ports, two atom ports, latency, enabled, free-wheeling:\n"
                                                       << described.out;
    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.id);
        ASSERT_EQ (ports.count (e.id), 1u);
        auto& port = ports[e.id];
        const auto vst3 = parameterById (vst3Info, e.id);
        EXPECT_EQ (port["Name"].joinIntoString (" "), vst3["name"].toString());
        EXPECT_TRUE (port["Type"].contains (lv2 ("InputPort")) && port["Type"].contains (lv2 ("ControlPort")));
        EXPECT_NEAR (port["Minimum"][0].getDoubleValue(), e.minimum, 1e-4);
        EXPECT_NEAR (port["Maximum"][0].getDoubleValue(), e.maximum, 1e-4);
        EXPECT_NEAR (port["Default"][0].getDoubleValue(), e.fallback, 1e-4);
        auto properties = port["Properties"];
        properties.sort (false);
        auto wanted = e.properties;
        wanted.sort (false);
        EXPECT_EQ (properties.joinIntoString (" "), wanted.joinIntoString (" "));
        EXPECT_EQ (! (bool) vst3["automatable"], wanted.contains (notAutomatic)) << "automatable as in the VST3 build";
        // lv2info lists the scale points in no particular order: "VALUE = "LABEL"". In the order
        // of their values, the values are the choices' indices and the labels their texts.
        std::map<double, juce::String> points;
        for (const auto& point : port["Scale Points"])
            points[point.upToFirstOccurrenceOf ("=", false, false).trim().getDoubleValue()]
                = point.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\"", false, false);
        juce::StringArray labels;
        for (const auto& [value, label] : points)
        {
            EXPECT_EQ (value, (double) labels.size());
            labels.add (label);
        }
        EXPECT_EQ (labels.joinIntoString ("|"), e.labels.joinIntoString ("|"));
        // The unit, from the port's own block of the description (lv2info does not print units).
        const auto block = dsp.fromFirstOccurrenceOf ("lv2:symbol \"" + juce::String (e.id) + "\"", false, false)
                               .upToFirstOccurrenceOf ("] , [", false, false).upToFirstOccurrenceOf ("] ;", false, false);
        EXPECT_EQ (block.fromFirstOccurrenceOf ("units:unit units:", false, false).upToFirstOccurrenceOf (" ", false, false),
                   juce::String (e.unit));
    }

    // The factory presets: a port value for every parameter, equal to the one its state holds.
    for (const auto& ttl : presets.findChildFiles (juce::File::findFiles, false, "*.ttl"))
    {
        if (ttl.getFileName() == "manifest.ttl")
            continue;
        SCOPED_TRACE (ttl.getFileName().toStdString());
        const auto text = ttl.loadFileAsString();
        std::map<juce::String, double> portValues;
        const std::regex portValue (R"re(lv2:symbol "(\w+)" ;\s*pset:value ([-+.\deE]+))re");
        const auto content = text.toStdString();
        for (auto it = std::sregex_iterator (content.begin(), content.end(), portValue); it != std::sregex_iterator(); ++it)
            portValues[juce::String ((*it)[1].str())] = std::stod ((*it)[2]);
        const auto stateText = text.fromFirstOccurrenceOf ("StateString>", false, false).fromFirstOccurrenceOf ("\"", false, false)
                                   .upToFirstOccurrenceOf ("\"", false, false);
        juce::MemoryBlock stateBytes;
        ASSERT_TRUE (stateBytes.fromBase64Encoding (stateText)) << text;
        // The framework's binary wrapper: a magic number, the text's length, the XML text.
        ASSERT_GT (stateBytes.getSize(), 8u);
        const auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (static_cast<const char*> (stateBytes.getData()) + 8,
                                                                           (int) stateBytes.getSize() - 9));
        ASSERT_NE (xml, nullptr);
        int parametersSeen = 0;
        for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        {
            ++parametersSeen;
            const auto id = param->getStringAttribute ("id");
            ASSERT_EQ (portValues.count (id), 1u) << "no port value for " << id << " in\n" << text;
            const auto value = param->getDoubleAttribute ("value"); // the host's float rounding aside
            EXPECT_NEAR (portValues[id], value, std::max (1e-4, std::abs (value) * 1e-6)) << id;
        }
        EXPECT_EQ (parametersSeen, 13);
    }
}
