"""Blocking calls against servers that never answer, stall or trickle: close
ends within its bound, flush and wait within the request timeout, freeing
the last node never waits, and none of them holds back another thread's
calls meanwhile. Bounds are asserted at twice their value, so nothing here
depends on tight timings."""

import json
import threading
import time

import pytest

import brevlon_ctypes as b
from conftest import KINDS, KINDS_FRAGMENTS, WAIT_SECONDS, create, evaluate, field, linux_only, server_options

# Host threads that call into the library at the same time.
pytestmark = linux_only

CLOSE_BOUND = 10  # seconds, as brevlon.h says
REQUEST_TIMEOUT = 60
# Far below any bound: what a call that waits on nothing may take on a busy machine.
PROMPT = 5


def timed(call, *arguments):
    start = time.monotonic()
    call(*arguments)
    return time.monotonic() - start


class Timed(threading.Thread):
    """Runs a call on a thread of its own and keeps how long it took."""

    def __init__(self, call, *arguments):
        super().__init__(daemon=True)
        self.call, self.arguments, self.seconds = call, arguments, None

    def run(self):
        self.seconds = timed(self.call, *self.arguments)


def client_with_records(lib, server, **options):
    """A client with data given at creation (so it records from the start)
    and one evaluation recorded for the logging endpoint."""
    root = create(lib, init_data=json.dumps(KINDS), fragments=KINDS_FRAGMENTS,
                  options=json.dumps(server_options(server, **options))).id
    child = field(lib, root, "i").id
    assert evaluate(lib, child) == 42
    lib.node_free(child)
    return root


def slowest_call_meanwhile(lib, root, busy):
    """Walks and evaluates another client while `busy` runs; the slowest call."""
    slowest = 0
    while busy.is_alive():
        start = time.monotonic()
        child = field(lib, root, "o").id
        evaluate(lib, child)
        lib.node_free(child)
        slowest = max(slowest, time.monotonic() - start)
        time.sleep(0.05)
    return slowest


@pytest.mark.parametrize("mode", ["silent", "stall", "trickle"])
def test_close_ends_within_its_bound_and_holds_back_no_other_client(lib, fake_edge, new_client, mode):
    healthy = new_client(fake_edge(KINDS), fragments=KINDS_FRAGMENTS)
    server = fake_edge(KINDS, misbehave={path: mode for path in ("/init", "/hash", "/logs")})
    root = client_with_records(lib, server, init_data_refresh_interval_ms=20, logs_flush_interval_ms=20)
    server.wait_for("/logs", complete=lambda r: True)  # the periodic flush now waits on the server
    closing = Timed(lib.node_close, root)
    closing.start()
    slowest = slowest_call_meanwhile(lib, healthy, closing)
    closing.join()
    lib.node_free(root)
    assert closing.seconds < 2 * CLOSE_BOUND
    assert slowest < PROMPT


def test_flush_and_wait_end_within_the_request_timeout_against_a_trickling_server(lib, fake_edge, new_client):
    healthy = new_client(fake_edge(KINDS), fragments=KINDS_FRAGMENTS)
    server = fake_edge(KINDS, misbehave={"/init": "trickle", "/logs": "trickle"})
    root = client_with_records(lib, server)
    flushing, waiting = Timed(lib.node_flush_logs, root), Timed(lib.wait_for_initialization, root)
    flushing.start()
    waiting.start()
    server.wait_for("/logs", complete=lambda r: True)
    slowest = slowest_call_meanwhile(lib, healthy, flushing)
    waiting.join(2 * REQUEST_TIMEOUT)
    # A second root on the same client is served while both block.
    assert slowest < PROMPT
    assert flushing.seconds < 2 * REQUEST_TIMEOUT
    assert waiting.seconds is not None and waiting.seconds < 2 * REQUEST_TIMEOUT
    assert timed(lib.node_close, root) < 2 * CLOSE_BOUND
    lib.node_free(root)


def test_calls_on_a_client_go_on_while_a_thread_waits_for_its_data(lib, fake_edge):
    server = fake_edge(KINDS, hold_init=True)
    root = create(lib, fragments=KINDS_FRAGMENTS, options=json.dumps(server_options(server))).id
    waiting = Timed(lib.wait_for_initialization, root)
    try:
        server.wait_for("/init")
        waiting.start()
        time.sleep(0.3)  # for the waiter to be inside the call
        started = time.monotonic()
        node = field(lib, root, "i")
        assert time.monotonic() - started < PROMPT
        assert node.node_type == b.OTHER  # no data yet
        lib.node_free(node.id)
        assert waiting.is_alive()
    finally:
        server.release_init()
        waiting.join(WAIT_SECONDS)
    assert not waiting.is_alive()
    node = field(lib, root, "i")
    assert node.node_type == b.INT  # the fetch installed the data
    lib.node_free(node.id)
    lib.node_close(root)
    lib.node_free(root)


def test_freeing_the_last_node_never_waits_and_shuts_the_client_down(lib, fake_edge):
    server = fake_edge(KINDS, misbehave={"/logs": "silent"})
    root = client_with_records(lib, server, init_data_refresh_interval_ms=20)
    server.wait_for("/hash", count=2)
    items_node = field(lib, root, "l").id
    items = lib.node_get_items(items_node)
    lib.node_free(root)
    lib.node_free(items_node)  # the iterator still reaches the client
    item_ids = []
    step = lib.node_iterator_next(items.iterator_id)
    while not step.done:  # the end frees the iterator
        item_ids.append(step.node.id)
        step = lib.node_iterator_next(items.iterator_id)
    for item in item_ids[:-1]:
        lib.node_free(item)
    assert not [r for r in server.requests if r["path"] == "/logs"]
    assert timed(lib.node_free, item_ids[-1]) < PROMPT  # the last of the client
    upload = server.wait_for("/logs")[0]["upload"]
    assert upload["evaluations"], upload  # the final flush, on a thread of its own
    checks = len([r for r in server.requests if r["path"] == "/hash"])
    time.sleep(1)
    assert len([r for r in server.requests if r["path"] == "/hash"]) <= checks + 1
