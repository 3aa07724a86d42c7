#!/usr/bin/env bash
# Runs a command on a private session bus with an unlocked gnome-keyring (the real Secret
# Service), keeping the keyring under the caller's HOME:  with-keyring.sh COMMAND [ARG...]
set -euo pipefail
if [ -z "${LUMIVANE_KEYRING_BUS:-}" ]; then
  export LUMIVANE_KEYRING_BUS=1
  exec dbus-run-session -- bash "$0" "$@"
fi
export XDG_DATA_HOME=${XDG_DATA_HOME:-$HOME/.local/share}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$HOME/.run}
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/keyrings"
chmod 700 "$XDG_RUNTIME_DIR"
# Unlocking with an empty password creates the login keyring without any prompt.
eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
eval "$(gnome-keyring-daemon --start --components=secrets)" >/dev/null
export GNOME_KEYRING_CONTROL
exec "$@"
