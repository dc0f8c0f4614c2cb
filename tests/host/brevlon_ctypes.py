"""The C interface of libbrevlon.so as a Python host declares it with ctypes:
the records and the eleven functions of the example host
(examples/hosts/host.py), which a binding author copies, so the tests check
those declarations against the library: their sizes and offsets, and the
records the library returns through them.
"""

import os
import pathlib
import runpy
import types

example = types.SimpleNamespace(
    **runpy.run_path(str(pathlib.Path(__file__).resolve().parents[2] / "examples" / "hosts" / "host.py")))

SizedString, NodeResult, IteratorNextResult, ItemsResult, EvaluationResult = (
    example.SizedString, example.NodeResult, example.IteratorNextResult, example.ItemsResult, example.EvaluationResult)
EXPORTS = example.FUNCTIONS

# NodeType codes.
STRING, ENUM, INT, FLOAT, BOOL, OBJECT, VOID, OTHER = range(8)


def library_path():
    return os.environ["BREVLON_LIBRARY"]


def load():
    """The library with every export declared. ctypes releases the GIL
    during each call, so host threads really call concurrently."""
    return example.load(library_path())


def text_argument(value):
    """A Python str as the NUL-terminated UTF-8 the library reads; bytes and
    None pass as they are."""
    return value.encode() if isinstance(value, str) else value
