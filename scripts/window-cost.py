#!/usr/bin/env python3
"""Measures what the editor window costs on the current X display (software OpenGL under Xvfb):
hidden while audio plays, open and idle (silence), open and animating (noise), at 960 x 640 and
1440 x 960, saturation 60 %. Each figure is a `corvane-render --screenshot` run; the table gives
the window's CPU (the process's, less the audio thread's) as a share of one core, the frames it
drew, and where a frame's CPU goes: the software rasteriser's workers, the OpenGL thread, the
message thread. The OpenGL and message threads alone are what remains with a GPU.

With --scale F it measures the window open (idle and animating) at F times the design size, the
scale named to the editor as a host's, and adds those rows to the table in --out (its other rows
stay as they are).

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


def measure(render, plugin, size, extra, seconds, picture, scale=None):
    args = [render, plugin, "--set", "saturation=60", "--seconds", str(seconds), "--screenshot", picture]
    args += ["--size", f"{size[0]}x{size[1]}"] if scale is None else ["--scale", f"{scale:g}"]
    args += extra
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
    parser.add_argument("--scale", type=float, help="measure only the open window at this scale and add the rows to --out")
    options = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("needs an X display (run it through scripts/window-cost.sh)")

    load_before = os.getloadavg()
    rows = []
    states, sizes = STATES, [(size, None) for size in SIZES]
    if options.scale:
        states = [state for state in STATES if "--hidden" not in state[1]]
        sizes = [((round(960 * options.scale), round(640 * options.scale)), options.scale)]
    with tempfile.TemporaryDirectory() as work:
        for name, extra in states:
            for size, scale in sizes:
                summary = measure(options.render, options.plugin, size, extra, options.seconds, os.path.join(work, "shot.png"), scale)
                if (summary["width"], summary["height"]) != size:
                    sys.exit(f"the window opened at {summary['width']} x {summary['height']}, not {size[0]} x {size[1]}")
                rows.append((name if scale is None else f"{name}, at {scale:g}x", size, summary))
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
    if options.scale and options.out and os.path.exists(options.out):
        # The new rows go under the table's own; each run's note stays with the table.
        with open(options.out) as existing:
            table, _, notes = existing.read().partition("\n\n")
        lines = table.splitlines() + lines[2:-2] + ["", notes.rstrip("\n"), lines[-1].replace("Saturation 60 %", f"At {options.scale:g}x: saturation 60 %")]
    text = "\n".join(lines) + "\n"
    if options.out:
        with open(options.out, "w") as out:
            out.write(text)
    print(text, end="")


if __name__ == "__main__":
    main()
