#!/usr/bin/env bash
# The gateway start script: finds the agent program, starts "<program> gateway" in the background
# with an owner-only log and no standard input; fails clearly when there is no program.
set -euo pipefail
source_dir="$2"
script="$source_dir/scripts/hermes/start-gateway.sh"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# No program anywhere: exit status 1, a line in the log, the log owner-only.
mkdir -p "$root/home-none"
if HOME="$root/home-none" PATH=/usr/bin:/bin bash "$script" </dev/null 2>/dev/null; then fail "succeeded without a program"; fi
grep -q "Hermes agent not found" "$root/home-none/.lumivane/hermes-gateway.log" || fail "no log line"

# The program below the home directory (not on PATH) is found and started with "gateway".
home="$root/home"
mkdir -p "$home/.hermes/hermes-agent/venv/bin"
fake="$home/.hermes/hermes-agent/venv/bin/hermes"
cat >"$fake" <<'FAKE'
#!/usr/bin/env bash
echo "args: $*"
if IFS= read -r line; then echo "stdin: $line"; else echo "stdin: none"; fi
echo "restart: $HERMES_RESTART"
FAKE
chmod +x "$fake"
echo "secret from the desk" | HOME="$home" HERMES_RESTART=1 PATH=/usr/bin:/bin bash "$script"
log="$home/.lumivane/hermes-gateway.log"
for _ in $(seq 50); do grep -q "restart: 1" "$log" 2>/dev/null && break; sleep 0.1; done
grep -q "^args: gateway$" "$log" || fail "program not started with gateway: $(cat "$log")"
grep -q "^stdin: none$" "$log" || fail "program read standard input: $(cat "$log")"
grep -q "^restart: 1$" "$log" || fail "HERMES_RESTART not passed on"
[ "$(stat -c %a "$log")" = 600 ] || fail "log mode $(stat -c %a "$log")"
echo "start-gateway.sh: ok"
