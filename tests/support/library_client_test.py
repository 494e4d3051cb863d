"""The Python client's checks hold under python3 -O, which the CTest entry
passes: each case must raise CheckFailed, and a request the library gives no
reply to must not bring the interpreter down.

Usage: python3 -O library_client_test.py LIBRARY (the shared library tolvane_platform)."""

import ctypes
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from library_client import CheckFailed, Library, require, unb64url  # noqa: E402


class FixedReplies:
    """Stands in for the library: hands out `reply` (None for a NULL
    pointer) to every request and counts the replies freed."""

    def __init__(self, reply):
        self.buffer = None if reply is None else ctypes.create_string_buffer(reply)
        self.freed = 0

    def tolvane_native_request_json(self, request, length):
        return None if self.buffer is None else ctypes.addressof(self.buffer)

    def tolvane_native_string_free(self, pointer):
        self.freed += 1


def with_replies(lib, reply):
    lib.lib = FixedReplies(reply)
    return lib


def main(path):
    lib = Library(path, "client")
    cases = [
        ("a request the library gives no reply to",
         lambda: with_replies(Library(path, "null"), None).call("system.info", {}), "no reply"),
        ("a reply that is not JSON", lambda: with_replies(Library(path, "text"), b"{").call("system.info", {}),
         "not JSON"),
        ("a reply that is not an object", lambda: with_replies(Library(path, "array"), b"[]").call("system.info", {}),
         "not an object"),
        ("a refused request that must succeed", lambda: lib.call("no.such", {}), "was refused"),
        ("a request that must be refused and succeeds", lambda: lib.refused("system.info", {}), "was not refused"),
        ("padded base64url", lambda: unb64url("YQ=="), "not unpadded base64url"),
        ("standard base64", lambda: unb64url("+/8"), "not unpadded base64url"),
        ("a text of impossible length", lambda: unb64url("Y"), "not unpadded base64url"),
        ("a false condition", lambda: require(False, "named", 1), "named 1"),
    ]
    failures = []
    for what, run, message in cases:
        try:
            run()
        except CheckFailed as error:
            if message not in str(error):
                failures.append("%s: raised %r, not naming %r" % (what, str(error), message))
        else:
            failures.append("%s: passed" % what)
    # A reply that the client read is freed, the JSON it could not read too.
    text = with_replies(Library(path, "freed"), b"{")
    try:
        text.call("system.info", {})
    except CheckFailed:
        pass
    if text.lib.freed != 1:
        failures.append("a reply that is not JSON was freed %d times" % text.lib.freed)
    # And the real library's answers pass.
    if lib.call("system.info", {})["protocolVersion"] != 1 or lib.refused("no.such", {}) != "unsupported_operation":
        failures.append("the library's own replies did not pass")
    for failure in failures:
        print("FAILED:", failure)
    print("%d passed, %d failed" % (len(cases) + 2 - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
