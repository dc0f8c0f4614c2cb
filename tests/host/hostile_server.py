"""A loopback HTTP server whose replies the test scripts per path, for the
ways an edge server or logging endpoint can misbehave: replies in odd
charsets, rejections, stale data, bodies too large or without end, and
replies held back.

Every request is recorded before it is answered. The scripted replies of a
path are used in order and the last one repeats; unscripted paths get 404.
"""

import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

WAIT_SECONDS = 30  # an upper bound for things that happen at once; never a measure
CHUNK = b"x" * 65536


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    content_type: str = "text/plain"
    # Bytes to stream after `body`, without a Content-Length, until the client
    # hangs up; None for a plain reply.
    endless: bool = False
    # A Content-Length to announce instead of the body's own (with `endless`).
    announced_length: int | None = None
    # How many bytes were sent, set once the reply has ended.
    sent: list = field(default_factory=list)
    # An event the reply waits for (at most WAIT_SECONDS) before it is sent;
    # the request is recorded at once.
    hold: threading.Event | None = None
    # Seconds the reply waits before it is sent, as a busy endpoint's does.
    delay: float = 0.0


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle(self):
        try:
            super().handle()
        except OSError:  # the client hung up before the reply, as a client abandoning a held one does
            pass

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        reply = self.server.hostile.record(self.command, url.path,
                                           dict(urllib.parse.parse_qsl(url.query)), body)
        if reply.hold is not None:
            reply.hold.wait(WAIT_SECONDS)
        time.sleep(reply.delay)
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        self.send_header("Connection", "close")
        if reply.endless:
            if reply.announced_length is not None:
                self.send_header("Content-Length", str(reply.announced_length))
            self.end_headers()
            reply.sent.append(self._stream(reply.body))
        else:
            self.send_header("Content-Length", str(len(reply.body)))
            self.end_headers()
            self.wfile.write(reply.body)
        self.close_connection = True

    def _stream(self, start):
        sent = 0
        try:
            self.wfile.write(start)
            sent += len(start)
            while sent < 1 << 34:  # far beyond any cap; stops a runaway test
                self.wfile.write(CHUNK)
                sent += len(CHUNK)
        except OSError:  # the client hung up
            pass
        return sent

    do_GET = do_POST = _answer


class _Server(ThreadingHTTPServer):
    request_queue_size = 256  # a burst of connections is accepted, not refused


class HostileServer:
    def __init__(self):
        self.requests = []
        self._scripts = {}
        self._arrived = threading.Condition()
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.daemon_threads = True
        self._server.hostile = self
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def script(self, path, *replies):
        """Replies for `path`, in order; the last one repeats."""
        with self._arrived:
            self._scripts[path] = list(replies)

    def record(self, method, path, parameters, body):
        with self._arrived:
            self.requests.append({"method": method, "path": path, "parameters": parameters, "body": body})
            self._arrived.notify_all()
            script = self._scripts.get(path)
            if not script:
                return Reply(status=404)
            return script.pop(0) if len(script) > 1 else script[0]

    def wait_for(self, path, count=1):
        """The first `count` requests to `path`, once they have arrived."""
        def arrived():
            matching = [r for r in self.requests if r["path"] == path]
            return matching[:count] if len(matching) >= count else None
        with self._arrived:
            requests = self._arrived.wait_for(arrived, timeout=WAIT_SECONDS)
        assert requests, f"no {count} requests to {path}: {self.requests}"
        return requests

    def count(self, path):
        with self._arrived:
            return sum(r["path"] == path for r in self.requests)

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
