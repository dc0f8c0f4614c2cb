"""A process's first `create` that runs out of memory leaves nothing failed.
With every allocation of the host's thread from the k-th on failing, the
first `create` of a fresh process (the one that sets up what the process
has one of: libcurl, the IDNA converter, the library's threads) fails with
"out of memory" as its reason; the next one, with memory to spare, works
and fetches through a base URL that needs the IDNA converter. No printed
text names a C++ exception, a text that hosts are not told of, or a valid
base URL as invalid."""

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


def non_ascii_url(edge):
    """The edge's loopback URL with fullwidth digits, which only the IDNA
    converter maps to "127": a base URL that needs it and still names the
    server on this machine, so that nothing is resolved."""
    return edge.url.replace("127", "\uff11\uff12\uff17", 1)


def first_create_failing(url, k):
    """freeing_host's first-create-failing with allocations failing from the
    k-th on: (k, exit status, stdout, stderr)."""
    process = subprocess.run(
        [os.environ["BREVLON_FREEING_HOST"], "first-create-failing", url, url, json.dumps(KINDS), KINDS_FRAGMENTS,
         "s", "1", str(k)],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="backslashreplace",
        timeout=WAIT_SECONDS * 2, env={**program_environment(), "LD_PRELOAD": FAILING_MALLOC})
    return k, process.returncode, process.stdout, process.stderr


def sweep(url, ks):
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        return list(pool.map(lambda k: first_create_failing(url, k), ks))


def failed_allocations(stdout):
    last = [line for line in stdout.splitlines() if line.startswith("last exit handler: ")]
    assert last, stdout
    return int(last[-1].split()[3])


@needs_failing_malloc
def test_the_create_after_a_first_one_that_ran_out_of_memory_works(fake_edge):
    edge = fake_edge(FETCHED)
    url = non_ascii_url(edge)
    outcomes = sweep(url, range(1, 121))
    # Then every 25th, a batch at a time, until a first create meets no
    # failure: it has made all its allocations.
    k = 120
    while all(failed_allocations(stdout) > 0 for _, _, stdout, _ in outcomes[-8:]):
        assert k < 100_000, "the first create never ends its allocations"
        batch = range(k + 25, k + 25 * 9, 25)
        outcomes += sweep(url, batch)
        k = batch[-1]
    for k, status, stdout, stderr in outcomes:
        context = f"allocation {k}: status {status}\n{stdout}\n{stderr[-3000:]}"
        assert status == 0, context
        for text in NEVER_PRINTED:
            assert text not in stdout + stderr, context
        lines = stdout.splitlines()
        failed = [line[len(CREATE_FAILED):] for line in lines if line.startswith(CREATE_FAILED)]
        if failed_allocations(stdout) == 0:
            assert "first create: made" in lines and not failed, context
        if "first create: failed" in lines:
            # "out of memory", or that reason after the context it failed in
            assert len(failed) == 1 and (failed[0] == "out of memory" or failed[0].endswith(": out of memory")), \
                context
        else:
            assert not failed, context
        assert 'fetched s: "fetched"' in lines, context
    assert "first create: failed" in outcomes[0][2].splitlines(), "no first create ran out of memory"
