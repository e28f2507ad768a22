#!/usr/bin/python3
"""Writes a ZIP archive with exactly the entry names asked for, hostile ones included.

Usage: make_zip.py SPEC.json OUT.zip
SPEC is a list of entries, each {"name": ..., and one of "text": ..., "hex": ..., "symlink": target}
plus optionally "compress": "deflate" (default) or "store". A name ending in "/" is a directory.
"""

import json
import sys
import zipfile


def main():
    with open(sys.argv[1]) as spec_file:
        spec = json.load(spec_file)
    with zipfile.ZipFile(sys.argv[2], "w") as archive:
        for entry in spec:
            # ZipInfo keeps the name as given, where ZipFile.write would clean it up.
            info = zipfile.ZipInfo(entry["name"])
            info.compress_type = (zipfile.ZIP_STORED if entry.get("compress") == "store"
                                  else zipfile.ZIP_DEFLATED)
            if "symlink" in entry:
                info.create_system = 3  # Unix, so the mode below is read as a file type
                info.external_attr = 0o120777 << 16
                data = entry["symlink"].encode()
            elif "hex" in entry:
                data = bytes.fromhex(entry["hex"])
            else:
                data = entry.get("text", "").encode()
            archive.writestr(info, data)


if __name__ == "__main__":
    main()
