"""The plug-in's window in Ardour 7, with the LV2 and the VST3 build, as a user meets it.

One Ardour runs for the whole class, on a private desktop (tests/support/host_session.py) with a
session made beforehand by ardour7-lua: a track "LV2" with the LV2 build and a track "VST3" with the
VST3 build, on Ardour's own "None (Dummy)" audio backend, whose sine wave both tracks hear. For each build the test opens the plug-in
window from the mixer strip (a double-click, as a user does), checks that it is the editor's
picture, clicks "Ember" and drags the big knob with real X input, saves the session with Ctrl+S and
reads the saved plug-in state back from the session folder. Then it closes and reopens the window
a few times: each opening draws again and no X error reaches Ardour's stderr.

Then, for each build, the presets as a user meets them in Ardour's own preset combo, above the
plug-in's editor: the menu lists the ten factory presets and nothing else; choosing "Tape Drums" and
then "Bass Grit" shows each preset's model in the window and puts all its settings in the saved
session, and the window answers a click after each (Ardour loads a preset on its GUI thread, so a
plug-in that blocks there freezes Ardour); a user preset saved with the "+" beside the combo comes
back after another preset. Every wait has a timeout, and a wait that times out says what Ardour's
GUI thread was doing.

A second Ardour with its GUI scaling at 200 % opens each build's window: it is twice the editor's
logical size, and a click on a model segment where it is drawn selects that model.

And what Ardour records from each window, in a third Ardour with a session of its own whose
plug-ins' Saturation and Model lanes start in Touch mode (with such lanes, Ardour does not pass a
preset's model to the window): with the transport rolling (the space key) a drag of the big knob
and a press held on a model segment, saved while held, must land in the lanes of the saved session
as the window showed them: the drag as a run of points that reaches the saturation saved at its
end, the model as a point with the new model from the press on. The LV2 window writes the plug-in's
control ports through Ardour inside LV2 UI touch gestures, the VST3 window makes its changes inside
the host's edit gestures. With the transport stopped and the LV2 Saturation lane armed (Touch), a
drag of the knob still moves it.

Ardour destroys a closed LV2 window but only hides a closed VST3 one. Figures are printed, not
asserted: time from the double-click to the first frame, Ardour's memory over the cycles, and
Ardour's CPU with the window shown and closed. Each opening of the LV2 window starts threads (the
OpenGL thread, Mesa's rasteriser threads) to which glibc gives malloc arenas of their own, and what
they free stays resident there: Ardour's memory then climbs in steps of about 31 MB and levels
off. With MALLOC_ARENA_MAX=1 in the environment (Ardour inherits it) the figure shows what stays
allocated.

Environment: CORVANE_LV2_BUNDLE_DIR and CORVANE_VST3_BUNDLE_DIR name the folders that hold the built
bundles; CORVANE_PRESETS_DIR the build's factory presets (its vst3/ and lv2/ folders; by default
<build>/presets, four folders up from the LV2 bundle's folder <build>/source/CorvaneSaturator_artefacts/
<config>/LV2); without them the preset tests are skipped. CORVANE_ARDOUR_CYCLES the close/reopen cycles per build (default 3);
CORVANE_ARDOUR_SCREENSHOTS a folder for a PNG of each window.
"""

import contextlib
import math
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from host_session import Ardour, HostSession, HostSessionError, cpu_share, resident_memory_kib, save_png, wait_for  # noqa: E402
from preset_table import MODELS, read_presets  # noqa: E402
from jalv_editor_test import EMBER_ACCENT, EMBER_SEGMENT, LUSTRE_ACCENT, SATURATION_DIAL, Editor, first_frame_drawn, has_drawn  # noqa: E402

URI = "urn:corvane:saturator"
TRACKS = [("LV2", URI, "LV2"), ("VST3", "Corvane Saturator", "VST3")]
EMBER = 1.0
FLUX_ACCENT = (0xB8, 0x94, 0xFF)
VELVET_ACCENT = (0xF0, 0xA6, 0xB8)
ACCENTS = {"Lustre": LUSTRE_ACCENT, "Ember": EMBER_ACCENT, "Flux": FLUX_ACCENT, "Velvet": VELVET_ACCENT}
VENDOR, PRODUCT = "Corvane Audio", "Corvane Saturator"
LV2_PRESET_BUNDLE = "Corvane Saturator Presets.lv2"
USER_PRESET = "Studio Take"  # listed between "Parallel Crunch" and "Tape Drums"
ANSWER_SECONDS = 10  # for what a user sees after a click: Ardour answers well within a second
# The model selector's segments on the design canvas, left to right in the choices' order; the model
# parameter has 16 slots (the unused ones reserved), so a VST3 host sees choice i as i / 15.
MODEL_SEGMENTS = {model: (258 + 148 * i, 124) for i, model in enumerate(MODELS)}
MODEL_SLOTS = 16
TOUCH_LANES = [(track, lane) for track in ("LV2", "VST3") for lane in ("Saturation", "Model")]  # in Touch mode from the start
# A lane's values per unit of the control: a VST3 parameter's are normalised, an LV2 port's plain
# (saturation in %, the model's choice index).
LANE_UNITS = {"VST3": {"Saturation": 100.0, "Model": MODEL_SLOTS - 1}, "LV2": {"Saturation": 1.0, "Model": 1.0}}
HOLD_SECONDS = 0.25  # how long a hand holds a click on a model segment
TITLE_BAR = 20  # openbox's, above a window's client area
CPU_SECONDS = 3.0


def bundle_directory(variable):
    directory = os.environ.get(variable)
    if not directory or not os.path.isdir(directory):
        raise unittest.SkipTest(f"{variable} does not name the folder of a built bundle")
    return os.path.abspath(directory)


def presets_directory():
    """The folder of the build's factory presets (vst3/*.vstpreset and lv2/<presets bundle>), or None."""
    directory = os.environ.get("CORVANE_PRESETS_DIR")
    if not directory and os.environ.get("CORVANE_LV2_BUNDLE_DIR"):
        directory = os.path.join(os.environ["CORVANE_LV2_BUNDLE_DIR"], "..", "..", "..", "..", "presets")
    if directory and os.path.isdir(os.path.join(directory, "vst3")) \
            and os.path.isdir(os.path.join(directory, "lv2", LV2_PRESET_BUNDLE)):
        return os.path.abspath(directory)
    return None


def model_of(settings):
    return MODELS[round(settings["model"])]


def megabytes(kib):
    return kib / 1024


class ArdourDesktop(unittest.TestCase):
    """One Ardour for a class's tests, on a private desktop, with a track per entry of `tracks`."""
    tracks = TRACKS
    touch = ()  # (track, control) pairs whose lanes are in Touch mode from the start
    with_presets = True
    ui_scale = 1.0  # Ardour's GUI scaling
    screen = (1600, 1200)

    @classmethod
    def setUpClass(cls):
        if not shutil.which("ardour") or not shutil.which("ardour7-lua"):
            raise unittest.SkipTest("Ardour 7 is not installed (Debian: apt-get install ardour)")
        lv2, vst3 = bundle_directory("CORVANE_LV2_BUNDLE_DIR"), bundle_directory("CORVANE_VST3_BUNDLE_DIR")
        cls.cycles = int(os.environ.get("CORVANE_ARDOUR_CYCLES", "3"))
        cls.screenshots = os.environ.get("CORVANE_ARDOUR_SCREENSHOTS")
        cls.presets = presets_directory() if cls.with_presets else None
        cls.models = {track[0]: "Lustre" for track in cls.tracks}  # what each track's plug-in shows now
        cls.unanswered = None  # set when Ardour stops answering: the tests after it fail at once
        lv2_path = lv2 + (":" + os.path.join(cls.presets, "lv2") if cls.presets else "")
        cls.session = HostSession(screen=cls.screen, jack=False, lv2_path=lv2_path)
        cls.session.__enter__()
        try:
            cls.ardour = Ardour(cls.session, cls.tracks, vst3, device="Sine Wave", touch=cls.touch, ui_scale=cls.ui_scale)
            cls.ardour.failure_folder = cls.screenshots
            if cls.presets:
                cls.ardour.add_vst3_presets(os.path.join(cls.presets, "vst3"), VENDOR, PRODUCT)
            started = cls.ardour.start()
            cls.ardour.show_mixer()
            print(f"\n[ardour] main window after {started:.1f} s", flush=True)
        except BaseException:
            cls.session.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            code = cls.ardour.quit()
            print(f"[ardour] quit with {code}", flush=True)
        finally:
            cls.session.stop()

    def setUp(self):
        if self.unanswered:
            self.fail(f"Ardour stopped answering in an earlier test: {self.unanswered}")

    def open(self, track, accent=None):
        """Opens the track's plug-in window from the mixer strip; returns (editor, seconds from the
        double-click to the editor's first drawn frame, in the given model's colours, by default
        those of the model the track's plug-in has now)."""
        accent = accent or ACCENTS[self.models[track]]
        clicked = time.monotonic()
        window = self.ardour.open_editor(track)
        self.session.park_pointer()
        editor = Editor(self.session, window)
        self.ardour._wait(lambda: first_frame_drawn(editor, accent), 20, 0.05, f"the first frame of the {track} editor")
        return editor, time.monotonic() - clicked

    def save_pictures(self, track, editor):
        """The plug-in window with its title bar, and the window beside the mixer it came from."""
        os.makedirs(self.screenshots, exist_ok=True)
        x, y, width, height = self.session.geometry(editor.host_window)
        save_png(self.session.screenshot((x, y - TITLE_BAR, width, height + TITLE_BAR)),
                 os.path.join(self.screenshots, f"ardour-{track.lower()}.png"))
        main_x, main_y, main_width, main_height = self.session.geometry(self.ardour.main_window)
        screen_width, screen_height = self.session.screen
        self.session.xdotool("windowmove", editor.host_window, screen_width - width - 10, main_y + 2 * TITLE_BAR)
        time.sleep(1.0)
        x, y, width, height = self.session.geometry(editor.host_window)
        box = (main_x, main_y - TITLE_BAR, x + width - main_x, max(y + height, main_y + main_height) - main_y + TITLE_BAR)
        save_png(self.session.screenshot(box), os.path.join(self.screenshots, f"ardour-{track.lower()}-mixer.png"))
        editor.refresh()

    def assertNoXErrors(self):
        self.assertEqual(self.ardour.x_errors(), [], "X errors on Ardour's stderr")

    @contextlib.contextmanager
    def answering(self, track, step):
        """A step after which Ardour must answer: when one of its waits times out, the test fails
        saying what Ardour's GUI thread was doing (an Ardour that answers sleeps in poll, waiting for
        events; one frozen inside the plug-in waits elsewhere, on a lock)."""
        try:
            yield
        except (HostSessionError, subprocess.TimeoutExpired) as error:
            gui = self.ardour.gui_thread()
            type(self).unanswered = f"[{track}] {step}: {error} (Ardour's GUI thread: {gui})"
            self.fail(f"Ardour did not answer after: {step}. {error}. Ardour's GUI thread: {gui}"
                      f"{'' if 'poll' in gui or gui == 'running' else ' (not in its event loop: frozen?)'}")

    def shows(self, editor, model, step):
        """Waits until the window shows a model's colours; returns the seconds it took."""
        started = time.monotonic()
        self.ardour._wait(lambda: has_drawn(editor, editor.shot(), ACCENTS[model]), ANSWER_SECONDS, 0.05,
                          f"the plug-in window to show {model}'s colours after {step}")
        return time.monotonic() - started



class ArdourEditorTest(ArdourDesktop):
    def check_build(self, track):
        # Ardour runs the bundle under test, not an installed copy.
        editor, first_frame = self.open(track)
        ours = bundle_directory(f"CORVANE_{track}_BUNDLE_DIR")
        modules = [m for m in self.ardour.loaded_modules() if m.endswith(".so") and f".{track.lower()}/" in m]
        self.assertTrue(modules and all(m.startswith(ours + "/") for m in modules), modules)

        # A click on Ember and a drag up on the big knob, saved with the session.
        self.session.click(*editor.point(EMBER_SEGMENT))
        start = editor.point(SATURATION_DIAL)
        self.session.drag(start, (start[0], start[1] - round(120 * editor.scale)))
        self.session.park_pointer()
        wait_for(lambda: has_drawn(editor, editor.shot(), EMBER_ACCENT), 5, what="Ember's colours")
        self.models[track] = "Ember"
        self.ardour.save()
        saved = self.ardour.saved_parameters(track)
        self.assertEqual(saved["model"], EMBER)
        self.assertGreaterEqual(saved["saturation"], 20.0)
        if self.screenshots:
            self.save_pictures(track, editor)

        # What the window costs Ardour while it shows (the glow follows the backend's sine) and
        # once the user has closed it: Ardour destroys a closed LV2 window but only hides a VST3 one.
        shown, shown_threads = cpu_share(self.ardour.process.pid, CPU_SECONDS)
        self.ardour.close_editor(track)
        time.sleep(1.0)
        closed, closed_threads = cpu_share(self.ardour.process.pid, CPU_SECONDS)
        busiest = lambda threads: ", ".join(f"{name} {share * 100:.0f} %" for name, share in threads[:3])
        print(f"\n[ardour {track}] Ardour's CPU with the editor shown: {shown * 100:.0f} % of a core ({busiest(shown_threads)})"
              f"\n[ardour {track}] Ardour's CPU with the editor closed ({'hidden' if track == 'VST3' else 'destroyed'}):"
              f" {closed * 100:.0f} % ({busiest(closed_threads)}); machine load {os.getloadavg()[0]:.1f}", flush=True)

        # Reopen and close: each opening draws, no X error; Ardour's memory printed per cycle.
        first_frames, memory = [first_frame], [resident_memory_kib(self.ardour.process.pid)]
        for _ in range(self.cycles):
            editor, first_frame = self.open(track, EMBER_ACCENT)
            first_frames.append(first_frame)
            time.sleep(0.5)
            self.ardour.close_editor(track)
            time.sleep(1.0)
            memory.append(resident_memory_kib(self.ardour.process.pid))
        per_cycle = lambda values: (values[-1] - values[0]) / (len(values) - 1) if len(values) > 1 else 0
        later_half = memory[len(memory) // 2:]
        print(f"[ardour {track}] first frame after the double-click (s): {', '.join(f'{t:.2f}' for t in first_frames)}"
              f"\n[ardour {track}] Ardour's RSS after each close (MiB): {', '.join(f'{megabytes(m):.1f}' for m in memory)}"
              f"\n[ardour {track}] growth per cycle after the first: {megabytes(per_cycle(memory[1:])):.2f} MiB,"
              f" over the last {len(later_half) - 1}: {megabytes(per_cycle(later_half)):.2f} MiB", flush=True)
        self.assertTrue(self.ardour.process.running(), "Ardour is still running")
        self.assertNoXErrors()

    # -- presets through Ardour's preset combo ----------------------------------------------
    def choose_preset(self, editor, name, listed):
        """Chooses a preset from Ardour's preset combo, as a user does; the menu must list exactly
        `listed` (Ardour sorts the entries by name). Returns the seconds from the click on the entry
        to the window showing the preset's model."""
        menu, rows = self.ardour.open_preset_menu(editor.host_window, editor.plugin_window)
        if len(rows) != len(listed):
            self.ardour.close_menu()
            self.fail(f"Ardour's preset menu lists {len(rows)} entries, expected {len(listed)}: {', '.join(listed)}")
        self.ardour.choose_from_menu(menu, rows[listed.index(name)])
        return self.shows(editor, self.expected_model[name], f'choosing "{name}"')

    def assertSettings(self, saved, expected, what):
        differing = {p: (saved.get(p), value) for p, value in expected.items()
                     if p not in saved or not math.isclose(saved[p], value, rel_tol=1e-4, abs_tol=0.051)}
        self.assertEqual(differing, {}, f"{what}: (saved, expected) for each parameter that differs")

    def check_presets(self, track):
        if not self.presets:
            self.skipTest("no factory presets: set CORVANE_PRESETS_DIR or build them (<build>/presets)")
        factory = read_presets()
        self.expected_model = {name: model_of(settings) for name, settings in factory.items()}
        listed = sorted(factory)
        started = time.monotonic()
        editor, _ = self.open(track)
        times = {}

        # A factory preset from the combo: the window shows its model, the saved session holds all
        # its settings, and the window still answers a click (a frozen Ardour would draw nothing).
        with self.answering(track, 'choosing "Tape Drums" from the preset combo'):
            times["Tape Drums"] = self.choose_preset(editor, "Tape Drums", listed)
            self.models[track] = "Flux"
            self.ardour.save()
        self.assertSettings(self.ardour.saved_parameters(track), factory["Tape Drums"], '"Tape Drums" in the saved session')
        with self.answering(track, 'a click on Ember after "Tape Drums"'):
            self.session.click(*editor.point(EMBER_SEGMENT))
            self.session.park_pointer()
            times["Ember after it"] = self.shows(editor, "Ember", "a click on Ember")
            self.models[track] = "Ember"

        # A second factory preset after the first.
        with self.answering(track, 'choosing "Bass Grit" from the preset combo'):
            times["Bass Grit"] = self.choose_preset(editor, "Bass Grit", listed)
            self.models[track] = "Velvet"
            self.ardour.save()
        self.assertSettings(self.ardour.saved_parameters(track), factory["Bass Grit"], '"Bass Grit" in the saved session')

        # A sound of the user's own, saved as a user preset with the "+" beside the combo; another
        # preset, then the user's again: its settings are back.
        with self.answering(track, f'saving the user preset "{USER_PRESET}"'):
            self.session.click(*editor.point(EMBER_SEGMENT))
            start = editor.point(SATURATION_DIAL)
            self.session.drag(start, (start[0], start[1] - round(60 * editor.scale)))
            self.session.park_pointer()
            self.shows(editor, "Ember", "a click on Ember and a drag of the big knob")
            self.models[track] = "Ember"
            self.ardour.save()
            own = self.ardour.saved_parameters(track)
            self.ardour.add_preset(editor.host_window, editor.plugin_window, USER_PRESET)
        self.assertNotEqual(own["saturation"], factory["Bass Grit"]["saturation"], "the drag changed the saturation")
        self.expected_model[USER_PRESET] = "Ember"
        listed = sorted(listed + [USER_PRESET])
        with self.answering(track, f'choosing "Tape Drums", then the user preset "{USER_PRESET}"'):
            times["Tape Drums again"] = self.choose_preset(editor, "Tape Drums", listed)
            self.models[track] = "Flux"
            times[USER_PRESET] = self.choose_preset(editor, USER_PRESET, listed)
            self.models[track] = "Ember"
            self.ardour.save()
        self.assertSettings(self.ardour.saved_parameters(track), own, f'the user preset "{USER_PRESET}" in the saved session')

        with self.answering(track, "closing the plug-in window"):
            self.ardour.close_editor(track)
        self.assertTrue(self.ardour.process.running(), "Ardour is still running")
        self.assertNoXErrors()
        print(f"\n[ardour {track}] from the click on a preset's entry (or on Ember) to the window showing its model (s): "
              + ", ".join(f"{name} {seconds:.2f}" for name, seconds in times.items())
              + f"\n[ardour {track}] the preset steps took {time.monotonic() - started:.1f} s", flush=True)

    def test_lv2_presets_from_ardours_combo_load_and_ardour_answers(self):
        self.check_presets("LV2")

    def test_vst3_presets_from_ardours_combo_load_and_ardour_answers(self):
        self.check_presets("VST3")

    def test_lv2_window_draws_saves_a_change_and_reopens(self):
        self.check_build("LV2")

    def test_vst3_window_draws_saves_a_change_and_reopens(self):
        self.check_build("VST3")


class ArdourScaledEditorTest(ArdourDesktop):
    """Ardour with its GUI scaling at 200 %: both builds' windows open at twice their logical size,
    drawn at that resolution, and a click lands on the model segment drawn under it."""
    ui_scale = 2.0
    screen = (2600, 1900)
    with_presets = False

    def check_scaled(self, track):
        editor, _ = self.open(track)
        self.assertAlmostEqual(editor.scale, 2.0, delta=0.02, msg=f"window {editor.box[2]} x {editor.box[3]}")
        self.session.click(*editor.point(EMBER_SEGMENT))
        self.session.park_pointer()
        wait_for(lambda: has_drawn(editor, editor.shot(), EMBER_ACCENT), 5, what="Ember's colours at 200 %")
        self.models[track] = "Ember"
        self.ardour.save()
        self.assertEqual(self.ardour.saved_parameters(track)["model"], EMBER)
        if self.screenshots:
            os.makedirs(self.screenshots, exist_ok=True)
            save_png(editor.shot(), os.path.join(self.screenshots, f"ardour-{track.lower()}-200.png"))
        self.ardour.close_editor(track)
        self.assertNoXErrors()

    def test_lv2_window_at_200_percent(self):
        self.check_scaled("LV2")

    def test_vst3_window_at_200_percent(self):
        self.check_scaled("VST3")


class ArdourTouchAutomationTest(ArdourDesktop):
    """An Ardour of its own, whose plug-ins' Saturation and Model lanes are in Touch mode from the
    start: Touch lanes change how Ardour applies a preset chosen from its combo (the preset's model
    does not reach the window), so the preset tests run without them. The LV2 window writes its
    changes to the plug-in's control ports inside touch gestures (LV2's UI touch feature), as the
    VST3 window makes them inside the host's edit gestures."""
    touch = TOUCH_LANES
    with_presets = False

    def recorded(self, before, after, name):
        """The points of a lane that the saved session holds now and did not hold before."""
        state, points = after[name]
        self.assertEqual(state, "Touch", f"the {name} lane's automation mode")
        return [point for point in points if point not in before[name][1]]

    def check_touch_automation(self, track):
        """With the Saturation and Model lanes in Touch mode and the transport rolling, Ardour records
        what a user does in the window: a drag of the big knob, and a click held on a model segment.
        The window opens a host gesture on the press, sets the model there, and closes the gesture
        on the release, so the Model lane holds the new model for as long as the press lasts (a
        gesture that opened and closed at the release left Ardour one point with the old model).
        While a press is held the session is saved (Ctrl+S): the plug-in state saved then is what the
        window shows, and the lanes must reach it. After a release Ardour's Touch mode returns a lane
        to what it held before the touch, and plays that back into the plug-in."""
        editor, _ = self.open(track)
        old = self.models[track]
        new = "Flux" if old != "Flux" else "Velvet"
        # The window away from the main window's clocks, which tell whether the transport rolls.
        main_x, main_y, _, _ = self.session.geometry(self.ardour.main_window)
        self.session.xdotool("windowmove", editor.host_window, main_x + 40, main_y + 110)
        self.ardour._wait(lambda: self.session.geometry(editor.host_window)[1] >= main_y + 100, 5, 0.05,
                          "the plug-in window to move below Ardour's toolbar")
        editor.refresh()
        self.ardour.save()
        before, before_saturation = self.ardour.automation_lanes(track), self.ardour.saved_parameters(track)["saturation"]
        up = before_saturation < 50.0  # the drag goes where the knob has room
        started = time.monotonic()
        seen = {}  # what happened when, in seconds after the transport started

        self.ardour.roll()
        rolled = time.monotonic()
        mark = lambda what: seen.__setitem__(what, time.monotonic() - rolled)
        held = [False]  # a button that a failing step leaves down is released below

        def press():
            self.session.xdotool("mousedown", 1)
            held[0] = True

        def release():
            self.session.xdotool("mouseup", 1)
            held[0] = False
        try:
            self.session.activate(editor.host_window)
            time.sleep(0.5)
            # A slow drag of the big knob; at its end, still held, the session saved.
            start = editor.point(SATURATION_DIAL)
            self.session.move_pointer(*start)
            mark("drag pressed")
            press()
            for i in range(1, 21):
                self.session.move_pointer(start[0], start[1] + round((-4 if up else 4) * i * editor.scale))
                time.sleep(0.03)
            time.sleep(0.2)
            mark("drag held")
            self.ardour.save(keep_focus=True)
            held_saturation = self.ardour.saved_parameters(track)["saturation"]
            release()
            mark("drag released")
            time.sleep(0.5)
            # A press on the new model's segment, held as a hand holds it (the session saved meanwhile).
            self.session.move_pointer(*editor.point(MODEL_SEGMENTS[new]))
            mark(f"{new} pressed")
            press()
            time.sleep(HOLD_SECONDS)
            self.shows(editor, new, f"a press on {new} while the transport rolls")
            self.ardour.save(keep_focus=True)
            held_model = MODELS[round(self.ardour.saved_parameters(track)["model"])]
            release()
            mark(f"{new} released")
            self.session.park_pointer()
            time.sleep(1.0)
            after_release = next((m for m in MODELS if has_drawn(editor, editor.shot(), ACCENTS[m])), "no model")
        finally:
            if held[0]:
                release()
            self.ardour.stop_transport()  # what comes after meets a transport that stands
        mark("stopped")
        self.ardour.save()
        saved = self.ardour.saved_parameters(track)
        self.models[track] = MODELS[round(saved["model"])]
        after = self.ardour.automation_lanes(track)
        units = LANE_UNITS[track]
        saturation = [(t, v * units["Saturation"] / 100.0) for t, v in self.recorded(before, after, "Saturation")]
        model = [(t, v * units["Model"] / (MODEL_SLOTS - 1)) for t, v in self.recorded(before, after, "Model")]
        show = lambda points, unit: ", ".join(f"{t:.3f} s {v * unit:.4g}" for t, v in points)
        print(f"\n[ardour {track}] Touch pass (s after the roll began): "
              + ", ".join(f"{what} {t:.2f}" for what, t in seen.items())
              + f"; the whole step {time.monotonic() - started:.1f} s"
              f"\n[ardour {track}] Saturation lane, recorded (%): {show(saturation, 100)}"
              f"\n[ardour {track}] Model lane, recorded (choice): {show(model, MODEL_SLOTS - 1)}"
              f"\n[ardour {track}] saved while held: saturation {held_saturation:.1f} %, model {held_model};"
              f" the window a second after the release: {after_release}; saved after the stop:"
              f" saturation {saved['saturation']:.1f} %, model {MODELS[round(saved['model'])]}", flush=True)

        # The drag: a run of points, rising or falling with it, that reaches what the window showed.
        self.assertGreaterEqual(abs(held_saturation - before_saturation), 10.0,
                                f"the drag moved the saturation from {before_saturation:.1f} %")
        values = [v * 100 for _, v in saturation]
        self.assertTrue(values, "Ardour recorded the drag of the big knob")
        reached = max(values) if up else min(values)
        during = values[:values.index(reached) + 1]
        self.assertGreaterEqual(len(set(round(v, 1) for v in during)), 3,
                                f"Ardour recorded the drag as a run of points; it recorded {values}")
        self.assertEqual(during, sorted(during, reverse=not up),
                         f"a drag {'up' if up else 'down'} records {'rising' if up else 'falling'} values")
        self.assertAlmostEqual(reached, held_saturation, delta=0.15,
                               msg="the drag's points reach the saturation that the window showed at its end")
        # The press: the window showed the new model while it was held, and the lane holds it, after
        # a point with another model (where the gesture began), after the drag.
        self.assertEqual(held_model, new, "the model in the plug-in state saved while the press was held")
        is_model = lambda value, name: abs(value * (MODEL_SLOTS - 1) - MODELS.index(name)) < 0.01
        with_new = [i for i, (_, v) in enumerate(model) if is_model(v, new)]
        self.assertTrue(with_new, f"the Model lane holds a point with {new}; it holds {show(model, MODEL_SLOTS - 1)}")
        self.assertTrue(with_new[0] > 0 and not is_model(model[with_new[0] - 1][1], new),
                        f"the Model lane holds another model before {new}: {show(model, MODEL_SLOTS - 1)}")
        # Session time from the clock of this test: the drag's last point is where it was released.
        drag_end = max(t for t, v in saturation if v * 100 == reached)
        offset = drag_end - seen["drag released"]
        first_new = model[with_new[0]][0] - offset
        self.assertGreater(first_new, seen["drag released"], f"{new}'s point lies after the drag's")
        self.assertLess(first_new, seen[f"{new} released"] - 0.2,
                        f"{new}'s first point lies where the press was held, before the release"
                        f" ({new} pressed {seen[f'{new} pressed']:.2f} s, released {seen[f'{new} released']:.2f} s,"
                        f" its first point {first_new:.2f} s)")
        self.ardour.close_editor(track)
        self.assertTrue(self.ardour.process.running(), "Ardour is still running")
        self.assertNoXErrors()

    def check_knob_moves_while_stopped(self, track):
        """With the Saturation lane armed (Touch) and the transport stopped, a drag of the big knob
        still moves it: while the button is held, the plug-in state saved then has the saturation
        the drag set (a host that refused the window's writes, or ports that set the parameter back,
        would hold the knob where it was)."""
        editor, _ = self.open(track)
        main_x, main_y, _, _ = self.session.geometry(self.ardour.main_window)
        self.session.xdotool("windowmove", editor.host_window, main_x + 40, main_y + 110)
        self.ardour._wait(lambda: self.session.geometry(editor.host_window)[1] >= main_y + 100, 5, 0.05,
                          "the plug-in window to move below Ardour's toolbar")
        editor.refresh()
        self.assertFalse(self.ardour.rolling(), "the transport stands")
        self.ardour.save()
        before = self.ardour.saved_parameters(track)["saturation"]
        up = before < 50.0
        self.session.activate(editor.host_window)
        time.sleep(0.3)
        start = editor.point(SATURATION_DIAL)
        self.session.move_pointer(*start)
        self.session.xdotool("mousedown", 1)
        try:
            for i in range(1, 21):
                self.session.move_pointer(start[0], start[1] + round((-4 if up else 4) * i * editor.scale))
                time.sleep(0.03)
            time.sleep(0.3)
            self.ardour.save(keep_focus=True)
            held = self.ardour.saved_parameters(track)["saturation"]
        finally:
            self.session.xdotool("mouseup", 1)
        self.session.park_pointer()
        time.sleep(1.0)
        self.ardour.save()
        released = self.ardour.saved_parameters(track)["saturation"]
        print(f"\n[ardour {track}] transport stopped, Saturation lane in Touch: saturation {before:.1f} % before the drag,"
              f" {held:.1f} % while held, {released:.1f} % a second after the release", flush=True)
        self.assertGreaterEqual(abs(held - before), 10.0, f"the drag moved the saturation from {before:.1f} %")
        self.ardour.close_editor(track)
        self.assertNoXErrors()

    def test_lv2_knob_moves_with_its_lane_armed_and_the_transport_stopped(self):
        self.check_knob_moves_while_stopped("LV2")

    def test_lv2_touch_automation_records_a_knob_drag_and_a_model_click(self):
        self.check_touch_automation("LV2")

    def test_vst3_touch_automation_records_a_knob_drag_and_a_model_click(self):
        self.check_touch_automation("VST3")


if __name__ == "__main__":
    unittest.main(verbosity=2)
