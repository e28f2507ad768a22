#!/usr/bin/env python3
"""tools/windows/deb-src-sources against apt source folders made here: each case is the files of
a machine (the one-line file and the folder's files) and the deb-src entries it must print."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

TOOL = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "windows",
                    "deb-src-sources")
OWN = "zentik-deb-src.sources"


def dedent(text):
    return textwrap.dedent(text).lstrip("\n")


CASES = [
    (
        "deb822: the suites of the codename, with their own URIs, components and keys",
        {
            "sources.list.d/debian.sources": """
                Types: deb
                # a comment inside the stanza
                URIs: http://mirror.example/debian
                Suites: bookworm bookworm-updates
                Components: main contrib
                Signed-By: /usr/share/keyrings/archive.gpg

                Types: deb
                URIs: http://mirror.example/debian-security
                Suites: bookworm-security
                Components: main
                Signed-By:
                 -----BEGIN PGP PUBLIC KEY BLOCK-----
                 .
                 mDMEZsomekey
                 -----END PGP PUBLIC KEY BLOCK-----

                Types: deb
                URIs: http://mirror.example/debian
                Suites: trixie
                Components: main

                Types: deb
                Enabled: no
                URIs: http://off.example/debian
                Suites: bookworm
                Components: main
            """,
            "sources.list.d/other.sources": """
                Types: deb
                URIs: https://vendor.example/apt
                Suites: nodistro
                Components: main
            """,
        },
        """
            Types: deb-src
            URIs: http://mirror.example/debian
            Suites: bookworm bookworm-updates
            Components: main contrib
            Signed-By: /usr/share/keyrings/archive.gpg

            Types: deb-src
            URIs: http://mirror.example/debian-security
            Suites: bookworm-security
            Components: main
            Signed-By:
             -----BEGIN PGP PUBLIC KEY BLOCK-----
             .
             mDMEZsomekey
             -----END PGP PUBLIC KEY BLOCK-----
        """,
    ),
    (
        "one-line entries, options and comments; suites with a deb-src entry are left out",
        {
            "sources.list": """
                # deb http://commented.example/debian bookworm main
                deb [ arch=amd64 signed-by=/etc/apt/keyrings/mirror.gpg ] http://proxy.example:3142/debian bookworm main non-free-firmware
                deb http://proxy.example:3142/debian bookworm-updates main  # trailing comment
                deb-src http://proxy.example:3142/debian bookworm-updates main
            """,
            "sources.list.d/extra.list": """
                deb http://proxy.example:3142/debian-security bookworm-security main
            """,
            "sources.list.d/ignored.list.disabled": """
                deb http://ignored.example/debian bookworm main
            """,
        },
        """
            Types: deb-src
            URIs: http://proxy.example:3142/debian
            Suites: bookworm
            Components: main non-free-firmware
            Signed-By: /etc/apt/keyrings/mirror.gpg

            Types: deb-src
            URIs: http://proxy.example:3142/debian-security
            Suites: bookworm-security
            Components: main
        """,
    ),
    (
        "the file this writes does not count as the machine's deb-src entries",
        {
            "sources.list.d/debian.sources": """
                Types: deb
                URIs: http://mirror.example/debian
                Suites: bookworm
                Components: main
            """,
            "sources.list.d/" + OWN: """
                Types: deb-src
                URIs: http://mirror.example/debian
                Suites: bookworm
                Components: main
            """,
        },
        """
            Types: deb-src
            URIs: http://mirror.example/debian
            Suites: bookworm
            Components: main
        """,
    ),
    (
        "a machine whose every suite has its deb-src entry already: nothing to add",
        {
            "sources.list.d/debian.sources": """
                Types: deb deb-src
                URIs: http://mirror.example/debian
                Suites: bookworm
                Components: main
            """,
        },
        "",
    ),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "sources.list.d"))
        for name, text in files.items():
            with open(os.path.join(root, name), "w", encoding="utf-8") as out:
                out.write(dedent(text))
        return subprocess.run(
            [sys.executable, TOOL, "bookworm", os.path.join(root, "sources.list"),
             os.path.join(root, "sources.list.d"), OWN],
            capture_output=True, text=True, check=False)


class DebSrcSources(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name):
                result = run(files)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, dedent(expected))

    def test_a_machine_without_the_codename_fails_with_the_reason(self):
        result = run({"sources.list": "deb http://mirror.example/debian trixie main\n"})
        self.assertEqual(result.returncode, 1)
        self.assertIn("no deb entry of bookworm", result.stderr)
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
