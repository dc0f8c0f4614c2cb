"""What only the Windows build has: the DLL's export table, a fresh
Windows host process whose registry counts from zero, and a DLL that stays
loaded once it has run a client."""

import json
import os
import subprocess

import pytest

import brevlon_ctypes as b
from conftest import (ERROR_FORMS, KINDS, KINDS_FRAGMENTS, NODE_ERROR_FORM, WINDOWS, WINDOWS_RUNNER,
                      answers_without_registry, create, field, server_options)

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
