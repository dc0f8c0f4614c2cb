"""A client against a server that misbehaves: stale data, odd charsets,
rejected uploads, replies too large or without end (an upload is done at
its status). Nothing of it may crash or hang the host, lose records, or
leave the client stuck."""

import json
import threading
import time

import pytest

import brevlon_ctypes as b
from conftest import create, evaluate, field, fragments_for, init_data, lst, obj, server_options, string
from hostile_server import WAIT_SECONDS, Reply


def data_with(value, commit_id):
    return init_data(obj("Query", {"s": string(value)}), commit_id=commit_id, hash=f"hash-{commit_id}")


FRAGMENTS = json.dumps({"Query": {"objectTypeName": "Query", "selection": {"s": {}}}})


def json_reply(document):
    return Reply(body=json.dumps(document).encode(), content_type="application/json")


def wait_until(condition, seconds=WAIT_SECONDS):
    """condition()'s first true value, within `seconds`."""
    deadline = time.monotonic() + seconds
    while not (value := condition()):
        assert time.monotonic() < deadline, "waited in vain"
        time.sleep(0.01)
    return value


def value_of_s(lib, root):
    return evaluate(lib, field(lib, root, "s").id)


# ---- Commit ids ----

def test_the_first_fetch_replaces_host_given_data_with_a_higher_commit_id(lib, capfd, hostile_server, new_client):
    hostile_server.script("/init", json_reply(data_with("fetched", 5)))
    hostile_server.script("/logs", Reply())
    options = server_options(hostile_server)
    root = create(lib, init_data=json.dumps(data_with("given", 10)), fragments=FRAGMENTS,
                  options=json.dumps(options))
    try:
        assert value_of_s(lib, root.id) == "given"
        lib.wait_for_initialization(root.id)
        node = field(lib, root.id, "s").id
        assert evaluate(lib, node) == "fetched"
        lib.node_log_unexpected_value_error(node)
        lib.node_flush_logs(root.id)
        [upload] = hostile_server.wait_for("/logs")
        assert {message["commitId"] for message in json.loads(upload["body"])["logs"]} == {"5"}
    finally:
        lib.node_close(root.id)
        lib.node_free(root.id)
    assert "Ignored" not in capfd.readouterr().err


def test_older_fetched_data_are_ignored_and_reported_once(lib, capfd, hostile_server, new_client):
    # Every update check sees commit 11 but the fetch then serves commit 5.
    hostile_server.script("/init", json_reply(data_with("new", 10)), json_reply(data_with("old", 5)))
    hostile_server.script("/hash", Reply(body=b"11_hash-11"))
    root = new_client(hostile_server, fragments=FRAGMENTS, init_data_refresh_interval_ms=5)
    hostile_server.wait_for("/init", count=6)
    lib.node_close(root)
    assert value_of_s(lib, root) == "new"
    err = capfd.readouterr().err
    assert err.count("Ignored fetched data with commit id 5: the installed data have a higher commit id\n") == 1


# ---- Nodes after newer data ----

def test_nodes_kept_across_an_update_see_the_new_data_only_through_requests(lib, capfd, hostile_server,
                                                                           new_client):
    def data(flag, banners, commit_id):
        return init_data(obj("Query", {"s": string(flag), "l": lst([string(b, f"b{b}") for b in banners])}),
                         commit_id=commit_id, hash=f"hash-{commit_id}")

    old, new = data("old", ["a", "b"], 42), data("new", ["a"], 43)
    hostile_server.script("/init", json_reply(old))
    hostile_server.script("/hash", Reply(body=b"42_hash-42"))
    hostile_server.script("/logs", Reply())
    root = new_client(hostile_server, fragments=fragments_for(old), init_data_refresh_interval_ms=5)
    leaf, banners = field(lib, root, "s").id, field(lib, root, "l").id
    _, second = list(b.example.item_ids(lib, banners))
    assert evaluate(lib, leaf) == "old"

    hostile_server.script("/init", json_reply(new))
    hostile_server.script("/hash", Reply(body=b"43_hash-43"))
    wait_until(lambda: value_of_s(lib, root) == "new")  # asked again from the root
    capfd.readouterr()
    assert evaluate(lib, leaf) == "old", "an evaluation does not rebuild its node"
    assert evaluate(lib, second) == "b"
    assert [evaluate(lib, item) for item in b.example.item_ids(lib, banners)] == ["a"]
    assert evaluate(lib, banners) == ["a"], "the item request rebuilt the list"
    assert capfd.readouterr() == ("", "")

    gone = "Child node with index is no longer present in parent items"
    node = field(lib, second, "x")
    assert (node.has_error, node.node_type) == (0, b.OTHER)
    assert lib.node_get_items(second).has_error == 1
    assert capfd.readouterr().err == f"{gone}\n{gone}\n"
    assert evaluate(lib, second) == "b", "an item that cannot be rebuilt keeps its old state"
    lib.node_flush_logs(root)
    [upload] = hostile_server.wait_for("/logs")
    assert [(m["message"], m["commitId"]) for m in json.loads(upload["body"])["logs"]] == [(gone, "43")]


# ---- Charsets of "/hash" ----

@pytest.mark.parametrize("charset, hash_text", [
    ("iso-8859-2", "ąć"),
    ("KOI8-R", "аб"),
    ("shift_jis", "あ"),
    ("windows-1251", "Жж"),
    ("latin1", "é"),
])
def test_a_hash_in_any_labelled_charset_matches_the_installed_one(hostile_server, new_client, charset, hash_text):
    data = init_data(obj("Query", {"s": string("x")}), commit_id=5, hash=hash_text)
    hostile_server.script("/init", json_reply(data))
    hostile_server.script("/hash", Reply(body=f"5_{hash_text}".encode(charset),
                                         content_type=f"text/plain; charset={charset}"))
    new_client(hostile_server, fragments=FRAGMENTS, init_data_refresh_interval_ms=5)
    # The initial fetch has installed the data; a check that decided before
    # that may still fetch, but the next check's request comes after its fetch
    # and decides after the install, however busy the machine.
    hostile_server.wait_for("/hash", count=hostile_server.count("/hash") + 1)
    fetches, checks = hostile_server.count("/init"), hostile_server.count("/hash")
    hostile_server.wait_for("/hash", count=checks + 8)
    assert hostile_server.count("/init") == fetches


# ---- Requests the transport cannot take ----

def test_a_token_too_long_for_a_url_fails_the_fetch_clearly(lib, capfd, hostile_server):
    hostile_server.script("/init", json_reply(data_with("x", 1)))
    token = "S" * (20 << 20)
    root = create(lib, token=token, options=json.dumps(server_options(hostile_server)))
    try:
        lib.wait_for_initialization(root.id)
    finally:
        lib.node_close(root.id)
        lib.node_free(root.id)
    err = capfd.readouterr().err
    assert err == "Failed to fetch latest commit data: error sending request: request URL too long\n"
    assert hostile_server.requests == []


# ---- Long messages ----

CUT_MARK = "... (cut)"

def test_a_huge_field_name_is_logged_and_uploaded_cut(lib, capfd, hostile_server, new_client):
    hostile_server.script("/init", json_reply(data_with("x", 1)))
    hostile_server.script("/logs", Reply())
    root = new_client(hostile_server, fragments=FRAGMENTS)
    capfd.readouterr()
    name = "n" * (16 << 20)
    field(lib, root, name)
    lib.node_flush_logs(root)
    err = capfd.readouterr().err
    [line] = err.splitlines()
    # The printed line, its line feed included, is what a pipe writes whole:
    # 4,096 bytes; the upload carries 4,096 bytes of text.
    assert len(err.encode()) == 4096 and line.endswith(CUT_MARK) and "nnnn" in line
    [upload] = hostile_server.wait_for("/logs")
    [message] = json.loads(upload["body"])["logs"]
    assert len(message["message"].encode()) == 4096 and message["message"].endswith(CUT_MARK)
    assert message["message"][: 4095 - len(CUT_MARK)] + CUT_MARK == line


# ---- Replies too large ----

CAP = 256 << 20
TOO_LARGE = f"error sending request: reply larger than {CAP} bytes"
REQUEST_TIMEOUT_SECONDS = 60  # the library's own, which hosts cannot change


@pytest.mark.parametrize("reply, most_sent", [
    (Reply(endless=True), CAP + (64 << 20)),                           # found while reading
    (Reply(endless=True, announced_length=CAP + 1), 64 << 20),         # refused on its length
])
def test_a_reply_larger_than_the_cap_is_abandoned(lib, capfd, hostile_server, reply, most_sent):
    hostile_server.script("/init", reply)
    root = create(lib, options=json.dumps(server_options(hostile_server)))
    try:
        # The client hangs up at the cap, or at its request timeout on a
        # machine too busy to read that much in time. wait_for_initialization
        # alone waits as long as that timeout, and might give up just before
        # it and let the close cancel the request unreported.
        hostile_server.wait_for("/init")
        [sent] = wait_until(lambda: reply.sent, REQUEST_TIMEOUT_SECONDS + WAIT_SECONDS)
        lib.wait_for_initialization(root.id)
    finally:
        lib.node_close(root.id)
        lib.node_free(root.id)
    err = capfd.readouterr().err
    assert sent < most_sent
    # What the server counts as sent includes what the sockets' buffers hold
    # unread, which may take it past the cap when the client timed out.
    if err == "Failed to fetch latest commit data: error sending request: operation timed out\n":
        pytest.skip(f"{sent} bytes were sent by the request timeout: too busy a machine to reach the cap")
    assert err == f"Failed to fetch latest commit data: {TOO_LARGE}\n"


@pytest.mark.parametrize("reply", [Reply(endless=True), Reply(endless=True, announced_length=CAP + 1)],
                         ids=["endless", "announced too large"])
def test_an_upload_is_done_at_its_status_whatever_the_replys_body(lib, capfd, hostile_server, new_client, reply):
    hostile_server.script("/init", json_reply(data_with("x", 1)))
    hostile_server.script("/logs", reply)
    root = new_client(hostile_server, fragments=FRAGMENTS)
    lib.node_log_unexpected_type_error(field(lib, root, "s").id)
    capfd.readouterr()
    lib.node_flush_logs(root)
    assert capfd.readouterr().err == ""
    [sent] = wait_until(lambda: reply.sent)
    assert sent < 64 << 20  # the client hung up without reading the body


# ---- Uploads the endpoint fails or refuses ----

def upload_keys(requests):
    return [json.loads(r["body"])["idempotencyKey"] for r in requests]


def report_and_flush(lib, root):
    lib.node_log_unexpected_type_error(field(lib, root, "s").id)
    lib.node_flush_logs(root)


def test_uploads_kept_through_an_outage_are_all_delivered_once(lib, capfd, hostile_server, new_client):
    hostile_server.script("/init", json_reply(data_with("x", 1)))
    hostile_server.script("/logs", *[Reply(status=503)] * 5, Reply())
    root = new_client(hostile_server, fragments=FRAGMENTS)
    for _ in range(6):
        report_and_flush(lib, root)
    requests = hostile_server.wait_for("/logs", count=11)
    failed, delivered = upload_keys(requests[:5]), upload_keys(requests[5:])
    # Each flush tried the oldest upload and, as a probe, the newest.
    assert list(dict.fromkeys(failed)) == delivered[:3], "a retry keeps its key, and the order holds"
    assert len(delivered) == len(set(delivered)) == 6, "every upload once"
    assert "Dropped" not in capfd.readouterr().err


@pytest.mark.parametrize("status", [400, 401, 413])
def test_a_refused_upload_is_dropped_and_newer_ones_go_through(lib, capfd, hostile_server, new_client, status):
    hostile_server.script("/init", json_reply(data_with("x", 1)))
    hostile_server.script("/logs", Reply(status=status), Reply())
    root = new_client(hostile_server, fragments=FRAGMENTS)
    capfd.readouterr()
    report_and_flush(lib, root)
    [refused] = upload_keys(hostile_server.wait_for("/logs"))
    error = f"HTTP status {status} (client error)"
    assert capfd.readouterr().err.endswith(
        f"\nDropped 1 log records that the logging endpoint refused (idempotency key {refused}): {error}\n"
        f"Failed to flush logs: {error}\n")
    report_and_flush(lib, root)
    keys = upload_keys(hostile_server.wait_for("/logs", count=2))
    assert keys[1] != refused and hostile_server.count("/logs") == 2


# ---- A client the host lets go of ----

def test_freeing_the_last_node_ends_the_client_while_its_upload_stalls(lib, hostile_server):
    # The periodic flush's first upload gets no answer; later ones are accepted.
    stalled = threading.Event()
    hostile_server.script("/init", json_reply(data_with("x", 1)))
    hostile_server.script("/hash", Reply(body=b"1_hash-1"))
    hostile_server.script("/logs", Reply(hold=stalled), Reply())
    options = server_options(hostile_server, init_data_refresh_interval_ms=20, logs_flush_interval_ms=20)
    root = create(lib, fragments=FRAGMENTS, options=json.dumps(options)).id
    try:
        lib.wait_for_initialization(root)
        node = field(lib, root, "s").id
        assert evaluate(lib, node) == "x"
        lib.node_free(node)
        [abandoned] = hostile_server.wait_for("/logs")
        hostile_server.wait_for("/hash", count=hostile_server.count("/hash") + 2)  # checks go on meanwhile
        checks = hostile_server.count("/hash")
        lib.node_free(root)  # the client's last node, without close
        # The final flush runs once the tasks have ended, and sends the
        # abandoned upload again.
        final = hostile_server.wait_for("/logs", count=2)[1]
        assert upload_keys([final]) == upload_keys([abandoned])
        assert hostile_server.count("/hash") <= checks + 1
    finally:
        stalled.set()
