#!/usr/bin/python3
"""The layer check itself: on scratch trees that hold the project's own layer
order (docs/architecture.md), a wrong include fails naming its file, line and
rule, and a tree of allowed includes passes."""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "layer-check.py")

# (including file, include line, the rule the check must name)
WRONG = [
    ("core/devices/device_identity.cpp", '#include "core/vault/manifest.hpp"', "core/vault sits above core/devices"),
    ("core/document/validation.cpp", '#include "core/passkey/passkey_credential.hpp"',
     "core/passkey sits above core/document"),
    ("core/devices/device_identity.cpp", '#include "core/passkey/authenticator_data.hpp"',
     "core/passkey sits beside core/devices"),
    ("core/vault/vault_open.cpp", '#include "core/sync/merge.hpp"', "core/sync sits above core/vault"),
    ("items/item_create.cpp", '#include "platform/session_table.hpp"', "platform sits above items"),
    ("core/vault/reseal.cpp", "#include <platform/vault_session.hpp>", "platform sits above core/vault"),
    ("security/report.cpp", '#include "import/csv.hpp"', "import sits beside security"),
    ("authenticators/totp.cpp", '#include "core/document/members.hpp"', "core sits beside authenticators"),
    ("keepass/db/model.cpp", '#include "../../items/lookup.hpp"', "items sits above keepass"),
    ("support/codec.cpp", '#include "support/json/json_value.hpp"', "support/json sits above support"),
    ("support/crypto/hash.cpp", '#include "support/url/url.hpp"', "support/url sits beside support/crypto"),
    ("native_host/native_host.cpp", '#include "core/vault/manifest.hpp"',
     "the order does not put core/vault below native_host"),
]

# Includes the order allows, all in one tree: (including file, include line,
# the tree file it names, or None for a header from outside the tree).
ALLOWED = [
    ("platform/vault_operations.cpp", '#include "core/vault/vault_open.hpp"', "core/vault/vault_open.hpp"),
    ("platform/payloads/payload_records.cpp", '#include "support/json/json_value.hpp"',
     "support/json/json_value.hpp"),
    ("security/reuse.cpp", '#include "items/lookup.hpp"', "items/lookup.hpp"),
    ("security/fingerprint.cpp", '#include "keepass/db/model.hpp"', "keepass/db/model.hpp"),
    ("items/item_create.cpp", '#include "core/document/members.hpp"', "core/document/members.hpp"),
    ("core/vault/manifest.cpp", '#include "core/devices/device_identity.hpp"', "core/devices/device_identity.hpp"),
    ("core/vault/vault_create.cpp", '#include "core/shared/core_texts.hpp"', "core/shared/core_texts.hpp"),
    ("core/devices/device_identity.cpp", '#include "core/shared/strict_base64url.hpp"',
     "core/shared/strict_base64url.hpp"),
    ("core/passkey/passkey_credential.cpp", '#include "core/document/passkey_checks.hpp"',
     "core/document/passkey_checks.hpp"),
    ("core/document/validation.cpp", '#include "support/crypto/p256.hpp"', "support/crypto/p256.hpp"),
    ("support/crypto/hash.cpp", '#include "support/os/os.hpp"', "support/os/os.hpp"),
    ("support/random.cpp", '#include "os/os.hpp"', "support/os/os.hpp"),
    ("native_host/native_host.cpp", '#include "support/os/pipe_client.hpp"', "support/os/pipe_client.hpp"),
    ("tests/platform/exports_test.cpp", '#include "platform/session_table.hpp"', "platform/session_table.hpp"),
    ("core/vault/reseal.cpp", '#include "zlib.h"', None),
]


def make_tree(root, files, order_doc=None):
    """A scratch checkout: the layer order and `files` (path -> text)."""
    os.makedirs(os.path.join(root, "docs"))
    if order_doc is None:
        shutil.copy(os.path.join(ROOT, "docs", "architecture.md"), os.path.join(root, "docs"))
    else:
        with open(os.path.join(root, "docs", "architecture.md"), "w", encoding="utf-8") as f:
            f.write(order_doc)
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.write(text)
    subprocess.run(["git", "init", "-q", root], check=True)


def included_path(source, include):
    """The tree file an include line names: beside the source when relative."""
    name = include.split('"')[1] if '"' in include else include.split("<")[1].rstrip(">")
    if name.startswith("."):
        return os.path.normpath(os.path.join(os.path.dirname(source), name))
    return name


def source_text(include):
    # The include on line 3, so that the reported line is checked too.
    return f"// scratch source\n#include <vector>\n{include}\n"


class LayerCheck(unittest.TestCase):
    def run_check(self, files, order_doc=None):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files, order_doc)
            done = subprocess.run(["/usr/bin/python3", CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout, done.stderr

    def test_wrong_include_fails_naming_file_line_and_rule(self):
        for source, include, rule in WRONG:
            with self.subTest(source=source, include=include):
                target = included_path(source, include)
                code, out, _ = self.run_check({source: source_text(include), target: "#pragma once\n"})
                self.assertEqual(code, 1, out)
                lines = out.splitlines()
                self.assertEqual(len(lines), 1, out)
                self.assertTrue(lines[0].startswith(f"{source}:3: includes {target}: {rule}; "), out)

    def test_allowed_includes_pass(self):
        files = {}
        for source, include, target in ALLOWED:
            files[source] = files.get(source, "") + source_text(include)
            if target:
                files[target] = "#pragma once\n"
        code, out, err = self.run_check(files)
        self.assertEqual((code, out), (0, "layer-check: every include keeps the layer order\n"), err)

    def test_every_wrong_include_is_reported(self):
        files = {"core/vault/a.hpp": "#pragma once\n", "platform/b.hpp": "#pragma once\n"}
        files["core/devices/c.cpp"] = '#include "core/vault/a.hpp"\n#include "platform/b.hpp"\n'
        code, out, _ = self.run_check(files)
        self.assertEqual(code, 1)
        self.assertEqual([line.split(": ")[0] for line in out.splitlines()],
                         ["core/devices/c.cpp:1", "core/devices/c.cpp:2"])

    def test_file_outside_the_order_fails(self):
        code, out, _ = self.run_check({"sync/engine.cpp": "int x;\n"})
        self.assertEqual(code, 1)
        self.assertIn("sync/engine.cpp: its folder has no place in the layer order", out)

    def test_unreadable_order_fails(self):
        cases = [
            ("no layers block", "# Architecture\n", "no fenced block marked `layers`"),
            ("a cycle", "```layers\ncore → items → core\n```\n", "puts core below itself"),
            ("a lone folder", "```layers\ncore\n```\n", "not a chain of tiers"),
        ]
        for name, doc, message in cases:
            with self.subTest(name):
                code, _, err = self.run_check({"core/a.cpp": "int a;\n"}, order_doc=doc)
                self.assertEqual(code, 2)
                self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()
