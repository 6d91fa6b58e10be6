// Damaged and hostile input through the built bundles in a real host (corvane-render): states and
// presets that a project file, a download or a half-written autosave may hold. The plug-in ignores
// what it cannot read and plays on; the host survives. A headless instance never talks to X.

#include "support/RenderFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>

using corvane::test::ProcessResult;
using corvane::test::runProcess;

namespace
{
constexpr const char* corvaneUri = "urn:corvane:saturator";
constexpr const char* juceTrailer = "JUCEPrivateData";

struct DamagedInputFixture : corvane::test::RenderFixture
{
    // corvane-render on either bundle, with HOME in the scratch directory (no installed copy of the
    // LV2 bundle can stand in for the one under test) and the given environment.
    ProcessResult run (const juce::String& bundle, juce::StringArray args, const juce::StringArray& environment = {}) const
    {
        juce::StringArray command { "/usr/bin/env" };
        command.addArray (environment); // options such as -u NAME come before the assignments
        command.add ("HOME=" + directory.getFullPathName());
        command.addArray ({ "/usr/bin/prlimit", "--as=3221225472", "--", CORVANE_RENDER, bundle });
        command.addArray (args);
        return runProcess (command);
    }

    juce::MemoryBlock saveState (const juce::String& bundle, const juce::StringArray& settings, const juce::String& name)
    {
        auto args = settings;
        args.addArray ({ "--save-state", file (name).getFullPathName() });
        const auto saved = run (bundle, args);
        EXPECT_EQ (saved.exitCode, 0) << saved.err;
        juce::MemoryBlock bytes;
        file (name).loadFileAsData (bytes);
        return bytes;
    }

    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes) const
    {
        file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return file (name);
    }

    juce::var infoAfterLoading (const juce::String& bundle, const juce::String& option, const juce::File& input, ProcessResult& result)
    {
        result = run (bundle, { option, input.getFullPathName(), "--info" });
        return juce::JSON::parse (result.out);
    }
};

// The JSON documents corvane-render printed, one after the other (each ends with a "}" line).
juce::Array<juce::var> jsonDocuments (const juce::String& out)
{
    juce::Array<juce::var> documents;
    juce::String current;
    for (const auto& line : juce::StringArray::fromLines (out))
    {
        current << line << "\n";
        if (line == "}")
        {
            documents.add (juce::JSON::parse (current));
            current.clear();
        }
    }
    return documents;
}

const juce::StringArray settings { "--set", "model=Velvet", "--set", "saturation=37.5", "--set", "mix=80", "--set", "makeup=2.5" };

// Model and mix as normalised values (their texts differ between the formats' hosting).
double normalised (const juce::var& description, const char* id)
{
    return (double) corvane::test::RenderFixture::parameterById (description, id)["normalised"];
}

void expectSettingsOfTheState (const juce::var& description, const juce::String& context)
{
    EXPECT_NEAR (normalised (description, "model"), 3.0 / 15.0, 1.0e-4) << context; // Velvet
    EXPECT_NEAR (normalised (description, "mix"), 0.8, 1.0e-4) << context;
}

void expectDefaults (const juce::var& description, const juce::String& context)
{
    EXPECT_NEAR (normalised (description, "model"), 0.0, 1.0e-4) << context; // Lustre
    EXPECT_NEAR (normalised (description, "mix"), 1.0, 1.0e-4) << context;
}

// The framework's private-data trailer after a processor state: a zero word, the section, its size
// and the marker, as the VST3 wrapper writes it; `sizeField` replaces the size.
juce::MemoryBlock withTrailer (const juce::MemoryBlock& processorState, juce::uint64 sizeField)
{
    juce::MemoryOutputStream out;
    out.write (processorState.getData(), processorState.getSize());
    out.writeInt64 (0);
    // The section: a value tree "JUCEPrivateData" with one property, Bypass = false, in the
    // framework's binary form (type, property count, name, value size and marker, child count).
    out.writeString ("JUCEPrivateData");
    out.writeCompressedInt (1);
    out.writeString ("Bypass");
    out.writeCompressedInt (1);
    out.writeByte (3); // false
    out.writeCompressedInt (0);
    out.writeInt64 ((juce::int64) sizeField);
    out << juceTrailer;
    return out.getMemoryBlock();
}

// The stored-state wrapper around an XML text: "VC2!", the length, the text and a zero byte.
juce::MemoryBlock wrapped (const juce::String& xml)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out << xml;
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String nestedXml (int depth)
{
    juce::String xml = "<CorvaneSaturatorState>";
    xml.preallocateBytes ((size_t) depth * 8 + 64);
    for (int i = 0; i < depth; ++i)
        xml << "<a>";
    for (int i = 0; i < depth; ++i)
        xml << "</a>";
    return xml + "<PARAM id=\"mix\" value=\"5\"/></CorvaneSaturatorState>";
}

// An LV2 state document (as corvane-render saves it through lilv) with its state string replaced.
juce::String lv2StateWithString (const juce::String& document, const juce::String& stateString)
{
    // The wrapper's state string is the one quoted literal that starts with "<digits>.".
    for (int start = document.indexOfChar ('"'); start >= 0; start = document.indexOfChar (start + 1, '"'))
    {
        const int end = document.indexOfChar (start + 1, '"');
        if (end < 0)
            break;
        const auto literal = document.substring (start + 1, end);
        if (literal.upToFirstOccurrenceOf (".", false, false).containsOnly ("0123456789") && literal.containsChar ('.'))
            return document.substring (0, start + 1) + stateString + document.substring (end);
        start = end;
    }
    ADD_FAILURE() << "no state string in the LV2 state document";
    return document;
}
} // namespace

// VST3: a state or preset whose trailer's size field is damaged (one byte changed in a saved
// .vstpreset once crashed the host) still loads the settings it carries; deep, huge and foreign
// states are ignored and the instance plays on at its defaults.
TEST_F (DamagedInputFixture, Vst3StatesAndPresetsThatAreDamagedNeverEndTheHost)
{
    const auto state = saveState (CORVANE_VST3_BUNDLE, settings, "state.bin");
    ASSERT_GT (state.getSize(), 8u);

    for (const auto sizeField : { ~(juce::uint64) 0, (juce::uint64) 0x8000000000000000ull, (juce::uint64) state.getSize() + 1000,
                                  (juce::uint64) 0xff00000000000000ull })
    {
        ProcessResult result;
        const auto description = infoAfterLoading (CORVANE_VST3_BUNDLE, "--state", write ("trailer.bin", withTrailer (state, sizeField)), result);
        ASSERT_EQ (result.exitCode, 0) << sizeField << ": " << result.err;
        expectSettingsOfTheState (description, "trailer size " + juce::String ((juce::int64) sizeField));
    }

    // The same fault inside a saved .vstpreset: its component chunk ends with the trailer.
    auto presetArgs = settings;
    presetArgs.addArray ({ "--save-preset", file ("Mine.vstpreset").getFullPathName() });
    ASSERT_EQ (run (CORVANE_VST3_BUNDLE, presetArgs).exitCode, 0);
    juce::MemoryBlock preset;
    ASSERT_TRUE (file ("Mine.vstpreset").loadFileAsData (preset));
    const auto presetText = juce::String::fromUTF8 (static_cast<const char*> (preset.getData()), (int) preset.getSize());
    const juce::MemoryBlock marker (juceTrailer, std::strlen (juceTrailer));
    int markerAt = -1;
    for (size_t i = 0; i + marker.getSize() <= preset.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (preset.getData()) + i, marker.getData(), marker.getSize()) == 0)
            markerAt = (int) i;
    ASSERT_GT (markerAt, 8) << "no framework trailer in the saved preset";
    preset[(size_t) markerAt - 1] = (char) 0x7f; // the size field's highest byte
    ProcessResult result;
    expectSettingsOfTheState (infoAfterLoading (CORVANE_VST3_BUNDLE, "--preset", write ("Damaged.vstpreset", preset), result),
                              "preset with a damaged trailer");
    EXPECT_EQ (result.exitCode, 0) << result.err;

    // Deep, oversized and foreign states: ignored, the note on stderr, the render finishes.
    const auto noiseAfterTheMagicNumber = [] (size_t size)
    {
        juce::Random random (29);
        juce::MemoryBlock bytes (size);
        for (size_t i = 0; i + 4 <= bytes.getSize(); i += 4)
            *reinterpret_cast<juce::uint32*> (static_cast<char*> (bytes.getData()) + i) = (juce::uint32) random.nextInt();
        std::memcpy (bytes.getData(), "VC2!", 4);
        return bytes;
    };
    const std::pair<const char*, juce::MemoryBlock> ignored[] {
        { "XML 30,000 elements deep", wrapped (nestedXml (30000)) },
        { "3 MB after the right magic number", noiseAfterTheMagicNumber (3 << 20) },
        { "a document type with entities",
          wrapped ("<!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                   "<CorvaneSaturatorState><PARAM id=\"mix\" value=\"&b;\"/></CorvaneSaturatorState>") },
    };
    for (const auto& [what, bytes] : ignored)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto loaded = run (CORVANE_VST3_BUNDLE, { "--state", write ("ignored.bin", bytes).getFullPathName(), "--signal", "noise:-12",
                                                        "--seconds", "0.2", "--info" });
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        ASSERT_EQ (loaded.exitCode, 0) << what << ": " << loaded.err;
        EXPECT_TRUE (loaded.err.contains ("every parameter is still at its default")) << what << ": " << loaded.err;
        EXPECT_LT (seconds, 30.0) << what;
        const auto documents = jsonDocuments (loaded.out);
        ASSERT_EQ (documents.size(), 2) << what << ": " << loaded.out;
        EXPECT_EQ ((int) documents[0]["nonFiniteOutputSamples"], 0) << what;
        expectDefaults (documents[1], what);
    }

    // A file larger than any saved state is refused by the host tool before it reads it.
    for (const auto* option : { "--state", "--preset" })
    {
        const auto refused = run (CORVANE_VST3_BUNDLE, { option, write ("huge.bin", noiseAfterTheMagicNumber (50 << 20)).getFullPathName(),
                                                         "--signal", "noise:-12", "--seconds", "0.2", "--out", file ("huge-out.wav").getFullPathName() });
        EXPECT_EQ (refused.exitCode, 1) << option;
        EXPECT_TRUE (refused.err.contains ("more than any saved state")) << option << ": " << refused.err;
        EXPECT_FALSE (file ("huge-out.wav").exists()) << option;
    }
}

// LV2: the wrapper's state string starts with a byte count; counts that are negative or wrap a
// 32- or 64-bit number once aborted the host. Such a state, and deep or oversized ones, are
// ignored and the instance plays on; the port values the document holds besides still set the
// parameters, as the host restores them itself.
TEST_F (DamagedInputFixture, Lv2StatesThatAreDamagedNeverEndTheHost)
{
    const auto saved = saveState (CORVANE_LV2_BUNDLE, settings, "state.ttl");
    const auto document = saved.toString();
    ASSERT_TRUE (document.contains (corvaneUri)) << document;

    ProcessResult result;
    expectSettingsOfTheState (infoAfterLoading (CORVANE_LV2_BUNDLE, "--state", file ("state.ttl"), result), "the saved state");
    // LV2 hosting hands the loaded values over in the plug-in's first run: a state that was
    // understood must not be reported as left at the defaults.
    EXPECT_FALSE (result.err.contains ("still at its default")) << result.err;

    const auto encode = [] (const juce::MemoryBlock& bytes) { return bytes.toBase64Encoding(); };
    juce::MemoryBlock oversized (2 << 20);
    oversized.fillWith ('x');
    std::memcpy (oversized.getData(), "VC2!", 4);
    const std::pair<const char*, juce::String> cases[] {
        { "a negative byte count", "-5.AAAA" },
        { "a byte count of 2^32 - 1", "4294967295.AAAA" },
        { "a byte count beyond 64 bits", "18446744073709551617.AAAA" },
        { "a byte count larger than the text holds", "100000000.AAAA" },
        { "no byte count", "AAAAAAAA" },
        { "XML 30,000 elements deep", encode (wrapped (nestedXml (30000))) },
        { "2 MB", encode (oversized) },
    };
    for (const auto& [what, stateString] : cases)
    {
        file ("damaged.ttl").replaceWithText (lv2StateWithString (document, stateString));
        const auto loaded = run (CORVANE_LV2_BUNDLE, { "--state", file ("damaged.ttl").getFullPathName(), "--signal", "noise:-12",
                                                       "--seconds", "0.2", "--info" });
        ASSERT_EQ (loaded.exitCode, 0) << what << ": " << loaded.err;
        const auto documents = jsonDocuments (loaded.out);
        ASSERT_EQ (documents.size(), 2) << what << ": " << loaded.out;
        EXPECT_EQ ((int) documents[0]["nonFiniteOutputSamples"], 0) << what;
        // The damaged state string is ignored; the document's port values, which the host restores
        // itself, are the parameters' values.
        expectSettingsOfTheState (documents[1], what);
    }

    // Without its port values, the damaged state string alone changes nothing.
    const auto withoutPorts = [] (juce::String text)
    {
        while (text.contains ("lv2:port"))
        {
            const auto start = text.indexOf ("lv2:port");
            const auto end = text.indexOf (start, "] ;");
            text = text.substring (0, start) + text.substring (end + 3);
        }
        return text;
    };
    file ("damaged.ttl").replaceWithText (withoutPorts (lv2StateWithString (document, "100000000.AAAA")));
    const auto loaded = run (CORVANE_LV2_BUNDLE, { "--state", file ("damaged.ttl").getFullPathName(), "--info" });
    ASSERT_EQ (loaded.exitCode, 0) << loaded.err;
    expectDefaults (juce::JSON::parse (loaded.out), "a damaged state string without port values");
}

namespace
{
// A display number no X server uses (no socket, no lock file).
int freeDisplayNumber()
{
    for (int number = 170; number < 250; ++number)
        if (! juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists() && ! juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
            return number;
    return 250;
}

// A Unix socket where an X display would listen (/tmp/.X11-unix/X<n> and its abstract twin), which
// counts the clients that connect: an X server that is never answered.
class RecordingDisplay
{
public:
    RecordingDisplay() : number (freeDisplayNumber()), path ("/tmp/.X11-unix/X" + std::to_string (number))
    {
        juce::File ("/tmp/.X11-unix").createDirectory();
        for (const bool abstract : { false, true })
        {
            const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy (address.sun_path + (abstract ? 1 : 0), path.c_str(), sizeof (address.sun_path) - 2);
            const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size() + (abstract ? 0 : 1));
            if (bind (fd, reinterpret_cast<sockaddr*> (&address), length) == 0 && listen (fd, 16) == 0)
                sockets.push_back (fd);
            else
                close (fd);
        }
    }
    ~RecordingDisplay()
    {
        for (const int fd : sockets)
            close (fd);
        unlink (path.c_str());
    }

    [[nodiscard]] bool isListening() const { return ! sockets.empty(); }
    [[nodiscard]] juce::String name() const { return ":" + juce::String (number); }

    // Clients that connected since the last call.
    int connections()
    {
        int count = 0;
        for (const int fd : sockets)
            for (int client; (client = accept (fd, nullptr, nullptr)) >= 0; ++count)
                close (client);
        return count;
    }

private:
    const int number;
    const std::string path;
    std::vector<int> sockets;
};
} // namespace

// A plug-in instance that never shows a window makes no X connection: render farms and batch jobs
// run it with a display that may go away (or none), and Xlib ends a process whose display dies.
TEST_F (DamagedInputFixture, AHeadlessInstanceNeverConnectsToAnXDisplay)
{
    RecordingDisplay display;
    ASSERT_TRUE (display.isListening());
    // An Xlib client does reach it (xdpyinfo waits for an answer that never comes).
    runProcess ({ "/usr/bin/timeout", "2", "/usr/bin/xdpyinfo", "-display", display.name() });
    ASSERT_GE (display.connections(), 1) << "the recording display is not where Xlib looks";
    for (const auto* bundle : { CORVANE_VST3_BUNDLE, CORVANE_LV2_BUNDLE })
    {
        const auto rendered = run (bundle, { "--signal", "noise:-12", "--seconds", "0.5", "--set", "model=Ember", "--out",
                                             file ("out.wav").getFullPathName(), "--save-state", file ("state").getFullPathName() },
                                   { "DISPLAY=" + display.name() });
        EXPECT_EQ (rendered.exitCode, 0) << bundle << ": " << rendered.err;
        EXPECT_EQ (display.connections(), 0) << bundle;

        // Without DISPLAY there is no display to fall back to (Xlib's default would be :0).
        const auto withoutDisplay = run (bundle, { "--signal", "impulse", "--seconds", "0.1", "--info" }, { "-u", "DISPLAY" });
        EXPECT_EQ (withoutDisplay.exitCode, 0) << bundle << ": " << withoutDisplay.err;
    }
}

// A display that goes away while a headless instance renders (another user's session, a CI display,
// a restarted desktop) does not end the render.
TEST_F (DamagedInputFixture, ARenderOutlivesItsDisplay)
{
    for (const auto* bundle : { CORVANE_VST3_BUNDLE, CORVANE_LV2_BUNDLE })
    {
        const auto display = ":" + juce::String (freeDisplayNumber());
        juce::ChildProcess xvfb;
        ASSERT_TRUE (xvfb.start (juce::StringArray { "/usr/bin/Xvfb", display, "-nolisten", "tcp", "-screen", "0", "640x480x24" }, 0));
        const juce::File socket ("/tmp/.X11-unix/X" + display.substring (1));
        for (int i = 0; i < 200 && ! socket.exists(); ++i)
            juce::Thread::sleep (50);
        ASSERT_TRUE (socket.exists()) << "Xvfb did not start";

        juce::ChildProcess render;
        ASSERT_TRUE (render.start (juce::StringArray { "/usr/bin/env", "DISPLAY=" + display, "HOME=" + directory.getFullPathName(),
                                                       CORVANE_RENDER, bundle, "--signal", "noise:-12", "--seconds", "120", "--set",
                                                       "model=Flux", "--out", file ("long.wav").getFullPathName() },
                                   juce::ChildProcess::wantStdErr));
        juce::Thread::sleep (1500);
        xvfb.kill(); // the display goes away mid-render
        ASSERT_TRUE (render.waitForProcessToFinish (300000)) << bundle;
        EXPECT_EQ (render.getExitCode(), 0u) << bundle << ": " << render.readAllProcessOutput();
        EXPECT_TRUE (file ("long.wav").existsAsFile()) << bundle;
        file ("long.wav").deleteFile();
    }
}
