"""A loopback HTTP server whose replies the test scripts per path, for the
ways an edge server or logging endpoint can misbehave: replies in odd
charsets, rejections, stale data, bodies too large or without end, and
replies held back.

Every request is recorded before it is answered, and its record tells
later whether the reply went out to a client still waiting for it. The
scripted replies of a path are used in order and the last one repeats;
unscripted paths get 404.
"""

import select
import socket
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
    # Seconds that the reply, once due, gives the client to hang up: a
    # client that does gets none, as one that abandoned the request.
    hang_up_window: float = 0.0
    # The connection stays open for the client's next request, as an
    # endpoint's that lets clients reuse connections.
    keep_alive: bool = False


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
        reply, request = self.server.hostile.record(self.command, url.path,
                                                    dict(urllib.parse.parse_qsl(url.query)), body)
        if reply.hold is not None:
            reply.hold.wait(WAIT_SECONDS)
        time.sleep(reply.delay)
        self.close_connection = not reply.keep_alive
        answered = False
        try:
            if self._hung_up(reply.hang_up_window):
                return
            self.send_response(reply.status)
            self.send_header("Content-Type", reply.content_type)
            if not reply.keep_alive:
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
                answered = True
        finally:
            self.server.hostile.replied(request, answered)

    def _hung_up(self, within):
        """Whether the client has closed its end of the connection, now or
        within `within` seconds."""
        readable, _, _ = select.select([self.connection], [], [], within)
        if not readable:
            return False
        try:
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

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
        """The reply for a request, and the request's record: "answered" is
        None until the reply has ended, then whether it was written whole to
        a client that had not hung up."""
        with self._arrived:
            request = {"method": method, "path": path, "parameters": parameters, "body": body, "answered": None}
            self.requests.append(request)
            self._arrived.notify_all()
            script = self._scripts.get(path)
            if not script:
                return Reply(status=404), request
            return (script.pop(0) if len(script) > 1 else script[0]), request

    def replied(self, request, answered):
        with self._arrived:
            request["answered"] = answered
            self._arrived.notify_all()

    def wait_for_replies(self, path):
        """The requests to `path` so far, once every reply to them has ended."""
        def ended():
            matching = [r for r in self.requests if r["path"] == path]
            return matching if all(r["answered"] is not None for r in matching) else None
        with self._arrived:
            requests = self._arrived.wait_for(ended, timeout=WAIT_SECONDS * 2)
        assert requests is not None, f"replies to {path} still under way"
        return requests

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
