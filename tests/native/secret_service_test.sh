#!/usr/bin/env bash
# The master key through the real Secret Service, in a throw-away HOME.
set -euo pipefail
build=$1 source=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home bash "$source/tests/support/with-keyring.sh" "$build/keychain_secret_service"
