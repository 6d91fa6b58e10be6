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

Used by tests/host/jalv_editor_test.py; run directly it opens a plug-in in jalv and writes a
screenshot:

    python3 tests/support/host_session.py --lv2-path DIR [--frontend jalv.gtk3] [--uri URI]
        [--screenshot FILE.png] [--crop host|plugin] [--hold SECONDS]
"""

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
    def __init__(self, screen=(1600, 1200), jack=True, lv2_path=None, keep_directory=False):
        self.screen = screen
        self.use_jack = jack
        self.lv2_path = lv2_path
        self.keep_directory = keep_directory
        self.directory = tempfile.mkdtemp(prefix="corvane-host-")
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
        command = ["xdotool", "search"]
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
        # Line-buffered, so that what jalv prints can be read while it runs.
        self.process = session.spawn(name, ["stdbuf", "-oL", frontend, "-s", "-d", *extra_args, uri])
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

    def close(self, timeout=15):
        """Closes the window as a user does and waits for jalv to quit; returns its exit code."""
        self.session.close_like_a_user(self.window)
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
