#!/usr/bin/env bash
# Installs whatever the build, the program and the tests need and this machine lacks:
# Debian packages with apt-get, the page's npm packages with npm ci.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev libssl-dev libargon2-dev libicu-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsecret-1-dev libbrotli-dev
  googletest libgtest-dev libgmock-dev
  bash lsof procps python3 python3-venv python3-telethon
  xvfb xauth webkit2gtk-driver dbus dbus-x11 gnome-keyring
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
if [ -f web/package-lock.json ]; then
  stamp=web/node_modules/.lumivane-lock
  if [ ! -f "$stamp" ] || ! cmp -s web/package-lock.json "$stamp"; then
    (cd web && npm ci --no-audit --no-fund)
    cp web/package-lock.json "$stamp"
  fi
fi
