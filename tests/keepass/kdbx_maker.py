# Writes KeePass test databases with pykeepass (and File::KeePass for the
# KDBX 3 base) and dumps databases as the canonical text the reader's tests
# compare with.
#
#   kdbx_maker.py make OUT OPTIONS_JSON   writes OUT
#   kdbx_maker.py dump FILE PASSWORD [KEYFILE]   prints the canonical text
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

from lxml import etree
from pykeepass import PyKeePass
from pykeepass.exceptions import CredentialsError
from pykeepass.pykeepass import BLANK_DATABASE_LOCATION, BLANK_DATABASE_PASSWORD

KDF_UUIDS = {
    "argon2d": b"\xefcm\xdf\x8c)DK\x91\xf7\xa9\xa4\x03\xe3\n\x0c",
    "argon2id": b"\x9e)\x8b\x19V\xdbGs\xb2=\xfc>\xc6\xf0\xa1\xe6",
}

# The blank KDBX 4 database every pykeepass database starts from is sealed
# with a heavy Argon2 (64 MiB, 14 passes), seconds of work on each reading.
# Its derived key, worked out once, opens it without that work; a blank
# database of another pykeepass is opened by its password instead.
BLANK_DERIVED_KEY = bytes.fromhex("0962cbeeed2e51b1417f31f21ef90cca3b205fe9bd987232ae23136a83be0cf7")

PERL_KDBX3 = r"""
use File::KeePass;
my ($out, $pass) = @ARGV;
my $k = File::KeePass->new;
my $g = $k->add_group({title => 'General'});
$k->save_db($out, $pass, {version => 2, rounds => 10});
"""


def fill_many(kp, opts):
    """Many entries fast: one entry made by pykeepass, then copies of its
    element with their own UUIDs, texts and one history version each."""
    import copy
    import uuid as uuidlib
    groups = [kp.add_group(kp.root_group, "Group %d" % g) for g in range(opts.get("groups", 50))]
    template = kp.add_entry(groups[0], "template", "user", "password", url="https://example.com/login")
    shared = [kp.add_binary(os.urandom(2048), protected=True) for _ in range(3)]
    element = template._element
    element.getparent().remove(element)
    for i in range(opts["bench_entries"]):
        e = copy.deepcopy(element)
        e.find("UUID").text = base64.b64encode(uuidlib.uuid4().bytes).decode()
        for s in e.findall("String"):
            key = s.findtext("Key")
            value = s.find("Value")
            if key == "Title":
                value.text = "Site %d" % i
            elif key == "UserName":
                value.text = "user%d@example.com" % i
            elif key == "Password":
                value.text = "pw-%d-%s" % (i, uuidlib.uuid4().hex[:12])
        history = e.find("History")
        if history is None:
            history = etree.SubElement(e, "History")
        old = copy.deepcopy(e)
        old.remove(old.find("History"))
        history.append(old)
        if i % 1000 == 0 and opts.get("bench_attachments", True):
            b = etree.SubElement(e, "Binary")
            etree.SubElement(b, "Key").text = "file%d.bin" % i
            etree.SubElement(b, "Value").set("Ref", str(shared[(i // 1000) % 3]))
        groups[i % len(groups)]._element.append(e)


def fill(kp, opts):
    if opts.get("bench_entries"):
        return fill_many(kp, opts)
    root = kp.root_group
    work = kp.add_group(root, "Work")
    deep = kp.add_group(work, "Deep \u00e9")
    e1 = kp.add_entry(work, "Mail", "alice", "s3cret \u00fc", url="https://mail.example", notes="line1\nline2")
    e1.set_custom_property("Token", "t-123")
    e1._element.xpath('String[Key="Token"]/Value')[0].set("Protected", "True")
    e1.save_history()
    e1.password = "newer-password"
    e2 = kp.add_entry(deep, "Spaces", "bob", "   ")
    e3 = kp.add_entry(root, "Plain", "carol", "pw3", tags=["a", "b"])
    if opts.get("attachments", True):
        shared = kp.add_binary(b"shared attachment bytes", protected=True)
        e1.add_attachment(shared, "shared.txt")
        e3.add_attachment(shared, "copy.txt")
        other = kp.add_binary(os.urandom(3000), protected=False)
        e2.add_attachment(other, "random.bin")
    for i in range(opts.get("extra_entries", 0)):
        kp.add_entry(work, "Extra %d" % i, "user%d" % i, "password-%d" % i)


ENTRY_ORDER = ["UUID", "IconID", "CustomIconUUID", "ForegroundColor", "BackgroundColor", "OverrideURL", "Tags",
               "Times", "String", "Binary", "AutoType", "History"]


def tidy(kp):
    """pykeepass appends fields it sets after the ones it read: put each
    entry's children back in the order KeePass writes them, and protect every
    password."""
    # pykeepass writes the times of a KDBX 3 file with a fraction and an
    # offset, which readers refuse: whole seconds and "Z" instead.
    for el in kp.tree.iter():
        if isinstance(el.tag, str) and el.text and re.match(r"^\d{4}-\d\d-\d\dT[\d:]{8}\.\d+\+00:00$", el.text):
            el.text = el.text.split(".")[0] + "Z"
    for e in kp.tree.iter("Entry"):
        children = list(e)
        rank = {name: i for i, name in enumerate(ENTRY_ORDER)}
        children.sort(key=lambda c: rank.get(c.tag, len(ENTRY_ORDER)))
        for c in children:
            e.remove(c)
        for c in children:
            e.append(c)
        for v in e.xpath('String[Key="Password"]/Value'):
            v.set("Protected", "True")


def blank_database(out, password, keyfile):
    """A new KDBX 4 database to be saved to OUT under its own key; nothing is
    written (the caller sets its key derivation before the one save)."""
    try:
        kp = PyKeePass(BLANK_DATABASE_LOCATION, transformed_key=BLANK_DERIVED_KEY)
    except CredentialsError:
        kp = PyKeePass(BLANK_DATABASE_LOCATION, password=BLANK_DATABASE_PASSWORD)
    kp.filename = out
    kp.password = password
    kp.keyfile = keyfile
    return kp


def make(out, opts):
    password = opts.get("password", "pw")
    keyfile = opts.get("keyfile")
    if opts.get("version", 4) == 3:
        base = out + ".base"
        subprocess.run(["perl", "-e", PERL_KDBX3, base, password], check=True)
        kp = PyKeePass(base, password=password)
        os.unlink(base)
        kp.keyfile = keyfile
        h = kp.kdbx.header.value.dynamic_header
        h.transform_rounds.data = opts.get("rounds", 10)
        h.protected_stream_id.data = opts.get("inner", "salsa20")
    else:
        kp = blank_database(out, password, keyfile)
        h = kp.kdbx.header.value.dynamic_header
        kdf = opts.get("kdf", "argon2d")
        params = h.kdf_parameters.data.dict
        if kdf == "aeskdf":
            raise SystemExit("aeskdf: not offered by the maker")
        params["$UUID"].value = KDF_UUIDS[kdf]
        params["M"].value = opts.get("memory", 64 * 1024)
        params["I"].value = opts.get("iterations", 1)
        params["P"].value = opts.get("parallelism", 1)
        params["V"].value = opts.get("argon_version", 19)
    cipher = opts.get("cipher", "aes256")
    h.cipher_id.data = cipher
    h.encryption_iv.data = os.urandom(12 if cipher == "chacha20" else 16)
    h.compression_flags.data.compression = opts.get("compress", True)
    del kp.kdbx.header["data"]
    fill(kp, opts)
    tidy(kp)
    if opts.get("version", 4) == 4 and "inner" in opts:
        kp.kdbx.body.payload.inner_header.protected_stream_id.data = opts["inner"]
    kp.save(out)


def uuid_hex(text):
    return base64.b64decode(text).hex()


def hexs(text):
    return (text or "").encode("utf-8").hex()


def dump(path, password, keyfile):
    kp = PyKeePass(path, password=password, keyfile=keyfile)
    tree = kp.tree
    binaries = kp.binaries
    lines = []

    def entry_lines(e, tag):
        for s in e.findall("String"):
            v = s.find("Value")
            text = v.text if v is not None else None
            if not text:
                continue
            prot = v.get("Protected", "False").lower() == "true"
            lines.append("%s field %s=%s %d" % (tag, s.findtext("Key"), hexs(text), prot))
        for b in e.findall("Binary"):
            ref = int(b.find("Value").get("Ref"))
            lines.append("%s attachment %s %s" % (tag, b.findtext("Key"), hashlib.sha256(binaries[ref]).hexdigest()))

    for g in tree.iter("Group"):
        parent = g.getparent()
        p = uuid_hex(parent.findtext("UUID")) if parent.tag == "Group" else "-"
        lines.append("group %s parent %s name=%s" % (uuid_hex(g.findtext("UUID")), p, hexs(g.findtext("Name"))))
        for e in g.findall("Entry"):
            u = uuid_hex(e.findtext("UUID"))
            tag = "entry %s" % u
            lines.append("%s in %s" % (tag, uuid_hex(g.findtext("UUID"))))
            entry_lines(e, tag)
            for n, h in enumerate(e.findall("History/Entry")):
                entry_lines(h, "%s history %d" % (tag, n))
    rb = kp.recyclebin_group
    if rb is not None:
        lines.append("recyclebin %s" % rb.uuid.hex)
    print("\n".join(sorted(lines)))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], json.loads(sys.argv[3]))
    else:
        dump(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
