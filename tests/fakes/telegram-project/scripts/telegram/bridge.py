#!/usr/bin/env python3
"""A stand-in for the Telegram bridge, driven by files in $FAKE_BRIDGE_DIR.

Every run appends one JSON line to calls.jsonl: its arguments, its whole command line as the
process list shows it, interpreter, credentials, the sign-in's phone number and login code (from
TELEGRAM_PHONE and TELEGRAM_LOGIN_CODE), standard input and pid. A one-shot verb then waits
<verb>.sleep-ms milliseconds (none when absent), writes <verb>.stderr-bytes bytes of "x" and the
contents of <verb>.stderr to standard error, <verb>.stdout to standard output (bytes as they
are), and exits with the number in <verb>.exit (0 when absent). Once a "sign-in" run has exited 0
the account counts as signed in: a verb then writes <verb>.signed-in.stdout in place of
<verb>.stdout where that file exists.

The verb "monitor" writes monitor.stderr-bytes bytes to standard error, then each line of
monitor.out to standard output, flushed one at a time with monitor.pause-ms between them, and
then exits when monitor.exit exists or else sleeps until it is killed. A path in monitor.remove
is deleted as the monitor starts. With FAKE_MONITOR_BURST=N in its environment it writes, after
monitor.out, N messages for the first watched chat at once (every third one flagged), and then
the time of the last one's flush (seconds since the epoch) to monitor.burst-done. While
monitor.watch-siblings exists, a monitor watches, from its start until it ends, for another process
started by its own parent (a monitor started before this one was gone), appends its pid to
monitor.watching once the watch runs, and appends each such process it sees alive meanwhile to
monitor.overlap as a JSON line {"watcher", "pid", "cmdline"}.
"""
import fcntl
import json
import os
import sys
import threading
import time

DIR = os.environ.get("FAKE_BRIDGE_DIR", "")


def path(name):
    return os.path.join(DIR, name)


def read(name, default=b""):
    try:
        with open(path(name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def calls_text():
    """calls.jsonl as it is between two runs' records: a run appends its line under the lock, so a
    record being written is never read half-way (which would end this run before it records)."""
    try:
        with open(path("calls.jsonl"), "rb") as f:
            fcntl.flock(f, fcntl.LOCK_SH)
            return f.read().decode()
    except FileNotFoundError:
        return ""


def alive_monitors():
    """Pids of monitors started earlier that still run: a replaced monitor must be gone."""
    alive = []
    for line in calls_text().splitlines():
        try:
            call = json.loads(line)
        except ValueError:
            continue  # the record of a run killed while it wrote it
        if call["argv"][:1] == ["monitor"]:
            try:
                with open("/proc/%d/stat" % call["pid"]) as f:
                    if f.read().split(") ")[-1][:1] != "Z":
                        alive.append(call["pid"])
            except FileNotFoundError:
                pass
    return alive


def live_children(pid):
    """Children of `pid` (of every thread of it) that have not ended."""
    found = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except FileNotFoundError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                children = [int(c) for c in f.read().split()]
        except FileNotFoundError:
            continue
        for child in children:
            try:
                with open("/proc/%d/stat" % child) as f:
                    if f.read().split(") ")[-1][:1] not in ("Z", "X"):
                        found.append(child)
            except FileNotFoundError:
                pass
    return found


def watch_siblings(watching):
    """Looks, over and over for as long as this monitor lives, for another live process started by
    the same parent: a replacing monitor that was spawned while this one still ran. A sibling is
    seen as soon as it is forked, before its interpreter has even started."""
    me, parent = os.getpid(), os.getppid()
    with open(path("monitor.watching"), "a") as f:
        f.write("%d\n" % me)
    watching.set()
    reported = set()
    while True:
        for sibling in live_children(parent):
            if sibling == me or sibling in reported:
                continue
            reported.add(sibling)
            try:
                with open("/proc/%d/cmdline" % sibling, "rb") as f:
                    cmdline = [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]
            except FileNotFoundError:
                cmdline = []
            with open(path("monitor.overlap"), "a") as f:
                f.write(json.dumps({"watcher": me, "pid": sibling, "cmdline": cmdline}) + "\n")
        time.sleep(0.0002)


def env_text(name):
    value = os.environb.get(name.encode())
    return None if value is None else value.decode()


def record(verb):
    with open("/proc/self/cmdline", "rb") as f:
        cmdline = [a.decode() for a in f.read().split(b"\0")[:-1]]
    call = {
        "argv": [a for a in sys.argv[1:]],
        "cmdline": cmdline,
        "executable": sys.executable,
        "apiId": env_text("TELEGRAM_API_ID"),
        "apiHash": env_text("TELEGRAM_API_HASH"),
        "phone": env_text("TELEGRAM_PHONE"),
        "loginCode": env_text("TELEGRAM_LOGIN_CODE"),
        "stdin": os.path.realpath("/proc/self/fd/0"),
        "pid": os.getpid(),
        "otherMonitorsAlive": alive_monitors() if verb == "monitor" else [],
    }
    with open(path("calls.jsonl"), "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(json.dumps(call) + "\n")


def flood_stderr(verb):
    count = int(read(verb + ".stderr-bytes", b"0"))
    chunk = b"x" * 65536
    while count > 0:
        n = min(count, len(chunk))
        sys.stderr.buffer.write(chunk[:n])
        count -= n
    sys.stderr.buffer.write(read(verb + ".stderr"))
    sys.stderr.buffer.flush()


def burst(count):
    if count <= 0:
        return
    chats = sys.argv[3].split(",") if len(sys.argv) > 3 else [""]
    words = ["send pic now", "meeting at the harbour", "how old are you", "clear chat after", "see you"]
    lines = []
    for i in range(count):
        text = "%s (%d)" % (words[i % len(words)] if i % 3 == 0 else "routine update", i)
        lines.append(json.dumps({
            "event": "message", "id": "burst-%d" % i, "chatId": chats[0], "chatTitle": "Harbour watch",
            "senderId": "u%d" % (i % 17), "senderName": "Sender %d" % (i % 17), "text": text,
            "observedAt": "2026-03-01T10:%02d:%02d.000Z" % (i // 60 % 60, i % 60),
        }) + "\n")
    out = "".join(lines).encode()
    for start in range(0, len(out), 1 << 16):
        sys.stdout.buffer.write(out[start:start + (1 << 16)])
    sys.stdout.buffer.flush()
    with open(path("monitor.burst-done"), "w") as f:
        f.write(repr(time.time()))


def main():
    verb = sys.argv[1] if len(sys.argv) > 1 else ""
    record(verb)
    flood_stderr(verb)
    if verb == "monitor":
        if os.path.exists(path("monitor.watch-siblings")):
            watching = threading.Event()
            threading.Thread(target=watch_siblings, args=(watching,), daemon=True).start()
            watching.wait()  # watched before its first line tells the program it runs
        doomed = read("monitor.remove").decode()
        if doomed:
            os.remove(doomed)
        pause = int(read("monitor.pause-ms", b"0")) / 1000
        for line in read("monitor.out").splitlines(keepends=True):
            sys.stdout.buffer.write(line)
            sys.stdout.buffer.flush()
            time.sleep(pause)
        burst(int(os.environ.get("FAKE_MONITOR_BURST", "0")))
        if os.path.exists(path("monitor.exit")):
            return 0
        while True:
            time.sleep(60)
    time.sleep(int(read(verb + ".sleep-ms", b"0")) / 1000)
    out = read(verb + ".stdout")
    if os.path.exists(path("signed-in")):
        out = read(verb + ".signed-in.stdout", out)
    sys.stdout.buffer.write(out)
    sys.stdout.buffer.flush()
    code = int(read(verb + ".exit", b"0"))
    if verb == "sign-in" and code == 0:
        open(path("signed-in"), "w").close()
    return code


if __name__ == "__main__":
    sys.exit(main())
