"""What the GUI smoke tests share: an X server of their own, a release server
on 127.0.0.1, a signed test release, and the installer as a process whose
window is found, clicked and photographed through the X server.

Every wait here has a time limit. Programs: Xvfb, openbox, xdotool, xprop,
ImageMagick's import and identify, minisign (all from Debian).
"""

import base64
import ctypes
import ctypes.util
import http.server
import json
import os
import queue
import random
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

INSTALLER = os.environ["TARN_INSTALLER"]  # build/tarn-studio-installer
# The same program trusting the tests' release key, with page probes
# (tests/gui/installer_with_probe.cpp).
INSTALLER_TEST = os.environ["TARN_INSTALLER_TEST"]
TEST_KEY_DIR = Path(os.environ["TARN_TEST_KEY_DIR"])
ARTIFACTS = Path(os.environ["TARN_GUI_ARTIFACTS"])

WINDOW_TITLE = "Tarn Studio Installer"
SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 1024
# The page's close button, where the page shell's layout puts it: a 30 x 24
# button 6 px from the right end of the 36 px title bar, inside a 1 px border.
CLOSE_BUTTON = (560 - 1 - 6 - 15, 1 + 18)


def wait_until(what, timeout, check, interval=0.05):
    """Polls check() until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up after {timeout} s waiting for {what}")
        time.sleep(interval)


def stop_process(process, timeout=5):
    """Ends a process this harness started, and its process group."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout)


class XDisplay:
    """An Xvfb server on a display number it picks itself, optionally with
    openbox as window manager (minimizing needs one)."""

    def __init__(self, window_manager=False):
        self.window_manager = window_manager
        self.processes = []

    def __enter__(self):
        # Other programs on this machine start X servers too, and two servers
        # asking for the same free display number at once can both lose: try
        # numbers at random, far from the usual ones, until a server answers.
        for _ in range(10):
            self.name = f":{random.randrange(200, 2000)}"
            xvfb = subprocess.Popen(
                # -noreset: the server must not reset when its last client leaves.
                ["Xvfb", self.name, "-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24",
                 "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            wait_until("Xvfb", 15, lambda: xvfb.poll() is not None or self.answers())
            if xvfb.poll() is None:
                self.processes.append(xvfb)
                break
            stop_process(xvfb)
        else:
            raise AssertionError("no X server could be started")
        if self.window_manager:
            self.processes.append(subprocess.Popen(
                ["openbox", "--sm-disable"], env=self.env(), stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True))
            wait_until("openbox", 15, lambda: "window id" in self.run(
                "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False))
        return self

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            stop_process(process)

    def answers(self):
        """True when the X server takes connections."""
        return subprocess.run(["xprop", "-root", "-notype", "WM_NAME"], env=self.env(),
                              capture_output=True, timeout=30).returncode == 0

    def env(self, **more):
        return {"PATH": os.environ["PATH"], "DISPLAY": self.name, **more}

    def run(self, *args, check=True):
        """Runs an X client (xdotool, xprop, import) and returns its output."""
        done = subprocess.run(args, env=self.env(), capture_output=True, text=True, timeout=30)
        if check and done.returncode != 0:
            raise AssertionError(f"{' '.join(args)} failed: {done.stderr.strip()}")
        return done.stdout


class Route:
    """What the release server sends for one path."""

    def __init__(self, body=b"", status=200, content_type="application/octet-stream",
                 hold=False, pause_after=None):
        self.body = body
        self.status = status
        self.content_type = content_type
        self.hold = hold  # read the request, never answer
        # Send this many body bytes, then wait for release() before the rest.
        self.pause_after = pause_after
        self.released = threading.Event()

    def release(self):
        self.released.set()


class ReleaseServer:
    """HTTP on 127.0.0.1 with routes the test sets; records every request."""

    def __init__(self):
        self.routes = {}
        self.requests = []
        self.lock = threading.Lock()
        self.closing = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with server.lock:
                    server.requests.append(self.path)
                    route = server.routes.get(self.path, Route(b"not here", status=404))
                if route.hold:
                    server.closing.wait(120)
                    return
                self.send_response(route.status)
                self.send_header("Content-Type", route.content_type)
                self.send_header("Content-Length", str(len(route.body)))
                self.end_headers()
                if route.pause_after is None:
                    self.wfile.write(route.body)
                    return
                self.wfile.write(route.body[:route.pause_after])
                self.wfile.flush()
                route.released.wait(120)
                self.wfile.write(route.body[route.pause_after:])

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.http.daemon_threads = True
        self.thread = threading.Thread(target=self.http.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.closing.set()
        for route in list(self.routes.values()):
            route.release()
        self.http.shutdown()
        self.http.server_close()

    def url(self, path):
        return f"http://127.0.0.1:{self.http.server_address[1]}{path}"

    def route(self, path, route):
        with self.lock:
            self.routes[path] = route
        return route

    def requested(self, path):
        with self.lock:
            return self.requests.count(path)


def manifest(version, setup_url, signature, notes=""):
    return json.dumps({"version": version, "notes": notes, "platforms": {
        "windows-x86_64": {"url": setup_url, "signature": signature}}}).encode()


def signed_setup_program(folder, size):
    """A setup program for this machine: a shell script that logs its
    arguments, installs a product that logs its own start, and is padded to
    `size` bytes. Returns (bytes, signature as the manifest carries it),
    signed with the tests' throwaway release key."""
    script = (
        "#!/bin/sh\n"
        'echo "$*" >> "$LOCALAPPDATA/setup.log"\n'
        'mkdir -p "$LOCALAPPDATA/Tarn Studio"\n'
        "cat > \"$LOCALAPPDATA/Tarn Studio/tarn-studio.exe\" <<'PRODUCT'\n"
        "#!/bin/sh\n"
        'echo started >> "$LOCALAPPDATA/product.log"\n'
        "PRODUCT\n"
        'chmod +x "$LOCALAPPDATA/Tarn Studio/tarn-studio.exe"\n'
        "exit 0\n")
    body = script.encode()
    body += b"#" * (size - len(body) - 1) + b"\n"
    path = Path(folder) / "setup.bin"
    path.write_bytes(body)
    subprocess.run(["minisign", "-S", "-s", str(TEST_KEY_DIR / "release.key"), "-m", str(path),
                    "-x", f"{path}.minisig", "-t", "GUI test build"],
                   check=True, capture_output=True, timeout=30)
    signature = base64.b64encode(Path(f"{path}.minisig").read_bytes()).decode()
    return body, signature


class ProbeError(Exception):
    pass


class Installer:
    """The installer under test, started on a display with a fresh user
    folder (LOCALAPPDATA), home and temporary directory."""

    def __init__(self, display, program, manifest_url):
        self.display = display
        self.root = Path(tempfile.mkdtemp(prefix="tarn-gui-"))
        self.local_app_data = self.root / "localappdata"
        self.temp = self.root / "tmp"
        for folder in (self.local_app_data, self.temp, self.root / "home"):
            folder.mkdir()
        env = display.env(TARN_STUDIO_INSTALLER_MANIFEST=manifest_url,
                          LOCALAPPDATA=str(self.local_app_data), TMPDIR=str(self.temp),
                          HOME=str(self.root / "home"))
        self.process = subprocess.Popen([program], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, start_new_session=True)
        self.answers = queue.Queue()
        self.next_probe = 1
        threading.Thread(target=self._read_output, daemon=True).start()
        self.window = None

    def _read_output(self):
        try:
            for line in self.process.stdout:
                match = re.fullmatch(r"probe (\d+) (ok|error) (.*)", line.rstrip("\n"))
                if match:
                    self.answers.put((int(match[1]), match[2] == "ok", json.loads(match[3])))
        except (OSError, ValueError):
            pass  # the stream was closed when the test ended

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        stop_process(self.process)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass
        # The web view's helper processes end by themselves once the installer is gone.
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- The window ---------------------------------------------------------------

    def find_window(self, timeout=30):
        ids = wait_until("the installer's window", timeout, lambda: self.display.run(
            "xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid),
            check=False).split())
        if len(ids) != 1:
            raise AssertionError(f"expected one window, found {ids}")
        self.window = ids[0]
        return self.window

    def geometry(self):
        """(x, y, width, height) of the window on the screen."""
        shell = self.display.run("xdotool", "getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=", 1) for line in shell.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def prop(self, name):
        return self.display.run("xprop", "-len", "1000000", "-id", self.window, "-notype", name)

    def ask_window_manager_to_close(self):
        """Sends _NET_CLOSE_WINDOW for the window to the root window: the
        request a taskbar or window switcher makes, which the window manager
        turns into the window's own close protocol. (Through the X library,
        since the xdotool of Debian 12 cannot send it.)"""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):  # XClientMessageEvent, padded to an XEvent
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                        ("pad", ctypes.c_long * 12)]

        display = x11.XOpenDisplay(self.display.name.encode())
        if not display:
            raise AssertionError(f"cannot open {self.display.name}")
        try:
            event = ClientMessage(type=33, send_event=1, display=display,  # 33: ClientMessage
                                  window=int(self.window), format=32,
                                  message_type=x11.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0))
            event.data[1] = 2  # the request comes from a pager or taskbar
            # SubstructureRedirectMask | SubstructureNotifyMask: what window managers listen to
            x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, (1 << 20) | (1 << 19),
                           ctypes.byref(event))
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    def click(self, x, y):
        """A click of the primary button at (x, y) inside the window."""
        self.display.run("xdotool", "mousemove", "--window", self.window, str(x), str(y),
                         "click", "1")

    def screenshot(self, name):
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        path = ARTIFACTS / f"{name}.png"
        # From the screen, not from the window: the web view draws through a
        # surface of its own that a capture of the window alone can miss.
        x, y, width, height = self.geometry()
        self.display.run("import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                         "+repage", str(path))
        size = subprocess.run(["identify", "-format", "%wx%h", str(path)], capture_output=True,
                              text=True, timeout=30).stdout
        if size != "560x400":
            raise AssertionError(f"{path} is {size}, not the window's 560x400")
        return path

    def wait_painted(self, timeout=30):
        """Waits until the page has been drawn: the window turns from the
        light default background to the page's dark theme."""
        x, y, width, height = self.geometry()

        def mean_brightness():
            return float(self.display.run(
                "import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"))

        wait_until("the page to be drawn", timeout, lambda: mean_brightness() < 0.3, 0.2)

    def wait_exit(self, timeout=15):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the installer still runs after {timeout} s") from None

    # ---- Page probes (INSTALLER_TEST only) -------------------------------------------

    def js(self, body, timeout=20):
        """Runs `body` as an async function in the page; returns its result."""
        probe = self.next_probe
        self.next_probe += 1
        self.process.stdin.write(json.dumps({"id": probe, "script": body}) + "\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + timeout
        while True:
            try:
                answer = self.answers.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no answer to the page probe {body!r}") from None
            if answer[0] == probe:
                if not answer[1]:
                    raise ProbeError(answer[2])
                return answer[2]

    def wait_page_loaded(self, timeout=30):
        """Waits until the start page has loaded. Probes sent earlier may run
        in the blank page before it and end with it."""
        def loaded():
            try:
                return self.js("return location.href + ' ' + document.readyState") == \
                    "tarn://localhost/index.html complete"
            except ProbeError:
                return False
        wait_until("the start page", timeout, loaded, 0.1)

    def wait_true(self, expression, timeout=20):
        """Waits until the JavaScript `expression` is true in the page."""
        found = self.js(f"""
            const deadline = Date.now() + {timeout * 1000};
            while (Date.now() < deadline) {{
              if ({expression}) return true;
              await new Promise((resolve) => setTimeout(resolve, 50));
            }}
            return false;""", timeout=timeout + 5)
        if not found:
            raise AssertionError(f"{expression} still false after {timeout} s")

    def wait_for(self, selector, timeout=20):
        """Waits until an element matching `selector` is on the page."""
        self.wait_true(f"document.querySelector({json.dumps(selector)})", timeout)

    def settle(self):
        """Waits until the page has drawn its current state on the screen."""
        self.js("""await new Promise((resolve) =>
                     requestAnimationFrame(() => requestAnimationFrame(resolve)));""")
        time.sleep(0.3)

    def text(self, selector):
        return self.js(f"return document.querySelector({json.dumps(selector)}).textContent")

    def click_element(self, selector):
        x, y = self.js(f"""
            const box = document.querySelector({json.dumps(selector)}).getBoundingClientRect();
            return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];""")
        self.click(x, y)

