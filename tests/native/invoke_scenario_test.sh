#!/usr/bin/env bash
# Register, save a workspace, log out, log in and load it back, through the real command router,
# then check the files left in the data directory.
set -euo pipefail
build=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home INVOKE="$build/lumivane-invoke" python3 - <<'PY'
import json, os, sqlite3, stat, subprocess

home = os.environ["HOME"]
data = os.path.join(home, ".lumivane")

def run(calls):
    lines = "".join(json.dumps({"cmd": c, "args": a}) + "\n" for c, a in calls)
    out = subprocess.run([os.environ["INVOKE"], "--keychain=memory"], input=lines, text=True,
                         capture_output=True, check=True).stdout.splitlines()
    assert len(out) == len(calls), out
    return [json.loads(line) for line in out]

def value(answer):
    assert answer["ok"], answer
    return answer["value"]

workspace = {
    "activeSessionId": "c2",
    "sessions": {
        "c2": {"id": "c2", "updatedAt": "2026-01-02T10:00:00.000Z", "caseName": "Ação — ✓",
               "nodes": [{"id": "n1", "position": {"x": 1.5, "y": -2}}], "edges": [], "pinned": False},
        "c1": {"id": "c1", "updatedAt": "2026-01-01T10:00:00.000Z", "watchList": ["a", "b"],
               "unknownKey": {"kept": None}},
    },
}
first = run([
    ("secure_has_accounts", {}),
    ("secure_auth_register", {"name": " Ana ", "email": " Ana@Example.org ", "passcode": "correct horse", "role": ""}),
    ("secure_vault_save", {"payload": json.dumps(workspace)}),
    ("secure_auth_logout", {}),
    ("secure_vault_load", {}),
])
assert value(first[0]) is False
# The session record and the user record keep their declared key order.
assert list(value(first[1])) == ["user", "token"], value(first[1])
user = value(first[1])["user"]
assert list(user) == ["id", "name", "email", "role", "createdAt"], user
assert user["email"] == "ana@example.org" and user["name"] == "Ana" and user["role"] == "analyst", user
assert value(first[2]) is None and value(first[3]) is None
assert first[4] == {"ok": False, "error": "Vault locked"}, first[4]

# Each run is a new process with an empty in-memory keychain: the data key comes back from
# data-key.enc alone. A second account, whose wrap key cannot open that file, is refused unsaved.
story = run([
    ("secure_auth_register", {"name": "Bea", "email": "bea@example.org", "passcode": "battery staple", "role": ""}),
])
assert story[0] == {"ok": False, "error": "AES-256-GCM authentication failed"}, story

second = run([
    ("secure_auth_login", {"email": "ANA@example.org", "passcode": "correct horse"}),
    ("secure_vault_load", {}),
])
assert value(second[0])["user"] == user
assert list(value(second[0])) == ["user", "token"] and list(value(second[0])["user"]) == list(user)
loaded = value(second[1])
assert loaded == workspace, loaded
assert list(loaded["sessions"]) == ["c1", "c2"], "ascending ids"

auth_text = open(os.path.join(data, "auth.json"), encoding="utf-8").read()
assert not auth_text.endswith("\n")
auth = json.loads(auth_text)
assert auth_text == json.dumps(auth, indent=2, ensure_ascii=False), auth_text
assert list(auth) == ["version", "accounts"] and list(auth["accounts"]) == ["ana@example.org"]
assert list(auth["accounts"]["ana@example.org"]) == ["user", "passwordHash"]
assert list(auth["accounts"]["ana@example.org"]["user"]) == ["id", "name", "email", "role", "createdAt"]

key_text = open(os.path.join(data, "data-key.enc"), encoding="ascii").read()
assert len(key_text) == 81 and key_text[16] == ".", key_text

db = sqlite3.connect(os.path.join(data, "workspace.db"))
tables = sorted(r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'"))
assert tables == ["investigation_sessions", "workspace_meta", "workspace_snapshot"], tables
columns = {t: [r[1] for r in db.execute(f"PRAGMA table_info({t})")] for t in tables}
assert columns == {"investigation_sessions": ["id", "payload", "updated_at"],
                   "workspace_meta": ["key", "value"],
                   "workspace_snapshot": ["id", "payload", "updated_at"]}, columns
assert db.execute("SELECT value FROM workspace_meta").fetchall() == [("c2",)]
for (payload,) in db.execute("SELECT payload FROM investigation_sessions UNION ALL SELECT payload FROM workspace_snapshot"):
    # Sealed: no plain case text (long enough words not to turn up in Base64 by chance).
    assert "caseName" not in payload and "watchList" not in payload and payload[16] == ".", payload
db.close()

for name in os.listdir(data):
    mode = stat.S_IMODE(os.stat(os.path.join(data, name)).st_mode)
    assert mode == 0o600, (name, oct(mode))

# A line nested 50,000 levels deep, and a workspace as deep, are refused with the reader's text;
# the harness (and the router behind it) goes on answering. The harness, like the program,
# keeps its memory out of core dumps.
deep = "[" * 50000 + "]" * 50000
harness = subprocess.Popen([os.environ["INVOKE"], "--keychain=memory"], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True)
harness.stdin.write('{"cmd": "secure_is_unlocked", "args": ' + deep + '}\n')
harness.stdin.flush()
answers = [json.loads(harness.stdout.readline())]
limits = open(f"/proc/{harness.pid}/limits").read()
core = next(line for line in limits.splitlines() if line.startswith("Max core file size")).split()
assert core[4:6] == ["0", "0"], core
lines = "\n".join([
    json.dumps({"cmd": "secure_auth_login", "args": {"email": "ana@example.org", "passcode": "correct horse"}}),
    json.dumps({"cmd": "secure_vault_save", "args": {"payload": '{"sessions":{"a":' + deep + '}}'}}),
    json.dumps({"cmd": "secure_vault_load", "args": {}}),
]) + "\n"
out, _ = harness.communicate(lines)
answers += [json.loads(line) for line in out.splitlines()]
refusal = "parse error at line 1, column 166: nesting deeper than 128 levels"
assert answers[0] == {"ok": False, "error": "harness: not a JSON object line: " + refusal}, answers[0]
assert answers[1]["ok"], answers[1]
assert answers[2] == {"ok": False, "error": "parse error at line 1, column 144: nesting deeper than 128 levels"}, answers[2]
assert value(answers[3]) == workspace, answers[3]
print("scenario passed")
PY
