# KeePass databases for the import's tests, and their reading by pykeepass as
# the JSON the tests compare the import with.
#
#   keepass_oracle.py make OUT OPTIONS_JSON   writes OUT: kdbx_maker.py's
#       database (same options) with the import's cases added: one-time
#       password fields, a protected field, tags, expiry, history holding a
#       shared attachment, a 0-byte attachment and a trashed entry;
#       "recycle_bin_enabled" (true, false or null for absent) sets the flag;
#       "times" (KDBX 4 only) adds an entry "Edge times" whose Times elements
#       are the ones named, each a count of seconds after 0001-01-01T00:00:00
#       written as KDBX 4 writes it (8 bytes, little-endian, base64), with
#       Expires true.
#   keepass_oracle.py dump FILE PASSWORD|- [KEYFILE]   prints the entries in
#       walk order (a group's own entries, then its child groups; the recycle
#       bin left out when it is enabled and not the root), each with its group
#       path, fields, protection, tags, expiry, attachments (name and SHA-256
#       in name order) and history versions in stored order.
import base64
import datetime
import hashlib
import json
import os
import random
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "keepass"))
import kdbx_maker  # noqa: E402
from lxml import etree  # noqa: E402
from pykeepass import PyKeePass  # noqa: E402

STANDARD = ("Title", "UserName", "Password", "URL", "Notes")


def protect(entry, key):
    entry._element.xpath('String[Key="%s"]/Value' % key)[0].set("Protected", "True")


def add_cases(kp, opts):
    root = kp.root_group
    otp = kp.add_group(root, "One-time codes")
    with_issuer = kp.add_entry(otp, "With issuer", "alice", "pw-a")
    with_issuer.otp = "otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example"
    without_issuer = kp.add_entry(otp, "Without issuer", "bob", "pw-b")
    without_issuer.set_custom_property(
        "TOTP", "otpauth://totp/bob?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&algorithm=SHA256&digits=8&period=60")
    bare = kp.add_entry(otp, "Bare secret", "carol", "pw-c")
    bare.set_custom_property("TOTP Seed", "JBSWY3DPEHPK3PXP")
    refused = kp.add_entry(otp, "Refused", "dave", "pw-d")
    refused.otp = "not a secret!"

    other = kp.add_group(root, "Other")
    pin = kp.add_entry(other, "Card", "erin", "pw-e", tags=["money", "card"])
    pin.set_custom_property("PIN", "4321")
    protect(pin, "PIN")
    pin.expires = True
    pin.expiry_time = datetime.datetime(2031, 2, 3, 4, 5, 6, tzinfo=datetime.timezone.utc)
    not_expiring = kp.add_entry(other, "Not expiring", "frank", "pw-f")
    not_expiring.expiry_time = datetime.datetime(2030, 1, 1, tzinfo=datetime.timezone.utc)
    not_expiring.expires = False

    if opts.get("attachments", True):
        shared = kp.add_binary(b"bytes every version holds", protected=True)
        kept = kp.add_entry(other, "Kept attachment", "gina", "first")
        kept.add_attachment(shared, "kept.txt")
        kept.save_history()
        kept.password = "second"
        empty = kp.add_binary(b"", protected=False)
        kept.add_attachment(empty, "empty.bin")

    # "large_attachments": [[size, versions], ...]: for each, an entry "Large N"
    # whose attachment "large-N.bin" of `size` seeded pseudo-random bytes its
    # current version and its `versions` - 1 history versions all hold.
    for n, (size, versions) in enumerate(opts.get("large_attachments", [])):
        data = random.Random(n).randbytes(size)
        large = kp.add_entry(other, "Large %d" % n, "ivan", "version 0")
        large.add_attachment(kp.add_binary(data, protected=False), "large-%d.bin" % n)
        for v in range(1, versions):
            large.save_history()
            large.password = "version %d" % v

    trashed = kp.add_entry(other, "Trashed", "hank", "pw-h")
    kp.trash_entry(trashed)
    meta = kp.tree.find("Meta")
    flag = meta.find("RecycleBinEnabled")
    if flag is None:
        flag = etree.SubElement(meta, "RecycleBinEnabled")
    enabled = opts.get("recycle_bin_enabled", True)
    if enabled is None:
        meta.remove(flag)
    else:
        flag.text = "True" if enabled else "False"


def add_edge_times(kp, times):
    entry = kp.add_entry(kp.root_group, "Edge times", "edge", "pw-edge")
    entry.expires = True
    element = entry._element.find("Times")
    for name, seconds in times.items():
        element.find(name).text = base64.b64encode(struct.pack("<q", seconds)).decode()


def make(out, opts):
    kdbx_maker.make(out, opts)
    kp = PyKeePass(out, password=opts.get("password", "pw"), keyfile=opts.get("keyfile"))
    add_cases(kp, opts)
    if "times" in opts:
        add_edge_times(kp, opts["times"])
    kdbx_maker.tidy(kp)
    # Times set without a fraction are written with an offset too: "Z" instead.
    for el in kp.tree.iter():
        if isinstance(el.tag, str) and el.text and re.match(r"^\d{4}-\d\d-\d\dT[\d:]{8}\+00:00$", el.text):
            el.text = el.text[:19] + "Z"
    kp.save()


def utc(time):
    return time.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z") if time else None


def entry_json(kp, e, path):
    element = e._element
    fields = {}
    for s in element.findall("String"):
        key = s.findtext("Key")
        value = s.find("Value")
        text = (value.text or "") if value is not None else ""
        if key in STANDARD:
            continue
        fields[key] = [text, value is not None and value.get("Protected", "False").lower() == "true"]
    attachments = []
    for b in element.findall("Binary"):
        ref = int(b.find("Value").get("Ref"))
        attachments.append([b.findtext("Key"), hashlib.sha256(kp.binaries[ref]).hexdigest()])
    attachments.sort(key=lambda a: a[0].encode("utf-8"))
    return {
        "path": path,
        "title": e.title,
        "username": e.username or "",
        "password": e.password,
        "url": e.url or "",
        "notes": e.notes,
        "tags": e.tags or [],
        "fields": fields,
        "attachments": attachments,
        "expires": utc(e.expiry_time) if e.expires else None,
    }


def dump(path, password, keyfile):
    kp = PyKeePass(path, password=None if password == "-" else password, keyfile=keyfile)
    meta_flag = kp.tree.find("Meta").findtext("RecycleBinEnabled")
    bin_group = kp.recyclebin_group if (meta_flag or "").lower() == "true" else None
    skip = bin_group.uuid if bin_group is not None and bin_group != kp.root_group else None
    # A KDBX 3 writer stores a 0-byte attachment as a Meta binary without
    # text, which pykeepass cannot decode (nor, flagged compressed,
    # decompress): it is read as the 0 bytes it stands for.
    for binary in kp.tree.findall("Meta/Binaries/Binary"):
        if not (binary.text or "").strip():
            binary.attrib.pop("Compressed", None)
            binary.text = ""
    out = []

    def walk(group, names):
        for e in group.entries:
            item = entry_json(kp, e, names)
            item["history"] = [entry_json(kp, h, names) for h in e.history]
            out.append(item)
        for g in group.subgroups:
            if skip is not None and g.uuid == skip:
                continue
            walk(g, names + [g.name])

    walk(kp.root_group, [])
    print(json.dumps(out, sort_keys=True))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], json.loads(sys.argv[3]))
    else:
        dump(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
