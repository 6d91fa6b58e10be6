#!/usr/bin/env python3
"""Measures what the editor window costs on the current X display (software OpenGL under Xvfb):
hidden while audio plays, open and idle (silence), open and animating (noise), at 960 x 640 and
1440 x 960, saturation 60 %. Each figure is a `corvane-render --screenshot` run; the table gives
the window's CPU (the process's, less the audio thread's) as a share of one core, the frames it
drew, and where a frame's CPU goes: the software rasteriser's workers, the OpenGL thread, the
message thread. The OpenGL and message threads alone are what remains with a GPU.

Writes the table as Markdown to stdout, or to --out."""

import argparse
import json
import os
import subprocess
import sys
import tempfile

STATES = [
    ("hidden (audio playing)", ["--signal", "noise:-12", "--hidden"]),
    ("open, idle (silence)", []),
    ("open, animating (noise -12 dBFS)", ["--signal", "noise:-12"]),
]
SIZES = [(960, 640), (1440, 960)]


def measure(render, plugin, size, extra, seconds, picture):
    args = [render, plugin, "--set", "saturation=60", "--seconds", str(seconds), "--screenshot", picture,
            "--size", f"{size[0]}x{size[1]}"] + extra
    try:
        result = subprocess.run(args, capture_output=True, text=True)
    except OSError as error:
        sys.exit(f"cannot run corvane-render at {render}: {error.strerror}")
    if result.returncode != 0:
        sys.exit("corvane-render failed: " + " ".join(args[1:]) + "\n" + result.stderr)
    return json.loads(result.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", required=True, help="the corvane-render binary")
    parser.add_argument("--plugin", required=True, help="the plug-in (VST3 bundle)")
    parser.add_argument("--seconds", type=float, default=11.0, help="length of each run (the first second settles)")
    parser.add_argument("--out", help="write the Markdown table here instead of stdout")
    options = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("needs an X display (run it through scripts/window-cost.sh)")

    load_before = os.getloadavg()
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for name, extra in STATES:
            for size in SIZES:
                summary = measure(options.render, options.plugin, size, extra, options.seconds, os.path.join(work, "shot.png"))
                rows.append((name, size, summary))
                window = summary["window"]
                print(f"{name}, {size[0]} x {size[1]}: {summary['windowCpuPercent']:.1f} % of a core, "
                      f"{window['framesPerSecond']:.1f} frames/s", file=sys.stderr)
    load_after = os.getloadavg()

    lines = [
        "| window state | size | window CPU (% of a core) | frames/s | ms per frame: rasteriser / OpenGL thread / message thread "
        "| OpenGL + message threads (% of a core) |",
        "|---|---|---|---|---|---|",
    ]
    for name, size, summary in rows:
        window = summary["window"]
        per_frame = window["cpuMillisecondsPerFrameByThread"]
        # Below a frame a second (the one a hidden window may draw as it hides) there is no per-frame cost to speak of.
        frame_split = ("–" if window["framesPerSecond"] < 1.0 else
                       f"{per_frame['rasteriser']:.1f} / {per_frame['openGLThread']:.1f} / {per_frame['messageThread']:.1f}")
        lines.append(f"| {name} | {size[0]} × {size[1]} | {summary['windowCpuPercent']:.1f} | {window['framesPerSecond']:.1f} "
                     f"| {frame_split} | {window['openGLAndMessageThreadCpuPercent']:.1f} |")
    lines.append("")
    lines.append(f"Saturation 60 %, {options.seconds:g} s per run (the first second not counted), Xvfb with Mesa "
                 f"llvmpipe, {os.cpu_count()} cores; load average {load_before[0]:.2f} before and "
                 f"{load_after[0]:.2f} after the runs.")
    text = "\n".join(lines) + "\n"
    if options.out:
        with open(options.out, "w") as out:
            out.write(text)
    print(text, end="")


if __name__ == "__main__":
    main()
