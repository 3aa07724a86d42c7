#!/usr/bin/env python3
"""A scripted fake of the agent gateway (or, with --nvidia, of NVIDIA's model API).

Every request is appended to the log as one JSON line {method, path, headers, body}. Answers come
from a rules file, read again whenever it changes so that a test can change them while the server
runs:

    {"GET /health": [{"status": 503}, {"status": 200}],
     "POST /api/sessions/*/chat": {"json": {"output": "hi"}, "delay": 1.5}}

A key is "METHOD PATH" with shell-style wildcards; a list is answered in turn and its last entry
repeats. An answer holds `status` (200), `json`, `body` (text) or `body_hex` (raw bytes),
`repeat` (the body that many times over), `endless` (the body over and over, without a
length, until the client goes), `content_type`, `headers`, `delay` (seconds before
answering), `body_delay` (seconds between the head and the body) or `drop` (close the
connection without an answer).
Unmatched requests get 404. The server listens on a loopback port that is never 8642.
"""
import argparse
import fnmatch
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Any base path: a hosted gateway lives below /hermes.
GATEWAY_DEFAULTS = {
    "GET */health": {"json": {"status": "ok"}},
    "POST */api/sessions": {"json": {"id": "sess-1"}},
    "POST */api/sessions/*/chat": {"json": {"output": "Hello from the fake gateway."}},
}
NVIDIA_DEFAULTS = {"GET */models": {"json": {"data": []}}}
FORBIDDEN_PORT = 8642


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.counts = {}
        self.defaults = NVIDIA_DEFAULTS if args.nvidia else GATEWAY_DEFAULTS
        self.parsed = None  # ((inode, size, mtime) of the rules file, its rules)

    def rules(self):
        # Parsed again only when the file changes: rules that carry answers of several MB would
        # otherwise be read for every request, a health probe's too.
        if self.args.rules and os.path.exists(self.args.rules):
            with open(self.args.rules, encoding="utf-8") as f:
                st = os.fstat(f.fileno())
                mark = (st.st_ino, st.st_size, st.st_mtime_ns)
                with self.lock:
                    if self.parsed and self.parsed[0] == mark:
                        return self.parsed[1]
                rules = json.load(f)
            with self.lock:
                self.parsed = (mark, rules)
            return rules
        return self.defaults

    def answer_for(self, method, path):
        key_seen = f"{method} {path}"
        for pattern, answer in self.rules().items():
            if fnmatch.fnmatchcase(key_seen, pattern):
                if isinstance(answer, list):
                    with self.lock:
                        n = self.counts.get(pattern, 0)
                        self.counts[pattern] = n + 1
                    return answer[min(n, len(answer) - 1)]
                return answer
        return {"status": 404, "body": "not found"}

    def record(self, entry):
        with self.lock, open(self.args.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, sort_keys=True) + "\n")


def make_handler(state):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def handle(self):
            try:
                super().handle()
            except (BrokenPipeError, ConnectionResetError):
                pass  # a client that left with the answer unread, as a cut-off one does

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
            state.record({
                "method": self.command,
                "path": self.path,
                "headers": {k: v for k, v in self.headers.items()},
                "body": body,
            })
            answer = state.answer_for(self.command, self.path)
            if answer.get("delay"):
                time.sleep(float(answer["delay"]))
            if answer.get("drop"):
                self.close_connection = True
                return
            if "json" in answer:
                payload = json.dumps(answer["json"]).encode("utf-8")
                content_type = answer.get("content_type", "application/json")
            elif "body_hex" in answer:
                payload = bytes.fromhex(answer["body_hex"])
                content_type = answer.get("content_type", "text/plain; charset=utf-8")
            else:
                raw = answer.get("body", "")
                payload = raw.encode("latin-1") if answer.get("body_latin1") else raw.encode("utf-8")
                content_type = answer.get("content_type", "text/plain; charset=utf-8")
            payload *= int(answer.get("repeat", 1))
            self.send_response(int(answer.get("status", 200)))
            self.send_header("Content-Type", content_type)
            for name, value in answer.get("headers", {}).items():
                self.send_header(name, value)
            if answer.get("endless"):
                # No length: the body ends only when the connection does.
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                self.send_endless(payload or b"x")
                return
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            if answer.get("body_delay"):
                self.wfile.flush()
                time.sleep(float(answer["body_delay"]))
            try:
                self.wfile.write(payload)
            except (BrokenPipeError, ConnectionResetError):
                # A probe that read only the head, or a client that stopped reading, has gone.
                self.close_connection = True

        def send_endless(self, unit):
            chunk = unit * max(1, (64 << 10) // len(unit))
            try:
                while True:
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped reading

        do_GET = do_POST = do_PUT = do_DELETE = handle_any

    return Handler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--rules")
    p.add_argument("--pid-file")
    p.add_argument("--nvidia", action="store_true")
    p.add_argument("--lifetime", type=float, default=300.0, help="exit after this many seconds")
    args = p.parse_args()
    if args.port == FORBIDDEN_PORT:
        sys.exit("fake_gateway: port 8642 is reserved for the real gateway")

    server = ThreadingHTTPServer((args.host, args.port), make_handler(State(args)))
    server.daemon_threads = True
    port = server.server_address[1]
    if port == FORBIDDEN_PORT:
        sys.exit("fake_gateway: got port 8642 by chance; refusing it")
    if args.pid_file:
        with open(args.pid_file, "w") as f:
            f.write(str(os.getpid()))
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, args.port_file)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
