#!/usr/bin/env python3
"""The editor in corvane-render's window at the desktop's scale, on a desktop of its own.

For each desktop (Xft.dpi in the X resource database, an XSETTINGS manager's window scale, none)
corvane-render photographs the VST3 editor: the window must open at the scale times the editor's
960 x 640, a scale named on the command line (as a host names one) replaces the desktop's, and the
window is hinted with the editor's limits at that scale, 3 : 2. The picture at 2x must be drawn at
that resolution, not enlarged from 1x: the title's letters have edges as sharp as at 1x, so at 2x
a smaller share of their pixels is an edge's blend, while an enlarged 1x picture keeps the share
or raises it.

usage: desktop_scale_test.py CORVANE_RENDER PLUGIN.vst3
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from host_session import HostSession, wait_for  # noqa: E402

RENDER, PLUGIN = (sys.argv[1:3] if len(sys.argv) >= 3 else (None, None))
DESIGN = (960, 640)
TITLE = (32, 18, 130, 24)  # the title's white "CORVANE" on the design canvas
WHITE_TITLE = (0xF4, 0xF4, 0xEC)  # the title's "CORVANE"


def edge_share(picture, scale):
    """Of the pixels that the title's white letters touch, the share that is only partly white
    (a blend of letter and background): about halved at twice the resolution."""
    x, y, w, h = (round(v * scale) for v in TITLE)
    box = picture[y:y + h, x:x + w].astype(float)
    background = np.median(box.reshape(-1, 3), axis=0)
    ink = np.array(WHITE_TITLE, dtype=float)
    # Where each pixel lies between the background (0) and the letters' white (1), by brightness.
    coverage = (box.mean(axis=2) - background.mean()) / (ink.mean() - background.mean())
    touched = coverage > 0.1
    partial = touched & (coverage < 0.9)
    return partial.sum() / max(touched.sum(), 1)


class DesktopScaleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if RENDER is None:
            raise unittest.SkipTest("usage: desktop_scale_test.py CORVANE_RENDER PLUGIN.vst3")
        cls.work = tempfile.mkdtemp(prefix="corvane-scale-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def desktop(self, xft_dpi=None, window_scale=None):
        session = HostSession(screen=(2400, 1700), jack=False)
        session.__enter__()
        self.addCleanup(session.stop)
        if xft_dpi is not None:
            subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi:\t{xft_dpi}\n", text=True, check=True,
                           env=session.environment())
        if window_scale is not None:
            if shutil.which("xsettingsd") is None:
                self.skipTest("xsettingsd is not installed")
            config = os.path.join(session.directory, "xsettingsd.conf")
            with open(config, "w") as f:
                f.write(f"Gdk/WindowScalingFactor {window_scale}\nXft/DPI {96 * 1024 * window_scale}\n")
            session.spawn("xsettingsd", ["xsettingsd", "-c", config])
            time.sleep(0.5)  # the manager takes its selection
        return session

    def screenshot(self, session, name, *extra):
        shot = os.path.join(self.work, name + ".png")
        summary = session.run([RENDER, PLUGIN, "--set", "saturation=60", "--seconds", "2", "--signal", "noise:-12",
                               "--screenshot", shot, *extra], timeout=60)
        self.assertIn('"width"', summary)
        return np.asarray(Image.open(shot).convert("RGB"), dtype=np.int16)

    def test_the_window_opens_at_the_desktops_scale_or_the_one_named(self):
        cases = [
            ("no setting", {}, (), 1.0),
            ("Xft.dpi 144", {"xft_dpi": 144}, (), 1.5),
            ("Xft.dpi 192", {"xft_dpi": 192}, (), 2.0),
            ("XSETTINGS window scale 2", {"window_scale": 2}, (), 2.0),
            ("scale named over Xft.dpi 192", {"xft_dpi": 192}, ("--scale", "1.25"), 1.25),
        ]
        for name, desktop, extra, scale in cases:
            with self.subTest(name):
                session = self.desktop(**desktop)
                picture = self.screenshot(session, re.sub(r"\W+", "-", name), *extra)
                self.assertEqual(picture.shape[1::-1], tuple(round(v * scale) for v in DESIGN))
                session.stop()

    def test_the_2x_picture_is_drawn_at_its_resolution(self):
        plain = self.screenshot(self.desktop(), "1x")
        double = self.screenshot(self.desktop(xft_dpi=192), "2x")
        at_1x, at_2x = edge_share(plain, 1.0), edge_share(double, 2.0)
        print(f"\nshare of the title's pixels that are edge blends: 1x {at_1x:.3f}, 2x {at_2x:.3f}", flush=True)
        # Enlarged from 1x the share stays (nearest neighbour) or grows (filtered: 0.56 becomes 0.70
        # to 0.76); drawn at 2x it falls (0.56 to 0.42 when measured).
        self.assertLess(at_2x, 0.85 * at_1x)
        # The hairline under the title, one design unit, is two rows at 2x, sharp.
        column = double[140:190, 960].astype(float).mean(axis=1)
        lit = column > column.min() + 0.5 * (column.max() - column.min())
        self.assertEqual(int(lit.sum()), 2, column)

    def test_the_window_is_hinted_with_the_editors_limits_at_its_scale(self):
        session = self.desktop(xft_dpi=192)
        render = session.spawn("render", [RENDER, PLUGIN, "--editor", "10"])
        window = wait_for(lambda: next(iter(session.top_level_windows(render.pid, "Corvane Saturator")), None), 15,
                          what="corvane-render's window")
        hints = wait_for(lambda: (lambda text: text if "minimum size" in text else None)(
            session.window_property(window, "WM_NORMAL_HINTS")), 5, what="the window's size hints")
        self.assertIn("minimum size: 1608 by 1072", hints)
        self.assertIn("maximum size: 2880 by 1920", hints)
        self.assertIn("minimum aspect ratio: 1608/1072", hints)
        self.assertIn("maximum aspect ratio: 1608/1072", hints)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
