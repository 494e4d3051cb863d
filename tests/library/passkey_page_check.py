"""Checks what docs/documents.md ("A stored passkey", "What the provider
writes") tells a relying party's developer, against the provider itself: a
registration and assertions from the library are taken apart byte by byte as
the page lays them out and verified with python3-cryptography alone, and a
passkey written by the host through item.create signs as its own key.

Usage: passkey_page_check.py LIBRARY (the shared library tolvane_platform)."""

import hashlib
import json
import os
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from library_client import Library, b64url, unb64url  # noqa: E402

RP_ID = "example.com"
TIME = "2026-01-02T03:04:05.000Z"


def verifies(public_key, signature, message):
    try:
        public_key.verify(signature, message, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def cose_public_key(cose):
    """The COSE_Key as the page gives it: a map of five pairs in this order,
    kty 2, alg -7, crv 1, then x and y as 32-byte strings."""
    head = bytes([0xA5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20])
    assert len(cose) == 77 and cose[:10] == head and cose[42:45] == bytes([0x22, 0x58, 0x20]), cose.hex()
    x, y = int.from_bytes(cose[10:42], "big"), int.from_bytes(cose[45:77], "big")
    return ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()


def check_assertion(lib, session, item_id, passkey_id, public_key, credential_id, user_handle, flags):
    """An assertion: 37 bytes of authenticator data (the rpId's SHA-256, the
    flags, a zero counter) and a DER ECDSA P-256 SHA-256 signature over the
    authenticator data followed by the client data hash."""
    client_data_hash = hashlib.sha256(b'{"type":"webauthn.get","challenge":"page-check"}').digest()
    assertion = lib.call("passkey.providerAssert", {
        "sessionHandle": session, "itemId": item_id, "passkeyId": passkey_id, "rpId": RP_ID,
        "clientDataHash": b64url(client_data_hash), "authorization": "systemCredentialProviderForeground"})
    auth_data = unb64url(assertion["authenticatorData"])
    assert auth_data == hashlib.sha256(RP_ID.encode()).digest() + bytes([flags, 0, 0, 0, 0]), auth_data.hex()
    assert assertion["signCount"] == 0
    assert assertion["credentialId"] == credential_id and assertion["userHandle"] == user_handle, assertion
    signature = unb64url(assertion["signature"])
    assert signature[0] == 0x30 and signature[1] == len(signature) - 2, signature.hex()
    assert verifies(public_key, signature, auth_data + client_data_hash)
    # The signed message is exactly those two parts, in that order.
    assert not verifies(public_key, signature, client_data_hash + auth_data)
    assert not verifies(public_key, signature, auth_data + hashlib.sha256(b"other").digest())
    return assertion


def check_provider_create(lib, session):
    client_data_hash = hashlib.sha256(b'{"type":"webauthn.create","challenge":"page-check"}').digest()
    answer = lib.call("passkey.providerCreate", {
        "sessionHandle": session, "rpId": RP_ID, "username": "ada@example.com", "userDisplayName": "Ada",
        "userHandle": b64url(b"user-ada"), "supportedAlgorithms": [-257, -7],
        "clientDataHash": b64url(client_data_hash), "authorization": "systemCredentialProviderForeground"})
    registration = answer["registration"]
    credential_id = unb64url(registration["credentialId"])
    cose = unb64url(registration["publicKeyCose"])
    auth_data = unb64url(registration["authenticatorData"])

    # The authenticator data of a creation, byte by byte.
    assert len(credential_id) == 32 and len(unb64url(registration["passkeyId"])) == 16
    assert len(auth_data) == 164, len(auth_data)
    assert auth_data[0:32] == hashlib.sha256(RP_ID.encode()).digest()
    assert auth_data[32] == 0x4D, hex(auth_data[32])  # UP, UV, BE and AT
    assert auth_data[33:37] == bytes(4)
    assert auth_data[37:53] == bytes(16)  # the AAGUID
    assert auth_data[53:55] == len(credential_id).to_bytes(2, "big")
    assert auth_data[55:87] == credential_id
    assert auth_data[87:] == cose
    public_key = cose_public_key(cose)

    # The "none" attestation object: a CBOR map of three pairs, in this order.
    attestation = unb64url(registration["attestationObject"])
    expected = (bytes([0xA3, 0x63]) + b"fmt" + bytes([0x64]) + b"none" + bytes([0x67]) + b"attStmt" +
                bytes([0xA0, 0x68]) + b"authData" + bytes([0x58, len(auth_data)]) + auth_data)
    assert attestation == expected and len(attestation) == 194, attestation.hex()

    # The stored key: the PKCS#8 document of the same key, 138 bytes, its
    # public point carried in the ECPrivateKey.
    item = lib.call("item.reveal", {"sessionHandle": session, "itemId": answer["item"]["id"],
                                    "reveal": "userVisible"})["item"]
    stored = item["passkeys"][0]
    assert stored["id"] == registration["passkeyId"] and stored["credentialId"] == registration["credentialId"]
    assert (stored["algorithm"], stored["state"], stored["backupEligible"], stored["backupState"],
            stored["signCount"]) == (-7, "active", True, False, 0), stored
    pkcs8 = unb64url(stored["key"])
    assert len(pkcs8) == 138, len(pkcs8)
    private_key = serialization.load_der_private_key(pkcs8, password=None)
    assert private_key.public_key().public_numbers() == public_key.public_numbers()

    check_assertion(lib, session, answer["item"]["id"], registration["passkeyId"], public_key,
                    registration["credentialId"], registration["userHandle"], 0x0D)


def check_host_written_passkey(lib, session):
    private_key = ec.derive_private_key(
        int.from_bytes(hashlib.sha256(b"passkey page check").digest(), "big"), ec.SECP256R1())
    pkcs8 = private_key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption())
    passkey = {"id": "page-passkey", "credentialId": b64url(b"page-credential"), "rpId": RP_ID,
               "username": "ann@example.com", "userDisplayName": "Ann", "userHandle": b64url(b"user-ann"),
               "key": b64url(pkcs8), "algorithm": -7, "createdAt": TIME, "updatedAt": TIME, "state": "active",
               "backupEligible": True, "backupState": True, "signCount": 0}
    created = lib.call("item.create", {"sessionHandle": session,
                                       "item": {"name": "Ann", "url": "https://example.com", "passkeys": [passkey]}})
    item_id = created["item"]["id"]
    found = lib.call("passkey.providerQuery", {"sessionHandle": session, "rpId": RP_ID,
                                               "allowedCredentialIds": [passkey["credentialId"]]})
    assert found["count"] == 1 and found["candidates"][0]["itemId"] == item_id, found
    # Backed up: the BS flag joins UP, UV and BE. The same passkey and client
    # data hash sign alike.
    first = check_assertion(lib, session, item_id, "page-passkey", private_key.public_key(),
                            passkey["credentialId"], passkey["userHandle"], 0x1D)
    second = check_assertion(lib, session, item_id, "page-passkey", private_key.public_key(),
                             passkey["credentialId"], passkey["userHandle"], 0x1D)
    assert first["signature"] == second["signature"]


def main():
    lib = Library(sys.argv[1], "page")
    document = {"version": 1, "id": "doc", "createdAt": TIME, "updatedAt": TIME, "items": [], "folders": [],
                "settings": {}}
    session = lib.call("vault.create", {"plaintext": document,
                                        "password": "correct horse battery staple"})["sessionHandle"]
    check_provider_create(lib, session)
    check_host_written_passkey(lib, session)
    lib.call("vault.lock", {"sessionHandle": session, "discardChanges": True})
    print("passkey page check: the provider writes what the page says")


if __name__ == "__main__":
    main()
