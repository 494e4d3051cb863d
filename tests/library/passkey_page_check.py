"""Checks what docs/documents.md ("A stored passkey", "What the provider
writes") tells a relying party's developer, against itself and against the
provider.

Every layout the check holds the library to is read from the page: the byte
ranges of the authenticator data, the flag masks and the flag bytes it states,
the bytes of the COSE key and of the attestation object, the object
identifiers, size and leading text of the stored key. The page's tables and
the bytes it writes out must agree with each other; a registration and
assertions from the library are taken apart by them and verified with
python3-cryptography alone.

The page's own example is verified too: the key of the login in its json
block, read as python3-cryptography reads it, signs the authenticator data the
page shows under the request's client data hash with the signature the page
shows; the library, given that login and that request, answers those same
bytes; and the registration's shown prefixes are the layout's.

Usage: passkey_page_check.py LIBRARY PAGE (the shared library tolvane_platform
and docs/documents.md)."""

import hashlib
import json
import os
import re
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from library_client import CheckFailed, Library, b64url, require, unb64url  # noqa: E402

STORED = "A stored passkey"
WRITTEN = "What the provider writes"
HOST = "Passkeys a host writes"
RP_ID = "example.com"
TIME = "2026-01-02T03:04:05.000Z"


# Reading the page ------------------------------------------------------------

FENCE = re.compile(r"^\s*(```|~~~)\s*(\S*)")


class Section:
    """The lines of one section of the page, up to the next heading of its
    level or above (subsections included)."""

    def __init__(self, title, lines):
        self.title = title
        self.lines = lines

    def fail(self, what):
        raise CheckFailed('the page\'s "%s" does not say %s' % (self.title, what))

    def prose(self):
        """The text outside fenced blocks, its white space collapsed."""
        kept, fence = [], None
        for line in self.lines:
            opened = FENCE.match(line)
            if opened and (fence is None or opened.group(1) == fence):
                fence = None if fence else opened.group(1)
            elif fence is None:
                kept.append(line)
        return " ".join(" ".join(kept).split())

    def find(self, pattern, what):
        match = re.search(pattern, self.prose())
        if not match:
            self.fail(what)
        return match

    def blocks(self, kind):
        """The fenced blocks whose first word is `kind` (in any letter case),
        each as its list of lines."""
        out, fence, body = [], None, None
        for line in self.lines:
            opened = FENCE.match(line)
            if fence is None and opened:
                fence, body = opened.group(1), [] if opened.group(2).lower() == kind else None
            elif fence is not None and opened and opened.group(1) == fence and not opened.group(2):
                if body is not None:
                    out.append(body)
                fence, body = None, None
            elif body is not None:
                body.append(line)
        return out

    def table(self, header):
        """The rows of the table whose header cells are `header`, each a list
        of cells."""
        rows, inside = [], False
        for line in self.lines:
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")] if line.startswith("|") else None
            if cells == header:
                inside = True
            elif inside and cells is None:
                break
            elif inside and not all(set(cell) <= set("-: ") for cell in cells):
                rows.append(cells)
        if not rows:
            self.fail("a table headed %s" % " | ".join(header))
        return rows


def sections(text):
    """Every heading's section, by its title."""
    lines = text.split("\n")
    headings, fence = [], None
    for number, line in enumerate(lines):
        opened = FENCE.match(line)
        if opened and (fence is None or opened.group(1) == fence):
            fence = None if fence else opened.group(1)
        elif fence is None and re.match(r"#{1,6} ", line):
            headings.append((number, len(line) - len(line.lstrip("#")), line.lstrip("#").strip()))
    out = {}
    for i, (start, level, title) in enumerate(headings):
        end = next((n for n, other, _ in headings[i + 1:] if other <= level), len(lines))
        out[title] = Section(title, lines[start + 1:end])
    return out


def leading_int(cell):
    number = re.match(r"-?\d+", cell)
    require(number, "no number leads the cell", repr(cell))
    return int(number.group(0))


def hex_bytes(text):
    return bytes.fromhex(text.replace(" ", ""))


def cbor_head(major, value):
    """A CBOR item's head for an argument below 256."""
    return bytes([major << 5 | value]) if value < 24 else bytes([major << 5 | 24, value])


def cbor_int(value):
    return cbor_head(0, value) if value >= 0 else cbor_head(1, -1 - value)


def cbor_text(text):
    return cbor_head(3, len(text)) + text.encode()


def der_oid(dotted):
    arcs = [int(arc) for arc in dotted.split(".")]
    body = bytes([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        septets = [arc & 0x7F]
        while arc > 0x7F:
            arc >>= 7
            septets.insert(0, arc & 0x7F | 0x80)
        body += bytes(septets)
    return bytes([0x06, len(body)]) + body


def reply_line(block, operation):
    """The payload of the block's request for `operation` (its ${...}
    references as texts) and the result of the reply after it."""
    for i, line in enumerate(block):
        if not line.startswith("> "):
            continue
        request = json.loads(re.sub(r"\$\{[^}]*\}", '"reference"', line[2:]))
        if request.get("operation") != operation:
            continue
        reply = next((json.loads(later[2:]) for later in block[i + 1:] if later.startswith("< ")), {})
        return request["payload"], reply.get("result")
    return None, None


class Facts:
    """What the page says, read from it."""

    def __init__(self, text):
        by_title = sections(text)
        for title in (STORED, HOST, WRITTEN):
            if title not in by_title:
                raise CheckFailed('the page has no section "%s"' % title)
        stored, written = by_title[STORED], by_title[WRITTEN]
        try:
            self.read_layout(written)
            self.read_flags(written)
            self.read_cose(written)
            self.read_attestation(written)
            self.read_key(stored)
            self.read_example(by_title[HOST], written)
        except (ValueError, KeyError, TypeError) as error:
            # A number, a JSON text or a member that is not there.
            raise CheckFailed("the page's passkey sections do not read: %r" % error) from None

    def read_layout(self, section):
        """The authenticator data's fields in the order of the page's table:
        each a range of bytes, the first three an assertion's."""
        names = ["rpIdHash", "flags", "counter", "AAGUID", "length of the credential id", "credential id", "COSE"]
        rows = section.table(["bytes", "what"])
        require(len(rows) == len(names), "the authenticator data's table has", len(rows), "rows, not", len(names))
        self.fields, at = {}, 0
        for (span, what), name in zip(rows, names):
            bounds = [int(n) for n in re.split("[–-]", span)]
            require(name in what, 'the authenticator data\'s row "%s" is not its %s' % (what, name))
            require(bounds[0] == at, "the authenticator data's row", span, "does not start at byte", at)
            self.fields[name] = (bounds[0], bounds[-1] + 1)
            at = bounds[-1] + 1
        self.assertion_size = self.fields["counter"][1]
        self.registration_size = at
        sizes = section.find(r"An assertion's `authenticatorData` is (\d+) bytes; a registration's is (\d+)",
                             "the sizes of the authenticator data")
        require((int(sizes.group(1)), int(sizes.group(2))) == (self.assertion_size, self.registration_size),
                'the page says "%s", but its table gives %d and %d bytes' %
                (sizes.group(0), self.assertion_size, self.registration_size))
        length = re.search(r"credential id, (\d+)", rows[4][1])
        require(length, "the credential id's length row names no length:", rows[4][1])
        self.credential_id_size = int(length.group(1))
        start, end = self.fields["credential id"]
        require(end - start == self.credential_id_size, "the credential id's bytes are not", self.credential_id_size)

    def read_flags(self, section):
        self.masks = {}
        for bit, mask, name, _ in section.table(["bit", "mask", "name", "set"]):
            value = int(mask.strip("`"), 16)
            require(value == 1 << int(bit), "the flag mask", mask, "is not bit", bit)
            self.masks[name.split(",")[0]] = value
        stated = section.find(r"a registration's flags byte is `0x([0-9A-Fa-f]{2})`, and an assertion's "
                              r"`0x([0-9A-Fa-f]{2})`, or `0x([0-9A-Fa-f]{2})` once the passkey is backed up",
                              "the flags bytes of a registration and an assertion")
        self.registration_flags, self.assertion_flags, self.backed_up_flags = (
            int(stated.group(n), 16) for n in (1, 2, 3))
        expected = (self.flags("UP", "UV", "BE", "AT"), self.flags("UP", "UV", "BE"),
                    self.flags("UP", "UV", "BE", "BS"))
        require((self.registration_flags, self.assertion_flags, self.backed_up_flags) == expected,
                'the page says "%s", but its masks give %s' % (stated.group(0), ", ".join("0x%02X" % flags
                                                                                          for flags in expected)))

    def flags(self, *names):
        for name in names:
            require(name in self.masks, "the flags' table has no", name)
        return sum(self.masks[name] for name in names)

    def read_cose(self, section):
        shown = section.find(r"Byte by byte: `([0-9A-F ]+)`, x, `([0-9A-F ]+)`, y", "the COSE key's bytes")
        self.cose_head, self.cose_middle = hex_bytes(shown.group(1)), hex_bytes(shown.group(2))
        self.cose_size = int(section.find(r"`publicKeyCose` is (\d+) bytes", "the COSE key's size").group(1))
        # Three integer pairs, then x and y as byte strings of 32 bytes.
        rows = section.table(["key", "value"])
        require(len(rows) == 5 and all("32 bytes" in value for _, value in rows[3:]),
                "the COSE key's table is not three integers and two coordinates of 32 bytes")
        pairs = [[leading_int(cell) for cell in row] for row in rows[:3]]
        coordinate = cbor_head(2, 32)
        head = (cbor_head(5, len(rows)) + b"".join(cbor_int(k) + cbor_int(v) for k, v in pairs) +
                cbor_int(leading_int(rows[3][0])) + coordinate)
        middle = cbor_int(leading_int(rows[4][0])) + coordinate
        require((self.cose_head, self.cose_middle) == (head, middle),
                'the page says "%s", but its table gives %s, x, %s, y' %
                (shown.group(0), head.hex(" ").upper(), middle.hex(" ").upper()))
        require(len(self.cose_head) + 32 + len(self.cose_middle) + 32 == self.cose_size,
                "the COSE key's bytes do not add up to", self.cose_size)
        require(self.fields["COSE"][1] - self.fields["COSE"][0] == self.cose_size,
                "the authenticator data's COSE bytes are not", self.cose_size)

    def read_attestation(self, section):
        self.attestation_size = int(section.find(r'`attestationObject` is the attestation format `"none"`, (\d+) bytes',
                                                 "the attestation object's size").group(1))
        shown = section.find(r"byte by byte `([0-9A-F ]+)` and then the authenticator data",
                             "the attestation object's bytes")
        self.attestation_head = hex_bytes(shown.group(1))
        expected = (cbor_head(5, 3) + cbor_text("fmt") + cbor_text("none") + cbor_text("attStmt") + cbor_head(5, 0) +
                    cbor_text("authData") + cbor_head(2, self.registration_size))
        require(self.attestation_head == expected, 'the page says "%s", but the map it describes is %s' %
                (shown.group(0), expected.hex(" ").upper()))
        require(len(self.attestation_head) + self.registration_size == self.attestation_size,
                "the attestation object's bytes do not add up to", self.attestation_size)

    def read_key(self, section):
        self.key_size = int(section.find(r"`passkey.providerCreate` writes the (\d+)-byte form",
                                         "the size of the key the provider writes").group(1))
        self.key_prefix = section.find(r"its text begins `([A-Za-z0-9_-]+)`", "the key's leading text").group(1)
        oids = [section.find(r"`%s` \(([0-9.]+)\)" % name, "the object identifier of " + name).group(1)
                for name in ("id-ecPublicKey", "prime256v1")]
        # The leading text is whole bytes: the headers up to the scalar, which
        # name the algorithm and then the curve.
        head = unb64url(self.key_prefix)
        at = [head.find(der_oid(oid)) for oid in oids]
        require(len(self.key_prefix) % 4 == 0 and -1 < at[0] < at[1], "the key's leading text", self.key_prefix,
                "does not name", " and ".join(oids))

    def read_example(self, host, written):
        payload, self.example_assertion = None, None
        for block in written.blocks("jsonl"):
            payload, self.example_assertion = reply_line(block, "passkey.providerAssert")
            if payload:
                break
        if not self.example_assertion:
            written.fail("an assertion with its reply")
        self.example_request = payload
        self.example_registration = None
        for block in written.blocks("jsonl"):
            request, result = reply_line(block, "passkey.providerCreate")
            if result and not self.example_registration:
                self.example_registration = request["rpId"], result["registration"]
        if not self.example_registration:
            written.fail("a registration with its reply")
        # The login of the json block that holds the passkey the assertion
        # names.
        found = []
        for block in host.blocks("json"):
            item = json.loads("\n".join(block))
            for passkey in item.get("passkeys", []):
                if passkey["id"] == payload["passkeyId"]:
                    found.append((item, passkey))
        require(len(found) == 1, "the page's json blocks hold", len(found), "passkeys", payload["passkeyId"])
        self.example_item, self.example_passkey = found[0]


# Checking ----------------------------------------------------------------------


def verifies(public_key, signature, message):
    try:
        public_key.verify(signature, message, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def authenticator_data(facts, rp_id, flags, credential_id=None, cose=b""):
    """Authenticator data as the page lays it out: an assertion's, or with a
    credential id, a registration's."""
    require(flags & facts.flags("UP", "UV") == facts.flags("UP", "UV"), "flags 0x%02X lack UP or UV" % flags)
    size = {name: end - start for name, (start, end) in facts.fields.items()}
    require(size["rpIdHash"] == 32 and size["flags"] == 1, "the page's rpIdHash and flags are not 32 bytes and 1")
    data = hashlib.sha256(rp_id.encode()).digest() + bytes([flags]) + bytes(size["counter"])
    if credential_id is None:
        return data
    return (data + bytes(size["AAGUID"]) + len(credential_id).to_bytes(size["length of the credential id"], "big") +
            credential_id + cose)


def check_signature(public_key, auth_data, client_data_hash, signature):
    """A DER signature over the authenticator data followed by the client data
    hash, in that order and nothing else."""
    require(signature[0] == 0x30 and signature[1] == len(signature) - 2, "not a DER signature:", signature.hex())
    require(verifies(public_key, signature, auth_data + client_data_hash), "the signature does not verify")
    require(not verifies(public_key, signature, client_data_hash + auth_data), "the signature verifies reversed")
    require(not verifies(public_key, signature, auth_data + hashlib.sha256(b"other").digest()),
            "the signature verifies over another client data hash")


def flags_of(facts, passkey):
    return facts.backed_up_flags if passkey["backupState"] else facts.assertion_flags


def check_assertion(lib, session, item_id, passkey, public_key, client_data_hash, facts):
    assertion = lib.call("passkey.providerAssert", {
        "sessionHandle": session, "itemId": item_id, "passkeyId": passkey["id"], "rpId": passkey["rpId"],
        "clientDataHash": b64url(client_data_hash), "authorization": "systemCredentialProviderForeground"})
    auth_data = unb64url(assertion["authenticatorData"])
    require(auth_data == authenticator_data(facts, passkey["rpId"], flags_of(facts, passkey)),
            "an assertion's authenticator data is not the page's:", auth_data.hex())
    require(assertion["signCount"] == 0 and assertion["credentialId"] == passkey["credentialId"] and
            assertion["userHandle"] == passkey["userHandle"], "an assertion's ids are not its passkey's:", assertion)
    check_signature(public_key, auth_data, client_data_hash, unb64url(assertion["signature"]))
    return assertion


def cose_public_key(facts, cose):
    """The COSE key by the page's bytes, x and y in between."""
    x_at, y_at = len(facts.cose_head), len(facts.cose_head) + 32 + len(facts.cose_middle)
    require(len(cose) == facts.cose_size and cose[:x_at] == facts.cose_head and
            cose[x_at + 32:y_at] == facts.cose_middle, "the COSE key is not the page's:", cose.hex())
    x, y = int.from_bytes(cose[x_at:x_at + 32], "big"), int.from_bytes(cose[y_at:], "big")
    return ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()


def check_provider_create(lib, session, facts):
    client_data_hash = hashlib.sha256(b'{"type":"webauthn.create","challenge":"page-check"}').digest()
    answer = lib.call("passkey.providerCreate", {
        "sessionHandle": session, "rpId": RP_ID, "username": "ada@example.com", "userDisplayName": "Ada",
        "userHandle": b64url(b"user-ada"), "supportedAlgorithms": [-257, -7],
        "clientDataHash": b64url(client_data_hash), "authorization": "systemCredentialProviderForeground"})
    registration = answer["registration"]
    credential_id = unb64url(registration["credentialId"])
    cose = unb64url(registration["publicKeyCose"])
    auth_data = unb64url(registration["authenticatorData"])
    require(len(credential_id) == facts.credential_id_size and len(unb64url(registration["passkeyId"])) == 16,
            "the registration's ids are not the page's sizes:", registration)
    public_key = cose_public_key(facts, cose)
    require(len(auth_data) == facts.registration_size and
            auth_data == authenticator_data(facts, RP_ID, facts.registration_flags, credential_id, cose),
            "the registration's authenticator data is not the page's:", auth_data.hex())
    attestation = unb64url(registration["attestationObject"])
    require(attestation == facts.attestation_head + auth_data and len(attestation) == facts.attestation_size,
            "the attestation object is not the page's:", attestation.hex())

    # The stored key: the PKCS#8 document of the same key, in the form and
    # with the leading text the page gives.
    item = lib.call("item.reveal", {"sessionHandle": session, "itemId": answer["item"]["id"],
                                    "reveal": "userVisible"})["item"]
    stored = item["passkeys"][0]
    require(stored["id"] == registration["passkeyId"] and stored["credentialId"] == registration["credentialId"],
            "the stored passkey is not the registration's:", stored)
    require((stored["algorithm"], stored["state"], stored["backupEligible"], stored["backupState"],
             stored["signCount"]) == (-7, "active", True, False, 0), "the stored passkey's members:", stored)
    require(stored["key"].startswith(facts.key_prefix), "the stored key does not begin", facts.key_prefix)
    pkcs8 = unb64url(stored["key"])
    require(len(pkcs8) == facts.key_size, "the stored key is", len(pkcs8), "bytes, not", facts.key_size)
    private_key = serialization.load_der_private_key(pkcs8, password=None)
    require(private_key.public_key().public_numbers() == public_key.public_numbers(),
            "the stored key is not the registration's")
    check_assertion(lib, session, answer["item"]["id"], stored, public_key,
                    hashlib.sha256(b'{"type":"webauthn.get","challenge":"page-check"}').digest(), facts)


def example_public_key(passkey):
    """The public key of the example's key, from its scalar; the point the
    document carries must be the same."""
    private_key = serialization.load_der_private_key(unb64url(passkey["key"]), password=None)
    require(isinstance(private_key.curve, ec.SECP256R1), "the example key is not on P-256")
    derived = ec.derive_private_key(private_key.private_numbers().private_value, ec.SECP256R1()).public_key()
    require(derived.public_numbers() == private_key.public_key().public_numbers(),
            "the example key's public point is not its scalar's")
    return derived


def check_example(facts):
    """The page's assertion, by the page's key, with python3-cryptography; and
    the prefixes of the registration it shows."""
    passkey, request, shown = facts.example_passkey, facts.example_request, facts.example_assertion
    public_key = example_public_key(passkey)
    require((request["rpId"], request["passkeyId"]) == (passkey["rpId"], passkey["id"]),
            "the example assertion's request does not name the example's passkey:", request)
    auth_data = unb64url(shown["authenticatorData"])
    require(auth_data == authenticator_data(facts, passkey["rpId"], flags_of(facts, passkey)),
            "the example's authenticator data is not the page's layout:", auth_data.hex())
    require(shown["signCount"] == 0 and shown["credentialId"] == passkey["credentialId"] and
            shown["userHandle"] == passkey["userHandle"], "the example assertion's ids are not its passkey's:", shown)
    check_signature(public_key, auth_data, unb64url(request["clientDataHash"]), unb64url(shown["signature"]))

    # The registration shows the leading texts of its bytes, cut with "…":
    # the part in whole bytes is the layout's up to the credential id.
    rp_id, registration = facts.example_registration
    known = authenticator_data(facts, rp_id, facts.registration_flags,
                               bytes(facts.credential_id_size))[:facts.fields["credential id"][0]]
    for member, expected in (("authenticatorData", known), ("attestationObject", facts.attestation_head + known),
                             ("publicKeyCose", facts.cose_head)):
        text = registration[member].rstrip("…")
        leading = unb64url(text[:len(text) // 4 * 4])
        length = min(len(leading), len(expected))
        require(length > 0 and leading[:length] == expected[:length], "the example registration's", member,
                "does not begin as the layout says:", leading.hex())


def check_host_written_passkeys(lib, session, facts):
    """The page's login, written by the host: the library signs the page's
    request with its key as the page shows. A backed-up copy of its passkey
    sets BS, and signs alike twice."""
    created = lib.call("item.create", {"sessionHandle": session, "item": facts.example_item})
    request = dict(facts.example_request, sessionHandle=session, itemId=created["item"]["id"])
    assertion = lib.call("passkey.providerAssert", request)
    require(assertion == facts.example_assertion, "the library's assertion of the page's request is not the page's:",
            json.dumps(assertion))

    passkey = dict(facts.example_passkey, id="page-backed-up", credentialId=b64url(b"page-backed-up"),
                   backupState=True)
    backed_up = lib.call("item.create", {"sessionHandle": session,
                                         "item": {"name": "Backed up", "url": "https://example.com",
                                                  "passkeys": [passkey]}})
    item_id = backed_up["item"]["id"]
    found = lib.call("passkey.providerQuery", {"sessionHandle": session, "rpId": passkey["rpId"],
                                               "allowedCredentialIds": [passkey["credentialId"]]})
    require(found["count"] == 1 and found["candidates"][0]["itemId"] == item_id, "the query found", found)
    client_data_hash = hashlib.sha256(b'{"type":"webauthn.get","challenge":"page-check"}').digest()
    public_key = example_public_key(passkey)
    first = check_assertion(lib, session, item_id, passkey, public_key, client_data_hash, facts)
    second = check_assertion(lib, session, item_id, passkey, public_key, client_data_hash, facts)
    require(first["signature"] == second["signature"], "the same passkey and client data hash signed twice differ")


def check(library, page_text):
    facts = Facts(page_text)
    check_example(facts)
    lib = Library(library, "page")
    document = {"version": 1, "id": "doc", "createdAt": TIME, "updatedAt": TIME, "items": [], "folders": [],
                "settings": {}}
    session = lib.call("vault.create", {"plaintext": document,
                                        "password": "correct horse battery staple"})["sessionHandle"]
    check_provider_create(lib, session, facts)
    check_host_written_passkeys(lib, session, facts)
    lib.call("vault.lock", {"sessionHandle": session, "discardChanges": True})


def main(library, page):
    with open(page, encoding="utf-8") as f:
        text = f.read()
    try:
        check(library, text)
    except CheckFailed as error:
        print("passkey page check: %s: %s" % (page, error))
        return 1
    print("passkey page check: the page's layouts and example hold, and the provider writes what they say")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
