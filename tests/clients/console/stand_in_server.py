"""A stand-in for mbhost's console server, for the page's browser tests:
it serves the page's files and answers the HTTP API from memory in
Python (status, memory, tables, connections, requests, traffic, events),
with made-up traffic and a register that counts up once a second.

    stand_in_server.py WEB_DIR UPLOT_DIST_DIR [PORT] [--read-only]
"""

import json
import math
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

TABLES = ("coils", "discrete-inputs", "input-registers", "holding-registers")
TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
         ".js": "text/javascript; charset=utf-8", ".svg": "image/svg+xml"}


class State:
    """The memory, the request log and the change events, under one lock."""

    def __init__(self, read_only):
        self.read_only = read_only
        self.lock = threading.Condition()
        self.memory = {}  # (unit, table) -> {address: word}
        self.changes = []  # (seq, event name, data)
        self.requests = []
        self.seq = 0
        self.write(1, "holding-registers", 0, [i * 100 for i in range(20)])
        self.write(5, "holding-registers", 770, list(range(1000, 1020)))
        self.write(1, "coils", 0, [1, 0, 1, 1, 0, 0, 1, 0])
        # 3.14159 as a float32, high word first.
        self.write(1, "input-registers", 100, [0x4049, 0x0FD0])

    def write(self, unit, table, address, words):
        with self.lock:
            cells = self.memory.setdefault((unit, table), {})
            for i, word in enumerate(words):
                cells[address + i] = word
            self.event("changed", {"unit": unit, "table": table,
                                   "address": address, "count": len(words)})

    def event(self, name, data):
        with self.lock:
            self.seq += 1
            self.changes.append((self.seq, name, data))
            del self.changes[:-200]
            self.lock.notify_all()

    def parts(self):
        tables = []
        for (unit, table), cells in sorted(self.memory.items()):
            parts = []
            for address in sorted(cells):
                if parts and parts[-1][0] + parts[-1][1] == address:
                    parts[-1][1] += 1
                else:
                    parts.append([address, 1])
            tables.append({"unit": unit, "table": table, "parts": parts})
        return tables

    def log_request(self, function, address, count, exception=0):
        with self.lock:
            seq = len(self.requests) + 1
            self.requests.append({
                "seq": seq, "timeMs": int(time.time() * 1000),
                "peer": "127.0.0.1:50312" if seq % 3 else "10.0.0.7:41002",
                "unit": 1, "function": function, "address": address,
                "count": count, "exception": exception, "micros": 40 + seq % 60})
            del self.requests[:-300]


def traffic_seconds():
    now = int(time.time())
    seconds = []
    for t in range(now - 299, now + 1):
        reads = int(120 + 40 * math.sin(t / 20))
        entry = {"timeMs": t * 1000, "requests": {"3": reads, "16": 4 + t % 3, "1": 10},
                 "exceptions": {}}
        if t % 17 == 0:
            entry["exceptions"]["2"] = 3
        seconds.append(entry)
    return seconds


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None
    web_dir = None
    uplot_dir = None

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Content-Security-Policy", "default-src 'self'")
        self.end_headers()
        self.wfile.write(data)

    def query(self):
        return {k: v[0] for k, v in parse_qs(urlsplit(self.path).query).items()}

    def do_GET(self):
        path = urlsplit(self.path).path
        state = self.state
        if path == "/api/status":
            return self.reply(200, {"readOnly": state.read_only, "device": "MODBUS SERVER",
                                    "version": "1.2.0-dev+gstandin",
                                    "modbus": ["127.0.0.1:1502"]})
        if path == "/api/memory":
            q = self.query()
            unit, table = int(q["unit"]), q["table"]
            address, count = int(q["address"]), int(q["count"])
            if table not in TABLES or count > 2048:
                return self.reply(400, {"error": "table or count"})
            with state.lock:
                cells = state.memory.get((unit, table))
                if cells is None:
                    return self.reply(404, {"error": "table never written"})
                words = [cells.get(address + i, 0) for i in range(count)]
            return self.reply(200, {"unit": unit, "table": table,
                                    "address": address, "words": words})
        if path == "/api/tables":
            with state.lock:
                return self.reply(200, {"tables": state.parts()})
        if path == "/api/connections":
            now = int(time.time() * 1000)
            return self.reply(200, {"connections": [
                {"peer": "127.0.0.1:50312", "tls": None, "requests": 1234,
                 "lastActivityMs": now - 400},
                {"peer": "10.0.0.7:41002", "tls": "operator", "requests": 88,
                 "lastActivityMs": now - 12000}]})
        if path == "/api/requests":
            after = int(self.query().get("after", 0))
            with state.lock:
                fresh = [r for r in state.requests if r["seq"] > after]
            return self.reply(200, {"requests": fresh})
        if path == "/api/traffic":
            return self.reply(200, {"seconds": traffic_seconds()})
        if path == "/api/events":
            return self.events()
        return self.file(path)

    def events(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        state = self.state
        with state.lock:
            seen = state.seq
        try:
            while True:
                with state.lock:
                    state.lock.wait_for(lambda: state.seq > seen, timeout=5)
                    fresh = [c for c in state.changes if c[0] > seen]
                    seen = state.seq
                for _, name, data in fresh:
                    self.wfile.write(f"event: {name}\ndata: {json.dumps(data)}\n\n".encode())
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def file(self, path):
        if path == "/":
            path = "/index.html"
        name = path.lstrip("/")
        base = self.uplot_dir if name.startswith("uPlot.") else self.web_dir
        full = os.path.join(base, name)
        if "/" in name or not os.path.isfile(full):
            return self.reply(404, {"error": "no such file"})
        with open(full, "rb") as f:
            return self.reply(200, f.read(), TYPES.get(os.path.splitext(name)[1],
                                                       "application/octet-stream"))

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or b"{}")
        path = urlsplit(self.path).path
        if path != "/api/memory":
            return self.reply(404, {"error": "no such call"})
        if self.state.read_only:
            return self.reply(403, {"error": "read-only"})
        words = body.get("words")
        if body.get("table") not in TABLES or not isinstance(words, list):
            return self.reply(400, {"error": "table or words"})
        self.state.write(int(body["unit"]), body["table"], int(body["address"]), words)
        self.state.log_request(16, int(body["address"]), len(words))
        return self.reply(200, {"written": len(words)})

    def do_DELETE(self):
        q = self.query()
        if self.state.read_only:
            return self.reply(403, {"error": "read-only"})
        with self.state.lock:
            self.state.memory.pop((int(q["unit"]), q["table"]), None)
        self.state.event("changed", {"unit": int(q["unit"]), "table": q["table"],
                                     "address": 0, "count": 65536})
        return self.reply(200, {})


def ticker(state, stop):
    """A tick a second; register 0 of unit 1 counts; some made-up requests."""
    count = 0
    while not stop.wait(1.0):
        count += 1
        state.write(1, "holding-registers", 0, [count])
        state.log_request(3, 0, 10)
        state.log_request(3, 100, 2, exception=2 if count % 4 == 0 else 0)
        state.event("tick", {"timeMs": int(time.time() * 1000)})


def serve(web_dir, uplot_dir, port=0, read_only=False):
    """Starts the stand-in on 127.0.0.1 in threads; returns (server, stop)."""
    Handler.state = State(read_only)
    Handler.web_dir = web_dir
    Handler.uplot_dir = uplot_dir
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    stop = threading.Event()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Thread(target=ticker, args=(Handler.state, stop), daemon=True).start()
    return server, stop


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    server, _ = serve(args[0], args[1], int(args[2]) if len(args) > 2 else 8080,
                      "--read-only" in sys.argv)
    print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
    threading.Event().wait()
