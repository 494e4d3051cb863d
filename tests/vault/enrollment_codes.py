"""Enrollment codes made outside the library, with Debian's python3-cryptography
only: a new device's two P-256 keys, its request, the nine-part transcript,
the DER proof and the fingerprint, each built here from the rules alone.

    enrollment_codes.py VAULT_ID NOW_UNIX_MS

Writes one JSON object to standard output:
  "device": the identity blob of the new device (unpadded base64url) and its
            descriptor (deviceId, createdAt, encryptionPublicKey,
            signingPublicKey);
  "code":   a valid code for VAULT_ID, requested 10 s before NOW;
  "cases":  a table of {name, vaultId, now, code, accept, fingerprint} where
            fingerprint is this script's own for the request it signed.
"""

import base64
import datetime
import hashlib
import json
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
PREFIX = "tolvane-enroll-v1:"
LABEL = b"tolvane/device-enrollment-request/v1"
KIND = "tolvane-device-enrollment-request"
NS = 1_000_000_000


def b64e(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def spki_text(private_key):
    return b64e(private_key.public_key().public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo))


def when(ns_since_epoch, digits=None, offset_minutes=0, zulu=True):
    """An RFC 3339 text of an instant given in nanoseconds since the epoch."""
    seconds, fraction = divmod(ns_since_epoch, NS)
    local = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds + offset_minutes * 60)
    text = local.strftime("%Y-%m-%dT%H:%M:%S")
    if digits is None:
        digits = 0 if fraction == 0 else 3 if fraction % 1_000_000 == 0 else 6 if fraction % 1_000 == 0 else 9
    if digits:
        text += "." + str(fraction).rjust(9, "0")[:digits]
    if offset_minutes == 0 and zulu:
        return text + "Z"
    sign = "+" if offset_minutes >= 0 else "-"
    hours, minutes = divmod(abs(offset_minutes), 60)
    return text + "%s%02d:%02d" % (sign, hours, minutes)


def transcript(request):
    parts = [str(request["protocolVersion"]), request["vaultId"], request["requestId"], request["requestedAt"],
             request["expiresAt"], request["deviceId"], request["deviceCreatedAt"], request["encryptionPublicKey"],
             request["signingPublicKey"]]
    out = LABEL + b"\0"
    for part in parts:
        data = part.encode()
        out += struct.pack(">I", len(data)) + data
    return out


def fingerprint(request):
    letters = b64e(hashlib.sha256(transcript(request)).digest()[:15]).upper()
    return "-".join(letters[i:i + 5] for i in range(0, 20, 5))


def der_signature(key, message, high_s=None):
    """A DER proof; high_s True or False forces s above or below n/2."""
    r, s = decode_dss_signature(key.sign(message, ec.ECDSA(hashes.SHA256())))
    if high_s is not None and (s > ORDER // 2) != high_s:
        s = ORDER - s
    return encode_dss_signature(r, s)


def ber_long_length(der):
    """The same SEQUENCE with its length in the long form DER forbids."""
    assert der[0] == 0x30 and der[1] < 0x80
    return bytes([0x30, 0x81, der[1]]) + der[2:]


def raw_rs(der):
    r, s = decode_dss_signature(der)
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def padded_integer(der):
    """r written with a needless leading zero byte."""
    r, s = decode_dss_signature(der)
    body_r = r.to_bytes((r.bit_length() + 8) // 8, "big")
    body_r = b"\0" + body_r
    body_s = s.to_bytes((s.bit_length() + 8) // 8, "big")
    inner = bytes([2, len(body_r)]) + body_r + bytes([2, len(body_s)]) + body_s
    return bytes([0x30, len(inner)]) + inner


def json_text(request, escaped=(), extra=None, drop=None, trailing=""):
    """The request as JSON; members named in `escaped` have every character
    written as a \\u escape."""
    members = []
    for name, value in request.items():
        if name == drop:
            continue
        if name in escaped:
            written = '"' + "".join("\\u%04x" % ord(c) for c in value) + '"'
        else:
            written = json.dumps(value)
        members.append(json.dumps(name) + ":" + written)
    if extra:
        members.append(extra)
    return "{" + ",".join(members) + "}" + trailing


def encode_code(text):
    return PREFIX + b64e(text.encode())


class Device:
    def __init__(self, created_ns):
        self.encryption = ec.generate_private_key(ec.SECP256R1())
        self.signing = ec.generate_private_key(ec.SECP256R1())
        self.id_bytes = hashlib.sha256(spki_text(self.signing).encode()).digest()[:16]
        self.created_at = when(created_ns)

    def blob(self):
        created = self.created_at.encode()
        return (b"TLVNDI3\0" + bytes([1]) + self.id_bytes + struct.pack(">H", len(created)) + created +
                self.encryption.private_numbers().private_value.to_bytes(32, "big") +
                self.signing.private_numbers().private_value.to_bytes(32, "big"))

    def descriptor(self):
        return {"deviceId": b64e(self.id_bytes), "createdAt": self.created_at,
                "encryptionPublicKey": spki_text(self.encryption), "signingPublicKey": spki_text(self.signing)}


def main():
    vault_id = sys.argv[1]
    now_ns = int(sys.argv[2]) * 1_000_000
    now = when(now_ns, offset_minutes=0, zulu=False)
    device = Device(now_ns - 3_600 * NS)
    other = ec.generate_private_key(ec.SECP256R1())
    cases = []

    def request(requested_ns=None, **changes):
        requested_ns = now_ns - 10 * NS if requested_ns is None else requested_ns
        fields = {
            "kind": KIND,
            "protocolVersion": 1,
            "vaultId": vault_id,
            "requestId": b64e(bytes(range(16))),
            "requestedAt": when(requested_ns),
            "expiresAt": when(requested_ns + 600 * NS),
            "deviceId": b64e(device.id_bytes),
            "deviceCreatedAt": device.created_at,
            "encryptionPublicKey": spki_text(device.encryption),
            "signingPublicKey": spki_text(device.signing),
            "proof": "",
        }
        fields.update(changes)
        return fields

    def signed(fields, proof=None, key=None, high_s=None):
        fields = dict(fields)
        if proof is None:
            fields["proof"] = b64e(der_signature(key or device.signing, transcript(fields), high_s))
        else:
            fields["proof"] = proof
        return fields

    def case(name, fields, accept, code=None, at=None, vault=None, **writing):
        cases.append({"name": name, "vaultId": vault or vault_id, "now": at or now,
                      "code": code or encode_code(json_text(fields, **writing)), "accept": accept,
                      "fingerprint": fingerprint(fields)})

    good = signed(request())
    good_text = json_text(good)
    case("valid", good, True)

    # 1: size and prefix.
    case("code of 17 bytes", good, False, code=PREFIX[:17])
    case("prefix alone", good, False, code=PREFIX)
    case("prefix in upper case", good, False, code=PREFIX.upper() + encode_code(good_text)[len(PREFIX):])
    spaces = 3058 - len(good_text.encode())
    case("code of 4,096 bytes", good, True, trailing=" " * spaces)
    case("code of 4,097 bytes", good, False, trailing=" " * (spaces + 1))
    assert len(encode_code(json_text(good, trailing=" " * spaces))) == 4096

    # 2: strict unpadded base64url.
    # A length that is no multiple of three, so that padding is written.
    unpadded_length = good_text + (" " if len(good_text.encode()) % 3 == 0 else "")
    padded = base64.urlsafe_b64encode(unpadded_length.encode()).decode()
    assert padded.endswith("=")
    case("padded base64url", good, False, code=PREFIX + padded)
    plain = encode_code(good_text)
    case("symbol outside the alphabet", good, False, code=plain[:40] + "+" + plain[41:])

    # 3: the JSON record.
    case("unknown member", good, False, extra='"note":"x"')
    case("missing member", good, False, drop="requestId")
    case("text after the value", good, False, trailing=" x")
    case("JSON whitespace after the value", good, True, trailing=" \t\r\n")

    # 4 to 6: kind, version, vault, request id.
    case("other kind", signed(request(kind="tolvane-device-enrollment")), False)
    case("protocol version 2", signed(request(protocolVersion=2)), False)
    other_vault = b64e(bytes([7]) * 16)
    case("other vault", signed(request(vaultId=other_vault)), False)
    short_vault = b64e(bytes([7]) * 15)
    case("vault id of 15 bytes", signed(request(vaultId=short_vault)), False, vault=short_vault)
    case("request id of 15 bytes", signed(request(requestId=b64e(bytes(15)))), False)

    # 7: the descriptor.
    case("device id of 17 bytes", signed(request(deviceId=b64e(device.id_bytes + b"x"))), False)
    case("device created at not a time", signed(request(deviceCreatedAt="yesterday")), False)
    off_curve = bytearray(base64.urlsafe_b64decode(spki_text(device.encryption) + "=="))
    off_curve[-1] ^= 1
    case("encryption key off the curve", signed(request(encryptionPublicKey=b64e(bytes(off_curve)))), False)

    # 8: every time parses, now included.
    case("requested at 30 February", signed(request(requestedAt="2026-02-30T00:00:00Z")), False)
    case("expires at with lower-case t", signed(request(expiresAt=when(now_ns + 60 * NS).replace("T", "t"))), False)
    case("now not a time", good, False, at="soon")

    # 9: the window, to the nanosecond written.
    base = now_ns - 30 * NS
    for label, lifetime, accept in [("0 s", 0, False), ("1 s", NS, True), ("900 s", 900 * NS, True),
                                    ("900.5 s", 900 * NS + NS // 2, True), ("901 s", 901 * NS, False),
                                    ("0.9999 s", NS - 100_000, False)]:
        requested = base + 100_000  # a tenth of a millisecond past the second
        fields = signed(request(requested_ns=requested, requestedAt=when(requested, digits=4),
                                expiresAt=when(requested + lifetime, digits=9)))
        # Expiry must still lie ahead of now for the lifetime to decide.
        at = when(requested + 500_000_000, offset_minutes=0, zulu=False)
        case("expires " + label + " after a sub-millisecond request", fields, accept, at=at)
    requested = base + 100_000
    fields = signed(request(requested_ns=requested, requestedAt=when(requested, digits=4),
                            expiresAt=when(requested + 900 * NS + NS - 100_000, digits=4)))
    case("expires 900.9999 s after a sub-millisecond request", fields, True,
         at=when(requested + NS, offset_minutes=0, zulu=False))
    fields = signed(request(requested_ns=requested, requestedAt=when(requested, digits=4),
                            expiresAt=when(requested + 600 * NS, digits=4),
                            deviceCreatedAt=when(requested + 121 * NS - 100_000, digits=4)))
    case("device created 120.9999 s after a sub-millisecond request", fields, True,
         at=when(requested + NS, offset_minutes=0, zulu=False))
    for label, ahead, accept in [("120 s", 120, True), ("121 s", 121, False)]:
        case("requested " + label + " ahead of now", signed(request(requested_ns=now_ns + ahead * NS)), accept)
    fields = signed(request(requestedAt=when(now_ns - 600 * NS - 1_000_000), expiresAt=when(now_ns - 1_000_000)))
    case("expired 1 ms before now", fields, False)
    fields = signed(request(requestedAt=when(now_ns - 600 * NS), expiresAt=now.replace("+00:00", "Z")))
    case("expires exactly now", fields, True)
    for label, created, accept in [("120 s after", 120 * NS, True), ("121 s after", 121 * NS, False),
                                   ("years before", -5 * 365 * 86_400 * NS, True)]:
        requested = now_ns - 10 * NS
        fields = signed(request(deviceCreatedAt=when(requested + created)))
        case("device created " + label + " the request", fields, accept)
    fields = signed(request(requestedAt=when(now_ns - 10 * NS, offset_minutes=120),
                            expiresAt=when(now_ns + 590 * NS, offset_minutes=-330)))
    case("offsets +02:00 and -05:30", fields, True)
    fields = signed(request(requestedAt=when(now_ns - 10 * NS, offset_minutes=-60),
                            expiresAt=when(now_ns + 901 * NS, offset_minutes=-60)))
    case("offset -01:00 with 911 s of life", fields, False)

    # Escaped texts: the proof and fingerprint cover the texts as read.
    case("escaped texts", good, True, escaped=("requestedAt", "vaultId", "signingPublicKey"))

    # 11 and 12: the proof.
    der = base64.urlsafe_b64decode(good["proof"] + "==")
    case("proof padded", dict(good, proof=good["proof"] + "="), False)
    case("proof in BER", signed(request(), proof=b64e(ber_long_length(der))), False)
    case("proof as r||s", signed(request(), proof=b64e(raw_rs(der))), False)
    case("proof with a padded integer", signed(request(), proof=b64e(padded_integer(der))), False)
    case("proof with trailing bytes", signed(request(), proof=b64e(der + b"\0")), False)
    case("proof with high s", signed(request(), high_s=True), True)
    case("proof with low s", signed(request(), high_s=False), True)
    case("proof by another key", signed(request(), key=other), False)
    over_json = dict(request())
    over_json["proof"] = b64e(der_signature(device.signing, json_text(request()).encode()))
    case("proof over the JSON bytes", over_json, False)
    changed = dict(good, deviceCreatedAt=when(now_ns - 7_200 * NS))
    case("text changed after signing", changed, False)

    json.dump({"device": dict(device.descriptor(), blob=b64e(device.blob())),
               "code": encode_code(good_text), "fingerprint": fingerprint(good), "cases": cases},
              sys.stdout)


main()
