"""The LV2 build in Debian's Audacity 3.2, applied from Audacity's scripting pipe, against corvane-render.

One Audacity (tests/support/audacity_host.py) runs on a desktop of its own with a scratch
configuration (the scripting module mod-script-pipe enabled), ALSA's null device and an LV2_PATH
that holds copies of the built bundle and of the factory presets' bundle. It must start without
an "Incompatible plug-in(s)" dialog (or any window but its main one) and list the plug-in among
its effects.

Then, through the pipe, as a user's script would: a stereo test signal made here (a chord with a
little noise and a slow swell, different in each channel, 48 kHz, 32-bit float) is imported,
selected, processed by the plug-in's effect command and exported as a 32-bit float WAV, which must
equal corvane-render's render of the same file with the same settings to below -100 dB (residual rms
re the signal).

How settings reach an LV2 effect in Audacity 3.2.4: only through presets. The effect's command
("CorvaneSaturator:", Audacity's identifier for the plug-in's name) takes Key=Value pairs, but for
an LV2 effect it drops them (Audacity's generic settings visitor, which has no LV2 parameters,
takes the string and finds nothing to set) and applies the effect as last used, reporting success.
What works is Use_Preset: "User Preset:NAME" loads a user preset as Audacity keeps them in
pluginsettings.cfg (Key="value" for every control input port, the key being the port's lv2:name with
spaces made underscores, the value the port's own number, a choice's index; Audacity refuses a
preset that lacks a port or has one out of range), and "Factory Preset:NAME" an LV2 preset by its
label (through lilv; Audacity sets the control ports the preset lists and leaves the others as the
effect's last use left them). So the test writes each setting under test as a user preset (every
control input port: the defaults but for the settings), as the effect's dialog would save it,
before Audacity starts, and chooses it from the script; and it chooses the factory preset by label.

Audacity connects an LV2 plug-in's latency port to a dummy and does not compensate: what it applies
is the plug-in's latency late (110 samples at 48 kHz), as corvane-render's (uncompensated) output
is. The export must equal corvane-render's render sample for sample, and follow the input by the
plug-in's latency.

Audacity sets nothing but control input ports: while the plug-in's parameters are not control
ports, neither a user preset (no port to key it by) nor a factory preset changes the sound; the
checks fail saying so (the settings test names the control ports there are, the preset test finds
the result equal to the render at the defaults).

Calf Saturator (Debian's calf-plugins) goes through the same steps first, with a user preset and with
an LV2 preset the test writes into the LV2_PATH: if that fails, the harness or Audacity is at fault.

Environment: CORVANE_LV2_BUNDLE_DIR (the built LV2 bundle's folder), CORVANE_RENDER
(corvane-render), CORVANE_PRESETS_DIR (the build's presets folder; by default <build>/presets).
Skipped, with the reason, only when Audacity or its scripting module is not installed.
CORVANE_KEEP_SCRATCH=1 keeps the scratch folder and prints where it is.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from audacity_host import Audacity, AudacityError, audacity_installed, quoted  # noqa: E402
from host_session import HostSession, save_png  # noqa: E402
from ardour_automation_test import read_wav  # noqa: E402

URI = "urn:corvane:saturator"
NAME = "Corvane Saturator"
RATE = 48000
SECONDS = 1.5
RESIDUAL_LIMIT_DB = -100.0
AUDACITY_LATENCY = 110  # samples at 48 kHz: the plug-in's latency, which Audacity leaves in
PRESET = "Tape Drums"
PRESET_URI = URI + ":preset:tape-drums"

# The harness's own check, on a plug-in whose parameters have always been control ports: Calf
# Saturator (Debian's calf-plugins, no latency), with a preset of the test's own (a bundle written
# into the LV2_PATH, port values only, as lilv saves them). If this fails, Audacity or the harness
# is at fault, not the plug-in.
CONTROL_URI = "http://calf.sourceforge.net/plugins/Saturator"
CONTROL_NAME = "Calf Saturator"
CONTROL_SETTINGS = {"drive": 8.0, "blend": 3.0, "mix": 0.8}
# Audacity sets the ports a preset lists and leaves the others as the effect's last use left them
# (mix at 0.8 from the settings above, here): the preset lists mix too.
CONTROL_PRESET = ("Corvane Test Hot", {"drive": 9.5, "blend": -4.0, "level_in": 2.0, "mix": 1.0})
_CONTROL_PRESET_BUNDLE = """@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .

<urn:corvane:test:control-preset>
    a pset:Preset ;
    lv2:appliesTo <{uri}> ;
    rdfs:label "{label}" ;
    lv2:port {ports} .
"""

# The settings applied from a script, by parameter id (the port's symbol) as corvane-render's --set
# takes them, and the same as LV2 port values.
SETTINGS = [
    ("Ember at 60 %", [("model=Ember", "model", 1), ("saturation=60", "saturation", 60.0)]),
    ("Flux at 35 %, +4 dB in, 70 % mix",
     [("model=Flux", "model", 2), ("saturation=35", "saturation", 35.0), ("input=4", "input", 4.0),
      ("mix=70", "mix", 70.0)]),
]


def script_key(port_name):
    """The key Audacity's scripting gives a control port: its name, trimmed, with spaces, slashes,
    colons and equals signs made underscores."""
    return re.sub(r"[ /\\:=]", "_", port_name.strip())


def plugin_info(uri, lv2_path):
    """(the id under which Audacity keeps the LV2 plug-in's settings, [{symbol, name, minimum, maximum,
    default}] of its control input ports), from lv2info."""
    env = dict(os.environ, LV2_PATH=lv2_path)
    text = subprocess.run(["lv2info", uri], env=env, capture_output=True, text=True, timeout=60, check=True).stdout
    heading = lambda key: re.search(rf"^\t{key}:\s+(.*)$", text, re.MULTILINE).group(1).strip()
    plugin_id = f"Effect_LV2_{heading('Author')}_{heading('Name')}"
    ports = []
    for block in re.split(r"\n\tPort \d+:\n", text)[1:]:
        if "lv2core#ControlPort" not in block or "lv2core#InputPort" not in block:
            continue
        field = lambda key: (re.search(rf"^\t\t{key}:\s+(.*)$", block, re.MULTILINE) or [None, None])[1]
        ports.append({"symbol": field("Symbol"), "name": field("Name"),
                      "minimum": float(field("Minimum") or "nan"), "maximum": float(field("Maximum") or "nan"),
                      "default": float(field("Default") or "nan")})
    return plugin_id, ports


def preset_parameters(ports, values):
    """{key: value} for every control input port as Audacity keeps an LV2 effect's settings: the
    defaults but for the values given by symbol."""
    return {script_key(p["name"]): f"{values.get(p['symbol'], p['default']):.9g}" for p in ports}


def write_wav(path, audio, rate=RATE):
    """A 32-bit float WAV (WAVE_FORMAT_IEEE_FLOAT) of frames x channels."""
    data = np.asarray(audio, dtype="<f4").tobytes()
    channels = audio.shape[1]
    fmt = (3).to_bytes(2, "little") + channels.to_bytes(2, "little") + rate.to_bytes(4, "little") \
        + (rate * 4 * channels).to_bytes(4, "little") + (4 * channels).to_bytes(2, "little") + (32).to_bytes(2, "little")
    with open(path, "wb") as f:
        f.write(b"RIFF" + (4 + 8 + len(fmt) + 8 + len(data)).to_bytes(4, "little") + b"WAVE")
        f.write(b"fmt " + len(fmt).to_bytes(4, "little") + fmt + b"data" + len(data).to_bytes(4, "little") + data)


def make_signal():
    """A chord (110, 277 and 1,234 Hz, another mix in each channel) with a little noise, swelling from
    -30 to -3 dBFS, so the saturation works at every depth (the noise makes the lag unambiguous)."""
    t = np.arange(int(SECONDS * RATE)) / RATE
    swell = 10 ** ((-30 + 27 * t / SECONDS) / 20)
    left = 0.6 * np.sin(2 * np.pi * 110 * t) + 0.3 * np.sin(2 * np.pi * 277 * t) + 0.1 * np.sin(2 * np.pi * 1234 * t)
    right = 0.5 * np.sin(2 * np.pi * 110 * t + 1.0) + 0.2 * np.sin(2 * np.pi * 277 * t) + 0.3 * np.sin(2 * np.pi * 1234 * t + 2.0)
    noise = np.random.default_rng(32).uniform(-0.1, 0.1, (len(t), 2))
    return (np.stack([left, right], axis=1) + noise) * swell[:, None]


def decibels(ratio):
    return 20.0 * np.log10(ratio) if ratio > 0 else -np.inf


def lag_of(late, early):
    """The lag (samples) by which late follows early, from their cross-correlation (channels summed)."""
    a, b = late.sum(axis=1), early.sum(axis=1)
    n = len(a) + len(b)
    correlation = np.fft.irfft(np.fft.rfft(a, n) * np.conj(np.fft.rfft(b, n)), n)
    peak = int(np.argmax(np.abs(correlation)))
    return peak if peak < len(a) else peak - n


def residual_db(applied, reference, lag):
    """The rms of applied (shifted back by lag) minus reference, re the reference's rms, over the
    samples both cover."""
    a = applied[lag:] if lag >= 0 else applied
    r = reference if lag >= 0 else reference[-lag:]
    n = min(len(a), len(r))
    a, r = a[:n], r[:n]
    return decibels(np.sqrt(np.mean((a - r) ** 2)) / np.sqrt(np.mean(r ** 2)))


def presets_directory():
    directory = os.environ.get("CORVANE_PRESETS_DIR")
    if not directory:
        directory = os.path.join(os.environ["CORVANE_LV2_BUNDLE_DIR"], "..", "..", "..", "..", "presets")
    return os.path.join(directory, "lv2")


class AudacityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not audacity_installed():
            raise unittest.SkipTest("Debian's audacity (with its mod-script-pipe module) is not installed")
        bundle_dir = os.environ.get("CORVANE_LV2_BUNDLE_DIR")
        cls.render = os.environ.get("CORVANE_RENDER")
        if not bundle_dir or not os.path.isdir(bundle_dir) or not cls.render:
            raise AssertionError("CORVANE_LV2_BUNDLE_DIR and CORVANE_RENDER must name the built LV2 bundle's "
                                 "folder and corvane-render")
        # A folder under /var/tmp: Audacity gets a private /tmp (for its scripting pipes).
        cls.session = HostSession(jack=False, parent="/var/tmp",
                                  keep_directory=os.environ.get("CORVANE_KEEP_SCRATCH") == "1")
        cls.session.__enter__()
        try:
            cls._prepare(bundle_dir)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def _prepare(cls, bundle_dir):
        scratch = cls.session.directory
        # Copies, so a build running meanwhile changes nothing under the test; and the control
        # plug-in's preset. Outside the session's folder: with its LV2_PATH in the folder that is
        # also its working directory and holds its private /tmp, Audacity 3.2.4 crashes in lilv
        # (lilv_world_load_bundle) while it looks for plug-ins at start-up.
        cls.lv2_path = tempfile.mkdtemp(prefix="corvane-audacity-lv2-", dir="/var/tmp")
        os.rmdir(cls.lv2_path)
        shutil.copytree(bundle_dir, cls.lv2_path)
        presets = presets_directory()
        if os.path.isdir(presets):
            for entry in os.listdir(presets):
                shutil.copytree(os.path.join(presets, entry), os.path.join(cls.lv2_path, entry))
        label, values = CONTROL_PRESET
        control_presets = os.path.join(cls.lv2_path, "corvane-test-control-preset.lv2")
        os.makedirs(control_presets)
        with open(os.path.join(control_presets, "manifest.ttl"), "w") as f:
            f.write(_CONTROL_PRESET_BUNDLE.format(uri=CONTROL_URI, label=label, ports=" , ".join(
                f'[ lv2:symbol "{symbol}" ; pset:value {value!r} ]' for symbol, value in values.items())))
        # What Audacity sees: the scratch folder, then (Audacity adds them itself) the system's.
        cls.search_path = cls.lv2_path + ":/usr/lib/lv2"
        cls.plugins = {uri: plugin_info(uri, cls.search_path) for uri in (URI, CONTROL_URI)}
        cls.input = os.path.join(scratch, "input.wav")
        write_wav(cls.input, make_signal())
        cls.audacity = Audacity(cls.session, cls.search_path)
        # The settings under test as user presets (see the module's text).
        for uri, label, values in [(CONTROL_URI, "control-settings", CONTROL_SETTINGS)] + [
                (URI, label, {symbol: value for _, symbol, value in settings}) for label, settings in SETTINGS]:
            plugin_id, ports = cls.plugins[uri]
            if set(values) <= {p["symbol"] for p in ports}:
                cls.audacity.add_user_preset(plugin_id, label, preset_parameters(ports, values))
        cls.start_seconds = cls.audacity.start()
        cls.commands = json.loads(cls.audacity.command("GetInfo: Type=Commands Format=JSON"))
        # After a first reply Audacity's event loop has run: a dialog shown at start-up is there.
        cls.startup_titles = cls.audacity.window_titles()

    @classmethod
    def tearDownClass(cls):
        audacity = getattr(cls, "audacity", None)
        if audacity:
            audacity.stop()
        if cls.session.keep_directory:
            print(f"scratch folders: {cls.session.directory}, {getattr(cls, 'lv2_path', '-')}", file=sys.stderr)
        else:
            shutil.rmtree(getattr(cls, "lv2_path", None) or cls.session.directory, ignore_errors=True)
        cls.session.stop()

    # -- helpers ----------------------------------------------------------------------------
    def effect(self, name):
        """Audacity's command for a plug-in, from the commands it lists."""
        found = [c for c in self.commands if c.get("name") == name]
        self.assertEqual(len(found), 1, f"Audacity's commands named {name}: {found}")
        return found[0]["id"]

    def apply(self, name, label, arguments):
        """Imports the test signal into an empty project, applies a plug-in's effect command with the
        arguments to all of it and exports; returns the exported audio."""
        out = os.path.join(self.session.directory, re.sub(r"\W+", "-", label) + ".wav")
        a = self.audacity
        a.command("SelectAll:")
        a.command("RemoveTracks:")
        a.command(f"Import2: Filename={quoted(self.input)}")
        a.command("SelectAll:")
        try:
            a.command(f"{self.effect(name)}: {arguments}", timeout=120)
        except AudacityError as error:
            save_png(self.session.screenshot(), out[:-4] + "-screen.png")
            a.dismiss_dialogs()
            raise AssertionError(f"{label}: Audacity did not apply {name}: {error}") from None
        a.command(f"Export2: Filename={quoted(out)} NumChannels=2")
        rate, audio = read_wav(out)
        self.assertEqual(rate, RATE)
        return audio

    def reference(self, plugin, label, arguments):
        """corvane-render's render of the test signal through a plug-in (bundle or URI), in
        LV2_PATH as Audacity has it."""
        out = os.path.join(self.session.directory, "render-" + re.sub(r"\W+", "-", label) + ".wav")
        env = dict(self.session.environment(), LV2_PATH=self.search_path)
        result = subprocess.run([self.render, plugin, "--in", self.input, "--out", out, *arguments],
                                capture_output=True, text=True, timeout=120, env=env)
        self.assertEqual(result.returncode, 0, f"corvane-render: {result.stderr[-2000:]}")
        return read_wav(out)[1]

    def user_preset(self, uri, label, values):
        """The Use_Preset argument for the user preset written for these settings. Fails, naming the
        ports there are, when a setting is not a control input port (Audacity sets nothing else)."""
        symbols = [p["symbol"] for p in self.plugins[uri][1]]
        missing = [s for s in values if s not in symbols]
        self.assertEqual(missing, [], f"{uri} has no LV2 control input port {missing}, and Audacity sets "
                                      f"nothing else; its control inputs: {symbols}")
        return f"Use_Preset={quoted('User Preset:' + label)}"

    def assertSameSound(self, label, applied, reference, unchanged, latency):
        """applied is reference, to below the limit, and as late as the plug-in's latency (Audacity
        does not compensate it, nor does corvane-render's output); a result that is the render at the
        defaults says that the settings did not arrive."""
        residual = residual_db(applied, reference, 0)
        at_defaults = residual_db(applied, unchanged, 0)
        late = lag_of(applied, make_signal())
        print(f"\n[{label}] residual {residual:.1f} dB (against the render at the defaults {at_defaults:.1f} dB); "
              f"{late} samples late", flush=True)
        if residual > RESIDUAL_LIMIT_DB and at_defaults < RESIDUAL_LIMIT_DB:
            self.fail(f"{label}: Audacity applied the plug-in at its defaults ({at_defaults:.1f} dB from that "
                      f"render, {residual:.1f} dB from the settings'): the settings did not reach it")
        self.assertLess(residual, RESIDUAL_LIMIT_DB, label)
        self.assertEqual(late, latency, f"{label}: how late Audacity's result is")

    # -- tests ------------------------------------------------------------------------------
    def test_starts_without_a_dialog_and_lists_the_effect(self):
        print(f"\nAudacity up in {self.start_seconds:.1f} s; windows {self.startup_titles}", flush=True)
        self.assertEqual(self.startup_titles, ["Audacity"], "Audacity's windows at start-up (an "
                         "\"Incompatible plug-in(s)\" dialog names a plug-in that Audacity could not load)")
        # Registered and enabled: the LV2 plug-in with this URI is in the Effect menu.
        menus = json.loads(self.audacity.command("GetInfo: Type=Menus Format=JSON"))
        ours = [m for m in menus if m.get("id", "").startswith("Effect_LV2_") and m["id"].endswith("_" + URI)]
        self.assertEqual([m["label"] for m in ours], [NAME + "..."], "the plug-in's entries in Audacity's menus")
        self.effect(NAME)

    def test_the_harness_on_a_plugin_with_control_ports(self):
        """Calf Saturator, with settings and with a preset, equals corvane-render's render of it."""
        unchanged = self.reference(CONTROL_URI, "control-defaults", [])
        applied = self.apply(CONTROL_NAME, "control-settings",
                             self.user_preset(CONTROL_URI, "control-settings", CONTROL_SETTINGS))
        reference = self.reference(CONTROL_URI, "control-settings",
                                   [a for k, v in CONTROL_SETTINGS.items() for a in ("--set", f"{k}={v!r}")])
        # Calf Saturator reports no latency; its output correlates best with its input a sample late.
        self.assertSameSound("Calf Saturator, settings", applied, reference, unchanged, lag_of(reference, make_signal()))

        label, values = CONTROL_PRESET
        applied = self.apply(CONTROL_NAME, "control-preset", f"Use_Preset={quoted('Factory Preset:' + label)}")
        reference = self.reference(CONTROL_URI, "control-preset", ["--preset", "urn:corvane:test:control-preset"])
        self.assertSameSound("Calf Saturator, preset", applied, reference, unchanged, lag_of(reference, make_signal()))

    def test_settings_from_a_script_sound_as_corvane_render_renders_them(self):
        unchanged = self.reference(self.bundle(), "defaults", [])
        for label, settings in SETTINGS:
            with self.subTest(label):
                arguments = self.user_preset(URI, label, {symbol: value for _, symbol, value in settings})
                applied = self.apply(NAME, label, arguments)
                reference = self.reference(self.bundle(), label, [a for text, _, _ in settings for a in ("--set", text)])
                self.assertSameSound(label, applied, reference, unchanged, AUDACITY_LATENCY)

    def test_a_factory_preset_sounds_as_the_preset_says(self):
        unchanged = self.reference(self.bundle(), "defaults", [])
        applied = self.apply(NAME, PRESET, f"Use_Preset={quoted('Factory Preset:' + PRESET)}")
        reference = self.reference(self.bundle(), PRESET, ["--preset", PRESET_URI])
        self.assertSameSound(PRESET, applied, reference, unchanged, AUDACITY_LATENCY)

    def bundle(self):
        return os.path.join(self.lv2_path, NAME + ".lv2")


if __name__ == "__main__":
    unittest.main(verbosity=2)
