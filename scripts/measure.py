#!/usr/bin/python3
"""Measures Corvane Saturator, and the LV2 saturators installed from Debian, through corvane-render
and writes the data sheet: PNG plots and one Markdown page in docs/measurements/.

Every measurement is a render or a benchmark of corvane-render; this script only makes the test
signals, reads the rendered WAV files back and plots them. Run it through scripts/measure.sh.
"""

import argparse
import datetime
import functools
import json
import os
import platform
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.io import wavfile
from scipy.signal import windows

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the back end is chosen first)

MODELS = [("Lustre", "#C7F36B"), ("Ember", "#FFB86B"), ("Flux", "#B894FF"), ("Velvet", "#F0A6B8")]
ACCENT = dict(MODELS)
LATENCY = 110  # samples, at every rate and setting

# The Debian LV2 saturators measured beside it, found by their names (lv2ls), and the settings
# that drive each hardest. None of them offers an oversampling or quality switch: their one mode
# is their best.
PEERS = [
    ("Calf Saturator", {"drive": "10"}, "#7FC8F8"),
    ("ZamTube", {"tubedrive": "11"}, "#9AA5B1"),
    ("ZamAutoSat", {}, "#E4E7EB"),
]

BACKGROUND = "#16171B"
SURFACE = "#1F2126"
TEXT = "#E8E8EA"
MUTED = "#9A9CA3"
GRID = "#34363D"

plt.rcParams.update({
    "figure.facecolor": BACKGROUND,
    "axes.facecolor": SURFACE,
    "savefig.facecolor": BACKGROUND,
    "axes.edgecolor": GRID,
    "axes.labelcolor": TEXT,
    "axes.titlecolor": TEXT,
    "xtick.color": MUTED,
    "ytick.color": MUTED,
    "text.color": TEXT,
    "grid.color": GRID,
    "grid.linewidth": 0.6,
    "axes.grid": True,
    "legend.facecolor": SURFACE,
    "legend.edgecolor": GRID,
    "legend.fontsize": 8,
    "font.size": 9,
    "axes.titlesize": 10,
    "figure.dpi": 110,
})


def shade(colour, amount):
    """The colour blended towards the plot's background: amount 1 keeps it, 0 gives the background."""
    rgb = np.array(matplotlib.colors.to_rgb(colour))
    back = np.array(matplotlib.colors.to_rgb(SURFACE))
    return tuple(back + (rgb - back) * amount)


def db(x):
    return 20.0 * np.log10(np.maximum(np.abs(x), 1e-12))


class Renderer:
    """Runs corvane-render and reads back what it wrote."""

    def __init__(self, tool, plugin, workdir):
        self.tool = tool
        self.plugin = plugin
        self.workdir = workdir
        self.count = 0

    def _run(self, args):
        try:
            result = subprocess.run([self.tool] + args, capture_output=True, text=True)
        except OSError as error:
            sys.exit(f"cannot run corvane-render at {self.tool}: {error.strerror}")
        if result.returncode != 0:
            sys.exit("corvane-render failed: " + " ".join(args) + "\n" + result.stderr)
        return json.loads(result.stdout)

    def render(self, settings=None, signal=None, samples=None, rate=48000, seconds=1.0, plugin=None, channels=1, extra=()):
        """Renders a generated signal ("sine:1000:-6") or the given samples; returns (output, summary)."""
        self.count += 1
        out = os.path.join(self.workdir, f"out{self.count}.wav")
        args = [plugin or self.plugin, "--out", out, "--channels", str(channels)]
        if samples is not None:
            source = os.path.join(self.workdir, f"in{self.count}.wav")
            wavfile.write(source, rate, np.asarray(samples, dtype=np.float32))
            args += ["--in", source]
        else:
            args += ["--signal", signal, "--seconds", str(seconds), "--rate", str(rate)]
        for key, value in (settings or {}).items():
            args += ["--set", f"{key}={value}"]
        args += list(extra)
        summary = self._run(args)
        _, audio = wavfile.read(out)
        os.remove(out)
        audio = audio.astype(np.float64)
        return (audio if audio.ndim == 1 else audio[:, 0]), summary

    def bench(self, settings, rate, seconds, plugin=None, channels=2, signal="noise:-12"):
        args = [plugin or self.plugin, "--bench", str(seconds), "--signal", signal, "--rate", str(rate), "--channels", str(channels)]
        for key, value in (settings or {}).items():
            args += ["--set", f"{key}={value}"]
        return self._run(args)


def spectrum(x, rate):
    """Amplitude spectrum in dBFS (a full-scale sine reads 0 dB), Blackman-Harris window."""
    window = windows.blackmanharris(len(x))
    magnitude = np.abs(np.fft.rfft(x * window)) * 2.0 / np.sum(window)
    return np.fft.rfftfreq(len(x), 1.0 / rate), db(magnitude)


def sine_fit_residual(x, frequency, rate):
    """The signal less its best-fitting sine at `frequency` (and DC): the harmonics and noise."""
    n = np.arange(len(x))
    basis = np.column_stack([np.sin(2 * np.pi * frequency * n / rate), np.cos(2 * np.pi * frequency * n / rate), np.ones(len(x))])
    coefficients, *_ = np.linalg.lstsq(basis, x, rcond=None)
    return x - basis @ coefficients


def thd_plus_noise_percent(segment, frequency, rate):
    """All that is not the sine at `frequency`, as a share of the whole segment's RMS."""
    residual = sine_fit_residual(segment, frequency, rate)
    return 100 * np.sqrt(np.mean(residual ** 2) / np.mean(segment ** 2))


def log_frequency_axis(ax, low=20, high=24000):
    ax.set_xscale("log")
    ax.set_xlim(low, high)
    ax.set_xlabel("frequency (Hz)")
    ticks = [t for t in (20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000) if low <= t <= high]
    ax.set_xticks(ticks)
    ax.set_xticklabels([f"{t // 1000}k" if t >= 1000 else str(t) for t in ticks])


def save(fig, out_dir, name):
    path = os.path.join(out_dir, name)
    fig.savefig(path, bbox_inches="tight")
    plt.close(fig)
    return name


# --- the measurements -----------------------------------------------------------------------

def transfer_curves(r, out_dir):
    """A 50 Hz sine whose level rises slowly from silence to 0 dBFS; output against input."""
    rate, seconds = 48000, 2.0
    n = np.arange(int(rate * seconds))
    x = (n / len(n)) * np.sin(2 * np.pi * 50 * n / rate)
    fig, axes = plt.subplots(2, 2, figsize=(9, 8), sharex=True, sharey=True, layout="constrained")
    for ax, (model, colour) in zip(axes.flat, MODELS):
        for saturation, amount in ((30, 0.45), (60, 0.72), (100, 1.0)):
            y, _ = r.render({"model": model, "saturation": saturation}, samples=x, rate=rate)
            aligned = y[LATENCY:]
            ax.plot(x[: len(aligned)], aligned, color=shade(colour, amount), linewidth=0.7, label=f"saturation {saturation} %")
        ax.plot([-1, 1], [-1, 1], color=MUTED, linewidth=0.6, linestyle="--", label="unity")
        ax.set_title(model)
        ax.set_xlim(-1, 1)
        ax.set_xlabel("input (full scale = 1)")
        ax.set_ylabel("output (full scale = 1)")
        ax.label_outer()
        ax.legend(loc="upper left")
    fig.suptitle("Static transfer curve: 50 Hz sine rising from silence to 0 dBFS over 2 s, 48 kHz")
    return save(fig, out_dir, "transfer-curves.png")


def harmonic_spectra(r, out_dir):
    """1 kHz sine at -18 and -6 dBFS, saturation 60 %, 48 kHz."""
    rate = 48000
    levels = (-18, -6)
    fig, axes = plt.subplots(len(MODELS), len(levels), figsize=(10, 12), sharex=True, sharey=True, layout="constrained")
    thd = {}
    for row, (model, colour) in enumerate(MODELS):
        for column, level in enumerate(levels):
            ax = axes[row, column]
            y, _ = r.render({"model": model, "saturation": 60}, signal=f"sine:1000:{level}", rate=rate, seconds=1.6)
            segment = y[int(0.2 * rate): int(0.2 * rate) + 65536]
            frequencies, spectrum_db = spectrum(segment, rate)
            thd[(model, level)] = thd_plus_noise_percent(segment, 1000, rate)
            ax.plot(frequencies, spectrum_db, color=colour, linewidth=0.7)
            # The first ten harmonics' levels, marked.
            for k in range(1, 11):
                near = np.abs(frequencies - 1000 * k) <= 3 * rate / len(segment)
                ax.plot(1000 * k, spectrum_db[near].max(), "o", color=colour, markersize=3)
            log_frequency_axis(ax)
            ax.set_ylim(-170, 5)
            ax.set_ylabel("level (dBFS)")
            ax.set_title(f"{model}, 1 kHz at {level} dBFS in: THD+N {thd[(model, level)]:.2f} %")
            ax.label_outer()
    fig.suptitle("Harmonic spectrum of a 1 kHz sine, saturation 60 %, 48 kHz (Blackman-Harris, 65536 points; dots: harmonics 1 to 10)")
    return save(fig, out_dir, "harmonic-spectra.png"), thd


def thd_against_level(r, out_dir):
    """A 1 kHz sine in 3 dB steps from -42 to +0 dBFS (0.3 s each), THD+N of each step."""
    rate, step = 48000, int(0.3 * 48000)
    levels = np.arange(-42, 1, 3)
    n = np.arange(step)
    tone = np.sin(2 * np.pi * 1000 * n / rate)
    x = np.concatenate([10 ** (level / 20) * tone for level in levels])
    fig, ax = plt.subplots(figsize=(8, 5), layout="constrained")
    for model, colour in MODELS:
        for saturation, style in ((30, ":"), (60, "-"), (100, "--")):
            y, _ = r.render({"model": model, "saturation": saturation}, samples=x, rate=rate)
            values = []
            for i in range(len(levels)):
                segment = y[i * step + LATENCY + int(0.1 * rate): (i + 1) * step + LATENCY]
                values.append(thd_plus_noise_percent(segment, 1000, rate))
            ax.plot(levels, values, style, color=colour, linewidth=1.2, marker="o", markersize=2.5,
                    label=f"{model}, {saturation} %")
    ax.set_yscale("log")
    ax.set_xlabel("input level (dBFS, sine peak)")
    ax.set_ylabel("THD + N (%)")
    ax.set_title("THD + N against input level: 1 kHz sine, 48 kHz, saturation 30 % (dotted), 60 % (solid), 100 % (dashed)")
    ax.legend(ncol=4, loc="lower right")
    return save(fig, out_dir, "thd-against-level.png")


def small_signal_response(r, out_dir, settings_extra=None):
    """An impulse at -50 dBFS: the models' voicing where they barely saturate."""
    rate, length, amplitude = 48000, 16384, 10 ** (-50 / 20)
    x = np.zeros(length)
    x[0] = amplitude
    fig, ax = plt.subplots(figsize=(8, 5.5), layout="constrained")
    in_band = []
    for model, colour in MODELS:
        for saturation, style in ((0, ":"), (60, "-"), (100, "--")):
            y, _ = r.render({"model": model, "saturation": saturation, **(settings_extra or {})}, samples=x, rate=rate)
            frequencies = np.fft.rfftfreq(len(y), 1.0 / rate)
            gain = db(np.fft.rfft(y)[1:] / amplitude)
            in_band.append(gain[(frequencies[1:] >= 20) & (frequencies[1:] <= 20000)])
            ax.plot(frequencies[1:], gain, style, color=colour, linewidth=1.1, label=f"{model}, {saturation} %")
    log_frequency_axis(ax, 20, 24000)
    ax.set_ylabel("gain (dB)")
    ax.set_ylim(min(-6, np.floor(min(g.min() for g in in_band) / 3) * 3 - 3), np.ceil(max(g.max() for g in in_band) / 3) * 3 + 3)
    ax.set_title("Small-signal frequency response (impulse at -50 dBFS, 48 kHz), saturation 0 / 60 / 100 %")
    ax.legend(ncol=4, loc="lower left")
    return save(fig, out_dir, "small-signal-response.png")


def alias_metrics(y, rate, fundamental):
    """Everything but the fundamental is alias (or noise) when every harmonic lies above Nyquist.
    Returns the spectrum, the aliased harmonics (lowest k for each frequency they fold to), the
    largest line and the power of all but the fundamental between 20 Hz and 20 kHz, both in dB
    relative to the fundamental."""
    segment = y[int(0.25 * rate): int(0.25 * rate) + 65536]
    frequencies, levels = spectrum(segment, rate)
    window = windows.blackmanharris(len(segment))
    power = np.abs(np.fft.rfft(segment * window)) ** 2
    bin_width = rate / len(segment)
    near_fundamental = np.abs(frequencies - fundamental) <= 6 * bin_width
    fundamental_level = levels[near_fundamental].max()
    band = (frequencies >= 20) & (frequencies <= 20000) & ~near_fundamental
    largest = levels[band].max() - fundamental_level
    total = 10 * np.log10(max(power[band].sum(), 1e-30) / power[near_fundamental].sum())
    aliases = {}
    for k in range(2, 200):
        f = (k * fundamental) % rate
        f = rate - f if f > rate / 2 else f
        if 20 <= f <= rate / 2 and abs(f - fundamental) > 6 * bin_width and round(f) not in aliases:
            near = np.abs(frequencies - f) <= 3 * bin_width
            aliases[round(f)] = (k, f, levels[near].max())
    return frequencies, levels, list(aliases.values()), largest, total


def plot_alias_panel(ax, frequencies, levels, aliases, colour, title, largest, total):
    ax.plot(frequencies, levels, color=colour, linewidth=0.7)
    strongest = sorted(aliases, key=lambda a: -a[2])[:6]
    for k, f, level in aliases:
        if level > -150:
            ax.plot(f, level + 4, marker="v", color="#FF5C5C", markersize=3)
    for k, f, level in strongest:
        ax.annotate(str(k), (f, level + 8), color="#FF8A8A", fontsize=7, ha="center")
    log_frequency_axis(ax, 20, 22050)
    ax.set_ylim(-170, 5)
    ax.set_ylabel("level (dBFS)")
    ax.set_title(f"{title}\nlargest alias {largest:.0f} dBc, all aliases and noise {total:.0f} dBc")
    ax.label_outer()


def aliasing(r, out_dir):
    """A 15 kHz sine at -6 dBFS and 44.1 kHz at full saturation; every harmonic above 22.05 kHz
    folds back, so anything but the 15 kHz line is alias (or noise)."""
    rate = 44100
    cases = [("Lustre", {}, "Lustre"), ("Ember", {}, "Ember"),
             ("Flux", {}, "Flux"), ("Flux", {"fluxRaw": "On"}, "Flux RAW"),
             ("Velvet", {}, "Velvet"), ("Velvet", {"velvetRaw": "On"}, "Velvet RAW")]
    fig, axes = plt.subplots(3, 2, figsize=(10, 10), sharex=True, sharey=True, layout="constrained")
    results = {}
    for ax, (model, extra, title) in zip(axes.flat, cases):
        y, _ = r.render({"model": model, "saturation": 100, **extra}, signal="sine:15000:-6", rate=rate, seconds=2.0)
        frequencies, levels, aliases, largest, total = alias_metrics(y, rate, 15000)
        results[title] = (largest, total)
        plot_alias_panel(ax, frequencies, levels, aliases, shade(ACCENT[model], 1.0 if "RAW" not in title else 0.6),
                         title, largest, total)
    fig.suptitle("Aliasing: 15 kHz sine at -6 dBFS, 44.1 kHz, saturation 100 %\n"
                 "red marks: where harmonics fold below 22.05 kHz, numbered by the lowest harmonic that lands there")
    return save(fig, out_dir, "aliasing.png"), results


def peer_aliasing(r, peers, out_dir):
    rate = 44100
    fig, axes = plt.subplots(1, max(1, len(peers)), figsize=(5 * max(1, len(peers)), 4.2), sharey=True, squeeze=False,
                             layout="constrained")
    results = {}
    for ax, (name, uri, settings, colour) in zip(axes.flat, peers):
        y, _ = r.render(settings, signal="sine:15000:-6", rate=rate, seconds=2.0, plugin=uri, channels=peer_channels(r, uri))
        frequencies, levels, aliases, largest, total = alias_metrics(y, rate, 15000)
        results[name] = (largest, total)
        label = ", ".join(f"{k}={v}" for k, v in settings.items()) or "no controls"
        plot_alias_panel(ax, frequencies, levels, aliases, colour, f"{name} ({label})", largest, total)
    fig.suptitle("The same aliasing test through the Debian LV2 saturators, driven hardest")
    return save(fig, out_dir, "aliasing-peers.png"), results


def cut_filters(r, out_dir):
    """Low cut at 100 Hz and high cut at 5 kHz, 6 / 12 / 24 dB/oct: an impulse at -50 dBFS with the
    cut on, divided by the same render with the cut off (Lustre, saturation 0)."""
    rate, length, amplitude = 48000, 16384, 10 ** (-50 / 20)
    x = np.zeros(length)
    x[0] = amplitude
    base = {"model": "Lustre", "saturation": 0}
    reference, _ = r.render(base, samples=x, rate=rate)
    reference_spectrum = np.fft.rfft(reference)
    frequencies = np.fft.rfftfreq(length, 1.0 / rate)
    fig, ax = plt.subplots(figsize=(8, 5), layout="constrained")
    measured = {}
    for slope, amount in (("6 dB/oct", 0.5), ("12 dB/oct", 0.75), ("24 dB/oct", 1.0)):
        for name, settings, colour in (("low cut 100 Hz", {"lowCutEnabled": "On", "lowCut": "100", "lowCutSlope": slope}, ACCENT["Lustre"]),
                                        ("high cut 5 kHz", {"highCutEnabled": "On", "highCut": "5k", "highCutSlope": slope}, ACCENT["Flux"])):
            y, _ = r.render({**base, **settings}, samples=x, rate=rate)
            gain = db(np.fft.rfft(y) / reference_spectrum)
            ax.plot(frequencies[1:], gain[1:], color=shade(colour, amount), linewidth=1.3, label=f"{name}, {slope}")
            at = lambda f: np.interp(f, frequencies, gain)
            # The low cut's slope three octaves below its cutoff, and each cut's gain at its cutoff.
            low = name.startswith("low")
            measured[(name, slope)] = (at(25) - at(12.5) if low else None, at(100 if low else 5000))
    log_frequency_axis(ax, 10, 24000)
    ax.set_ylim(-60, 6)
    ax.set_ylabel("gain (dB)")
    ax.set_title("Cut filters at 6 / 12 / 24 dB/oct (48 kHz), relative to the same path with the cut off")
    ax.legend(ncol=2, loc="lower center")
    return save(fig, out_dir, "cut-filters.png"), measured


def latency_alignment(r, out_dir):
    """A unit impulse through each model and through the host bypass."""
    fig, ax = plt.subplots(figsize=(8, 5), layout="constrained")
    delays = {}
    traces = [(model, {"model": model}, colour, ()) for model, colour in MODELS] + [("bypassed", {}, MUTED, ("--bypass",))]
    for i, (name, settings, colour, extra) in enumerate(traces):
        y, summary = r.render(settings, signal="impulse", rate=48000, seconds=0.05, extra=extra)
        delays[name] = (summary["reportedLatencySamples"], int(np.argmax(np.abs(y))))
        offset = -1.3 * i
        window = np.arange(70, 151)
        ax.plot(window, y[window] + offset, color=colour, linewidth=1.1, drawstyle="steps-mid",
                label=f"{name}: peak at {delays[name][1]}, reported {delays[name][0]}")
    ax.axvline(LATENCY, color="#FF5C5C", linewidth=0.8, linestyle="--")
    ax.set_xlim(70, 215)
    ax.set_xlabel("time (samples at 48 kHz)")
    ax.set_ylabel("amplitude (full scale = 1, traces offset)")
    ax.set_yticks([])
    ax.set_title("Latency and bypass alignment: a unit impulse, processed by each model and bypassed")
    ax.legend(loc="upper right")
    return save(fig, out_dir, "latency.png"), delays


@functools.cache  # asked by the aliasing plot and by the benchmarks
def peer_channels(r, uri):
    info = subprocess.run([r.tool, uri, "--info"], capture_output=True, text=True)
    layouts = json.loads(info.stdout).get("layouts", []) if info.returncode == 0 else []
    return 2 if "stereo->stereo" in layouts or not layouts else 1


def speed(result):
    """Real-time factor from the CPU time the process spent: steadier than the wall clock on a
    machine that other work shares."""
    return result["audioSeconds"] / max(result["cpuSeconds"], 1e-9)


def cpu(r, peers, out_dir, seconds):
    rates = [44100, 48000, 96000, 192000]
    rows = []
    for model, colour in MODELS:
        results = [r.bench({"model": model, "saturation": 60}, rate, seconds) for rate in rates]
        rows.append((model, colour, 2, results))
    for name, uri, settings, colour in peers:
        channels = peer_channels(r, uri)
        results = [r.bench(settings, rate, seconds, plugin=uri, channels=channels) for rate in rates]
        rows.append((name, colour, channels, results))

    fig, ax = plt.subplots(figsize=(9, 5), layout="constrained")
    width = 0.8 / len(rows)
    for i, (name, colour, channels, results) in enumerate(rows):
        positions = np.arange(len(rates)) + (i - (len(rows) - 1) / 2) * width
        ax.bar(positions, [speed(res) for res in results], width, color=colour,
               label=f"{name} ({'stereo' if channels == 2 else 'mono'})")
    ax.set_xticks(np.arange(len(rates)))
    ax.set_xticklabels([f"{rate / 1000:g} kHz" for rate in rates])
    ax.set_yscale("log")
    ax.set_xlabel("sample rate")
    ax.set_ylabel("real-time factor (× real time, higher is faster)")
    ax.set_title(f"Processing speed: {seconds:g} s of noise at -12 dBFS in blocks of 512, one core")
    ax.legend(ncol=4, fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.13))
    return save(fig, out_dir, "cpu.png"), rows, rates


# --- the page ---------------------------------------------------------------------------------

def machine_description():
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores, {platform.system()} {platform.release()}"


def find_peers(names):
    """(name, uri) of each installed LV2 plug-in with one of the given names."""
    try:
        uris = subprocess.run(["lv2ls"], capture_output=True, text=True, check=True).stdout.split()
        labels = subprocess.run(["lv2ls", "-n"], capture_output=True, text=True, check=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return {}
    return {label.strip(): uri for uri, label in zip(uris, labels) if label.strip() in names}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--render", required=True, help="the corvane-render binary")
    parser.add_argument("--plugin", required=True, help="the Corvane Saturator bundle to measure")
    parser.add_argument("--out", required=True, help="the folder for the plots and the page")
    parser.add_argument("--bench-seconds", type=float, default=10.0)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    started = time.monotonic()
    # The tree that is measured, described before the plots overwrite their committed versions.
    commit = subprocess.run(["git", "describe", "--always", "--dirty"], capture_output=True, text=True,
                            cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip() or "unknown"

    found = find_peers([name for name, _, _ in PEERS])
    peers = [(name, found[name], settings, colour) for name, settings, colour in PEERS if name in found]
    missing = [name for name, _, _ in PEERS if name not in found]

    with tempfile.TemporaryDirectory() as workdir:
        r = Renderer(args.render, args.plugin, workdir)
        step = lambda what: print(f"[measure] {what} ({time.monotonic() - started:.0f} s)", file=sys.stderr)
        step("transfer curves")
        transfer = transfer_curves(r, args.out)
        step("harmonic spectra")
        harmonics, thd = harmonic_spectra(r, args.out)
        step("THD + N against level")
        thd_plot = thd_against_level(r, args.out)
        step("small-signal response")
        response = small_signal_response(r, args.out)
        step("aliasing")
        alias_plot, alias = aliasing(r, args.out)
        peer_alias_plot, peer_alias = peer_aliasing(r, peers, args.out) if peers else (None, {})
        step("cut filters")
        cuts, cut_slopes = cut_filters(r, args.out)
        step("latency")
        latency_plot, delays = latency_alignment(r, args.out)
        step("CPU")
        cpu_plot, rows, rates = cpu(r, peers, args.out, args.bench_seconds)
        renders = r.count

    elapsed = time.monotonic() - started
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    version = subprocess.run([args.render, args.plugin, "--info"], capture_output=True, text=True)
    version = json.loads(version.stdout).get("version", "?") if version.returncode == 0 else "?"

    lines = [
        "# Corvane Saturator: measurements",
        "",
        f"Measured on {now} on {machine_description()}, from `{commit}` (git describe; `dirty` means with uncommitted changes; plug-in version {version}), "
        f"in {elapsed:.0f} s ({renders} renders and {len(rows) * len(rates)} benchmarks through `corvane-render`).",
        "Regenerate everything with `scripts/measure.sh` (after the set-up in the README); the plug-in is the VST3 build, "
        "rendered in mono unless a plot says otherwise, with every other parameter at its default "
        "(input 0 dB, makeup 0 dB, mix 100 %, cuts off). Levels in dBFS: a full-scale sine reads 0 dBFS.",
        "",
        "## Transfer curves",
        "",
        f"![Transfer curves]({transfer})",
        "",
        "Output against input for a 50 Hz sine rising slowly from silence to full scale (aligned by the 110-sample latency), "
        "at saturation 30, 60 and 100 %: the shape of each model's curve and how hard it bends. Where a line splits into a loop, "
        "the model has memory (filters or hysteresis) at 50 Hz.",
        "",
        "## Harmonic spectra",
        "",
        f"![Harmonic spectra]({harmonics})",
        "",
        "The spectrum of a 1 kHz sine at -18 and -6 dBFS through each model at saturation 60 %: which harmonics each model adds "
        "(even ones for asymmetric curves, odd ones for symmetric) and how fast they fall.",
        "",
        "| model | THD + N at -18 dBFS | THD + N at -6 dBFS |",
        "| --- | ---: | ---: |",
    ]
    for model, _ in MODELS:
        lines.append(f"| {model} | {thd[(model, -18)]:.3f} % | {thd[(model, -6)]:.3f} % |")
    lines += [
        "",
        "## THD + N against level",
        "",
        f"![THD + N against level]({thd_plot})",
        "",
        "Total harmonic distortion plus noise (all that is not the 1 kHz fundamental, relative to the whole output) for a "
        "1 kHz sine stepped from -42 to 0 dBFS, at saturation 30, 60 and 100 %: where each model starts to saturate and how "
        "quickly it gets there.",
        "",
        "## Small-signal frequency response",
        "",
        f"![Small-signal frequency response]({response})",
        "",
        "The response to an impulse at -50 dBFS, where the curves are nearly straight: each model's voicing (its tone "
        "contours) at saturation 0, 60 and 100 %.",
        "",
        "## Aliasing",
        "",
        f"![Aliasing]({alias_plot})",
        "",
        "A 15 kHz sine at 44.1 kHz and full saturation: every harmonic lies above 22.05 kHz, so anything but the 15 kHz line "
        "is an alias folded back (red marks, numbered by harmonic) or noise. Flux and Velvet are shown clean and RAW (their "
        "measured reference path, with its aliasing). Figures: the largest alias, and the power of everything but the "
        "fundamental between 20 Hz and 20 kHz, both relative to the fundamental (dBc).",
        "",
        "| path | largest alias | all aliases and noise |",
        "| --- | ---: | ---: |",
    ]
    for title, (largest, total) in alias.items():
        lines.append(f"| {title} | {largest:.1f} dBc | {total:.1f} dBc |")
    if peer_alias_plot:
        lines += ["", f"![Aliasing of the Debian LV2 saturators]({peer_alias_plot})", "",
                  "The same test through the LV2 saturators from Debian, each driven hardest (their figures are in the CPU table "
                  "below)."]
    lines += [
        "",
        "## Cut filters",
        "",
        f"![Cut filters]({cuts})",
        "",
        "The low cut at 100 Hz and the high cut at 5 kHz with each slope, measured as the ratio of the path with the cut "
        "to the same path without it. The table gives the low cut's slope between 12.5 and 25 Hz and each cut's gain at "
        "its cutoff.",
        "",
        "| cut, slope | measured slope | gain at the cutoff |",
        "| --- | ---: | ---: |",
    ]
    for (name, slope), (steepness, at_cutoff) in cut_slopes.items():
        lines.append(f"| {name}, {slope} | " + (f"{steepness:.1f} dB/oct" if steepness is not None else "") + f" | {at_cutoff:.1f} dB |")
    lines += [
        "",
        "## Latency and bypass alignment",
        "",
        f"![Latency and bypass alignment]({latency_plot})",
        "",
        "A unit impulse through each model and through the host bypass: "
        + ("the main peak lands on the latency the plug-in reports in every case, so switching models or bypass never "
           "shifts the timeline." if all(reported == peak for reported, peak in delays.values())
           else "where the main peak lands against the latency the plug-in reports (they differ for some paths: see the table)."),
        "",
        "| path | reported latency | impulse peak at |",
        "| --- | ---: | ---: |",
    ]
    for name, (reported, peak) in delays.items():
        lines.append(f"| {name} | {reported} | {peak} |")
    lines += [
        "",
        "## CPU",
        "",
        f"![CPU]({cpu_plot})",
        "",
        f"Real-time factor (how many times faster than real time one core processes the audio, from the CPU time that "
        f"`corvane-render --bench` reports) for "
        f"{args.bench_seconds:g} s of noise at -12 dBFS in blocks of 512 samples, each Corvane model at saturation 60 % in "
        "stereo, and the Debian LV2 saturators driven hardest, with their aliasing on the same 15 kHz test beside their "
        "speed: speed without alias rejection is no comparison. None of these peers has an oversampling or quality setting, "
        "so each runs in its one (best) mode.",
        "",
        "| plug-in | channels | " + " | ".join(f"{rate / 1000:g} kHz" for rate in rates)
        + " | CPU at 48 kHz (% of a core) | largest alias | all aliases and noise |",
        "| --- | ---: | " + " | ".join("---:" for _ in rates) + " | ---: | ---: | ---: |",
    ]
    for name, _, channels, results in rows:
        largest, total = alias.get(name) or peer_alias.get(name) or (float("nan"), float("nan"))
        lines.append(f"| {name} | {channels} | " + " | ".join(f"{speed(res):.0f}×" for res in results)
                     + f" | {results[1]['cpuLoadPercent']:.2f} % | {largest:.1f} dBc | {total:.1f} dBc |")
    if missing:
        lines += ["", "Not installed, so not measured: " + ", ".join(missing) + "."]
    # The editor window's cost is measured apart, under a virtual display (scripts/window-cost.sh).
    window_table = os.path.join(args.out, "window.md")
    if os.path.exists(window_table):
        with open(window_table) as table:
            lines += ["", "## The editor window", "",
                      "What the editor window costs with Mesa's software OpenGL, from `scripts/window-cost.sh` "
                      "(regenerated on its own, into window.md):", "", table.read().rstrip()]
    lines.append("")
    with open(os.path.join(args.out, "README.md"), "w") as page:
        page.write("\n".join(lines))
    print(f"[measure] wrote {args.out}/README.md and its plots in {elapsed:.0f} s", file=sys.stderr)


if __name__ == "__main__":
    main()
