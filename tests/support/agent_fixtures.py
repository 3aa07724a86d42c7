"""Fixtures for driving the agent commands through lumivane-invoke against the fakes."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

SOURCE_DIR = None
BUILD_DIR = None
FAKES = None


def configure(build_dir, source_dir):
    global SOURCE_DIR, BUILD_DIR, FAKES
    BUILD_DIR, SOURCE_DIR = build_dir, source_dir
    FAKES = os.path.join(source_dir, "tests", "fakes")


def free_port(host="127.0.0.1"):
    """A loopback port that nothing listens on right now (never 8642)."""
    while True:
        s = socket.socket()
        s.bind((host, 0))
        port = s.getsockname()[1]
        s.close()
        if port != 8642:
            return port


class Fake:
    """One fake server process (gateway or NVIDIA) on a loopback port."""

    def __init__(self, workdir, name, host="127.0.0.1", nvidia=False, rules=None):
        self.dir = os.path.join(workdir, name)
        os.makedirs(self.dir)
        self.log = os.path.join(self.dir, "requests.jsonl")
        self.rules_path = os.path.join(self.dir, "rules.json")
        port_file = os.path.join(self.dir, "port")
        if rules is not None:
            self.set_rules(rules)
        script = os.path.join(FAKES, "fake_nvidia.py" if nvidia else "fake_gateway.py")
        self.proc = subprocess.Popen(
            ["python3", script, "--host", host, "--port-file", port_file, "--log", self.log,
             "--rules", self.rules_path, "--lifetime", "600"],
            stdin=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not os.path.exists(port_file):
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("fake server did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())
        self.url = f"http://{host}:{self.port}"

    def set_rules(self, rules):
        tmp = self.rules_path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(rules, f)
        os.replace(tmp, self.rules_path)

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def clear(self):
        if os.path.exists(self.log):
            os.remove(self.log)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Desk:
    """A temporary HOME and project directory, and a way to run commands through the harness."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="lumivane-agent-")
        self.home = os.path.join(self.root, "home")
        self.project = os.path.join(self.root, "project")
        os.makedirs(self.home)
        os.makedirs(self.project)
        self.port_freeing_log = os.path.join(self.root, "port-freeing.log")
        self.flags = []
        self.env = {"HOME": self.home, "PATH": "/usr/bin:/bin"}
        # The private Secret Service of the test run, when there is one.
        for name in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "GNOME_KEYRING_CONTROL"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.keychain = "secret-service" if "DBUS_SESSION_BUS_ADDRESS" in os.environ else "memory"
        self.started_pids = []

    def run(self, *calls, env=None):
        """Runs the calls in order; answers are the harness's {"ok":…} objects."""
        lines = "".join(json.dumps(c) + "\n" for c in calls)
        proc = subprocess.run(
            [os.path.join(BUILD_DIR, "lumivane-invoke"), f"--keychain={self.keychain}",
             f"--project-dir={self.project}", f"--port-freeing-log={self.port_freeing_log}", *self.flags],
            input=lines.encode("utf-8"), capture_output=True, timeout=120, env={**self.env, **(env or {})})
        if proc.returncode != 0:
            raise RuntimeError(proc.stderr.decode())
        lines = [json.loads(l) for l in proc.stdout.decode("utf-8").splitlines() if l.strip()]
        return [l for l in lines if "ok" in l]

    def call(self, cmd, args=None, env=None):
        return self.run({"cmd": cmd, "args": args or {}}, env=env)[0]

    def ports_freed(self):
        if not os.path.exists(self.port_freeing_log):
            return 0
        with open(self.port_freeing_log) as f:
            return len(f.read().splitlines())

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def write(self, rel, text, base=None):
        path = os.path.join(base or self.home, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def read(self, rel):
        with open(self.path(rel), encoding="utf-8") as f:
            return f.read()

    def cleanup(self):
        # Only processes this fixture started (a fake gateway started by a fake start script).
        for pid_file in self.started_pids:
            if os.path.exists(pid_file):
                try:
                    with open(pid_file) as f:
                        os.kill(int(f.read()), signal.SIGTERM)
                except (ProcessLookupError, ValueError):
                    pass
        shutil.rmtree(self.root, ignore_errors=True)


def config(url="", api_key="", nvidia_key="", endpoint="", openai="", tg_id="", tg_hash=""):
    return {"hermesGatewayUrl": url, "hermesApiKey": api_key, "nvidiaApiKey": nvidia_key,
            "nvidiaNimEndpoint": endpoint, "openaiApiKey": openai,
            "telegramApiId": tg_id, "telegramApiHash": tg_hash}
