#!/usr/bin/python3
"""Writes the request target's seeds of every operation, and its dictionary.

One request per operation of platform/operation_catalogue.cpp, with a payload
the operation's decoder accepts and "@SESSION" wherever a session handle goes
(request_fuzz.cpp puts the handle of its open session there), into
fuzz/corpus/request/, named by a short digest of the bytes like the seeds of
make_seeds.py. Then fuzz/request.dict, for libFuzzer's -dict=: the operation
names, every member name the seeds hold, the variant texts of the payload
enumerations (platform/payloads/payload_enums.hpp) and the session marker. Run it again after
an operation or a payload changes; the script fails when an operation of the
catalogue has no seed here."""
import glob
import hashlib
import json
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEEDS = os.path.join(ROOT, "fuzz", "corpus", "request")
DICTIONARY = os.path.join(ROOT, "fuzz", "request.dict")

S = "@SESSION"
TIME = "2026-01-02T03:04:05.000Z"
LOGIN = {"type": "login", "name": "Bank", "username": "ann@bank.example", "password": "example password",
         "urls": [{"id": "url-1", "url": "https://bank.example/login", "matchMode": "host-and-subdomains"}],
         "tags": ["money"], "totp": {"secret": "JBSWY3DPEHPK3PXP", "digits": 6, "period": 30}}
PLAINTEXT = {"version": 1, "id": "doc-1", "createdAt": TIME, "updatedAt": TIME,
             "items": [dict(LOGIN, id="item-1", createdAt=TIME, updatedAt=TIME)], "folders": [], "settings": {}}
SERVICES = [{"kind": "domain", "identifier": "bank.example"}, {"kind": "url", "identifier": "https://bank.example/"}]
RECOVERY = {"trashRetentionDays": 30, "automaticSnapshotIntervalHours": 24, "automaticSnapshotRetentionDays": 90,
            "maxAutomaticSnapshots": 30, "restoreVerificationIntervalDays": 30}
CLIENT_DATA_HASH = "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"


def vault_file():
    """A vault file of the vault-file target's seeds: the first that holds a header."""
    for path in sorted(glob.glob(os.path.join(ROOT, "fuzz", "corpus", "vault_file", "*"))):
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        if text.startswith('{"header"'):
            return text
    raise SystemExit("request_seeds: no vault file among fuzz/corpus/vault_file")


VAULT = vault_file()
PAYLOADS = {
    "system.info": None,
    "system.lockAll": {},
    "vault.inspect": {"encryptedVault": VAULT},
    "vault.create": {"plaintext": PLAINTEXT, "password": "correct horse battery staple", "keyfileBase64": "a2V5"},
    "vault.unlock": {"encryptedVault": VAULT, "password": "pw", "keyfileBase64": "a2V5",
                     "legacyMigration": "prepareV3", "unpersisted": True},
    "deviceUnlock.enroll": {"sessionHandle": S},
    "deviceUnlock.unlock": {"encryptedVault": VAULT, "enrollmentBase64": "ZW5yb2xs", "unpersisted": False},
    "deviceEnrollment.request": {"sessionHandle": S},
    "deviceEnrollment.unlock": {"sessionHandle": S},
    "deviceEnrollment.list": {"sessionHandle": S},
    "deviceEnrollment.review": {"sessionHandle": S, "enrollmentCode": "123-456"},
    "deviceEnrollment.approve": {"sessionHandle": S, "enrollmentCode": "123-456"},
    "deviceEnrollment.revoke": {"sessionHandle": S, "deviceId": "ZGV2aWNl"},
    "sync.review": {"sessionHandle": S, "encryptedRemote": VAULT},
    "sync.resolve": {"sessionHandle": S, "encryptedRemote": VAULT,
                     "resolution": {"recordChoices": {"record:item-1": "remote"}, "credentialWrapChoice": "local"}},
    "settings.get": {"sessionHandle": S},
    "settings.update": {"sessionHandle": S, "settings": {"autoLockMinutes": 5}},
    "vault.summary": {"sessionHandle": S},
    "vault.rewrapCredentials": {"sessionHandle": S, "currentPassword": "old", "currentKeyfileBase64": None,
                                "newPassword": "new", "newKeyfileBase64": "a2V5"},
    "vault.prepareSave": {"sessionHandle": S},
    "vault.confirmPersisted": {"sessionHandle": S, "saveToken": "dG9rZW4"},
    "vault.lock": {"sessionHandle": S, "discardChanges": True},
    "passkey.providerQuery": {"sessionHandle": S, "rpId": "bank.example", "allowedCredentialIds": ["Y3JlZA"]},
    "passkey.providerIndex": {"sessionHandle": S},
    "passkey.providerAssert": {"sessionHandle": S, "itemId": "item-1", "passkeyId": "pk-1", "rpId": "bank.example",
                               "allowedCredentialIds": [], "clientDataHash": CLIENT_DATA_HASH,
                               "authorization": "systemCredentialProviderForeground"},
    "passkey.providerCreate": {"sessionHandle": S, "rpId": "bank.example", "username": "ann",
                               "userDisplayName": "Ann", "userHandle": "dXNlcg", "supportedAlgorithms": [-7, -257],
                               "excludedCredentialIds": [], "clientDataHash": CLIENT_DATA_HASH,
                               "authorization": "systemCredentialProviderForeground"},
    "passkey.lifecycleList": {"sessionHandle": S},
    "passkey.lifecycleSetState": {"sessionHandle": S, "itemId": "item-1", "passkeyId": "pk-1", "state": "hidden"},
    "passkey.lifecycleDelete": {"sessionHandle": S, "itemId": "item-1", "passkeyId": "pk-1"},
    "passkey.confirmBackup": {"sessionHandle": S, "kind": "encryptedBackup",
                              "backedUpGenerationSha256": "sha256:" + "00" * 32},
    "passkey.signalUnknownCredential": {"sessionHandle": S, "rpId": "bank.example", "credentialId": "Y3JlZA"},
    "passkey.signalAllAcceptedCredentials": {"sessionHandle": S, "rpId": "bank.example", "userHandle": "dXNlcg",
                                             "acceptedCredentialIds": ["Y3JlZA"]},
    "passkey.signalCurrentUserDetails": {"sessionHandle": S, "rpId": "bank.example", "userHandle": "dXNlcg",
                                         "username": "ann", "userDisplayName": "Ann"},
    "autofill.queryCandidates": {"sessionHandle": S, "serviceIdentifiers": SERVICES, "purpose": "password",
                                 "allowUnmatched": False},
    "autofill.revealCredential": {"sessionHandle": S, "itemId": "item-1", "serviceIdentifiers": SERVICES,
                                  "purpose": "oneTimeCode", "allowUnmatched": True,
                                  "interaction": "systemCredentialPicker"},
    "item.list": {"sessionHandle": S, "scope": "active", "includeCollectionPreviews": True, "reveal": "userVisible",
                  "searchQuery": "bank"},
    "item.reveal": {"sessionHandle": S, "itemId": "item-1", "reveal": "userVisible"},
    "item.create": {"sessionHandle": S, "item": LOGIN},
    "item.update": {"sessionHandle": S, "itemId": "item-1", "item": dict(LOGIN, name="Bank 2")},
    "item.markUsed": {"sessionHandle": S, "itemId": "item-1"},
    "item.setFavorite": {"sessionHandle": S, "itemIds": ["item-1"], "favorite": True},
    "item.trash": {"sessionHandle": S, "itemIds": ["item-1"]},
    "item.restore": {"sessionHandle": S, "itemIds": ["item-1"]},
    "item.purge": {"sessionHandle": S, "itemIds": ["item-1"]},
    "item.restoreVersion": {"sessionHandle": S, "itemId": "item-1", "versionId": "version-1"},
    "item.clearHistory": {"sessionHandle": S, "itemId": "item-1"},
    "attachment.add": {"sessionHandle": S, "itemId": "item-1", "name": "note.txt", "mimeType": "text/plain",
                       "bytesBase64": "Ynl0ZXM="},
    "attachment.read": {"sessionHandle": S, "itemId": "item-1", "attachmentId": "att-1", "reveal": "userVisible"},
    "attachment.remove": {"sessionHandle": S, "itemId": "item-1", "attachmentId": "att-1"},
    "totp.generate": {"sessionHandle": S, "itemId": "item-1", "totpId": "totp-1", "atUnixSeconds": 59,
                      "reveal": "userVisible"},
    "totp.generateRaw": {"totp": {"secret": "JBSWY3DPEHPK3PXP", "algorithm": "SHA1", "digits": 6, "period": 30},
                         "atUnixSeconds": 59, "reveal": "userVisible"},
    "recovery.getPolicy": {"sessionHandle": S},
    "recovery.updatePolicy": {"sessionHandle": S, "policy": RECOVERY},
    "recovery.applyTrashRetention": {"sessionHandle": S},
    "organization.list": {"sessionHandle": S},
    "folder.create": {"sessionHandle": S, "name": "Money", "parentId": None, "icon": "star"},
    "folder.update": {"sessionHandle": S, "folderId": "folder-1", "name": "Cash", "parentId": None, "icon": "star"},
    "folder.delete": {"sessionHandle": S, "folderId": "folder-1"},
    "folder.moveItems": {"sessionHandle": S, "itemIds": ["item-1"], "folderId": "folder-1"},
    "tag.create": {"sessionHandle": S, "tag": "money"},
    "tag.rename": {"sessionHandle": S, "oldTag": "money", "newTag": "cash"},
    "tag.merge": {"sessionHandle": S, "sourceTags": ["money"], "targetTag": "cash"},
    "tag.delete": {"sessionHandle": S, "tag": "money"},
    "tag.undoLast": {"sessionHandle": S},
    "tag.updateMetadata": {"sessionHandle": S, "tag": "money", "deprecated": False, "icon": "coin",
                           "aliases": ["cash"]},
    "tag.addToItems": {"sessionHandle": S, "itemIds": ["item-1"], "tags": ["money"]},
    "tag.removeFromItems": {"sessionHandle": S, "itemIds": ["item-1"], "tag": "money"},
    "generator.generate": {"options": {"generatorType": "random", "length": 20, "lowercase": True,
                                       "uppercase": True, "numbers": True, "symbols": True, "ambiguous": False},
                           "reveal": "userVisible"},
    "security.analyze": {"sessionHandle": S, "compromisedPasswords": {"example password": 3},
                         "nowUnixMs": 1767323045000, "staleThresholdDays": 365, "expiringSoonDays": 30,
                         "reveal": "userVisible"},
    "security.checkPasswordReuse": {"sessionHandle": S, "password": "example password", "currentItemId": "item-1",
                                    "reveal": "userVisible"},
    "import.apply": {"sessionHandle": S, "format": "google-csv",
                     "sourceBase64": "bmFtZSx1cmwsdXNlcm5hbWUscGFzc3dvcmQKQmFuayxodHRwczovL2JhbmsuZXhhbXBsZSxhbm4scHcK",
                     "keepFolderStructure": True, "reveal": "userVisible"},
}


def catalogue():
    with open(os.path.join(ROOT, "platform", "operation_catalogue.cpp"), encoding="utf-8") as f:
        return re.findall(r'row<[^>]*>\("([^"]+)"', f.read())


def enum_texts():
    with open(os.path.join(ROOT, "platform", "payloads", "payload_enums.hpp"), encoding="utf-8") as f:
        return re.findall(r'"([^"]+)"sv', f.read())


def request(operation, payload):
    envelope = {"protocolVersion": 1, "requestId": "seed-" + operation.replace(".", "-"), "operation": operation}
    if payload is not None:
        envelope["payload"] = payload
    return json.dumps(envelope, separators=(",", ":"))


def member_names(value):
    """Every member name in a JSON value."""
    if isinstance(value, dict):
        for name, member in value.items():
            yield name
            yield from member_names(member)
    elif isinstance(value, list):
        for element in value:
            yield from member_names(element)


def main():
    operations = catalogue()
    missing = [op for op in operations if op not in PAYLOADS]
    stale = [op for op in PAYLOADS if op not in operations]
    if missing or stale:
        raise SystemExit(f"request_seeds: operations without a seed {missing}, seeds of no operation {stale}")
    os.makedirs(SEEDS, exist_ok=True)
    words = set(operations) | set(enum_texts()) | {S}
    for op in operations:
        text = request(op, PAYLOADS[op]).encode()
        with open(os.path.join(SEEDS, hashlib.sha256(text).hexdigest()[:16]), "wb") as f:
            f.write(text)
        words |= set(member_names(json.loads(text)))
    with open(DICTIONARY, "w", encoding="utf-8") as f:
        f.write("# Operation names, member names, variant texts and the session marker of the request target\n"
                "# (written by fuzz/request_seeds.py; pass with -dict=).\n")
        for word in sorted(words):
            escaped = word.replace("\\", "\\\\").replace('"', '\\"')
            f.write(f'"{escaped}"\n"\\"{escaped}\\""\n')  # the text, then the text as a JSON string


main()
