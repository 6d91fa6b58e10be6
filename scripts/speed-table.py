#!/usr/bin/env python3
"""Runs the engine benchmarks and prints each model's real-time factor beside its ratio to the
16x oversampler round trip of the same run. Absolute speeds drift by a fifth from run to run on
shared machines; the ratios move much less. With --runs N, each figure is the median of N runs.

usage: scripts/speed-table.py [BENCHMARK_BINARY] [--runs N] [extra Google Benchmark flags...]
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


def run_once(binary, flags):
    """[(label, real-time factor)] of one run of the benchmark binary."""
    try:
        run = subprocess.run([binary, "--benchmark_format=json", *flags], capture_output=True, text=True)
    except OSError as error:
        sys.exit(f"speed-table.py: cannot run {binary}: {error.strerror}")
    if run.returncode != 0:
        sys.exit(f"speed-table.py: {binary} failed:\n{run.stderr}")
    results = []
    for entry in json.loads(run.stdout)["benchmarks"]:
        name = entry["name"]
        if "x_realtime" not in entry:  # skipped: a variant this processor lacks
            continue
        args = {}
        for part in name.split("/")[1:]:
            key, _, value = part.partition(":")
            if value.isdigit():
                args[key] = int(value)
        results.append((label(name, args), entry["x_realtime"]))
    return results


def main():
    arguments = sys.argv[1:]
    runs = 1
    if "--runs" in arguments:
        at = arguments.index("--runs")
        runs = max(1, int(arguments[at + 1]))
        del arguments[at:at + 2]
    binary = arguments[0] if arguments and not arguments[0].startswith("-") else "build/corvane_benchmarks"
    flags = arguments[1:] if arguments and not arguments[0].startswith("-") else arguments

    # Each figure is the median over the runs; each ratio the median of the ratios within a run.
    per_run = [dict(run_once(binary, flags)) for _ in range(runs)]
    labels = list(per_run[0])
    ceiling = "16x oversampler round trip"

    def median(values):
        values = sorted(values)
        middle = len(values) // 2
        return values[middle] if len(values) % 2 else 0.5 * (values[middle - 1] + values[middle])

    def figure(text, over=None):
        values = [run[text] / (run[over] if over else 1.0) for run in per_run if text in run and (over is None or over in run)]
        return median(values) if values else None

    # Where the processor has AVX-512, the ratios also to the round trip without it (AVX2).
    wide, narrow = (f"16x oversampler round trip, {VARIANTS[v]}" for v in (2, 1))
    both = figure(wide, narrow) is not None
    title = f" (median of {runs} runs)" if runs > 1 else ""
    print(f"{'path' + title:<44} {'x real time':>12} {'/ round trip':>13}" + (f" {'/ AVX2 trip':>12}" if both else ""))
    for text in labels:
        ratio, narrow_ratio = figure(text, ceiling), figure(text, narrow) if both else None
        print(f"{text:<44} {figure(text):12.1f} " + (f"{ratio:13.3f}" if ratio is not None else "")
              + (f" {narrow_ratio:12.3f}" if narrow_ratio is not None else ""))
    if both:
        print(f"{'AVX-512 / AVX2 oversampler speed':<44} {figure(wide, narrow):12.2f}")


if __name__ == "__main__":
    main()
