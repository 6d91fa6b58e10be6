"""Automation of both builds in Ardour 7, headless, against corvane-render.

ardour7-lua (Ardour's headless Lua interpreter) makes a session on Ardour's "None (Dummy)" backend:
a stereo track "Input" that plays a region of white noise (Ardour's own ACE Noise, bounced to a
file in the session), and tracks "LV2" and "VST3" that play the same region through the LV2 and the
VST3 build. Both builds get Saturation 50 % as a fixed value and two automation lanes written from
Lua: Model Ember -> Flux at MODEL_AT and Input 0 -> +6 dB at INPUT_AT (Ardour keeps the lanes on a
musical grid of 12.5 samples at 120 bpm; both times are on it, and inside a block at every block
size tested). Ardour 7.3 draws a lane as steps only for a switch (a choice, LV2 enumeration ports
included, gets a line), so the lanes are set to discrete steps explicitly.

The session is exported with Ardour's own export (SimpleExport, 32-bit float WAV, one track heard
at a time) with the engine at 256 and at 4,096-sample blocks, and, after it is opened again, at 256
once more. corvane-render renders the exported input through each build with the same settings and
the same changes (--set, --at); after aligning Ardour's latency-compensated export to corvane-render's
output (cross-correlation; it must equal the plug-in's latency), each change must start on the same
sample as corvane-render's and the residual must stay below -100 dB of the signal (rms; the peak
below -80 dB). Ardour applies a
point drawn at sample T to the plug-in's input sample T + the plug-in's latency (so that after
compensation the change is heard at T), for LV2 and VST3 alike: corvane-render gets its changes at
T + latency. A change that lands one sample off moves its onset by that sample and leaves a residual
near -70 dB; a wrapper that applies a block's points at the block's start lands them up to a block
early.

The reopened session's export must be bit for bit the first one. And Ardour, asked from Lua, must
take the VST3 build's Model and cut slopes as enumerations: Ardour 7.3 cannot (it gives no VST3
parameter scale points, and a parameter descriptor without scale points loses its enumeration flag),
so there the test says so and checks only what Ardour did read: the number of choices.

Ardour 7.3 itself sometimes aborts or crashes (glibc heap corruption) as an export ends or as it
closes the session after it, with or without a plug-in in the session: an export counts when
Ardour said it finished and the file holds the whole range (the comparisons above check what it
holds); an export that did not finish is run again, at most three times, and so is the making of
the session. Each export runs in an ardour7-lua of its own, with a timeout; every process
is stopped by its id.

Environment: CORVANE_LV2_BUNDLE_DIR and CORVANE_VST3_BUNDLE_DIR name the folders that hold the built
bundles, CORVANE_RENDER corvane-render. The bundles are copied into the scratch folder first, so a
build running meanwhile changes nothing under the test. No display, no JACK: the dummy backend.
CORVANE_KEEP_SCRATCH=1 keeps the scratch folder and prints where it is.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import numpy as np

RATE = 48000
SECONDS = 2.0
MODEL_AT = 36000  # 0.75 s
INPUT_AT = 62400  # 1.3 s
BLOCK_SIZES = (256, 4096)
REOPEN_BLOCK = 256
RESIDUAL_LIMIT_DB = -100.0
ONSET_FLOOR_DB = -120.0  # a change starts where the output first differs by more than this (re the signal)
PLUGIN_LATENCY = 110  # samples, at 48 kHz
TRACKS = {"LV2": ("urn:corvane:saturator", "LV2"), "VST3": ("Corvane Saturator", "VST3")}
LIST_PARAMETERS = {"Model": 16, "Low Cut Slope": 3, "High Cut Slope": 3}  # Ardour's title: choices
PARAMETER_NAMES = ["Model", "Saturation", "Input", "Low Cut", "High Cut", "Makeup", "Mix", "Low Cut Slope",
                   "High Cut Slope", "Low Cut Enabled", "High Cut Enabled", "Velvet Raw", "Flux Raw"]
ARDOUR_LIBRARIES = "/usr/lib/ardour7"
VST3_SCANNER = ARDOUR_LIBRARIES + "/ardour-vst3-scanner"
ARDOUR_LUA = "ardour7-lua"
PROCESS_TIMEOUT = 90
EXPORT_ATTEMPTS = 4

# A 32-bit float WAV export, neither dithered nor normalised, named after the timespan (the
# name given to SimpleExport), in the scratch HOME's Ardour configuration.
FORMAT_ID = "6a3f0c2e-5b1d-4e8a-9c7f-2d4b8e1a0f31"
PRESET_ID = "0c9d6b52-8e7a-4f21-b3c4-5a6e7f809112"
_EXPORT_FORMAT = f"""<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Corvane Float" id="{FORMAT_ID}" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
"""
_EXPORT_PRESET = f"""<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="{PRESET_ID}" name="Corvane Float">
  <ExportFormat id="{FORMAT_ID}"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
"""
# The dummy backend shown, and the one folder in which Ardour looks for VST3 plug-ins.
_ARDOUR_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="plugin-path-vst3" value="{vst3_path}"/>
  </Config>
</Ardour>
"""

# Shared by both scripts: the engine on the dummy backend (silent inputs) at a block size, lines
# for the test written to a file of their own (Ardour's threads print on stdout too), and a plug-in's control found by its VST3 title or its
# LV2 property's URI.
_LUA_COMMON = """
local report = assert(io.open(os.getenv("CORVANE_LUA_REPORT"), "a"), "no report file")
local function say(...)
  local words = {}
  for i = 1, select("#", ...) do words[i] = tostring(select(i, ...)) end
  report:write(table.concat(words, "\\t"), "\\n")
  report:flush()
end
local function start_engine(block)
  ARDOUR.config():set_hide_dummy_backend(false)
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  assert(backend, "Ardour's dummy backend is missing")
  assert(backend:set_device_name("Silence") == 0, "the dummy backend has no device Silence")
  assert(backend:set_buffer_size(block) == 0, "the dummy backend refuses blocks of " .. block)
end
local function control(processor, id, title)
  local automatable = processor:to_automatable()
  for parameter in automatable:all_automatable_params():iter() do
    local c = automatable:automation_control(parameter, false)
    if c:name() == title or c:name():sub(-#id - 1) == ":" .. id then return c end
  end
  error("no control " .. title .. " on " .. processor:name())
end
-- Says each input control of a route's plug-in with its value ("value ROUTE LABEL VALUE"), and
-- first how Ardour describes it when `descriptors` is true.
local function say_plugin_controls(route, descriptors)
  local plugin = route:nth_plugin(0)
  if plugin:isnil() then return end
  local insert = plugin:to_plugininsert():plugin(0)
  for i = 0, insert:parameter_count() - 1 do
    if insert:parameter_is_control(i) and insert:parameter_is_input(i) then
      if descriptors then
        local _, refs = insert:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
        local d = refs[2]
        say("descriptor", route:name(), insert:parameter_label(i), tostring(d.enumeration), tostring(d.integer_step),
            tostring(d.toggled), d.rangesteps, d.lower, d.upper)
      end
      local c = plugin:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, i), false)
      say("value", route:name(), insert:parameter_label(i), c:isnil() and "none" or c:get_value())
    end
  end
end
"""

# Arguments: session folder, name, seconds, model switch sample, input step sample, then for LV2 and
# for VST3: saturation, Ember, Flux, 0 dB, +6 dB as the values Ardour's controls take.
_MAKE_SESSION = _LUA_COMMON + """
local folder, name, seconds = arg[1], arg[2], tonumber(arg[3])
local model_at, input_at = tonumber(arg[4]), tonumber(arg[5])
local values = {LV2 = {}, VST3 = {}}
for i = 1, 5 do values.LV2[i] = tonumber(arg[5 + i]); values.VST3[i] = tonumber(arg[10 + i]) end
start_engine(1024)
local session = create_session(folder, name, 48000)
assert(session, "ardour7-lua made no session in " .. folder)
local length = math.floor(seconds * session:nominal_sample_rate() + 0.5)
local function track(track_name)
  local t = session:new_audio_track(2, 2, nil, 1, track_name, ARDOUR.PresentationInfo.max_order,
                                    ARDOUR.TrackMode.Normal, true):front()
  assert(not t:isnil(), "no track " .. track_name)
  return t
end
-- The input: Ardour's white noise generator bounced into a region, which every track plays.
local input = track("Input")
local noise = ARDOUR.LuaAPI.new_luaproc(session, "ACE Noise")
assert(not noise:isnil(), "Ardour has no ACE Noise")
input:add_processor_by_index(noise, 0, nil, true)
local region = input:bounce_range(0, length, ARDOUR.InterThreadInfo(), noise, true, "noise", false)
assert(not region:isnil(), "the bounce made no region")
input:remove_processor(noise, nil, true)
input:playlist():add_region(region, Temporal.timepos_t(0), 1, false)
for _, build in ipairs({{"LV2", "urn:corvane:saturator"}, {"VST3", "Corvane Saturator"}}) do
  local format, v = build[1], values[build[1]]
  local t = track(format)
  t:playlist():add_region(region, Temporal.timepos_t(0), 1, false)
  local plugin = ARDOUR.LuaAPI.new_plugin(session, build[2], ARDOUR.PluginType[format], "")
  assert(not plugin:isnil(), "Ardour does not find the " .. format .. " plug-in " .. build[2])
  t:add_processor_by_index(plugin, 0, nil, true)
  say("latency", format, plugin:signal_latency())
  local automatable = plugin:to_automatable()
  for parameter in automatable:all_automatable_params():iter() do
    say("automatable", format, automatable:automation_control(parameter, false):name())
  end
  control(plugin, "saturation", "Saturation"):set_value(v[1], PBD.GroupControlDisposition.NoGroup)
  for _, lane in ipairs({{"model", "Model", v[2], v[3], model_at}, {"input", "Input", v[4], v[5], input_at}}) do
    local c = control(plugin, lane[1], lane[2])
    local list = c:alist():list()
    say("lane", format, lane[1], "interpolation", list:interpolation())
    list:set_interpolation(Evoral.InterpolationStyle.Discrete)
    list:add(Temporal.timepos_t(0), lane[3], false, false)
    list:add(Temporal.timepos_t(lane[5]), lane[4], false, false)
    c:set_automation_state(ARDOUR.AutoState.Play)
  end
end
-- The plug-ins take the fixed values in their next cycles, and keep them in the state saved.
assert(ARDOUR.LuaAPI.wait_for_process_callback(16, 10000), "the engine does not run")
session:save_state("", false, false, false, false, false)
say("saved")
close_session()
say("closed")
"""

# Arguments: session folder, name, block size, export folder, seconds, the track to hear (the
# others are muted). Prints how Ardour describes the plug-ins' parameters, then exports.
_EXPORT = _LUA_COMMON + """
local folder, name, block, out, seconds, which = arg[1], arg[2], tonumber(arg[3]), arg[4], tonumber(arg[5]), arg[6]
start_engine(block)
local session = load_session(folder, name)
assert(session, "ardour7-lua cannot open the session in " .. folder)
say("block", session:get_block_size())
for route in session:get_routes():iter() do
  if not route:is_master() and not route:is_monitor() then
    route:mute_control():set_value(route:name() == which and 0 or 1, PBD.GroupControlDisposition.NoGroup)
    say_plugin_controls(route, true)
  end
end
assert(ARDOUR.LuaAPI.wait_for_process_callback(4, 10000), "the engine does not run")
local export = session:simple_export()
export:set_folder(out)
export:set_name(which)
export:set_range(0, math.floor(seconds * session:nominal_sample_rate() + 0.5))
assert(export:set_preset(PRESET), "Ardour does not find the export preset")
assert(export:check_outputs(), "the export has no outputs")
say("exported", which, tostring(export:run_export()))
close_session()
say("closed")
""".replace("PRESET", '"' + PRESET_ID + '"')


# The session of tests/data/ardour-session-before-lv2-ports, made by ardour7-lua with the LV2 build of
# b774659, whose parameters were patch properties (no control ports): one track "LV2" with the
# plug-in, OLD_SESSION_SETTINGS set through Ardour's property controls, saved. Arguments: folder, name.
# Run again with `python3 ardour_automation_test.py make-old-session LV2_BUNDLE_DIR FOLDER` (with an
# old build) to make it anew.
OLD_SESSION_NAME = "before-ports"
OLD_SESSION_SETTINGS = {"model": 3.0, "saturation": 62.5, "input": -3.0, "lowCutEnabled": 1.0, "lowCut": 180.0,
                        "highCutSlope": 2.0, "mix": 80.0}
OLD_SESSION_TITLES = ["Model", "Saturation", "Input", "Low Cut Enabled", "Low Cut", "High Cut Slope", "Mix"]
_MAKE_OLD_SESSION = _LUA_COMMON + """
local folder, name = arg[1], arg[2]
start_engine(1024)
local session = create_session(folder, name, 48000)
assert(session, "ardour7-lua made no session in " .. folder)
local t = session:new_audio_track(2, 2, nil, 1, "LV2", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local plugin = ARDOUR.LuaAPI.new_plugin(session, "urn:corvane:saturator", ARDOUR.PluginType.LV2, "")
assert(not plugin:isnil(), "Ardour does not find the LV2 plug-in")
t:add_processor_by_index(plugin, 0, nil, true)
SETTINGS
assert(ARDOUR.LuaAPI.wait_for_process_callback(16, 10000), "the engine does not run")
session:save_state("", false, false, false, false, false)
say("saved")
close_session()
""".replace("SETTINGS", "\n".join(f'control(plugin, "{k}", "{title}"):set_value({v}, PBD.GroupControlDisposition.NoGroup)'
                                  for (k, v), title in zip(OLD_SESSION_SETTINGS.items(), OLD_SESSION_TITLES)))

# Opens a session, lets the engine run, prints every control input of each plug-in, saves.
_OPEN_AND_SAVE = _LUA_COMMON + """
local folder, name = arg[1], arg[2]
start_engine(1024)
local session = load_session(folder, name)
assert(session, "ardour7-lua cannot open the session in " .. folder)
assert(ARDOUR.LuaAPI.wait_for_process_callback(16, 10000), "the engine does not run")
for route in session:get_routes():iter() do
  say_plugin_controls(route, false)
end
session:save_state("", false, false, false, false, false)
say("saved")
close_session()
"""


def saved_lv2_parameters(folder, name, track):
    """{parameter id: value} of the LV2 plug-in state that a saved session holds for a track."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    from host_session import juce_base64_decode, parameters_in_state
    with open(os.path.join(folder, name + ".ardour")) as f:
        text = f.read()
    route = re.search(r'<Route [^>]*name="%s".*?</Route>' % re.escape(track), text, re.S).group(0)
    processor = re.search(r'<Processor id="(\d+)" name="Corvane Saturator"[^>]*type="lv2".*?</Processor>', route, re.S)
    state_dir = re.search(r'<lv2 [^>]*state-dir="([^"]+)"', processor.group(0)).group(1)
    with open(os.path.join(folder, "plugins", processor.group(1), state_dir, "state.ttl")) as f:
        state = re.search(r'StateString>\s+"([^"]+)"', f.read()).group(1)
    return parameters_in_state(juce_base64_decode(state))


def read_wav(path):
    """(rate, float64 array frames x channels) of a 32-bit float WAV (plain or extensible)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is no WAV file")
    position, fmt, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], int.from_bytes(data[position + 4:position + 8], "little")
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate = int.from_bytes(body[0:2], "little"), int.from_bytes(body[2:4], "little"), int.from_bytes(body[4:8], "little")
            bits = int.from_bytes(body[14:16], "little")
            if tag == 0xFFFE:
                tag = int.from_bytes(body[24:26], "little")
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            samples = body
        position += 8 + size + (size & 1)
    if fmt is None or samples is None or fmt[0] != 3 or fmt[3] != 32:
        raise ValueError(f"{path} is not 32-bit float ({fmt})")
    audio = np.frombuffer(samples[:len(samples) // (4 * fmt[1]) * 4 * fmt[1]], dtype="<f4")
    return fmt[2], audio.reshape(-1, fmt[1]).astype(np.float64)


def decibels(ratio):
    return 20.0 * np.log10(ratio) if ratio > 0 else -np.inf


def lag_of(output, reference):
    """The lag (in samples) by which reference follows output, from their cross-correlation."""
    n = len(output) + len(reference)
    spectrum = np.fft.rfft(reference, n) * np.conj(np.fft.rfft(output, n))
    correlation = np.fft.irfft(spectrum, n)
    peak = int(np.argmax(np.abs(correlation)))
    return peak if peak < len(reference) else peak - n


def onset(signal, without_change, floor):
    """The first sample at which signal differs from the same without a change by more than floor,
    or None."""
    difference = np.abs(signal - without_change).max(axis=1)
    above = np.flatnonzero(difference > floor)
    return int(above[0]) if len(above) else None


class Scratch:
    """A scratch HOME for Ardour that knows only the bundles under test (copied into it), and the
    processes run in it, each stopped by its id when it outlives its timeout."""

    def __init__(self, lv2_dir, vst3_dir):
        self.directory = tempfile.mkdtemp(prefix="corvane-ardour-automation-")
        self.bundles = os.path.join(self.directory, "bundles")
        self.lv2_dir = os.path.join(self.bundles, "LV2")
        self.vst3_dir = os.path.join(self.bundles, "VST3")
        shutil.copytree(lv2_dir, self.lv2_dir)
        shutil.copytree(vst3_dir, self.vst3_dir)
        self.home = os.path.join(self.directory, "home")
        config = os.path.join(self.home, ".config", "ardour7")
        os.makedirs(os.path.join(config, "export"))
        open(os.path.join(config, ".a7"), "w").close()  # no first-run wizard
        with open(os.path.join(config, "config"), "w") as f:
            f.write(_ARDOUR_CONFIG.format(vst3_path=self.vst3_dir))
        with open(os.path.join(config, "export", "Corvane Float.format"), "w") as f:
            f.write(_EXPORT_FORMAT)
        with open(os.path.join(config, "export", "Corvane Float.preset"), "w") as f:
            f.write(_EXPORT_PRESET)
        self.runtime = os.path.join(self.directory, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.log = []

    def environment(self):
        env = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "JACK_DEFAULT_SERVER"):
            env.pop(key, None)
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime, LV2_PATH=self.lv2_dir)
        return env

    def run(self, command, timeout=PROCESS_TIMEOUT, env=None):
        """(exit code, stdout, stderr); a process that outlives the timeout is killed (its process
        group, which it leads) and raises."""
        started = time.monotonic()
        process = subprocess.Popen(command, env=env or self.environment(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.directory,
                                   start_new_session=True)
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            raise AssertionError(f"{os.path.basename(command[0])} did not end within {timeout} s: "
                                 f"{' '.join(command[1:3])} ...\n{err.decode(errors='replace')[-2000:]}")
        self.log.append((command, process.returncode, time.monotonic() - started))
        return process.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def lua(self, script_name, script, *arguments):
        """Runs a script in ardour7-lua: (exit code, the lines it reported, stderr)."""
        path = os.path.join(self.directory, script_name)
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.write(script)
        report = os.path.join(self.directory, "lua-report.txt")
        open(report, "w").close()
        env = self.environment()
        env["CORVANE_LUA_REPORT"] = report
        code, out, err = self.run([ARDOUR_LUA, path, *[str(a) for a in arguments]], env=env)
        with open(report) as f:
            said = [" ".join(line.split()) for line in f]
        # Lua's own errors go to stdout, Ardour's complaints to either.
        problems = "\n".join(line for line in (out + err).splitlines()
                              if re.search(r"Error|error|assert|corrupt|free\(\)|malloc", line) and "MP3" not in line)
        return code, said, problems

    def scan_vst3(self):
        env = self.environment()
        env["LD_LIBRARY_PATH"] = ARDOUR_LIBRARIES
        for bundle in os.listdir(self.vst3_dir):
            code, _, err = self.run([VST3_SCANNER, "-f", "-q", os.path.join(self.vst3_dir, bundle)], env=env)
            if code != 0:
                raise AssertionError(f"Ardour's VST3 scanner failed on {bundle} ({code}): {err[-2000:]}")

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)


def ardour_has_vst3_scale_points():
    """Whether this Ardour offers scale points for VST3 parameters, without which its parameter
    descriptors drop the enumeration flag (ParameterDescriptor::update_steps)."""
    library = os.path.join(ARDOUR_LIBRARIES, "libardour.so")
    with open(os.path.realpath(library), "rb") as f:
        return b"_ZNK6ARDOUR10VST3Plugin16get_scale_points" in f.read()


def signal_exit(code):
    return f"signal {-code} ({signal.Signals(-code).name})" if code < 0 else f"exit code {code}"


class ArdourAutomationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        started = time.monotonic()
        directories = {}
        for variable in ("CORVANE_LV2_BUNDLE_DIR", "CORVANE_VST3_BUNDLE_DIR"):
            directory = os.environ.get(variable)
            if not directory or not os.path.isdir(directory):
                raise unittest.SkipTest(f"{variable} does not name the folder of a built bundle")
            directories[variable] = os.path.abspath(directory)
        cls.render = os.environ.get("CORVANE_RENDER")
        if not cls.render or not os.access(cls.render, os.X_OK):
            raise unittest.SkipTest("CORVANE_RENDER does not name corvane-render")
        for tool in (ARDOUR_LUA, VST3_SCANNER):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed")
        cls.scratch = Scratch(directories["CORVANE_LV2_BUNDLE_DIR"], directories["CORVANE_VST3_BUNDLE_DIR"])
        try:
            cls._make_and_export()
        except BaseException:
            cls._finish()
            raise
        print(f"\nsession and exports: {time.monotonic() - started:.1f} s", file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        cls._finish()

    @classmethod
    def _finish(cls):
        runs = [(c, code) for c, code, _ in cls.scratch.log if c[0] == ARDOUR_LUA]
        what = lambda c: f"export of {c[-1]} at {c[4]}" if c[1].endswith("export.lua") else "making the session"
        aborts = [f"{what(c)}: {signal_exit(code)}" for c, code in runs if code != 0]
        if aborts:
            print(f"Ardour ended abnormally in {len(aborts)} of {len(runs)} runs: " + ", ".join(aborts), file=sys.stderr)
        if os.environ.get("CORVANE_KEEP_SCRATCH") == "1":
            print(f"scratch folder: {cls.scratch.directory}", file=sys.stderr)
        else:
            cls.scratch.remove()

    # -- the session, its exports and the reference renders -----------------------------------
    @classmethod
    def _normalised(cls, bundle, settings):
        """{parameter id: normalised value} after --set of the settings, from corvane-render --info."""
        command = [cls.render, bundle, "--info"] + [a for s in settings for a in ("--set", s)]
        code, out, err = cls.scratch.run(command, timeout=60)
        if code != 0:
            raise AssertionError(f"corvane-render --info failed ({code}): {err}")
        info = json.loads(out)
        return {p["id"]: p["normalised"] for p in info["parameters"]}, info["latencySamples"]

    @classmethod
    def _make_and_export(cls):
        scratch = cls.scratch
        scratch.scan_vst3()
        cls.vst3_bundle = os.path.join(scratch.vst3_dir, "Corvane Saturator.vst3")
        cls.lv2_bundle = os.path.join(scratch.lv2_dir, "Corvane Saturator.lv2")
        before, cls.render_latency = cls._normalised(cls.vst3_bundle, ["model=Ember", "input=0", "saturation=50"])
        after, _ = cls._normalised(cls.vst3_bundle, ["model=Flux", "input=6"])
        # What Ardour's controls take: LV2 control ports their plain values, VST3 parameters normalised.
        lv2_values = [50, 1, 2, 0, 6]  # saturation %, Ember and Flux (choice index), 0 dB, +6 dB
        vst3_values = [before["saturation"], before["model"], after["model"], before["input"], after["input"]]
        folder = os.path.join(scratch.directory, "session")
        for attempt in range(1, EXPORT_ATTEMPTS + 1):
            shutil.rmtree(folder, ignore_errors=True)
            code, said, err = scratch.lua("make-session.lua", _MAKE_SESSION, folder, "automation", SECONDS,
                                          MODEL_AT, INPUT_AT, *lv2_values, *vst3_values)
            if "saved" in said:
                break
            if attempt == EXPORT_ATTEMPTS:
                raise AssertionError(f"ardour7-lua made no session ({signal_exit(code)}): {err[-3000:]}")
        cls.ardour_latency = {line.split()[1]: int(line.split()[2]) for line in said if line.startswith("latency ")}
        cls.automatable = {track: [line.split(None, 2)[2] for line in said if line.startswith(f"automatable {track} ")]
                           for track in TRACKS}
        cls.default_interpolation = {tuple(line.split()[1:3]): int(line.split()[4]) for line in said if line.startswith("lane ")}
        cls.session_folder = folder

        cls.exports = {}  # (label, track) -> (path, ardour lines, attempts)
        cls._export("first", REOPEN_BLOCK, "Input")
        for block in BLOCK_SIZES:
            for track in TRACKS:
                cls._export("first" if block == REOPEN_BLOCK else f"block{block}", block, track)
        for track in TRACKS:
            cls._export("reopened", REOPEN_BLOCK, track)

        # corvane-render: the exported input through each build, with the changes where Ardour
        # applies them (drawn time + latency), with the model switch only, and with neither.
        latency = cls.ardour_latency
        cls.renders = {}
        rate_seconds = lambda sample: f"{sample / RATE:.9f}"
        for track, bundle in (("LV2", cls.lv2_bundle), ("VST3", cls.vst3_bundle)):
            shift = latency[track]
            changes = {"both": [("model=Flux", MODEL_AT + shift), ("input=6", INPUT_AT + shift)],
                       "model": [("model=Flux", MODEL_AT + shift)], "none": []}
            for name, points in changes.items():
                out = os.path.join(scratch.directory, f"render-{track}-{name}.wav")
                command = [cls.render, bundle, "--in", cls.exports[("first", "Input")][0], "--out", out, "--block", "512",
                           "--set", "model=Ember", "--set", "saturation=50", "--set", "input=0"]
                for setting, sample in points:
                    command += ["--at", rate_seconds(sample), setting]
                code, _, err = scratch.run(command, timeout=120)
                if code != 0 or not os.path.exists(out):
                    raise AssertionError(f"corvane-render failed ({code}): {err[-2000:]}")
                cls.renders[(track, name)] = read_wav(out)[1]

    @classmethod
    def _export(cls, label, block, track):
        folder = os.path.join(cls.scratch.directory, f"export-{label}")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, track + ".wav")
        frames = int(round(SECONDS * RATE))
        failures = []
        for attempt in range(1, EXPORT_ATTEMPTS + 1):
            if os.path.exists(path):
                os.remove(path)
            code, said, err = cls.scratch.lua("export.lua", _EXPORT, cls.session_folder, "automation", block, folder,
                                              SECONDS, track)
            finished = f"exported {track} true" in said
            complete = False
            if finished and os.path.exists(path):
                try:
                    rate, audio = read_wav(path)
                    complete = rate == RATE and audio.shape == (frames, 2)
                except ValueError:
                    pass
            if finished and complete:
                if [line for line in said if line.startswith("block ")] != [f"block {block}"]:
                    raise AssertionError(f"Ardour ran at {said} instead of {block}-sample blocks")
                cls.exports[(label, track)] = (path, said, attempt)
                return
            failures.append(f"attempt {attempt}: {signal_exit(code)}, finished={finished}, file complete={complete}"
                            f" {err[-1000:]}")
        raise AssertionError(f"Ardour did not export {track} at {block}-sample blocks:\n" + "\n".join(failures))

    def aligned(self, exported, reference, lag):
        """exported[n] against reference[n + lag], over the samples both have."""
        n = min(len(exported), len(reference) - lag)
        return exported[:n], reference[lag:lag + n]

    # -- the tests ----------------------------------------------------------------------------
    def test_changes_land_on_their_sample_at_every_block_size(self):
        """Each build at each block size: Ardour's export, aligned, is corvane-render's with the
        same changes: the same onset for each change, a residual below -100 dB."""
        for track in TRACKS:
            self.assertEqual(self.ardour_latency[track], self.render_latency,
                             f"Ardour reports a latency of {self.ardour_latency[track]} samples for the {track} build,"
                             f" corvane-render {self.render_latency}")
        self.assertEqual(self.render_latency, PLUGIN_LATENCY)
        for block in BLOCK_SIZES:
            label = "first" if block == REOPEN_BLOCK else f"block{block}"
            for track in TRACKS:
                with self.subTest(build=track, block=block):
                    exported = read_wav(self.exports[(label, track)][0])[1]
                    both, model_only, none = (self.renders[(track, name)] for name in ("both", "model", "none"))
                    lag = lag_of(exported[:, 0], both[:, 0])
                    self.assertEqual(lag, self.ardour_latency[track],
                                     f"{track}, {block}-sample blocks: Ardour's export is {lag} samples ahead of"
                                     f" corvane-render's output, not the plug-in's latency")
                    a, ref = self.aligned(exported, both, lag)
                    _, ref_model = self.aligned(exported, model_only, lag)
                    _, ref_none = self.aligned(exported, none, lag)
                    level = np.sqrt(np.mean(ref ** 2))
                    floor = level * 10 ** (ONSET_FLOOR_DB / 20)
                    residual = a - ref
                    residual_db = decibels(np.sqrt(np.mean(residual ** 2)) / level)
                    peak_db = decibels(np.max(np.abs(residual)) / level)
                    report = [f"{track:4} {block:5}-sample blocks: residual {residual_db:7.1f} dB rms,"
                              f" {peak_db:7.1f} dB peak (re the signal's rms)"]
                    for change, drawn, without in (("model Ember -> Flux", MODEL_AT, ref_none),
                                                   ("input 0 -> +6 dB", INPUT_AT, ref_model)):
                        expected = onset(ref, without, floor)
                        measured = onset(a, without, floor)
                        target = drawn + self.ardour_latency[track]
                        landed = None if measured is None or expected is None else target + measured - expected
                        report.append(f"    {change}: drawn at {drawn}, lands on input sample {landed}"
                                      f" (expected {target}); output differs from sample {measured}"
                                      f" (corvane-render: {expected})")
                        self.assertIsNotNone(expected, f"corvane-render's {change} changes nothing")
                        self.assertEqual(measured, expected,
                                         f"{track}, {block}-sample blocks: {change} drawn at sample {drawn} starts at"
                                         f" sample {measured} in Ardour's export, {expected} in corvane-render's: it"
                                         f" landed on input sample {landed} instead of {target}")
                    print("\n".join(report), file=sys.stderr)
                    self.assertLess(residual_db, RESIDUAL_LIMIT_DB, f"{track}, {block}-sample blocks")
                    self.assertLess(peak_db, RESIDUAL_LIMIT_DB + 20, f"{track}, {block}-sample blocks")

    def test_reopened_session_exports_the_same(self):
        """The session opened again exports bit for bit what it exported first, for both builds."""
        for track in TRACKS:
            with self.subTest(build=track):
                first = read_wav(self.exports[("first", track)][0])[1]
                again = read_wav(self.exports[("reopened", track)][0])[1]
                differing = np.flatnonzero((first != again).any(axis=1))
                print(f"{track:4} reopened at {REOPEN_BLOCK}-sample blocks: {len(differing)} samples differ"
                      f" from the first export", file=sys.stderr)
                self.assertEqual(first.shape, again.shape)
                self.assertEqual(len(differing), 0,
                                 f"{track}: the reopened session's export differs from sample {differing[:1]},"
                                 f" by up to {np.max(np.abs(first - again)):.3g}")

    def descriptors(self, track, label="reopened"):
        """{Ardour's title: descriptor fields} of the plug-in's control inputs, as the export script
        printed them, and {title: [values]} of the controls in the reopened session."""
        descriptors, values = {}, {}
        for line in self.exports[(label, track)][1]:
            fields = line.split()
            if fields[0] == "descriptor" and fields[1] == track:
                title = " ".join(fields[2:-6])
                descriptors.setdefault(title, []).append(
                    dict(zip(("enumeration", "integer_step", "toggled", "rangesteps", "lower", "upper"), fields[-6:])))
            elif fields[0] == "value" and fields[1] == track and fields[-1] != "none":
                values.setdefault(" ".join(fields[2:-1]), []).append(float(fields[-1]))
        return descriptors, values

    def test_lv2_parameters_are_control_ports_once_each(self):
        """Ardour lists each LV2 parameter once (a port, no second entry as a property), Model and
        the slopes as enumerations, the switches as toggles, and offers the same automation lanes
        as for the VST3 build; after the session is opened again the controls hold what was set."""
        descriptors, values = self.descriptors("LV2")
        print("LV2 controls as Ardour reads them: " + "; ".join(
            f"{title} enum {d[0]['enumeration']} toggled {d[0]['toggled']} {d[0]['lower']}..{d[0]['upper']}"
            f" = {values.get(title)}" for title, d in descriptors.items()), file=sys.stderr)
        kinds = {"Model": "enumeration", "Low Cut Slope": "enumeration", "High Cut Slope": "enumeration",
                 "Low Cut Enabled": "toggled", "High Cut Enabled": "toggled", "Velvet Raw": "toggled", "Flux Raw": "toggled"}
        for title in PARAMETER_NAMES:
            with self.subTest(parameter=title):
                self.assertEqual(len(descriptors.get(title, [])), 1, f"Ardour lists {title} {len(descriptors.get(title, []))} times")
                for kind in ("enumeration", "toggled"):
                    self.assertEqual(descriptors[title][0][kind], "true" if kinds.get(title) == kind else "false", kind)
        self.assertEqual(set(descriptors) - set(PARAMETER_NAMES), {"Enabled", "Free Wheeling"} & set(descriptors),
                         "no control besides the parameters and the wrapper's own")
        self.assertEqual(float(descriptors["Model"][0]["upper"]), 15.0)
        # What was set when the session was made, read back after reopening it.
        self.assertEqual(values["Saturation"], [50.0])
        print("Automation lanes Ardour offers: " + "; ".join(f"{track}: {', '.join(sorted(self.automatable[track]))}"
                                                            for track in TRACKS), file=sys.stderr)
        # (The wrapper's enabled and free-wheeling ports are Ardour's, hidden, both named "hidden".)
        automatable = {track: sorted(n for n in self.automatable[track] if n in PARAMETER_NAMES) for track in TRACKS}
        for track in TRACKS:
            self.assertEqual(len(automatable[track]), len(set(automatable[track])), f"{track}: a lane offered twice")
        self.assertEqual(automatable["LV2"], automatable["VST3"], "the same lanes in both builds")
        self.assertEqual(sorted(set(PARAMETER_NAMES) - set(automatable["LV2"])), ["Flux Raw", "Velvet Raw"])

    def test_vst3_choices_are_enumerations(self):
        """Ardour reads the VST3 Model and cut slopes as lists of their choices, and as enumerations
        where this Ardour can make a VST3 parameter one."""
        said = self.exports[("reopened", "VST3")][1]
        descriptors = {}
        for line in said:
            fields = line.split()
            if fields[0] == "descriptor" and fields[1] == "VST3":
                title = " ".join(fields[2:-6])
                descriptors[title] = dict(zip(("enumeration", "integer_step", "toggled", "rangesteps", "lower", "upper"),
                                              fields[-6:]))
        lanes = {name: self.default_interpolation.get(("VST3", name)) for name in ("model", "input")}
        for title, choices in LIST_PARAMETERS.items():
            with self.subTest(parameter=title):
                self.assertIn(title, descriptors, f"Ardour lists no VST3 parameter {title}: {sorted(descriptors)}")
                d = descriptors[title]
                print(f"VST3 {title}: enumeration {d['enumeration']}, integer step {d['integer_step']},"
                      f" {d['rangesteps']} steps, range {d['lower']}..{d['upper']}", file=sys.stderr)
                self.assertEqual(int(d["rangesteps"]), choices, f"Ardour counts {d['rangesteps']} choices for {title}")
        # Printed only: Ardour 7.3 draws steps only for switches, an LV2 enumeration port gets a line too.
        print(f"VST3 lanes as Ardour makes them (0 discrete, 1 linear): Model {lanes['model']},"
              f" Input {lanes['input']}", file=sys.stderr)
        if not ardour_has_vst3_scale_points():
            self.skipTest("this Ardour gives VST3 parameters no scale points, and its parameter descriptors drop the"
                          " enumeration flag without them: no VST3 parameter is an enumeration in it, list or not")
        for title in LIST_PARAMETERS:
            with self.subTest(parameter=title):
                self.assertEqual(descriptors[title]["enumeration"], "true", f"Ardour does not take {title} as an enumeration")


class OldLv2SessionTest(unittest.TestCase):
    """A session saved in Ardour with the LV2 build from before the parameters were control ports
    (tests/data/ardour-session-before-lv2-ports) opens in this build with its settings: the plug-in
    restores them from its state, and the ports, which the old session has no values for (Ardour
    sets them to their defaults), do not overwrite them; saved again, the state still holds them.
    Builds before the factory presets had bundles of their own also listed an empty "Default"
    preset (urn:corvane:saturator:preset1), which no longer exists: a session that names it as the
    last preset chosen opens all the same, with its own settings."""

    # (what the session names as the last preset chosen, the lv2 element's attributes to set)
    LAST_PRESETS = [
        ("none, as saved", {}),
        ('the removed "Default"', {"last-preset-uri": "urn:corvane:saturator:preset1", "last-preset-label": "Default",
                                   "parameter-changed-since-last-preset": "0"}),
    ]

    def test_old_session_opens_with_its_settings(self):
        directory = os.environ.get("CORVANE_LV2_BUNDLE_DIR")
        if not directory or not os.path.isdir(directory):
            raise unittest.SkipTest("CORVANE_LV2_BUNDLE_DIR does not name the folder of a built bundle")
        if not shutil.which(ARDOUR_LUA):
            raise unittest.SkipTest(f"{ARDOUR_LUA} is not installed")
        fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "ardour-session-before-lv2-ports")
        self.assertEqual(saved_lv2_parameters(fixture, OLD_SESSION_NAME, "LV2")["saturation"], 62.5, "the fixture itself")
        scratch = Scratch(os.path.abspath(directory), os.path.abspath(directory))
        try:
            for index, (last_preset, attributes) in enumerate(self.LAST_PRESETS):
                with self.subTest(last_preset=last_preset):
                    folder = os.path.join(scratch.directory, f"old-session-{index}")
                    shutil.copytree(fixture, folder)
                    session_file = os.path.join(folder, OLD_SESSION_NAME + ".ardour")
                    tree = ET.parse(session_file)
                    for name, value in attributes.items():
                        tree.getroot().find(".//Processor/lv2").set(name, value)
                    tree.write(session_file, encoding="UTF-8", xml_declaration=True)
                    for attempt in range(1, EXPORT_ATTEMPTS + 1):
                        code, said, err = scratch.lua("open-and-save.lua", _OPEN_AND_SAVE, folder, OLD_SESSION_NAME)
                        if "saved" in said:
                            break
                        self.assertLess(attempt, EXPORT_ATTEMPTS, f"ardour7-lua did not open and save the old session ({signal_exit(code)}): {err[-3000:]}")
                    controls = {line.split(None, 2)[2].rsplit(" ", 1)[0]: line.rsplit(" ", 1)[1]
                                for line in said if line.startswith("value LV2 ")}
                    print(f"\nthe old session's LV2 controls in this build (last preset: {last_preset}): {controls}", file=sys.stderr)
                    self.assertIn("Saturation", controls, "the parameters are control ports now")
                    saved = saved_lv2_parameters(folder, OLD_SESSION_NAME, "LV2")
                    for parameter, value in OLD_SESSION_SETTINGS.items():
                        self.assertAlmostEqual(saved[parameter], value, places=3, msg=parameter)
        finally:
            if os.environ.get("CORVANE_KEEP_SCRATCH") == "1":
                print(f"scratch folder: {scratch.directory}", file=sys.stderr)
            else:
                scratch.remove()


def make_old_session(lv2_dir, folder):
    """Makes the old session's fixture with the LV2 bundle in lv2_dir (an old build) in folder."""
    scratch = Scratch(os.path.abspath(lv2_dir), os.path.abspath(lv2_dir))
    try:
        code, said, err = scratch.lua("make-old-session.lua", _MAKE_OLD_SESSION, os.path.abspath(folder), OLD_SESSION_NAME)
        if "saved" not in said:
            raise SystemExit(f"ardour7-lua made no session ({signal_exit(code)}): {err}")
    finally:
        scratch.remove()


if __name__ == "__main__":
    if sys.argv[1:2] == ["make-old-session"]:
        make_old_session(*sys.argv[2:4])
    else:
        unittest.main()
