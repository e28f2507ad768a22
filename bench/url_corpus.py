#!/usr/bin/env python3
"""Writes the URL benchmark's corpus, one JSON array [input, base-or-null] a line, to stdout.

  url_corpus.py {all|valid|app} [path/to/urltestdata.json]

all:   the conformance inputs (with their bases) and Zentik Desktop's own URL shapes
valid: the same, without the inputs that fail to parse (no error path is timed)
app:   only the program's own shapes: the app origin, auth-bridge addresses, callback links,
       mail, blob, about and page-bridge addresses, update server addresses
"""
import json
import re
import sys

APP_SHAPES = [
    ("https://app.zentik.com", None),
    ("https://app.zentik.com/", None),
    ("https://app.zentik.com/api/auth-bridge/start?to=desktop", None),
    ("https://app.zentik.com/api/auth-bridge/start?redirect=%2Fhome&to=desktop", None),
    ("HTTPS://App.Zentik.com:443/api/auth-bridge/start?to=desktop", None),
    ("com.zentik.desktop://auth/callback#access_token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTYifQ"
     ".c2lnbmF0dXJl&token_type=bearer&state=8f3a2b", None),
    ("com.zentik.desktop://auth/callback#", None),
    ("com.zentik.desktop://auth/callback#a b", None),
    ("/auth/callback", "https://app.zentik.com"),
    ("/auth/callback#code=abc123&state=xyz", "https://app.zentik.com/"),
    ("mailto:support@zentik.com?subject=Help%20with%20Zentik", None),
    ("blob:https://app.zentik.com/6c3f1d2e-7a9b-4c1d-8e2f-0a1b2c3d4e5f", None),
    ("about:blank", None),
    ("ipc://localhost/plugin%3Awindow%7Cminimize", None),
    ("ipc://localhost/plugin:window|start_dragging", None),
    ("https://updates.zentik.com/desktop/latest.json", None),
    ("https://updates.zentik.com/desktop/0.1.2/Zentik_0.1.2_x64-setup.exe", None),
    ("https://app.zentik.com/workspace/42/documents?sort=updated&filter=mine#top", None),
    ("https://www.zentik.com/pricing?utm_source=desktop&utm_medium=app", None),
    ("tel:+1-555-0100", None),
]


def main():
    kind = sys.argv[1] if len(sys.argv) > 1 else "all"
    rows = []
    if kind in ("all", "valid") and len(sys.argv) > 2:
        with open(sys.argv[2], encoding="utf-8") as f:
            for row in json.load(f):
                if not isinstance(row, dict):
                    continue
                if kind == "valid" and row.get("failure"):
                    continue
                rows.append((row["input"], row.get("base")))
    rows.extend(APP_SHAPES)
    for row in rows:
        # Lone surrogates cannot be written as UTF-8: U+FFFD, as a browser's USVString has it.
        row = [re.sub("[\ud800-\udfff]", "\ufffd", s) if s is not None else None for s in row]
        sys.stdout.write(json.dumps(row, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
