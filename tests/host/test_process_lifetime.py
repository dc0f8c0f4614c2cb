"""The library within its host's process: a host that unloads it while a
freed client's final upload runs, C++ hosts whose static objects free their
clients as the process exits, and hosts that free many clients while the
logging endpoint is slow, healthy or stalled: every final upload arrives or
is reported, freed clients' data go at once, and threads and files stay
bounded."""

import json
import os
import re
import subprocess
import threading
import time

import pytest

import brevlon_ctypes as b
from conftest import (KINDS, KINDS_FRAGMENTS, WAIT_SECONDS, final_upload_host, fragments_for, host_command, init_data,
                      linux_only, obj, program_environment, run_host, string)
from hostile_server import Reply

pytestmark = linux_only


def test_unloading_leaves_the_library_in_the_process_while_a_freed_clients_upload_runs(fake_edge, hostile_server):
    edge = fake_edge(KINDS)
    answer = threading.Event()
    hostile_server.script("/logs", Reply(hold=answer))
    process = subprocess.Popen(
        [os.environ["BREVLON_UNLOAD_HOST"], b.library_path(), edge.url, hostile_server.url, json.dumps(KINDS),
         KINDS_FRAGMENTS, "s"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=program_environment())
    try:
        assert process.stdout.readline() == "freed\n"
        hostile_server.wait_for("/logs")  # the final upload, held by the endpoint
        process.stdin.write("unload\n")
        process.stdin.flush()
        # dlclose returned without waiting for the upload, which still runs
        # in the library's code.
        assert process.stdout.readline() == "unloaded, still in the process: yes\n"
        answer.set()
        stdout, stderr = process.communicate("exit\n", timeout=WAIT_SECONDS)
    finally:
        answer.set()
        if process.poll() is None:
            process.kill()
            process.communicate()
    assert (process.returncode, stdout, stderr) == (0, "", "")


def run_static_holder_host(edge, hostile_server, holders):
    return subprocess.run(
        [os.environ["BREVLON_STATIC_HOLDER_HOST"], edge.url, hostile_server.url + "/early",
         hostile_server.url + "/held", json.dumps(KINDS), KINDS_FRAGMENTS, "s", str(holders)],
        capture_output=True, text=True, timeout=WAIT_SECONDS * 2, env=program_environment())


def test_a_client_freed_by_a_static_destructor_at_exit_gets_its_final_upload(fake_edge, hostile_server):
    edge = fake_edge(KINDS)
    answer = threading.Event()
    hostile_server.script("/early/logs", Reply())
    # A refusal, so that the upload's outcome shows on standard error; it
    # comes late, as a busy endpoint's does.
    hostile_server.script("/held/logs", Reply(status=400, hold=answer))

    def answer_late():
        hostile_server.wait_for("/held/logs")
        time.sleep(0.3)
        answer.set()

    threading.Thread(target=answer_late, daemon=True).start()
    process = run_static_holder_host(edge, hostile_server, 1)
    answer.set()
    assert (process.returncode, process.stdout) == (0, "holding\n"), process.stderr
    assert re.fullmatch(r"Dropped \d+ log records that the logging endpoint refused \(idempotency key [^)]+\): "
                        r"HTTP status 400 \(client error\)\nFailed to flush logs: HTTP status 400 \(client error\)\n",
                        process.stderr)


def test_static_destructors_that_free_clients_at_exit_share_one_wait_and_report_what_it_drops(fake_edge,
                                                                                            hostile_server):
    edge = fake_edge(KINDS)
    stalled = threading.Event()
    hostile_server.script("/early/logs", Reply())
    hostile_server.script("/held/logs", Reply(hold=stalled))
    holders = 4
    started = time.monotonic()
    try:
        process = run_static_holder_host(edge, hostile_server, holders)
    finally:
        stalled.set()
    waited = time.monotonic() - started
    assert (process.returncode, process.stdout) == (0, "holding\n"), process.stderr
    # Each holder's upload is reported once the exit stops waiting for it.
    assert process.stderr == "Failed to flush logs: error sending request: operation timed out\n" * holders
    # One wait of at most 10 s for all of them, not one each: a bound with
    # ample room, never a measure.
    assert waited < 10 * (holders - 1), waited


def test_a_burst_of_freed_clients_gets_every_final_upload_from_a_slow_endpoint(fake_edge, hostile_server):
    edge = fake_edge(KINDS)
    hostile_server.script("/logs", Reply(delay=0.2))
    clients = 300
    options = {"edge_base_url": edge.url, "remote_logging_base_url": hostile_server.url,
               "init_data_refresh_interval_ms": 0, "logs_flush_interval_ms": 0}
    process = run_host(final_upload_host(options, clients, KINDS, KINDS_FRAGMENTS))
    assert (process.returncode, process.stderr) == (0, "")
    assert hostile_server.count("/logs") == clients


def test_clients_freed_steadily_against_a_healthy_endpoint_lose_no_final_upload(fake_edge):
    server = fake_edge(KINDS)
    host_threads, clients_each = 6, 100
    options = {"edge_base_url": server.url, "remote_logging_base_url": server.url,
               "init_data_refresh_interval_ms": 0, "logs_flush_interval_ms": 0}
    process = run_host(final_upload_host(options, clients_each, KINDS, KINDS_FRAGMENTS, host_threads))
    assert (process.returncode, process.stderr) == (0, "")
    uploads = server.wait_for("/logs", host_threads * clients_each)
    assert all(upload["upload"]["evaluations"] for upload in uploads)


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer's allocator keeps no accounts that mallinfo2 reads")
def test_freed_clients_data_go_while_their_final_uploads_stall(fake_edge, hostile_server):
    # Clients with large data; each freed client's final upload is held by
    # the endpoint until every one of them has arrived there.
    large = init_data(obj("Query", {**KINDS["reducedExpression"]["fields"],
                                    "large": string("x" * 2_000_000, "large")}, "root"))
    edge = fake_edge(large)
    held = threading.Event()
    hostile_server.script("/logs", Reply(hold=held))
    clients = 40
    options = {"edge_base_url": edge.url, "remote_logging_base_url": hostile_server.url,
               "init_data_refresh_interval_ms": 0, "logs_flush_interval_ms": 0}
    code = """
        import ctypes

        class MallInfo(ctypes.Structure):
            _fields_ = [(name, ctypes.c_size_t) for name in
                        ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
                         "fordblks", "keepcost")]

        libc = ctypes.CDLL("libc.so.6")
        libc.mallinfo2.restype = MallInfo

        def heap():
            info = libc.mallinfo2()
            return info.uordblks + info.hblkhd

        before = heap()
        roots = []
        for _ in range(CLIENTS):
            root = create(lib, init_data=None, fragments=FRAGMENTS, options=OPTIONS)
            lib.wait_for_initialization(root.id)
            node = field(lib, root.id, "s")
            lib.node_evaluate(node.id)
            lib.node_free(node.id)
            roots.append(root.id)
        held = heap()
        for root in roots:
            lib.node_free(root)
        print("freed", flush=True)
        sys.stdin.readline()  # every final upload has reached the endpoint
        print(json.dumps({"before": before, "held": held, "freed": heap()}), flush=True)
        """.replace("CLIENTS", str(clients)).replace("FRAGMENTS", repr(fragments_for(large))).replace(
        "OPTIONS", repr(json.dumps(options)))
    process = subprocess.Popen(host_command(code), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline() == "freed\n", process.stderr.read()
        hostile_server.wait_for("/logs", clients)
        process.stdin.write("\n")
        process.stdin.flush()
        heap = json.loads(process.stdout.readline())
        held.set()
        stdout, stderr = process.communicate(timeout=WAIT_SECONDS)
    finally:
        held.set()
        if process.poll() is None:
            process.kill()
            process.communicate()
    assert (process.returncode, stderr) == (0, "")
    data = heap["held"] - heap["before"]
    assert data > clients * 2_000_000, heap
    assert heap["freed"] - heap["before"] <= data / 10, heap


def test_freed_clients_cost_a_bounded_number_of_threads_and_files_while_the_logging_endpoint_stalls(fake_edge):
    server = fake_edge(KINDS, misbehave={"/logs": "silent"})
    host_threads, clients_each = 8, 25
    before = """
        import os

        def counts():
            return [len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))]

        before = counts()
        most = list(before)
        churned = threading.Event()

        def watch():
            while not churned.is_set():
                most[:] = map(max, most, counts())
                churned.wait(0.002)

        watcher = threading.Thread(target=watch)
        watcher.start()
        """
    after = """
        churned.set()
        watcher.join()
        print(json.dumps({"before": before, "most": most}), flush=True)
        os._exit(0)  # the exit would wait out the stalled uploads
        """
    options = {"edge_base_url": server.url, "remote_logging_base_url": server.url,
               "init_data_refresh_interval_ms": 0, "logs_flush_interval_ms": 0}
    process = run_host(final_upload_host(options, clients_each, KINDS, KINDS_FRAGMENTS, host_threads, before, after))
    assert process.returncode == 0, process.stderr
    counts = json.loads(process.stdout.splitlines()[-1])
    (threads_before, files_before), (threads, files) = counts["before"], counts["most"]
    # The host's own threads, each with a live client whose tasks may still
    # run and hold their connections, the shared threads of the shutdowns,
    # and the background sender with the connections of the final uploads
    # under way; not a thread or a connection per freed client.
    live = host_threads * 3
    background_connections = 64
    assert threads - threads_before <= host_threads + 1 + live + 4 + 1 + 8, counts
    assert files - files_before <= live + background_connections + 8, counts
