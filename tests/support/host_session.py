"""Real plug-in hosts on a private desktop, for host tests and for looking at the editor by hand.

A HostSession starts, in its own scratch directory:
  - Xvfb on a display number that the X server picks itself (-displayfd), so sessions run side
    by side, with a 24-bit screen and Mesa's software OpenGL;
  - openbox, because JUCE's X11 code and the hosts expect a window manager;
  - optionally a JACK server with a private name on the dummy backend (no sound card needed);
and stops everything it started by process id, in reverse order, when it ends.

Programs started through it (jalv, a sine generator, ...) see DISPLAY, JACK_DEFAULT_SERVER, a
scratch HOME (so an installed bundle in ~/.lv2 cannot stand in for the one under test) and the
LV2_PATH given. The helpers below find a host's windows and the plug-in's own window, take
screenshots as numpy arrays, and drive real X input through xdotool.

Ardour (class Ardour) runs on the same desktop without JACK: a session made headless by
ardour7-lua, Ardour's own "None (Dummy)" audio backend, and a scratch configuration that names
only the bundles under test. Its helpers also find the preset combo and the "+" (add a preset)
button in the toolbar of Ardour's plug-in window, and read and click the entries of Ardour's menus;
start and stop the transport (and tell whether it rolls) and read the automation lanes of a saved
session.

Used by tests/host/jalv_editor_test.py and tests/host/ardour_editor_test.py; run directly it opens
a plug-in in jalv and writes a screenshot:

    python3 tests/support/host_session.py --lv2-path DIR [--frontend jalv.gtk3] [--uri URI]
        [--screenshot FILE.png] [--crop host|plugin] [--hold SECONDS]
"""

import base64
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

import numpy as np
from PIL import Image, ImageGrab


class HostSessionError(RuntimeError):
    pass


def wait_for(predicate, timeout, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value, which is returned; raises after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HostSessionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def resident_memory_kib(pid):
    """VmRSS of a process in KiB, or None when it has gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        return None
    return None


def cpu_seconds(pid):
    """CPU time (user + system) a process has used so far, and the same per thread: (total, {tid: (name,
    seconds)}), read from /proc."""
    tick = os.sysconf("SC_CLK_TCK")

    def parse(stat_path):
        with open(stat_path) as stat:
            text = stat.read()
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        return name, (int(fields[11]) + int(fields[12])) / tick

    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            threads[int(tid)] = parse(f"/proc/{pid}/task/{tid}/stat")
        except (FileNotFoundError, ProcessLookupError):
            pass
    return parse(f"/proc/{pid}/stat")[1], threads


def cpu_share(pid, seconds):
    """A process's CPU over the next seconds, as a share of one core, and its busiest threads:
    (share, [(thread name, share)] busiest first)."""
    start_total, start_threads = cpu_seconds(pid)
    started = time.monotonic()
    time.sleep(seconds)
    end_total, end_threads = cpu_seconds(pid)
    elapsed = time.monotonic() - started
    threads = [(name, (used - start_threads[tid][1]) / elapsed)
               for tid, (name, used) in end_threads.items() if tid in start_threads]
    return (end_total - start_total) / elapsed, sorted(threads, key=lambda t: -t[1])


class Process:
    """A program started by a session: its stdout and stderr go to files in the session's folder."""

    def __init__(self, name, command, env, directory):
        self.name = name
        self.command = command
        self.out_path = os.path.join(directory, f"{name}.out")
        self.err_path = os.path.join(directory, f"{name}.err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.popen = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                          cwd=directory)
        self.pid = self.popen.pid
        self.started = time.monotonic()

    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        return self.popen.wait(timeout)

    def stop(self, timeout=5.0):
        """Asks the process to end (SIGTERM), then kills it; returns its exit code."""
        if self.running():
            self.popen.send_signal(signal.SIGTERM)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait(timeout)
        return self.popen.returncode

    def stdout(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()


class HostSession:
    def __init__(self, screen=(1600, 1200), jack=True, lv2_path=None, keep_directory=False, parent=None):
        self.screen = screen
        self.use_jack = jack
        self.lv2_path = lv2_path
        self.keep_directory = keep_directory
        # parent: where the scratch folder goes (default: the system's temporary folder); a host
        # that gets a private /tmp needs its folder elsewhere.
        self.directory = tempfile.mkdtemp(prefix="corvane-host-", dir=parent)
        self.processes = []
        self.display = None
        self.jack_server = None
        self.xvfb = None
        self.jackd = None

    # -- lifetime ---------------------------------------------------------------------------
    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self._start_display()
        self._start_window_manager()
        if self.use_jack:
            self._start_jack()

    def stop(self):
        for process in reversed(self.processes):
            process.stop()
        self.processes.clear()
        if not self.keep_directory:
            shutil.rmtree(self.directory, ignore_errors=True)

    def environment(self):
        env = dict(os.environ)
        env["HOME"] = os.path.join(self.directory, "home")
        os.makedirs(env["HOME"], exist_ok=True)
        env["DISPLAY"] = self.display
        # No session bus or desktop settings of the caller's leak in.
        for key in ("DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "WAYLAND_DISPLAY"):
            env.pop(key, None)
        env["XDG_RUNTIME_DIR"] = os.path.join(self.directory, "runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        env["NO_AT_BRIDGE"] = "1"  # GTK hosts otherwise look for an accessibility bus and warn
        if self.jack_server:
            env["JACK_DEFAULT_SERVER"] = self.jack_server
            env["JACK_NO_START_SERVER"] = "1"  # a client never starts a server of its own
        if self.lv2_path:
            env["LV2_PATH"] = self.lv2_path
        return env

    def spawn(self, name, command, env=None):
        """Starts a program in this session; it is stopped (by its pid) when the session ends."""
        process = Process(name, command, env or self.environment(), self.directory)
        self.processes.append(process)
        return process

    def forget(self, process):
        """Stops a program now and drops it from the session's list."""
        code = process.stop()
        if process in self.processes:
            self.processes.remove(process)
        return code

    def _start_display(self):
        read_end, write_end = os.pipe()
        width, height = self.screen
        command = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                   "-nolisten", "tcp", "-noreset", "+extension", "GLX"]
        err_path = os.path.join(self.directory, "xvfb.err")
        with open(err_path, "wb") as err:
            popen = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                     pass_fds=(write_end,), cwd=self.directory)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline and popen.poll() is None:
            ready, _, _ = select.select([read_end], [], [], 0.2)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            popen.kill()
            popen.wait()
            raise HostSessionError("Xvfb did not start: " + open(err_path, errors="replace").read())
        self.display = ":" + number.decode().strip()
        # Register it like the others, so that stop() ends it last.
        self.xvfb = Process.__new__(Process)
        self.xvfb.name, self.xvfb.command, self.xvfb.popen, self.xvfb.pid = "xvfb", command, popen, popen.pid
        self.xvfb.out_path, self.xvfb.err_path, self.xvfb.started = os.devnull, err_path, time.monotonic()
        self.processes.append(self.xvfb)

    def _start_window_manager(self):
        self.spawn("openbox", ["openbox", "--sm-disable"])
        wait_for(lambda: "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False),
                 10, what="the window manager")

    def _start_jack(self):
        self.jack_server = f"corvane-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.jackd = self.spawn("jackd", ["jackd", "--no-realtime", "-n", self.jack_server,
                                          "-d", "dummy", "-r", "48000", "-p", "256", "-C", "2", "-P", "2"])
        wait_for(lambda: self.run(["jack_wait", "-s", self.jack_server, "-c"], check=False).startswith("running")
                 or not self.jackd.running(), 15, 0.1, "the JACK server")
        if not self.jackd.running():
            raise HostSessionError("jackd ended: " + self.jackd.stderr())

    # -- running tools ----------------------------------------------------------------------
    def run(self, command, check=True, timeout=30):
        result = subprocess.run(command, env=self.environment(), stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise HostSessionError(f"{' '.join(command)} failed ({result.returncode}): {result.stderr}")
        return result.stdout

    def xdotool(self, *args):
        return self.run(["xdotool", *[str(a) for a in args]])

    def jack_ports(self):
        return self.run(["jack_lsp"]).splitlines()

    def jack_connect(self, source, destination):
        self.run(["jack_connect", source, destination])

    # -- windows ----------------------------------------------------------------------------
    def find_windows(self, pid, name=None, visible=True):
        """Ids of the windows of a process (by _NET_WM_PID), optionally by exact title."""
        command = ["xdotool", "search", "--all"]  # both conditions: xdotool's default is either
        if visible:
            command.append("--onlyvisible")
        command += ["--pid", str(pid)]
        if name is not None:
            command += ["--name", "^" + re.escape(name) + "$"]
        else:
            command += ["--name", ""]
        return [int(w) for w in self.run(command, check=False).split()]

    def top_level_windows(self, pid, name):
        """The windows of a process that the window manager manages (it gives them WM_STATE):
        X ids are reused from run to run, and GTK and JUCE give inner windows titles too."""
        return [w for w in self.find_windows(pid, name) if "WM_STATE(WM_STATE)" in self.window_property(w, "WM_STATE")]

    def geometry(self, window):
        """(x, y, width, height) of a window in screen coordinates."""
        info = self.run(["xwininfo", "-id", str(window)])
        value = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))

    def descendants(self, window):
        """Ids of every window below the given one, parents before their children."""
        tree = self.run(["xwininfo", "-tree", "-id", str(window)])
        return [int(m, 16) for m in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.MULTILINE)]

    def window_property(self, window, name):
        return self.run(["xprop", "-id", str(window), name], check=False)

    def juce_window(self, host_window):
        """The plug-in's own X window inside a host's window: the outermost window that JUCE made,
        which it marks with the window type _KDE_NET_WM_WINDOW_TYPE_OVERRIDE."""
        for window in self.descendants(host_window):
            if "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE" in self.window_property(window, "_NET_WM_WINDOW_TYPE"):
                return window
        return None

    def activate(self, window):
        self.xdotool("windowactivate", "--sync", window)

    def close_like_a_user(self, window):
        """A click on the close button of the window's title bar (openbox's default theme puts it
        at the right end, 20 pixels high); the window manager sends WM_DELETE_WINDOW."""
        x, y, width, _ = self.geometry(window)
        self.activate(window)
        self.click(x + width - 10, y - 10)

    def resize(self, window, width, height):
        self.xdotool("windowsize", window, width, height)

    def pointer(self):
        location = self.xdotool("getmouselocation")
        return int(re.search(r"x:(\d+)", location).group(1)), int(re.search(r"y:(\d+)", location).group(1))

    def move_pointer(self, x, y):
        """Moves the pointer and waits until it is there (xdotool's --sync would wait forever for a
        pointer that is there already)."""
        if self.pointer() != (x, y):
            self.xdotool("mousemove", "--sync", x, y)

    def park_pointer(self):
        """Moves the pointer to the screen's corner, where it shows no hover or tooltip."""
        self.move_pointer(0, 0)

    def click(self, x, y, button=1):
        self.move_pointer(x, y)
        self.xdotool("click", button)

    def drag(self, start, end, steps=12):
        """Presses at start, moves to end in steps (as a hand does), releases."""
        self.move_pointer(*start)
        self.xdotool("mousedown", 1)
        for i in range(1, steps + 1):
            self.move_pointer(start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps)
            time.sleep(0.02)
        self.xdotool("mouseup", 1)

    # -- pixels -----------------------------------------------------------------------------
    def screenshot(self, box=None):
        """The screen (or box = (x, y, width, height) of it) as an RGB array, rows top first."""
        bbox = None if box is None else (box[0], box[1], box[0] + box[2], box[1] + box[3])
        return np.asarray(ImageGrab.grab(bbox=bbox, xdisplay=self.display).convert("RGB"), dtype=np.int16)


def save_png(pixels, path):
    Image.fromarray(np.clip(pixels, 0, 255).astype(np.uint8), "RGB").save(path)


class Jalv:
    """jalv with a plug-in's own UI, on a session's JACK server."""

    def __init__(self, session, uri, frontend="jalv.gtk3", name="jalv", extra_args=()):
        self.session = session
        self.uri = uri
        # Line-buffered, so that what jalv prints can be read while it runs. GTK's settings in
        # memory: its file dialog (saving jalv's state) would otherwise ask for a D-Bus session.
        self.process = session.spawn(name, ["stdbuf", "-oL", frontend, "-s", "-d", *extra_args, uri],
                                     env={**session.environment(), "GSETTINGS_BACKEND": "memory"})
        self.window = None

    def wait_for_window(self, title, timeout=30):
        """The host's top-level window, once the window manager shows it."""
        def found():
            if not self.process.running():
                raise HostSessionError(f"jalv ended ({self.process.popen.returncode}): {self.process.stderr()}")
            windows = self.session.top_level_windows(self.process.pid, title)
            return windows[0] if windows else None
        self.window = wait_for(found, timeout, 0.05, f"jalv's window '{title}'")
        return self.window

    def saved_port_values(self, folder, timeout=10):
        """{port symbol: value} as jalv holds its control ports: saved as a user saves jalv's
        state (Ctrl+S, a folder's path typed into the "Save State" dialog, Return), read back from
        the state.ttl that jalv writes there. What the plug-in's window wrote through jalv is there."""
        self.session.activate(self.window)
        self.session.xdotool("key", "ctrl+s")
        dialog = wait_for(lambda: [int(w) for w in self.session.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name", "^Save State$"],
            check=False).split()] or None, timeout, 0.1, "jalv's Save State dialog")[0]
        self.session.activate(dialog)
        time.sleep(0.3)
        self.session.xdotool("key", "ctrl+a")
        self.session.xdotool("type", "--delay", 20, folder)
        time.sleep(0.3)
        self.session.xdotool("key", "Return")
        state = os.path.join(folder, "state.ttl")

        def written():
            if not os.path.exists(state):
                return None
            with open(state) as f:
                text = f.read()
            return text if "pset:value" in text else None
        text = wait_for(written, timeout, 0.1, f"jalv to write {state}")
        return {m.group(1): float(m.group(2))
                for m in re.finditer(r'lv2:symbol "(\w+)" ;\s*pset:value ([-+.\deE]+)', text)}

    def close(self, timeout=15):
        """Closes the window as a user does and waits for jalv to quit; returns its exit code."""
        self.session.close_like_a_user(self.window)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None


# A session with one stereo audio track per plug-in, made without a GUI by ardour7-lua on Ardour's
# dummy backend, every track listening to its input (the backend's generator, connected by
# default). Arguments: session folder, session name, the dummy backend's device (its generator),
# then (track name, plug-in id, format) triples; an LV2 plug-in is named by its URI, a VST3 one by
# its name. After "+touch" (ardour7-lua takes a word that starts with "-" for an option of its own),
# (track name, control name) pairs: the plug-in controls whose automation lanes start in Touch mode
# (Ardour records what a user changes while the transport rolls).
_ARDOUR_SESSION_SCRIPT = """
local folder, name, device = arg[1], arg[2], arg[3]
ARDOUR.config():set_hide_dummy_backend(false)
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "Ardour's dummy backend is missing")
assert(backend:set_device_name(device) == 0, "the dummy backend has no device " .. device)
local session = create_session(folder, name, 48000)
assert(session, "ardour7-lua made no session in " .. folder)
session:cfg():set_session_monitoring(ARDOUR.MonitorChoice.MonitorInput)
local i = 4
local plugins = {}
while arg[i] and arg[i] ~= "+touch" do
  local track, id, format = arg[i], arg[i + 1], arg[i + 2]
  local tracks = session:new_audio_track(2, 2, nil, 1, track, ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  local plugin = ARDOUR.LuaAPI.new_plugin(session, id, ARDOUR.PluginType[format], "")
  assert(not plugin:isnil(), "Ardour does not find the " .. format .. " plug-in " .. id)
  tracks:front():add_processor_by_index(plugin, 0, nil, true)
  plugins[track] = plugin
  i = i + 3
end
if arg[i] == "+touch" then i = i + 1 end
while arg[i] do
  local track, name = arg[i], arg[i + 1]
  local automatable = assert(plugins[track], "no track " .. track):to_automatable()
  local found = false
  for parameter in automatable:all_automatable_params():iter() do
    local control = automatable:automation_control(parameter, false)
    if control:name() == name then
      control:set_automation_state(ARDOUR.AutoState.Touch)
      found = true
    end
  end
  assert(found, "the plug-in on track " .. track .. " has no control " .. name)
  i = i + 2
end
session:save_state("", false, false, false, false, false)
close_session()
"""

# Ardour's user configuration: the dummy backend shown and started without asking, and the one
# folder in which to look for VST3 plug-ins.
_ARDOUR_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="plugin-path-vst3" value="{vst3_path}"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="{device}" input-device="" output-device=""
               sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
"""

_JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_decode(text):
    """Bytes from JUCE's own base-64 text ("<size>.<characters>", 6 bits a character, least
    significant first), in which JUCE's LV2 wrapper stores a plug-in's state."""
    size, _, characters = text.partition(".")
    value = 0
    for i, character in enumerate(characters):
        value |= _JUCE_BASE64.index(character) << (6 * i)
    return (value & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


def parameters_in_state(blob):
    """{parameter id: value} of the first Corvane Saturator state document inside a state blob."""
    document = re.search(rb"<CorvaneSaturatorState.*?</CorvaneSaturatorState>", blob, re.S)
    if not document:
        raise HostSessionError("no Corvane Saturator state in the stored plug-in state")
    return {m.group(1).decode(): float(m.group(2))
            for m in re.finditer(rb'<PARAM id="(\w+)" value="([^"]+)"', document.group(0))}


class Ardour:
    """Ardour 7's GUI on a session's desktop, with a session that it made beforehand with
    ardour7-lua (one track per plug-in), on its "None (Dummy)" audio backend.

    The scratch HOME gets a configuration that starts that backend without a dialog and looks for
    VST3 plug-ins only in vst3_path, and Ardour's VST3 cache is filled by its own scanner for the
    bundles there; LV2 plug-ins come from the session's LV2_PATH. So an installed copy of a plug-in
    cannot stand in for the one under test.

    tracks: [(track name, plug-in id, "LV2" or "VST3")], an LV2 plug-in named by its URI and a VST3
    one by its name. device: the dummy backend's generator that feeds every track ("Silence",
    "Sine Wave", "Pink Noise", ...). touch: [(track name, control name as Ardour names it)], the
    plug-in controls whose automation lanes are in Touch mode from the start. ui_scale: Ardour's own
    GUI scaling (Preferences > Appearance > GUI and Font scaling), 1.0 for 100 %."""

    LIBRARIES = "/usr/lib/ardour7"
    VST3_SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
    X_ERROR = re.compile(r"X Error|BadWindow|BadDrawable|BadMatch|BadAccess|BadValue|GLXBad|X_\w+:")

    def __init__(self, session, tracks, vst3_path, device="Silence", name="corvane", touch=(), ui_scale=1.0):
        self.session = session
        self.tracks = tracks
        self.name = name
        self.ui_scale = ui_scale  # Ardour's widgets, found by their pixels below, grow with it
        self.folder = os.path.join(session.directory, "ardour-session")
        self.session_file = os.path.join(self.folder, name + ".ardour")
        env = session.environment()
        config = os.path.join(env["HOME"], ".config", "ardour7")
        os.makedirs(config, exist_ok=True)
        open(os.path.join(config, ".a7"), "w").close()  # no first-run wizard
        with open(os.path.join(config, "config"), "w") as f:
            f.write(_ARDOUR_CONFIG.format(vst3_path=vst3_path, device=device))
        if ui_scale != 1.0:
            # Ardour keeps its scale in its UI configuration, 102400 for 100 %.
            with open(os.path.join(config, "ui_config"), "w") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <UI>\n'
                        f'    <Option name="font-scale" value="{round(102400 * ui_scale)}"/>\n  </UI>\n</Ardour>\n')
        for bundle in sorted(os.listdir(vst3_path)):
            if bundle.endswith(".vst3"):
                session.run(["env", f"LD_LIBRARY_PATH={self.LIBRARIES}", self.VST3_SCANNER, "-f", "-q",
                             os.path.join(vst3_path, bundle)], timeout=60)
        script = os.path.join(session.directory, "make-session.lua")
        with open(script, "w") as f:
            f.write(_ARDOUR_SESSION_SCRIPT)
        arguments = [value for track in tracks for value in track]
        if touch:
            arguments += ["+touch", *[value for lane in touch for value in lane]]
        session.run(["ardour7-lua", script, self.folder, name, device, *arguments], timeout=120)
        if not os.path.exists(self.session_file):
            raise HostSessionError("ardour7-lua made no session file")
        self.process = None
        self.main_window = None
        self.entries = {}
        self.failure_folder = None  # where a wait that times out leaves a picture of the screen

    def _wait(self, predicate, timeout, interval, what):
        try:
            return wait_for(predicate, timeout, interval, what)
        except HostSessionError:
            if self.failure_folder:
                os.makedirs(self.failure_folder, exist_ok=True)
                path = os.path.join(self.failure_folder, f"ardour-screen-{time.strftime('%H%M%S')}.png")
                save_png(self.session.screenshot(), path)
                sys.stderr.write(f"the screen when waiting for {what} failed: {path}\n")
            raise

    def start(self, timeout=60):
        """Starts Ardour on the session and waits for its main window; returns the seconds it took."""
        self.process = self.session.spawn("ardour", ["ardour", "--no-splash", "--no-announcements",
                                                     self.session_file])
        title = f"{self.name} - Ardour"

        def found():
            if not self.process.running():
                raise HostSessionError(f"Ardour ended ({self.process.popen.returncode}): {self.process.stderr()[-3000:]}")
            windows = self.session.top_level_windows(self.process.pid, title)
            return windows[0] if windows else None
        self.main_window = self._wait(found, timeout, 0.1, "Ardour's main window")
        return time.monotonic() - self.process.started

    def show_mixer(self, timeout=20):
        """Shows the mixer (Alt+M) and finds each track's plug-in entry in its strip. A main window
        that has just appeared can miss the key, which toggles between the editor and the mixer: it
        is pressed again while the editor still shows a few seconds later."""
        pressed = [float("-inf")]

        def entries():
            if time.monotonic() - pressed[0] > 4 and self._lit_page() != "mixer":
                if pressed[0] < 0 or self._lit_page() == "editor":
                    self.session.activate(self.main_window)
                    self.session.xdotool("key", "alt+m")
                    pressed[0] = time.monotonic()
            return self._plugin_entries()
        self.entries = self._wait(entries, timeout, 0.2, "the plug-ins in the mixer strips")
        return self.entries

    def _lit_page(self):
        """"editor" or "mixer": the page of the main window whose button ("Edit" above "Mix", at
        the right end of the toolbar) Ardour lights with a green outline; None before it draws."""
        x, y, width, _ = self.session.geometry(self.main_window)
        s = self.ui_scale
        pixels = self.session.screenshot((x + width - round(50 * s), y + round(26 * s), round(50 * s), round(58 * s)))
        green = lambda part: int(((part[..., 1] > 150) & (part[..., 0] < 150) & (part[..., 2] < 120)).sum())
        editor, mixer = green(pixels[:round(24 * s)]), green(pixels[round(32 * s):])
        lit = 20 * s
        return "editor" if editor >= lit and mixer < lit else "mixer" if mixer >= lit and editor < lit else None

    def _plugin_entries(self):
        """{track name: (x, y)} of the plug-in entries of the mixer strips (the red ones in the
        processor boxes), in the tracks' order from left to right; None until all are there."""
        from scipy import ndimage
        box = self.session.geometry(self.main_window)
        pixels = self.session.screenshot(box)
        red, green, blue = pixels[..., 0], pixels[..., 1], pixels[..., 2]
        mask = (red >= 60) & (red <= 170) & (red - np.maximum(green, blue) >= 25)
        labels, count = ndimage.label(mask)
        entries = []
        for area in ndimage.find_objects(labels):
            height, width = area[0].stop - area[0].start, area[1].stop - area[1].start
            if 12 * self.ui_scale <= height <= 26 * self.ui_scale and 60 * self.ui_scale <= width <= 200 * self.ui_scale:
                entries.append((box[0] + (area[1].start + area[1].stop) // 2, box[1] + (area[0].start + area[0].stop) // 2))
        entries.sort()
        if len(entries) != len(self.tracks):
            return None
        return {track[0]: entry for track, entry in zip(self.tracks, entries)}

    def editor_title(self, track):
        format_ = next(t[2] for t in self.tracks if t[0] == track)
        return f"{track}: Corvane Saturator (by Corvane Audio) [{format_}]"

    def editor_window(self, track):
        """The plug-in window of a track, when it shows."""
        windows = self.session.top_level_windows(self.process.pid, self.editor_title(track))
        return windows[0] if windows else None

    def open_editor(self, track, timeout=20):
        """Double-clicks the track's plug-in in its mixer strip, as a user opens its window; returns
        the window once the window manager shows it."""
        self.session.activate(self.main_window)
        self.session.move_pointer(*self.entries[track])
        self.session.xdotool("click", "--repeat", 2, "--delay", 80, 1)

        def shown():
            if not self.process.running():
                raise HostSessionError(f"Ardour ended ({self.process.popen.returncode}): {self.process.stderr()[-3000:]}")
            return self.editor_window(track)
        return self._wait(shown, timeout, 0.05, f"the plug-in window of track {track}")

    def close_editor(self, track, timeout=10):
        """Closes a track's plug-in window with its title bar's button and waits until it is gone."""
        self.session.close_like_a_user(self.editor_window(track))
        self._wait(lambda: self.editor_window(track) is None, timeout, 0.05, f"track {track}'s plug-in window to close")

    # -- transport --------------------------------------------------------------------------
    def _clocks(self):
        """The left part of the main window's toolbar: the transport buttons and both clocks."""
        x, y, width, _ = self.session.geometry(self.main_window)
        return self.session.screenshot((x, y + 28, min(820, width), 32))

    def rolling(self, interval=0.25):
        """Whether the transport rolls: Ardour's clocks (and the lit play button) change within the
        interval while it does, and nothing in that part of the toolbar changes while it stands."""
        before = self._clocks()
        time.sleep(interval)
        return bool((self._clocks() != before).any())

    def _toggle_transport(self, roll, timeout):
        self.session.activate(self.main_window)
        self.session.xdotool("key", "space")  # Ardour's key to start and stop the transport
        state = "roll" if roll else "stop"
        self._wait(lambda: self.rolling() == roll, timeout, 0.05, f"the transport to {state} after the space key")

    def roll(self, timeout=10):
        """Starts the transport as a user does (the space key in the main window), and waits until
        the clocks run."""
        self._toggle_transport(True, timeout)

    def stop_transport(self, timeout=10):
        """Stops the transport (the space key again), and waits until the clocks stand still."""
        self._toggle_transport(False, timeout)

    def save(self, timeout=20, keep_focus=False):
        """Saves the session as a user does (Ctrl+S in the main window); waits for the file to change.
        With keep_focus the key goes to the window that has the focus, a plug-in window, whose keys
        Ardour passes on to its own: a mouse button can stay held on the plug-in meanwhile."""
        before = os.stat(self.session_file).st_mtime_ns
        if not keep_focus:
            self.session.activate(self.main_window)
        self.session.xdotool("key", "ctrl+s")
        self._wait(lambda: os.stat(self.session_file).st_mtime_ns != before, timeout, 0.1, "Ardour to save the session")
        time.sleep(0.5)  # the plug-ins' state files are written around the session file

    def saved_parameters(self, track):
        """{parameter id: value} from the plug-in state that the saved session holds for a track:
        for LV2 the state file Ardour wrote into the session's plugins folder, for VST3 the
        component state inside the session file."""
        with open(self.session_file) as f:
            text = f.read()
        route = re.search(r'<Route [^>]*name="%s".*?</Route>' % re.escape(track), text, re.S)
        if not route:
            raise HostSessionError(f"no track {track} in the saved session")
        processor = re.search(r'<Processor id="(\d+)" name="Corvane Saturator"[^>]*type="(lv2|vst3)".*?</Processor>',
                              route.group(0), re.S)
        if not processor:
            raise HostSessionError(f"no Corvane Saturator on track {track} in the saved session")
        if processor.group(2) == "vst3":
            chunk = re.search(r"<chunk>([^<]+)</chunk>", processor.group(0)).group(1)
            return parameters_in_state(base64.b64decode(chunk))
        state_dir = re.search(r'<lv2 [^>]*state-dir="([^"]+)"', processor.group(0)).group(1)
        with open(os.path.join(self.folder, "plugins", processor.group(1), state_dir, "state.ttl")) as f:
            state = re.search(r'StateString>\s+"([^"]+)"', f.read()).group(1)
        return parameters_in_state(juce_base64_decode(state))

    def automation_lanes(self, track):
        """{control name: (lane state, [(seconds, value)])} for the plug-in on a track, from the
        saved session file: Ardour writes each automation lane as an <AutomationList> ("Off",
        "Play", "Write", "Touch", "Latch") whose <events> are "time value" lines. The value is in
        the control's own units (a VST3 parameter's normalised value, an LV2 property's plain
        value); the time is in musical ticks ("b", 1920 a quarter note) or in superclocks ("a"),
        turned into seconds with the session's first tempo and its superclock rate."""
        import xml.etree.ElementTree as ElementTree
        root = ElementTree.parse(self.session_file).getroot()
        route = next((r for r in root.iter("Route") if r.get("name") == track), None)
        if route is None:
            raise HostSessionError(f"no track {track} in the saved session")
        processor = next((p for p in route.iter("Processor") if p.get("name") == "Corvane Saturator"), None)
        if processor is None:
            raise HostSessionError(f"no Corvane Saturator on track {track} in the saved session")
        tempo_map = root.find(".//TempoMap")
        superclocks = float(tempo_map.get("superclocks-per-second")) if tempo_map is not None else 282240000.0
        tempo = root.find(".//TempoMap//Tempo")
        quarters_per_second = (float(tempo.get("npm")) / 60.0 * 4.0 / float(tempo.get("note-type"))
                               if tempo is not None else 2.0)

        def seconds(text):
            if text.startswith("b"):
                return int(text[1:]) / 1920.0 / quarters_per_second
            return int(text.lstrip("a")) / superclocks

        names = {"parameter-" + c.get("parameter"): c.get("name") for c in processor.findall("Controllable")
                 if c.get("parameter") is not None}
        lanes = {}
        for lane in processor.iter("AutomationList"):
            events = lane.find("events")
            points = []
            for line in (events.text or "").split("\n") if events is not None else []:
                if line.strip():
                    time_text, value = line.split()
                    points.append((seconds(time_text), float(value)))
            name = names.get(lane.get("automation-id"), lane.get("automation-id"))
            lanes[name] = (lane.get("state"), points)
        return lanes

    def loaded_modules(self):
        """The shared objects in Ardour's memory whose path contains "Corvane"."""
        with open(f"/proc/{self.process.pid}/maps") as maps:
            return sorted({line.split(None, 5)[5].strip() for line in maps
                           if len(line.split(None, 5)) == 6 and "Corvane" in line})

    def x_errors(self):
        return [line for line in self.process.stderr().splitlines() if self.X_ERROR.search(line)]

    # -- presets ----------------------------------------------------------------------------
    def add_vst3_presets(self, folder, vendor, plugin):
        """Copies the .vstpreset files of a folder to where Ardour looks for a VST3 plug-in's presets
        on Linux, ~/.vst3/presets/VENDOR/PLUGIN (in the scratch HOME), and where it saves a user's
        presets. Ardour reads the folder when a plug-in window first lists the presets."""
        target = os.path.join(self.session.environment()["HOME"], ".vst3", "presets", vendor, plugin)
        os.makedirs(target, exist_ok=True)
        for name in sorted(os.listdir(folder)):
            if name.endswith(".vstpreset"):
                shutil.copy(os.path.join(folder, name), target)
        return target

    def gui_thread(self):
        """What Ardour's GUI thread (its main thread) is doing, from /proc: "running", "state S, in
        WCHAN" (the kernel function it sleeps in: an idle Ardour polls for events), or how Ardour
        ended. Said when Ardour stops answering."""
        if not self.process.running():
            return f"Ardour has ended ({self.process.popen.returncode})"
        pid = self.process.pid
        try:
            with open(f"/proc/{pid}/task/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{pid}/task/{pid}/wchan") as f:
                wchan = f.read().strip() or "?"
        except OSError as error:
            return f"unreadable ({error})"
        return "running" if state == "R" else f"state {state}, in {wchan}"

    def toolbar_buttons(self, host_window, plugin_window):
        """The buttons of the toolbar that Ardour puts above a plug-in's own window, left to right,
        as (x, y, width, height) on the screen. Ardour draws each with a dark outline around a grey
        fill, the preset combo too; an outline is one connected run of near-black pixels."""
        from scipy import ndimage
        x, y, width, _ = self.session.geometry(host_window)
        band = (x, y, width, self.session.geometry(plugin_window)[1] - y)
        if band[3] < 16:
            return []
        dark = self.session.screenshot(band).max(axis=2) <= 30
        labels, _ = ndimage.label(dark, structure=np.ones((3, 3)))
        buttons = []
        for area in ndimage.find_objects(labels):
            height, width = area[0].stop - area[0].start, area[1].stop - area[1].start
            if 16 <= height <= 40 and width >= 16:
                buttons.append((band[0] + area[1].start, band[1] + area[0].start, width, height))
        return sorted(buttons)

    def preset_combo(self, host_window, plugin_window):
        """Ardour's preset combo in a plug-in window's toolbar, with its "+" (add a preset) button:
        ((x, y, width, height), (x, y, width, height)) or None. The combo is the one wide button
        followed by three square ones: "+", save and delete."""
        buttons = self.toolbar_buttons(host_window, plugin_window)
        square = lambda b: abs(b[2] - b[3]) <= 4
        beside = lambda a, b: 0 <= b[0] - (a[0] + a[2]) <= 12
        for i in range(len(buttons) - 3):
            group = buttons[i:i + 4]
            if (group[0][2] > 1.5 * group[0][3] and all(square(b) for b in group[1:])
                    and all(beside(a, b) for a, b in zip(group, group[1:]))):
                return group[0], group[1]
        return None

    def popup_menu(self):
        """(x, y, width, height) of the menu that Ardour shows, or None: an override-redirect window
        of Ardour's with the type of a popup menu."""
        for window in self.session.find_windows(self.process.pid):
            if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in self.session.window_property(window, "_NET_WM_WINDOW_TYPE"):
                box = self.session.geometry(window)
                if box[2] > 20 and box[3] > 20:
                    return box
        return None

    def menu_rows(self, menu):
        """The vertical centres of a menu's entries on the screen, top to bottom: Ardour's menus show
        light text on a dark grey, and a highlighted entry light text on blue, so each run of rows
        holding light grey pixels is an entry's text. Empty entries have no row."""
        pixels = self.session.screenshot(menu)
        light = (pixels.min(axis=2) >= 150)[:, 3:-3].any(axis=1)
        rows, start = [], None
        for y, is_light in enumerate(list(light) + [False]):
            if is_light and start is None:
                start = y
            elif not is_light and start is not None:
                rows.append(menu[1] + (start + y) // 2)
                start = None
        return rows

    def open_preset_menu(self, host_window, plugin_window, timeout=10):
        """Clicks the plug-in window's preset combo and waits for its menu; returns (menu box, the
        entries' row centres). The pointer leaves the combo, so that no tooltip covers the menu, and
        the rows are read until two readings agree."""
        combo = self._wait(lambda: self.preset_combo(host_window, plugin_window), timeout, 0.1,
                           "the preset combo in the plug-in window's toolbar")[0]
        self.session.click(combo[0] + combo[2] // 2, combo[1] + combo[3] // 2)
        menu = self._wait(self.popup_menu, timeout, 0.05, "the preset menu to open")
        self.session.park_pointer()
        previous = [None]

        def settled():
            rows = self.menu_rows(menu)
            agreed = rows if rows and rows == previous[0] else None
            previous[0] = rows
            return agreed
        return menu, self._wait(settled, timeout, 0.15, "the preset menu's entries")

    def choose_from_menu(self, menu, row, timeout=10):
        """Clicks a menu's entry at a row (a hand moves onto it, then clicks); waits for the menu to
        close."""
        self.session.move_pointer(menu[0] + 16, row)
        time.sleep(0.1)
        self.session.xdotool("click", 1)
        self.session.park_pointer()
        self._wait(lambda: self.popup_menu() is None, timeout, 0.05, "the preset menu to close")

    def close_menu(self, timeout=10):
        self.session.xdotool("key", "Escape")
        self._wait(lambda: self.popup_menu() is None, timeout, 0.05, "the menu to close")

    def add_preset(self, host_window, plugin_window, name, timeout=10):
        """Saves the plug-in's settings as a user preset, as a user does: a click on the "+" beside the
        preset combo, the name typed into Ardour's "New Preset" dialog, Return."""
        plus = self._wait(lambda: self.preset_combo(host_window, plugin_window), timeout, 0.1,
                          "the preset combo in the plug-in window's toolbar")[1]
        self.session.click(plus[0] + plus[2] // 2, plus[1] + plus[3] // 2)
        self.session.park_pointer()
        dialog = self._wait(lambda: (self.session.top_level_windows(self.process.pid, "New Preset") or [None])[0],
                            timeout, 0.05, "Ardour's New Preset dialog")
        self.session.activate(dialog)
        self.session.xdotool("type", "--delay", 20, name)
        self.session.xdotool("key", "Return")
        self._wait(lambda: not self.session.top_level_windows(self.process.pid, "New Preset"), timeout, 0.05,
                   "the New Preset dialog to close")

    def quit(self, timeout=30):
        """Quits through Ctrl+Q (the session is saved first, so Ardour asks nothing); returns the
        exit code or None when it did not end."""
        self.session.activate(self.main_window)
        self.session.xdotool("key", "ctrl+q")
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None


def _main():
    import argparse
    parser = argparse.ArgumentParser(description="Open an LV2 plug-in in jalv on a private desktop")
    parser.add_argument("--lv2-path", required=True, help="directory holding the LV2 bundle")
    parser.add_argument("--uri", default="urn:corvane:saturator")
    parser.add_argument("--title", default="Corvane Saturator", help="the host window's title")
    parser.add_argument("--frontend", default="jalv.gtk3")
    parser.add_argument("--screenshot", help="PNG to write once the window has drawn")
    parser.add_argument("--crop", choices=["screen", "host", "plugin"], default="host")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds to wait before the screenshot")
    parser.add_argument("--hold", type=float, default=0.0, help="seconds to keep everything running")
    args = parser.parse_args()

    with HostSession(lv2_path=os.path.abspath(args.lv2_path)) as session:
        jalv = Jalv(session, args.uri, args.frontend)
        window = jalv.wait_for_window(args.title)
        session.park_pointer()
        time.sleep(args.settle)
        print(f"DISPLAY={session.display} JACK_DEFAULT_SERVER={session.jack_server} jalv pid {jalv.process.pid}"
              f" window {window}", flush=True)
        if args.screenshot:
            box = None
            if args.crop == "host":
                box = session.geometry(window)
            elif args.crop == "plugin":
                box = session.geometry(session.juce_window(window))
            save_png(session.screenshot(box), args.screenshot)
        time.sleep(args.hold)
        jalv.close()
        sys.stderr.write(jalv.process.stderr())


if __name__ == "__main__":
    _main()
