#!/usr/bin/env bash
# A local gateway restart through the harness with the real port-freeing step, against decoys and
# stale gateways. It runs only inside private process and network namespaces, where the restart can
# reach nothing but this test's own processes; where those cannot be made, the test says so and is
# skipped (exit status 77). It never runs a restart outside them.
set -euo pipefail
build="$1"
source_dir="$2"

namespaces=(--pid --net --mount-proc --fork)
if ! unshare "${namespaces[@]}" true 2>/dev/null; then
  # Without privileges a user namespace may still allow them.
  namespaces=(--user --map-root-user "${namespaces[@]}")
  if ! unshare "${namespaces[@]}" true 2>/dev/null; then
    echo "SKIP: private process and network namespaces cannot be made here (unshare refused)"
    exit 77
  fi
fi

# The runner checks that it is in neither of these before it starts anything.
export LUMIVANE_HOST_NAMESPACES="$(readlink /proc/self/ns/net) $(readlink /proc/self/ns/pid)"
exec unshare "${namespaces[@]}" bash -c 'ip link set lo up && exec python3 "$@"' runner \
  "$source_dir/tests/native/gateway_restart_cases.py" "$build" "$source_dir"
