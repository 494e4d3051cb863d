"""Calls the library's exported request function from Python, for the checks
that hold its replies against outside code.

Every check here raises CheckFailed rather than asserting, so that it holds
under python3 -O too; the checks that use this client raise it through
require()."""

import base64
import ctypes
import json


class CheckFailed(Exception):
    """A reply, or a text taken from one, is not what the check needs."""


def require(condition, *what):
    """Raises CheckFailed, naming `what`, unless `condition` holds."""
    if not condition:
        raise CheckFailed(" ".join(str(part) for part in what) or "a check failed")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text):
    """Decodes the unpadded base64url the library writes, and nothing else."""
    require(isinstance(text, str) and not any(c in text for c in "=+/"), "not unpadded base64url:", repr(text))
    try:
        return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    except ValueError as error:
        raise CheckFailed("not unpadded base64url: %r (%s)" % (text, error)) from None


class Library:
    def __init__(self, path, id_prefix):
        self.lib = ctypes.CDLL(path)
        self.lib.tolvane_native_request_json.restype = ctypes.c_void_p
        self.lib.tolvane_native_request_json.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
        self.lib.tolvane_native_string_free.argtypes = [ctypes.c_void_p]
        self.id_prefix = id_prefix
        self.count = 0

    def raw(self, operation, payload):
        """The reply's text. A request the library gives no reply to (a NULL
        pointer) raises CheckFailed naming it; nothing reads through the
        pointer then."""
        self.count += 1
        request_id = "%s-%d" % (self.id_prefix, self.count)
        request = json.dumps({"protocolVersion": 1, "requestId": request_id, "operation": operation,
                              "payload": payload}).encode()
        pointer = self.lib.tolvane_native_request_json(request, len(request))
        if not pointer:
            raise CheckFailed("no reply from tolvane_native_request_json to %s (requestId %s)" %
                              (operation, request_id))
        try:
            return ctypes.string_at(pointer).decode()
        finally:
            self.lib.tolvane_native_string_free(pointer)

    def reply(self, operation, payload):
        """The reply as a JSON object."""
        text = self.raw(operation, payload)
        try:
            reply = json.loads(text)
        except ValueError as error:
            raise CheckFailed("the reply to %s is not JSON (%s): %s" % (operation, error, text)) from None
        require(isinstance(reply, dict), "the reply to", operation, "is not an object:", text)
        return reply, text

    def call_text(self, operation, payload):
        """The result of a request that must succeed, and the reply's text."""
        reply, text = self.reply(operation, payload)
        require("result" in reply, operation, "was refused:", text)
        return reply["result"], text

    def call(self, operation, payload):
        return self.call_text(operation, payload)[0]

    def refused(self, operation, payload):
        """The code of a request that must be refused."""
        reply, text = self.reply(operation, payload)
        require("error" in reply, operation, "was not refused:", text)
        return reply["error"]["code"]
