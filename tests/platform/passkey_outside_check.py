"""Drives the passkey provider through the library's exported functions and
checks what it hands out with outside code: python3-fido2's relying-party
server registers the created credential and verifies assertions (before and
after backup evidence is recorded), and python3-ecdsa's RFC 6979 signer
computes the signatures a known key must give."""

import hashlib
import json
import os
import sys

import ecdsa
from ecdsa.util import sigdecode_der, sigencode_der
from fido2.client import ClientData
from fido2.ctap2 import AttestationObject, AuthenticatorData
from fido2.server import Fido2Server
from fido2.utils import websafe_encode

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from library_client import Library, b64url, require, unb64url  # noqa: E402

RP_ID = "example.com"
ORIGIN = "https://example.com"


def authenticate(lib, server, session, credential, item_id, passkey_id):
    options, state = server.authenticate_begin([credential], user_verification="required")
    client_data = ClientData.build(type="webauthn.get", challenge=websafe_encode(options["publicKey"]["challenge"]),
                                   origin=ORIGIN, crossOrigin=False)
    assertion, text = lib.call_text("passkey.providerAssert", {
        "sessionHandle": session, "itemId": item_id, "passkeyId": passkey_id, "rpId": RP_ID,
        "clientDataHash": b64url(client_data.hash), "authorization": "systemCredentialProviderForeground"})
    auth_data = unb64url(assertion["authenticatorData"])
    signature = unb64url(assertion["signature"])
    server.authenticate_complete(state, [credential], credential.credential_id, client_data,
                                 AuthenticatorData(auth_data), signature)
    # One flipped bit anywhere in the signed data or the signature is refused.
    for where in ("auth", "sig"):
        flipped = bytearray(auth_data if where == "auth" else signature)
        flipped[len(flipped) // 2] ^= 0x01
        try:
            server.authenticate_complete(
                state, [credential], credential.credential_id, client_data,
                AuthenticatorData(bytes(flipped) if where == "auth" else auth_data),
                bytes(flipped) if where == "sig" else signature)
        except Exception:
            pass
        else:
            raise AssertionError("a flipped bit in the %s was accepted" % where)
    return auth_data[32], text


def check_registration_and_assertions(lib):
    document = {"version": 1, "id": "doc", "createdAt": "2026-01-02T03:04:05.000Z",
                "updatedAt": "2026-01-02T03:04:05.000Z", "items": [], "folders": [], "settings": {}}
    created = lib.call("vault.create", {"plaintext": document, "password": "correct horse battery staple"})
    session = created["sessionHandle"]
    lib.call("vault.confirmPersisted", {"sessionHandle": session, "saveToken": created["saveToken"]})

    server = Fido2Server({"id": RP_ID, "name": "Example"}, attestation="none")
    options, state = server.register_begin({"id": b"user-1", "name": "ada", "displayName": "Ada"},
                                           user_verification="required")
    client_data = ClientData.build(type="webauthn.create",
                                   challenge=websafe_encode(options["publicKey"]["challenge"]), origin=ORIGIN,
                                   crossOrigin=False)
    answer, create_text = lib.call_text("passkey.providerCreate", {
        "sessionHandle": session, "rpId": RP_ID, "username": "ada", "userDisplayName": "Ada",
        "userHandle": b64url(b"user-1"), "supportedAlgorithms": [-257, -7],
        "clientDataHash": b64url(client_data.hash), "authorization": "systemCredentialProviderForeground"})
    registration = answer["registration"]
    attestation = AttestationObject(unb64url(registration["attestationObject"]))
    auth_data = server.register_complete(state, client_data, attestation)
    credential = auth_data.credential_data
    require(b64url(credential.credential_id) == registration["credentialId"],
            "the server registered another credential id than the library handed out")
    require(answer["changed"] is True and answer["summary"]["dirty"] is True,
            "the registration did not leave the vault changed and unsaved")
    item_id = answer["item"]["id"]
    passkey_id = registration["passkeyId"]

    # Nothing handed out by the provider carries the stored key.
    revealed = lib.call("item.reveal", {"sessionHandle": session, "itemId": item_id, "reveal": "userVisible"})
    key = revealed["item"]["passkeys"][0]["key"]
    flags, assert_text = authenticate(lib, server, session, credential, item_id, passkey_id)
    require(flags == 0x0D, hex(flags))
    _, index_text = lib.call_text("passkey.providerIndex", {"sessionHandle": session})
    _, list_text = lib.call_text("passkey.lifecycleList", {"sessionHandle": session})
    for text in (create_text, assert_text, index_text, list_text):
        require(key not in text, "a reply holds the passkey's private key")

    # Backup evidence for the stored generation: the next assertion says so.
    lib.call("vault.confirmPersisted", {"sessionHandle": session, "saveToken": answer["saveToken"]})
    generation = "sha256:" + hashlib.sha256(answer["encryptedVault"].encode()).hexdigest()
    backed_up = lib.call("passkey.confirmBackup", {"sessionHandle": session, "kind": "encryptedSync",
                                                      "backedUpGenerationSha256": generation})
    require(backed_up["affectedCount"] == 1 and backed_up["changed"] is True, backed_up)
    flags, _ = authenticate(lib, server, session, credential, item_id, passkey_id)
    require(flags == 0x1D, hex(flags))
    lib.call("vault.lock", {"sessionHandle": session, "discardChanges": True})


# RFC 6979 A.2.5: the P-256 private key.
RFC6979_KEY = 0xC9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721
PRIME256V1 = bytes.fromhex("06082A8648CE3D030107")
EC_PUBLIC_KEY = bytes.fromhex("06072A8648CE3D0201")


def der(tag, body):
    require(len(body) < 128, "a DER body of 128 bytes or more needs a long length")
    return bytes([tag, len(body)]) + body


def pkcs8_without_public_point(d):
    """PKCS#8 as this system writes it, but with the curve named in the
    ECPrivateKey's [0] parameters and no [1] public key."""
    ec_private_key = der(0x30, der(0x02, b"\x01") + der(0x04, d.to_bytes(32, "big")) + der(0xA0, PRIME256V1))
    return der(0x30, der(0x02, b"\x00") + der(0x30, EC_PUBLIC_KEY + PRIME256V1) + der(0x04, ec_private_key))


def check_rfc6979_signatures(lib):
    document = {"version": 1, "id": "doc", "createdAt": "2026-01-02T03:04:05.000Z",
                "updatedAt": "2026-01-02T03:04:05.000Z", "items": [], "folders": [], "settings": {}}
    created = lib.call("vault.create", {"plaintext": document, "password": "correct horse battery staple"})
    session = created["sessionHandle"]
    passkey = {"id": "rfc", "credentialId": b64url(b"rfc-credential"), "rpId": RP_ID, "username": "u",
               "userDisplayName": "", "userHandle": b64url(b"u"),
               "key": b64url(pkcs8_without_public_point(RFC6979_KEY)), "algorithm": -7,
               "createdAt": "2026-01-02T03:04:05.000Z", "updatedAt": "2026-01-02T03:04:05.000Z",
               "state": "active", "backupEligible": False, "backupState": False, "signCount": 0}
    item = lib.call("item.create", {"sessionHandle": session,
                                       "item": {"name": "RFC", "type": "login", "passkeys": [passkey]}})
    item_id = item["item"]["id"]

    signer = ecdsa.SigningKey.from_secret_exponent(RFC6979_KEY, curve=ecdsa.NIST256p, hashfunc=hashlib.sha256)
    order = ecdsa.NIST256p.order
    high_s = 0
    for i in range(16):
        client_data_hash = hashlib.sha256(b"client data %d" % i).digest()
        assertion = lib.call("passkey.providerAssert", {
            "sessionHandle": session, "itemId": item_id, "passkeyId": "rfc", "rpId": RP_ID,
            "clientDataHash": b64url(client_data_hash), "authorization": "systemCredentialProviderForeground"})
        message = unb64url(assertion["authenticatorData"]) + client_data_hash
        expected = signer.sign_deterministic(message, hashfunc=hashlib.sha256, sigencode=sigencode_der)
        got = unb64url(assertion["signature"])
        require(got == expected, (i, got.hex(), expected.hex()))
        _, s = sigdecode_der(got, order)
        high_s += s > order // 2
    require(high_s > 0, "no high s among the signatures compared")
    lib.call("vault.lock", {"sessionHandle": session, "discardChanges": True})


def main(path):
    lib = Library(path, "py")
    check_registration_and_assertions(lib)
    check_rfc6979_signatures(lib)
    print("passkey outside check passed")


if __name__ == "__main__":
    main(sys.argv[1])
