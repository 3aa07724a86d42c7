#!/usr/bin/env bash
# The master key through the real Secret Service, in a throw-away HOME: the keychain suite, then
# a register, save, login and load through the command router on the same keyring.
set -euo pipefail
build=$1 source=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home bash "$source/tests/support/with-keyring.sh" bash -c '
  set -euo pipefail
  "$1/keychain_secret_service"
  rm -rf "$HOME/.lumivane"
  invoke() { "$1/lumivane-invoke" --keychain=secret-service; }
  first=$(printf "%s\n" \
    "{\"cmd\":\"secure_auth_register\",\"args\":{\"name\":\"Ana\",\"email\":\"ana@x.org\",\"passcode\":\"correct horse\",\"role\":\"\"}}" \
    "{\"cmd\":\"secure_vault_save\",\"args\":{\"payload\":\"{\\\"sessions\\\":{\\\"a\\\":{\\\"n\\\":1}}}\"}}" | invoke "$1")
  second=$(printf "%s\n" \
    "{\"cmd\":\"secure_auth_login\",\"args\":{\"email\":\"ana@x.org\",\"passcode\":\"correct horse\"}}" \
    "{\"cmd\":\"secure_vault_load\",\"args\":{}}" | invoke "$1")
  echo "$first"; echo "$second"
  [ "$(echo "$first" | grep -c "\"ok\":true")" = 2 ]
  [ "$(echo "$second" | tail -1)" = "{\"ok\":true,\"value\":{\"activeSessionId\":null,\"sessions\":{\"a\":{\"n\":1}}}}" ]
' _ "$build"
