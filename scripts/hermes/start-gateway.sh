#!/usr/bin/env bash
# Starts the Hermes agent's gateway in the background, detached from this script.
# The desk runs this script with HERMES_RESTART=1 after freeing the gateway's port; the gateway
# then reads ~/.hermes/.env (API_SERVER_HOST, API_SERVER_PORT, API_SERVER_KEY) as the desk wrote it.
# Its output goes to ~/.lumivane/hermes-gateway.log, readable by the owner only. The gateway never
# reads this script's standard input.
set -euo pipefail

find_hermes() {
  if command -v hermes >/dev/null 2>&1; then
    command -v hermes
    return 0
  fi
  local candidate
  for candidate in "$HOME/.local/bin/hermes" "$HOME/.hermes/hermes-agent/venv/bin/hermes"; do
    if [ -e "$candidate" ]; then
      printf '%s\n' "$candidate"
      return 0
    fi
  done
  return 1
}

log_dir="$HOME/.lumivane"
log="$log_dir/hermes-gateway.log"
mkdir -p "$log_dir"
(umask 077 && touch "$log")
chmod 600 "$log"

if ! hermes_bin="$(find_hermes)"; then
  echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) Hermes agent not found (looked on PATH, in ~/.local/bin and ~/.hermes/hermes-agent/venv/bin)" >>"$log"
  echo "start-gateway.sh: Hermes agent not found" >&2
  exit 1
fi

echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) starting: $hermes_bin gateway (restart=${HERMES_RESTART:-0})" >>"$log"
nohup "$hermes_bin" gateway </dev/null >>"$log" 2>&1 &
disown || true
