"""Fixtures of the host tests: the library loaded with ctypes (or, in the
Windows build, brevlon.dll driven through the Windows host program under
wine), the fake edge and logging server run as its command-line program,
clients created through `create`, flag documents, and fresh host processes."""

import ctypes
import json
import os
import pathlib
import shlex
import subprocess
import sys
import textwrap
import threading

import pytest

import brevlon_ctypes as b
from hostile_server import HostileServer

HERE = pathlib.Path(__file__).resolve().parent

# Set in the Windows build: the command that runs Windows programs (wine),
# the Windows host program and brevlon.dll.
WINDOWS_RUNNER = shlex.split(os.environ.get("BREVLON_WINDOWS_RUNNER", ""))
WINDOWS = bool(WINDOWS_RUNNER)
linux_only = pytest.mark.skipif(WINDOWS, reason="needs the library loaded into this Python process")
WAIT_SECONDS = 30  # an upper bound for things that happen at once; never a measure

# Requests go straight to 127.0.0.1, and the token comes only from the tests.
for variable in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                 "no_proxy", "NO_PROXY", "BREVLON_TOKEN"):
    os.environ.pop(variable, None)


# ---- Flag documents ----

def literal(kind, value, id):
    return {"type": kind, "id": id, "value": value}


def string(value, id="s"):
    return literal("StringExpression", value, id)


def enum(value, id="e"):
    return literal("EnumExpression", value, id)


def integer(value, id="i"):
    return literal("IntExpression", value, id)


def floating(value, id="f"):
    return literal("FloatExpression", value, id)


def boolean(value, id="b"):
    return literal("BooleanExpression", value, id)


def no_op(id="v"):
    return {"type": "NoOpExpression", "id": id}


def obj(type_name, fields, id=None):
    return {"type": "ObjectExpression", "id": id or "object-" + type_name[:20], "objectTypeName": type_name,
            "fields": fields}


def lst(items, id="l"):
    return {"type": "ListExpression", "id": id, "items": items}


def init_data(root, commit_id=1, hash="hash-1", splits=None):
    return {"reducedExpression": root, "hash": hash, "commitConfig": {"splitConfig": {}},
            "splits": splits or {}, "commitId": commit_id}


# A tree with a node of every type the host can see.
KINDS = init_data(obj("Query", {
    "s": string("hello", "s"),
    "e": enum("ON", "e"),
    "e_empty": enum("", "e-empty"),
    "i": integer(42, "i"),
    "f": floating(1.5, "f"),
    "b": boolean(True, "b"),
    "v": no_op("v"),
    "o": obj("Settings", {"x": integer(1, "x"), "label": string("on", "label")}, "o"),
    "name255": obj("N" * 255, {}, "name255"),
    "name256": obj("N" * 256, {}, "name256"),
    "l": lst([string("a", "l0"), enum("E" * 256, "l1"), boolean(False, "l2")], "l"),
    "empty": lst([], "empty"),
    "fn": {"type": "FunctionExpression", "id": "fn",
           "parameters": [{"id": "args", "name": "args"}],
           "body": {"type": "GetFieldExpression", "id": "fn-get", "fieldPath": "n",
                    "object": {"type": "VariableExpression", "id": "fn-var", "variableId": "args"}}},
}, "root"))


def fragments_for(data, taking_arguments=()):
    """The host's fragments for a root object: every field selected, and
    the fields whose values are functions of the host's arguments marked by
    a partial object, so that installing the data keeps them functions."""
    root = data["reducedExpression"]
    selection = {name: {} for name in root["fields"]}
    for name in taking_arguments:
        selection[name] = {"fieldArguments": {"__isPartialObject__": True}}
    return json.dumps({root["objectTypeName"]: {"objectTypeName": root["objectTypeName"], "selection": selection}})


KINDS_FRAGMENTS = fragments_for(KINDS, taking_arguments=["fn"])


# ---- The fake edge server ----

def program_environment():
    """The environment for programs other than a Python host: a sanitizer
    runtime preloaded for the host library (tests/CMakeLists.txt) would clash
    with the one a sanitizer build links into its programs."""
    return {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


class FakeEdge:
    """fake_edge_server FLAGS.json as a subprocess; the requests it prints
    are collected as they arrive. `misbehave` maps paths to "silent" (never
    answers), "stall" (sends the head, then nothing) or "trickle" (a byte
    every 400 ms); with `changing_ms` the data get a new commit id and
    hash that often."""

    def __init__(self, flags_path, hold_init=False, misbehave=None, changing_ms=None):
        options = (["--hold-init"] if hold_init else []) + (
            ["--changing", str(changing_ms)] if changing_ms else []) + [
            argument for path, mode in (misbehave or {}).items() for argument in ("--" + mode, path)]
        command = [*WINDOWS_RUNNER, os.environ["FAKE_EDGE_SERVER"], *options, str(flags_path)]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=program_environment())
        first = self.process.stdout.readline().split()
        assert first[:1] == ["port"], first
        self.url = "http://127.0.0.1:" + first[1]
        self.requests = []
        self.arrived = threading.Condition()
        threading.Thread(target=self._collect, daemon=True).start()

    def _collect(self):
        for line in self.process.stdout:
            with self.arrived:
                if line.startswith("  "):
                    name, _, value = line[2:].rstrip("\n").partition(": ")
                    if name == "upload":
                        self.requests[-1]["upload"] = json.loads(value)
                    else:
                        self.requests[-1]["parameters"][name] = value
                else:
                    method, _, path = line.strip().partition(" ")
                    self.requests.append({"method": method, "path": path, "parameters": {}, "upload": None})
                self.arrived.notify_all()

    def wait_for(self, path, count=1, complete=None):
        """The first `count` requests to `path`, once each is `complete`: by
        default an edge request once its "body" parameter has been printed,
        an upload once its body has."""
        complete = complete or (lambda r: "body" in r["parameters"] or r["upload"] is not None)

        def arrived_whole():
            matching = [r for r in self.requests if r["path"] == path][:count]
            return matching if len(matching) == count and all(map(complete, matching)) else None
        with self.arrived:
            requests = self.arrived.wait_for(arrived_whole, timeout=WAIT_SECONDS)
        assert requests, f"no {count} requests to {path}: {self.requests}"
        return requests

    def release_init(self):
        self.process.stdin.write("release\n")
        self.process.stdin.flush()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=WAIT_SECONDS)
        self.process.stdin.close()


@pytest.fixture
def fake_edge(tmp_path):
    """Starts fake edge servers: fake_edge(flags, hold_init=False, misbehave=None, changing_ms=None)."""
    servers = []

    def start(flags, hold_init=False, misbehave=None, changing_ms=None):
        path = tmp_path / f"flags{len(servers)}.json"
        path.write_text(json.dumps(flags))
        servers.append(FakeEdge(path, hold_init, misbehave, changing_ms))
        return servers[-1]

    yield start
    for server in servers:
        server.stop()


@pytest.fixture
def hostile_server():
    """A loopback server whose replies the test scripts (hostile_server.py)."""
    server = HostileServer()
    yield server
    server.stop()


# ---- Clients ----

@pytest.fixture(scope="session")
def lib():
    if not WINDOWS:
        yield b.load()
        return
    from windows_library import WindowsLibrary
    library = WindowsLibrary(WINDOWS_RUNNER, os.environ["BREVLON_WINDOWS_HOST"], b.library_path())
    yield library
    library.close()


def evaluation_bytes(lib, result):
    """The text an evaluation result points to, read now."""
    if WINDOWS:
        return lib.evaluation_bytes(result)
    return ctypes.string_at(result.json, result.len)


def raw_get_items(lib):
    """node_get_items declared as returning a 64-bit integer: the record as
    it comes back in the integer return register."""
    if WINDOWS:
        return lib.raw_node_get_items
    raw = lib["node_get_items"]  # a second prototype of the same export
    raw.restype = ctypes.c_uint64
    raw.argtypes = [ctypes.c_uint32]
    return raw


def server_options(server, **overrides):
    options = {"edge_base_url": server.url, "remote_logging_base_url": server.url,
               "init_data_refresh_interval_ms": 0, "logs_flush_interval_ms": 0, "language": "python"}
    options.update(overrides)
    return options


STORED_QUERY = '{"type": "StoredQuery", "id": "query-1"}'


def create(lib, variables="{}", init_data=None, token="test-token", query=STORED_QUERY, fragments="{}",
           options="{}"):
    """`create` with texts (str), raw bytes, or None for a null pointer."""
    arguments = [variables, init_data, token, query, fragments, options]
    if WINDOWS:  # the host program has an environment of its own
        lib.set_token(os.environ.get("BREVLON_TOKEN"))
    return lib.create(*(b.text_argument(a) for a in arguments))


@pytest.fixture
def new_client(lib):
    """Creates a client against a server, waits for its first data and
    returns the root's id; every client is closed and its root freed at the
    end of the test."""
    roots = []

    def make(server, wait=True, fragments="{}", **options):
        root = create(lib, fragments=fragments, options=json.dumps(server_options(server, **options)))
        assert root.has_error == 0
        roots.append(root.id)
        if wait:
            lib.wait_for_initialization(root.id)
        return root.id

    yield make
    for root in roots:
        lib.node_close(root)
        lib.node_free(root)


def field(lib, node_id, name, arguments="{}"):
    return lib.node_get_field(node_id, b.text_argument(name), b.text_argument(arguments))


def evaluate(lib, node_id):
    result = lib.node_evaluate(node_id)
    assert result.has_error == 0
    return json.loads(result.text())


# ---- Fresh host processes ----

def answers_without_registry(lib, raw_get_items):
    """What the exports answer for id 0 in a process whose registry holds
    nothing under it: the records' bytes, and node_get_items as the integer
    register holds it."""
    node = lib.node_get_field(0, b"s", b"{}")
    step = lib.node_iterator_next(0)
    for export in (lib.node_free, lib.node_close, lib.node_flush_logs, lib.node_log_unexpected_type_error,
                   lib.node_log_unexpected_value_error, lib.wait_for_initialization):
        export(0)
    return [bytes(node), raw_get_items(0), bytes(step), bytes(lib.node_evaluate(0))]


NODE_ERROR_FORM = bytes(4) + b"\x01" + bytes(3) + bytes([b.OTHER, 0, 0, 0]) + bytes(512)
# answers_without_registry's list when every answer is the error form.
ERROR_FORMS = [NODE_ERROR_FORM, 0x100000000, b"\x01" + bytes(3) + b"\x01" + bytes(3) + NODE_ERROR_FORM,
               b"\x01" + bytes(23)]


def host_command(code):
    """The command that runs `code` in a new Python process that has loaded
    the library as `lib` (with brevlon_ctypes as `b`, json and the helpers of
    this file)."""
    preamble = textwrap.dedent(f"""\
        import json, sys, threading
        sys.path.insert(0, {str(HERE)!r})
        import brevlon_ctypes as b
        from conftest import answers_without_registry, create, field, raw_get_items, server_options, STORED_QUERY
        lib = b.load()
        """)
    return [sys.executable, "-c", preamble + textwrap.dedent(code)]


def run_host(code, env=None, timeout=WAIT_SECONDS * 2):
    """Runs host_command(code) to its end; returns the completed process with
    its stdout and stderr as text."""
    return subprocess.run(host_command(code), capture_output=True, text=True, timeout=timeout,
                          env={**os.environ, **(env or {})})


def final_upload_host(options, clients, data, fragments, host_threads=1, before="", after=""):
    """Host code in which `host_threads` threads each create `clients`
    clients with `data`, evaluate three fields of each and free it, so that
    each freed client has logs for its final upload; `before` runs before
    they start, `after` once they have ended, and then the host returns
    normally."""
    def inline(code):  # at the indentation of the text below
        return textwrap.indent(textwrap.dedent(code), " " * 8).strip()
    return f"""
        options = {json.dumps(options)!r}
        {inline(before)}

        def churn():
            for _ in range({clients}):
                root = create(lib, init_data={json.dumps(data)!r}, fragments={fragments!r}, options=options)
                lib.wait_for_initialization(root.id)
                for name in ("s", "i", "b"):
                    node = field(lib, root.id, name)
                    lib.node_evaluate(node.id)
                    lib.node_free(node.id)
                lib.node_free(root.id)

        workers = [threading.Thread(target=churn) for _ in range({host_threads})]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        {inline(after)}
        """
