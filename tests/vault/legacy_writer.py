"""An outside writer of generation-1 and generation-2 vault files, built on
Debian's python3-cryptography and python3-argon2 only.

    legacy_writer.py IN OUT

IN holds a JSON array of {"generation": 1 or 2, "password": text, "keyfile":
standard base64 or null, "plaintext": text}. Each is encrypted at the cheapest
Argon2 cost the library's structure check accepts. OUT receives an array of
{"vault": <file text>, "key": <hex of the derived file key>} in the same order.
Prints "ok".
"""

import base64
import hashlib
import json
import os
import struct
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def generation_1(password, keyfile, plaintext):
    assert keyfile is None, "generation 1 has no key file"
    salt, iv = os.urandom(16), os.urandom(12)
    # Insertion order is the order of the associated data.
    header = {"magic": "TOLVANE1", "vaultVersion": 1, "kdf": "argon2id",
              "kdfParams": {"memoryKiB": 8192, "iterations": 1, "parallelism": 1,
                            "saltBase64": base64.b64encode(salt).decode()},
              "cipher": "aes-256-gcm", "ivBase64": base64.b64encode(iv).decode(),
              "createdAt": "2023-04-05T06:07:08Z", "updatedAt": "2023-05-06T07:08:09Z"}
    key = hash_secret_raw(password, salt, 1, 8192, 1, 32, Type.ID, 19)
    sealed = AESGCM(key).encrypt(iv, plaintext, compact(header).encode())
    return {"header": header, "ciphertext": base64.b64encode(sealed).decode()}, key


def generation_2(password, keyfile, plaintext):
    vault_id, salt_pw, hkdf_salt, nonce = os.urandom(16), os.urandom(32), os.urandom(32), os.urandom(12)
    time_cost, memory, lanes, version = 3, 65536, 1, 19
    a = hash_secret_raw(password, salt_pw, time_cost, memory, lanes, 32, Type.ID, version)
    k = hashlib.sha256(keyfile).digest() if keyfile is not None else bytes(32)
    key = HKDF(hashes.SHA256(), 32, hkdf_salt, b"tolvane/vault-key/v2|vaultId=" + vault_id.hex().encode()).derive(a + k)
    aad = bytes([2, 2, 1]) + vault_id + salt_pw + hkdf_salt + nonce + struct.pack("<4I", time_cost, memory, lanes,
                                                                                  version)
    assert len(aad) == 111
    header = {"fileFormatVersion": 2, "kdfVersion": 2, "vaultId": b64url(vault_id), "salt_pw": b64url(salt_pw),
              "hkdfSalt": b64url(hkdf_salt),
              "kdfParams": {"timeCost": time_cost, "memoryKiB": memory, "parallelism": lanes,
                            "argon2Version": version},
              "cipher": "aes-256-gcm", "nonce": b64url(nonce)}
    return {"header": header, "ciphertext": b64url(AESGCM(key).encrypt(nonce, plaintext, aad))}, key


def main():
    out = []
    for spec in json.load(open(sys.argv[1], encoding="utf-8")):
        keyfile = base64.b64decode(spec["keyfile"], validate=True) if spec["keyfile"] is not None else None
        writer = generation_1 if spec["generation"] == 1 else generation_2
        vault, key = writer(spec["password"].encode(), keyfile, spec["plaintext"].encode())
        out.append({"vault": compact(vault), "key": key.hex()})
    json.dump(out, open(sys.argv[2], "w", encoding="utf-8"))
    print("ok")


main()
