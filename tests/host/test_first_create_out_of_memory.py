"""A process's first `create` that runs out of memory leaves nothing failed.
With the k-th allocation of the host's thread failing, alone or with every
one after it, the first `create` of a fresh process (the one that sets up
what the process has one of: libcurl, the IDNA converter, the library's
threads) fails with "out of memory" as its reason, on standard output and
in its "Failed to initialize SDK: " line on standard error, whichever layer
ran out; only a thread that could not start keeps the system's text. The
next one, with memory to spare, works and fetches through a base URL that
needs the IDNA converter. No printed text names a C++ exception, a text
that hosts are not told of, or a valid base URL as invalid."""

import concurrent.futures
import copy
import json
import os
import subprocess

import pytest

from conftest import KINDS, KINDS_FRAGMENTS, WAIT_SECONDS, linux_only, program_environment

pytestmark = linux_only

FAILING_MALLOC = os.environ.get("BREVLON_FAILING_MALLOC")
needs_failing_malloc = pytest.mark.skipif(not FAILING_MALLOC, reason="the sanitizers' runtimes own malloc")

# The edge serves KINDS with another value of "s", so that a client made
# from KINDS shows whether its fetch arrived.
FETCHED = copy.deepcopy(KINDS)
FETCHED["reducedExpression"]["fields"]["s"]["value"] = "fetched"

NEVER_PRINTED = ("std::bad_alloc", "cannot create an HTTP client", "is not an absolute http or https URL",
                 "terminate called")
CREATE_FAILED = "error creating source node: "
SDK_FAILED = "Failed to initialize SDK: "
# A create's reasons: out of memory, or glibc's text for a thread that could
# not start (EAGAIN, which a thread limit gives too), a task's or the
# sender's.
REASONS = ("out of memory", "failed to initialize context: Resource temporarily unavailable",
           "failed to initialize context: error sending request: Resource temporarily unavailable")
# The host's own line for a failed create, and the report of a client that
# was made and let go at once because its root could not be registered: its
# final flush ran out of memory too.
OTHER_ERROR_LINES = ("create failed", "Failed to flush logs: out of memory")
# The allocations at the end of the first create, which set up the client
# (its threads, the sender) and register its root, each fail in
# a run of their own.
LAST_ALLOCATIONS = 250


def non_ascii_url(edge):
    """The edge's loopback URL with fullwidth digits, which only the IDNA
    converter maps to "127": a base URL that needs it and still names the
    server on this machine, so that nothing is resolved."""
    return edge.url.replace("127", "\uff11\uff12\uff17", 1)


def first_create_failing(mode, url, k):
    """freeing_host's `mode` with the k-th allocation failing (and with
    first-create-failing every one after it): (k, exit status, stdout,
    stderr)."""
    process = subprocess.run(
        [os.environ["BREVLON_FREEING_HOST"], mode, url, url, json.dumps(KINDS), KINDS_FRAGMENTS, "s", "1", str(k)],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="backslashreplace",
        timeout=WAIT_SECONDS * 2, env={**program_environment(), "LD_PRELOAD": FAILING_MALLOC})
    return k, process.returncode, process.stdout, process.stderr


def sweep(mode, url, ks):
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        return list(pool.map(lambda k: first_create_failing(mode, url, k), ks))


def failed_allocations(stdout):
    last = [line for line in stdout.splitlines() if line.startswith("last exit handler: ")]
    assert last, stdout
    return int(last[-1].split()[3])


@needs_failing_malloc
@pytest.mark.parametrize("mode", ["first-create-failing", "first-create-failing-once"])
def test_the_create_after_a_first_one_that_ran_out_of_memory_works(fake_edge, mode):
    edge = fake_edge(FETCHED)
    url = non_ascii_url(edge)
    outcomes = sweep(mode, url, range(1, 121))
    # Then every 25th, a batch at a time, until a first create meets no
    # failure: it has made all its allocations.
    k = 120
    while all(failed_allocations(stdout) > 0 for _, _, stdout, _ in outcomes[-8:]):
        assert k < 100_000, "the first create never ends its allocations"
        batch = range(k + 25, k + 25 * 9, 25)
        outcomes += sweep(mode, url, batch)
        k = batch[-1]
    end = min(k for k, _, stdout, _ in outcomes if failed_allocations(stdout) == 0)
    swept = {k for k, _, _, _ in outcomes}
    outcomes += sweep(mode, url, [k for k in range(max(1, end - LAST_ALLOCATIONS), end) if k not in swept])
    for k, status, stdout, stderr in outcomes:
        context = f"allocation {k}: status {status}\n{stdout}\n{stderr[-3000:]}"
        assert status == 0, context
        for text in NEVER_PRINTED:
            assert text not in stdout + stderr, context
        lines = stdout.splitlines()
        failed = [line[len(CREATE_FAILED):] for line in lines if line.startswith(CREATE_FAILED)]
        error_lines = stderr.splitlines()
        reported = [line[len(SDK_FAILED):] for line in error_lines if line.startswith(SDK_FAILED)]
        assert all(line.startswith(SDK_FAILED) or line in OTHER_ERROR_LINES for line in error_lines), context
        if failed_allocations(stdout) == 0:
            assert "first create: made" in lines and not failed, context
        if "first create: failed" in lines:
            # one reason, the same on both streams
            assert len(failed) == 1 and failed[0] in REASONS and reported == failed, context
        else:
            assert not failed and not reported, context
        assert 'fetched s: "fetched"' in lines, context
    failed_at = [k for k, _, stdout, _ in outcomes if "first create: failed" in stdout.splitlines()]
    assert any(k <= 120 for k in failed_at) and any(k >= end - LAST_ALLOCATIONS for k in failed_at), \
        "no first create ran out of memory at its start or in setting up its client"
