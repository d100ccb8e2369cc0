"""The driver's own plumbing, without Wine: its WebSocket framing against a scripted peer, and
its DevTools client, dashboard server, navigation, request watching, cookie keeping, browser
lookup by profile and pixel reading against a Chromium started here with the flags the
stand-in uses. A fault here would make the Windows cases pass or fail for the driver's sake.

    python3 selftest.py [--browser /usr/bin/chromium]
"""

import argparse
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"CHECK FAILED: {what}", file=sys.stderr, flush=True)


# ---- framing, against a peer that sends what Chromium never does ----

def server_frame(opcode, payload, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 1 << 16:
        head += bytes([126]) + struct.pack("!H", n)
    else:
        head += bytes([127]) + struct.pack("!Q", n)
    return head + payload


def read_client_frame(conn, buffer):
    def take(n):
        while len(buffer[0]) < n:
            chunk = conn.recv(1 << 16)
            if not chunk:
                raise EOFError
            buffer[0] += chunk
        data, buffer[0] = buffer[0][:n], buffer[0][n:]
        return data
    first, second = take(2)
    length = second & 0x7F
    width = {126: 2, 127: 8}.get(length)
    if width:
        length = int.from_bytes(take(width), "big")
    masked = bool(second & 0x80)
    mask = take(4) if masked else b"\0\0\0\0"
    return first & 0x0F, masked, width, driver.mask_bytes(take(length), mask)


def framing():
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    seen = {}

    def peer():
        conn, _ = listener.accept()
        data = b""
        while b"\r\n\r\n" not in data:
            data += conn.recv(4096)
        head, rest = data.split(b"\r\n\r\n", 1)
        key = [line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
               if line.lower().startswith(b"sec-websocket-key:")][0].decode()
        accept = driver.base64.b64encode(driver.hashlib.sha1((key + driver.WS_GUID).encode()).digest())
        # The upgrade and the first frame in one packet: bytes after the headers are frames.
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n" + server_frame(0x1, b"first"))
        # A text message in three fragments with a ping between them, then 16- and 64-bit lengths.
        conn.sendall(server_frame(0x1, "frag".encode(), fin=False) + server_frame(0x9, b"are you there")
                     + server_frame(0x0, "men".encode(), fin=False) + server_frame(0x0, "ted ü".encode()))
        conn.sendall(server_frame(0x1, b"m" * 300) + server_frame(0x1, b"l" * 70000))
        buffer = [rest]
        seen["pong"] = read_client_frame(conn, buffer)
        seen["short"] = read_client_frame(conn, buffer)
        seen["medium"] = read_client_frame(conn, buffer)
        seen["long"] = read_client_frame(conn, buffer)
        conn.sendall(server_frame(0x8, struct.pack("!H", 1000)))
        seen["close"] = read_client_frame(conn, buffer)
        conn.close()

    thread = threading.Thread(target=peer)
    thread.start()
    ws = driver.WebSocket(f"ws://127.0.0.1:{port}/devtools/browser/x")
    check(ws.receive() == "first", "the frame that came with the upgrade was lost")
    check(ws.receive() == "fragmented ü", "fragments with a ping between them were not joined")
    check(ws.receive() == "m" * 300, "a 16-bit length was misread")
    check(ws.receive() == "l" * 70000, "a 64-bit length was misread")
    ws.send_text("s" * 10)
    ws.send_text("u" * 1000)
    ws.send_text("v" * 70000)
    try:
        ws.receive()
        check(False, "a close frame did not end the connection")
    except driver.WebSocketClosed:
        pass
    thread.join(10)
    check(seen.get("pong") == (0xA, True, None, b"are you there"), f"the ping got {seen.get('pong')}")
    check(seen.get("short") == (0x1, True, None, b"s" * 10), "a short client frame is wrong")
    check(seen.get("medium") == (0x1, True, 2, b"u" * 1000), "a 16-bit client frame is wrong")
    check(seen.get("long") == (0x1, True, 8, b"v" * 70000), "a 64-bit client frame is wrong")
    check(seen.get("close", (None,))[0] == 0x8, "the close was not answered")
    ws.close()
    listener.close()


# ---- against a real Chromium ----

def start_browser(browser, profile):
    # The stand-in's flags (design notes), a port of the system's choice.
    process = subprocess.Popen(
        [browser, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         f"--user-data-dir={profile}", "--remote-debugging-address=127.0.0.1",
         "--remote-debugging-port=0", "about:blank"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port, path = driver.wait_for(
        lambda: driver.read_active_port(os.path.join(profile, "DevToolsActivePort")), 30,
        "DevToolsActivePort")
    return process, driver.DevTools(f"ws://127.0.0.1:{port}{path}")


def stop_browser(process, devtools):
    # A graceful end, as the stand-in must give it, so the profile keeps what it was given.
    try:
        devtools.call("Browser.close")
    except (driver.ProtocolError, driver.Timeout):
        pass
    devtools.close()
    try:
        process.wait(20)
    except subprocess.TimeoutExpired:
        check(False, "Chromium did not end after Browser.close")
        process.kill()
        process.wait()


def open_dashboard(devtools):
    target = devtools.call("Target.createTarget", {"url": driver.DASHBOARD_URL})["targetId"]
    found = driver.wait_for(lambda: [t for t in driver.page_targets(devtools)
                                     if t["targetId"] == target and t["url"] == driver.DASHBOARD_URL],
                            20, "the dashboard target")
    page = driver.Page(devtools, found[0]["targetId"])
    # A new target's address is the one asked for at once, while its document is still the
    # initial empty one, complete too: wait for the dashboard's own document.
    driver.wait_for(lambda: page.evaluate("return [location.href, document.readyState];")[0] ==
                    [driver.DASHBOARD_URL, "complete"], 20, "the dashboard to load")
    return page


def with_browser(browser):
    server = driver.DashboardServer()
    agent = "Mozilla/5.0 (driver self-test) 88-character-agents-are-not-needed-here"
    server.route("/dashboard", "text/html", "<!doctype html><title>dashboard</title><p>remote</p>",
                 [("Set-Cookie", "session=kept-across-runs; Path=/; Max-Age=86400")])
    server.route("/second", "text/html", "<!doctype html><title>second</title>")
    profile = tempfile.mkdtemp(prefix="win32-e2e-selftest-")
    process = None
    try:
        process, devtools = start_browser(browser, profile)
        check(driver.browsers_of(profile) != [], "the browser was not found by its profile")
        check(driver.browsers_of(profile + "-other") == [], "a browser was found for another profile")
        page = open_dashboard(devtools)

        rows = [
            ("return 1 + 1;", 2, ""),
            ("return await new Promise((r) => setTimeout(() => r({a: [true, null]}), 300));",
             {"a": [True, None]}, ""),
            ("return undefined;", None, ""),
            ("const s = 'x'.repeat(2 << 20); return s.length;", 2 << 20, ""),
            (f"const s = {json.dumps('y' * 200000)}; return s.length;", 200000, ""),
        ]
        for body, expected, _ in rows:
            value, error = page.evaluate(body)
            check(not error and driver.same_json(value, expected), f"{body[:60]} gave {value!r} {error}")
        value, error = page.evaluate("return 'z'.repeat(3 << 20);")
        check(value == "z" * (3 << 20), "a 3 MiB result did not arrive whole")
        value, error = page.evaluate("throw new Error('thrown on purpose');")
        check(value is None and "thrown on purpose" in error, f"a thrown error gave {value!r} {error!r}")
        value, error = page.evaluate("return await Promise.reject('refused');")
        check(value is None and "refused" in error, f"a rejection gave {value!r} {error!r}")
        check(driver.same_json(1, 1) and not driver.same_json(True, 1) and not driver.same_json(1, 1.0),
              "same_json tells JSON values apart")

        # The user agent and cookie reach the server's record; the first run receives the cookie.
        page.call("Network.setUserAgentOverride", {"userAgent": agent})
        page.watch_network()
        value, error = page.evaluate("""
          await fetch('/second', {headers: {'Casement-Invoke-Key': 'seen-by-the-driver'}});
          return document.cookie;""")
        check(value == "session=kept-across-runs", f"the page's cookie is {value!r} {error}")
        sent = page.sent_requests(driver.DASHBOARD_ORIGIN + "/second")
        check(any(r["headers"].get("Casement-Invoke-Key") == "seen-by-the-driver" for r in sent),
              f"the driver did not see the request header: {sent}")
        last = server.recorded()[-1]
        check(last["path"] == "/second" and last["user_agent"] == agent and
              "session=kept-across-runs" in last["cookie"], f"the server recorded {last}")

        page.navigate(driver.DASHBOARD_ORIGIN + "/second")
        value, _ = page.evaluate("return document.title;")
        check(value == "second", f"navigation ended on {value!r}")
        # By now Chromium has rewritten its command line into one string; still found.
        check(process.pid in driver.browsers_of(profile), "the running browser is no longer found")
        stop_browser(process, devtools)
        driver.wait_for(lambda: not driver.browsers_of(profile), 10, "the browser to end")

        # A second run over the same profile sends the cookie back.
        server.route("/dashboard", "text/html", "<!doctype html><title>dashboard</title>")
        server.clear()
        os.remove(os.path.join(profile, "DevToolsActivePort"))
        process, devtools = start_browser(browser, profile)
        open_dashboard(devtools)
        first = [r for r in server.recorded() if r["path"] == "/dashboard"][0]
        check("session=kept-across-runs" in first["cookie"], f"the second run sent {first}")
        # A browser left behind is found and ended by its profile.
        driver.end_browsers(profile)
        check(process.wait(10) is not None and not driver.browsers_of(profile),
              "the browser left behind was not ended")
        devtools.close()
        process = None
    finally:
        if process is not None and process.poll() is None:
            process.kill()
        server.close()
        shutil.rmtree(profile, ignore_errors=True)


def pixels():
    folder = tempfile.mkdtemp(prefix="win32-e2e-pixels-")
    try:
        path = os.path.join(folder, "block.png")
        subprocess.run(["convert", "-size", "64x48", "xc:rgb(246,246,246)", "-fill", "rgb(28,89,255)",
                        "-draw", "rectangle 10,20 29,39", path], check=True)
        image = driver.read_ppm(path)
        check(image[:2] == (64, 48), f"size read as {image[:2]}")
        check(driver.pixel(image, 10, 20) == (28, 89, 255), "the block's corner")
        check(driver.pixel(image, 9, 20) == (246, 246, 246), "beside the block")
        check(driver.pixel(image, 64, 0) is None, "outside the image")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--browser", default="/usr/bin/chromium")
    args = parser.parse_args()
    framing()
    pixels()
    with_browser(args.browser)
    if failures:
        print(f"selftest: {len(failures)} check(s) failed", file=sys.stderr)
        return 1
    print("selftest: all checks held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
