"""The C interface of libbrevlon.so as a Python host declares it with ctypes.

The record layouts mirror include/brevlon.h byte for byte; the tests check
their sizes and offsets and read the records the library returns through
them.
"""

import ctypes
import os

u8, u32, u64 = ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint64


class SizedString(ctypes.Structure):
    _fields_ = [("data", u8 * 255), ("len", u8)]

    def text(self):
        return bytes(self.data[: self.len]).decode()


class NodeResult(ctypes.Structure):
    _fields_ = [
        ("id", u32),
        ("has_error", u8),
        ("_padding", u8 * 3),
        ("node_type", u32),
        ("object_type_name", SizedString),
        ("enum_value", SizedString),
    ]


class IteratorNextResult(ctypes.Structure):
    _fields_ = [("done", u32), ("has_error", u8), ("_padding", u8 * 3), ("node", NodeResult)]


class ItemsResult(ctypes.Structure):
    _fields_ = [("iterator_id", u32), ("has_error", u8), ("_padding", u8 * 3)]


class EvaluationResult(ctypes.Structure):
    _fields_ = [("has_error", u8), ("_padding", u8 * 7), ("json", ctypes.POINTER(u8)), ("len", u64)]

    def text(self):
        return ctypes.string_at(self.json, self.len).decode()


# NodeType codes.
STRING, ENUM, INT, FLOAT, BOOL, OBJECT, VOID, OTHER = range(8)

EXPORTS = {
    "create": (NodeResult, [ctypes.c_char_p] * 6),
    "node_get_field": (NodeResult, [u32, ctypes.c_char_p, ctypes.c_char_p]),
    "node_get_items": (ItemsResult, [u32]),
    "node_iterator_next": (IteratorNextResult, [u32]),
    "node_evaluate": (EvaluationResult, [u32]),
    "node_free": (None, [u32]),
    "node_close": (None, [u32]),
    "node_flush_logs": (None, [u32]),
    "node_log_unexpected_type_error": (None, [u32]),
    "node_log_unexpected_value_error": (None, [u32]),
    "wait_for_initialization": (None, [u32]),
}


def library_path():
    return os.environ["BREVLON_LIBRARY"]


def load():
    """The library with every export declared. ctypes releases the GIL
    during each call, so host threads really call concurrently."""
    lib = ctypes.CDLL(library_path())
    for name, (restype, argtypes) in EXPORTS.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def text_argument(value):
    """A Python str as the NUL-terminated UTF-8 the library reads; bytes and
    None pass as they are."""
    return value.encode() if isinstance(value, str) else value
