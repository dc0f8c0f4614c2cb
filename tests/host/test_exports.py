"""The exports after `create`, driven by a host against the fake edge server:
fields with arguments, items, evaluation texts and their lifetime, freeing,
reporting unexpected values, flushing and closing, and every export's answer
to an id it does not know."""

import json
import os
import subprocess
import threading

import pytest

import brevlon_ctypes as b
from conftest import (HERE, KINDS, KINDS_FRAGMENTS, evaluate, evaluation_bytes, field, fragments_for, init_data, linux_only, obj,
                      program_environment)

ELEVEN = sorted(b.EXPORTS)


@linux_only
def test_the_library_exports_exactly_the_eleven_functions():
    table = subprocess.run(["nm", "-D", "--defined-only", b.library_path()], capture_output=True, text=True,
                           check=True, env=program_environment()).stdout
    assert sorted(line.split()[-1] for line in table.splitlines()) == ELEVEN
    assert all(line.split()[1] == "T" for line in table.splitlines())


@pytest.fixture
def server(fake_edge):
    return fake_edge(KINDS)


@pytest.fixture
def root(server, new_client):
    return new_client(server, fragments=KINDS_FRAGMENTS)


@pytest.mark.parametrize("arguments, value", [
    ('{"n": 3}', 3),
    ('{"n": "three", "other": [1]}', "three"),
    # Next to what encoders write that does not read (below): the edges that do.
    ('{"n": 18446744073709551616}', 18446744073709551616.0),  # beyond 64 bits, within a double
    ('{"n": 1e-400}', 0.0),
    ('{"n": "\\ud83d\\ude00"}', "\U0001F600"),  # a surrogate pair
])
def test_a_field_with_arguments_applies_its_function_to_them(lib, root, arguments, value):
    assert evaluate(lib, field(lib, root, "fn", arguments).id) == value


# The bundled flags' features(user) holds theme, an enum switch on
# user.plan, and darkMode, a constant. Only selected with the partial-object
# marker does features stay a function of the host's arguments; without it,
# it was applied to an empty object when the data installed, and every
# request gets that, whatever the arguments. One flag failing for the
# arguments fails the whole object, darkMode with it.
@pytest.mark.parametrize("marked, user, features_type, message, values", [
    (True, '{"plan": "pro"}', b.OBJECT, "", {"theme": "MIDNIGHT", "darkMode": True}),
    (True, '{"plan": 5}', b.OTHER, "Evaluated control of enum switch expression is not a string\n",
     {"theme": None, "darkMode": None}),
    (False, '{"plan": "pro"}', b.OBJECT, "", {"theme": None, "darkMode": True}),
    (False, '{"plan": 5}', b.OBJECT, "", {"theme": None, "darkMode": True}),
])
def test_the_arguments_reach_a_field_marked_as_taking_them_and_one_failing_flag_fails_its_object(
        lib, fake_edge, new_client, capfd, marked, user, features_type, message, values):
    flags = json.loads((HERE.parent.parent / "examples" / "flags.json").read_text())
    root = new_client(fake_edge(flags), fragments=fragments_for(flags, taking_arguments=["features"] if marked else []))
    capfd.readouterr()
    features = field(lib, root, "features", user)
    assert (features.has_error, features.node_type) == (0, features_type)
    assert capfd.readouterr().err == message
    seen = {}
    for name in values:
        node = field(lib, features.id, name)
        result = lib.node_evaluate(node.id)
        seen[name] = None if result.has_error else json.loads(evaluation_bytes(lib, result))
        lib.node_free(node.id)
    lib.node_free(features.id)
    assert seen == values


@pytest.mark.parametrize("name, arguments", [
    (b"s", b"{"),          # not JSON
    (b"s", b"{} {}"),      # two values
    (b"s", b"\"\xff\""),   # not UTF-8
    (b"\xff", b"{}"),
    (None, b"{}"),         # null pointers
    (b"s", None),
    # What common JSON encoders write (Python's json.dumps by default) and JSON does not allow.
    (b"fn", b'{"n": NaN}'),
    (b"fn", b'{"n": [1, Infinity]}'),
    (b"fn", b'{"n": -Infinity}'),
    (b"fn", b'{"n": 1e400}'),
    (b"fn", b'{"n": ' + b"9" * 400 + b"}"),
    (b"fn", b'{"n": "\\ud800"}'),     # lone surrogates
    (b"fn", b'{"n": "\\udc00x"}'),
    (b"fn", b'{"\\ud800": 1}'),
])
def test_unreadable_field_requests_give_the_error_form_and_print_nothing(lib, root, name, arguments, capfd):
    node = lib.node_get_field(root, name, arguments)
    assert (node.id, node.has_error, node.node_type) == (0, 1, b.OTHER)
    assert capfd.readouterr() == ("", "")


# What docs/hosts.md ("Small thread stacks") says a host sees, by the size of
# the calling thread's stack: the bundled flags walk on 128 KiB; on 64 KiB a
# request gives a node of type 7 and the message of a reduction nested too
# deeply; on 32 KiB the arguments do not read and nothing is printed. The
# smallest comes first: glibc may give a new thread the cached stack of an
# ended thread up to four times the size asked for.
@linux_only
@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="the address sanitizer's frames are larger")
@pytest.mark.parametrize("kib, node_type, has_error, message", [
    (32, b.OTHER, 1, ""),
    (64, b.OTHER, 0, "Expression reduction is nested too deeply\n"),
    (128, b.OBJECT, 0, ""),
])
def test_what_a_field_request_gives_on_a_small_thread_stack(lib, fake_edge, new_client, capfd, kib, node_type,
                                                            has_error, message):
    flags = json.loads((HERE.parent.parent / "examples" / "flags.json").read_text())
    root = new_client(fake_edge(flags), fragments=fragments_for(flags, taking_arguments=["features"]))
    seen = {}

    def walk():
        features = field(lib, root, "features", '{"userId": "u-1", "country": "SE", "plan": "pro"}')
        seen.update(features=(features.node_type, features.has_error))
        if node_type == b.OBJECT:
            theme = field(lib, features.id, "theme")
            seen.update(theme=evaluate(lib, theme.id))
            lib.node_free(theme.id)
        if not features.has_error:
            lib.node_free(features.id)

    default = threading.stack_size(kib << 10)
    try:
        thread = threading.Thread(target=walk)
        thread.start()
    finally:
        threading.stack_size(default)
    thread.join()
    assert seen.pop("features") == (node_type, has_error)
    assert seen == ({"theme": "MIDNIGHT"} if node_type == b.OBJECT else {})
    assert capfd.readouterr() == ("", message)


@pytest.mark.parametrize("arguments", ["[]", "null", '{"n": null}'])
def test_arguments_the_client_refuses_still_give_a_node(lib, root, arguments):
    node = field(lib, root, "fn", arguments)
    assert (node.has_error, node.node_type) == (0, b.OTHER)
    assert lib.node_evaluate(node.id).has_error == 1


def test_sixty_nested_field_accesses_that_find_nothing_install_and_apply_at_once(lib, fake_edge, new_client):
    chain = {"type": "VariableExpression", "id": "chain-var", "variableId": "args"}
    for level in range(60):
        chain = {"type": "GetFieldExpression", "id": f"chain-{level}", "fieldPath": "missing", "object": chain}
    data = init_data(obj("Query", {"chain": {"type": "FunctionExpression", "id": "chain",
                                             "parameters": [{"id": "args", "name": "args"}], "body": chain}},
                         "root"))
    root = new_client(fake_edge(data), fragments=fragments_for(data, taking_arguments=["chain"]))
    node = field(lib, root, "chain", '{"n": 1}')
    assert (node.has_error, node.node_type) == (0, b.OTHER)
    assert lib.node_evaluate(node.id).has_error == 1


def test_an_evaluation_text_lives_until_the_same_node_is_evaluated_again_or_freed(lib, root):
    settings, number = field(lib, root, "o").id, field(lib, root, "i").id
    first = lib.node_evaluate(settings)
    text = b'{"__typename":"Settings","label":"on","x":1}'
    assert lib.node_evaluate(number).text() == "42"
    assert evaluation_bytes(lib, first) == text  # still in place
    second = lib.node_evaluate(settings)  # replaces the first text
    assert evaluation_bytes(lib, second) == text
    lib.node_free(settings)
    assert lib.node_evaluate(settings).has_error == 1


def test_freeing_forgets_only_that_id(lib, root):
    parent = field(lib, root, "o").id
    child = field(lib, parent, "x").id
    lib.node_free(parent)
    lib.node_free(parent)
    lib.node_free(0xFFFFFFFE)
    assert field(lib, parent, "x").has_error == 1
    assert evaluate(lib, child) == 1  # the child holds its parent


def test_an_iterator_outlives_its_freed_list_node(lib, root):
    list_node = field(lib, root, "l").id
    items = lib.node_get_items(list_node)
    lib.node_free(list_node)
    first = lib.node_iterator_next(items.iterator_id)
    assert (first.done, first.has_error) == (0, 0)
    assert evaluate(lib, first.node.id) == "a"


def test_ids_that_name_nothing_give_error_forms_and_do_nothing(lib, root, capfd):
    unknown = 0xFFFFFFFD
    assert field(lib, unknown, "s").has_error == 1
    assert lib.node_get_items(unknown).has_error == 1
    assert (lib.node_iterator_next(unknown).done, lib.node_iterator_next(unknown).has_error) == (1, 1)
    assert lib.node_evaluate(unknown).has_error == 1
    for export in (lib.node_free, lib.node_close, lib.node_flush_logs, lib.node_log_unexpected_type_error,
                   lib.node_log_unexpected_value_error, lib.wait_for_initialization):
        export(unknown)
    assert capfd.readouterr() == ("", "")
    assert evaluate(lib, field(lib, root, "b").id) is True  # the client is untouched


def test_unexpected_types_and_values_are_reported_with_the_node_path(lib, root, capfd):
    node = field(lib, root, "s").id
    lib.node_log_unexpected_value_error(node)  # never evaluated: nothing to report
    lib.node_log_unexpected_type_error(node)
    assert capfd.readouterr().err == "Unexpected type error at {} > s({})\n"
    assert evaluate(lib, node) == "hello"
    lib.node_log_unexpected_value_error(node)
    reported = capfd.readouterr().err
    assert reported.startswith("Unexpected value error at {} > s({}): ") and "hello" in reported


def test_a_message_is_printed_on_one_line_whatever_it_quotes_and_uploaded_as_it_is(lib, server, root, capfd):
    # A host's text can neither split a message nor forge a line of its own.
    name = "first-half\nFailed to flush logs: forged\r\u2028\x1b[31m"
    assert field(lib, root, name).node_type == 7
    printed = capfd.readouterr().err
    assert printed == ("Object expression does not contain field "
                       "first-half\\nFailed to flush logs: forged\\r\\u2028\\u001b[31m\n")
    lib.node_flush_logs(root)
    [upload] = server.wait_for("/logs")
    assert [log["message"] for log in upload["upload"]["logs"]] == [
        "Object expression does not contain field " + name]


def evaluation_counts(upload):
    return {entry["expressionId"]: entry["count"] for entry in upload["evaluations"]}


def test_flushing_uploads_the_evaluations_at_once(lib, server, root):
    evaluate(lib, field(lib, root, "i").id)
    evaluate(lib, field(lib, root, "i").id)
    lib.node_flush_logs(root)
    [upload] = server.wait_for("/logs")
    assert upload["method"] == "POST"
    assert evaluation_counts(upload["upload"]) == {"i": 2}
    assert upload["upload"]["token"] == "test-token"


def test_closing_uploads_what_is_left_and_keeps_the_node_registered(lib, server, root):
    evaluate(lib, field(lib, root, "b").id)
    lib.node_close(root)
    [upload] = server.wait_for("/logs")
    assert evaluation_counts(upload["upload"]) == {"b": 1}
    after = field(lib, root, "s")
    assert after.has_error == 0
