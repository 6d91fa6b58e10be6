#!/usr/bin/env python3
"""A window grown after it has opened shows the whole editor at its new size.

corvane-render opens the editor at 960 x 640 and then sizes it as asked, as hosts do; after
frames have run at the new size, the screenshot must show the editor everywhere, also where the
old size did not reach: the MIX knob's accent arc in the bottom-right corner, and nothing left
unpainted (an unpainted part of the window shows white on this display).

usage: grown_window_test.py CORVANE_RENDER PLUGIN.vst3   (on an X display with a window manager)
"""
import subprocess
import sys
import tempfile

from PIL import Image

WIDTH, HEIGHT = 1200, 800  # fits the test display (1280 x 1024)
SCALE = WIDTH / 960
ACCENT = (0xC7, 0xF3, 0x6B)  # Lustre's, the default model
MIX_KNOB = (806, 500, 95, 80)  # design-canvas box around the MIX dial


def main():
    render, plugin = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as work:
        shot = f"{work}/grown.png"
        run = subprocess.run([render, plugin, "--set", "saturation=60", "--seconds", "3", "--signal", "noise:-12",
                              "--screenshot", shot, "--size", f"{WIDTH}x{HEIGHT}"], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"corvane-render failed:\n{run.stderr}")
        picture = Image.open(shot).convert("RGB")
    if picture.size != (WIDTH, HEIGHT):
        sys.exit(f"the screenshot is {picture.size}, not {WIDTH} x {HEIGHT}")

    x, y, w, h = (round(v * SCALE) for v in MIX_KNOB)
    pixels = [picture.getpixel((i, j)) for j in range(y, y + h) for i in range(x, x + w)]
    accent = sum(1 for p in pixels if max(abs(c - t) for c, t in zip(p, ACCENT)) <= 40)
    white = sum(1 for j in range(HEIGHT) for i in range(0, WIDTH, 4) if min(picture.getpixel((i, j))) >= 240)
    print(f"accent pixels at the MIX dial: {accent}; white pixels (every fourth column): {white}")
    if accent < 50 * SCALE * SCALE:
        sys.exit("the MIX dial's accent arc is missing from the grown window")
    if white > 0:
        sys.exit("part of the grown window is unpainted")


if __name__ == "__main__":
    main()
