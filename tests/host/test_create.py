"""`create` as a host calls it: what it reads from each of its six texts, what
it prints when it fails, and what the client then asks of the edge server."""

import json

import pytest

import brevlon_ctypes as b
from conftest import KINDS, create, field, server_options

PREFIX = "error creating source node: "
MISSING_TOKEN = "brevlon token environment variable must be set if token is not supplied"


def assert_error_form(node):
    assert (node.id, node.has_error, node.node_type) == (0, 1, b.OTHER)
    assert bytes(node)[4:8] == b"\x01\x00\x00\x00" and bytes(node)[12:] == bytes(512)


@pytest.mark.parametrize("arguments, message", [
    ({"variables": "{} {}"}, "trailing characters at line 1 column 4"),
    ({"variables": ""}, "EOF while parsing a value"),
    ({"variables": b'"\xff"'}, "invalid UTF-8 sequence at byte 1"),
    ({"init_data": b"\xc3"}, "incomplete UTF-8 sequence at byte 0"),
    ({"token": b"t\xed\xa0\x80"}, "invalid UTF-8 sequence at byte 1"),
    ({"query": '{"type": "StoredQuery"}'}, "missing field `id`"),
    ({"query": '["StoredQuery"]'}, "invalid length 0, expected struct StoredQuery with 1 element"),
    ({"query": '{"type": "Other"}'}, "unknown variant `Other`, expected `GraphqlQuery` or `StoredQuery`"),
    ({"query": "null"}, "invalid type: null, expected internally tagged enum InitQuery"),
    ({"fragments": b"\xff"}, "invalid UTF-8 sequence at byte 0"),
    ({"options": '{"language": "cobol"}'}, "unknown variant `cobol`, expected one of `python`, `rust`, `go`"),
    ({"options": '{"branch_name": null, "branch_name": "b"}'}, "duplicate field `branch_name`"),
    ({"options": "[null, 5]"}, "invalid length 2, expected struct InnerInitializeOptions with 6 elements"),
    ({"options": '{"logs_flush_interval_ms": 1.5}'}, "invalid type: floating point `1.5`"),
    ({"options": "[]", "query": "[]"}, "missing field `type`"),  # the query is read first
    ({"variables": None}, "the variables argument is a null pointer"),
    ({"query": None}, "the query argument is a null pointer"),
    ({"fragments": None}, "the fragments argument is a null pointer"),
    ({"options": None}, "the options argument is a null pointer"),
])
def test_unreadable_arguments_print_one_line_and_start_nothing(lib, capfd, arguments, message):
    assert_error_form(create(lib, **arguments))
    out, err = capfd.readouterr()
    assert out.startswith(PREFIX) and message in out and out.count("\n") == 1 and out.endswith("\n")
    assert err == ""


@pytest.mark.parametrize("arguments, message", [
    ({"token": None}, MISSING_TOKEN),
    ({"fragments": "[]"}, "failed to deserialize from JSON: invalid type: sequence"),
    ({"init_data": "{}"}, "failed to deserialize from JSON: missing field `reducedExpression`"),
])
def test_a_client_that_cannot_be_made_is_reported_on_both_streams(lib, capfd, arguments, message):
    assert_error_form(create(lib, **arguments))
    out, err = capfd.readouterr()
    assert out.startswith(PREFIX + message) and out.count("\n") == 1
    assert err == "Failed to initialize SDK: " + out[len(PREFIX):]


@pytest.fixture
def create_and_fetch(lib, fake_edge):
    """Creates a client with the server's URLs laid under `options` and
    returns the "/init" request it sends (with a "branch" when `branched`)."""
    def run(options=None, options_text=None, branched=False, **arguments):
        server = fake_edge(KINDS)
        text = options_text(server) if options_text else json.dumps(server_options(server, **(options or {})))
        root = create(lib, options=text, **arguments)
        assert root.has_error == 0
        try:
            last_parameter = "branch" if branched else "body"
            [request] = server.wait_for("/init", complete=lambda r: last_parameter in r["parameters"])
        finally:
            lib.node_close(root.id)
            lib.node_free(root.id)
        parameters = request["parameters"]
        return {**parameters, "body": json.loads(parameters["body"])}
    return run


@pytest.mark.parametrize("options, sdk_type", [
    ({"language": "python"}, "python"),
    ({"language": {"go": None}}, "go"),
    ({"language": None}, "rust"),
    ({"unknown_option": [1, {"x": None}]}, "python"),
])
def test_the_language_option_names_the_host_to_the_edge(create_and_fetch, options, sdk_type):
    assert create_and_fetch(options)["body"]["sdkType"] == sdk_type


def test_options_as_an_array_of_six(create_and_fetch):
    sent = create_and_fetch(options_text=lambda s: json.dumps(["main", 0, 0, "go", s.url, s.url]), branched=True)
    assert (sent["branch"], sent["body"]["sdkType"]) == ("main", "go")


def test_no_branch_is_sent_unless_one_is_given(create_and_fetch):
    assert "branch" not in create_and_fetch()
    assert create_and_fetch({"branch_name": "feature/x"}, branched=True)["branch"] == "feature/x"


def test_the_query_and_the_variables_travel_in_the_body(create_and_fetch):
    sent = create_and_fetch(query='["GraphqlQuery", "{ flags }"]', variables='{"userId": "u1", "n": [1, 2.5]}')
    assert sent["body"]["query"] == {"code": "{ flags }", "type": "GraphqlQuery"}
    assert sent["body"]["variables"] == {"n": [1, 2.5], "userId": "u1"}


def test_the_token_argument_wins_and_the_environment_stands_in(create_and_fetch, monkeypatch):
    monkeypatch.setenv("BREVLON_TOKEN", "from-environment")
    assert create_and_fetch(token="given")["token"] == "given"
    assert create_and_fetch(token="")["token"] == ""
    assert create_and_fetch(token=None)["token"] == "from-environment"


def test_initialization_data_given_to_create_serve_before_any_fetch(lib, fake_edge):
    server = fake_edge(KINDS, hold_init=True)
    root = create(lib, init_data=json.dumps(KINDS), options=json.dumps(server_options(server)))
    try:
        node = field(lib, root.id, "i")
        assert (node.has_error, node.node_type) == (0, b.INT)
    finally:
        server.release_init()
        lib.node_close(root.id)
        lib.node_free(root.id)


@pytest.mark.parametrize("option", ["edge_base_url", "remote_logging_base_url"])
@pytest.mark.parametrize("base_url", [
    "127.0.0.1:{port}",            # no scheme: must not fall back to plain http
    "localhost:{port}/v1",         # "localhost" read as a scheme
    "edge.example.com/v1",
    "ftp://127.0.0.1:{port}",
    "file:///tmp/edge",
    "http://",
    "",
])
def test_a_base_url_that_is_not_http_or_https_fails_create_naming_the_option(lib, capfd, fake_edge, option,
                                                                              base_url):
    server = fake_edge(KINDS)
    port = server.url.rsplit(":", 1)[1]
    options = server_options(server, **{option: base_url.format(port=port)}, init_data_refresh_interval_ms=10)
    assert_error_form(create(lib, token="SECRET-TOKEN", options=json.dumps(options)))
    out, err = capfd.readouterr()
    assert out == PREFIX + f"failed to initialize context: {option} is not an absolute http or https URL\n"
    assert "SECRET" not in out + err
    assert server.requests == []


def test_spaces_controls_tabs_and_newlines_around_and_in_a_base_url_are_removed(create_and_fetch):
    sent = create_and_fetch(options_text=lambda s: json.dumps(server_options(
        s, edge_base_url=" \t" + s.url[:10] + "\n" + s.url[10:] + "\r\n\x01",
        remote_logging_base_url="\x00" + s.url + " ")))
    assert sent["token"] == "test-token"
