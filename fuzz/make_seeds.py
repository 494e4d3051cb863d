#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are the tests' own fixtures (the example request script, the JSON
conformance files, the vault-file and document shapes the tests use, the
Wycheproof keys), one input per file, named by a short digest of the bytes.
Run it again after a fixture changes; scripts/fuzz-smoke.sh starts every
target from its corpus."""
import glob
import gzip
import hashlib
import json
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus")


def put(target, data):
    if isinstance(data, str):
        data = data.encode()
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha256(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


# The request function: every request of the example script.
with open(os.path.join(ROOT, "examples", "requests.jsonl"), encoding="utf-8") as f:
    for line in f:
        if line.strip() and not line.startswith("#"):
            put("request", line.rstrip("\n"))

# The JSON readers: the accepted conformance files and a sample of the others.
suite = sorted(glob.glob(os.path.join(ROOT, "tests", "data", "json-test-suite", "test_parsing", "*.json")))
for path in [p for p in suite if os.path.basename(p).startswith("y_")][:60] + \
        [p for p in suite if os.path.basename(p)[:2] in ("n_", "i_")][::6]:
    if os.path.getsize(path) <= 4096:
        with open(path, "rb") as f:
            put("json_reader", f.read())

# Vault files and records, in the shapes the vault-file tests use.
kdf = '{"timeCost":3,"memoryKiB":65536,"parallelism":4,"argon2Version":19}'
wrap = ('{"kdf":"argon2id","kdfParams":' + kdf + ',"saltPw":"c2FsdA","keyfileHash":"","hkdf":"hkdf-sha-256",'
        '"hkdfSalt":"aGtkZg","cipher":"aes-256-gcm","nonce":"bm9uY2U","ciphertext":"Y3Q"}')
root_grant = ('{"kdf":"ecdh-p256-hkdf-sha-256","ephemeralPublicKey":"ZXBr","hkdfSalt":"c2x0",'
              '"cipher":"aes-256-gcm","nonce":"bm4","ciphertext":"Y3Q"}')
grant = ('{"deviceId":"ZGV2","status":"revoked","createdAt":"c","revokedAt":"r","encryptionPublicKey":"ZQ",'
         '"signingPublicKey":"cw","rootKeyGrant":' + root_grant + '}')
header = ('{"fileFormatVersion":3,"schemaVersion":1,"vaultId":"dmlk","createdAt":"c","updatedAt":"u",'
          '"cipherSuite":"suite","credentialWrap":' + wrap + ',"devices":[' + grant + ']}')
revision = ('{"recordId":"r1","revisionId":"v1","deviceId":"ZGV2","parentRevisionId":null,"timestamp":"t",'
            '"nonce":"n","ciphertext":"c","signature":"sig"}')
attachment = ('{"attachmentId":"a","ownerRecordId":"r1","chunkSize":1048576,"plaintextSize":3,'
              '"chunks":[{"index":0,"nonce":"bjE","ciphertext":"YzE"}]}')
put("vault_file", '{"header":' + header + ',"records":[' + revision + '],"attachments":[' + attachment +
    '],"manifest":{"nonce":"bm0","ciphertext":"Y20"}}')
put("vault_file", '{"magic":"TOLVANE1","vaultVersion":1,"kdf":"argon2id","kdfParams":{"memoryKiB":65536,'
    '"iterations":3,"parallelism":4,"saltBase64":"c2FsdA=="},"cipher":"aes-256-gcm","ivBase64":"aXY=",'
    '"createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-06-01T00:00:00Z"}')
put("vault_file", '{"header":{"fileFormatVersion":2,"kdfVersion":1,"vaultId":"dmlk","salt_pw":"c2FsdA",'
    '"hkdfSalt":"aGs","kdfParams":' + kdf + ',"cipher":"aes-256-gcm","nonce":"bm4"},"ciphertext":"Y3Q"}')

# The vault document, read and validated.
item = '{"id":"i","type":"login","name":"n","createdAt":"t","updatedAt":"t","fields":{"username":"u","password":"p"}}'
put("document", '{"version":1,"id":"doc","createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z",'
    '"items":[' + item + '],"folders":[{"id":"f1","name":"Work","createdAt":"t","updatedAt":"t"}],'
    '"settings":{"recovery":{"trashRetentionDays":30},"autofill":{"excludedHosts":["bank.example"]}}}')
put("document", '[1,"doc","2026-01-01T00:00:00.000Z","2026-01-01T00:00:00.000Z",[],[],{}]')

# P-256 DER: the public keys of the Wycheproof ECDH file.
with open(os.path.join(ROOT, "tests", "data", "wycheproof", "ecdh_secp256r1_test.json"), encoding="utf-8") as f:
    groups = json.load(f)["testGroups"]
for case in [t for g in groups for t in g["tests"]][:40]:
    put("p256_der", bytes.fromhex(case["public"]))

for text in ["2024-01-02T03:04:05.678Z", "2024-02-29T23:59:59+23:59", "0000-01-01T00:00:00Z",
             "9999-12-31T23:59:59.999999999-00:00", "2023-02-29T00:00:00Z"]:
    put("rfc3339", text)
for text in ["", "00ff", "DEADbeef", "0", "0g"]:
    put("hex", text)
for text in ["", "AA", "_-8", "Zm9vYmFy", "Zm9vYg==", "Zm9vYg"]:
    put("base64url", text)

# KeePass parsers: the first byte picks the parser.
def entry(kind, key, value):
    return bytes([kind]) + struct.pack("<I", len(key)) + key + struct.pack("<I", len(value)) + value
dictionary = struct.pack("<H", 0x100) + entry(0x42, b"$UUID", bytes(16)) + entry(0x05, b"R", struct.pack("<Q", 2)) + b"\x00"
put("keepass_parsers", b"\x00" + dictionary)
put("keepass_parsers", b"\x01" + b"<KeyFile><Meta><Version>2.0</Version></Meta><Key><Data>00112233</Data></Key></KeyFile>")
put("keepass_parsers", b"\x01" + b"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")
put("keepass_parsers", b"\x02" + gzip.compress(b"tolvane " * 64, mtime=0))

# The import readers: Google CSV exports, Bitwarden exports, one-time-password texts.
for text in ["name,url,username,password,note\r\nMail,https://mail.example.com/login/,alice,\"p,a\"\"ss\",\"a\r\nnote\"\r\n",
             "url,username,password\nexample.com:8080,=u,pw\n\n,,\nandroid://h@com.example.app/,u,\n",
             "\xef\xbb\xbfname,url,username,password\n", "name,url,username,password\n\"open"]:
    put("google_csv", text)
for text in ['{"encrypted":false,"folders":[{"id":"f","name":"Work"},{"id":"f","name":"B"}],"items":['
             '{"type":1,"name":"L","folderId":"f","login":{"username":"u","password":"p","totp":"otpauth://totp/A:b?secret=JBSWY3DP",'
             '"uris":[{"match":4,"uri":"x"},{"match":null,"uri":"https://a.example"}]},'
             '"fields":[{"name":"n","value":"v","type":1},{"type":3,"linkedId":-5,"name":"l"}]},'
             '{"type":2,"name":"N","notes":"n"},{"type":3,"card":{"number":"4111","code":"1"}},'
             '{"type":4,"identity":{"username":"u","ssn":"1"}},{"type":5,"sshKey":{"keyFingerprint":"k","fingerprint":"f"}}]}',
             '{"encrypted":true,"items":[]}', '{"items":[1,{},{"type":1.0},{"type":9223372036854775808}]}']:
    put("bitwarden_export", text)
for text in ["otpauth://totp/ACME:alice?secret=JBSWY3DPEHPK3PXP&issuer=ACME&algorithm=SHA256&digits=8&period=60",
             "OTPAUTH://totp/a%3Ab?secret=jbsw-y3dp+ehpk&secret=JBSWY3DP======", "otpauth://TOTP/a?secret=AB",
             " jbsw y3dp ", "\u00df" * 8, "otpauth://totp/%zz?secret=AB"]:
    put("totp_uri", text)
