"""What depends on the state of the whole process: ids counted from the
first call, the registry before the first `create`, ids in a forked child,
everything a process prints, a process that exits with its clients still
running, and one that exits right after letting go of a client."""

import json
import os
import subprocess
import threading
import time

import pytest

from conftest import (ERROR_FORMS, KINDS, KINDS_FRAGMENTS, NODE_ERROR_FORM, WAIT_SECONDS, host_command, linux_only,
                      run_host)
from hostile_server import Reply

# Fresh Python processes that call into the library themselves.
pytestmark = linux_only


def facts_of(process):
    assert process.returncode == 0, process.stderr
    lines = process.stdout.splitlines()
    return json.loads(lines[-1]), lines[:-1]


def test_a_new_process_counts_from_zero_and_has_no_registry_before_create(fake_edge):
    server = fake_edge(KINDS)
    process = run_host(f"""
        import types

        def failures():
            answers = answers_without_registry(lib, raw_get_items(lib))
            return [a.hex() if isinstance(a, bytes) else a for a in answers]

        facts = {{"before": failures()}}
        facts["failed create"] = bytes(create(lib, query="null")).hex()
        facts["after failed create"] = failures()
        server = types.SimpleNamespace(url={server.url!r})
        root = create(lib, fragments={KINDS_FRAGMENTS!r}, options=json.dumps(server_options(server)))
        lib.wait_for_initialization(root.id)
        facts["root"] = root.id
        facts["child"] = field(lib, root.id, "o").id
        facts["iterator"] = lib.node_get_items(field(lib, root.id, "l").id).iterator_id
        facts["second iterator"] = lib.node_get_items(field(lib, root.id, "empty").id).iterator_id
        sys.stdout.flush()
        print(json.dumps(facts))
        """)
    facts, printed = facts_of(process)
    failures = [a.hex() if isinstance(a, bytes) else a for a in ERROR_FORMS]
    node_error = NODE_ERROR_FORM.hex()
    assert facts == {"before": failures, "failed create": node_error, "after failed create": failures,
                     "root": 0, "child": 1, "iterator": 0, "second iterator": 1}
    assert printed == ["error creating source node: invalid type: null, expected internally tagged enum InitQuery"
                       " at line 1 column 4"]
    assert process.stderr == ""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer's allocator keeps a lock a parent thread held at the fork, and a "
                           "child can hang in it whatever the library does (glibc's malloc resets its own)")
def test_a_forked_child_that_frees_the_ids_it_inherited_keeps_its_own_nodes(fake_edge):
    # As a binding's finalizers do in a child of a pre-forking server: the
    # parent's ids are freed there, after the child made nodes of its own.
    server = fake_edge(KINDS)
    process = run_host(f"""
        import os, types, warnings
        warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads running, from Python 3.12
        options = json.dumps(server_options(types.SimpleNamespace(url={server.url!r})))

        def clients():  # each node with a field it has
            nodes = []
            for _ in range(5):
                root = create(lib, fragments={KINDS_FRAGMENTS!r}, options=options)
                lib.wait_for_initialization(root.id)
                nodes += [(root.id, "i"), (field(lib, root.id, "o").id, "x")]
            return nodes

        def working(nodes):
            return sum(field(lib, id, name).has_error == 0 for id, name in nodes)

        inherited = clients()
        children = []
        for _ in range(6):
            read_end, write_end = os.pipe()
            if os.fork() == 0:
                named = working(inherited)
                own = clients()
                for id, _ in inherited:
                    lib.node_free(id)
                os.write(write_end, json.dumps([named, working(own)]).encode())
                os._exit(0)
            os.close(write_end)
            with os.fdopen(read_end) as answer:
                children.append(json.loads(answer.read() or "null"))
            os.wait()
        print(json.dumps({{"parent": working(inherited), "children": children}}))
        """)
    facts, printed = facts_of(process)
    # In each child the parent's ids name nothing, and its own 10 nodes stay.
    assert facts == {"parent": 10, "children": [[0, 10]] * 6} and printed == []
    assert process.stderr == ""


def test_a_process_exits_cleanly_with_its_clients_still_running(fake_edge):
    server = fake_edge(KINDS)
    held = fake_edge(KINDS, hold_init=True)  # one client is still fetching at exit
    process = run_host(f"""
        import types
        for url, intervals in (({server.url!r}, 20), ({held.url!r}, 20), ({server.url!r}, 0)):
            server = types.SimpleNamespace(url=url)
            options = server_options(server, init_data_refresh_interval_ms=intervals, logs_flush_interval_ms=intervals)
            root = create(lib, fragments={KINDS_FRAGMENTS!r}, options=json.dumps(options))
            if url != {held.url!r}:
                lib.wait_for_initialization(root.id)
                lib.node_evaluate(field(lib, root.id, "i").id)
        print(json.dumps("exiting"))
        """, timeout=WAIT_SECONDS)
    facts, printed = facts_of(process)
    assert facts == "exiting" and printed == []
    assert process.stderr == ""
    held.wait_for("/init")


def test_a_process_that_ends_right_after_freeing_its_last_node_waits_for_the_final_flush(hostile_server):
    # The final flush's upload is answered only once the test has seen that
    # the ending process still waits for the answer.
    answer = threading.Event()
    hostile_server.script("/init", Reply(body=json.dumps(KINDS).encode(), content_type="application/json"))
    hostile_server.script("/logs", Reply(status=500, hold=answer))
    process = subprocess.Popen(host_command(f"""
        import types
        server = types.SimpleNamespace(url={hostile_server.url!r})
        root = create(lib, fragments={KINDS_FRAGMENTS!r}, options=json.dumps(server_options(server)))
        lib.wait_for_initialization(root.id)
        node = field(lib, root.id, "i").id
        lib.node_evaluate(node)
        lib.node_free(node)
        lib.node_free(root.id)  # the client's last node, without close; the interpreter ends at once
        """), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        [upload] = hostile_server.wait_for("/logs")
        assert json.loads(upload["body"])["evaluations"]
        time.sleep(1)  # long enough for the process to end, were it not waiting
        assert process.poll() is None, "the ending process waits for the upload's answer"
    finally:
        answer.set()
    out, err = process.communicate(timeout=WAIT_SECONDS)
    assert process.returncode == 0 and out == ""
    assert err == "Failed to flush logs: HTTP status 500 (server error)\n"
