"""The passkey page check reads what it checks from the page: it passes the
page as it stands, and fails a copy with one value changed, whether in the
layouts, the flags, the bytes written out or the example.

Usage: passkey_page_check_test.py LIBRARY PAGE (the shared library
tolvane_platform and docs/documents.md)."""

import os
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import passkey_page_check  # noqa: E402
from library_client import CheckFailed, b64url  # noqa: E402

# The lines the example's login and its assertion's request start with.
ANN_BLOCK = '{"type":"login","name":"Ann at example.com"'
ASSERT_REQUEST = '> {"protocolVersion":1,"requestId":"what-the-provider-writes-assert"'
ANN_KEY = ("MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgTZWxrl4n9HPEcXczVDVa68R5QGygPdi9bGQ2TucK8M2hRANCAATwh1Di1s"
           "-h4R396zT8TpJiOrk8r_nb6eWsYdwK8GkhJIipmvt7HbUen_wL9GJBruZ_OiRUGON7YkRD_IJCKPNd")


def another_key():
    key = ec.derive_private_key(0x1F2E3D4C5B6A79880123456789ABCDEF0123456789ABCDEF0123456789ABCDEF, ec.SECP256R1())
    return b64url(key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))


# What is changed, the text, what it becomes, and the line it is changed in
# (None: the page's one occurrence of the text).
CHANGES = [
    ("an assertion's flags byte", "and an assertion's `0x0D`", "and an assertion's `0x05`", None),
    ("a registration's flags byte", "registration's flags byte is `0x4D`", "registration's flags byte is `0x45`",
     None),
    ("a flag's mask", "| 4 | `0x10` | BS", "| 4 | `0x20` | BS", None),
    ("the counter's bytes", "| 33–36 |", "| 33–35 |", None),
    ("the assertion's size", "is 37 bytes; a registration's", "is 36 bytes; a registration's", None),
    ("the credential id's length", "the length of the credential id, 32", "the length of the credential id, 16",
     None),
    ("a byte of the COSE key", "`A5 01 02 03 26 20 01 21 58 20`", "`A5 01 02 03 27 20 01 21 58 20`", None),
    ("the COSE key's table", "| 3 (alg) | -7 (ES256) |", "| 3 (alg) | -8 (ES256) |", None),
    ("a byte of the attestation object", "6E 6F 6E 65", "6E 6F 6E 66", None),
    ("the key's size", "138-byte form", "137-byte form", None),
    ("the key's leading text", "BAQQg`", "BAQQh`", None),
    ("the curve's object identifier", "(1.2.840.10045.3.1.7)", "(1.2.840.10045.3.1.8)", None),
    ("the example's signature", "MEUCIF-5DsvXVeaJgJvF", "MEUCIF-5DsvXVeaJgJvG", None),
    ("the example's authenticator data", "GUcNAAAAAA", "GUdNAAAAAA", None),
    ("the example registration's authenticator data",
     '"authenticatorData":"o3mm9u6vuaVeN4wRgDTidR5oL6ufLTCrE9ISVYbOGUdN',
     '"authenticatorData":"o3mm9u6vuaVeN4wRgDTidR5oL6ufLTCrE9ISVYbOGUcN', None),
    ("the example's client data hash", "QiJVq9qmCSLlEK", "QiJVq9qmCSLlEL", ASSERT_REQUEST),
    ("the scalar of the example's key", "TZWxrl4n", "TZWxrl4m", ANN_BLOCK),
    ("the example's key, another whole key", ANN_KEY, another_key(), ANN_BLOCK),
]


def changed(page, old, new, line_start):
    """The page with `old` changed to `new` once: in the one line that starts
    with `line_start`, or where the page holds it once."""
    if line_start is None:
        if page.count(old) != 1:
            raise CheckFailed("the page holds %r %d times, not once" % (old, page.count(old)))
        return page.replace(old, new)
    lines = page.split("\n")
    at = [i for i, line in enumerate(lines) if line.startswith(line_start)]
    if len(at) != 1 or old not in lines[at[0]]:
        raise CheckFailed("the page has no one line starting %r that holds %r" % (line_start, old))
    lines[at[0]] = lines[at[0]].replace(old, new, 1)
    return "\n".join(lines)


def main(library, path):
    with open(path, encoding="utf-8") as f:
        page = f.read()
    failures = []
    try:
        passkey_page_check.check(library, page)
    except CheckFailed as error:
        failures.append("the page as it stands: %s" % error)
    for what, old, new, line_start in CHANGES:
        try:
            copy = changed(page, old, new, line_start)
        except CheckFailed as error:
            failures.append("%s: %s" % (what, error))
            continue
        try:
            passkey_page_check.check(library, copy)
        except CheckFailed as error:
            print("%s: refused (%s)" % (what, error))
        else:
            failures.append("%s: passed" % what)
    for failure in failures:
        print("FAILED:", failure)
    print("%d passed, %d failed" % (len(CHANGES) + 1 - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
