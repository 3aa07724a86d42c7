"""Inside private process and network namespaces (see gateway_restart_test.sh): the program, with a
stored local gateway address whose gateway is down, restarts the gateway. The restart must end the
stale gateways (each kind) and leave every decoy running, and the gateway it starts must answer.
"""
import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile

BUILD, SOURCE = sys.argv[1], sys.argv[2]
PORT = 8642  # only inside the private network namespace


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


host_net, host_pid = os.environ["LUMIVANE_HOST_NAMESPACES"].split()
if (os.getpid() != 1 or os.readlink("/proc/self/ns/net") == host_net
        or os.readlink("/proc/self/ns/pid") == host_pid):
    fail("not inside private process and network namespaces; no restart is run")

root = tempfile.mkdtemp(prefix="lumivane-restart-")
atexit.register(shutil.rmtree, root, True)
home = os.path.join(root, "home")


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


# A socket server that accepts and holds its connections (reusing its address, as servers do, so
# that a connection it leaves half closed does not hold the port); a client that connects and
# holds on.
LISTENER = """
import socket, sys
host, port = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((host, port))
s.listen(8)
print("ready", flush=True)
held = []
while True:
    held.append(s.accept()[0])
"""
CLIENT = """
import socket, sys, time
c = socket.create_connection((sys.argv[1], int(sys.argv[2])))
print("ready", flush=True)
time.sleep(600)
"""
# The agent's program as the start script finds it: `hermes gateway` serves the gateway's two
# calls on 127.0.0.1:8642.
AGENT = """#!/usr/bin/env python3
import json, sys
from http.server import BaseHTTPRequestHandler, HTTPServer
assert sys.argv[1:] == ["gateway"], sys.argv
class Gateway(BaseHTTPRequestHandler):
    def answer(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        self.answer(200, {"status": "ok"})
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.answer(201, {"id": "sess-1"})
    def log_message(self, *args):
        pass
HTTPServer(("127.0.0.1", 8642), Gateway).serve_forever()
"""
SLEEPER = "sleep 600\n"


class Proc:
    def __init__(self, name, argv, executable=None, cwd=None, user=None, ready=False):
        self.name, self.argv = name, argv
        extra = {"user": user, "group": user, "extra_groups": []} if user is not None else {}
        self.proc = subprocess.Popen(argv, executable=executable, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE if ready else subprocess.DEVNULL, **extra)
        if ready and self.proc.stdout.readline() != b"ready\n":
            fail(f"{name}: did not start")

    def command_line(self):
        with open(f"/proc/{self.proc.pid}/cmdline", "rb") as f:
            return f.read().decode().split("\0")[:-1]


def python(name, code, *args):
    return Proc(name, [sys.executable, "-c", code, *args], ready=True)


def ipv6_loopback():
    import socket
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


# Stand-ins with exactly the argument lists below: bash runs a script file named by an argument.
stale_dir = os.path.join(root, "some", "path")
write(os.path.join(stale_dir, "hermes"), "import time\ntime.sleep(600)\n")
write(os.path.join(root, "cwd", "gateway"), SLEEPER)
write(os.path.join(root, "desk", "notes", "hermes gateway.md"), SLEEPER)
stale_program = os.path.join(stale_dir, "hermes")

stale = [
    python("listener on 127.0.0.1:8642", LISTENER, "127.0.0.1", str(PORT)),
    Proc("`/some/path/hermes gateway run`", [stale_program, "gateway", "run"], executable="/bin/bash",
         cwd=os.path.join(root, "cwd")),
    Proc("`python3 /some/path/hermes gateway`", ["python3", stale_program, "gateway"],
         executable=sys.executable),
]
if ipv6_loopback():
    stale.append(python("listener on ::1:8642", LISTENER, "::1", str(PORT)))
else:
    print("note: no IPv6 loopback here; the ::1 listener is left out")

decoys = [
    python("server on 127.0.0.2:8642", LISTENER, "127.0.0.2", str(PORT)),
    python("client of 127.0.0.2:8642", CLIENT, "127.0.0.2", str(PORT)),
    python("client of the stale gateway on 127.0.0.1:8642", CLIENT, "127.0.0.1", str(PORT)),
    Proc('`vim "notes/hermes gateway.md"`', ["vim", "notes/hermes gateway.md"], executable="/bin/bash",
         cwd=os.path.join(root, "desk")),
]
if os.geteuid() == 0:
    # Another user's gateway is not the analyst's to end (run from a folder that user can read).
    other_cwd = tempfile.mkdtemp(prefix="lumivane-other-")
    atexit.register(shutil.rmtree, other_cwd, True)
    os.chmod(other_cwd, 0o755)
    write(os.path.join(other_cwd, "gateway"), SLEEPER)
    try:
        decoys.append(Proc("another user's `/x/hermes gateway`", ["/x/hermes", "gateway"],
                           executable="/bin/bash", cwd=other_cwd, user=65534))
    except (OSError, subprocess.SubprocessError):
        print("note: no other user can be run here; that decoy is left out")

for p in stale + decoys:
    if p.command_line() != p.argv:
        fail(f"{p.name}: stand-in runs as {p.command_line()}")

write(os.path.join(home, ".hermes", "hermes-agent", "venv", "bin", "hermes"), AGENT, 0o755)
url = f"http://127.0.0.1:{PORT}"
cfg = {"hermesGatewayUrl": url, "hermesApiKey": "k", "nvidiaApiKey": "", "nvidiaNimEndpoint": "",
       "openaiApiKey": "", "telegramApiId": "", "telegramApiHash": ""}
calls = [{"cmd": "save_integration_config", "args": {"config": cfg}},
         {"cmd": "ensure_hermes_gateway", "args": {"config": cfg}}]
run = subprocess.run(
    [os.path.join(BUILD, "lumivane-invoke"), "--keychain=memory", f"--project-dir={SOURCE}",
     "--hosted-gateway-url=http://127.0.0.1:1/hermes", "--nim-endpoint=http://127.0.0.1:1/v1",
     "--real-port-freeing"],
    input="".join(json.dumps(c) + "\n" for c in calls).encode(), capture_output=True, timeout=120,
    env={"HOME": home, "PATH": "/usr/bin:/bin"})
if run.returncode != 0:
    fail(f"harness exited {run.returncode}: {run.stderr.decode()}")
answers = [json.loads(line) for line in run.stdout.decode().splitlines() if '"ok"' in line]

problems = []
for p in decoys:
    if p.proc.poll() is not None:
        problems.append(f"decoy ended: {p.name} (exit {p.proc.returncode})")
for p in stale:
    try:
        if p.proc.wait(timeout=5) >= 0:
            problems.append(f"stale gateway exited by itself, not ended: {p.name}")
    except subprocess.TimeoutExpired:
        problems.append(f"stale gateway still running: {p.name}")
if len(answers) != 2 or not answers[1]["ok"] or answers[1]["value"]["url"] != url:
    log = os.path.join(home, ".lumivane", "hermes-gateway.log")
    problems.append(f"the restart did not bring the gateway up: {answers}; its log: "
                    + (open(log, encoding="utf-8").read() if os.path.exists(log) else "none"))
for problem in problems:
    print(f"FAIL: {problem}", file=sys.stderr)
if problems:
    sys.exit(1)
print(f"gateway restart: {len(stale)} stale gateways ended, {len(decoys)} decoys untouched")
