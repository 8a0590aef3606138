"""End-to-end harness: a private Xvfb display, temporary XDG directories, the application started
through WebKitWebDriver (automation mode), and W3C calls into the page's bridge. Every process the
harness starts is ended by its own process id."""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

APP_EXE = os.environ.get("TOBREL_APP_EXE", "")
HOST_EXE = os.environ.get("TOBREL_E2E_HOST", "")
X11_WINDOW = os.environ.get("TOBREL_X11_WINDOW", "")
DRAG_SOURCE = os.environ.get("TOBREL_DRAG_SOURCE", "")
CLIPBOARD_SOURCE = os.environ.get("TOBREL_CLIPBOARD_SOURCE", "")

# GTK and fontconfig keep allocations until exit; leaks are checked by the unit tests.
SANITIZER_ENV = {"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1", "UBSAN_OPTIONS": "print_stacktrace=1"}

# A new board opened in the page with the given elements added, drawn once (arguments: name, elements).
OPEN_BOARD = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', arguments[0]);
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
for (const e of arguments[1]) await t.act('board', 'addElement', e);
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return board.id;
"""


class Display:
    """Xvfb on a free display number, chosen by the server itself. -noreset: by default the server
    resets when its last client leaves, and a client connecting during the reset is refused
    ("cannot open the display"), as the next test's application may be."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    raise RuntimeError("Xvfb did not start")
                number += c
        self.name = ":" + number.decode().strip()

    def close(self):
        stop(self.proc)


def stop(proc, sig=signal.SIGTERM, timeout=10):
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Env:
    """Temporary home and XDG directories for one application run."""

    def __init__(self, display, extra=None):
        self.root = tempfile.mkdtemp(prefix="tobrel-e2e-")
        self.vars = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND_", "TOBREL_"))}
        self.vars.update(SANITIZER_ENV)
        self.vars.update({
            "DISPLAY": display.name,
            "HOME": self.root,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
            "XDG_SESSION_TYPE": "x11",
        })
        os.makedirs(self.vars["XDG_RUNTIME_DIR"], mode=0o700)
        if extra:
            self.vars.update(extra)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class WebDriverError(Exception):
    pass


def children(pid):
    """Direct child process ids of `pid`."""
    out = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out += [int(x) for x in f.read().split()]
    except OSError:
        pass
    return out


def alive(pid):
    """Whether process `pid` still runs (a zombie, its files closed, counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


class Session:
    """One application process under WebKitWebDriver; `log` is the application's output."""

    def __init__(self, display, binary, extra_env=None, prefix=None, automation="1", session_timeout=150, env=None,
                 attempts=2):
        """With `env`, the run uses that Env (a restart on the same data directory) and leaves it in
        place when it closes. A window that does not answer the driver's new session is started
        again, up to `attempts` starts in all."""
        extra = dict(extra_env or {})
        if automation is not None:
            extra["TOBREL_WEBVIEW_AUTOMATION"] = automation
        self.own_env = env is None
        if env is None:
            self.env = Env(display, extra)
        else:
            self.env = env
            self.env.vars.update(extra)
        self.log_path = os.path.join(self.env.root, "app.log")
        self.log_file = open(self.log_path, "ab")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        # On a loaded machine a window now and then never answers the driver's new session (it
        # passes at once when started again); a second start keeps that from failing the file.
        for attempt in range(1, attempts + 1):
            self.port = free_port()
            cmd = ["WebKitWebDriver", f"--port={self.port}"]
            self.driver = subprocess.Popen((prefix or []) + cmd, env=self.env.vars, cwd=self.env.root,
                                           stdout=self.log_file, stderr=subprocess.STDOUT)
            try:
                self._wait_for_driver()
                self.id = self.call("POST", "/session", caps, timeout=session_timeout)["sessionId"]
                break
            except Exception as e:
                if attempt == attempts:
                    self.close()
                    raise
                sys.stderr.write(f"harness: no new session from the window ({e!r}); starting it again\n")
                self._end_processes()
        self.call("POST", f"/session/{self.id}/timeouts", {"script": 120000})
        # A sanitizer build on a busy machine can take far longer than a user would wait.
        self.wait_for("return document.readyState === 'complete' && !!window.__TOBREL_BRIDGE__", 90)

    def _wait_for_driver(self):
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("WebKitWebDriver did not start")

    def call(self, method, path, body=None, timeout=150):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read())["value"]
        except urllib.error.HTTPError as e:
            raise WebDriverError(json.loads(e.read())["value"])

    def execute(self, script, *args):
        return self.call("POST", f"/session/{self.id}/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, body, *args):
        """`body` is the inside of an async function; its return value comes back."""
        script = ("const done = arguments[arguments.length - 1];"
                  "(async function () {" + body + "}).apply(null, Array.from(arguments).slice(0, -1))"
                  ".then(v => done({ok: v}), e => done({error: String(e && e.stack || e)}));")
        out = self.call("POST", f"/session/{self.id}/execute/async", {"script": script, "args": list(args)})
        if "error" in out:
            raise AssertionError("page script failed: " + out["error"])
        return out.get("ok")

    def invoke(self, name, args=None):
        """{'ok': value} or {'err': value} of window.__TOBREL_BRIDGE__.invoke."""
        return self.run_async(
            "try { return {ok: await window.__TOBREL_BRIDGE__.invoke(arguments[0], arguments[1])}; }"
            " catch (e) { return {err: e}; }", name, {} if args is None else args)

    # The limits below are generous: a sanitizer build beside other test files can take many
    # times longer than alone, and a state that comes is waited for, never a fixed time.
    def wait_for(self, script, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.execute(script):
                return
            time.sleep(0.05)
        raise AssertionError("timed out waiting for: " + script)

    def output(self):
        self.log_file.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def _end_processes(self):
        # The application is the driver's child; end it by its id if it is still there, and wait
        # for it to be gone: a run started next on the same data directory finds it locked until
        # then.
        apps = children(self.driver.pid)
        for pid in apps:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        deadline = time.time() + 30
        while any(alive(pid) for pid in apps) and time.time() < deadline:
            time.sleep(0.05)
        for pid in apps:
            if alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        stop(self.driver)

    def close(self):
        if getattr(self, "id", None):
            try:
                self.call("DELETE", f"/session/{self.id}", timeout=10)
            except Exception:
                pass
        self._end_processes()
        self.log_file.close()
        self._report_crash()
        if self.own_env:
            self.env.close()

    def _report_crash(self):
        """A window that died leaves only an empty WebDriver error in the test's failure; its
        sanitizer report or fatal message is in the log that goes away with the temporary root."""
        try:
            with open(self.log_path, "rb") as f:
                text = f.read().decode(errors="replace")
        except OSError:
            return
        marks = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "==ABORTING",
                 "SUMMARY: ", "Segmentation fault", "terminate called", "CRITICAL **")
        at = min((i for i in (text.find(m) for m in marks) if i >= 0), default=-1)
        if at >= 0:
            start = text.rfind("\n", 0, max(0, at - 2000)) + 1
            sys.stderr.write("---- application log at its fault ----\n" + text[start:at + 12000] + "\n----\n")

    # Page helpers: elements found by accessible name or test id, real key and pointer input
    # through W3C actions, and the application's data directory.

    def data_dir(self):
        return os.path.join(self.env.vars["XDG_DATA_HOME"], "com.tobrel.desktop")

    def read_data_file(self, relative):
        with open(os.path.join(self.data_dir(), relative), "rb") as f:
            return f.read()

    def log_lines(self, needle=""):
        """Lines of the application's log files that contain `needle`."""
        import glob
        out = []
        for p in sorted(glob.glob(os.path.join(self.data_dir(), "logs", "*"))):
            with open(p, errors="replace") as f:
                out += [l.rstrip("\n") for l in f if needle in l]
        return out

    def wait_for_app(self, timeout=90, onboarding=False):
        """Waits until the front end has started (its automation hook is in place). Unless the test
        is about it, the first-run help (welcome, checklist, tips) is put out of the way."""
        # One script checks and acts, so a page that has just reloaded is waited for again.
        skip = "t.skipOnboarding();" if not onboarding else ""
        self.wait_for("const t = window.__TOBREL_TEST__;"
                      "if (!t || !document.querySelector('#root > *')) return false;" + skip + "return true;", timeout)

    def test(self, name, *args):
        """Calls window.__TOBREL_TEST__[name](...args) and answers its (awaited) result."""
        return self.run_async("return await window.__TOBREL_TEST__[arguments[0]](...arguments[1]);", name, list(args))

    def elements(self, css):
        # The driver makes a handle for each node it found; a node that a re-render removes meanwhile
        # fails the whole call as stale, and the list is taken again.
        for attempt in range(20):
            try:
                found = self.call("POST", f"/session/{self.id}/elements", {"using": "css selector", "value": css})
                return [next(iter(e.values())) for e in found]
            except WebDriverError as e:
                if attempt == 19 or not (e.args and isinstance(e.args[0], dict) and e.args[0].get("error") == "stale element reference"):
                    raise
                time.sleep(0.05)

    def find_by_test_id(self, test_id, timeout=30):
        deadline = time.time() + timeout
        while True:
            found = self.elements(f'[data-testid="{test_id}"]')
            if found or time.time() > deadline:
                if not found:
                    raise AssertionError("no element with test id " + test_id)
                return found[0]
            time.sleep(0.05)

    def find_by_name(self, name, css="button, a, input, select, textarea, [role], h1, h2, h3, [aria-label]", timeout=30):
        """The first element matched by `css` whose accessible name is `name`."""
        deadline = time.time() + timeout
        while True:
            for el in self.elements(css):
                try:
                    label = self.call("GET", f"/session/{self.id}/element/{el}/computedlabel")
                except WebDriverError:
                    try:
                        label = self.call("GET", f"/session/{self.id}/element/{el}/text")
                    except WebDriverError:  # gone in a re-render since the list was taken
                        continue
                if (label or "").strip() == name:
                    return el
            if time.time() > deadline:
                raise AssertionError("no element named " + repr(name))
            time.sleep(0.05)

    def rect(self, el):
        return self.call("GET", f"/session/{self.id}/element/{el}/rect")

    def actions(self, *sources):
        self.call("POST", f"/session/{self.id}/actions", {"actions": list(sources)})
        self.call("DELETE", f"/session/{self.id}/actions")

    # Animations with an end: a dialog opening or a menu sliding in. Spinners run forever.
    SETTLED = ("return document.getAnimations().every(a => a.playState !== 'running'"
               " || a.effect?.getTiming().iterations === Infinity)")

    def settle(self, timeout=10):
        """Waits until nothing on the page is moving, so a press lands where the element stays.

        The pointer goes to the element's middle as it is at that moment; a dialog still scaling in
        moves its controls by more than half a switch's height under a slow frame."""
        deadline = time.time() + timeout
        while not self.execute(self.SETTLED) and time.time() < deadline:
            time.sleep(0.03)

    def click(self, el):
        """A real pointer press and release at the middle of the element, once the page is still."""
        self.settle()
        origin = {"element-6066-11e4-a52e-4f735466cecf": el}
        self.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": origin, "x": 0, "y": 0, "duration": 0},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]})

    KEYS = {"Escape": "\ue00c", "Enter": "\ue007", "Tab": "\ue004", "Control": "\ue009", "Shift": "\ue008",
            "Alt": "\ue00a", "Backspace": "\ue003", "Delete": "\ue017", "ArrowRight": "\ue014"}

    def press(self, *keys):
        """Presses the keys in order and releases them in reverse (a chord), as real key events."""
        codes = [self.KEYS.get(k, k) for k in keys]
        self.actions({"type": "key", "id": "keyboard", "actions":
                      [{"type": "keyDown", "value": c} for c in codes] + [{"type": "keyUp", "value": c} for c in reversed(codes)]})

    def set_window_size(self, width, height):
        return self.call("POST", f"/session/{self.id}/window/rect", {"width": width, "height": height})

    def screenshot(self, path, timeout=20):
        import base64
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("GET", f"/session/{self.id}/screenshot", timeout=timeout)))


SHOTS = os.environ.get("TOBREL_SHOTS", "")


def shot(display, name):
    """Only when asked for (TOBREL_SHOTS=dir): the screen as dir/name.png through xwd, since the
    driver's own screenshot does not answer under Xvfb here."""
    if SHOTS:
        time.sleep(0.4)
        out = os.path.join(SHOTS, name + ".png")
        if shutil.which("xwd"):
            subprocess.run(f"xwd -root -display {display.name} | xwdtopnm 2>/dev/null | pnmtopng > {out}", shell=True, check=False)
        else:
            # Without xwd the helper reads the screen as a PPM, written here as a PNG.
            ppm = out[:-4] + ".ppm"
            subprocess.run([X11_WINDOW, "shot", ppm], env=dict(os.environ, **SANITIZER_ENV, DISPLAY=display.name), check=False)
            if os.path.exists(ppm):
                ppm_to_png(ppm, out)
                os.remove(ppm)


def _png_of_rows(width, height, rows, level):
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, level)) + chunk(b"IEND", b""))


def png(width, height, rgb, level=-1):
    """A solid-colour PNG of the given size (`level`: zlib's, 1 for speed)."""
    return _png_of_rows(width, height, (b"\x00" + bytes(rgb) * width) * height, level)


def store_thumbnails(items):
    """384 x 288 solid-colour thumbnails as the image store makes them (lossy WebP at quality 85, by
    libwebp's own `cwebp`), or PNG where that tool is missing: `items` are (path without its
    extension, colour). Answers the extension written."""
    import concurrent.futures
    for base, rgb in items:
        with open(base + ".png", "wb") as f:
            f.write(png(384, 288, rgb, level=1))
    tool = shutil.which("cwebp")
    if not tool:
        print("no cwebp here: the thumbnails are PNG, not the store's WebP")
        return "png"

    def convert(base):
        subprocess.run([tool, "-quiet", "-q", "85", base + ".png", "-o", base + ".webp"], check=True)
        os.unlink(base + ".png")

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as pool:
        list(pool.map(convert, [base for base, _ in items]))
    return "webp"


def pattern_png(width, height, seed):
    """A PNG whose pixels vary with `seed`, so no two seeds give the same bytes."""
    rows = b"".join(b"\x00" + bytes(v for x in range(width) for v in ((x * 7 + y * 3 + seed) % 256, (x + seed * 11) % 256, (y * 5) % 256))
                    for y in range(height))
    return _png_of_rows(width, height, rows, -1)


def ppm_to_png(ppm, png):
    import struct
    import zlib
    with open(ppm, "rb") as f:
        data = f.read()
    magic, width, height, depth, pixels = data.split(maxsplit=4)
    width, height = int(width), int(height)
    row = width * 3
    raw = b"".join(b"\0" + pixels[y * row:(y + 1) * row] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def windows(display, title):
    out = subprocess.run([X11_WINDOW, "list", title], env=dict(os.environ, **SANITIZER_ENV, DISPLAY=display.name),
                         capture_output=True, text=True, check=True).stdout
    return [tuple(int(x) for x in line.split()) for line in out.splitlines()]


def run_until_window_then_close(display, env, title="Tobrel", timeout=90):
    """Starts the application, waits for its viewable window titled `title`, closes it as a user
    would and answers (exit code, what it wrote to standard error); the exit code is None when no
    window came."""
    # A file, not a pipe: a run that logs to standard error must never block on a full pipe.
    err_file = tempfile.TemporaryFile()
    app = subprocess.Popen([APP_EXE], env=env.vars, cwd=env.root, stdout=subprocess.DEVNULL, stderr=err_file)
    shown = False
    try:
        deadline = time.time() + timeout
        while time.time() < deadline and app.poll() is None and not shown:
            shown = bool([w for w in windows(display, title) if w[3] == 1])
            if not shown:
                time.sleep(0.1)
        if shown:
            close_window(display, title)
            app.wait(30)
    finally:
        stop(app)
        err_file.seek(0)
        err = err_file.read()
        err_file.close()
    return (app.returncode if shown else None), err


def focus_window(display, title, pid):
    """Raises the window titled `title` of process `pid` and gives it the keyboard focus, as a
    click on it would; the exit code (1: no such window)."""
    return subprocess.run([X11_WINDOW, "focus", title, str(pid)], env=dict(os.environ, **SANITIZER_ENV, DISPLAY=display.name),
                          timeout=60).returncode


def close_window(display, title):
    return subprocess.run([X11_WINDOW, "close", title], env=dict(os.environ, **SANITIZER_ENV, DISPLAY=display.name)).returncode


def drag_pointer(display, title, start, end, button=1):
    """Presses a button (the first unless told; 3 is the right one) at `start` (x, y within the
    window titled `title`), moves to `end` in small steps and releases it, as real X pointer input."""
    args = [str(int(v)) for v in (*start, *end)] + ([str(button)] if button != 1 else [])
    return subprocess.run([X11_WINDOW, "drag", title, *args], env=dict(os.environ, **SANITIZER_ENV, DISPLAY=display.name),
                          timeout=60).returncode


def held_drag(display, title, start, end, hold_ms):
    """As drag_pointer with the first button, but the button stays down for `hold_ms` at `end`
    before the release; answers the running helper and the window's origin on the screen, so
    that the screen can be read while the drag is under way."""
    args = [str(int(v)) for v in (*start, *end)] + ["1", str(int(hold_ms))]
    proc = subprocess.Popen([X11_WINDOW, "drag", title, *args], stdout=subprocess.PIPE, text=True,
                            env=dict(os.environ, **SANITIZER_ENV, DISPLAY=display.name))
    origin = proc.stdout.readline().split()
    if len(origin) != 2:
        proc.wait(60)
        raise AssertionError(f"no window titled {title} to drag in")
    return proc, (int(origin[0]), int(origin[1]))


def screen_pixels(display):
    """The whole screen as (width, height, RGB bytes row by row), read as the X server has it."""
    with tempfile.TemporaryDirectory(prefix="tobrel-e2e-screen-") as d:
        path = os.path.join(d, "screen.ppm")
        subprocess.run([X11_WINDOW, "shot", path], env=dict(os.environ, **SANITIZER_ENV, DISPLAY=display.name),
                       check=True, timeout=60)
        with open(path, "rb") as f:
            data = f.read()
    # The helper writes "P6\n<width> <height>\n255\n" and then the pixels.
    magic, size, depth, pixels = data.split(b"\n", 3)
    width, height = (int(v) for v in size.split())
    return width, height, pixels


def set_minimised(display, session, minimised):
    """Marks the session's window minimised (or not) as a window manager does, so its page reports
    itself hidden (or shown)."""
    for pid in children(session.driver.pid):
        if subprocess.run([X11_WINDOW, "hide" if minimised else "show", str(pid)],
                          env=dict(os.environ, **SANITIZER_ENV, DISPLAY=display.name), timeout=60).returncode == 0:
            return
    raise AssertionError("no window of the application to " + ("minimise" if minimised else "restore"))


def move_pointer(display, session, x, y):
    """Moves the real pointer to (x, y) of the session's window; answers the wall-clock time (ms)
    at which the motion was sent."""
    for pid in children(session.driver.pid):
        r = subprocess.run([X11_WINDOW, "move", str(pid), str(int(x)), str(int(y))], capture_output=True, text=True,
                           env=dict(os.environ, **SANITIZER_ENV, DISPLAY=display.name), timeout=60)
        if r.returncode == 0:
            return float(r.stdout)
    raise AssertionError("no window of the application to move the pointer over")


def type_text(display, title, text):
    """Types `text` (ASCII) into the window titled `title` as real X key presses."""
    return subprocess.run([X11_WINDOW, "type", title, text], env=dict(os.environ, **SANITIZER_ENV, DISPLAY=display.name),
                          timeout=60).returncode


def press_key(display, title, combo):
    """Presses one key with modifiers ("ctrl+a", "Return", "Escape") in the window titled `title`."""
    return subprocess.run([X11_WINDOW, "key", title, combo], env=dict(os.environ, **SANITIZER_ENV, DISPLAY=display.name),
                          timeout=60).returncode


def answer_save_dialog(display, path, timeout=60):
    """Waits for the desktop's save dialog, types `path` over its proposed name and saves, as a
    person would with the keyboard."""
    deadline = time.time() + timeout
    while not any(viewable for _, _, _, viewable in windows(display, "Save")):
        if time.time() > deadline:
            raise AssertionError("no save dialog appeared")
        time.sleep(0.1)
    time.sleep(0.5)  # the dialog's widgets are realised after the window is mapped
    for step in (lambda: press_key(display, "Save", "ctrl+a"), lambda: type_text(display, "Save", path),
                 lambda: press_key(display, "Save", "Return")):
        if step() != 0:
            raise AssertionError("the save dialog did not take the typed path " + path)


def drag_file(display, path, title):
    """Drags `path` (or a list of paths, as one drag) from a helper window onto the window titled
    `title` with real pointer input; the helper's exit code (0: drop accepted)."""
    paths = [path] if isinstance(path, str) else list(path)
    return subprocess.run([DRAG_SOURCE, *paths, title], env=dict(os.environ, **SANITIZER_ENV, DISPLAY=display.name),
                          timeout=60).returncode


class UrlHandlers:
    """A desktop handler of the test's own for the schemes the opener may open: each address it is
    asked to open is appended to `opened`. `env` points the application's XDG data search at it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tobrel-e2e-handlers-")
        self.opened = os.path.join(self.root, "opened.txt")
        apps = os.path.join(self.root, "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "tobrel-test-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test opener\n"
                    f"Exec=sh -c 'echo \"$1\" >> {self.opened}' sh %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/file;\n")
        with open(os.path.join(apps, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                f"x-scheme-handler/{s}=tobrel-test-opener.desktop\n" for s in ("http", "https", "mailto", "file")))
        self.env = {"XDG_DATA_DIRS": self.root + ":/usr/local/share:/usr/share"}

    def wait_opened(self, *wanted, timeout=10):
        """What the handler was asked to open, once it holds every text of `wanted` (or at the time-out)."""
        deadline = time.time() + timeout
        got = ""
        while time.time() < deadline:
            got = open(self.opened).read() if os.path.exists(self.opened) else ""
            if all(w in got for w in wanted):
                break
            time.sleep(0.05)
        return got

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class SessionTestCase(unittest.TestCase):
    """Tests that share one display and one run of `binary` (the application unless a class says
    otherwise) for the whole class, as `cls.s`; with `url_handlers` set, the run opens addresses
    with a `UrlHandlers` of the class's own, as `cls.handlers`."""

    binary = None  # APP_EXE when unset
    url_handlers = False

    @classmethod
    def setUpClass(cls):
        cls.handlers = UrlHandlers() if cls.url_handlers else None
        cls.display = Display()
        try:
            cls.s = Session(cls.display, cls.binary or APP_EXE, cls.handlers.env if cls.handlers else None)
        except Exception:
            cls.display.close()
            if cls.handlers:
                cls.handlers.close()
            raise
        if not cls.binary:
            # The page installs its automation hook once the board list has been painted.
            try:
                cls.s.wait_for("return !!window.__TOBREL_TEST__", 90)
            except Exception:
                cls.tearDownClass()
                raise

    @classmethod
    def tearDownClass(cls):
        cls.s.close()
        cls.display.close()
        if cls.handlers:
            cls.handlers.close()


class AppStartsTestCase(unittest.TestCase):
    """Tests that share one display for the class and start the application afresh in each test
    through `start`, which waits for the front end and closes the run when the test ends."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def start(self, env=None, onboarding=False):
        s = Session(self.display, APP_EXE, env=env)
        self.addCleanup(s.close)
        s.wait_for_app(onboarding=onboarding)
        return s
