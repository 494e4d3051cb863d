"""Calls the library's exported request function from Python, for the checks
that hold its replies against outside code."""

import base64
import ctypes
import json


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text):
    """Decodes the unpadded base64url the library writes, and nothing else."""
    assert "=" not in text and "+" not in text and "/" not in text, text
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Library:
    def __init__(self, path, id_prefix):
        self.lib = ctypes.CDLL(path)
        self.lib.tolvane_native_request_json.restype = ctypes.c_void_p
        self.lib.tolvane_native_request_json.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
        self.lib.tolvane_native_string_free.argtypes = [ctypes.c_void_p]
        self.id_prefix = id_prefix
        self.count = 0

    def raw(self, operation, payload):
        """The reply's text."""
        self.count += 1
        request = json.dumps({"protocolVersion": 1, "requestId": "%s-%d" % (self.id_prefix, self.count),
                              "operation": operation, "payload": payload}).encode()
        pointer = self.lib.tolvane_native_request_json(request, len(request))
        text = ctypes.string_at(pointer).decode()
        self.lib.tolvane_native_string_free(pointer)
        return text

    def call_text(self, operation, payload):
        """The result of a request that must succeed, and the reply's text."""
        text = self.raw(operation, payload)
        reply = json.loads(text)
        assert "result" in reply, (operation, text)
        return reply["result"], text

    def call(self, operation, payload):
        return self.call_text(operation, payload)[0]

    def refused(self, operation, payload):
        """The code of a request that must be refused."""
        reply = json.loads(self.raw(operation, payload))
        assert "error" in reply, (operation, reply)
        return reply["error"]["code"]
