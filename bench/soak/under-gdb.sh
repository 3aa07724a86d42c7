#!/usr/bin/env bash
# The "browser binary" the soak hands to WebKitWebDriver: runs the real program ($SOAK_PROGRAM)
# under gdb, so that a crash leaves its backtrace in $SOAK_GDB_DIR/gdb-<pid>.log. Soak only: the
# program itself is unchanged (it still turns core dumps off; gdb is its parent from the start).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export DEBUGINFOD_URLS=
exec gdb -q -nx -batch \
  -ex "set pagination off" -ex "set confirm off" -ex "set print thread-events off" \
  -ex "set debuginfod enabled off" \
  -ex "handle SIGTERM SIGINT SIGHUP SIGPIPE SIGUSR1 SIGUSR2 SIGPWR SIGXCPU SIGCHLD SIGALRM SIGWINCH nostop noprint pass" \
  -ex "handle SIG32 SIG33 SIG34 SIG35 SIG36 SIG37 SIG38 SIG39 SIG40 nostop noprint pass" \
  -ex "run" -x "$here/crash-report.gdb" \
  --args "$SOAK_PROGRAM" "$@" >"$SOAK_GDB_DIR/gdb-$$.log" 2>&1
