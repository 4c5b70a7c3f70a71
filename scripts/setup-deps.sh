#!/usr/bin/env bash
# Installs the Debian 12 packages Tarn Tunnel needs to build, run and test, only those that are missing.
set -euo pipefail

# What the programs need at run time: the wrapper runs Debian's ssh; links open through xdg-open; the window's
# images are SVG files, drawn through Qt's SVG icon engine.
packages=(
  openssh-client xdg-utils libqt6svg6 qt6-qpa-plugins
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  libgl-dev libxkbcommon-dev
  libsqlite3-dev libssl-dev libsecret-1-dev libspdlog-dev libcmark-dev cmark
  libgtest-dev libgmock-dev libbenchmark-dev
)
if [ "${1:-}" = "--test" ]; then
  packages+=(openssh-server gnome-keyring dbus dbus-x11 xvfb xauth x11-utils xdotool procps netcat-openbsd)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them as root (su -), then run this command again:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
