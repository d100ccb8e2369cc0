#!/usr/bin/env python3
"""Whole-process startup: the real application against a bare GTK window with a web view.

Both programs load the same loopback page; after its load-finished the page makes one round
trip to native code (the application: `greet` through the command bridge; the bare window: a
bare message with reply). Each prints the monotonic clock at its first navigation, at the
page's commit, at load-finished and at the reply.
Runs alternate between the two, so drift on a busy machine hits both alike, and each ratio
is taken between neighbouring runs. Prints medians with their spread, the paired ratios with
a 95% interval of their median, and the peak resident size of each UI process. Two spans are
shown apart, with their paired difference: exec to the navigation, each program's own set-up
before the page process starts; and the commit to load-finished, what runs at the start of the
page's document.
"""
import argparse
import http.server
import math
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
    """Starts the program; returns ((ms from exec to the navigation, to the commit, to
    load-finished and to the first reply), peak RSS in KiB, window size)."""
    start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = process.stdout.read().decode()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    fields = out.split()
    if process.returncode != 0 or len(fields) != 7 or fields[0] != "loaded":
        sys.exit(f"{command[0]} failed: exit {process.returncode}, output {out!r}")
    times = tuple((int(field) - start) / 1e6 for field in fields[1:5])
    return times, usage.ru_maxrss, (int(fields[5]), int(fields[6]))


def spread(values, unit, more=""):
    """Median with the interquartile range, and `more` inside the brackets."""
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    digits = 3 if unit == "" else 1
    return (f"median {q2:.{digits}f}{' ' + unit if unit else ''} "
            f"(p25 {q1:.{digits}f}, p75 {q3:.{digits}f}{more})")


def median_interval(values):
    """A 95% interval of the median, free of any assumed distribution: the k-th smallest and
    k-th largest values, with k the largest rank that leaves at most 2.5% on each side."""
    ordered = sorted(values)
    n = len(ordered)
    below = 0.0
    k = 0
    while True:
        below += math.comb(n, k) / 2**n
        if below > 0.025:
            break
        k += 1
    if k == 0:
        return None
    return ordered[k - 1], ordered[n - k]


def ratio_line(ratios, goal):
    """The paired ratios' median and spread, with the interval of the median and the goal."""
    interval = median_interval(ratios)
    within = f"; 95% interval of the median {interval[0]:.3f} to {interval[1]:.3f}" if interval else ""
    target = f" (goal <= {goal:.2f})" if goal else ""
    return f"{spread(ratios, '', within)}{target}"


def difference_lines(times, first, last, what):
    """Each program's time from phase `first` to phase `last`, and their paired difference."""
    print(f"  {what}")

    def span(t):
        return t[last] - (t[first] if first is not None else 0.0)

    for name, key in (("application", "app"), ("bare window", "bare")):
        print(f"    {name:12} {spread([span(t) for t in times[key]], 'ms')}")
    differences = [span(a) - span(b) for a, b in zip(times["app"], times["bare"])]
    print(f"    paired difference application - bare window: {spread(differences, 'ms')}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--app", required=True, help="the benchmark build of the application")
    parser.add_argument("--bare", required=True, help="the bare window program")
    # With 15 pairs the interval of the median ratio spans several percent, too wide to tell a
    # 5% goal.
    parser.add_argument("-n", "--runs", type=int, default=30)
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
        times = {"app": [], "bare": []}  # (navigation, commit, load-finished, first reply) per run
        rss = {"app": [], "bare": []}
        for _ in range(args.runs):
            for name, command in (("app", app), ("bare", bare)):
                ms, peak, _ = run_once(command, env)
                times[name].append(ms)
                rss[name].append(peak)
    server.shutdown()

    print(f"window {size[0]}x{size[1]}, {args.runs} runs each")
    difference_lines(times, None, 0, "exec to the navigation (each program's own set-up)")
    phases = (("exec to the commit", None), ("exec to load-finished", 1.10), ("exec to the first reply", 1.05))
    for index, (what, goal) in enumerate(phases, start=1):
        print(f"  {what}")
        for name, key in (("application", "app"), ("bare window", "bare")):
            print(f"    {name:12} {spread([t[index] for t in times[key]], 'ms')}")
        ratios = [a[index] / b[index] for a, b in zip(times["app"], times["bare"])]
        print(f"    paired ratio application / bare window: {ratio_line(ratios, goal)}")
    difference_lines(times, 1, 2, "commit to load-finished")
    for name, key in (("application", "app"), ("bare window", "bare")):
        print(f"  {name:12} peak RSS of the UI process {spread([r / 1024 for r in rss[key]], 'MiB')}")


if __name__ == "__main__":
    main()
