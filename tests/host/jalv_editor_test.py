"""The LV2 build's window in jalv, the LV2 host of Debian, as a user meets it.

Each test runs jalv with the plug-in's own UI on a private desktop and JACK server
(tests/support/host_session.py), finds the plug-in's window, and looks at it and drives it with
real X input: the window draws (background gradient, accent colours), the glow follows audio fed
through JACK, a click on a model and a drag of the big knob reach the host (the window writes the
plug-in's control ports through jalv, and jalv's saved state holds them), the window follows
the host's resizing and its own corner grip both ways, and five open/close cycles stay clean.

The LV2 bundle's folder comes from CORVANE_LV2_BUNDLE_DIR. Figures (time to the first frame,
memory over the cycles) are printed, not asserted.
"""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from host_session import HostSession, HostSessionError, Jalv, resident_memory_kib, save_png, wait_for  # noqa: E402

URI = "urn:corvane:saturator"
TITLE = "Corvane Saturator"
DESIGN_WIDTH, DESIGN_HEIGHT = 960, 640
MIN_SIZE, MAX_SIZE = (804, 536), (1440, 960)

BACKGROUND_TOP = (0x12, 0x14, 0x26)
BACKGROUND_BOTTOM = (0x07, 0x08, 0x10)
LUSTRE_ACCENT = (0xC7, 0xF3, 0x6B)
EMBER_ACCENT = (0xFF, 0xB8, 0x6B)

# Where to look, on the 960 x 640 design canvas: background beside the title and near the bottom
# edge (no control there), the mix knob (its arc is full at the default 100 %), the glow, the
# model selector's Ember segment and the saturation knob's dial.
TOP_PROBE, BOTTOM_PROBE = (16, 12), (16, 628)
MIX_KNOB = (806, 500, 95, 80)
GLOW = (32, 124, 896, 352)
EMBER_SEGMENT = (406, 124)
SATURATION_DIAL = (480, 300)
# The value read-outs under the knobs and the input knob's dial.
MAKEUP_READOUT, MIX_READOUT, SATURATION_READOUT = (704, 600), (853, 600), (480, 440)
INPUT_DIAL = (181, 536)

ALLOWED_STDERR = re.compile(r"^(UI:\s.*|Comm buffers:.*|Update rate:.*|Exiting\.\.\.|)$")



def lv2_directory():
    directory = os.environ.get("CORVANE_LV2_BUNDLE_DIR")
    if not directory or not os.path.isdir(directory):
        raise unittest.SkipTest("CORVANE_LV2_BUNDLE_DIR does not name the built LV2 bundle's folder")
    return directory


def editor_box(plugin_box):
    """Where the editor sits in the plug-in's window: the largest 3 : 2 rectangle, top-left."""
    x, y, w, h = plugin_box
    scale = min(w / DESIGN_WIDTH, h / DESIGN_HEIGHT)
    return (x, y, round(DESIGN_WIDTH * scale), round(DESIGN_HEIGHT * scale))


class Editor:
    """The plug-in's window on screen, with design-canvas coordinates."""

    def __init__(self, session, host_window):
        self.session = session
        self.host_window = host_window
        self.refresh()

    def refresh(self):
        self.plugin_window = wait_for(lambda: self.session.juce_window(self.host_window), 10,
                                      what="the plug-in's window inside jalv's")
        self.box = editor_box(self.session.geometry(self.plugin_window))

    @property
    def scale(self):
        return self.box[2] / DESIGN_WIDTH

    def point(self, design_point):
        return (round(self.box[0] + design_point[0] * self.scale), round(self.box[1] + design_point[1] * self.scale))

    def region(self, pixels, design_rect):
        s = self.scale
        x, y, w, h = (round(v * s) for v in design_rect)
        return pixels[y:y + h, x:x + w]

    def shot(self):
        return self.session.screenshot(self.box)

    def pixel(self, pixels, design_point):
        s = self.scale
        return pixels[round(design_point[1] * s), round(design_point[0] * s)]


def near(colour, target, tolerance):
    return all(abs(int(c) - t) <= tolerance for c, t in zip(colour, target))


def count_near(pixels, target, tolerance=40):
    distance = abs(pixels - target).max(axis=2)
    return int((distance <= tolerance).sum())


def has_drawn(editor, pixels, accent=LUSTRE_ACCENT):
    """The editor's own picture: the background gradient where it should be, and the accent."""
    top, bottom = editor.pixel(pixels, TOP_PROBE), editor.pixel(pixels, BOTTOM_PROBE)
    arc = count_near(editor.region(pixels, MIX_KNOB), accent)
    return near(top, BACKGROUND_TOP, 8) and near(bottom, BACKGROUND_BOTTOM, 8) and arc >= 50 * editor.scale ** 2


def first_frame_drawn(editor, accent=LUSTRE_ACCENT):
    """Whether a newly opened editor shows its picture. Its window is measured again each time:
    a host can show the window before it gives it its size."""
    editor.refresh()
    return editor.scale > 0.5 and has_drawn(editor, editor.shot(), accent)


def changed_fraction(a, b, threshold):
    """The share of pixels in which some channel differs by threshold or more."""
    return float((abs(a - b).max(axis=2) >= threshold).mean())


def held_by(jalv, session, name):
    """{port symbol: value} that jalv holds for the plug-in's parameters, from a state saved
    through jalv's own "Save State" (into a new folder in the session's scratch folder)."""
    return jalv.saved_port_values(os.path.join(session.directory, f"{name}-{time.monotonic_ns()}"))


class JalvTestCase(unittest.TestCase):
    frontend = "jalv.gtk3"

    @classmethod
    def setUpClass(cls):
        cls.session = HostSession(lv2_path=lv2_directory())
        cls.session.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def open(self):
        """Starts jalv, waits for the first frame of the editor; returns (jalv, editor, seconds)."""
        jalv = Jalv(self.session, URI, self.frontend, name=f"jalv-{self.id().split('.')[-1]}-{time.monotonic_ns()}")
        self.addCleanup(lambda: self.session.forget(jalv.process))
        host_window = jalv.wait_for_window(TITLE)
        self.session.park_pointer()
        editor = Editor(self.session, host_window)
        wait_for(lambda: first_frame_drawn(editor), 20, 0.05, "the editor's first frame")
        return jalv, editor, time.monotonic() - jalv.process.started

    def close(self, jalv):
        self.assertEqual(jalv.close(), 0, jalv.process.stderr())
        stderr = jalv.process.stderr()
        unexpected = [line for line in stderr.splitlines() if not ALLOWED_STDERR.match(line)]
        self.assertEqual(unexpected, [], "jalv's stderr")


class JalvGtkEditorTest(JalvTestCase):
    def test_window_draws_and_its_glow_follows_audio_through_jack(self):
        jalv, editor, first_frame = self.open()
        print(f"\n[{self.frontend}] first frame {first_frame:.2f} s", flush=True)

        # At rest (saturation 0 %, no audio) the glow stands still.
        time.sleep(0.5)
        rest = editor.shot()
        time.sleep(0.4)
        self.assertLess(changed_fraction(editor.region(rest, GLOW), editor.region(editor.shot(), GLOW), 1), 0.001)

        # A sine through the plug-in moves it.
        sine = self.session.spawn("sine", ["jack_simple_client", "sine"])
        self.addCleanup(lambda: self.session.forget(sine))
        inputs = wait_for(lambda: [p for p in self.session.jack_ports() if re.match(r"^Corvane Saturator:.*in_\d$", p)],
                          10, what="the plug-in's JACK inputs")
        sources = wait_for(lambda: [p for p in self.session.jack_ports() if p.startswith("sine:")], 10,
                           what="the sine's JACK outputs")
        for source, destination in zip(sources, inputs):
            self.session.jack_connect(source, destination)
        time.sleep(1.0)
        first = editor.shot()
        time.sleep(0.4)
        second = editor.shot()
        glow_rest, glow_first, glow_second = (editor.region(p, GLOW) for p in (rest, first, second))
        # At 0 % saturation the glow is faint: about a tenth of it differs from the rest, and about
        # a hundredth changes in 0.4 s.
        self.assertGreater(changed_fraction(glow_rest, glow_second, 3), 0.03, "the glow differs from its rest")
        self.assertGreater(changed_fraction(glow_first, glow_second, 3), 0.002, "the glow moves while audio plays")
        self.assertTrue(has_drawn(editor, second), "the window keeps its picture while the glow moves")
        self.close(jalv)

    def test_a_click_on_a_model_and_a_drag_of_the_big_knob_reach_the_host(self):
        jalv, editor, _ = self.open()
        self.session.click(*editor.point(EMBER_SEGMENT))
        start = editor.point(SATURATION_DIAL)
        self.session.drag(start, (start[0], start[1] - round(120 * editor.scale)))
        self.session.park_pointer()

        # The window shows it: the knobs take Ember's colour; and jalv holds it in its ports.
        wait_for(lambda: has_drawn(editor, editor.shot(), EMBER_ACCENT), 5, what="Ember's colours")
        held = held_by(jalv, self.session, "after-drag")
        print(f"\n[{self.frontend}] jalv holds model {held.get('model')}, saturation {held.get('saturation')}", flush=True)
        self.assertEqual(held["model"], 1.0)  # Ember
        self.assertGreaterEqual(held["saturation"], 20.0, "the drag upwards raised the saturation")
        self.close(jalv)

    def test_typed_values_and_keys_land_where_the_user_put_them(self):
        """GTK keeps the X focus on a window of its own beside the plug-in's: an edit left with
        Escape, then values typed into two other read-outs and arrow keys on a clicked dial must
        still land where they were typed."""
        jalv, editor, _ = self.open()

        def click(design_point):
            self.session.click(*editor.point(design_point))
            time.sleep(0.3)

        def keys(*names):
            self.session.xdotool("key", "--delay", 60, *names)
            time.sleep(0.3)

        click(MAKEUP_READOUT)
        keys("3", "Escape")
        click(MIX_READOUT)
        keys("4", "0", "Return")
        click(SATURATION_READOUT)
        keys("2", "5", "Return")
        click(INPUT_DIAL)
        keys("Up", "Up", "Up", "Up", "Up")
        self.session.park_pointer()

        held = held_by(jalv, self.session, "after-typing")
        self.assertEqual({k: held.get(k) for k in ("mix", "saturation", "input", "makeup")},
                         {"mix": 40.0, "saturation": 25.0, "input": 2.5, "makeup": 0.0},
                         "typed values where they were typed, makeup left as it was by Escape")

    def test_follows_the_hosts_window_and_its_own_grip_both_ways(self):
        jalv, editor, _ = self.open()
        session = self.session
        host = editor.host_window
        menu_height = session.geometry(host)[3] - session.geometry(editor.plugin_window)[3]

        def placement():
            """(plug-in window, editor) as (x, y, width, height); the editor is where its OpenGL
            window is, which JUCE keeps on the editor's bounds."""
            plugin = session.geometry(editor.plugin_window)
            inner = session.descendants(editor.plugin_window)
            return plugin, session.geometry(inner[0]) if inner else None

        def settles_at(expected_editor, expected_plugin=None):
            """Waits until the editor has the expected size, at the plug-in's window's top-left."""
            def check():
                plugin, inner = placement()
                return (inner is not None and inner[2:] == expected_editor
                        and (expected_plugin is None or plugin[2:] == expected_plugin)
                        and inner[:2] == plugin[:2])
            try:
                wait_for(check, 5, 0.1, f"the editor at {expected_editor}")
            except HostSessionError:
                self.fail(f"expected the editor at {expected_editor} in a window of {expected_plugin}; "
                          f"got (window, editor) {placement()}")
            editor.refresh()
            wait_for(lambda: has_drawn(editor, editor.shot()), 5, what=f"the editor drawn at {expected_editor}")

        # The host's window, grown and shrunk by the window manager (as a user drags its frame):
        # the editor takes the largest 3 : 2 size that fits, within 804 x 536 to 1440 x 960.
        for width, height, expected in [
                (1200, 800, (1200, 800)),
                (1180, 875, (1180, 787)),  # taller than 3 : 2
                (900, 600, (900, 600)),
                (1100, 600, (900, 600)),  # wider
                (700, 450, MIN_SIZE),  # the host's window stops at the editor's minimum
                (1550, 1050, MAX_SIZE),  # beyond the maximum
                (960, 640, (960, 640))]:
            session.resize(host, width, height + menu_height)
            settles_at(expected)
            self.assertGreaterEqual(session.geometry(host)[2:], (MIN_SIZE[0], MIN_SIZE[1] + menu_height))

        # The editor's own corner grip, shrinking then growing: the host's window follows, so the
        # plug-in's window and the editor stay the same size.
        for delta, expected in [((-150, -100), (810, 540)), ((240, 160), (1050, 700))]:
            x, y, w, h = placement()[1]
            corner = (x + w - 5, y + h - 5)
            session.drag(corner, (corner[0] + delta[0], corner[1] + delta[1]))
            session.park_pointer()
            settles_at(expected, expected)
        self.close(jalv)

    def test_five_open_close_cycles_stay_clean(self):
        first_frames, jalv_memory, server_memory = [], [], []
        for _ in range(5):
            jalv, editor, first_frame = self.open()
            first_frames.append(first_frame)
            time.sleep(1.0)
            jalv_memory.append(resident_memory_kib(jalv.process.pid))
            self.close(jalv)
            server_memory.append(resident_memory_kib(self.session.xvfb.pid))
        print(f"\n[{self.frontend}] first frame (s): {', '.join(f'{t:.2f}' for t in first_frames)}"
              f"\n[{self.frontend}] jalv RSS with the editor open (MiB): {', '.join(f'{m / 1024:.1f}' for m in jalv_memory)}"
              f"\n[{self.frontend}] Xvfb RSS after each close (MiB): {', '.join(f'{m / 1024:.1f}' for m in server_memory)}",
              flush=True)
        # Flat: the X server keeps nothing of closed editors, and each run costs jalv the same.
        self.assertLess(server_memory[-1] - server_memory[0], 16 * 1024, "Xvfb grows with every editor")
        self.assertLess(max(jalv_memory) - min(jalv_memory), 32 * 1024, "jalv's memory differs between runs")


class JalvGtkScaledEditorTest(JalvTestCase):
    """jalv.gtk3 with GDK_SCALE=2, as on a 200 % desktop: GTK doubles the sizes the plug-in asks
    for, and the editor must fill the area it gives at 2x, drawn and clicked where it shows."""
    SCALE = 2

    @classmethod
    def setUpClass(cls):
        cls.session = HostSession(screen=(2600, 1900), lv2_path=lv2_directory())
        session_environment = cls.session.environment
        cls.session.environment = lambda: {**session_environment(), "GDK_SCALE": str(cls.SCALE)}
        cls.session.__enter__()

    def test_fills_the_hosts_area_at_its_scale_and_a_click_selects_the_model_drawn_there(self):
        jalv, editor, _ = self.open()
        design = (DESIGN_WIDTH * self.SCALE, DESIGN_HEIGHT * self.SCALE)
        plugin = self.session.geometry(editor.plugin_window)
        inner = self.session.descendants(editor.plugin_window)
        print(f"\n[{self.frontend}, GDK_SCALE={self.SCALE}] host window {self.session.geometry(editor.host_window)[2:]}, "
              f"plug-in window {plugin[2:]}", flush=True)
        self.assertEqual(plugin[2:], design, "the plug-in's area")
        self.assertTrue(inner and self.session.geometry(inner[0])[2:] == design, "the editor fills the area")
        self.assertAlmostEqual(editor.scale, self.SCALE)

        self.session.click(*editor.point(EMBER_SEGMENT))
        self.session.park_pointer()
        wait_for(lambda: has_drawn(editor, editor.shot(), EMBER_ACCENT), 5, what="Ember's colours")
        self.assertEqual(held_by(jalv, self.session, "after-click")["model"], 1.0)  # Ember
        self.close(jalv)


class JalvQtEditorTest(JalvTestCase):
    """Qt hosts embed the X11 window through suil's Qt 5 wrapper, which needs libqt5x11extras5."""
    frontend = "jalv.qt5"

    def test_window_draws_and_answers_a_click(self):
        jalv, editor, first_frame = self.open()
        print(f"\n[{self.frontend}] first frame {first_frame:.2f} s", flush=True)
        self.session.click(*editor.point(EMBER_SEGMENT))
        self.session.park_pointer()
        wait_for(lambda: has_drawn(editor, editor.shot(), EMBER_ACCENT), 5, what="Ember's colours")
        # jalv.qt5 saves no state from a menu of its own; the port write is the GTK tests' to check.
        self.close(jalv)


if __name__ == "__main__":
    unittest.main(verbosity=2)
