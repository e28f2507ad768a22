#!/usr/bin/env python3
"""Serves a folder of test pages on loopback, over http and https at once.

    page_server.py --root DIR [--cert CERT --key KEY]

Prints one JSON line {"http": PORT, "https": PORT} once both listen ("https" is null without a
certificate). Ends when its standard input closes, so a test that dies takes it along.
"""
import argparse
import functools
import http.server
import json
import ssl
import sys
import threading


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    handler = functools.partial(Handler, directory=args.root)
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    serve(plain)
    secure_port = None
    if args.cert:
        secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        serve(secure)
        secure_port = secure.server_address[1]

    print(json.dumps({"http": plain.server_address[1], "https": secure_port}), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
