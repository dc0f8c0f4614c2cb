"""What only the Windows build has: the DLL's export table, and a fresh
Windows host process whose registry counts from zero."""

import json
import os
import subprocess

import pytest

import brevlon_ctypes as b
from conftest import KINDS, KINDS_FRAGMENTS, WINDOWS, WINDOWS_RUNNER, create, field, server_options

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
        def failures():
            node = lib.node_get_field(0, b"s", b"{}")
            step = lib.node_iterator_next(0)
            for export in (lib.node_free, lib.node_close, lib.node_flush_logs, lib.node_log_unexpected_type_error,
                           lib.node_log_unexpected_value_error, lib.wait_for_initialization):
                export(0)
            return [bytes(node), lib.raw_node_get_items(0), bytes(step), bytes(lib.node_evaluate(0))]

        node_error = bytes(4) + b"\x01" + bytes(3) + bytes([b.OTHER, 0, 0, 0]) + bytes(512)
        iterator_error = b"\x01" + bytes(3) + b"\x01" + bytes(3) + node_error
        expected_failures = [node_error, 0x100000000, iterator_error, b"\x01" + bytes(23)]
        assert failures() == expected_failures
        assert bytes(create(lib, query="null")) == node_error
        assert failures() == expected_failures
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
