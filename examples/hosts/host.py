"""A minimal Python host of the C interface, through ctypes: it creates a
client against an edge server, reads the field `features(user).theme` and
the list `features(user).banners`, prints their values and closes the
client.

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
        # The text belongs to the library: this copies it, before the node
        # is evaluated again or freed.
        return ctypes.string_at(self.json, self.len).decode()


# The eleven functions of brevlon.h: (result record, argument types).
FUNCTIONS = {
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

QUERY = {"type": "GraphqlQuery", "code": "query Host { features { theme banners } }"}
# `features` takes the user as arguments: the marker keeps it a function of them.
FRAGMENTS = {
    "Query": {"objectTypeName": "Query", "selection": {"features": {"fieldArguments": {"__isPartialObject__": True}}}}
}
USER = {"userId": "u-1001", "country": "SE", "plan": "pro"}


def text(value):
    # What JSON does not allow, or the library does not read, would give
    # node_get_field's error form with nothing printed: raise here instead.
    # json.dumps raises for NaN and Infinity, encode for lone surrogates;
    # within_limits for what json.dumps writes all the same.
    within_limits(value)
    return json.dumps(value, allow_nan=False, ensure_ascii=False).encode("utf-8")


def within_limits(value, level=1):
    """Raises for an int beyond a double's range (float raises
    OverflowError for exactly those) and for lists and dicts nested more
    than 127 levels deep."""
    if isinstance(value, int):
        float(value)
    elif isinstance(value, (list, tuple, dict)):
        if level > 127:
            raise ValueError("nested more than 127 levels deep")
        for item in value.values() if isinstance(value, dict) else value:
            within_limits(item, level + 1)


def load(library_path):
    lib = ctypes.CDLL(library_path)
    for name, (restype, argtypes) in FUNCTIONS.items():
        getattr(lib, name).restype = restype
        getattr(lib, name).argtypes = argtypes
    return lib


def value_of(lib, node_id):
    """The node's value as a Python value, or None when it has none."""
    value = lib.node_evaluate(node_id)
    if value.has_error:  # the reason is on standard error
        return None
    return json.loads(value.text())


def item_ids(lib, list_id):
    """Yields the node id of each item of a list; the caller frees each.
    A caller that stops early (a break, an exception) still has the iterator
    driven to its end, so that it does not keep the client alive."""
    items = lib.node_get_items(list_id)
    if items.has_error:  # its id 0 names no iterator
        return

    def next_item():  # (done, the item's node id or None)
        step = lib.node_iterator_next(items.iterator_id)
        if step.has_error or step.done:  # the end: step.node is not a node
            return True, None
        # An item that could not be described has no node to use or free.
        return False, None if step.node.has_error else step.node.id

    done = False
    try:
        while not done:
            done, node_id = next_item()
            if node_id is not None:
                yield node_id
    finally:
        while not done:  # stopped early
            done, node_id = next_item()
            if node_id is not None:
                lib.node_free(node_id)


def main(library_path, edge_url):
    lib = load(library_path)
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
            value = value_of(lib, theme.id)
            if value is not None:
                print("theme:", value)
                status = 0
            lib.node_free(theme.id)
        banners = lib.node_get_field(features.id, b"banners", b"{}")
        if not banners.has_error:
            values = []
            for item_id in item_ids(lib, banners.id):
                values.append(value_of(lib, item_id))
                lib.node_free(item_id)
            print("banners:", values)
            lib.node_free(banners.id)
        lib.node_free(features.id)

    lib.node_close(root.id)
    lib.node_free(root.id)
    return status


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: host.py LIBRARY EDGE_URL")
    sys.exit(main(sys.argv[1], sys.argv[2]))
