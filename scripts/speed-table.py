#!/usr/bin/env python3
"""Runs the engine benchmarks once and prints each model's real-time factor beside its ratio to
the 16x oversampler round trip of the same run. Absolute speeds drift by a fifth from run to run
on shared machines; the ratios move much less.

usage: scripts/speed-table.py [BENCHMARK_BINARY] [extra Google Benchmark flags...]
"""
import json
import subprocess
import sys

MODELS = {0: "Lustre", 1: "Ember", 2: "Flux", 3: "Velvet"}
VARIANTS = {0: "plain x86-64", 1: "AVX2", 2: "AVX-512"}


def label(name, args):
    kind = name.split("/")[0]
    model = MODELS.get(args.get("model"), "")
    rate = args.get("rate", 48000)
    if kind == "engineModel":
        return f"{model} at {rate} Hz"
    if kind == "structuralModel":
        return f"{model} {'RAW' if args.get('raw') else 'clean'} at {rate} Hz"
    if kind == "engineModelSilence":
        return f"{model} on silence at 48000 Hz"
    if kind == "oversamplerVariantRoundTrip":
        return f"16x oversampler round trip, {VARIANTS.get(args.get('variant'), '?')}"
    return {"oversamplerRoundTrip": "16x oversampler round trip",
            "juceOversamplingRoundTrip": "JUCE 16x oversampling round trip",
            "cutFilters": "cut filters"}.get(kind, name)


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/corvane_benchmarks"
    try:
        run = subprocess.run([binary, "--benchmark_format=json", *sys.argv[2:]], capture_output=True, text=True)
    except OSError as error:
        sys.exit(f"speed-table.py: cannot run {binary}: {error.strerror}")
    if run.returncode != 0:
        sys.exit(f"speed-table.py: {binary} failed:\n{run.stderr}")
    output = run.stdout
    results = []
    for entry in json.loads(output)["benchmarks"]:
        name = entry["name"]
        if "x_realtime" not in entry:  # skipped: a variant this processor lacks
            continue
        args = {}
        for part in name.split("/")[1:]:
            key, _, value = part.partition(":")
            if value.isdigit():
                args[key] = int(value)
        results.append((label(name, args), entry["x_realtime"]))

    ceiling = next((factor for text, factor in results if text == "16x oversampler round trip"), None)
    print(f"{'path':<44} {'x real time':>12} {'/ round trip':>13}")
    for text, factor in results:
        ratio = f"{factor / ceiling:13.3f}" if ceiling else ""
        print(f"{text:<44} {factor:12.1f} {ratio}")
    speeds = dict(results)
    wide, narrow = (speeds.get(f"16x oversampler round trip, {VARIANTS[v]}") for v in (2, 1))
    if wide and narrow:
        print(f"{'AVX-512 / AVX2 oversampler speed':<44} {wide / narrow:12.2f}")


if __name__ == "__main__":
    main()
