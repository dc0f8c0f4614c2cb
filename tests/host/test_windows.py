"""What only the Windows build has: the DLL's export table, a fresh
Windows host process whose registry counts from zero, a DLL that stays
loaded once it has run a client, and freed clients' final uploads sent on a
bounded number of threads."""

import json
import os
import subprocess

import pytest

import brevlon_ctypes as b
from conftest import (ERROR_FORMS, KINDS, KINDS_FRAGMENTS, NODE_ERROR_FORM, WINDOWS, WINDOWS_RUNNER,
                      answers_without_registry, create, field, server_options)
from hostile_server import Reply

pytestmark = pytest.mark.skipif(not WINDOWS, reason="the Windows build runs these")


def test_the_dll_exports_exactly_the_eleven_functions_by_name():
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", b.library_path()], capture_output=True, text=True,
                          check=True).stdout
    table = dump[dump.index("[Ordinal/Name Pointer] Table"):].splitlines()[1:]
    names = [line.split()[-1] for line in table if line.strip().startswith("[")]
    assert sorted(names) == sorted(b.EXPORTS)


def test_a_new_process_counts_from_zero_and_has_no_registry_before_create(fake_edge, capfd):
    from windows_library import WindowsLibrary
    server = fake_edge(KINDS)
    lib = WindowsLibrary(WINDOWS_RUNNER, os.environ["BREVLON_WINDOWS_HOST"], b.library_path())
    try:
        assert answers_without_registry(lib, lib.raw_node_get_items) == ERROR_FORMS
        assert bytes(create(lib, query="null")) == NODE_ERROR_FORM
        assert answers_without_registry(lib, lib.raw_node_get_items) == ERROR_FORMS
        assert capfd.readouterr().out == ("error creating source node: invalid type: null, expected internally"
                                          " tagged enum InitQuery at line 1 column 4\n")

        root = create(lib, fragments=KINDS_FRAGMENTS, options=json.dumps(server_options(server)))
        lib.wait_for_initialization(root.id)
        assert root.id == 0
        assert field(lib, root.id, "o").id == 1
        assert lib.node_get_items(field(lib, root.id, "l").id).iterator_id == 0
        assert lib.node_get_items(field(lib, root.id, "empty").id).iterator_id == 1
        lib.node_close(root.id)
        lib.node_free(root.id)
    finally:
        lib.close()


def test_once_a_client_ran_freeing_the_dll_leaves_it_in_the_process(fake_edge):
    from windows_library import WindowsLibrary
    server = fake_edge(KINDS, misbehave={"/logs": "silent"})
    lib = WindowsLibrary(WINDOWS_RUNNER, os.environ["BREVLON_WINDOWS_HOST"], b.library_path())
    try:
        root = create(lib, fragments=KINDS_FRAGMENTS, options=json.dumps(server_options(server)))
        lib.wait_for_initialization(root.id)
        node = field(lib, root.id, "s")
        lib.node_evaluate(node.id)
        lib.node_free(node.id)
        lib.node_free(root.id)  # the final upload now waits on the silent endpoint
        assert lib.call("unload") == "1"
    finally:
        lib.close()


def test_final_uploads_take_a_bounded_number_of_threads_while_the_endpoint_holds_them_and_all_arrive(
        fake_edge, hostile_server):
    import threading
    from windows_library import WindowsLibrary
    server = fake_edge(KINDS)
    held = threading.Event()
    hostile_server.script("/logs", Reply(hold=held))
    options = json.dumps(server_options(server, remote_logging_base_url=hostile_server.url))
    clients, under_way = 30, 16  # the bound of requests under way in the background
    lib = WindowsLibrary(WINDOWS_RUNNER, os.environ["BREVLON_WINDOWS_HOST"], b.library_path())
    try:
        threads_before = int(lib.call("threads"))
        roots = []
        for _ in range(clients):
            root = create(lib, fragments=KINDS_FRAGMENTS, options=options)
            lib.wait_for_initialization(root.id)
            node = field(lib, root.id, "s")
            lib.node_evaluate(node.id)
            lib.node_free(node.id)
            roots.append(root.id)
        # Freed one after another once all are made, so that every final
        # upload starts well within the others' time limit: freed as they are
        # made, they would spread over as long as a busy machine takes to
        # make the clients, and uploads that had given up would let later
        # ones through.
        for root in roots:
            lib.node_free(root)
        hostile_server.wait_for("/logs", under_way)
        threads = int(lib.call("threads"))
        assert hostile_server.count("/logs") == under_way
        # Each request under way has a thread of the pool, one for its
        # exchange and one that watches its deadline; the shutdowns' shared
        # threads and the host's own come on top.
        assert 0 < threads - threads_before <= under_way * 3 + 4 + 8, (threads_before, threads)
        held.set()
        hostile_server.wait_for("/logs", clients)
    finally:
        held.set()
        lib.close()
