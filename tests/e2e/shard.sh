#!/usr/bin/env bash
# One shard of the end-to-end suite (see run.sh): takes test files one at a time from the shared
# queue file until it is empty, running each with node's test runner and keeping its report in
# SHARD_DIR/logs/<file>.log. Ends non-zero when any file failed.
#   shard.sh QUEUE SHARD_DIR
set -uo pipefail
queue=$1 shard=$2
mkdir -p "$shard/logs"

# The next file, taken off the queue under its lock; nothing when the queue is empty.
next_file() {
  (
    flock 9
    file=$(head -n 1 "$queue")
    [ -n "$file" ] || exit 1
    sed -i 1d "$queue"
    printf '%s\n' "$file"
  ) 9>"$queue.lock"
}

status=0
while file=$(next_file); do
  start=$(date +%s)
  if node --test --test-concurrency=1 --test-reporter=tap "$file" > "$shard/logs/$(basename "$file").log" 2>&1; then
    echo "ok   $(basename "$file") ($(($(date +%s) - start)) s)"
  else
    echo "FAIL $(basename "$file") ($(($(date +%s) - start)) s)"
    status=1
  fi
done
exit "$status"
