"""Writes the version-1 seeds of the KeePass parsers fuzz target.

    /usr/bin/python3 fuzz/make_kdb_seeds.py

A small database written by File::KeePass under the password "fuzz" with one
transform round gives three seeds: its decrypted content for the record
readers (mode 3), the file itself (mode 4), and its plaintext to be sealed by
the target (mode 5).
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "keepass", "kdb"))
from twofish_reseal import decrypt_body  # noqa: E402


def hexed(text):
    return text.encode().hex()


def entry(title, binary=None):
    return {"title": hexed(title), "username": hexed("user"), "password": hexed("secret"), "url": hexed("https://x.org"),
            "comment": hexed("notes"), "binary": {hexed(k): v.hex() for k, v in (binary or {}).items()}}


description = {
    "password": hexed("fuzz"), "key_file": None, "rounds": 1,
    "groups": [
        {"title": hexed("Top"), "entries": [entry("one"), entry("two", {"a.bin": b"\x00\x01\x02"})],
         "groups": [{"title": hexed("Inner"), "entries": [entry("three")], "groups": []}]},
        {"title": hexed("Other"), "entries": [], "groups": []},
    ],
}

with tempfile.TemporaryDirectory() as scratch:
    spec, kdb = os.path.join(scratch, "d.json"), os.path.join(scratch, "seed.kdb")
    with open(spec, "w") as f:
        json.dump(description, f)
    subprocess.run(["perl", os.path.join(root, "tests", "keepass", "kdb", "file_keepass.pl"), spec, kdb],
                   check=True, stdout=subprocess.DEVNULL)
    data = open(kdb, "rb").read()

plain, _ = decrypt_body(data, b"fuzz")
flags, groups, entries = struct.unpack("<I", data[8:12])[0], *struct.unpack("<II", data[48:56])
counts = struct.pack("<HH", groups, entries)
out = os.path.join(root, "fuzz", "corpus", "keepass_parsers")
seeds = {"kdb-records": b"\x03" + counts + plain, "kdb-file": b"\x04" + data,
         "kdb-sealed": b"\x05" + struct.pack("<I", flags) + counts + plain}
for name, seed in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(seed)
