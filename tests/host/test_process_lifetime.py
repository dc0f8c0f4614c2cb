"""The library within its host's process: a host that unloads it while a
freed client's final upload runs, a C++ host whose static object frees its
client as the process exits, and a host that frees clients faster than a
stalled logging endpoint takes their final uploads."""

import json
import os
import re
import subprocess
import threading
import time

import brevlon_ctypes as b
from conftest import KINDS, KINDS_FRAGMENTS, WAIT_SECONDS, linux_only, program_environment, run_host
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
    process = subprocess.run(
        [os.environ["BREVLON_STATIC_HOLDER_HOST"], edge.url, hostile_server.url + "/early",
         hostile_server.url + "/held", json.dumps(KINDS), KINDS_FRAGMENTS, "s"],
        capture_output=True, text=True, timeout=WAIT_SECONDS * 2, env=program_environment())
    answer.set()
    assert (process.returncode, process.stdout) == (0, "holding\n"), process.stderr
    assert re.fullmatch(r"Dropped \d+ log records that the logging endpoint refused \(idempotency key [^)]+\): "
                        r"HTTP status 400 \(client error\)\nFailed to flush logs: HTTP status 400 \(client error\)\n",
                        process.stderr)


def test_freed_clients_cost_a_bounded_number_of_threads_and_files_while_the_logging_endpoint_stalls(fake_edge):
    server = fake_edge(KINDS, misbehave={"/logs": "silent"})
    host_threads, clients_each = 8, 25
    process = run_host(f"""
        import os
        options = json.dumps({{"edge_base_url": {server.url!r}, "remote_logging_base_url": {server.url!r},
                               "init_data_refresh_interval_ms": 0, "logs_flush_interval_ms": 0}})
        data = {json.dumps(KINDS)!r}

        def counts():
            return [len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))]

        before = counts()
        most = list(before)
        churned = threading.Event()

        def watch():
            while not churned.is_set():
                most[:] = map(max, most, counts())
                churned.wait(0.002)

        # Each freed client has logs for its final upload, which stalls.
        def churn():
            for _ in range({clients_each}):
                root = create(lib, init_data=data, fragments={KINDS_FRAGMENTS!r}, options=options)
                lib.wait_for_initialization(root.id)
                for name in ("s", "i", "b"):
                    node = field(lib, root.id, name)
                    lib.node_evaluate(node.id)
                    lib.node_free(node.id)
                lib.node_free(root.id)

        watcher = threading.Thread(target=watch)
        watcher.start()
        workers = [threading.Thread(target=churn) for _ in range({host_threads})]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        churned.set()
        watcher.join()
        print(json.dumps({{"before": before, "most": most}}), flush=True)
        os._exit(0)  # the exit would wait out the stalled uploads
        """)
    assert process.returncode == 0, process.stderr
    counts = json.loads(process.stdout.splitlines()[-1])
    (threads_before, files_before), (threads, files) = counts["before"], counts["most"]
    # The host's own threads, each with a live client whose tasks may still
    # run and hold their connections, and the shared threads of the
    # shutdowns with theirs; not a thread or a connection per freed client.
    live = host_threads * 3
    assert threads - threads_before <= host_threads + 1 + live + 4 + 8, counts
    assert files - files_before <= live + 4 * 3 + 8, counts
