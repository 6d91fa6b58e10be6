"""The plug-in's window in Ardour 7, with the LV2 and the VST3 build, as a user meets it.

One Ardour runs for the whole class, on a private desktop (tests/support/host_session.py) with a
session made beforehand by ardour7-lua: a track "LV2" with the LV2 build and a track "VST3" with the
VST3 build, on Ardour's own "None (Dummy)" audio backend, whose sine wave both tracks hear. For each build the test opens the plug-in
window from the mixer strip (a double-click, as a user does), checks that it is the editor's
picture, clicks "Ember" and drags the big knob with real X input, saves the session with Ctrl+S and
reads the saved plug-in state back from the session folder. Then it closes and reopens the window
a few times: each opening draws again and no X error reaches Ardour's stderr.

Ardour destroys a closed LV2 window but only hides a closed VST3 one. Figures are printed, not
asserted: time from the double-click to the first frame, Ardour's memory over the cycles, and
Ardour's CPU with the window shown and closed. Each opening of the LV2 window starts threads (the
OpenGL thread, Mesa's rasteriser threads) to which glibc gives malloc arenas of their own, and what
they free stays resident there: Ardour's memory then climbs in steps of about 31 MB and levels
off. With MALLOC_ARENA_MAX=1 in the environment (Ardour inherits it) the figure shows what stays
allocated.

Environment: CORVANE_LV2_BUNDLE_DIR and CORVANE_VST3_BUNDLE_DIR name the folders that hold the built
bundles; CORVANE_ARDOUR_CYCLES the close/reopen cycles per build (default 3);
CORVANE_ARDOUR_SCREENSHOTS a folder for a PNG of each window.
"""

import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from host_session import Ardour, HostSession, cpu_share, resident_memory_kib, save_png, wait_for  # noqa: E402
from jalv_editor_test import EMBER_ACCENT, EMBER_SEGMENT, LUSTRE_ACCENT, SATURATION_DIAL, Editor, first_frame_drawn, has_drawn  # noqa: E402

URI = "urn:corvane:saturator"
TRACKS = [("LV2", URI, "LV2"), ("VST3", "Corvane Saturator", "VST3")]
EMBER = 1.0
TITLE_BAR = 20  # openbox's, above a window's client area
CPU_SECONDS = 3.0


def bundle_directory(variable):
    directory = os.environ.get(variable)
    if not directory or not os.path.isdir(directory):
        raise unittest.SkipTest(f"{variable} does not name the folder of a built bundle")
    return os.path.abspath(directory)


def megabytes(kib):
    return kib / 1024


class ArdourEditorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("ardour") or not shutil.which("ardour7-lua"):
            raise unittest.SkipTest("Ardour 7 is not installed (Debian: apt-get install ardour)")
        lv2, vst3 = bundle_directory("CORVANE_LV2_BUNDLE_DIR"), bundle_directory("CORVANE_VST3_BUNDLE_DIR")
        cls.cycles = int(os.environ.get("CORVANE_ARDOUR_CYCLES", "3"))
        cls.screenshots = os.environ.get("CORVANE_ARDOUR_SCREENSHOTS")
        cls.session = HostSession(jack=False, lv2_path=lv2)
        cls.session.__enter__()
        try:
            cls.ardour = Ardour(cls.session, TRACKS, vst3, device="Sine Wave")
            cls.ardour.failure_folder = cls.screenshots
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

    def open(self, track, accent=LUSTRE_ACCENT):
        """Opens the track's plug-in window from the mixer strip; returns (editor, seconds from the
        double-click to the editor's first drawn frame, in the given model's colours)."""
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

    def test_lv2_window_draws_saves_a_change_and_reopens(self):
        self.check_build("LV2")

    def test_vst3_window_draws_saves_a_change_and_reopens(self):
        self.check_build("VST3")


if __name__ == "__main__":
    unittest.main(verbosity=2)
