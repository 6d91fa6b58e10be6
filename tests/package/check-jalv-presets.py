#!/usr/bin/env python3
"""Checks what jalv's console printed for the factory presets against the preset table.

jalv was given "presets" (it lists each preset as "URI (label)") and then "preset URI" for every
row of the table (it applies the preset through lilv_state_restore, the plug-in's state interface
included, and then prints its control ports). Each preset must be listed under its table name, and
each must have been applied without an error from jalv, lilv or the plug-in, its port values
those of its row (the parameters are control ports, which the presets list besides the state).

check-jalv-presets.py TABLE JALV_STDOUT JALV_STDERR
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from preset_table import read_presets  # noqa: E402

PLUGIN_URI = "urn:corvane:saturator"


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def main(table_path, output_path, errors_path):
    presets = read_presets(table_path)
    names = list(presets)
    output = open(output_path, errors="replace").read()
    errors = open(errors_path, errors="replace").read()

    problems = []
    for name in names:
        listing = f"{PLUGIN_URI}:preset:{slug(name)} ({name})"
        if listing not in output:
            problems.append(f"jalv does not list '{listing}'")
    # Exactly the table's presets: no other preset (an empty "Default" program preset once came with
    # the plug-in's own bundle).
    listed = re.findall(rf"^(?:> )*{re.escape(PLUGIN_URI)}\S* \((.*)\)$", output, re.MULTILINE)
    for extra in sorted(set(listed) - set(names)):
        problems.append(f"jalv lists a preset that is not in the table: '{extra}'")
    # After each applied preset jalv prints the plug-in's control ports, "model = ..." first (it
    # printed them once at its start too, before the listing).
    after_listing = output[output.rfind(f" ({listed[-1]})") if listed else 0:]
    blocks = re.split(r"^(?:> )*(?=model = )", after_listing, flags=re.MULTILINE)[1:]
    if len(blocks) != len(names):
        problems.append(f"jalv applied {len(blocks)} presets, the table has {len(names)}")
    for (name, settings), block in zip(presets.items(), blocks):
        ports = {m.group(1): float(m.group(2)) for m in re.finditer(r"^(\w+) = ([-+.\deE]+)$", block, re.MULTILINE)}
        for parameter, expected in settings.items():
            if parameter not in ports or abs(ports[parameter] - expected) > max(1e-3, abs(expected) * 1e-5):
                problems.append(f"'{name}': jalv's port {parameter} holds {ports.get(parameter)}, the table says {expected}")
    for line in (output + errors).splitlines():
        if re.search(r"error|fail|warning", line, re.IGNORECASE):
            problems.append(f"jalv reports: {line}")

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print("jalv printed:\n" + output + "\non stderr:\n" + errors, file=sys.stderr)
    else:
        print(f"    jalv listed and applied all {len(names)} presets")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
