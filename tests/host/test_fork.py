"""Children forked while the parent's threads work inside the libraries
under the library (libcurl's global set-up, OpenSSL in a TLS exchange):
the fork waits until those threads are out, so no child finds a lock of
theirs held, and every child can make and use an https client of its own
(fork_host.c; its https requests meet a plain HTTP server and fail in the
handshake, after OpenSSL has done its work). And the host's own fork
handlers, run while the library's gate is closed, may call the library."""

import json
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest

import brevlon_ctypes as b
from conftest import KINDS, KINDS_FRAGMENTS, WAIT_SECONDS, linux_only, program_environment

pytestmark = [
    linux_only,
    pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                       reason="the address sanitizer's allocator keeps a lock a parent thread held at the fork, "
                              "and a child can hang in it whatever the library does"),
]


def run_fork_host(mode, edge, count):
    process = subprocess.run(
        [os.environ["BREVLON_FORK_HOST"], mode, b.library_path(), edge.url, json.dumps(KINDS), KINDS_FRAGMENTS, "s",
         str(count)],
        capture_output=True, text=True, errors="backslashreplace", env=program_environment(),
        timeout=WAIT_SECONDS * 2)
    assert process.returncode == 0, process.stderr[-3000:]
    return process


def children_in(stdout):
    """The exit status of each child ("hung" for one that did not end)."""
    lines = [line for line in stdout.splitlines() if line.startswith("children:")]
    assert len(lines) == 1, stdout
    return lines[0].split()[1:]


def children_of(mode, edge, count):
    """The children of fork_host in MODE, and its standard error."""
    process = run_fork_host(mode, edge, count)
    return children_in(process.stdout), process.stderr


@pytest.mark.parametrize("mode", ["inside-setup", "inside-tls"])
def test_a_fork_waits_until_the_thread_inside_a_library_call_is_out(fake_edge, mode):
    # The thread is held inside OpenSSL until the fork has begun: a child
    # made at once would find its locks held (and exits with 3).
    children, stderr = children_of(mode, fake_edge(KINDS), 0)
    assert children == ["0"], stderr[-3000:]


def test_children_forked_while_the_parents_threads_create_clients_can_use_the_library(fake_edge):
    count = 6
    children, stderr = children_of("beside-churn", fake_edge(KINDS), count)
    assert children == ["0"] * count, stderr[-3000:]


def test_children_forked_into_the_first_create_can_use_the_library(fake_edge):
    edge = fake_edge(KINDS)
    delays_ms = [delay for delay in range(0, 21, 2) for _ in range(2)]
    with ThreadPoolExecutor(8) as pool:
        outcomes = list(pool.map(lambda delay: children_of("first-create", edge, delay), delays_ms))
    assert [children for children, _ in outcomes] == [["0"]] * len(delays_ms)


def test_children_forked_beside_https_clients_can_use_the_library(fake_edge):
    count = 40
    children, stderr = children_of("beside-https", fake_edge(KINDS), count)
    assert children == ["0"] * count, stderr[-3000:]


def test_fork_handlers_the_host_registered_before_loading_the_library_may_call_it(fake_edge):
    # Registered before the library was loaded, the host's prepare handler
    # runs once the library holds its threads back, and its parent and
    # child handlers before the library lets them go or counts the child.
    # Each flushes a client of the parent's and creates a client through
    # IDNA; the child's also frees the parent's client. The flush in the
    # parent waits for the library's threads, held back at most the fork's
    # bound of 1 second: the margin is for a loaded machine.
    count = 4
    process = run_fork_host("handlers", fake_edge(KINDS), count)
    assert children_in(process.stdout) == ["0"] * count, process.stderr[-3000:]
    took = [line.split(": ") for line in process.stdout.splitlines() if not line.startswith("children:")]
    assert sorted(name for name, _ in took) == ["child"] * count + ["creates failed", "parent", "prepare"], took
    assert ["creates failed", "0"] in took
    assert all(int(ms) < 5000 for name, ms in took if name != "creates failed"), took
