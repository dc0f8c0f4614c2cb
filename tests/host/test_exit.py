"""A host process that ends while its clients' background threads work:
exit_host.c returns from `main` at a chosen moment while an update check
fetches data that change every few milliseconds and another thread creates
and frees clients, and an exit handler keeps the process exiting for a while
as the library's threads go on. Whatever those threads use must still be
there: a crash, a sanitizer report (in a sanitizer build) or a message made
of freed memory fails the run."""

import json
import os
import re
import subprocess

from conftest import KINDS, WAIT_SECONDS, boolean, fragments_for, init_data, integer, linux_only, obj, \
    program_environment, string

pytestmark = linux_only

# A node of every type the host can see, a split and an update of an object
# that the fragments do not select, so that reading and reducing new data
# reach many readers and the reducer's tables.
FIELDS = dict(KINDS["reducedExpression"]["fields"])
FIELDS["updated"] = {"type": "UpdateObjectExpression", "id": "updated",
                     "object": obj("Unselected", {"x": integer(1, "x1")}, "unselected"),
                     "updates": {"x": integer(2, "x2")}}
FIELDS["button"] = {
    "type": "SplitExpression", "id": "button", "splitId": "test", "dimensionId": "color",
    "expose": boolean(True, "expose"), "unitId": string("user-1", "unit"),
    "dimensionMapping": {"type": "discrete", "cases": {"green": string("green", "green"),
                                                       "default": string("grey", "grey")}},
    "eventObjectTypeName": "Checkout"}
SPLITS = {"test": {"id": "test", "type": "test", "dimensions": {"color": {
    "type": "discrete", "id": "color", "splitId": "test", "index": 0, "name": "Color",
    "arms": {"green": {"id": "green", "dimensionId": "color", "index": 0, "name": "Green",
                       "allocation": 1.0}}}}}}
DATA = init_data(obj("Query", FIELDS, "root"), splits=SPLITS)

PAUSE_MS = 500
# (scheme, exit after ms). Exits within 2 ms of start come while the first
# requests are being set up, the later ones while fetches, installs and
# uploads are under way. Over https every exchange stays in its TLS
# handshake, since the server speaks plain HTTP: exits come while TLS is in use.
RUNS = [("http", ms) for ms in [0, 1, 2] * 8 + [10, 20, 40, 70, 100, 150]] + \
       [("https", ms) for ms in (0, 5, 20, 50, 100, 150)]
AT_ONCE = 6
# What a run may print: a fetch that lost the race against a newer one,
# requests that failed as such (over https, or once the final uploads that
# the exit waits for meet a busy server), and a flush that waited its whole
# time for another flush of its client to end; a message made of freed
# memory matches none of them.
EXPECTED_LINE = re.compile(r"Ignored fetched data with commit id \d+: the installed data have a higher commit id"
                           r"|(Failed to flush logs|Failed to fetch latest commit (hash|data)): "
                           r"error sending request: [ -~]*"
                           r"|Failed to flush logs: another flush of the client did not end in time")


def test_a_process_may_end_at_any_moment_while_its_clients_work(fake_edge):
    server = fake_edge(DATA, changing_ms=3)
    data_arguments = [json.dumps(DATA), fragments_for(DATA, taking_arguments=["fn"]), "i"]
    failures = []
    for start in range(0, len(RUNS), AT_ONCE):
        runs = [(scheme, ms, subprocess.Popen(
                    [os.environ["BREVLON_EXIT_HOST"], server.url.replace("http", scheme, 1), *data_arguments,
                     str(ms), str(PAUSE_MS)],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="backslashreplace",
                    env=program_environment()))
                for scheme, ms in RUNS[start:start + AT_ONCE]]
        for scheme, ms, process in runs:
            try:
                stdout, stderr = process.communicate(timeout=WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                stdout, stderr = process.communicate()
                stderr += "(did not end)\n"
            # A sanitizer's report may come with status 0 when the exit ends
            # the process first: the output decides too.
            unexpected = stdout + "".join(line for line in stderr.splitlines(keepends=True)
                                          if not EXPECTED_LINE.fullmatch(line.rstrip("\n")))
            if process.returncode != 0 or unexpected:
                failures.append(f"{scheme}, exit after {ms} ms: status {process.returncode}\n{unexpected[:3000]}")
    assert not failures, "\n".join(failures)
