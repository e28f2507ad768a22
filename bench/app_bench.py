#!/usr/bin/env python3
"""Zentik against a bare WebKitGTK window, side by side: start to the page's load event and the
peak memory of the native process (and of the engine's processes it started), then 1,000
sequential bridge calls on each road against the engine's own script-message round trip. Runs
every program several times, alternating, each start with fresh per-user folders; prints the
medians (and the best run) with ratios. Needs a display: bench/app.sh runs it under xrun.

    app_bench.py --build BUILD_DIR --port PORT [--runs N]
"""
import argparse
import functools
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

from results import record

HERE = os.path.dirname(os.path.abspath(__file__))


def read_status(pid, field):
    """A field of /proc/<pid>/status in KiB; 0 when the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return found


class Bench:
    """The server, and what it heard about the program that runs now."""

    def __init__(self, port):
        self.index = "load.html"
        self.pid = 0
        self.arrived = threading.Event()
        self.report = None
        bench = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, fmt, *args):
                pass

            def end_headers(self):
                self.send_header("Cache-Control", "no-store")
                super().end_headers()

            def do_GET(self):
                if self.path == "/":
                    self.path = "/" + bench.index
                super().do_GET()

            def do_POST(self):
                at = time.monotonic()
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
                # Read while the page still waits for this answer, so the program is surely there.
                body["at"] = at
                body["peak_kib"] = read_status(bench.pid, "VmHWM")
                body["engine_peak_kib"] = sum(read_status(child, "VmHWM")
                                              for child in children_of(bench.pid))
                self.send_response(204)
                self.end_headers()
                bench.report = body
                bench.arrived.set()

        handler = functools.partial(Handler, directory=os.path.join(HERE, "app_pages"))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def run(self, argv, index, limit=60, during=None):
        """Starts the program with fresh per-user folders and returns the page's report. `during`,
        if given, is called with the program's environment once the page has reported, while the
        program still runs; its result joins the report as "during"."""
        self.index = index
        self.report = None
        self.arrived.clear()
        home = tempfile.mkdtemp(prefix="zentik-bench-")
        env = dict(os.environ)
        for name in ("data", "config", "cache", "runtime"):
            os.makedirs(os.path.join(home, name), mode=0o700)
        env.update(XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/runtime",
                   NO_AT_BRIDGE="1")
        started = time.monotonic()
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = process.pid
        try:
            if not self.arrived.wait(limit):
                raise RuntimeError(f"no report from {argv[0]} within {limit} s")
            report = dict(self.report)
            report["start_to_load_ms"] = (report["at"] - started) * 1000
            if during is not None:
                report["during"] = during(env)
            return report
        finally:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            shutil.rmtree(home, ignore_errors=True)


def time_starts(argv, env, count):
    """Wall time of each of `count` runs of `argv` to its exit, in ms; every run must exit 0."""
    times = []
    for _ in range(count):
        started = time.perf_counter()
        subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        times.append((time.perf_counter() - started) * 1000)
    return times


def summary(values):
    return statistics.median(values), min(values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    zentik = [os.path.join(args.build, "bench", "app", "zentik")]
    origin = f"http://127.0.0.1:{args.port}"
    bare = [os.path.join(args.build, "bench", "bare_webkit"), origin + "/"]
    raw = [os.path.join(args.build, "bench", "app_raw_roundtrip"), origin + "/raw.html"]

    bench = Bench(args.port)
    starts = {"zentik": [], "bare": []}
    for _ in range(args.runs):
        # Alternating, so that a slow moment of the machine falls on both.
        starts["zentik"].append(bench.run(zentik, "load.html"))
        starts["bare"].append(bench.run(bare, "load.html"))

    trips = {"scheme": [], "message": [], "raw": []}
    for _ in range(args.runs):
        trips["scheme"].append(bench.run(zentik, "invoke_scheme.html")["ms"])
        trips["message"].append(bench.run(zentik, "invoke_message.html")["ms"])
        trips["raw"].append(bench.run(raw, "raw.html")["ms"])

    # A second launch while the first copy runs: it hands its command line over and ends before
    # it touches the display or the engine, so it is timed without a display, against a process
    # that does nothing at all, alternating in the same environment.
    bare_process = [os.path.join(args.build, "bench", "bare_process")]

    def second_launches(env):
        env = {name: value for name, value in env.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
        second, bare = [], []
        for _ in range(10):
            second += time_starts(zentik, env, 3)
            bare += time_starts(bare_process, env, 3)
        return {"second": second, "bare": bare}

    launches = bench.run(zentik, "load.html", during=second_launches)["during"]

    print(f"Zentik against a bare WebKitGTK window; median (best) of {args.runs} runs each")
    print()
    print(f"{'':34}{'Zentik':>18}{'bare WebKitGTK':>18}{'ratio':>8}")
    rows = [
        ("start to page load event (ms)", "start_to_load_ms", 1),
        ("program peak RSS (MiB)", "peak_kib", 1 / 1024),
        ("engine processes peak RSS (MiB)", "engine_peak_kib", 1 / 1024),
    ]
    for label, key, scale in rows:
        ours = summary([run[key] * scale for run in starts["zentik"]])
        theirs = summary([run[key] * scale for run in starts["bare"]])
        print(f"{label:34}{ours[0]:>10.1f} ({ours[1]:>5.1f}){theirs[0]:>10.1f} ({theirs[1]:>5.1f})"
              f"{ours[0] / theirs[0]:>8.2f}")
        record(label.replace(" (ms)", "").replace(" (MiB)", ""), ours[0], theirs[0],
               "ms" if key == "start_to_load_ms" else "MiB", "bare WebKitGTK window")
    print()
    print(f"{'1,000 sequential round trips (ms)':34}{'total':>18}{'per call (us)':>18}{'ratio':>8}")
    floor = summary(trips["raw"])[0]
    for label, key in [("invoke, private scheme", "scheme"), ("invoke, message channel", "message"),
                       ("engine script message (floor)", "raw")]:
        median, best = summary(trips[key])
        print(f"{label:34}{median:>10.1f} ({best:>5.1f}){median:>18.1f}{median / floor:>8.2f}")
        if key != "raw":
            record(f"1,000 calls, {label}", median, floor, "ms", "engine script message")
    print()
    second, bare = summary(launches["second"]), summary(launches["bare"])
    print(f"{'second launch, to its exit (ms)':34}{second[0]:>10.1f} ({second[1]:>5.1f})"
          f"{bare[0]:>10.1f} ({bare[1]:>5.1f}){second[0] / bare[0]:>8.2f}   (baseline: a process that does nothing)")
    record("second launch, to its exit", second[0], bare[0], "ms", "bare process start")


if __name__ == "__main__":
    main()
