#!/usr/bin/env bash
# The end-to-end suite: the real program under Xvfb, on a private D-Bus session with an unlocked
# gnome-keyring, driven by WebKitWebDriver in automation mode. Runs every tests/e2e/*.test.mjs
# (or the files given) with node's test runner, one file at a time in each of E2E_SHARDS shards
# (2 on a machine of 6 or more cores, else 1). Each shard has its own Xvfb, session bus, keyring
# and work folder, and takes the next file from a shared queue when it is done with one.
#   tests/e2e/run.sh [BUILD_DIR] [TEST_FILE...]
#
# Adding tests: create tests/e2e/<topic>.test.mjs and use the helpers of harness.mjs (start the
# program, call commands, screenshots), page.mjs (the analyst's steps: find, type, register, sign in,
# settings, themes) and fakes.mjs (the gateway and Telegram bridge stand-ins), e.g.
#   import { test } from "node:test";
#   import assert from "node:assert/strict";
#   import { startApp, call } from "./harness.mjs";
#   test("…", async () => {
#     const app = await startApp();                 // fresh HOME; startApp({ home: app.home }) reuses one
#                                                   // startApp({ binary: FAKES_BIN, env }) runs the build
#                                                   // whose project directory is tests/fakes/telegram-project
#     try {
#       const r = await call(app.driver, "secure_has_accounts");   // {ok, value} or {ok: false, error}
#       await app.screenshot("topic-name");         // PNG under BUILD_DIR/e2e-artifacts/
#     } finally { await app.quit(); }
#   });
# app.driver is a selenium-webdriver WebDriver (clicks, typing, executeScript, findElement).
# Never use the real home directory; every app gets its own temporary HOME.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- "$root"/tests/e2e/*.test.mjs

export LUMIVANE_BIN="$build/lumivane"
export LUMIVANE_E2E_ARTIFACTS="$build/e2e-artifacts"
[ -x "$LUMIVANE_BIN" ] || { echo "e2e: $LUMIVANE_BIN is not built" >&2; exit 1; }
mkdir -p "$LUMIVANE_E2E_ARTIFACTS"

# A second build of the program whose project directory holds the stand-in Telegram bridge
# (tests/fakes/telegram-project): tests start it with startApp({ binary: FAKES_BIN }).
fakes_build="$build/e2e-fakes"
cmake -S "$root" -B "$fakes_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVANE_BUILD_TESTS=OFF \
  -DLUMIVANE_PROJECT_DIR="$root/tests/fakes/telegram-project" >/dev/null
cmake --build "$fakes_build" --target lumivane -j "$(nproc)" >/dev/null
export LUMIVANE_FAKES_BIN="$fakes_build/lumivane"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 GTK_A11Y=none
unset LUMIVANE_KEYRING_BUS DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME XDG_RUNTIME_DIR XDG_CACHE_HOME XDG_CONFIG_HOME

shards=${E2E_SHARDS:-$([ "$(nproc)" -ge 6 ] && echo 2 || echo 1)}
queue="$work/queue"
printf '%s\n' "$@" > "$queue"
: > "$queue.lock"

for ((i = 0; i < shards; i++)); do
  shard="$work/shard-$i"
  mkdir -p "$shard/home"
  # The keyring and the session bus live under this HOME; each app gets a HOME of its own.
  # A stuck shard ends here instead of holding up the whole test target. Each shard asks for its
  # own display numbers, so that two starting at once do not take the same one.
  HOME="$shard/home" LUMIVANE_E2E_WORK="$shard" \
    timeout --kill-after=15 1800 xvfb-run -a -n $((90 + 10 * i)) -s "-screen 0 1920x1080x24" \
    bash "$root/tests/support/with-keyring.sh" \
    bash "$root/tests/e2e/shard.sh" "$queue" "$shard" > "$shard/progress" 2>&1 &
  pids[i]=$!
done
status=0
for ((i = 0; i < shards; i++)); do wait "${pids[i]}" || status=1; done

# Every file's own report, in the order the files were given, then the whole count.
passed=0 failed=0
for file in "$@"; do
  log=$(ls "$work"/shard-*/logs/"$(basename "$file")".log 2>/dev/null | head -n 1)
  if [ -z "$log" ]; then
    echo "e2e: $(basename "$file") did not run"
    failed=$((failed + 1))
    continue
  fi
  cat "$log"
  pass=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  fail=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  # A runner that died before its summary counts as a failure.
  [ -n "$pass" ] && [ -n "$fail" ] || fail=$((${fail:-0} + 1))
  passed=$((passed + ${pass:-0}))
  failed=$((failed + fail))
done
for ((i = 0; i < shards; i++)); do
  echo "== shard $i"
  cat "$work/shard-$i/progress"
done
echo "e2e: $passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
