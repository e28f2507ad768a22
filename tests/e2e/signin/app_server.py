#!/usr/bin/env python3
"""The demo web app (demo/server.py: its pages and its sign-in bridge) as the hosted application
of the sign-in tests, with the step and report protocol of the program's test server
(tests/e2e/app/app_server.py): its harness script goes into every demo page, so a test can
read and drive what the window shows. Each request for the sign-in bridge is reported as
{"kind": "request", "path": ..., "agent": ...}.

    app_server.py --port N [--root IGNORED] [--index PAGE]

PAGE (a page of demo/site, index.html when not given) is served at "/".
"""
import argparse
import functools
import importlib.util
import os
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
HARNESS_SCRIPT = os.path.join(ROOT, "tests", "e2e", "app", "pages", "harness.js")
HARNESS_TAG = b'<script src="/harness.js"></script>'


def load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


app = load("app_server", os.path.join(ROOT, "tests", "e2e", "app", "app_server.py"))
demo = load("demo_server", os.path.join(ROOT, "demo", "server.py"))


class Handler(app.Handler):
    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        if parts.path == "/api/auth-bridge/start":
            app.emit({"report": {"kind": "request", "path": self.path,
                                 "agent": self.headers.get("User-Agent", "")}})
            return demo.Handler.sign_in_page(self, urllib.parse.parse_qs(parts.query))
        if parts.path == "/":
            return self.send_file(os.path.join(demo.SITE, self.index or "index.html"))
        if parts.path == "/auth/callback":
            return self.send_file(os.path.join(demo.SITE, "callback.html"))
        if parts.path == "/harness.js":
            return self.send_file(HARNESS_SCRIPT)
        # /next, /report and /redirect, and the demo's own files.
        return super().do_GET()

    def send_file(self, path):
        with open(path, "rb") as f:
            body = f.read()
        if path.endswith(".html"):
            # First in the head, as the tests' own pages have it.
            body = body.replace(b"<head>", b"<head>" + HARNESS_TAG, 1)
            kind = "text/html; charset=utf-8"
        else:
            kind = "text/javascript; charset=utf-8"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root")
    parser.add_argument("--index")
    args = parser.parse_args()

    Handler.index = args.index
    handler = functools.partial(Handler, directory=demo.SITE)
    server = app.http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    app.emit({"listening": server.server_address[1]})
    app.read_steps()


if __name__ == "__main__":
    sys.exit(main())
