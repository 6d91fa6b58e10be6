"""Debian's Audacity (3.2) on a private desktop, driven through its scripting pipe.

An Audacity instance gets, inside a HostSession (tests/support/host_session.py, no JACK):
  - a scratch configuration (in the session's HOME) with the scripting module mod-script-pipe
    enabled, no welcome dialog, projects at 48 kHz, WAV exported as 32-bit float and its temporary
    project files in the scratch folder;
  - an ALSA configuration whose default device is ALSA's null device, so it never opens a sound card;
  - LV2_PATH as given (Audacity adds ~/.lv2, /usr/local/lib/lv2 and /usr/lib/lv2 itself). Keep
    those folders out of the session's folder: with its LV2_PATH there (its working directory, which
    also holds its private /tmp), Audacity 3.2.4 crashes in lilv while it looks for plug-ins;
  - a private /tmp: the scripting module's pipes have fixed names (/tmp/audacity_script_pipe.to.UID
    and .from.UID), so Audacity runs in a mount namespace of its own (unshare) in which the scratch
    folder's tmp/ is /tmp, and two Audacities never share a pipe. This needs root (or
    CAP_SYS_ADMIN); without it the pipes are in the shared /tmp and a lock file keeps a second
    instance out until the first has ended.

Commands go through the pipe as "Name: Key=Value ..." lines; command() returns Audacity's reply
and raises AudacityError when Audacity says the command failed, when it ends, or on a timeout.
Audacity is stopped by its process id with the session.

Run directly, it starts Audacity with the LV2 bundles of a folder and keeps it running, to look at
it by hand (the pipe stays free for a script of one's own while --hold runs):

    python3 tests/support/audacity_host.py --lv2-path DIR [--screenshot FILE.png] [--hold SECONDS]
"""

import base64
import errno
import fcntl
import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_session import HostSession, HostSessionError, save_png, wait_for  # noqa: E402

SCRIPT_MODULE = "/usr/lib/audacity/modules/mod-script-pipe.so"
MAIN_TITLE = "Audacity"

_CONFIG = """PrefsVersion=1.1.1r1
[Version]
Major=3
Minor=2
Micro=4
[GUI]
ShowSplashScreen=0
[Directories]
TempDir={temp}
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe={module}
[ModuleDateTime]
mod-script-pipe={module_time}
[SamplingRate]
DefaultProjectSampleRate=48000
[FileFormats]
ExportFormat_SF1=65542
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
"""
# The version: a configuration without one is taken for an older Audacity's, and the upgrade drops
# ShowSplashScreen (the welcome dialog comes back). Audacity enables a module only when the path and the modification time recorded beside its
# status (1: enabled) are the module's own. 65542 is libsndfile's WAV | FLOAT; WAV_10000 the
# sub-format Audacity's WAV export keeps for WAV (6: 32-bit float).

_ASOUNDRC = "pcm.!default { type null }\n"


class AudacityError(HostSessionError):
    pass


def audacity_installed():
    return os.path.exists("/usr/bin/audacity") and os.path.exists(SCRIPT_MODULE)


class Audacity:
    def __init__(self, session, lv2_path, name="audacity"):
        self.session = session
        self.directory = session.directory
        self.env = session.environment()
        self.env["LV2_PATH"] = lv2_path
        self.env["JACK_NO_START_SERVER"] = "1"
        self.env.pop("JACK_DEFAULT_SERVER", None)
        home = self.env["HOME"]
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write(_ASOUNDRC)
        self.config_dir = os.path.join(home, ".config", "audacity")
        os.makedirs(self.config_dir, exist_ok=True)
        module_time = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(os.path.getmtime(SCRIPT_MODULE)))
        temp = os.path.join(self.directory, "audacity-temp")
        os.makedirs(temp, exist_ok=True)
        with open(os.path.join(self.config_dir, "audacity.cfg"), "w") as f:
            f.write(_CONFIG.format(temp=temp, module=SCRIPT_MODULE, module_time=module_time))
        self.name = name
        self.process = None
        self.lock = None
        self.read_fd = self.write_fd = None
        self.pending = b""

    def add_user_preset(self, plugin_id, name, parameters):
        """Writes a user preset for an effect into the scratch configuration, as Audacity saves one
        from the effect's dialog: Key="value" pairs in pluginsettings.cfg under the effect's id
        (for LV2: Effect_LV2_<author>_<name>). Call before start(); a script chooses it with
        Use_Preset="User Preset:NAME"."""
        if self.process:
            raise AudacityError("user presets are read at start-up")
        encoded = base64.b64encode(plugin_id.encode()).decode().replace("=", "\\=")
        values = " ".join(f'{key}="{value}"' for key, value in parameters.items())
        path = os.path.join(self.config_dir, "pluginsettings.cfg")
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.write("pluginsettingsversion=1.0\n")
        with open(path, "a") as f:
            f.write(f"[pluginsettings/base64\\:{encoded}/private/UserPresets/{name}]\nParameters={values}\n")

    # -- lifetime ---------------------------------------------------------------------------
    def start(self, timeout=120):
        """Starts Audacity, waits for its main window and connects to its scripting pipe; returns
        the seconds that took (Audacity registers the plug-ins it finds before its window shows)."""
        private_tmp = os.path.join(self.directory, "tmp")
        os.makedirs(os.path.join(private_tmp, ".X11-unix"), exist_ok=True)
        if self._can_unshare():
            self.pipe_folder = private_tmp
            script = ('set -e\n'
                      f'mount --rbind /tmp/.X11-unix "{private_tmp}/.X11-unix"\n'
                      f'mount --rbind "{private_tmp}" /tmp\n'
                      'exec audacity\n')
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script]
        else:
            self.pipe_folder = "/tmp"
            self.lock = open(f"/tmp/audacity_script_pipe.lock.{os.getuid()}", "w")
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                sys.stderr.write("another Audacity uses the shared scripting pipe; waiting for it\n")
                fcntl.flock(self.lock, fcntl.LOCK_EX)
            command = ["audacity"]
        started = time.monotonic()
        self.process = self.session.spawn(self.name, command, self.env)

        def main_window():
            self._check_running("before its main window showed")
            windows = self.session.top_level_windows(self.process.pid, MAIN_TITLE)
            return windows[0] if windows else None
        # The pipes are connected as soon as they appear: the scripting thread blocks in opening
        # them, and on this machine one opened later, after start-up, never meets its reader.
        # Commands are sent only once the main window shows (one sent earlier crashes Audacity).
        self._connect(timeout)
        try:
            self.main_window = wait_for(main_window, timeout, 0.2, "Audacity's main window")
        except HostSessionError:
            picture = os.path.join(self.directory, "audacity-start.png")
            save_png(self.session.screenshot(), picture)
            raise AudacityError(f"no main window of Audacity's after {timeout} s; its windows: "
                                f"{self.window_titles()} (the screen: {picture})") from None
        return time.monotonic() - started

    def stop(self):
        for fd in (self.read_fd, self.write_fd):
            if fd is not None:
                os.close(fd)
        self.read_fd = self.write_fd = None
        if self.process:
            self.session.forget(self.process)
        if self.lock:
            self.lock.close()
            self.lock = None

    @staticmethod
    def _can_unshare():
        probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True)
        return probe.returncode == 0

    def _check_running(self, when):
        if not self.process.running():
            raise AudacityError(f"Audacity ended ({self.process.popen.returncode}) {when}: "
                                f"{self.process.stderr()[-3000:]}")

    # -- the scripting pipe -----------------------------------------------------------------
    def _connect(self, timeout):
        """Opens both pipes without blocking on the order in which Audacity opens its ends."""
        uid = os.getuid()
        to_audacity = os.path.join(self.pipe_folder, f"audacity_script_pipe.to.{uid}")
        from_audacity = os.path.join(self.pipe_folder, f"audacity_script_pipe.from.{uid}")
        wait_for(lambda: self._check_running("before its scripting pipes appeared") or
                 (os.path.exists(to_audacity) and os.path.exists(from_audacity)), timeout, 0.1,
                 f"the scripting pipes in {self.pipe_folder} (is mod-script-pipe enabled?)")
        self.read_fd = os.open(from_audacity, os.O_RDONLY | os.O_NONBLOCK)

        def writer():
            self._check_running("while its scripting pipe was being opened")
            try:
                return os.open(to_audacity, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as error:
                if error.errno == errno.ENXIO:  # Audacity has not opened its end yet
                    return None
                raise
        self.write_fd = wait_for(writer, timeout, 0.1, "Audacity to open its scripting pipe")
        os.set_blocking(self.write_fd, True)

    def command(self, text, timeout=120):
        """Sends one scripting command and returns Audacity's reply (without the closing
        "BatchCommand finished" line); raises AudacityError when it failed."""
        os.write(self.write_fd, (text + "\n").encode())
        return self._reply(text, timeout)

    def _reply(self, text, timeout):
        deadline = time.monotonic() + timeout
        while True:
            # A reply: what the command printed, a status line and an empty line.
            status_at = self.pending.find(b"BatchCommand finished:")
            end = self.pending.find(b"\n\n", status_at) if status_at >= 0 else -1
            if end >= 0:
                body = self.pending[:status_at].decode(errors="replace")
                status = self.pending[status_at:end].decode(errors="replace")
                self.pending = self.pending[end + 2:]
                if status != "BatchCommand finished: OK":
                    raise AudacityError(f"Audacity: {text!r} -> {status}: {body[-2000:]}")
                return body
            self._check_running(f"while running {text!r}")
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AudacityError(f"no reply from Audacity to {text!r} within {timeout} s; "
                                    f"windows: {self.window_titles()}")
            ready, _, _ = select.select([self.read_fd], [], [], min(remaining, 0.5))
            if ready:
                chunk = os.read(self.read_fd, 65536)
                if chunk:
                    self.pending += chunk
                else:
                    time.sleep(0.05)  # no writer at the moment

    # -- windows ----------------------------------------------------------------------------
    def dismiss_dialogs(self):
        """Escape on every window of Audacity's but the main one: a command that Audacity could not
        carry out may leave the effect's dialog open, which would block every command after it."""
        for window in self.session.find_windows(self.process.pid):
            if window != self.main_window and \
                    "WM_STATE(WM_STATE)" in self.session.window_property(window, "WM_STATE"):
                self.session.run(["xdotool", "windowactivate", "--sync", str(window), "key", "Escape"], check=False)
        # The reply of the command that was waiting, whatever it says, is not the next command's.
        try:
            self._reply("(the command that was waiting)", 10)
        except AudacityError:
            pass

    def window_titles(self):
        """Titles of Audacity's windows that the window manager shows."""
        windows = self.session.find_windows(self.process.pid)
        titles = []
        for window in windows:
            if "WM_STATE(WM_STATE)" in self.session.window_property(window, "WM_STATE"):
                titles.append(self.session.run(["xdotool", "getwindowname", str(window)], check=False).strip())
        return titles


def quoted(value):
    """A value for a scripting command's Key=Value: quoted, since paths and names hold spaces."""
    text = str(value)
    if '"' in text:
        raise ValueError(f"Audacity's scripting cannot quote {text!r}")
    return f'"{text}"'


def _main():
    import argparse
    parser = argparse.ArgumentParser(description="Start Debian's Audacity on a private desktop with LV2 bundles")
    parser.add_argument("--lv2-path", required=True, help="LV2_PATH: folders holding the LV2 bundles")
    parser.add_argument("--screenshot", help="PNG of the screen to write once Audacity has started")
    parser.add_argument("--hold", type=float, default=0.0, help="seconds to keep Audacity running")
    parser.add_argument("--command", action="append", default=[], help="a scripting command to send first")
    args = parser.parse_args()

    with HostSession(jack=False, parent="/var/tmp") as session:
        audacity = Audacity(session, args.lv2_path)
        try:
            seconds = audacity.start()
            print(f"DISPLAY={session.display} Audacity pid {audacity.process.pid}, up in {seconds:.1f} s; "
                  f"windows: {audacity.window_titles()}", flush=True)
            for text in args.command:
                print(audacity.command(text), flush=True)
            if args.screenshot:
                save_png(session.screenshot(), args.screenshot)
            time.sleep(args.hold)
        finally:
            audacity.stop()


if __name__ == "__main__":
    _main()
