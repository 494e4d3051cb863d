"""Checks a credential and an assertion written by the passkey core with
python3-fido2 and python3-cryptography: the structures parse, the COSE key is
the stored key's public key and the signature verifies."""

import base64
import hashlib
import json
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from fido2 import cbor
from fido2.cose import ES256, CoseKey
from fido2.ctap2 import AttestationObject, AuthenticatorData


def b64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def main(path):
    v = json.load(open(path))
    rp_hash = hashlib.sha256(v["rpId"].encode()).digest()
    credential_id = b64url(v["credentialId"])
    cose_bytes = b64url(v["publicKeyCose"])

    # Creation: the attestation object and the authenticator data inside it.
    att_bytes = b64url(v["attestationObject"])
    att = AttestationObject(att_bytes)
    assert att.fmt == "none", att.fmt
    assert att.att_statement == {}, att.att_statement
    assert cbor.encode(cbor.decode(att_bytes)) == att_bytes, "attestation object is not canonical CBOR"
    auth = att.auth_data
    assert bytes(auth) == b64url(v["creationAuthenticatorData"])
    assert auth.rp_id_hash == rp_hash
    assert auth.flags == 0x4D, hex(auth.flags)
    assert auth.counter == 0
    cred = auth.credential_data
    assert cred.aaguid == b"\0" * 16
    assert cred.credential_id == credential_id
    assert isinstance(cred.public_key, ES256), type(cred.public_key)
    assert cbor.encode(dict(cred.public_key)) == cose_bytes
    assert CoseKey.parse(cbor.decode(cose_bytes)) == cred.public_key

    # The stored private key is the COSE key's partner.
    private = serialization.load_der_private_key(b64url(v["key"]), password=None)
    assert isinstance(private.curve, ec.SECP256R1)
    numbers = private.public_key().public_numbers()
    assert numbers.x.to_bytes(32, "big") == cred.public_key[-2]
    assert numbers.y.to_bytes(32, "big") == cred.public_key[-3]

    # Assertion: authenticator data, and the signature over it and the client data hash.
    assertion_auth = AuthenticatorData(b64url(v["assertionAuthenticatorData"]))
    assert assertion_auth.rp_id_hash == rp_hash
    assert assertion_auth.flags == 0x1D, hex(assertion_auth.flags)
    assert assertion_auth.counter == 0
    message = bytes(assertion_auth) + b64url(v["clientDataHash"])
    signature = b64url(v["signature"])
    cred.public_key.verify(message, signature)
    private.public_key().verify(signature, message, ec.ECDSA(hashes.SHA256()))
    print("passkey credential and assertion verified")


if __name__ == "__main__":
    main(sys.argv[1])
