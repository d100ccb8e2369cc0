#!/usr/bin/env python3
"""Whole-process startup: the real application against a bare GTK window with a web view.

Both programs load the same loopback page; after its load-finished the page makes one round
trip to native code (the application: `greet` through the command bridge; the bare window: a
bare message with reply). Each prints the monotonic clock at the page's commit, at
load-finished and at the reply.
Runs alternate between the two, so drift on a busy machine hits both alike, and each ratio
is taken between neighbouring runs. Prints medians with their spread, the paired ratios and
the peak resident size of each UI process. The time from the commit to load-finished is shown
apart, with the paired difference: it holds what runs at the start of the page's document.
"""
import argparse
import http.server
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>startup</title>
<style>body{font-family:sans-serif;margin:2em}</style></head>
<body><h1>Dashboard</h1><p>Loopback page for the startup benchmark.</p></body></html>"""


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


def serve():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PageHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/dashboard"


def run_once(command, env):
    """Starts the program; returns ((ms from exec to the commit, to load-finished and to the
    first reply), peak RSS in KiB, window size)."""
    start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = process.stdout.read().decode()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    fields = out.split()
    if process.returncode != 0 or len(fields) != 6 or fields[0] != "loaded":
        sys.exit(f"{command[0]} failed: exit {process.returncode}, output {out!r}")
    times = tuple((int(field) - start) / 1e6 for field in fields[1:4])
    return times, usage.ru_maxrss, (int(fields[4]), int(fields[5]))


def spread(values, unit):
    """Median with the interquartile range."""
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    digits = 3 if unit == "" else 1
    return f"median {q2:.{digits}f}{' ' + unit if unit else ''} (p25 {q1:.{digits}f}, p75 {q3:.{digits}f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--app", required=True, help="the benchmark build of the application")
    parser.add_argument("--bare", required=True, help="the bare window program")
    parser.add_argument("-n", "--runs", type=int, default=15)
    args = parser.parse_args()

    server, url = serve()
    with tempfile.TemporaryDirectory(prefix="tessfold-startup-") as home:
        # A private profile for both sides, so neither reads the user's data.
        env = dict(os.environ, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                   XDG_CONFIG_HOME=f"{home}/config")
        app = [args.app, url]
        # One unmeasured run each warms the file cache; the app's run gives the window size.
        _, _, size = run_once(app, env)
        bare = [args.bare, url, str(size[0]), str(size[1])]
        run_once(bare, env)
        times = {"app": [], "bare": []}  # (commit, load-finished, first reply) per run
        rss = {"app": [], "bare": []}
        for _ in range(args.runs):
            for name, command in (("app", app), ("bare", bare)):
                ms, peak, _ = run_once(command, env)
                times[name].append(ms)
                rss[name].append(peak)
    server.shutdown()

    print(f"window {size[0]}x{size[1]}, {args.runs} runs each")
    phases = (("exec to the commit", None), ("exec to load-finished", 1.10), ("exec to the first reply", 1.05))
    for index, (what, goal) in enumerate(phases):
        print(f"  {what}")
        for name, key in (("application", "app"), ("bare window", "bare")):
            print(f"    {name:12} {spread([t[index] for t in times[key]], 'ms')}")
        ratios = [a[index] / b[index] for a, b in zip(times["app"], times["bare"])]
        target = f" (goal <= {goal:.2f})" if goal else ""
        print(f"    paired ratio application / bare window: {spread(ratios, '')}{target}")
    print("  commit to load-finished")
    for name, key in (("application", "app"), ("bare window", "bare")):
        print(f"    {name:12} {spread([t[1] - t[0] for t in times[key]], 'ms')}")
    differences = [(a[1] - a[0]) - (b[1] - b[0]) for a, b in zip(times["app"], times["bare"])]
    print(f"    paired difference application - bare window: {spread(differences, 'ms')}")
    for name, key in (("application", "app"), ("bare window", "bare")):
        print(f"  {name:12} peak RSS of the UI process {spread([r / 1024 for r in rss[key]], 'MiB')}")


if __name__ == "__main__":
    main()
