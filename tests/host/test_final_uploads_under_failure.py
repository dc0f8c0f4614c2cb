"""Final uploads of freed clients where hosts put them at risk: allocations
that fail on the library's threads or on the host's, clients freed during
the exit or by other threads once its wait has ended, a close under way as
the process ends. Every final upload either arrives (the endpoint answered
a client still waiting for it) or is reported with one line, never both
unless the library ran out of memory reading the answer, and the host lives
on. A host's flush while its allocations fail loses nothing either. Also
what the host's own children get: no connection of the library (forks:
test_fork.py)."""

import json
import os
import subprocess
import threading
import time

import pytest

from conftest import (KINDS, KINDS_FRAGMENTS, WAIT_SECONDS, final_upload_host, host_command, linux_only,
                      program_environment, server_options)
from hostile_server import Reply

pytestmark = linux_only

FAILING_MALLOC = os.environ.get("BREVLON_FAILING_MALLOC")
needs_failing_malloc = pytest.mark.skipif(not FAILING_MALLOC, reason="the sanitizers' runtimes own malloc")
REPORT = "Failed to flush logs: "
TIMED_OUT = REPORT + "error sending request: operation timed out"


def start_host(mode, edge, logging_url, count, one_in=0, failing=False):
    """freeing_host.c in MODE, its standard streams piped; with
    `failing`, failing_malloc.c preloaded."""
    environment = program_environment()
    if failing:
        environment["LD_PRELOAD"] = FAILING_MALLOC
    return subprocess.Popen(
        [os.environ["BREVLON_FREEING_HOST"], mode, edge.url, logging_url, json.dumps(KINDS), KINDS_FRAGMENTS,
         "s", str(count), str(one_in)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="backslashreplace",
        env=environment)


def finish(process, stdin=""):
    """The host's status, standard output and error once it has ended."""
    try:
        stdout, stderr = process.communicate(stdin, timeout=WAIT_SECONDS * 2)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    return process.returncode, stdout, stderr


def answered_uploads(server, path="/logs"):
    """The idempotency keys of the whole uploads to `path` that the endpoint
    answered to a client still waiting, once every reply has ended."""
    keys = set()
    for request in server.wait_for_replies(path):
        if request["answered"]:
            keys.add(json.loads(request["body"])["idempotencyKey"])
    return keys


def reports(stderr):
    return [line for line in stderr.splitlines() if line.startswith(REPORT)]


def failed_allocations(stdout):
    last = [line for line in stdout.splitlines() if line.startswith("last exit handler: ")]
    assert last, stdout
    return int(last[-1].split()[3])


# (mode, clients, one in how many allocations fail, the logging endpoint,
# runs)
FAILING = [
    # The library's threads, the background sender's among them, against a
    # slow endpoint, so that many uploads are under way at once; in a few
    # runs, since one may meet no failure that matters.
    ("free-library-failing", 300, 100, "slow", 3),
    # The host's thread within node_free.
    ("free-host-failing", 300, 100, "healthy", 1),
    # The exiting thread, from a late exit handler's frees through the
    # exit's giving up their uploads. It allocates a few times a free, so
    # one in 25 fails, that every run meets failures (one in 100 met none in
    # about one run in twenty).
    ("exit-handler-frees", 100, 25, "stalled", 1),
]


def memory_shortage(report):
    # The library's "out of memory", or libcurl's "Out of memory"
    return "out of memory" in report.lower()


@needs_failing_malloc
@pytest.mark.parametrize("mode, clients, one_in, endpoint, runs", FAILING, ids=[case[0] for case in FAILING])
def test_every_final_upload_arrives_or_is_reported_while_allocations_fail(fake_edge, hostile_server, mode, clients,
                                                                         one_in, endpoint, runs):
    edge = fake_edge(KINDS)
    stalled = threading.Event()
    for run in range(runs):
        path = f"/{run}"
        hostile_server.script(path + "/logs", {"slow": Reply(delay=0.05), "healthy": Reply(),
                                               "stalled": Reply(hold=stalled)}[endpoint])
        try:
            status, stdout, stderr = finish(start_host(mode, edge, hostile_server.url + path, clients, one_in,
                                                       failing=True))
        finally:
            stalled.set()
        assert (status, "terminate called" in stderr) == (0, False), stderr[-3000:]
        assert "std::bad_alloc" not in stdout + stderr, stderr[-3000:]
        assert failed_allocations(stdout) > 0
        arrived, reported = answered_uploads(hostile_server, path + "/logs"), reports(stderr)
        if mode != "free-library-failing":
            assert len(arrived) + len(reported) == clients, (len(arrived), reported)
            continue
        # An upload that the endpoint answered may yet be reported when the
        # library's thread runs out of memory reading the answer: only then.
        assert len(arrived) + len(reported) >= clients, (len(arrived), reported)
        assert len(arrived) + len([r for r in reported if not memory_shortage(r)]) <= clients, (len(arrived),
                                                                                               reported)


@needs_failing_malloc
def test_a_flush_that_runs_out_of_memory_keeps_its_logs_for_the_close(fake_edge, hostile_server):
    # One client per host flushes once while one allocation in 30 of its
    # thread fails, then closes with memory to spare: its logs arrive, from
    # the flush or, kept, from the close, and a failed flush is reported
    # once. A few hosts at a time, each uploading to a path of its own.
    edge = fake_edge(KINDS)
    hosts, at_a_time = 150, 6
    for host in range(hosts):
        hostile_server.script(f"/{host}/logs", Reply())
    outcomes = []
    for first in range(0, hosts, at_a_time):
        started = [start_host("flush-failing", edge, f"{hostile_server.url}/{host}", 1, 30, failing=True)
                   for host in range(first, min(first + at_a_time, hosts))]
        outcomes += [finish(process) for process in started]
    failed = 0
    for host, (status, stdout, stderr) in enumerate(outcomes):
        assert (status, "terminate called" in stderr) == (0, False), stderr[-3000:]
        failed += failed_allocations(stdout) > 0
        assert answered_uploads(hostile_server, f"/{host}/logs"), (host, stderr)
        assert len(reports(stderr)) <= 1, (host, stderr)
    assert failed > 0


def test_uploads_the_exit_gives_up_are_reported_and_never_delivered(fake_edge, hostile_server):
    # A late exit handler frees the clients halfway into the exit's wait, so
    # that their uploads still have time left when the wait ends. The
    # endpoint answers all but the last to arrive, which fill every
    # connection, at once, and holds those until the exit has given them up
    # and the host's last exit handler runs: then it answers each whose
    # client has not hung up within a while. On a busy machine fewer reach
    # the endpoint in time, and the exit gives up the others too; those that
    # arrive late are held as well, so that no answer crosses the exit's
    # giving up, 5 seconds after the frees.
    edge = fake_edge(KINDS)
    clients, held = 200, 64
    release = threading.Event()
    given_up = Reply(hold=release, hang_up_window=2)
    hostile_server.script("/logs", *[Reply()] * (clients - held), given_up)
    process = start_host("exit-handler-frees", edge, hostile_server.url, clients)
    try:
        assert process.stdout.readline() == "freeing\n", process.stderr.read()
        time.sleep(2)
        hostile_server.script("/logs", given_up)
        assert process.stdout.readline().startswith("last exit handler: "), process.stderr.read()
        release.set()
        requests = hostile_server.wait_for_replies("/logs")
    finally:
        release.set()
        status, _, stderr = finish(process, "\n")
    assert status == 0, stderr[-3000:]
    keys = [json.loads(request["body"])["idempotencyKey"] for request in requests]
    assert len(set(keys)) == len(keys) <= clients, "an upload given up is not sent again"
    assert not any(request["answered"] for request in requests[clients - held:]), "a held upload was delivered"
    # Each was either delivered or reported, and none both.
    arrived = sum(bool(request["answered"]) for request in requests)
    assert stderr == (TIMED_OUT + "\n") * (clients - arrived), (arrived, stderr[-3000:])


def test_clients_that_another_thread_frees_after_the_exits_wait_are_delivered_or_reported(fake_edge, hostile_server):
    edge = fake_edge(KINDS)
    hostile_server.script("/logs", Reply())
    clients = 300
    status, stdout, stderr = finish(start_host("thread-frees-at-exit", edge, hostile_server.url, clients))
    assert status == 0, stderr[-3000:]
    arrived, reported = answered_uploads(hostile_server), reports(stderr)
    assert len(arrived) + len(reported) == clients, (len(arrived), reported[:5])


def test_closes_that_another_thread_begins_after_the_exits_wait_are_reported_and_not_sent(fake_edge, hostile_server):
    # As a freed client's final flush: no wait of the exit is left to cover
    # them, so they are given up at once.
    edge = fake_edge(KINDS)
    hostile_server.script("/logs", Reply())
    clients = 20
    status, _, stderr = finish(start_host("thread-closes-at-exit", edge, hostile_server.url, clients))
    assert (status, stderr, hostile_server.count("/logs")) == (0, (TIMED_OUT + "\n") * clients, 0)


def test_a_close_under_way_as_the_process_ends_reports_its_lost_upload(fake_edge, hostile_server):
    # Another thread closes a client against a stalled endpoint and `main`
    # returns a second later: the exit waits for the close, whose upload
    # then times out. A few hosts, started a little apart so that their
    # exits do not all come at the same moment.
    edge = fake_edge(KINDS)
    stalled = threading.Event()
    hostile_server.script("/logs", Reply(hold=stalled))
    processes = []
    try:
        for _ in range(6):
            processes.append(start_host("close-at-exit", edge, hostile_server.url, 1))
            time.sleep(0.1)
        outcomes = [finish(process) for process in processes]
    finally:
        stalled.set()
        for process in processes:
            if process.poll() is None:
                process.kill()
    assert [(status, stderr) for status, _, stderr in outcomes] == [(0, TIMED_OUT + "\n")] * len(processes)


def test_programs_the_host_starts_hold_no_connection_of_the_library(fake_edge, hostile_server):
    # The final uploads of 64 clients leave their connections open for
    # reuse; then the host starts a program without closing its own
    # descriptors, which lists those it has.
    edge = fake_edge(KINDS)
    hostile_server.script("/logs", Reply(keep_alive=True))
    clients = 64
    options = server_options(hostile_server, edge_base_url=edge.url)
    code = final_upload_host(options, clients, KINDS, KINDS_FRAGMENTS, after="""
        import subprocess
        print("freed", flush=True)
        sys.stdin.readline()
        listing = subprocess.run(["ls", "-l", "/proc/self/fd"], capture_output=True, text=True, close_fds=False)
        print(json.dumps(listing.stdout), flush=True)
        """)
    process = subprocess.Popen(host_command(code), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline() == "freed\n", process.stderr.read()
        hostile_server.wait_for("/logs", clients)
        assert len(answered_uploads(hostile_server)) == clients
        process.stdin.write("\n")
        process.stdin.flush()
        listing = json.loads(process.stdout.readline())
    finally:
        status, _, stderr = finish(process)
    assert (status, stderr) == (0, "")
    # libcurl's wake-up pair may stay; no connection does.
    assert listing.count("socket:[") <= 2, listing
