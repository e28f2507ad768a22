#!/usr/bin/env python3
"""A long run of the real program in a private desktop (run it through tests/soak/run).

    soak.py --minutes N --program PATH --port PORT --out DIR

The program shows the app's stand-in (pages/soak.js), which keeps calling the bridge, opening
pop-ups and leaving for other pages; meanwhile this driver launches the program again with
sign-in links, kills the window's web process every few minutes and reads the resident size of
the program and of its web process every 5 seconds (a minute's figure is their median). The run
passes when every call was answered or refused as the bridge must, the program never ended,
every second launch handed over its link, the app came back after every kill, and, in a run of
20 minutes or more, the resident sizes at the end lie within 5 % of those at minute 10. Figures and findings go to DIR/soak.json.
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
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
STAND_IN_BROWSER = os.path.join(HERE, "..", "e2e", "navigation", "stand_in_browser.py")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import page_server  # noqa: E402  (the quiet, uncached handler of the test pages)
KNOWN_INVOKE_KEY = "e2e.known-invoke/key"  # tests/e2e/app/known_invoke_key.cpp

# How long something that must happen may take; it bounds a broken run and measures nothing.
PATIENCE = 45.0
SECOND_LAUNCH_EVERY = 40.0
READING_EVERY = 5.0
MEMORY_MINUTE = 10
MEMORY_TOLERANCE = 0.05


class Record:
    """What the pages reported, as the server thread received it."""

    def __init__(self):
        self.lock = threading.Condition()
        self.readies = []  # (time, page, href): loads and fragment moves
        self.loads = 0
        self.totals = {}
        self.unexpected = []
        self.last_tally = 0.0
        self.handing_over = set()  # second launches whose link has not reached the window yet
        self.trips = {"asked": 0, "held": 0}

    def add(self, report):
        with self.lock:
            kind = report.get("kind")
            if kind in ("ready", "moved"):
                self.loads += kind == "ready"
                self.readies.append((time.monotonic(), report.get("page"), report.get("href")))
            elif kind == "tally":
                for name in ("answered", "refused", "dropped", "cancelled", "unanswered",
                             "unexpected", "popups"):
                    self.totals[name] = self.totals.get(name, 0) + int(report.get(name, 0))
                for case in report.get("unexpectedCases", []):
                    if len(self.unexpected) < 50:
                        self.unexpected.append(case)
                self.last_tally = time.monotonic()
            self.lock.notify_all()

    def hold(self, number):
        with self.lock:
            self.handing_over.add(number)

    def release(self, number):
        with self.lock:
            self.handing_over.discard(number)

    def held(self):
        with self.lock:
            return bool(self.handing_over)

    def may_trip(self):
        with self.lock:
            self.trips["asked"] += 1
            self.trips["held"] += bool(self.handing_over)
            return not self.handing_over

    def wait_ready(self, since, match=lambda href: True, limit=PATIENCE):
        """When the first report since `since` that `match`es came, or None within `limit`."""
        deadline = time.monotonic() + limit
        with self.lock:
            while True:
                for at, page, href in self.readies:
                    if at >= since and match(href):
                        return at
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(min(left, 0.5))


def make_handler(record):
    class Handler(page_server.Handler):
        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            if path == "/may-trip":
                # The page asks before it navigates by itself; not while a link is handed over.
                self.send_response(204 if record.may_trip() else 409)
                self.end_headers()
                return
            if path in ("/", "/auth/callback"):
                self.path = "/soak.html"
            elif path == "/api/auth-bridge/start":
                # The window hands this address to the browser; the app's server never sees it.
                record.add({"kind": "tally", "unexpected": 1, "unexpectedCases": [
                    {"name": "sign-in start", "outcome": "unexpected",
                     "detail": "the window loaded " + self.path}]})
            super().do_GET()

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            try:
                record.add(json.loads(body))
            except ValueError:
                pass
            self.send_response(204)
            self.end_headers()

    return Handler


def children_named(parent, prefix):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                text = stat.read()
        except OSError:
            continue
        # pid (comm) state ppid ...: comm may hold spaces, so it ends at the last parenthesis.
        comm = text[text.find("(") + 1:text.rfind(")")]
        ppid = int(text[text.rfind(")") + 2:].split()[1])
        if ppid == parent and comm.startswith(prefix):
            found.append(int(entry))
    return found


def resident_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def user_folders(root):
    """A user's folders for the program, with a recording browser as the default for links."""
    env = dict(os.environ)
    for name in ("data", "config", "cache", "state", "runtime"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    os.chmod(os.path.join(root, "runtime"), 0o700)
    env.update({
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "XDG_STATE_HOME": os.path.join(root, "state"),
        "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
        "NO_AT_BRIDGE": "1",
        "ZENTIK_E2E_INVOKE_KEY": KNOWN_INVOKE_KEY,
    })
    browsed = os.path.join(root, "browser.jsonl")
    entry = "zentik-soak-browser.desktop"
    os.makedirs(os.path.join(root, "data", "applications"), exist_ok=True)
    with open(os.path.join(root, "data", "applications", entry), "w") as out:
        out.write("[Desktop Entry]\nType=Application\nName=Recording browser of the soak\n"
                  "Exec=python3 \"%s\" --record \"%s\" %%u\n"
                  "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n"
                  % (os.path.abspath(STAND_IN_BROWSER), browsed))
    with open(os.path.join(root, "config", "mimeapps.list"), "w") as out:
        out.write("[Default Applications]\nx-scheme-handler/http=%s\nx-scheme-handler/https=%s\n"
                  % (entry, entry))
    return env, browsed


def browsed_addresses(path):
    found = []
    try:
        with open(path) as records:
            for line in records:
                try:
                    found.append(json.loads(line).get("opened", ""))
                except ValueError:
                    pass
    except OSError:
        pass
    return found


class Soak:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.record = Record()
        self.origin = "http://127.0.0.1:%d" % args.port
        self.env, self.browsed = user_folders(root)
        self.failures = []
        self.samples = []
        self.readings = []
        self.kills = []
        self.launches = []
        self.log_path = os.path.join(args.out, "program.log")

    def fail(self, text):
        print("soak: " + text, flush=True)
        self.failures.append(text)

    def start_server(self):
        handler = functools.partial(make_handler(self.record), directory=PAGES)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", self.args.port), handler)
        server.daemon_threads = True
        page_server.serve(server)
        return server

    def launch(self, arguments, output):
        return subprocess.Popen([self.args.program] + arguments, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)

    def sizes(self):
        web = children_named(self.program.pid, "WebKitWebProces")
        network = children_named(self.program.pid, "WebKitNetworkPr")
        return {
            "program_kib": resident_kib(self.program.pid),
            "web_kib": sum(resident_kib(pid) for pid in web),
            "web_processes": len(web),
            "network_kib": sum(resident_kib(pid) for pid in network),
        }

    def read_sizes(self):
        """One of the minute's readings. The engine's collector makes the web process's size a
        saw, tens of megabytes high within seconds: a minute's figure is the median of its
        readings, so that two minutes compare by what stays, not by where the saw stood."""
        self.readings.append(self.sizes())

    def sample(self, minute):
        self.read_sizes()
        row = {"minute": minute, "readings": len(self.readings)}
        for name in ("program_kib", "web_kib", "network_kib"):
            row[name] = int(statistics.median(reading[name] for reading in self.readings))
        row["web_processes"] = self.readings[-1]["web_processes"]
        row["now"] = self.readings[-1]
        self.readings = []
        self.samples.append(row)
        print("soak: minute %(minute)3d  program %(program_kib)7d KiB  web %(web_kib)7d KiB "
              "(%(web_processes)d)  network %(network_kib)7d KiB  (median of %(readings)d)" % row,
              flush=True)

    def kill_web_process(self, elapsed):
        processes = children_named(self.program.pid, "WebKitWebProces")
        since = time.monotonic()
        for pid in processes:
            os.kill(pid, signal.SIGKILL)
        entry = {"at_s": round(elapsed), "killed": len(processes), "since": since}
        self.kills.append(entry)
        if not processes:
            self.fail("at %d s the program had no web process to kill" % elapsed)

    def second_launch(self, elapsed, number):
        fragment = "#code=soak%d&state=s%%20t" % number
        link = "com.zentik.desktop://auth/callback" + fragment
        self.record.hold(number)
        since = time.monotonic()
        with open(os.path.join(self.root, "second-%d.log" % number), "wb") as output:
            second = self.launch([link], output)
        try:
            status = second.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            second.kill()
            status = "still running"
        entry = {"at_s": round(elapsed), "status": status, "target": fragment, "since": since,
                 "number": number}
        self.launches.append(entry)
        if status != 0:
            self.fail("the second launch at %d s ended with %s" % (elapsed, status))

    def check_arrivals(self, final=False):
        """Kills followed by the app, links that reached the window; waits only at the end. While
        a link is on its way nothing else navigates the window (the page asks first, kills wait),
        so a link that does not arrive was lost, not replaced."""
        now = time.monotonic()
        for entry in self.kills + self.launches:
            if "came_after_s" in entry:
                continue
            target = entry.get("target")
            match = (lambda href: True) if target is None else (
                lambda href, want=self.origin + "/auth/callback" + target: href == want)
            came = self.record.wait_ready(entry["since"], match, limit=0 if not final else PATIENCE)
            if came is None and not final and now - entry["since"] < PATIENCE:
                continue
            if "number" in entry:
                self.record.release(entry["number"])
            if came is None:
                what = "the link %s never reached the window" % target if target else \
                    "the app did not come back after the kill"
                self.fail("%s (at %d s)" % (what, entry["at_s"]))
                entry["came_after_s"] = None
            else:
                entry["came_after_s"] = round(came - entry["since"], 2)

    def run(self):
        minutes = self.args.minutes
        kill_every = 5.0 if minutes >= 20 else 1.0
        server = self.start_server()
        output = open(self.log_path, "wb")
        started = time.monotonic()
        self.program = self.launch([], output)
        if self.record.wait_ready(started, limit=60) is None:
            self.fail("the app never loaded")
            return self.finish(server, output, started)

        next_kill = kill_every * 30.0  # half an interval in: minute 10 and the end lie alike
        next_launch = SECOND_LAUNCH_EVERY / 2
        next_minute = 0
        next_reading = READING_EVERY
        launches = 0
        while True:
            elapsed = time.monotonic() - started
            if self.program.poll() is not None:
                self.fail("the program ended at %d s with %s" % (elapsed, self.program.returncode))
                break
            if elapsed >= next_reading:
                self.read_sizes()
                next_reading += READING_EVERY
            if elapsed >= next_minute * 60:
                self.sample(next_minute)
                if next_minute == minutes:
                    # What the user would see after the run; the run does not hang on it.
                    try:
                        subprocess.run(["import", "-window", "root",
                                        os.path.join(self.args.out, "last-minute.png")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       timeout=30)
                    except (OSError, subprocess.TimeoutExpired):
                        pass
                    break
                next_minute += 1
            if elapsed >= next_kill and not self.record.held():
                self.kill_web_process(elapsed)
                next_kill += kill_every * 60.0
            if elapsed >= next_launch:
                launches += 1
                self.second_launch(elapsed, launches)
                next_launch += SECOND_LAUNCH_EVERY
            self.check_arrivals()
            time.sleep(0.5)
        return self.finish(server, output, started)

    def finish(self, server, output, started):
        self.check_arrivals(final=True)
        # The pages' last counts: the next tally after now covers every call made before it.
        asked = time.monotonic()
        with self.record.lock:
            self.record.lock.wait_for(lambda: self.record.last_tally > asked, timeout=PATIENCE)
        still_running = self.program.poll() is None
        if still_running:
            self.program.terminate()
            try:
                self.program.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.fail("the program did not end within 20 s of SIGTERM")
        output.close()
        server.shutdown()

        totals = self.record.totals
        for name in ("answered", "refused", "dropped", "popups"):
            if totals.get(name, 0) == 0:
                self.fail("no call was %s" % name)
        if totals.get("unanswered", 0) or totals.get("unexpected", 0):
            self.fail("%d calls were not answered and %d were answered wrongly: %s" % (
                totals.get("unanswered", 0), totals.get("unexpected", 0),
                json.dumps(self.record.unexpected[:10])))
        browsed = browsed_addresses(self.browsed)
        if not any("/api/auth-bridge/start" in url for url in browsed):
            self.fail("no sign-in start reached the browser")
        if not any(url.startswith("https://soak.invalid/popup") for url in browsed):
            self.fail("no foreign pop-up reached the browser")
        with open(self.log_path, "rb") as log:
            text = log.read().decode("utf-8", "replace")
        if KNOWN_INVOKE_KEY in text or "soak1&" in text:
            self.fail("the program's output holds the invoke key or a link's fragment")

        memory = {}
        if self.args.minutes >= 20 and len(self.samples) > self.args.minutes:
            at10, end = self.samples[MEMORY_MINUTE], self.samples[-1]
            for name in ("program_kib", "web_kib"):
                change = (end[name] - at10[name]) / at10[name] if at10[name] else 1.0
                memory[name] = {"minute_10": at10[name], "end": end[name],
                                "change": round(change, 4)}
                if abs(change) > MEMORY_TOLERANCE:
                    self.fail("%s went from %d KiB at minute 10 to %d KiB at the end (%+.1f %%)" % (
                        name, at10[name], end[name], change * 100))

        for entry in self.kills + self.launches:
            entry.pop("since", None)
            entry.pop("number", None)
        lines = {}
        for line in text.splitlines():
            key = line.split(":")[0][:60]
            lines[key] = lines.get(key, 0) + 1
        summary = {
            "minutes": self.args.minutes,
            "ran_s": round(time.monotonic() - started),
            "passed": not self.failures,
            "failures": self.failures,
            "calls": totals,
            "page_loads": self.record.loads,
            "trips": self.record.trips,
            "browser_opened": len(browsed),
            "kills": self.kills,
            "second_launches": self.launches,
            "samples": self.samples,
            "memory": memory,
            "program_lines": lines,
        }
        with open(os.path.join(self.args.out, "soak.json"), "w") as out:
            json.dump(summary, out, indent=2)
        print("soak: %d page loads; calls %s; %d kills, %d second launches; %s" % (
            self.record.loads, json.dumps(totals), len(self.kills), len(self.launches),
            "passed" if not self.failures else "FAILED"), flush=True)
        for name, figures in memory.items():
            print("soak: %s minute 10 %d KiB, end %d KiB (%+.2f %%)" % (
                name, figures["minute_10"], figures["end"], figures["change"] * 100), flush=True)
        return 0 if not self.failures else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=int, required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    root = tempfile.mkdtemp(prefix="zentik-soak.")
    try:
        return Soak(args, root).run()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
