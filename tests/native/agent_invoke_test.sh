#!/usr/bin/env bash
# The agent commands through lumivane-invoke against the fake gateway and the fake NVIDIA API.
set -euo pipefail
exec python3 "$2/tests/native/agent_invoke_cases.py" "$1" "$2"
