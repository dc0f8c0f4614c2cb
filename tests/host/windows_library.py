"""brevlon.dll driven through the Windows host program (windows_host.c) under
wine, behind the same calls as the ctypes library of brevlon_ctypes, so that
the host tests run unchanged against the Windows build.

Every call becomes one command line to the program; it answers with the
record's bytes as the DLL returned them, which become the same ctypes
records the Linux tests read. What the library prints on standard output
and standard error is passed on to this process's own streams before the
call returns, so the tests see it where they see the Linux library's.
"""

import ctypes
import json
import os
import queue
import subprocess
import threading

import brevlon_ctypes as b

REPLY_MARK = b"\x1e"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def text_token(value):
    if value is None:
        return "-"
    return "x" + b.text_argument(value).hex()


class EvaluationResult(b.EvaluationResult):
    """The record with its text, read in the host process at the call: the
    address it holds belongs to that process."""

    def text(self):
        return self.text_bytes.decode()


class WindowsLibrary:
    def __init__(self, runner, host, dll):
        self.process = subprocess.Popen([*runner, host, windows_path(dll)], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.replies = queue.Queue()
        self.stderr_marks = queue.Queue()
        self.lock = threading.Lock()
        threading.Thread(target=self._pump_stdout, daemon=True).start()
        threading.Thread(target=self._pump_stderr, daemon=True).start()

    def _pump_stdout(self):
        for line in self.process.stdout:
            if line.startswith(REPLY_MARK):
                self.replies.put(line[1:].rstrip(b"\n").decode())
            else:
                os.write(1, line)
        self.replies.put(None)

    def _pump_stderr(self):
        for line in self.process.stderr:
            if line == REPLY_MARK + b"\n":
                self.stderr_marks.put(True)
            else:
                os.write(2, line)
        self.stderr_marks.put(None)

    def call(self, *tokens):
        with self.lock:
            self.process.stdin.write((" ".join(str(t) for t in tokens) + "\n").encode())
            self.process.stdin.flush()
            reply = self.replies.get(timeout=120)
            assert reply is not None and self.stderr_marks.get(timeout=120), "the Windows host has ended"
            return reply

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)

    # ---- The exports ----

    def layout(self):
        return json.loads(self.call("layout"))

    def create(self, *texts):
        return b.NodeResult.from_buffer_copy(bytes.fromhex(self.call("create", *map(text_token, texts))))

    def node_get_field(self, node_id, name, arguments):
        reply = self.call("node_get_field", node_id, text_token(name), text_token(arguments))
        return b.NodeResult.from_buffer_copy(bytes.fromhex(reply))

    def node_get_items(self, node_id):
        return b.ItemsResult.from_buffer_copy(bytes.fromhex(self.call("node_get_items", node_id)))

    def raw_node_get_items(self, node_id):
        return int(self.call("raw_node_get_items", node_id))

    def node_iterator_next(self, iterator_id):
        return b.IteratorNextResult.from_buffer_copy(bytes.fromhex(self.call("node_iterator_next", iterator_id)))

    def node_evaluate(self, node_id):
        record, _, text = self.call("node_evaluate", node_id).partition(" ")
        result = EvaluationResult.from_buffer_copy(bytes.fromhex(record))
        result.text_bytes = bytes.fromhex(text)
        return result

    def evaluation_bytes(self, result):
        return bytes.fromhex(self.call("read_text", f"{ctypes.cast(result.json, ctypes.c_void_p).value:x}", result.len))

    def set_token(self, value):
        self.call("set_token", text_token(value))

    def __getattr__(self, name):
        if name in b.EXPORTS:
            return lambda node_id: self.call(name, node_id) and None
        raise AttributeError(name)
