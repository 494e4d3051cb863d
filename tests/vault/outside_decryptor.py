"""An outside reader and writer of format-3 vault files, built on Debian's
python3-cryptography and python3-argon2 only.

    outside_decryptor.py IN OUT_VAULT OUT_RECORD

IN holds {"vault": <vault file>, "password": text, "keyfile": base64url or
null} and any of "payloads": {recordId: payload text} or null, "document": <the
vault document> or null, "devices": [device identity blob as base64url],
"attachments": {attachmentId: the bytes as standard base64} naming every
attachment of the file. The script derives
the credential key, unwraps the root key, rebuilds and compares the manifest,
verifies every r||s signature, decrypts every record and checks its recordId.
It compares the payloads (one per record, no more, no fewer), the document
assembled from the live records, and the root key unwrapped from the grant of
each given device (its keys rebuilt from the blob's secrets), and decrypts every
attachment chunk by chunk under its own key. Then it enrolls a device of its
own, seals one record with it, an attachment of that record (two chunks) and a
new manifest, and writes the vault file to OUT_VAULT and {"recordId": ...,
"payload": text, "attachmentId": ..., "attachmentBytes": standard base64} to
OUT_RECORD for the library to open. Prints "ok"; any mismatch raises.
"""

import base64
import hashlib
import hmac
import json
import os
import struct
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat, load_der_public_key

ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def b64e(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def b64d(text):
    assert "=" not in text, text
    data = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    assert b64e(data) == text, "not canonical: " + text
    return data


def transcript(label, parts):
    out = label.encode() + b"\0"
    for part in parts:
        part = part.encode() if isinstance(part, str) else part
        out += struct.pack(">I", len(part)) + part
    return out


def hkdf(ikm, salt, info):
    return HKDF(hashes.SHA256(), 32, salt, info).derive(ikm)


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def credential_key(password, keyfile, vault_id, wrap):
    p = wrap["kdfParams"]
    a = hash_secret_raw(password, b64d(wrap["saltPw"]), p["timeCost"], p["memoryKiB"], p["parallelism"], 32, Type.ID, 19)
    k = hashlib.sha256(keyfile).digest() if keyfile is not None else bytes(32)
    return hkdf(a + k, b64d(wrap["hkdfSalt"]), b"tolvane/root-wrap/v3|vaultId=" + b64d(vault_id).hex().encode())


def wrap_aad(vault_id, wrap):
    p = wrap["kdfParams"]
    return transcript("tolvane/root-wrap/v3", [vault_id, wrap["kdf"], str(p["timeCost"]), str(p["memoryKiB"]),
                                               str(p["parallelism"]), str(p["argon2Version"]), wrap["saltPw"],
                                               wrap["keyfileHash"], wrap["hkdf"], wrap["hkdfSalt"], wrap["cipher"],
                                               wrap["nonce"]])


def manifest_plaintext(vault):
    header = vault["header"]
    devices = sorted(header["devices"], key=lambda g: g["deviceId"].encode())
    attachments = []
    for a in sorted(vault["attachments"], key=lambda a: a["attachmentId"].encode()):
        attachments.append({"attachmentId": a["attachmentId"], "ownerRecordId": a["ownerRecordId"],
                            "chunkSize": a["chunkSize"], "plaintextSize": a["plaintextSize"],
                            "chunkDigests": [b64e(hashlib.sha256(b64d(c["ciphertext"])).digest()) for c in a["chunks"]]})
    return {"vaultId": header["vaultId"], "schemaVersion": 3, "updatedAt": header["updatedAt"],
            "deviceGrantDigest": b64e(hashlib.sha256(canonical(devices)).digest()),
            "records": [{"recordId": r["recordId"], "revisionId": r["revisionId"]} for r in vault["records"]],
            "attachments": attachments}


def manifest_aad(header, nonce):
    return transcript("tolvane/manifest/v3", [header["vaultId"], str(header["schemaVersion"]), header["cipherSuite"],
                                              nonce])


def record_aad(vault_id, r):
    return transcript("tolvane/record-revision/v3", [vault_id, r["recordId"], r["revisionId"], r["deviceId"],
                                                     r["parentRevisionId"] or "", r["timestamp"], r["nonce"]])


def record_id(root, vault_id, entity_type, entity_id):
    key = hkdf(root, b64d(vault_id), b"tolvane/record-id-key/v3")
    return b64e(hmac.new(key, transcript("tolvane/record-id/v3", [entity_type, entity_id]), hashlib.sha256).digest())


def record_key(root, vault_id, rid):
    return hkdf(root, b64d(vault_id), b"tolvane/record-key/v3|recordId=" + rid.encode())


def spki_text(public_key):
    return b64e(public_key.public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo))


def grant_aad(vault_id, device, grant):
    return transcript("tolvane/device-root-grant/v3", [vault_id, device["deviceId"], device["createdAt"],
                                                      device["encryptionPublicKey"], device["signingPublicKey"],
                                                      grant["kdf"], grant["ephemeralPublicKey"], grant["hkdfSalt"],
                                                      grant["cipher"], grant["nonce"]])


def root_from_device(vault, blob):
    """Parses a device identity blob and opens that device's root-key grant."""
    assert blob[:8] == b"TLVNDI3\0" and blob[8] == 1, blob[:9]
    device_id = b64e(blob[9:25])
    length = struct.unpack(">H", blob[25:27])[0]
    assert 1 <= length <= 128 and len(blob) == 91 + length, len(blob)
    created_at = blob[27:27 + length].decode()
    encryption = ec.derive_private_key(int.from_bytes(blob[27 + length:59 + length], "big"), ec.SECP256R1())
    signing = ec.derive_private_key(int.from_bytes(blob[59 + length:91 + length], "big"), ec.SECP256R1())
    header = vault["header"]
    device = next(g for g in header["devices"] if g["deviceId"] == device_id)
    assert device["status"] == "active" and device["createdAt"] == created_at, device
    assert device["encryptionPublicKey"] == spki_text(encryption.public_key()), device_id
    assert device["signingPublicKey"] == spki_text(signing.public_key()), device_id
    grant = device["rootKeyGrant"]
    assert grant["kdf"] == "ecdh-p256-hkdf-sha-256" and grant["cipher"] == "aes-256-gcm", grant
    shared = encryption.exchange(ec.ECDH(), load_der_public_key(b64d(grant["ephemeralPublicKey"])))
    key = hkdf(shared, b64d(grant["hkdfSalt"]),
               ("tolvane/device-grant/v3|vaultId=" + header["vaultId"] + "|deviceId=" + device_id).encode())
    return AESGCM(key).decrypt(b64d(grant["nonce"]), b64d(grant["ciphertext"]),
                               grant_aad(header["vaultId"], device, grant))


CHUNK_SIZE = 1048576


def attachment_key(root, vault_id, attachment_id):
    return hkdf(root, b64d(vault_id), b"tolvane/attachment-key/v3|attachmentId=" + attachment_id.encode())


def chunk_aad(vault_id, a, index, count, nonce):
    return transcript("tolvane/attachment-chunk/v3", [vault_id, a["attachmentId"], a["ownerRecordId"],
                                                      str(a["chunkSize"]), str(a["plaintextSize"]), str(index),
                                                      str(count), nonce])


def chunk_count(size, chunk_size):
    return 0 if size == 0 else (size - 1) // chunk_size + 1


def open_attachment(root, vault_id, a):
    count = chunk_count(a["plaintextSize"], a["chunkSize"])
    assert len(a["chunks"]) == count, (len(a["chunks"]), count)
    key = AESGCM(attachment_key(root, vault_id, a["attachmentId"]))
    out = b""
    for index, c in enumerate(a["chunks"]):
        assert c["index"] == index
        out += key.decrypt(b64d(c["nonce"]), b64d(c["ciphertext"]), chunk_aad(vault_id, a, index, count, c["nonce"]))
    assert len(out) == a["plaintextSize"]
    return out


def seal_attachment(root, vault_id, attachment_id, owner, data):
    a = {"attachmentId": attachment_id, "ownerRecordId": owner, "chunkSize": CHUNK_SIZE,
         "plaintextSize": len(data), "chunks": []}
    count = chunk_count(len(data), CHUNK_SIZE)
    key = AESGCM(attachment_key(root, vault_id, attachment_id))
    for index in range(count):
        nonce = b64e(os.urandom(12))
        piece = data[index * CHUNK_SIZE:(index + 1) * CHUNK_SIZE]
        sealed = key.encrypt(b64d(nonce), piece, chunk_aad(vault_id, a, index, count, nonce))
        a["chunks"].append({"index": index, "nonce": nonce, "ciphertext": b64e(sealed)})
    return a


def assemble_document(payloads):
    """The vault document of the live payloads: items and folders in the order the metadata lists."""
    live = [p for p in payloads if not p.get("deleted", False)]
    [metadata] = [p["data"] for p in live if p["entityType"] == "metadata"]
    settings = [p["data"] for p in live if p["entityType"] == "settings"]
    entities = {(p["entityType"], p["entityId"]): p["data"] for p in live}
    assert len(entities) == len(live)
    return {"version": 1, "id": metadata["id"], "createdAt": metadata["createdAt"],
            "updatedAt": metadata["updatedAt"],
            "items": [entities[("item", i)] for i in metadata["itemOrder"]],
            "folders": [entities[("folder", f)] for f in metadata["folderOrder"]],
            "settings": settings[0] if settings else {}}


def main():
    given = json.load(open(sys.argv[1], encoding="utf-8"))
    vault = given["vault"]
    header = vault["header"]
    vault_id = header["vaultId"]
    keyfile = b64d(given["keyfile"]) if given["keyfile"] is not None else None
    wrap = header["credentialWrap"]

    kek = credential_key(given["password"].encode(), keyfile, vault_id, wrap)
    root = AESGCM(kek).decrypt(b64d(wrap["nonce"]), b64d(wrap["ciphertext"]), wrap_aad(vault_id, wrap))
    assert len(root) == 32

    manifest_key = hkdf(root, b64d(vault_id), b"tolvane/manifest-key/v3")
    m = vault["manifest"]
    stored = AESGCM(manifest_key).decrypt(b64d(m["nonce"]), b64d(m["ciphertext"]), manifest_aad(header, m["nonce"]))
    assert stored == canonical(manifest_plaintext(vault)), (stored, canonical(manifest_plaintext(vault)))
    for blob in given.get("devices", []):
        assert root_from_device(vault, b64d(blob)) == root, "a device grant holds another root key"

    if given.get("attachments") is not None:
        expected = given["attachments"]
        assert sorted(expected) == sorted(a["attachmentId"] for a in vault["attachments"]), sorted(expected)
        for a in vault["attachments"]:
            assert any(r["recordId"] == a["ownerRecordId"] for r in vault["records"]), a["attachmentId"]
            assert open_attachment(root, vault_id, a) == base64.b64decode(expected[a["attachmentId"]],
                                                                          validate=True), a["attachmentId"]

    payloads = []
    if given.get("payloads") is not None:
        assert len(given["payloads"]) == len(vault["records"]), (len(given["payloads"]), len(vault["records"]))
    for r in vault["records"]:
        grant = next(g for g in header["devices"] if g["deviceId"] == r["deviceId"])
        public = load_der_public_key(b64d(grant["signingPublicKey"]))
        signature = b64d(r["signature"])
        assert len(signature) == 64
        rs = int.from_bytes(signature[:32], "big"), int.from_bytes(signature[32:], "big")
        assert all(0 < v < ORDER for v in rs)
        ciphertext = b64d(r["ciphertext"])
        aad = record_aad(vault_id, r)
        public.verify(encode_dss_signature(*rs), aad + struct.pack(">I", len(ciphertext)) + ciphertext,
                      ec.ECDSA(hashes.SHA256()))
        plaintext = AESGCM(record_key(root, vault_id, r["recordId"])).decrypt(b64d(r["nonce"]), ciphertext, aad)
        payload = json.loads(plaintext)
        assert record_id(root, vault_id, payload["entityType"], payload["entityId"]) == r["recordId"]
        assert plaintext == canonical(payload), plaintext
        if given.get("payloads") is not None:
            assert plaintext == given["payloads"][r["recordId"]].encode(), plaintext
        payloads.append(payload)
    if given.get("document") is not None:
        assert canonical(assemble_document(payloads)) == canonical(given["document"]), assemble_document(payloads)

    # The other way: a device of our own seals one record and a new manifest.
    device_key = ec.generate_private_key(ec.SECP256R1())
    spki = spki_text(device_key.public_key())
    device_id = b64e(os.urandom(16))
    header["devices"].append({"deviceId": device_id, "status": "active", "createdAt": "2024-06-01T00:00:00Z",
                              "encryptionPublicKey": spki, "signingPublicKey": spki})
    payload = {"schemaVersion": 3, "entityType": "item", "entityId": "from-python",
               "data": {"id": "from-python", "name": "sealed outside", "tags": ["a", "b"], "n": 7}}
    plaintext = canonical(payload)
    rid = record_id(root, vault_id, "item", "from-python")
    nonce = os.urandom(12)
    r = {"recordId": rid, "revisionId": b64e(os.urandom(16)), "deviceId": device_id, "parentRevisionId": None,
         "timestamp": "2024-06-01T00:00:00Z", "nonce": b64e(nonce), "ciphertext": "", "signature": ""}
    aad = record_aad(vault_id, r)
    ciphertext = AESGCM(record_key(root, vault_id, rid)).encrypt(nonce, plaintext, aad)
    der = device_key.sign(aad + struct.pack(">I", len(ciphertext)) + ciphertext, ec.ECDSA(hashes.SHA256()))
    rr, ss = decode_dss_signature(der)
    r["ciphertext"] = b64e(ciphertext)
    r["signature"] = b64e(rr.to_bytes(32, "big") + ss.to_bytes(32, "big"))
    vault["records"].append(r)
    data = os.urandom(CHUNK_SIZE + 5)
    attachment_id = "from-python-attachment"
    vault["attachments"].append(seal_attachment(root, vault_id, attachment_id, rid, data))
    vault["attachments"].sort(key=lambda a: a["attachmentId"].encode())
    m_nonce = b64e(os.urandom(12))
    sealed = AESGCM(manifest_key).encrypt(b64d(m_nonce), canonical(manifest_plaintext(vault)),
                                          manifest_aad(header, m_nonce))
    vault["manifest"] = {"nonce": m_nonce, "ciphertext": b64e(sealed)}
    json.dump(vault, open(sys.argv[2], "w", encoding="utf-8"))
    json.dump({"recordId": rid, "payload": plaintext.decode(), "attachmentId": attachment_id,
               "attachmentBytes": base64.b64encode(data).decode()}, open(sys.argv[3], "w", encoding="utf-8"))
    print("ok")


main()
