#!/usr/bin/env python3
"""The hosted web application of the program's real-window tests, on the loopback origin
compiled into the tests' build of the program.

    app_server.py --port N --root DIR [--index PAGE]

GET  /                the page PAGE of DIR (the program opens at APP_URL)
GET  /auth/callback   the same page (where a sign-in callback link opens)
GET  /redirect?to=X   302 to X
GET  /api/auth-bridge/start?...   a small page; the request goes to standard output as
                      {"report": {"kind": "auth-bridge-request", "path": PATH_AND_QUERY}}
GET  /attachment?name=N&size=S[&cut=K]
                      S bytes of attachment_body(S) as the attachment N; with cut, the
                      connection is closed after K of them
GET  /next?page=ID&after=N   long poll for the page ID's first step whose id is above N (the
                      last step the page took); 204 when none came in time
POST /report          the JSON body goes to standard output as {"report": BODY}
anything else         the files of DIR

Steps come on standard input, one JSON object a line, each with the "page" it is for. Prints
{"listening": PORT} once it listens, and ends when its standard input closes, so a test that
dies takes it along.
"""
import argparse
import functools
import http.server
import json
import os
import select
import socket
import sys
import threading
import time
import urllib.parse

out_lock = threading.Lock()
# The steps of each page, in the order they came, until the page says it has taken them.
steps_changed = threading.Condition()
steps = {}


def emit(record):
    with out_lock:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


def attachment_body(size):
    """What the tests compare a saved download with."""
    return (b"zentik download\n" * (size // 16 + 1))[:size]


def add_step(step):
    with steps_changed:
        steps.setdefault(step.get("page", ""), []).append(step)
        steps_changed.notify_all()


def step_after(page, after):
    """The page's first step above `after`; the ones up to it are dropped, the page has them."""
    pending = steps.setdefault(page, [])
    pending[:] = [step for step in pending if step.get("id", 0) > after]
    return pending[0] if pending else None


class Handler(http.server.SimpleHTTPRequestHandler):
    index = None

    def log_message(self, fmt, *args):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parts.query)
        if parts.path in ("/", "/auth/callback") and self.index:
            self.path = "/" + self.index
        elif parts.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query.get("to", ["/"])[0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        elif parts.path == "/api/auth-bridge/start":
            emit({"report": {"kind": "auth-bridge-request", "path": self.path}})
            body = b"<!doctype html><title>auth-bridge start</title>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        elif parts.path == "/attachment":
            self.send_attachment(query["name"][0], int(query["size"][0]),
                                 int(query.get("cut", ["-1"])[0]))
            return
        elif parts.path == "/next":
            try:
                after = int(query.get("after", ["0"])[0])
            except ValueError:
                after = 0
            step = self.next_step(query.get("page", [""])[0], after)
            if step is None:
                self.send_response(204)
                self.end_headers()
                return
            body = json.dumps(step).encode()
            try:
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            except ConnectionError:
                pass  # a dropped poll: the step is handed out again
            return
        super().do_GET()

    def send_attachment(self, name, size, cut):
        body = attachment_body(size)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        if cut < 0:
            self.wfile.write(body)
            return
        self.wfile.write(body[:cut])
        self.wfile.flush()
        emit({"report": {"kind": "attachment-cut", "name": name}})
        # The engine has the first part and is waiting for the rest when the connection goes.
        self.connection.shutdown(socket.SHUT_RDWR)
        self.close_connection = True

    def next_step(self, page, after):
        """The page's next step, or None after ten seconds or once the page has dropped this
        request. The engine cancels a document's fetches when a top-level navigation starts,
        also one that then does not happen, and the poll can go at any moment, even while its
        answer is written: so a step handed out stays until the page's next poll names it as
        taken, and a poll that was dropped with it gets it again."""
        deadline = time.monotonic() + 10
        with steps_changed:
            while (left := deadline - time.monotonic()) > 0:
                step = step_after(page, after)
                if step is not None:
                    return step
                steps_changed.wait(timeout=min(left, 0.2))
                if self.client_gone():
                    return None
        return None

    def client_gone(self):
        readable, _, _ = select.select([self.connection], [], [], 0)
        if not readable:
            return False
        try:
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if urllib.parse.urlsplit(self.path).path != "/report":
            self.send_response(404)
            self.end_headers()
            return
        try:
            emit({"report": json.loads(body)})
        except ValueError:
            emit({"report": {"kind": "unreadable", "text": body.decode("utf-8", "replace")}})
        self.send_response(204)
        self.end_headers()


def read_steps():
    for line in sys.stdin:
        line = line.strip()
        if line:
            add_step(json.loads(line))
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--index")
    args = parser.parse_args()

    Handler.index = args.index
    handler = functools.partial(Handler, directory=args.root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    emit({"listening": server.server_address[1]})
    read_steps()


if __name__ == "__main__":
    main()
