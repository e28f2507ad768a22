#!/usr/bin/env python3
"""Stands in for the user's default browser and mail program in the real-program tests. The
tests make it the default handler of http, https and mailto links in their private XDG folders,
so whatever the program hands to the system opener arrives here.

    stand_in_browser.py --record FILE [--sign-in] URL

Each address is added to FILE as one JSON line: {"opened": URL}. With --sign-in it also plays
the person signing in: given an auth-bridge start address, it fetches the sign-in page, takes the
address of its #continue link and opens that with the desktop's own handler lookup (xdg-open),
as a browser hands over a link of a scheme it does not handle itself. Then it records
{"followed": LINK, "status": EXIT_STATUS}.
"""
import argparse
import html.parser
import json
import os
import subprocess
import sys
import urllib.parse
import urllib.request


record_file = None


def record(entry):
    line = (json.dumps(entry) + "\n").encode("utf-8")
    # One write to a file opened for appending, so records of parallel copies never mix.
    fd = os.open(record_file, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    try:
        os.write(fd, line)
    finally:
        os.close(fd)


class ContinueLink(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.href = None

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "a" and attributes.get("id") == "continue":
            self.href = attributes.get("href")


def sign_in(url):
    request = urllib.request.Request(url, headers={"User-Agent": "zentik-e2e-stand-in-browser"})
    with urllib.request.urlopen(request, timeout=30) as response:
        page = response.read().decode("utf-8")
    parser = ContinueLink()
    parser.feed(page)
    if not parser.href:
        record({"followed": None, "status": None, "error": "no #continue link"})
        return 1
    status = subprocess.run(["xdg-open", parser.href], stdin=subprocess.DEVNULL).returncode
    record({"followed": parser.href, "status": status})
    return 0


def main():
    global record_file
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--sign-in", action="store_true")
    parser.add_argument("url")
    args = parser.parse_args()
    record_file = args.record

    record({"opened": args.url})
    parts = urllib.parse.urlsplit(args.url)
    if args.sign_in and parts.scheme in ("http", "https") and parts.path == "/api/auth-bridge/start":
        return sign_in(args.url)
    return 0


if __name__ == "__main__":
    sys.exit(main())
