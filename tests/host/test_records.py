"""The result records as the host reads them: their layouts, and every form
each export returns, down to the bytes that must be zero."""

import ctypes
import json

import pytest

import brevlon_ctypes as b
from conftest import WINDOWS, KINDS, KINDS_FRAGMENTS, create, field, raw_get_items, server_options

ZERO_NAME = bytes(256)


@pytest.mark.parametrize("record, size, alignment, offsets", [
    (b.SizedString, 256, 1, {"data": 0, "len": 255}),
    (b.NodeResult, 524, 4, {"id": 0, "has_error": 4, "node_type": 8, "object_type_name": 12, "enum_value": 268}),
    (b.IteratorNextResult, 532, 4, {"done": 0, "has_error": 4, "node": 8}),
    (b.ItemsResult, 8, 4, {"iterator_id": 0, "has_error": 4}),
    (b.EvaluationResult, 24, 8, {"has_error": 0, "json": 8, "len": 16}),
])
def test_the_declared_layouts_are_the_abi(lib, record, size, alignment, offsets):
    if WINDOWS:  # the records as the Windows host program declares them, from brevlon.h
        assert lib.layout()[record.__name__] == {"size": size, "alignment": alignment, "offsets": offsets}
    assert ctypes.sizeof(record) == size
    assert ctypes.alignment(record) == alignment
    assert {name: getattr(record, name).offset for name in offsets} == offsets


def assert_node_error_form(node):
    raw = bytes(node)
    assert (node.id, node.has_error, node.node_type) == (0, 1, b.OTHER)
    assert raw[5:8] == bytes(3) and raw[12:] == bytes(512)


@pytest.fixture
def kinds(fake_edge, new_client):
    return new_client(fake_edge(KINDS), fragments=KINDS_FRAGMENTS)


@pytest.mark.parametrize("name, code, object_type_name, enum_value", [
    ("s", b.STRING, "", ""),
    ("e", b.ENUM, "", "ON"),
    ("e_empty", b.ENUM, "", ""),
    ("i", b.INT, "", ""),
    ("f", b.FLOAT, "", ""),
    ("b", b.BOOL, "", ""),
    ("o", b.OBJECT, "Settings", ""),
    ("v", b.VOID, "", ""),
    ("l", b.OTHER, "", ""),           # a list is not a value the host reads as one
    ("missing", b.OTHER, "", ""),     # an error node is still a registered node
    ("name255", b.OBJECT, "N" * 255, ""),
], ids=["s", "e", "e_empty", "i", "f", "b", "o", "v", "l", "missing", "name255"])
def test_a_field_node_carries_its_type_code_and_names(lib, kinds, name, code, object_type_name, enum_value):
    node = field(lib, kinds, name)
    assert (node.has_error, node.node_type) == (0, code)
    assert node.object_type_name.text() == object_type_name
    assert node.enum_value.text() == enum_value
    raw = bytes(node)
    assert raw[5:8] == bytes(3)
    for text, sized in ((object_type_name, raw[12:268]), (enum_value, raw[268:524])):
        if len(text) < 255:
            assert sized == text.encode() + bytes(256 - len(text) - 1) + bytes([len(text)])
        else:
            assert sized == text.encode() + b"\xff"  # full, without a terminating zero


def test_create_returns_a_root_of_the_other_type_without_names(lib, fake_edge):
    root = create(lib, options=json.dumps(server_options(fake_edge(KINDS))))
    try:
        assert (root.has_error, root.node_type) == (0, b.OTHER)
        assert bytes(root)[4:8] == bytes(4) and bytes(root)[12:] == bytes(512)
    finally:
        lib.node_close(root.id)
        lib.node_free(root.id)


def test_a_name_too_long_gives_the_error_form_and_takes_no_id(lib, kinds):
    before = field(lib, kinds, "s")
    assert_node_error_form(field(lib, kinds, "name256"))
    after = field(lib, kinds, "s")
    assert after.id == before.id + 1


def test_items_result_comes_back_in_one_register(lib, kinds):
    raw = raw_get_items(lib)
    list_node = field(lib, kinds, "empty").id
    first = lib.node_get_items(list_node)
    assert first.has_error == 0 and bytes(first)[4:] == bytes(4)
    assert raw(list_node) == first.iterator_id + 1
    assert raw(field(lib, kinds, "s").id) == 0x100000000
    assert raw(0xFFFFFFFF) == 0x100000000


def test_the_four_iterator_forms(lib, kinds):
    items = lib.node_get_items(field(lib, kinds, "l").id)
    assert items.has_error == 0

    first = lib.node_iterator_next(items.iterator_id)
    assert (first.done, first.has_error, first.node.has_error, first.node.node_type) == (0, 0, 0, b.STRING)
    assert bytes(first)[5:8] == bytes(3)

    too_long = lib.node_iterator_next(items.iterator_id)  # an enum value of 256 bytes
    assert (too_long.done, too_long.has_error) == (0, 0)
    assert_node_error_form(too_long.node)

    third = lib.node_iterator_next(items.iterator_id)
    assert (third.done, third.has_error, third.node.node_type) == (0, 0, b.BOOL)
    assert third.node.id == first.node.id + 1  # the item that did not fit took no id

    exhausted = lib.node_iterator_next(items.iterator_id)
    assert bytes(exhausted) == bytes([1, 0, 0, 0]) + bytes(4) + bytes(8) + bytes([b.OTHER, 0, 0, 0]) + bytes(512)

    gone = lib.node_iterator_next(items.iterator_id)
    assert (gone.done, gone.has_error) == (1, 1)
    assert bytes(gone)[4:8] == bytes([1, 0, 0, 0])
    assert_node_error_form(gone.node)


def test_an_empty_list_gets_an_iterator_that_ends_at_once(lib, kinds):
    items = lib.node_get_items(field(lib, kinds, "empty").id)
    assert items.has_error == 0
    first = lib.node_iterator_next(items.iterator_id)
    assert (first.done, first.has_error) == (1, 0)
    second = lib.node_iterator_next(items.iterator_id)  # the first call removed the iterator
    assert (second.done, second.has_error) == (1, 1)


def test_evaluation_result_and_its_error_form(lib, kinds):
    result = lib.node_evaluate(field(lib, kinds, "o").id)
    assert result.has_error == 0 and bytes(result)[1:8] == bytes(7)
    assert result.text() == '{"__typename":"Settings","label":"on","x":1}'
    assert result.len == len(result.text())

    failed = lib.node_evaluate(field(lib, kinds, "missing").id)  # an error node has nothing to evaluate
    assert bytes(failed) == b"\x01" + bytes(23)
