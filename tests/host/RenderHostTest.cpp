// The built VST3 bundle heard through a real host: corvane-render, a separate process that loads
// the bundle with JUCE's VST3 hosting as a DAW would.

#include "support/RenderFixture.h"

#include <gtest/gtest.h>

#include <array>

using corvane::test::runProcess;

namespace
{
constexpr int latency = 110;
using RenderFixture = corvane::test::RenderFixture;
} // namespace

TEST_F (RenderFixture, InfoDescribesThePlugin)
{
    const auto description = info();
    EXPECT_EQ (description["name"].toString(), "Corvane Saturator");
    EXPECT_EQ (description["vendor"].toString(), "Corvane Audio");
    EXPECT_EQ (description["version"].toString(), "0.6.2");
    EXPECT_DOUBLE_EQ ((double) description["tailSeconds"], 1.0);
    EXPECT_FALSE ((bool) description["acceptsMidi"]);
    const auto* layouts = description["layouts"].getArray();
    ASSERT_NE (layouts, nullptr);
    EXPECT_EQ (layouts->size(), 2);
    EXPECT_TRUE (layouts->contains ("mono->mono"));
    EXPECT_TRUE (layouts->contains ("stereo->stereo"));

    struct Expected
    {
        const char* id;
        const char* name;
        const char* defaultText;
        const char* minText;
        const char* maxText;
        int steps;
        bool automatable;
    };
    const Expected expected[] {
        { "model", "Model", "Lustre", "Lustre", "Reserved 16", 16, true },
        { "saturation", "Saturation", "0.0", "0.0", "100.0", -1, true },
        { "input", "Input", "0.0", "-18.0", "+18.0", -1, true },
        { "lowCut", "Low Cut", "20", "20", "5k", -1, true },
        { "highCut", "High Cut", "22k", "40", "22k", -1, true },
        { "makeup", "Makeup", "0.0", "-9.0", "+9.0", -1, true },
        { "mix", "Mix", "100.0", "0.0", "100.0", -1, true },
        { "lowCutSlope", "Low Cut Slope", "6 dB/oct", "6 dB/oct", "24 dB/oct", 3, true },
        { "highCutSlope", "High Cut Slope", "6 dB/oct", "6 dB/oct", "24 dB/oct", 3, true },
        { "lowCutEnabled", "Low Cut Enabled", "Off", "Off", "On", 2, true },
        { "highCutEnabled", "High Cut Enabled", "Off", "Off", "On", 2, true },
        { "velvetRaw", "Velvet Raw", "Off", "Off", "On", 2, false },
        { "fluxRaw", "Flux Raw", "Off", "Off", "On", 2, false },
    };
    const auto* parameters = description["parameters"].getArray();
    ASSERT_NE (parameters, nullptr);
    ASSERT_GE (parameters->size(), 13);
    for (int i = 0; i < 13; ++i)
    {
        const auto& e = expected[i];
        const auto& p = parameters->getReference (i);
        EXPECT_EQ (p["id"].toString(), e.id);
        EXPECT_EQ (p["name"].toString(), e.name);
        EXPECT_EQ (p["text"].toString(), e.defaultText) << e.id;
        EXPECT_EQ (p["defaultText"].toString(), e.defaultText) << e.id;
        EXPECT_EQ (p["minText"].toString(), e.minText) << e.id;
        EXPECT_EQ (p["maxText"].toString(), e.maxText) << e.id;
        if (e.steps > 0)
        {
            EXPECT_EQ ((int) p["steps"], e.steps) << e.id;
        }
        EXPECT_EQ ((bool) p["automatable"], e.automatable) << e.id;
    }
    // Whatever else the host adds is its own bypass switch.
    for (int i = 13; i < parameters->size(); ++i)
        EXPECT_TRUE ((bool) parameters->getReference (i)["bypass"]);
}

TEST_F (RenderFixture, ReportsTheSameLatencyAtEveryRate)
{
    for (const char* rate : { "44100", "48000", "96000" })
        EXPECT_EQ ((int) info ({ "--rate", rate })["latencySamples"], latency) << rate;
}

TEST_F (RenderFixture, ImpulseComesOutAtTheLatencyProcessedAndBypassed)
{
    for (const bool bypass : { false, true })
        for (const char* model : { "Lustre", "Ember", "Flux", "Velvet" })
        {
            juce::StringArray args { "--signal",  "impulse",
                                     "--seconds", "0.05",
                                     "--block",   "64",
                                     "--set",     juce::String ("model=") + model,
                                     "--out",     file ("impulse.wav").getFullPathName() };
            if (bypass)
                args.add ("--bypass");
            const auto result = render (args);
            ASSERT_EQ (result.exitCode, 0) << result.err;
            const auto summary = juce::JSON::parse (result.out);
            EXPECT_EQ ((int) summary["measuredDelaySamples"], latency) << model << " bypass " << bypass;
            const auto output = readWav (file ("impulse.wav"));
            for (int c = 0; c < output.getNumChannels(); ++c)
                EXPECT_EQ (peakIndex (output, c), latency) << model << " bypass " << bypass;
            if (bypass)
            {
                EXPECT_EQ (output.getSample (0, latency), 1.0f);
            }
        }
}

// The structural models run their own designs per rate: the main lobe stays at the latency at
// every rate they were designed for.
TEST_F (RenderFixture, StructuralModelsKeepTheLatencyAtEveryDesignRate)
{
    for (const char* model : { "Flux", "Velvet" })
        for (const char* rate : { "44100", "48000", "88200", "96000", "176400", "192000" })
        {
            const auto output = renderToBuffer ({ "--signal", "impulse", "--seconds", "0.02", "--rate", rate, "--set",
                                                  juce::String ("model=") + model });
            for (int c = 0; c < output.getNumChannels(); ++c)
                EXPECT_EQ (peakIndex (output, c), latency) << model << " at " << rate;
        }
}

// Every model change during playback: the wet path fades out over 4 ms, stays silent for the
// 110 samples the new model needs to fill its latency, and fades in over 4 ms, while the dry half
// of a 50 % mix plays on untouched and the reported latency never changes.
TEST_F (RenderFixture, ModelChangesDuringPlaybackFadeHoldAndFadeIn)
{
    const juce::StringArray signal { "--signal", "sine:440:-12", "--seconds", "1.2" };
    auto bypassArgs = signal;
    bypassArgs.add ("--bypass");
    const auto dry = renderToBuffer (bypassArgs, "dry.wav"); // the input delayed by the latency

    auto args = signal;
    args.addArray ({ "--set", "mix=50", "--set", "saturation=60", "--at", "0.2", "model=Ember", "--at", "0.4", "model=Flux", "--at", "0.6",
                     "model=Velvet", "--at", "0.8", "model=Lustre", "--out", file ("changes.wav").getFullPathName() });
    const auto result = render (args);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto summary = juce::JSON::parse (result.out);
    EXPECT_EQ ((int) summary["smallestLatencyDuringRender"], latency);
    EXPECT_EQ ((int) summary["largestLatencyDuringRender"], latency);
    const auto output = readWav (file ("changes.wav"));
    ASSERT_EQ (output.getNumSamples(), dry.getNumSamples());

    constexpr int fade = 192; // 4 ms at 48 kHz
    const auto wet = [&] (int c, int k) { return 2.0f * (output.getSample (c, k) - 0.5f * dry.getSample (c, k)); };
    const auto largestWet = [&] (int c, int from, int to)
    {
        float largest = 0.0f;
        for (int k = from; k < to; ++k)
            largest = std::max (largest, std::abs (wet (c, k)));
        return largest;
    };
    for (const int change : { 9600, 19200, 28800, 38400 })
        for (int c = 0; c < output.getNumChannels(); ++c)
        {
            EXPECT_GT (largestWet (c, change - 200, change), 0.05f) << "before the change at " << change;
            EXPECT_LT (largestWet (c, change + fade - 8, change + fade), 0.05f * largestWet (c, change - 200, change));
            for (int k = change + fade; k < change + fade + latency; ++k)
                ASSERT_EQ (output.getSample (c, k), 0.5f * dry.getSample (c, k)) << "silent wet half at " << k;
            EXPECT_GT (largestWet (c, change + 2 * fade + latency, change + 2 * fade + latency + 200), 0.05f) << "after " << change;
        }
}

// The dry path is exact: with mix at 0 the output is the input delayed by the latency, also
// while the model changes under it.
TEST_F (RenderFixture, MixZeroIsTheExactlyDelayedInput)
{
    const auto result =
        render ({ "--signal", "noise:-12", "--seconds", "0.5", "--rate", "44100", "--set", "mix=0", "--at", "0.1", "model=Flux", "--at",
                  "0.2", "model=Velvet", "--at", "0.21", "model=Ember", "--out", file ("mixed.wav").getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto dry = render (
        { "--signal", "noise:-12", "--seconds", "0.5", "--rate", "44100", "--bypass", "--out", file ("bypassed.wav").getFullPathName() });
    ASSERT_EQ (dry.exitCode, 0) << dry.err;

    const auto mixed = readWav (file ("mixed.wav"));
    const auto bypassed = readWav (file ("bypassed.wav")); // the input, delayed by the latency
    ASSERT_EQ (mixed.getNumSamples(), 22050);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < mixed.getNumSamples(); ++i)
            ASSERT_EQ (mixed.getSample (c, i), bypassed.getSample (c, i)) << c << " " << i;
}

TEST_F (RenderFixture, NonFiniteInputGivesFiniteOutput)
{
    juce::AudioBuffer<float> input (2, 4800);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (c, i, random.nextFloat() - 0.5f);
    const float poison[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity() };
    for (int i = 1000; i < 1512; ++i)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, poison[(i + c) % 3]);
    writeWav (file ("poison.wav"), input, 48000.0);

    for (const char* model : { "Lustre", "Ember", "Flux", "Velvet" })
    {
        const auto result = render ({ "--in", file ("poison.wav").getFullPathName(), "--set", juce::String ("model=") + model, "--set",
                                      "saturation=100", "--out", file ("clean.wav").getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ ((int) juce::JSON::parse (result.out)["nonFiniteOutputSamples"], 0) << model;
        const auto output = readWav (file ("clean.wav"));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (output.getSample (c, i))) << model;
    }
}

TEST_F (RenderFixture, ParametersAreSetThroughThePluginsTextConversion)
{
    const auto description = info ({ "--set", "model=Ember", "--set", "lowCut=2k", "--set", "input=-3", "--set", "highCut=off", "--set",
                                     "lowCutSlope=24 dB/oct", "--set", "lowCutEnabled=On" });
    EXPECT_EQ (parameterById (description, "model")["text"].toString(), "Ember");
    // A choice's label in any case, or its first word, is the choice.
    const auto loosely = info ({ "--set", "model=velvet", "--set", "highCutSlope=12", "--set", "fluxRaw=on" });
    EXPECT_EQ (parameterById (loosely, "model")["text"].toString(), "Velvet");
    EXPECT_EQ (parameterById (loosely, "highCutSlope")["text"].toString(), "12 dB/oct");
    EXPECT_EQ (parameterById (loosely, "fluxRaw")["text"].toString(), "On");
    EXPECT_EQ (parameterById (description, "lowCut")["text"].toString(), "2k");
    EXPECT_EQ (parameterById (description, "input")["text"].toString(), "-3.0");
    EXPECT_EQ (parameterById (description, "highCut")["text"].toString(), "22k");
    EXPECT_EQ (parameterById (description, "lowCutSlope")["text"].toString(), "24 dB/oct");
    EXPECT_EQ (parameterById (description, "lowCutEnabled")["text"].toString(), "On");
}

// A switch takes the usual words for its two positions, in any case: 1, on, true, yes and 0, off,
// false, no (each switch is first set the other way, so every word has to move it).
TEST_F (RenderFixture, SwitchesTakeTheUsualWordsForOnAndOff)
{
    const char* switches[] { "lowCutEnabled", "highCutEnabled", "velvetRaw", "fluxRaw" };
    const std::pair<const char*, std::array<const char*, 4>> positions[] {
        { "On", { "1", "on", "TRUE", "Yes" } },
        { "Off", { "0", "OFF", "false", "no" } },
    };
    for (const auto& [expected, words] : positions)
    {
        juce::StringArray args;
        for (size_t i = 0; i < words.size(); ++i)
            args.addArray ({ "--set", juce::String (switches[i]) + "=" + (juce::String (expected) == "On" ? "Off" : "On"), "--set",
                             juce::String (switches[i]) + "=" + words[i] });
        const auto description = info (args);
        for (size_t i = 0; i < words.size(); ++i)
            EXPECT_EQ (parameterById (description, switches[i])["text"].toString(), expected) << switches[i] << "=" << words[i];
    }
    // The host bypass takes the same words.
    const auto bypassed = renderToBuffer ({ "--signal", "impulse", "--seconds", "0.01", "--set", "saturation=100", "--at", "0", "bypass=yes" });
    ASSERT_GT (bypassed.getNumSamples(), latency);
    EXPECT_EQ (bypassed.getSample (0, latency), 1.0f);
}

// Pink noise: its RMS level is the one asked for, and its samples follow each other far more
// closely than white noise's (the difference of neighbours of white noise has sqrt(2) times its
// RMS; pink noise's energy sits at low frequencies).
TEST_F (RenderFixture, PinkNoiseHasTheRequestedLevel)
{
    const auto result = render ({ "--signal", "pink:-18", "--seconds", "4", "--bypass", "--out", file ("pink.wav").getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_NEAR ((double) juce::JSON::parse (result.out)["inputRmsDbfs"], -18.0, 0.25);
    const auto pink = readWav (file ("pink.wav"));
    double sum = 0.0, differences = 0.0;
    const auto* x = pink.getReadPointer (0);
    for (int i = latency + 1; i < pink.getNumSamples(); ++i)
        sum += (double) x[i] * x[i], differences += (double) (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
    EXPECT_LT (std::sqrt (differences / sum), 0.8);
    // The two channels carry different noise.
    EXPECT_NE (pink.getSample (0, latency + 100), pink.getSample (1, latency + 100));
}

// A .vstpreset written from one instance's settings sets a fresh instance to exactly them; a preset
// comes before single settings, which adjust it.
TEST_F (RenderFixture, VstPresetSavedByOneInstanceSetsAnother)
{
    const juce::StringArray settings { "--set", "model=Flux",  "--set", "saturation=42.5", "--set", "lowCutEnabled=on", "--set", "lowCut=95",
                                       "--set", "fluxRaw=yes", "--set", "highCut=7300",    "--set", "mix=65",           "--set", "makeup=-1.5" };
    auto saveArgs = settings;
    saveArgs.addArray ({ "--save-preset", file ("Mine.vstpreset").getFullPathName() });
    const auto saved = render (saveArgs);
    ASSERT_EQ (saved.exitCode, 0) << saved.err;
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("Mine.vstpreset").loadFileAsData (bytes));
    ASSERT_GT (bytes.getSize(), 48u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), 4), "VST3"); // the SDK's preset file

    const auto original = info (settings);
    const auto loaded = info ({ "--preset", file ("Mine.vstpreset").getFullPathName() });
    for (const auto& p : *original["parameters"].getArray())
        EXPECT_EQ ((double) parameterById (loaded, p["id"])["normalised"], (double) p["normalised"]) << p["id"].toString();
    const auto adjusted = info ({ "--preset", file ("Mine.vstpreset").getFullPathName(), "--set", "mix=100" });
    EXPECT_EQ (parameterById (adjusted, "mix")["text"].toString(), "100.0");
    EXPECT_EQ (parameterById (adjusted, "model")["text"].toString(), "Flux");
}

TEST_F (RenderFixture, StateSavedByOneInstanceReopensInAnother)
{
    const juce::StringArray settings { "--set", "model=Velvet",  "--set", "saturation=37.5", "--set", "lowCut=150",
                                       "--set", "mix=80",        "--set", "fluxRaw=On",      "--set", "highCutSlope=12 dB/oct",
                                       "--set", "input=-4.5",    "--set", "highCut=9k",      "--set", "makeup=2.5",
                                       "--set", "velvetRaw=On",  "--set", "lowCutEnabled=On" };
    auto saveArgs = settings;
    saveArgs.addArray ({ "--save-state", file ("state.bin").getFullPathName() });
    const auto saved = render (saveArgs);
    ASSERT_EQ (saved.exitCode, 0) << saved.err;
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("state.bin").loadFileAsData (bytes));
    ASSERT_GT (bytes.getSize(), 8u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), 4), "VC2!"); // the processor's own bytes

    // A fresh instance loading the state shows every parameter as the first one had it ...
    const auto original = info (settings);
    const auto reopened = info ({ "--state", file ("state.bin").getFullPathName() });
    for (const auto& p : *original["parameters"].getArray())
    {
        EXPECT_EQ (parameterById (reopened, p["id"])["text"].toString(), p["text"].toString()) << p["id"].toString();
        EXPECT_EQ ((double) parameterById (reopened, p["id"])["normalised"], (double) p["normalised"]) << p["id"].toString();
    }
    EXPECT_EQ (parameterById (reopened, "model")["text"].toString(), "Velvet");

    // ... and saves the same bytes again: the root attributes came back too.
    const auto resaved = render ({ "--state", file ("state.bin").getFullPathName(), "--save-state", file ("again.bin").getFullPathName() });
    ASSERT_EQ (resaved.exitCode, 0) << resaved.err;
    juce::MemoryBlock again;
    ASSERT_TRUE (file ("again.bin").loadFileAsData (again));
    EXPECT_EQ (again, bytes);
}

namespace
{
// A WAV header that promises `claimedBytes` of 16-bit stereo audio at 48 kHz, followed by
// `actualBytes` of silence.
juce::MemoryBlock wavHeaderClaiming (juce::uint32 claimedBytes, int actualBytes)
{
    juce::MemoryOutputStream wav;
    wav.write ("RIFF", 4);
    wav.writeInt ((int) (36 + claimedBytes));
    wav.write ("WAVEfmt ", 8);
    wav.writeInt (16);
    wav.writeShort (1);           // PCM
    wav.writeShort (2);           // channels
    wav.writeInt (48000);         // sample rate
    wav.writeInt (48000 * 2 * 2); // bytes per second
    wav.writeShort (4);           // bytes per frame
    wav.writeShort (16);          // bits per sample
    wav.write ("data", 4);
    wav.writeInt ((int) claimedBytes);
    wav.writeRepeatedByte (0, (size_t) actualBytes);
    return wav.getMemoryBlock();
}
// A small WAV file of silence with the given fmt fields, its data chunk after the fmt chunk or
// (when `dataFirst`) before it.
juce::MemoryBlock wavFile (int format, int channels, int sampleRate, int bitsPerSample, int frames, bool dataFirst = false)
{
    const int blockAlign = channels * bitsPerSample / 8;
    juce::MemoryOutputStream fmt, data, wav;
    fmt.write ("fmt ", 4);
    fmt.writeInt (16);
    fmt.writeShort ((short) format);
    fmt.writeShort ((short) channels);
    fmt.writeInt (sampleRate);
    fmt.writeInt (sampleRate * blockAlign);
    fmt.writeShort ((short) blockAlign);
    fmt.writeShort ((short) bitsPerSample);
    data.write ("data", 4);
    data.writeInt (frames * blockAlign);
    data.writeRepeatedByte (0, (size_t) (frames * blockAlign));
    wav.write ("RIFF", 4);
    wav.writeInt ((int) (4 + fmt.getDataSize() + data.getDataSize()));
    wav.write ("WAVE", 4);
    wav << (dataFirst ? data.getMemoryBlock() : fmt.getMemoryBlock()) << (dataFirst ? fmt.getMemoryBlock() : data.getMemoryBlock());
    return wav.getMemoryBlock();
}

// A WAV file with a second fmt chunk, claiming 6406 channels, before its real one (found by fuzzing:
// the decoder then built an invalid channel layout).
juce::MemoryBlock wavWithTwoFormatChunks()
{
    auto wav = wavFile (1, 2, 48000, 16, 10);
    juce::MemoryOutputStream extra;
    extra.write ("fmt ", 4);
    extra.writeInt (16);
    extra.writeShort (1);
    extra.writeShort (6406);
    extra.writeInt (48000);
    extra.writeInt (48000 * 2);
    extra.writeShort (2);
    extra.writeShort (16);
    wav.insert (extra.getData(), extra.getDataSize(), 12);
    return wav;
}

// A .vstpreset header and chunk list whose list offset, or first chunk's offset and size, is as given.
juce::MemoryBlock vstPresetPointingAt (juce::int64 listOffset, juce::int64 chunkOffset, juce::int64 chunkSize = 16)
{
    juce::MemoryOutputStream preset;
    preset.write ("VST3", 4);
    preset.writeInt (1);
    preset.write ("ABCDEF019182FAEB436F727643765374", 32);
    preset.writeInt64 (listOffset);
    preset.write ("List", 4);
    preset.writeInt (1);
    preset.write ("Comp", 4);
    preset.writeInt64 (chunkOffset);
    preset.writeInt64 (chunkSize);
    return preset.getMemoryBlock();
}
} // namespace

// Every refusal is one line and a non-zero exit, quickly and in bounded memory: each case runs
// with its address space limited to 1.5 GiB and must end well within a minute (a header claiming
// 2 GB once made the tool allocate 2.5 GB and process silence for minutes).
TEST_F (RenderFixture, BadInputIsRefusedWithOneLineAndNoOutput)
{
    file ("not-audio.wav").replaceWithText ("this is not a WAV file\n");
    file ("not-a-plugin.vst3").replaceWithText ("nothing to load\n");
    const auto claims2GB = wavHeaderClaiming (0x7ffffff0u, 0);
    ASSERT_EQ (claims2GB.getSize(), 44u);
    file ("claims-2GB.wav").replaceWithData (claims2GB.getData(), claims2GB.getSize());
    const auto cutShort = wavHeaderClaiming (48000 * 4, 48000 * 4 - 4); // one frame missing
    file ("cut-short.wav").replaceWithData (cutShort.getData(), cutShort.getSize());
    const auto out = file ("out.wav").getFullPathName();
    const auto missing = file ("missing.wav").getFullPathName();
    const auto write = [this] (const char* name, const juce::MemoryBlock& bytes)
    {
        file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return file (name).getFullPathName();
    };
    const auto badWav = [&] (const char* what, const char* name, const juce::MemoryBlock& bytes)
    { return std::pair<const char*, juce::StringArray> { what, { CORVANE_VST3_BUNDLE, "--in", write (name, bytes), "--out", out } }; };
    const auto badPreset = [&] (const char* what, const char* name, const juce::MemoryBlock& bytes)
    {
        return std::pair<const char*, juce::StringArray> { what, { CORVANE_VST3_BUNDLE, "--preset", write (name, bytes), "--signal", "impulse",
                                                                   "--out", out } };
    };
    juce::MemoryBlock vst3State;
    vst3State.append ("VC2!\x05\0\0\0<a/>\0", 13);

    const std::pair<const char*, juce::StringArray> cases[] {
        { "missing input", { CORVANE_VST3_BUNDLE, "--in", missing, "--out", out } },
        { "non-WAV input", { CORVANE_VST3_BUNDLE, "--in", file ("not-audio.wav").getFullPathName(), "--out", out } },
        { "WAV header claiming 2 GB in a 44-byte file",
          { CORVANE_VST3_BUNDLE, "--in", file ("claims-2GB.wav").getFullPathName(), "--out", out } },
        { "WAV one frame shorter than its header says",
          { CORVANE_VST3_BUNDLE, "--in", file ("cut-short.wav").getFullPathName(), "--out", out } },
        { "unknown parameter", { CORVANE_VST3_BUNDLE, "--signal", "impulse", "--set", "drive=3", "--out", out } },
        // The plug-in would read these as its first choice.
        { "no such model", { CORVANE_VST3_BUNDLE, "--signal", "impulse", "--set", "model=Nope", "--out", out } },
        { "a number for a choice", { CORVANE_VST3_BUNDLE, "--signal", "impulse", "--at", "0.1", "model=2", "--out", out } },
        { "bypass neither on nor off", { CORVANE_VST3_BUNDLE, "--signal", "impulse", "--at", "0.1", "bypass=maybe", "--out", out } },
        { "a switch neither on nor off", { CORVANE_VST3_BUNDLE, "--signal", "impulse", "--set", "fluxRaw=2", "--out", out } },
        { "missing preset file", { CORVANE_VST3_BUNDLE, "--preset", missing, "--signal", "impulse", "--out", out } },
        { "a preset file that is none", { CORVANE_VST3_BUNDLE, "--preset", file ("not-audio.wav").getFullPathName(), "--signal", "impulse",
                                          "--out", out } },
        { "preset name without saving one", { CORVANE_VST3_BUNDLE, "--preset-name", "Warm", "--signal", "impulse", "--out", out } },
        { "missing plug-in", { file ("nowhere.vst3").getFullPathName(), "--signal", "impulse", "--out", out } },
        { "bundle that does not load", { file ("not-a-plugin.vst3").getFullPathName(), "--signal", "impulse", "--out", out } },
        { "unknown LV2 URI", { "urn:corvane:no-such-plugin", "--signal", "impulse", "--out", out } },
        { "block size 0", { CORVANE_VST3_BUNDLE, "--signal", "impulse", "--block", "0", "--out", out } },
        { "unknown signal", { CORVANE_VST3_BUNDLE, "--signal", "square:100", "--out", out } },
        { "missing state file", { CORVANE_VST3_BUNDLE, "--state", missing, "--signal", "impulse", "--out", out } },
        { "bench without a signal", { CORVANE_VST3_BUNDLE, "--bench", "1" } },
        { "bench of no time", { CORVANE_VST3_BUNDLE, "--bench", "0", "--signal", "impulse" } },
        { "a scale beyond 4", { CORVANE_VST3_BUNDLE, "--editor", "1", "--scale", "5" } },
        { "a scale below 1", { CORVANE_VST3_BUNDLE, "--editor", "1", "--scale", "0.5" } },
        { "a scale without a window", { CORVANE_VST3_BUNDLE, "--signal", "impulse", "--scale", "2", "--out", out } },
        // WAV layouts the reader would decode as noise or silence, or could not hold.
        badWav ("12-bit PCM", "pcm12.wav", wavFile (1, 2, 48000, 12, 100)),
        badWav ("20-bit PCM", "pcm20.wav", wavFile (1, 1, 48000, 20, 100)),
        badWav ("a float format with 16-bit samples", "float16.wav", wavFile (3, 2, 48000, 16, 100)),
        badWav ("the data chunk before the fmt chunk", "data-first.wav", wavFile (1, 2, 48000, 16, 100, true)),
        badWav ("65535 channels", "channels.wav", wavFile (1, 65535, 48000, 16, 1)),
        badWav ("a sample rate of 1 Hz", "rate1.wav", wavFile (1, 2, 1, 16, 100)),
        badWav ("a sample rate of 100 Hz", "rate100.wav", wavFile (1, 2, 100, 16, 100)),
        badWav ("two fmt chunks", "two-fmt.wav", wavWithTwoFormatChunks()),
        badWav ("a metadata chunk claiming 3 GB", "smpl.wav", [] {
            auto wav = wavFile (1, 2, 48000, 16, 10);
            wav.append ("smpl\xca\xc9\xc9\xc9", 8); // found by fuzzing: the decoder allocated what it claims
            return wav;
        }()),
        // Presets whose offsets point outside the file.
        badPreset ("a preset whose chunk list is far outside the file", "far.vstpreset", vstPresetPointingAt (1LL << 40, 48)),
        badPreset ("a preset whose chunk list offset is negative", "negative.vstpreset", vstPresetPointingAt (-64, 48)),
        badPreset ("a preset whose chunk lies outside the file", "chunk.vstpreset", vstPresetPointingAt (48, 1LL << 40)),
        badPreset ("a preset whose component chunk is empty", "empty.vstpreset", vstPresetPointingAt (48, 48, 0)),
        { "an LV2 plug-in given a VST3 state",
          { CORVANE_LV2_BUNDLE, "--state", write ("vst3-state.bin", vst3State), "--signal", "impulse", "--out", out } },
        // Texts the plug-in cannot read, and times that are none.
        { "a saturation that is no number", { CORVANE_VST3_BUNDLE, "--signal", "impulse", "--set", "saturation=abc", "--out", out } },
        { "an input of nan", { CORVANE_VST3_BUNDLE, "--signal", "impulse", "--set", "input=nan", "--out", out } },
        { "a negative time", { CORVANE_VST3_BUNDLE, "--signal", "impulse", "--at", "-1", "mix=50", "--out", out } },
        { "a time that is no number", { CORVANE_VST3_BUNDLE, "--signal", "impulse", "--at", "1s", "mix=50", "--out", out } },
    };
    for (const auto& [what, arguments] : cases)
    {
        juce::StringArray command { "/usr/bin/prlimit", "--as=1610612736", "--", CORVANE_RENDER };
        command.addArray (arguments);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto result = runProcess (command);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        EXPECT_NE (result.exitCode, 0) << what;
        EXPECT_EQ (juce::StringArray::fromLines (result.err.trim()).size(), 1) << what << ": " << result.err;
        EXPECT_TRUE (result.err.startsWith ("corvane-render: ")) << what << ": " << result.err;
        EXPECT_LT (seconds, 30.0) << what;
        EXPECT_FALSE (file ("out.wav").exists()) << what;
    }
    EXPECT_TRUE (runProcess ({ "/usr/bin/prlimit", "--as=1610612736", "--", CORVANE_RENDER, CORVANE_VST3_BUNDLE, "--in",
                               file ("claims-2GB.wav").getFullPathName() })
                     .err.contains ("truncated WAV file"));
    // The refusals say what is wrong and what would be taken.
    EXPECT_TRUE (runProcess ({ CORVANE_RENDER, CORVANE_VST3_BUNDLE, "--signal", "impulse", "--set", "saturation=abc" })
                     .err.contains ("a number from 0.0 to 100.0 %"));
    EXPECT_TRUE (runProcess ({ CORVANE_RENDER, CORVANE_VST3_BUNDLE, "--in", file ("pcm12.wav").getFullPathName() })
                     .err.contains ("12-bit PCM; 8, 16, 24 or 32-bit PCM and 32-bit float are read"));
    EXPECT_EQ (directory.findChildFiles (juce::File::findFiles, false, "*temp*").size(), 0) << "a temporary output was left behind";

    // Found by fuzzing: metadata text whose last character is cut short (an iXML chunk) made the
    // WAV reader's XML parser read past its buffer; the audio itself is fine and renders.
    {
        auto wav = wavFile (1, 2, 48000, 16, 100);
        const char ixml[] = "<BWFXML><NOTE>\xe1";
        juce::MemoryOutputStream chunk;
        chunk.write ("iXML", 4);
        chunk.writeInt ((int) std::strlen (ixml));
        chunk.write (ixml, std::strlen (ixml));
        chunk.writeByte (0); // padding to an even length
        wav.append (chunk.getData(), chunk.getDataSize());
        const auto riffSize = (juce::uint32) wav.getSize() - 8;
        for (int i = 0; i < 4; ++i)
            wav[(size_t) (4 + i)] = (char) ((riffSize >> (8 * i)) & 0xff);
        const auto result = runProcess ({ CORVANE_RENDER, CORVANE_VST3_BUNDLE, "--in", write ("ixml.wav", wav) });
        EXPECT_EQ (result.exitCode, 0) << result.err;
    }
    // ... and an iXML chunk ending in a cut-short character reference ("&#x") made it step past
    // the text's end; this file also claims more data than it holds, which is refused in one line.
    {
        const auto result = runProcess ({ CORVANE_RENDER, CORVANE_VST3_BUNDLE, "--in",
                                          juce::File (CORVANE_TEST_DATA_DIR).getChildFile ("wav-ixml-cut-short-reference.wav").getFullPathName() });
        EXPECT_TRUE (result.exitCode == 0 || juce::StringArray::fromLines (result.err.trim()).size() == 1) << result.err;
        EXPECT_LT (result.exitCode, 128) << "the renderer crashed: " << result.err;
    }

    // Every non-negative decimal time is one.
    for (const auto* time : { "0", "0.0", ".5", "1.50", "1e-3" })
    {
        const auto result = runProcess ({ CORVANE_RENDER, CORVANE_VST3_BUNDLE, "--signal", "impulse", "--seconds", "2", "--at", time,
                                          "saturation=50" });
        EXPECT_EQ (result.exitCode, 0) << time << ": " << result.err;
    }
}

// Renders stream block by block: an input file comes out sample for sample as a generated signal
// of the same length, whatever the block size, and an hour-long render fits in a limited address
// space.
TEST_F (RenderFixture, RendersStreamThroughThePlugin)
{
    const auto generated = renderToBuffer ({ "--signal", "noise:-12", "--seconds", "0.3", "--set", "model=Ember", "--set", "saturation=70" },
                                           "generated.wav");
    const auto dry = renderToBuffer ({ "--signal", "noise:-12", "--seconds", "0.3", "--bypass" }, "dry.wav");
    // The bypassed render is the input delayed by the latency; undo the delay to get the input.
    juce::AudioBuffer<float> input (2, dry.getNumSamples() - latency);
    for (int c = 0; c < 2; ++c)
        input.copyFrom (c, 0, dry, c, latency, input.getNumSamples());
    writeWav (file ("input.wav"), input, 48000.0);

    const auto fromFile = renderToBuffer ({ "--in", file ("input.wav").getFullPathName(), "--block", "37", "--set", "model=Ember", "--set",
                                            "saturation=70" },
                                          "from-file.wav");
    ASSERT_EQ (fromFile.getNumSamples(), input.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < fromFile.getNumSamples(); ++i)
            ASSERT_EQ (fromFile.getSample (c, i), generated.getSample (c, i)) << c << " " << i;

    // An hour at 48 kHz through a light mono plug-in (Debian's ZamAutoSat): held in memory, input
    // and output would take 1.4 GB, over the 1 GiB the render may use here.
    const auto hour = runProcess ({ "/usr/bin/prlimit", "--as=1073741824", "--", CORVANE_RENDER, "urn:zamaudio:ZamAutoSat", "--signal",
                                    "impulse", "--seconds", "3600", "--rate", "48000" });
    ASSERT_EQ (hour.exitCode, 0) << hour.err;
    EXPECT_EQ ((juce::int64) juce::JSON::parse (hour.out)["samples"], (juce::int64) 3600 * 48000);
}

TEST_F (RenderFixture, BenchReportsTheRealTimeFactorAndCpuTime)
{
    const auto result = render ({ "--bench", "2", "--signal", "sine:1000:-6", "--rate", "44100", "--set", "model=Velvet" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto summary = juce::JSON::parse (result.out);
    EXPECT_EQ (summary["plugin"].toString(), "Corvane Saturator");
    EXPECT_EQ (summary["format"].toString(), "VST3");
    EXPECT_EQ ((juce::int64) summary["samples"], 88200);
    EXPECT_DOUBLE_EQ ((double) summary["audioSeconds"], 2.0);
    const auto wall = (double) summary["wallSeconds"], cpu = (double) summary["cpuSeconds"];
    EXPECT_GT (wall, 0.0);
    EXPECT_GT (cpu, 0.0);
    EXPECT_NEAR ((double) summary["realTimeFactor"], 2.0 / wall, 1e-6 * 2.0 / wall);
    EXPECT_NEAR ((double) summary["cpuLoadPercent"], 100.0 * cpu / 2.0, 1e-9);
    EXPECT_EQ ((int) summary["reportedLatencySamples"], latency);
}

TEST_F (RenderFixture, EditorOpensAndClosesInTheHost)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";
    const auto result = render ({ "--editor", "1" });
    EXPECT_EQ (result.exitCode, 0) << result.err;
}
