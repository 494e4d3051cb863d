"""An outside reader and writer of device-unlock enrolment texts, built on
Debian's python3-cryptography only.

    device_unlock_record.py open TEXT
        Reads the record behind TEXT, opens its sealed identity blob with AESGCM
        over the record's own key and nonce, and prints one JSON object:
        vaultId, deviceId (from the record's header), blobDeviceId (from the
        blob, as base64url), createdAt, and encryptionPublicKey and
        signingPublicKey (base64url of the DER SubjectPublicKeyInfo of each
        scalar's public key).

    device_unlock_record.py seal VAULT_ID DEVICE_ID BLOB_HEX
        Seals BLOB_HEX under a fresh key and nonce into a record naming
        VAULT_ID and DEVICE_ID, and prints its text.
"""

import base64
import json
import os
import struct
import sys

from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

MAGIC = b"TOLVDUK1"
LABEL = b"tolvane/device-unlock/v1"


def b64e(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def b64d(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def associated_data(vault_id, device_id):
    return LABEL + bytes([len(vault_id)]) + vault_id + bytes([len(device_id)]) + device_id


def public_key_text(scalar):
    key = ec.derive_private_key(int.from_bytes(scalar, "big"), ec.SECP256R1())
    return b64e(key.public_key().public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo))


def open_text(text):
    record = b64d(text)
    assert b64e(record) == text, "not the canonical text"
    assert record[:8] == MAGIC and record[8] == 1 and record[9] == 22 and record[32] == 22
    vault_id, device_id = record[10:32], record[33:55]
    key, nonce = record[55:87], record[87:99]
    (n,) = struct.unpack(">I", record[99:103])
    assert len(record) == 103 + n
    blob = AESGCM(key).decrypt(nonce, record[103:], associated_data(vault_id, device_id))
    assert blob[:9] == b"TLVNDI3\x00\x01"
    (length,) = struct.unpack(">H", blob[25:27])
    assert len(blob) == 27 + length + 64
    created_at = blob[27 : 27 + length]
    encryption, signing = blob[27 + length : 59 + length], blob[59 + length :]
    print(
        json.dumps(
            {
                "vaultId": vault_id.decode(),
                "deviceId": device_id.decode(),
                "blobDeviceId": b64e(blob[9:25]),
                "createdAt": created_at.decode(),
                "encryptionPublicKey": public_key_text(encryption),
                "signingPublicKey": public_key_text(signing),
            },
            sort_keys=True,
        )
    )


def seal(vault_id, device_id, blob_hex):
    vault_id, device_id = vault_id.encode(), device_id.encode()
    key, nonce = os.urandom(32), os.urandom(12)
    sealed = AESGCM(key).encrypt(nonce, bytes.fromhex(blob_hex), associated_data(vault_id, device_id))
    record = MAGIC + bytes([1, len(vault_id)]) + vault_id + bytes([len(device_id)]) + device_id
    record += key + nonce + struct.pack(">I", len(sealed)) + sealed
    print(b64e(record))


if __name__ == "__main__":
    if sys.argv[1] == "open":
        open_text(sys.argv[2])
    else:
        seal(sys.argv[2], sys.argv[3], sys.argv[4])
