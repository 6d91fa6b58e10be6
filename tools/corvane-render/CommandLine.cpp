/*
 * Turns the argument list into `RenderOptions` in one left-to-right pass, then checks how the
 * options combine. An option's value is the next argument, taken through the `value` lambda. A
 * single-valued option given twice keeps its last value, while `--set` and `--at` append in
 * command-line order. The single argument not starting with "-" names the plug-in. The first
 * problem found, during the pass or in the checks after it, becomes the one-line `error` and
 * nothing is returned.
 */
#include "CommandLine.h"

#include <regex>

const char* const usageText = "usage: corvane-render PLUGIN [--info]        PLUGIN: a .vst3 bundle, an .lv2 bundle or an LV2 URI\n"
                              "                      [--in IN.wav | --signal impulse|sine:HZ:DBFS|noise:DBFS|pink:DBFS [--seconds S]]\n"
                              "                      [--out OUT.wav] [--set ID=TEXT]... [--at SECONDS ID=TEXT|bypass=on|off]...\n"
                              "                      [--block N] [--rate HZ] [--channels 1|2]\n"
                              "                      [--bypass] [--state FILE] [--save-state FILE] [--editor SECONDS [--scale F]]\n"
                              "                      [--preset FILE.vstpreset|LV2-PRESET-URI|LV2-PRESET-NAME]\n"
                              "                      [--save-preset FILE [--preset-name NAME] [--preset-uri URI]]\n"
                              "                      [--screenshot FILE.png [--size WxH] [--hidden] [--scale F]]\n"
                              "                      [--bench SECONDS --signal ...]\n";

namespace
{
// Splits at the first '=', so "mix=a=b" gives id "mix" and text "a=b". Both sides are trimmed and
// an empty text is allowed. Text with no '=' or with an empty id, such as "=5", fails.
bool parseSetting (const juce::String& text, juce::String& id, juce::String& value)
{
    id = text.upToFirstOccurrenceOf ("=", false, false).trim();
    value = text.fromFirstOccurrenceOf ("=", false, false).trim();
    return text.containsChar ('=') && id.isNotEmpty();
}

// The character filter refuses words and units before conversion. The `value > 0.0` test refuses
// zero and negatives, so "0" fails for every option that uses this.
bool parsePositiveNumber (const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.eE+-"))
        return false;
    value = trimmed.getDoubleValue();
    return std::isfinite (value) && value > 0.0;
}
// A time in seconds: a non-negative decimal number ("0", "0.0", "1.50", ".5", "1e-3").
bool parseTime (const juce::String& text, double& value, juce::String& problem)
{
    // `static` compiles the pattern once. `regex_match` must cover the whole trimmed text, so "1."
    // and ".5" pass while "." and "1s" fail.
    static const std::regex decimal (R"((\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
    const auto trimmed = text.trim();
    // The sign is tested before the pattern so that "-1" gets its own message instead of "not a
    // time".
    if (trimmed.startsWithChar ('-'))
        problem = "a time cannot be negative";
    else if (! std::regex_match (trimmed.toStdString(), decimal))
        problem = "'" + text + "' is not a time in seconds";
    else if (! std::isfinite (value = trimmed.getDoubleValue()))
        problem = "'" + text + "' is too large a time";
    return problem.isEmpty();
}

bool parseSize (const juce::String& text, std::optional<std::pair<int, int>>& size)
{
    // Lowercasing accepts "800X600" as well as "800x600".
    const auto trimmed = text.trim().toLowerCase();
    const auto width = trimmed.upToFirstOccurrenceOf ("x", false, false);
    const auto height = trimmed.fromFirstOccurrenceOf ("x", false, false);
    // At most four digits per side, so `getIntValue` cannot overflow. A second 'x', as in
    // "800x600x2", leaves a non-digit in the height and fails.
    if (! trimmed.containsChar ('x') || width.isEmpty() || height.isEmpty() || ! width.containsOnly ("0123456789")
        || ! height.containsOnly ("0123456789") || width.length() > 4 || height.length() > 4)
        return false;
    const int w = width.getIntValue(), h = height.getIntValue();
    // Example: "1920x1080" passes and sets the pair {1920, 1080}. `size` is left untouched on any
    // failure.
    if (w < 1 || h < 1 || w > 8192 || h > 8192)
        return false;
    size = std::pair { w, h };
    return true;
}
} // namespace

std::optional<RenderOptions> parseCommandLine (const juce::StringArray& args, juce::String& error)
{
    RenderOptions options;
    // Every early return goes through here, so `error` is set exactly when nothing is returned.
    auto fail = [&] (const juce::String& message) -> std::optional<RenderOptions>
    {
        error = message;
        return std::nullopt;
    };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Captures `i` by reference and advances it past the consumed value, so the loop never
        // reads that value as an option. A value may itself start with "-": in "--at -1 x=1" the
        // "-1" becomes the time and `parseTime` reports it as negative.
        auto value = [&] (juce::String& out)
        {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        juce::String text;
        double number = 0.0;

        if (arg == "--info")
            options.showInfo = true;
        else if (arg == "--bypass")
            options.bypass = true;
        else if (arg == "--in" || arg == "--out" || arg == "--signal" || arg == "--state" || arg == "--save-state" || arg == "--screenshot"
                 || arg == "--preset" || arg == "--save-preset" || arg == "--preset-name" || arg == "--preset-uri")
        {
            if (! value (text) || text.isEmpty())
                return fail (arg + " needs a value");
            // Picks which field receives the text. The final fallback is `--save-state`, the only
            // option in the condition above not named in the chain.
            auto& target = arg == "--in"              ? options.inputPath
                           : arg == "--out"           ? options.outputPath
                           : arg == "--signal"        ? options.signal
                           : arg == "--state"         ? options.statePath
                           : arg == "--screenshot"    ? options.screenshotPath
                           : arg == "--preset"        ? options.preset
                           : arg == "--save-preset"   ? options.savePresetPath
                           : arg == "--preset-name"   ? options.presetName
                           : arg == "--preset-uri"    ? options.presetUri
                                                      : options.saveStatePath;
            // A repeated option replaces the earlier value.
            target = text;
        }
        else if (arg == "--set")
        {
            juce::String id, setting;
            if (! value (text) || ! parseSetting (text, id, setting))
                return fail ("--set needs ID=TEXT");
            options.parameterSettings.emplace_back (id, setting);
        }
        else if (arg == "--at")
        {
            juce::String id, setting, time, problem;
            // Consumes two arguments, the time first and then ID=TEXT. A missing or malformed
            // setting is reported before the time is examined.
            if (! value (time) || ! value (text) || ! parseSetting (text, id, setting))
                return fail ("--at needs SECONDS ID=TEXT");
            if (! parseTime (time, number, problem))
                return fail ("--at needs a time of 0 seconds or more: " + problem);
            // Appended in command-line order; nothing here sorts the changes by time.
            options.automation.push_back ({ number, id, setting });
        }
        else if (arg == "--block")
        {
            // "512.0" and "1e3" pass as 512 and 1000 because they are whole; "512.5" fails the
            // floor test.
            if (! value (text) || ! parsePositiveNumber (text, number) || number != std::floor (number) || number > 65536)
                return fail ("--block needs a whole number of samples from 1 to 65536");
            options.blockSize = static_cast<int> (number);
        }
        else if (arg == "--rate")
        {
            if (! value (text) || ! parsePositiveNumber (text, number) || number < 1000 || number > 768000)
                return fail ("--rate needs a sample rate from 1000 to 768000 Hz");
            options.sampleRate = number;
        }
        else if (arg == "--channels")
        {
            // Compared as exact text, so " 2" and "02" are refused.
            if (! value (text) || (text != "1" && text != "2"))
                return fail ("--channels must be 1 or 2");
            options.channels = text.getIntValue();
        }
        else if (arg == "--seconds")
        {
            // Zero is refused by `parsePositiveNumber` even though the message mentions 0.
            if (! value (text) || ! parsePositiveNumber (text, number) || number > 3600)
                return fail ("--seconds needs a duration from 0 to 3600 seconds");
            options.seconds = number;
        }
        else if (arg == "--editor")
        {
            if (! value (text) || ! parsePositiveNumber (text, number) || number > 600)
                return fail ("--editor needs a duration in seconds");
            options.editorSeconds = number;
        }
        else if (arg == "--bench")
        {
            if (! value (text) || ! parsePositiveNumber (text, number) || number > 36000)
                return fail ("--bench needs a duration from 0 to 36000 seconds");
            options.benchSeconds = number;
        }
        else if (arg == "--size")
        {
            if (! value (text) || ! parseSize (text, options.editorSize))
                return fail ("--size needs WIDTHxHEIGHT in pixels, each from 1 to 8192");
        }
        else if (arg == "--hidden")
            options.editorHidden = true;
        else if (arg == "--scale")
        {
            if (! value (text) || ! parsePositiveNumber (text, number) || number < 1.0 || number > 4.0)
                return fail ("--scale needs a factor from 1 to 4");
            options.editorScale = number;
        }
        else if (arg.startsWith ("-"))
            return fail ("unknown option " + arg);
        else if (options.plugin.isEmpty())
            options.plugin = arg;
        else
            return fail ("unexpected argument " + arg);
    }

    // The checks below run in order, and only the first failure is reported.
    if (options.plugin.isEmpty())
        return fail ("no plug-in given");
    if (options.inputPath.isNotEmpty() && options.signal.isNotEmpty())
        return fail ("--in and --signal exclude each other");
    // Timed changes need audio playing through the plug-in, either rendered or played under a
    // screenshot.
    if (! options.automation.empty() && ! options.rendersAudio() && options.screenshotPath.isEmpty())
        return fail ("--at needs --in, --signal or --screenshot");
    if (options.screenshotPath.isNotEmpty() && ! options.screenshotPath.endsWithIgnoreCase (".png"))
        return fail ("--screenshot needs a .png file name");
    if (options.screenshotPath.isNotEmpty() && options.outputPath.isNotEmpty())
        return fail ("--screenshot plays the audio in real time and excludes --out");
    if (options.editorSize && options.screenshotPath.isEmpty())
        return fail ("--size needs --screenshot");
    if (options.editorHidden && options.screenshotPath.isEmpty())
        return fail ("--hidden needs --screenshot");
    // `editorSeconds` defaults to -1, so `--scale` is accepted with `--editor` of any positive
    // length or with `--screenshot`.
    if (options.editorScale && options.screenshotPath.isEmpty() && options.editorSeconds < 0.0)
        return fail ("--scale needs --editor or --screenshot");
    // A benchmark times a generated signal only, so it refuses file input and output, automation,
    // bypass and the real-time screenshot.
    if (options.benchmarks() && (options.signal.isEmpty() || options.outputPath.isNotEmpty() || options.screenshotPath.isNotEmpty()
                                 || ! options.automation.empty() || options.bypass))
        return fail ("--bench needs --signal and excludes --in, --out, --at, --bypass and --screenshot");
    if ((options.presetName.isNotEmpty() || options.presetUri.isNotEmpty()) && options.savePresetPath.isEmpty())
        return fail ("--preset-name and --preset-uri need --save-preset");
    if (options.outputPath.isNotEmpty() && ! options.rendersAudio())
        return fail ("--out needs --in or --signal");
    return options;
}
