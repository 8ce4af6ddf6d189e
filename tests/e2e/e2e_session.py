"""One end-to-end session: an X server, the emulated reader on a
pseudo-terminal linked as COM1, and the program's window, driven as a person
drives it (mouse and keyboard through xdotool) and read as a person reads it
(the window's pixels, and its texts through the test-only inspector)."""

import ctypes
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import time

TITLE = "VORIM TOLVEX Reader Protocol Sample V3.60"
YELLOW = (255, 255, 0)
RED = (255, 0, 0)
WHITE = (255, 255, 255)
TOOLS = ("Xvfb", "xdotool", "import")
SER2NET = "/usr/sbin/ser2net"


class Failure(Exception):
    """A check failed: what was expected and what was seen."""


def missing_tools():
    return [t for t in TOOLS if shutil.which(t) is None]


def _die_with_parent():
    # A test runner that kills the driver outright must not leave an X
    # server or a reader behind: each child gets SIGKILL when it goes.
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGKILL)


def _wine_prefix_idle(env):
    """Waits until nothing runs in the Wine prefix, ending it after 20 s.
    Wine keeps one desktop per prefix while any of its programs lives, on
    the display it opened with: a desktop left by a display-less run (or by
    an earlier scenario's X server) would take this run's window."""
    try:
        subprocess.run(["wineserver", "-w"], env=env, timeout=20, check=False)
    except subprocess.TimeoutExpired:
        subprocess.run(["wineserver", "-k"], env=env, timeout=20, check=False)


def _wait_until(what, probe, timeout):
    """Polls probe() until it returns something true; raises Failure."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(0.02)


class Session:
    def __init__(self, reader, emulator, workdir, emulator_args=(), wine_prefix=None,
                 ser2net=False):
        self.reader_path = reader
        # With ser2net: the emulator's pseudo-terminal is behind ser2net on
        # 127.0.0.1 (RFC 2217), and COM1 in the program's ports directory is
        # a URL file that names it. ser2net="tls": inside ser2net's TLS
        # layer, with certificates made for the run, named rfc2217s:// with
        # the site CA.
        self.ser2net = ser2net
        self.url_files = []  # made in the Wine prefix, removed at the end
        # The Windows program runs under Wine in this prefix, where COM1 is
        # the link dosdevices/com1, or the fixed link tolvex-com1 that it
        # names in a prefix made by scripts/lib/wine.sh.
        self.wine_prefix = wine_prefix
        self.wine_com_links = []
        self.emulator_path = emulator
        self.workdir = workdir
        self.emulator_args = list(emulator_args)
        self.procs = []  # started, in start order
        self.display = None
        self.window = None
        self.reader = None
        self.places = {}  # control name -> (left, top, width, height, parent)
        self.shown = {}  # control name -> text the window shows now
        self.history = []  # (control name, text) in the order they were shown
        self.window_state = {}
        self._inspect_offset = 0
        self.inspect_path = os.path.join(workdir, "inspect.jsonl")
        self.trace_path = os.path.join(workdir, "reader.trace")
        self.control_path = os.path.join(workdir, "reader.ctl")
        self.emulator_log = os.path.join(workdir, "emulator.log")
        self.reader_log = os.path.join(workdir, "reader.log")

    # ----- start and stop -------------------------------------------------

    def __enter__(self):
        try:
            self._start_x()
            self._start_emulator()
            self._start_reader()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _spawn(self, argv, **kw):
        p = subprocess.Popen(argv, preexec_fn=_die_with_parent, **kw)
        self.procs.append(p)
        return p

    def _start_x(self):
        r, w = os.pipe()
        try:
            # -displayfd: the server picks a free display and writes its
            # number and a newline once it takes clients. The pipe stays
            # open until the whole line is in: a write into a closed pipe
            # ends the server.
            self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                         "-nolisten", "tcp", "-noreset"],
                        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(w)
            w = None
            line = b""
            deadline = time.monotonic() + 15
            while not line.endswith(b"\n"):
                ready, _, _ = select.select([r], [], [], max(0, deadline - time.monotonic()))
                chunk = os.read(r, 64) if ready else b""
                if not chunk:
                    break
                line += chunk
        finally:
            os.close(r)
            if w is not None:
                os.close(w)
        number = line.decode().strip()
        if not line.endswith(b"\n") or not number.isdigit():
            raise Failure("Xvfb did not report a display")
        self.display = ":" + number

    def _env(self):
        env = dict(os.environ)
        # The program's serial lock files go to a folder of the session's
        # own, never into the machine's /run/lock.
        lock_dir = os.path.join(self.workdir, "lock")
        os.makedirs(lock_dir, exist_ok=True)
        env.update(DISPLAY=self.display, TOLVEX_PORTS=os.path.join(self.workdir, "ports"),
                   TOLVEX_MUTE="1", QT_QPA_PLATFORM="xcb",
                   XDG_RUNTIME_DIR=self.workdir, TOLVEX_LOCK_DIR=lock_dir)
        env.pop("XAUTHORITY", None)
        # Under LeakSanitizer, the leaks of the system libraries under Qt are
        # not the program's; everything else is still reported.
        if "suppressions=" not in env.get("LSAN_OPTIONS", ""):
            supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lsan.supp")
            env["LSAN_OPTIONS"] = ":".join(
                filter(None, [env.get("LSAN_OPTIONS"), "suppressions=" + os.path.normpath(supp)]))
        return env

    def _start_emulator(self):
        ports = os.path.join(self.workdir, "emulator-ports" if self.ser2net else "ports")
        os.makedirs(ports, exist_ok=True)
        os.makedirs(os.path.join(self.workdir, "ports"), mode=0o700, exist_ok=True)
        with open(self.emulator_log, "wb") as log:
            self._spawn([self.emulator_path, "--com", "1",
                         "--ports-dir", ports,
                         "--trace", self.trace_path, "--control", self.control_path]
                        + self.emulator_args,
                        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                        env=self._env())
        _wait_until("the emulator's COM1 link", lambda: "COM1 is" in self._read(self.emulator_log),
                    10)
        if self.ser2net:
            self._start_ser2net(os.readlink(os.path.join(ports, "COM1")))

    def _start_ser2net(self, pty):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        config = os.path.join(self.workdir, "ser2net.yaml")
        tls = ""
        if self.ser2net == "tls":
            certs = os.path.join(self.workdir, "certs")
            os.makedirs(certs)
            subprocess.run([os.path.join(os.path.dirname(__file__), "..", "net",
                                         "make_test_certs.sh"), certs],
                           check=True, capture_output=True, timeout=60)
            tls = (f"ssl(key={certs}/server.key,cert={certs}/good.pem),")
        with open(config, "w") as f:
            f.write("connection: &reader\n"
                    f"  accepter: telnet(rfc2217),{tls}tcp,127.0.0.1,{port}\n"
                    f"  connector: serialdev,{pty},19200e81,local\n"
                    "  options:\n    kickolduser: true\n")
        self._spawn([SER2NET, "-n", "-d", "-u", "-c", config,
                     "-P", os.path.join(self.workdir, "ser2net.pid")],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)

        def listening():
            with socket.socket() as c:
                return c.connect_ex(("127.0.0.1", port)) == 0

        _wait_until("ser2net's port", listening, 10)
        url_file = os.path.join(self.workdir, "ports", "COM1")
        url = f"rfc2217://127.0.0.1:{port}"
        if self.ser2net == "tls":
            ca = os.path.join(self.workdir, "certs", "ca.pem")
            if self.wine_prefix:
                # As a Windows user writes the path: Z:\...\ca.pem.
                ca = "Z:" + ca.replace("/", "\\")
            url = f"rfc2217s://localhost:{port}?ca={ca}"
        if self.wine_prefix:
            # The Windows program's ports folder, %LOCALAPPDATA%\Tolvex\ports.
            env = dict(os.environ, WINEPREFIX=self.wine_prefix, WINEDEBUG="-all")
            local = subprocess.run(["wine", "cmd", "/c", "echo %LOCALAPPDATA%"], env=env,
                                   capture_output=True, text=True, timeout=60).stdout.strip()
            folder = subprocess.run(["winepath", "-u", local + "\\Tolvex\\ports"], env=env,
                                    capture_output=True, text=True, timeout=60).stdout.strip()
            os.makedirs(folder, exist_ok=True)
            url_file = os.path.join(folder, "COM1-url.txt")
            self.url_files.append(url_file)
        with open(os.open(url_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(url + "\n")

    def _start_reader(self):
        env = self._env()
        env["TOLVEX_E2E_INSPECT"] = self.inspect_path
        argv = [self.reader_path]
        if self.wine_prefix and not self.ser2net:
            pty = os.readlink(os.path.join(self.workdir, "ports", "COM1"))
            self.wine_com_links = [os.path.join(self.wine_prefix, "tolvex-com1"),
                                   os.path.join(self.wine_prefix, "dosdevices", "com1")]
            for link in self.wine_com_links:
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink(pty, link)
        if self.wine_prefix:
            env.update(WINEPREFIX=self.wine_prefix, WINEDEBUG="-all",
                       TOLVEX_E2E_INSPECT="Z:" + self.inspect_path.replace("/", "\\"))
            _wine_prefix_idle(env)
            argv = ["wine", self.reader_path]
        with open(self.reader_log, "wb") as log:
            self.reader = self._spawn(argv, stdin=subprocess.DEVNULL, stdout=log,
                                      stderr=subprocess.STDOUT, env=env)

        def window():
            if self.reader.poll() is not None:
                raise Failure(f"the program ended with code {self.reader.returncode} "
                              "before its window appeared")
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE],
                                 env=env, capture_output=True, text=True, timeout=10)
            return out.stdout.split()

        self.window = _wait_until("the window", window, 20)[0]
        _wait_until("the inspector's first report", lambda: self._poll() or "pnMsg" in self.shown,
                    10)

    def close(self):
        # Newest first: the program, then the reader it talks to, then X.
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(3)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.procs = []
        for link in self.wine_com_links + self.url_files:
            if os.path.lexists(link):
                os.remove(link)
        self.wine_com_links = []
        self.url_files = []

    # ----- the operator ---------------------------------------------------

    def _xdotool(self, *args):
        try:
            subprocess.run(["xdotool", *args], env=self._env(), check=True, timeout=10,
                           capture_output=True)
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
            raise Failure(f"xdotool {' '.join(args)} failed: {e}") from None

    def place(self, name):
        """The control's rectangle in the window's client area. A control
        inside a framed panel sits a couple of pixels further in, behind the
        panel's edge; its centre stays well inside it."""
        left, top, width, height, parent = self.places[name]
        if parent:
            p_left, p_top, _, _ = self.place(parent)
            left, top = left + p_left, top + p_top
        return left, top, width, height

    def click(self, name, x=None, y=None, again_after=None):
        """Clicks the control, at its centre or at (x, y) inside it (negative
        counts from the right or bottom edge). With again_after (seconds) it
        clicks a second time that long after the first, whatever the window
        does meanwhile: one xdotool run times the gap, since starting a
        process can take a good part of it."""
        self.wait_ready()
        left, top, width, height = self.place(name)
        x = width // 2 if x is None else (x if x >= 0 else width + x)
        y = height // 2 if y is None else (y if y >= 0 else height + y)
        again = [] if again_after is None else ["sleep", str(again_after), "click", "1"]
        # One connection sends the move and then the click, so the server
        # takes them in that order; no --sync, which can wait forever when
        # the pointer is there already.
        self._xdotool("mousemove", "--window", self.window, str(left + x), str(top + y),
                      "click", "1", *again)

    def hold(self, name, x, y=None, seconds=0.6):
        """Holds the mouse button down on the control at (x, y) for a while,
        as on a scroll-bar arrow."""
        self.wait_ready()
        left, top, width, height = self.place(name)
        x = x if x >= 0 else width + x
        y = height // 2 if y is None else (y if y >= 0 else height + y)
        self._xdotool("mousemove", "--window", self.window, str(left + x), str(top + y),
                      "mousedown", "1", "sleep", str(seconds), "mouseup", "1")

    def key(self, *keys):
        self._xdotool("key", "--delay", "20", *keys)

    def type_text(self, text):
        self._xdotool("type", "--delay", "2", text)

    def replace_text(self, edit, text):
        """Clicks into an edit, selects all of it and types text over it."""
        self.click(edit)
        self.key("ctrl+a")
        self.type_text(text)
        self.expect(edit, text)

    def wait_ready(self, timeout=10):
        """Waits until the window takes input and no list is dropped down."""
        _wait_until("the window to take input",
                    lambda: self._poll() or (self.window_state.get("enabled")
                                             and not self.window_state.get("popup")),
                    timeout)

    def wait_popup(self, timeout=5):
        _wait_until("a dropped-down list", lambda: self._poll() or self.window_state.get("popup"),
                    timeout)

    # ----- what the window shows ------------------------------------------

    @staticmethod
    def _read(path, offset=0):
        try:
            with open(path, "rb") as f:
                f.seek(offset)
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def _poll(self):
        """Takes in the inspector's new lines. Returns None, so it can lead
        an `or` in a probe."""
        data = self._read(self.inspect_path, self._inspect_offset)
        complete = data[: data.rfind("\n") + 1]
        self._inspect_offset += len(complete.encode("latin-1"))
        for line in complete.splitlines():
            record = json.loads(line)
            if "place" in record:
                self.places[record["place"]] = (*record["rect"], record["parent"])
            elif "name" in record:
                self.shown[record["name"]] = record["text"]
                self.history.append((record["name"], record["text"]))
            else:
                self.window_state = record
        return None

    def mark(self):
        """A point in what the window has shown, for expect(after=...)."""
        self._poll()
        return len(self.history)

    def expect(self, name, text, after=None, timeout=5):
        """Waits until the control shows text. With after (a mark), it must
        also have been shown since then, not only left from before."""

        def seen():
            self._poll()
            if self.shown.get(name) != text:
                return False
            return after is None or (name, text) in self.history[after:]

        try:
            _wait_until(f"{name} to show {text!r}", seen, timeout)
        except Failure as e:
            raise Failure(f"{e}; it shows {self.shown.get(name)!r}") from None

    def pixels(self):
        """The window's client area as rows of (r, g, b)."""
        ppm = subprocess.run(["import", "-window", self.window, "-depth", "8", "ppm:-"],
                             env=self._env(), capture_output=True, check=True, timeout=10).stdout
        magic, size, maxval, data = ppm.split(b"\n", 3)
        if magic != b"P6" or maxval != b"255":
            raise Failure("unexpected screenshot format")
        width, _ = map(int, size.split())
        return lambda x, y: tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3])

    def colour(self, name):
        """The colour at the centre of a control, as on the screen."""
        left, top, width, height = self.place(name)
        return self.pixels()(left + width // 2, top + height // 2)

    def expect_colour(self, name, rgb, steady_ms=0, timeout=5):
        """Waits until the control shows rgb and keeps it for steady_ms (the
        busy lamp blinks every 200 ms, so a blink shows within 450 ms)."""
        state = {"since": None}

        def steady():
            now = time.monotonic()
            if self.colour(name) != rgb:
                state["since"] = None
                return False
            state["since"] = state["since"] or now
            return (now - state["since"]) * 1000 >= steady_ms

        try:
            _wait_until(f"{name} to be {rgb} for {steady_ms} ms", steady, timeout)
        except Failure as e:
            raise Failure(f"{e}; it is {self.colour(name)}") from None

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # -strip: no creation date inside, so the same window gives the same file.
        subprocess.run(["import", "-window", self.window, "-strip", "png:" + path],
                       env=self._env(), check=True, timeout=10, capture_output=True)

    # ----- what the device heard ------------------------------------------

    def trace(self):
        """(command text, answered) for every request the reader heard."""
        lines = []
        for line in self._read(self.trace_path).splitlines():
            _, command, answered = line.split()[:3]
            lines.append((command, answered == "yes"))
        return lines

    def expect_heard(self, commands, after=0, timeout=5):
        """Waits until the reader has answered these commands, in this order
        and with nothing between them, starting at trace line after or later.
        Returns the index just past the last one."""

        def found():
            heard = self.trace()
            for i in range(after, len(heard) - len(commands) + 1):
                if all(heard[i + k] == (c, True) for k, c in enumerate(commands)):
                    return i + len(commands)
            return None

        try:
            return _wait_until(f"the reader to answer {commands}", found, timeout)
        except Failure as e:
            raise Failure(f"{e}; it heard {self.trace()[after:]}") from None

    def control(self, line):
        """Sends a control line to the emulator and returns its answer."""
        start = len(self._read(self.emulator_log))
        with open(self.control_path, "w") as fifo:
            fifo.write(line + "\n")

        def answer():
            out = self._read(self.emulator_log, start)
            return out.partition("\n")[0] if "\n" in out else None

        return _wait_until(f"the emulator's answer to {line!r}", answer, 5)

    # ----- diagnostics ----------------------------------------------------

    def report(self):
        """What a failed scenario leaves to read."""
        shown = {k: v for k, v in self.shown.items() if not k.startswith("edF")}
        return "\n".join([
            f"window shows: {shown}",
            f"window state: {self.window_state}",
            "reader heard:\n  " + "\n  ".join(
                f"{c[:60]} {'yes' if a else 'no'}" for c, a in self.trace()[-20:]),
            "program output:\n" + self._read(self.reader_log)[-2000:],
            "emulator output:\n" + self._read(self.emulator_log)[-2000:],
        ])
