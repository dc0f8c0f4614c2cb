"""A minimal Python host of the C interface, through ctypes: it creates a
client against an edge server, reads the field `features(user).theme`,
prints its value and closes the client.

    python3 host.py LIBRARY EDGE_URL

LIBRARY is the path of libbrevlon.so (or brevlon.dll); the edge server at
EDGE_URL also serves as the logging endpoint.
"""

import ctypes
import json
import sys

u8, u32, u64 = ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint64


# The records of brevlon.h, byte for byte.
class SizedString(ctypes.Structure):
    _fields_ = [("data", u8 * 255), ("len", u8)]


class NodeResult(ctypes.Structure):
    _fields_ = [
        ("id", u32),
        ("has_error", u8),
        ("_padding", u8 * 3),
        ("node_type", u32),
        ("object_type_name", SizedString),
        ("enum_value", SizedString),
    ]


class EvaluationResult(ctypes.Structure):
    _fields_ = [("has_error", u8), ("_padding", u8 * 7), ("json", ctypes.POINTER(u8)), ("len", u64)]


QUERY = {"type": "GraphqlQuery", "code": "query Host { features { theme } }"}
# `features` takes the user as arguments: the marker keeps it a function of them.
FRAGMENTS = {
    "Query": {"objectTypeName": "Query", "selection": {"features": {"fieldArguments": {"__isPartialObject__": True}}}}
}
USER = {"userId": "u-1001", "country": "SE", "plan": "pro"}


def main(library_path, edge_url):
    lib = ctypes.CDLL(library_path)
    lib.create.restype = NodeResult
    lib.create.argtypes = [ctypes.c_char_p] * 6
    lib.node_get_field.restype = NodeResult
    lib.node_get_field.argtypes = [u32, ctypes.c_char_p, ctypes.c_char_p]
    lib.node_evaluate.restype = EvaluationResult
    lib.node_evaluate.argtypes = [u32]
    for name in ("node_free", "node_close", "wait_for_initialization"):
        getattr(lib, name).restype = None
        getattr(lib, name).argtypes = [u32]

    def text(value):
        return json.dumps(value).encode()

    options = {"edge_base_url": edge_url, "remote_logging_base_url": edge_url, "language": "python"}
    root = lib.create(text({}), None, b"demo-token", text(QUERY), text(FRAGMENTS), text(options))
    if root.has_error:  # the reason is on standard output
        return 1
    lib.wait_for_initialization(root.id)

    status = 1
    features = lib.node_get_field(root.id, b"features", text(USER))
    if not features.has_error:  # id 0 of an error form names no node: never free it
        theme = lib.node_get_field(features.id, b"theme", b"{}")
        if not theme.has_error:
            value = lib.node_evaluate(theme.id)
            if not value.has_error:
                # The text belongs to the library: copy it before the node is freed.
                print("theme:", ctypes.string_at(value.json, value.len).decode())
                status = 0
            lib.node_free(theme.id)
        lib.node_free(features.id)

    lib.node_close(root.id)
    lib.node_free(root.id)
    return status


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: host.py LIBRARY EDGE_URL")
    sys.exit(main(sys.argv[1], sys.argv[2]))
