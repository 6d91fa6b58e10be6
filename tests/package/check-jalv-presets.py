#!/usr/bin/env python3
"""Checks what jalv's console printed for the factory presets against the preset table.

jalv was given "presets" (it lists each preset as "URI (label)") and then "preset URI" for every
row of the table (it applies the preset through lilv_state_restore, the plug-in's state interface
included, and then prints its controls). Each preset must be listed under its table name, and
each must have been applied without an error from jalv, lilv or the plug-in.

jalv's console prints port values only: this plug-in's parameters are LV2 patch parameters, whose
values jalv keeps to itself, so the values themselves are checked through corvane-render, which
restores presets through the same lilv call.

check-jalv-presets.py TABLE JALV_STDOUT JALV_STDERR
"""
import csv
import re
import sys

PLUGIN_URI = "urn:corvane:saturator"


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def main(table_path, output_path, errors_path):
    with open(table_path, newline="") as table:
        names = [row["name"] for row in csv.DictReader(table) if not row["name"].lstrip().startswith("#")]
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
    # After each applied preset jalv prints the plug-in's controls, the model among them.
    applied = len(re.findall(r"^(?:> )*corvane_saturator_model = ", output, re.MULTILINE))
    if applied != len(names):
        problems.append(f"jalv applied {applied} presets, the table has {len(names)}")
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
