#!/usr/bin/python3
"""Writes the seed archives of the zip fuzz target into fuzz/corpus/zip/.

The archives come from tests/support/make_zip.py (Python's zipfile, which keeps hostile names as
given), so the seeds are real ZIP files of each kind an update package may be, or pose as.
Run it again after changing a seed below; the output is committed.
"""

import json
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
MAKE_ZIP = ROOT / "tests" / "support" / "make_zip.py"
CORPUS = ROOT / "fuzz" / "corpus" / "zip"

INSTALLER = "MZ" + "installer payload " * 8

SEEDS = {
    "stored": [{"name": "Zentik_1.4.0_x64-setup.exe", "text": INSTALLER, "compress": "store"}],
    "deflated": [{"name": "Zentik_1.4.0_x64_en-US.msi", "text": INSTALLER}],
    "directory": [
        {"name": "bundle/"},
        {"name": "bundle/nsis/"},
        {"name": "bundle/nsis/setup.exe", "text": INSTALLER},
        {"name": "bundle\\notes.txt", "text": "backslash separated", "compress": "store"},
    ],
    "empty_file": [{"name": "empty.txt", "text": ""}],
    "parent": [{"name": "../outside.exe", "text": INSTALLER}],
    "parent_inside": [{"name": "bundle/../../outside.exe", "text": "x", "compress": "store"}],
    "absolute": [{"name": "/tmp/outside.exe", "text": "x", "compress": "store"}],
    "drive": [{"name": "C:\\outside.exe", "text": "x", "compress": "store"}],
    "trailing_dot": [{"name": "bundle/.. /x", "text": "x", "compress": "store"}],
    "symlink": [
        {"name": "link", "symlink": "/tmp"},
        {"name": "link/outside.exe", "text": "x"},
    ],
    "twice": [
        {"name": "setup.exe", "text": "first", "compress": "store"},
        {"name": "./setup.exe", "text": "second", "compress": "store"},
    ],
}

# The fuzz target's listed form: one entry a line, a kind byte (0 Unix file, 1 Unix symbolic
# link, 2 MS-DOS file, 3 file named in UTF-8) and the name.
LISTED = {
    "listed_files": b"\x00bundle/\n\x00bundle/setup.exe\n\x02bundle\\notes.txt\n",
    "listed_link": b"\x01bundle\n\x00bundle/setup.exe\n",
    "listed_hostile": b"\x02..\\setup.exe\n\x00a/./b/ \n\x00a:b\n",
    "listed_utf8": "\x03Zentik \u00e9t\u00e9/setup.exe\n\x00caf\u00e9.msi\n".encode(),
    # Overlong forms of "." and "/", which libzip passes on as UTF-8.
    "listed_overlong": b"\x03bundle/\xc0\xae\xc0\xae/setup.exe\n\x02a\xc0\xafsetup.exe\n",
}


def main():
    CORPUS.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        spec = pathlib.Path(work) / "spec.json"
        for name, entries in SEEDS.items():
            spec.write_text(json.dumps(entries))
            subprocess.run([sys.executable, MAKE_ZIP, spec, CORPUS / f"{name}.zip"], check=True)
    for name, listed in LISTED.items():
        (CORPUS / name).write_bytes(listed)
    # A download cut short: the central directory and the end record are missing.
    whole = (CORPUS / "directory.zip").read_bytes()
    (CORPUS / "truncated.zip").write_bytes(whole[: len(whole) // 2])


if __name__ == "__main__":
    main()
