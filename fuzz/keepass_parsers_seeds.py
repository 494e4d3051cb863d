# Writes the seed inputs of keepass_parsers_fuzz for the KDBX modes (the first
# byte picks the mode) into fuzz/corpus/keepass_parsers/:
#   /usr/bin/python3 fuzz/keepass_parsers_seeds.py
import base64
import gzip
import os
import struct
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
here = os.path.join(root, "fuzz", "corpus", "keepass_parsers")
maker = os.path.join(root, "tests", "keepass", "kdbx_maker.py")

XML = (b'<?xml version="1.0" encoding="utf-8"?><KeePassFile><Meta><Generator>seed</Generator>'
       b'<MemoryProtection><ProtectPassword>True</ProtectPassword></MemoryProtection>'
       b'<Binaries><Binary ID="0" Compressed="True">' + base64.b64encode(gzip.compress(b"pool", mtime=0)) +
       b'</Binary></Binaries><CustomData><Item><Key>k</Key><Value>dmFsdWU=</Value></Item></CustomData></Meta>'
       b'<Root><Group><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><Name>Root</Name><Times><CreationTime>'
       b'2024-01-02T03:04:05Z</CreationTime></Times><Entry><UUID>AQEBAQEBAQEBAQEBAQEBAQ==</UUID>'
       b'<String><Key>Title</Key><Value>t</Value></String><String><Key>Password</Key>'
       b'<Value Protected="True">cGFzcw==</Value></String><Binary><Key>a</Key><Value Ref="0"/></Binary>'
       b'<History><Entry><UUID>AQEBAQEBAQEBAQEBAQEBAQ==</UUID></Entry></History></Entry>'
       b'<Group><UUID>AgICAgICAgICAgICAgICAg==</UUID><Name>Child</Name></Group></Group>'
       b'<DeletedObjects><DeletedObject><UUID>AwMDAwMDAwMDAwMDAwMDAw==</UUID>'
       b'<DeletionTime>AAAAAAAAAAA=</DeletionTime></DeletedObject></DeletedObjects></Root></KeePassFile>')


def entry(i, value):
    return bytes([i]) + struct.pack("<I", len(value)) + value


inner = entry(1, struct.pack("<I", 3)) + entry(2, bytes(64)) + entry(3, b"\x01binary") + entry(0, b"")


def write(name, data):
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)


write("sealed-plain", bytes([8, 0x0C]) + inner + XML)
write("sealed-gzip", bytes([8, 0x01]) + gzip.compress(inner + XML, mtime=0))
write("xml-stage", bytes([9]) + XML)
write("inner-header", bytes([7]) + inner + XML)
out = os.path.join(here, "tmp.kdbx")
subprocess.run([sys.executable, maker, "make", out, '{"version":4,"memory":65536}'], check=True)
write("kdbx4-file", bytes([6]) + open(out, "rb").read())
subprocess.run([sys.executable, maker, "make", out, '{"version":3,"rounds":1}'], check=True)
write("kdbx3-file", bytes([6]) + open(out, "rb").read())
os.unlink(out)
