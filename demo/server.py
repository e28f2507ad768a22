#!/usr/bin/env python3
"""The demo Zentik web app, served on loopback.

It stands in for the hosted app: a page that draws its own title bar through the window
commands, a sign-in button that leaves for the user's browser, the pages that browser shows
while signing in, and "/auth/callback", where the window lands again with the sign-in data.

    demo/server.py [--port N] [--ready-file F]

With --port 0 the system picks a free port; the chosen origin is printed on the first line of
standard output (and written to --ready-file when given) once the server listens.
"""
import argparse
import html
import http.server
import os
import secrets
import sys
import urllib.parse

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")
CALLBACK = "com.zentik.desktop://auth/callback"


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=SITE, **kwargs)

    def log_message(self, fmt, *args):  # keep the program's own stderr readable
        if os.environ.get("ZENTIK_DEMO_VERBOSE"):
            super().log_message(fmt, *args)

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/api/auth-bridge/start":
            return self.sign_in_page(urllib.parse.parse_qs(url.query))
        if url.path == "/auth/callback":
            self.path = "/callback.html"
        return super().do_GET()

    def sign_in_page(self, query):
        # The browser side of sign-in: in the real app this is the identity provider's dance.
        # Here one button sends the browser back to the desktop program with the result.
        if query.get("to") != ["desktop"]:
            self.send_error(400, "this sign-in bridge only serves the desktop program")
            return
        user = query.get("user", ["Ada Lovelace"])[0]
        fragment = urllib.parse.urlencode({"user": user, "token": secrets.token_urlsafe(18)})
        target = CALLBACK + "#" + fragment
        with open(os.path.join(SITE, "signin.html"), encoding="utf-8") as f:
            page = f.read()
        page = page.replace("{{USER}}", html.escape(user)).replace(
            "{{CALLBACK}}", html.escape(target, quote=True))
        body = page.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=47615)
    parser.add_argument("--ready-file")
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    origin = "http://127.0.0.1:%d" % server.server_address[1]
    print(origin, flush=True)
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w") as f:
            f.write(origin + "\n")
        os.replace(args.ready_file + ".tmp", args.ready_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
