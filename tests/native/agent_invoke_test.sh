#!/usr/bin/env bash
# The agent commands through lumivane-invoke against the fake gateway and the fake NVIDIA API.
# Each command line runs in a harness process of its own, so the master key lives in a real
# (private, throw-away) Secret Service that all of them share.
set -euo pipefail
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
HOME=$keyring_home bash "$2/tests/support/with-keyring.sh" python3 "$2/tests/native/agent_invoke_cases.py" "$1" "$2"
