"""The Windows program's end-to-end driver, from the Linux side.

The program runs under Wine with the WebView2 stand-in installed as its runtime; the stand-in
drives a headless Chromium on the Linux side. A case reaches the same page the program shows by
connecting to that Chromium's DevTools port itself, while a loopback server plays the
dashboard, xdotool plays the user and the stand-in's accounts file says what the runtime saw.

Standard library only: everything a case needs (the WebSocket client, the DevTools calls, the
HTTP server) is small enough to hold here.
"""

import base64
import glob
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

DASHBOARD_PORT = 47613
DASHBOARD_ORIGIN = f"http://127.0.0.1:{DASHBOARD_PORT}"
DASHBOARD_URL = DASHBOARD_ORIGIN + "/dashboard"
# Another origin on the same server: "localhost" and "127.0.0.1" are different sites to a page.
OTHER_ORIGIN = f"http://localhost:{DASHBOARD_PORT}"
LOCAL_PAGE = "http://casement.localhost/"
IPC = "http://ipc.localhost/"
PROFILE_NAME = "com.tessfold.app"
RUNTIME_CLIENT = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
# At least the version the program asks for (targetCompatibleBrowserVersion).
RUNTIME_VERSION = "138.0.3351.48"
EDGE_UPDATE_KEY = r"HKCU\Software\Microsoft\EdgeUpdate"
HTTPS_HANDLER_KEY = r"HKLM\Software\Classes\https\shell\open\command"
WINDOW_TITLE = "Tessfold"


class Timeout(Exception):
    pass


def wait_for(condition, timeout, what, interval=0.1):
    """Polls `condition` until it gives a true value, which it returns; Timeout after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Timeout(f"gave up waiting for {what} after {timeout} s")
        time.sleep(interval)


def same_json(a, b):
    # Python's == holds True == 1 and 1 == 1.0, which JSON tells apart.
    return json.dumps(a, sort_keys=True) == json.dumps(b, sort_keys=True)


def run(command, timeout=30, check=False, env=None):
    """Runs a helper (xdotool, wine reg, ...) to completion; its stdout with CRs removed."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                          env=env)
    if check and done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited {done.returncode}: "
                           f"{done.stderr.decode(errors='replace').strip()}")
    return done.stdout.decode(errors="replace").replace("\r", "")


# ---------------------------------------------------------------------------------------------
# WebSocket client (RFC 6455), client side only: masked frames out, any length and fragmented
# messages in, pings answered.

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class WebSocketClosed(Exception):
    pass


def mask_bytes(payload, mask):
    if not payload:
        return b""
    n = len(payload)
    repeated = (mask * (n // 4 + 1))[:n]
    return (int.from_bytes(payload, "little") ^ int.from_bytes(repeated, "little")).to_bytes(n, "little")


def encode_frame(opcode, payload, fin=True, mask=None):
    mask = os.urandom(4) if mask is None else mask
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 1 << 16:
        head += bytes([0x80 | 126]) + struct.pack("!H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack("!Q", n)
    return head + mask + mask_bytes(payload, mask)


class WebSocket:
    def __init__(self, url, timeout=10):
        parts = urllib.parse.urlsplit(url)
        if parts.scheme != "ws" or not parts.hostname:
            raise ValueError(f"not a ws:// address: {url}")
        port = parts.port or 80
        path = (parts.path or "/") + (f"?{parts.query}" if parts.query else "")
        self._sock = socket.create_connection((parts.hostname, port), timeout=timeout)
        self._send_lock = threading.Lock()
        self._buffer = b""
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {path} HTTP/1.1\r\nHost: {parts.hostname}:{port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self._sock.sendall(request.encode())
        while b"\r\n\r\n" not in self._buffer:
            self._fill()
        head, self._buffer = self._buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        if not re.match(r"HTTP/1\.1 101\b", lines[0]):
            raise ConnectionError(f"WebSocket upgrade refused: {lines[0]}")
        headers = {name.strip().lower(): value.strip()
                   for name, _, value in (line.partition(":") for line in lines[1:])}
        expected = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
        if headers.get("sec-websocket-accept") != expected:
            raise ConnectionError("WebSocket upgrade answered with the wrong Sec-WebSocket-Accept")
        self._sock.settimeout(None)
        self.closed = False

    def _fill(self):
        chunk = self._sock.recv(1 << 16)
        if not chunk:
            raise WebSocketClosed("the connection closed")
        self._buffer += chunk

    def _take(self, n):
        while len(self._buffer) < n:
            self._fill()
        data, self._buffer = self._buffer[:n], self._buffer[n:]
        return data

    def _send(self, opcode, payload):
        frame = encode_frame(opcode, payload)
        with self._send_lock:
            self._sock.sendall(frame)

    def send_text(self, text):
        self._send(0x1, text.encode())

    def _read_frame(self):
        first, second = self._take(2)
        if first & 0x70:
            raise WebSocketClosed("a frame with reserved bits set")
        length = second & 0x7F
        if length == 126:
            (length,) = struct.unpack("!H", self._take(2))
        elif length == 127:
            (length,) = struct.unpack("!Q", self._take(8))
        mask = self._take(4) if second & 0x80 else None
        payload = self._take(length)
        if mask:
            payload = mask_bytes(payload, mask)
        return bool(first & 0x80), first & 0x0F, payload

    def receive(self):
        """The next whole message (str for text, bytes for binary); WebSocketClosed at the end."""
        parts, kind = [], None
        while True:
            fin, opcode, payload = self._read_frame()
            if opcode == 0x8:
                self.closed = True
                try:
                    self._send(0x8, payload[:2])
                except OSError:
                    pass
                raise WebSocketClosed("closed by the peer")
            if opcode == 0x9:
                self._send(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            if opcode in (0x1, 0x2):
                if kind is not None:
                    raise WebSocketClosed("a new message began inside a fragmented one")
                kind = opcode
            elif opcode != 0x0 or kind is None:
                raise WebSocketClosed(f"unexpected opcode {opcode}")
            parts.append(payload)
            if fin:
                data = b"".join(parts)
                return data.decode() if kind == 0x1 else data

    def close(self):
        if not self.closed:
            self.closed = True
            try:
                self._send(0x8, struct.pack("!H", 1000))
            except OSError:
                pass
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()


# ---------------------------------------------------------------------------------------------
# DevTools protocol over one browser-level connection; page sessions are flattened into it.

class ProtocolError(Exception):
    pass


class DevTools:
    def __init__(self, websocket_url):
        self._ws = WebSocket(websocket_url)
        self._lock = threading.Condition()
        self._next_id = 0
        self._replies = {}
        self._events = []
        self._closed_why = None
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        try:
            while True:
                message = json.loads(self._ws.receive())
                with self._lock:
                    if "id" in message:
                        self._replies[message["id"]] = message
                    else:
                        self._events.append(message)
                    self._lock.notify_all()
        except Exception as error:  # the reader ends with the connection, whatever ended it
            with self._lock:
                self._closed_why = str(error) or type(error).__name__
                self._lock.notify_all()

    def call(self, method, params=None, session=None, timeout=30):
        with self._lock:
            if self._closed_why is not None:
                raise ProtocolError(f"{method}: the DevTools connection is gone ({self._closed_why})")
            self._next_id += 1
            ident = self._next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self._ws.send_text(json.dumps(message))
        deadline = time.monotonic() + timeout
        with self._lock:
            while ident not in self._replies:
                left = deadline - time.monotonic()
                if self._closed_why is not None:
                    raise ProtocolError(f"{method}: the DevTools connection is gone ({self._closed_why})")
                if left <= 0:
                    raise Timeout(f"{method}: no reply within {timeout} s")
                self._lock.wait(left)
            reply = self._replies.pop(ident)
        if "error" in reply:
            raise ProtocolError(f"{method}: {reply['error'].get('message')}")
        return reply.get("result", {})

    def events(self, method=None, session=None):
        with self._lock:
            return [e for e in self._events
                    if (method is None or e.get("method") == method)
                    and (session is None or e.get("sessionId") == session)]

    def close(self):
        self._ws.close()


class Page:
    """One page target, attached in flat mode."""

    def __init__(self, devtools, target_id):
        self.devtools = devtools
        self.target_id = target_id
        self.session = devtools.call("Target.attachToTarget",
                                     {"targetId": target_id, "flatten": True})["sessionId"]

    def call(self, method, params=None, timeout=30):
        return self.devtools.call(method, params, session=self.session, timeout=timeout)

    def evaluate(self, body, timeout=60):
        """Runs `body` as an async function body in the page: (value, "") or (None, error)."""
        expression = "(async () => {\n" + body + "\n})()"
        try:
            result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                    "returnByValue": True}, timeout=timeout)
        except (ProtocolError, Timeout) as error:
            return None, str(error)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            exception = details.get("exception", {})
            if "description" not in exception and "value" in exception:
                # A thrown primitive (a string, say) comes as its value, without a description.
                thrown = exception["value"]
                return None, thrown if isinstance(thrown, str) else json.dumps(thrown)
            return None, exception.get("description") or details.get("text") or "exception"
        return result.get("result", {}).get("value"), ""

    def navigate(self, url):
        """Sends the page to `url` as a page script would, and waits for the new document."""
        self.evaluate("window.__e2eOldDocument = true; return true;")
        # From a timer, so this evaluation returns before its document goes.
        self.evaluate(f"setTimeout(() => {{ location.href = {json.dumps(url)}; }}, 0); return true;")

        def arrived():
            value, error = self.evaluate("return [location.href, document.readyState,"
                                         " window.__e2eOldDocument === true];", timeout=5)
            return not error and value == [url, "complete", False]
        wait_for(arrived, 30, f"the page to show {url}", interval=0.2)

    def watch_network(self):
        """From now on this session hears of every request the page makes (only hears)."""
        self.call("Network.enable")

    def sent_requests(self, url_prefix):
        return [e["params"]["request"]
                for e in self.devtools.events("Network.requestWillBeSent", self.session)
                if e["params"]["request"]["url"].startswith(url_prefix)]


def read_active_port(path):
    """Chromium's DevToolsActivePort: (port, browser path), or None while it is incomplete."""
    try:
        with open(path) as file:
            lines = file.read().split("\n")
        return int(lines[0]), lines[1].strip() if len(lines) > 1 and lines[1].strip() else None
    except (OSError, ValueError):
        return None


def page_targets(devtools):
    return [t for t in devtools.call("Target.getTargets")["targetInfos"] if t["type"] == "page"]


# ---------------------------------------------------------------------------------------------
# The stand-in dashboard.

class Route:
    def __init__(self, content_type, body, headers=()):
        self.content_type = content_type
        self.body = body.encode() if isinstance(body, str) else body
        self.headers = list(headers)


class DashboardServer:
    """Serves fixed routes on 127.0.0.1:47613 and records each request's path, agent and cookie."""

    def __init__(self, port=DASHBOARD_PORT, wait=60):
        self.routes = {}
        self.requests = []
        self._lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                path = urllib.parse.urlsplit(self.path).path
                with owner._lock:
                    owner.requests.append({"method": self.command, "path": path,
                                           "host": self.headers.get("Host", ""),
                                           "user_agent": self.headers.get("User-Agent", ""),
                                           "cookie": self.headers.get("Cookie", "")})
                    route = owner.routes.get(path)
                if route is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", route.content_type)
                self.send_header("Content-Length", str(len(route.body)))
                for name, value in route.headers:
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(route.body)

            do_GET = do_POST = do_HEAD = do_OPTIONS = do_PUT = handle_any

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

        # Cases run one at a time, but the previous one's socket may still hold the port.
        deadline = time.monotonic() + wait
        while True:
            try:
                self._server = Server(("127.0.0.1", port), Handler)
                break
            except OSError:
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.2)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def route(self, path, content_type, body, headers=()):
        with self._lock:
            self.routes[path] = Route(content_type, body, headers)

    def recorded(self):
        with self._lock:
            return list(self.requests)

    def clear(self):
        with self._lock:
            self.requests.clear()

    def close(self):
        self._server.shutdown()
        self._server.server_close()


# ---------------------------------------------------------------------------------------------
# The Wine prefix: the runtime stand-in, the recording https handler, the profile.

class Prefix:
    def __init__(self):
        root = os.environ.get("WINEPREFIX")
        if not root or not os.path.isfile(os.path.join(root, "system.reg")):
            raise SystemExit("driver: run inside tools/with-wine (no Wine prefix of a test run)")
        self.root = root
        self.drive_c = os.path.join(root, "drive_c")
        self.local_app_data_windows = self.variable("LOCALAPPDATA")
        self.local_app_data = self.unix_path(self.local_app_data_windows)
        if not self.local_app_data or not os.path.isdir(self.local_app_data):
            raise SystemExit(f"driver: %LOCALAPPDATA% ({self.local_app_data_windows!r}) not found")
        self.profile = os.path.join(self.local_app_data, PROFILE_NAME)
        self.browser_profile = os.path.join(self.profile, "EBWebView")
        self._runtime_folder = os.path.join(self.local_app_data, "Microsoft", "EdgeWebView")

    @staticmethod
    def variable(name):
        """One of the prefix's environment variables, as a Windows program sees it."""
        return run(["wine", "cmd", "/c", f"echo %{name}%"]).strip()

    @staticmethod
    def unix_path(windows_path):
        return run(["winepath", "-u", windows_path]).strip()

    @staticmethod
    def windows_path(unix_path):
        return run(["winepath", "-w", unix_path]).strip()

    @staticmethod
    def reg(*args):
        # A Wine program now and then ends at start-up without running (tools/test says the
        # same of the test programs): a failed change is tried again before it counts.
        for attempt in range(3):
            done = subprocess.run(["wine", "reg", *args], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60)
            if done.returncode == 0:
                return
            time.sleep(0.5)
        raise RuntimeError(f"wine reg {' '.join(args)} exited {done.returncode}: "
                           f"{(done.stdout + done.stderr).decode(errors='replace').strip()}")

    def install_runtime(self, dll):
        """What an installed runtime leaves: its version per user and its version folder."""
        self.remove_runtime()
        folder = os.path.join(self._runtime_folder, "Application", RUNTIME_VERSION, "EBWebView", "x64")
        os.makedirs(folder)
        shutil.copyfile(dll, os.path.join(folder, "EmbeddedBrowserWebView.dll"))
        self.reg("add", rf"{EDGE_UPDATE_KEY}\Clients\{RUNTIME_CLIENT}", "/v", "pv", "/t", "REG_SZ",
                 "/d", RUNTIME_VERSION, "/f")

    def remove_runtime(self):
        # Other cases of the run leave runtime values of their own (an EBWebView folder that
        # points at a failing double), which would be found before ours.
        run(["wine", "reg", "delete", EDGE_UPDATE_KEY, "/f"])
        shutil.rmtree(self._runtime_folder, ignore_errors=True)

    def register_https_handler(self, recorder_exe):
        self.reg("add", HTTPS_HANDLER_KEY, "/ve", "/t", "REG_SZ", "/d",
                 f'"{self.windows_path(recorder_exe)}" "%1"', "/f")

    def remove_https_handler(self):
        run(["wine", "reg", "delete", HTTPS_HANDLER_KEY, "/f"])

    def remove_profile(self):
        shutil.rmtree(self.profile, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# Browsers by profile.

def browsers_of(profile):
    """Pids of processes started with --user-data-dir naming `profile` (in any spelling)."""
    wanted = os.path.realpath(profile)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as file:
                text = file.read().decode(errors="replace")
        except OSError:
            continue
        # Once started, Chromium rewrites its command line as one string, its arguments joined
        # by spaces: a value ends at a NUL or where the next option begins.
        for match in re.finditer(r"--user-data-dir=(.*?)(?=\0| --|$)", text):
            if os.path.realpath(match.group(1)) == wanted:
                found.append(int(entry))
                break
    return found


def end_browsers(profile):
    """Kills what still runs with `profile` and waits for it to go: a browser left running
    would write its profile again after the case removed it."""
    for pid in browsers_of(profile):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    wait_for(lambda: not browsers_of(profile), 10, "the killed browser to go")


# ---------------------------------------------------------------------------------------------
# The X side: windows, pointer, keyboard, pixels.

def find_window(title=WINDOW_TITLE, timeout=30):
    # One search can end empty-handed while a window vanishes during its walk: ask again.
    def search():
        ids = run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"]).split()
        return ids[0] if ids else None
    return wait_for(search, timeout, f"a visible X window titled {title}")


def window_exists(xid):
    return subprocess.run(["xdotool", "getwindowname", xid], capture_output=True).returncode == 0


def window_geometry(xid):
    out = run(["xdotool", "getwindowgeometry", "--shell", xid])
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return {k: int(v) for k, v in values.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}


def read_ppm(path):
    """Pixels of an image file as (width, height, rgb bytes), through ImageMagick."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                          check=True).stdout
    # P6 <w> <h> <max>\n<bytes>; comments do not occur in ImageMagick's output.
    fields = data.split(maxsplit=4)
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"unexpected image format from convert: {fields[:4]}")
    return int(fields[1]), int(fields[2]), fields[4]


def pixel(image, x, y):
    width, height, rgb = image
    if not (0 <= x < width and 0 <= y < height):
        return None
    i = (y * width + x) * 3
    return tuple(rgb[i:i + 3])


def close_to(colour, expected, tolerance=6):
    return colour is not None and all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


# ---------------------------------------------------------------------------------------------
# Stand-in output.

CHROMIUM_LOG_LINE = re.compile(r"^\[\d+:\d+:\d+/\d+\.\d+:[A-Z0-9_]+:|^DevTools listening on ")


def program_lines(text):
    """The program's own lines of a standard error that Chromium's log lines may share."""
    return [line for line in text.replace("\r", "").split("\n")
            if line and not CHROMIUM_LOG_LINE.match(line)]


def account_problems(path, quirks=""):
    """What the stand-in's accounts say went wrong, as a list of texts (empty when clean);
    a quirk the run asked for that never came into play counts too."""
    try:
        with open(path) as file:
            accounts = json.load(file)
    except OSError:
        return [f"the stand-in wrote no accounts file ({path})"]
    except ValueError as error:
        return [f"the stand-in's accounts file is not JSON: {error}"]
    if not isinstance(accounts, dict):
        return ["the stand-in's accounts are not a JSON object"]
    problems = []
    for name in ("leaked", "over_released", "off_thread_calls", "late_events", "to_network"):
        if not isinstance(accounts.get(name), list):
            problems.append(f"accounts: {name} is missing or not a list")
    # Quirk names the stand-in does not know mean the case asked for something it did not get.
    for name in ("leaked", "over_released", "off_thread_calls", "late_events", "unknown_quirks"):
        if accounts.get(name):
            problems.append(f"accounts: {name}: {json.dumps(accounts[name])[:2000]}")
    applied = accounts.get("quirks_applied") if isinstance(accounts.get("quirks_applied"), dict) else {}
    for quirk in filter(None, quirks.split(",")):
        if not applied.get(quirk):
            problems.append(f"accounts: the quirk {quirk} never came into play")
    for entry in accounts.get("to_network") or []:
        host = urllib.parse.urlsplit(str(entry.get("url", "")) if isinstance(entry, dict) else "").hostname
        if host in ("ipc.localhost", "casement.localhost") or not isinstance(entry, dict):
            problems.append(f"accounts: a bridge request went to the network: {json.dumps(entry)}")
    return problems


# ---------------------------------------------------------------------------------------------
# One case run: the prefix prepared, the server up, the program started, checks gathered.

class Run:
    def __init__(self, name, exe, standin, screenshots, recorder=None, browser=None, quirks=""):
        self.name = name
        self.failures = []
        self.exe = os.path.abspath(exe)
        self.standin = os.path.abspath(standin)
        self.screenshots = screenshots
        self.recorder = os.path.abspath(recorder or os.path.join(os.path.dirname(self.exe),
                                                                 "url_recorder.exe"))
        self.browser = browser or os.environ.get("CASEMENT_STANDIN_BROWSER", "/usr/bin/chromium")
        self.quirks = quirks
        self.prefix = None
        self.server = None
        self.work = None
        self.app_folder = None
        self.program = None
        self.runs = 0

    def prepare(self):
        """Puts the runtime stand-in and the recording https handler into the prefix, removes
        the profile and starts the dashboard. finish() undoes it, also after a partial start."""
        for path, what in ((self.exe, "--exe"), (self.standin, "--standin"),
                           (self.recorder, "the recording https handler")):
            if not os.path.isfile(path):
                raise SystemExit(f"driver: {what} {path} does not exist")
        self.prefix = Prefix()
        self.work = tempfile.mkdtemp(prefix=f"win32-e2e-{self.name}-")
        # The program and its helper run from a folder of their own inside the prefix, so no
        # WebView2Loader.dll or other file of the build folder is found beside it.
        self.app_folder = os.path.join(self.prefix.drive_c, f"tessfold-e2e-{self.name}")
        shutil.rmtree(self.app_folder, ignore_errors=True)
        os.makedirs(self.app_folder)
        self.app_exe = os.path.join(self.app_folder, os.path.basename(self.exe))
        shutil.copyfile(self.exe, self.app_exe)
        app_recorder = os.path.join(self.app_folder, "url_recorder.exe")
        shutil.copyfile(self.recorder, app_recorder)
        self.record_file = os.path.join(self.work, "opened.txt")
        open(self.record_file, "w").close()
        self.prefix.install_runtime(self.standin)
        self.prefix.register_https_handler(app_recorder)
        self.prefix.remove_profile()
        self.server = DashboardServer()

    # -- checks --

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)
            print(f"CHECK FAILED: {what}", file=sys.stderr, flush=True)
        return bool(condition)

    def expect(self, body, expected, what=None, timeout=60):
        value, error = self.eval(body, timeout)
        self.check(not error and same_json(value, expected),
                   f"{what or body.strip()}\n  gave {json.dumps(value)} {error}\n  expected {json.dumps(expected)}")
        return value

    # -- the program --

    def start(self, shows=None):
        """Starts the program and waits for its page; `shows` is the prefix of the page's address
        (the dashboard's by default)."""
        if self.program is not None:
            raise RuntimeError("the program is already running")
        self.runs += 1
        self.program = Program(self, self.runs)
        self.program.wait_for_page(shows or DASHBOARD_URL)
        return self.program

    @property
    def page(self):
        return self.program.page

    def eval(self, body, timeout=60):
        return self.program.page.evaluate(body, timeout)

    def stop(self, close_window=True, expected_exit=0):
        """Ends the program as a user would (closing its window) and checks how it ended."""
        program, self.program = self.program, None
        if program is not None:
            program.finish(close_window, expected_exit)

    # -- pages --

    def navigate(self, url):
        self.program.page.navigate(url)

    def open_local_page(self):
        self.navigate(LOCAL_PAGE)

    def recorded_opens(self):
        with open(self.record_file, encoding="utf-8", errors="replace") as file:
            return file.read().replace("\r", "")

    # -- the user --

    def activate(self):
        """The program's window, made the active one if it is not (keys go to the active one)."""
        xid = self.program.window()
        if run(["xdotool", "getactivewindow"]).strip() != xid:
            run(["xdotool", "windowactivate", "--sync", xid])
        return xid

    def pointer_offset(self):
        """Where page point (0, 0) lies in the program's X window, measured by one real click.

        The web view fills the client area; how far that lies inside the X window depends on who
        draws the frame (Wine or the window manager), so it is measured rather than assumed."""
        if self.program.offset is not None:
            return self.program.offset
        xid = self.activate()
        self.eval("""
          const o = document.createElement('div');
          o.id = '__e2e_probe';
          o.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647';
          window.__e2eProbe = null;
          o.addEventListener('mousedown', (e) => { window.__e2eProbe = [e.clientX, e.clientY]; });
          document.documentElement.appendChild(o);
          return true;""")
        at = (300, 300)
        run(["xdotool", "mousemove", "--window", xid, str(at[0]), str(at[1]), "click", "1"])
        try:
            got = wait_for(lambda: self.eval("return window.__e2eProbe;", timeout=5)[0], 10,
                           "a real click to reach the page")
        finally:
            self.eval("document.getElementById('__e2e_probe')?.remove(); return true;")
        self.program.offset = (at[0] - got[0], at[1] - got[1])
        return self.program.offset

    def click_at(self, x, y, modifiers=None):
        """Clicks page point (x, y) with the real pointer, with keys (e.g. "ctrl") held."""
        dx, dy = self.pointer_offset()
        xid = self.activate()
        command = ["xdotool", "mousemove", "--window", xid, str(x + dx), str(y + dy)]
        if modifiers:
            # Wine reads the key state from its own queue of X events: a click hard on the
            # keydown's heels can come before it (seen under load: a Ctrl-click as a plain one).
            command += ["keydown", modifiers, "sleep", "0.3"]
        command += ["click", "1"]
        if modifiers:
            command += ["keyup", modifiers]
        run(command, check=True)

    def click(self, selector, modifiers=None):
        point, error = self.eval(f"""
          const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();
          return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];""")
        if not self.check(not error and isinstance(point, list), f"element {selector} not found: {error}"):
            return
        self.click_at(point[0], point[1], modifiers)

    def type_text(self, text, enter):
        self.activate()
        run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True)
        if text:
            run(["xdotool", "type", "--delay", "20", text], check=True)
        if enter:
            run(["xdotool", "key", "Return"], check=True)

    def screenshot(self, name):
        """The program's window as the X server shows it, saved as `name` in the screenshot folder."""
        os.makedirs(self.screenshots, exist_ok=True)
        path = os.path.join(self.screenshots, name)
        run(["import", "-window", self.program.window(), path], check=True)
        return path

    # -- the end --

    def finish(self):
        """Ends whatever still runs, puts the prefix back; the exit status of the case."""
        try:
            if self.program is not None:
                self.stop()
        finally:
            if self.server is not None:
                self.server.close()
            if self.prefix is not None:
                end_browsers(self.prefix.browser_profile)
                self.prefix.remove_runtime()
                self.prefix.remove_https_handler()
                self.prefix.remove_profile()
            for folder in (self.app_folder, self.work):
                if folder:
                    shutil.rmtree(folder, ignore_errors=True)
        if self.failures:
            print(f"{self.name}: {len(self.failures)} check(s) failed", file=sys.stderr)
            return 1
        print(f"{self.name}: all checks held")
        return 0


class Program:
    """One run of the program under Wine, with its standard error, DevTools line and window."""

    def __init__(self, owner, number):
        self.owner = owner
        self.offset = None
        self._xid = None
        self.page = None
        self.devtools = None
        prefix = owner.prefix
        # A profile kept for a second run still holds the first browser's port file.
        try:
            os.remove(os.path.join(prefix.browser_profile, "DevToolsActivePort"))
        except FileNotFoundError:
            pass
        self.stderr_path = os.path.join(owner.work, f"stderr-{number}.txt")
        self.accounts_path = os.path.join(owner.work, f"accounts-{number}.json")
        env = dict(os.environ,
                   CASEMENT_STANDIN_BROWSER=owner.browser,
                   CASEMENT_STANDIN_QUIRKS=owner.quirks,
                   CASEMENT_STANDIN_ACCOUNTS=self.accounts_path,
                   TESSFOLD_URL_RECORD=prefix.windows_path(owner.record_file))
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen(["wine", prefix.windows_path(owner.app_exe)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self._stderr, env=env)

    def stderr_text(self):
        with open(self.stderr_path, "rb") as file:
            return file.read().decode(errors="replace").replace("\r", "")

    def running(self):
        return self.process.poll() is None

    def _fail_start(self, why):
        raise RuntimeError(f"{why}\n--- the program's standard error:\n{self.stderr_text()}")

    def wait_for_page(self, shows=DASHBOARD_URL):
        """Connects to the program's browser (its current one: a new browser writes a new port
        file) and attaches to the page whose address starts with `shows`."""
        port_file = os.path.join(self.owner.prefix.browser_profile, "DevToolsActivePort")

        def port():
            if not self.running():
                self._fail_start(f"the program ended with {self.process.returncode} before its browser started")
            return read_active_port(port_file)
        try:
            number, path = wait_for(port, 60, f"Chromium's {port_file}", interval=0.2)
        except Timeout as error:
            self._fail_start(str(error))
        self.devtools = DevTools(f"ws://127.0.0.1:{number}{path}")
        self.devtools.call("Target.setDiscoverTargets", {"discover": True})

        def dashboard_target():
            if not self.running():
                self._fail_start(f"the program ended with {self.process.returncode}")
            shown = [t for t in page_targets(self.devtools) if t["url"].startswith(shows)]
            return shown[0] if shown else None
        try:
            target = wait_for(dashboard_target, 60, f"a page target showing {shows[:40]}", interval=0.2)
        except Timeout as error:
            self._fail_start(f"{error}; page targets: {page_targets(self.devtools)}")
        self.page = Page(self.devtools, target["targetId"])

        def loaded():
            # The target names the dashboard before its document replaces the initial empty
            # one, which is complete too.
            value, error = self.page.evaluate(
                "return [document.readyState, typeof window.__CASEMENT_BRIDGE__,"
                " location.href.startsWith(%s)];" % json.dumps(shows), timeout=5)
            return not error and value[0] == "complete" and value[2] and value
        value = wait_for(loaded, 30, f"{shows[:40]} to finish loading", interval=0.2)
        if value[1] != "object":
            self._fail_start("the dashboard has no window.__CASEMENT_BRIDGE__: the page scripts are missing")
        self.initial_targets = {t["targetId"] for t in page_targets(self.devtools)}

    def new_page_targets(self):
        """Page targets (popups) that appeared after the dashboard loaded."""
        return [t for t in page_targets(self.devtools) if t["targetId"] not in self.initial_targets]

    def window(self):
        if self._xid is None:
            self._xid = find_window()
        return self._xid

    def finish(self, close_window, expected_exit):
        owner = self.owner
        check = owner.check
        was_running = self.running()
        browsers_before = browsers_of(owner.prefix.browser_profile)
        if close_window and was_running:
            try:
                xid = self.window()
                # Through the window manager, as the close button of the frame does.
                run(["wmctrl", "-i", "-c", xid], check=True)
            except (Timeout, RuntimeError) as error:
                check(False, f"could not close the window: {error}")
        try:
            status = self.process.wait(timeout=30)
            check(status == expected_exit, f"the program exited with {status}, expected {expected_exit}")
        except subprocess.TimeoutExpired:
            check(False, "the program did not end within 30 s of its window closing")
            self.process.kill()
            self.process.wait()
        if self.devtools is not None:
            self.devtools.close()
        self._stderr.close()
        # The stand-in ends its browser with the program.
        try:
            wait_for(lambda: not browsers_of(owner.prefix.browser_profile), 15,
                     "the browser to end with the program", interval=0.2)
        except Timeout:
            left = browsers_of(owner.prefix.browser_profile)
            check(False, f"Chromium outlived the program (pids {left}, killed now)")
            end_browsers(owner.prefix.browser_profile)
        if was_running:
            check(browsers_before, "no browser ran with the program's profile while the program ran")
        for problem in account_problems(self.accounts_path, owner.quirks):
            check(False, problem)
        if owner.failures:
            print("--- the program's standard error:", file=sys.stderr)
            print(self.stderr_text(), file=sys.stderr)
            for log in glob.glob(os.path.join(owner.prefix.profile, "**", "standin-browser.log"),
                                 recursive=True):
                with open(log, errors="replace") as file:
                    tail = file.read()[-3000:]
                print(f"--- the end of {log}:\n{tail}", file=sys.stderr)
