#!/usr/bin/env python3
"""Checks what jalv's console printed for the factory presets against the preset table.

jalv was given "presets" (it lists each preset as "URI (label)") and then "preset URI" for every
row of the table in order (after applying one it prints every control as "symbol = value"). Each
preset must be listed under its name, and its controls must hold the row's settings as LV2 port
values: numbers as they are, a choice's position among its labels, 0 or 1 for a switch.

check-jalv-presets.py TABLE JALV_OUTPUT
"""
import csv
import re
import sys

PLUGIN_URI = "urn:corvane:saturator"
CHOICES = {
    "model": ["Lustre", "Ember", "Flux", "Velvet"],
    "lowCutSlope": ["6 dB/oct", "12 dB/oct", "24 dB/oct"],
    "highCutSlope": ["6 dB/oct", "12 dB/oct", "24 dB/oct"],
}
SWITCH_WORDS = {"0": 0, "off": 0, "false": 0, "no": 0, "1": 1, "on": 1, "true": 1, "yes": 1}


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def port_value(parameter, text):
    if parameter in CHOICES:
        return float(CHOICES[parameter].index(text))
    if text.lower() in SWITCH_WORDS:
        return float(SWITCH_WORDS[text.lower()])
    return float(text)


def main(table_path, output_path):
    with open(table_path, newline="") as table:
        rows = [row for row in csv.DictReader(table) if not row["name"].lstrip().startswith("#")]
    output = open(output_path, errors="replace").read()
    parameters = [key for key in rows[0] if key != "name"]

    # Runs of "symbol = value" lines naming the plug-in's parameters, one run per applied preset.
    blocks, current = [], {}
    for line in output.replace("> ", "\n").splitlines():
        match = re.fullmatch(r"\s*(\w+) = (-?[0-9.]+(?:e[-+]?\d+)?)\s*", line)
        if match and match.group(1) in parameters:
            current[match.group(1)] = float(match.group(2))
        elif current:
            blocks.append(current)
            current = {}
    if current:
        blocks.append(current)

    problems = []
    for row in rows:
        listing = f"{PLUGIN_URI}:preset:{slug(row['name'])} ({row['name']})"
        if listing not in output:
            problems.append(f"jalv does not list '{listing}'")
    if len(blocks) != len(rows):
        problems.append(f"jalv applied {len(blocks)} presets, the table has {len(rows)}")
    for row, controls in zip(rows, blocks):
        for parameter in parameters:
            expected = port_value(parameter, row[parameter].strip())
            got = controls.get(parameter)
            if got is None or abs(got - expected) > 1e-4 * max(1.0, abs(expected)):
                problems.append(f"{row['name']}: {parameter} is {got} in jalv, the table says {expected}")
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print("jalv printed:\n" + output, file=sys.stderr)
    else:
        print(f"    jalv listed and applied all {len(rows)} presets with their table's settings")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
