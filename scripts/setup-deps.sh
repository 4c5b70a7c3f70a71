#!/usr/bin/env bash
# Installs the Debian 12 packages Tarn Tunnel needs to build, run and test, only those that are missing.
set -euo pipefail

# What the programs need at run time: the wrapper runs Debian's ssh; links open through xdg-open; the window's
# images are SVG files, drawn through Qt's SVG icon engine.
packages=(
  openssh-client xdg-utils libqt6svg6 qt6-qpa-plugins
  build-essential cmake ninja-build pkg-config ccache mold
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  libgl-dev libxkbcommon-dev
  libsqlite3-dev libssl-dev libsecret-1-dev libspdlog-dev libcmark-dev cmark
)
if [ "${1:-}" = "--test" ]; then
  # The test and benchmark libraries; the test servers and tools; fuse3 and its headers: the sync tests' folder that
  # stops answering.
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev
             openssh-server gnome-keyring dbus dbus-x11 xvfb xauth x11-utils xdotool libxcb1-dev procps netcat-openbsd
             desktop-file-utils fuse3 libfuse3-dev)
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
  if [[ " ${missing[*]} " == *" openssh-server "* ]]; then
    # The same steps as below: no service starts while the packages go in, and ssh's is disabled again.
    echo "  printf '#!/bin/sh\\nexit 101\\n' > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    echo "  rm /usr/sbin/policy-rc.d; systemctl disable ssh.service; update-rc.d ssh disable" >&2
    echo "(The tests run their own sshd on a loopback port; these steps leave no login port open.)" >&2
  else
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  fi
  exit 1
fi

# Debian starts and enables a server's service as it installs the package. The tests run their own sshd on a
# loopback port and end it; a test command must not leave a login port open on the machine. So while the packages
# go in, a policy-rc.d refuses every service start (unless the machine has one of its own), and the units that the
# install enabled are disabled again.
services=()
for p in "${missing[@]}"; do
  if [ "$p" = openssh-server ]; then services+=(ssh.service); fi
done
policy=/usr/sbin/policy-rc.d
if [ ${#services[@]} -gt 0 ] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Tarn Tunnel setup-deps.sh: no service starts while it installs packages.\nexit 101\n' \
    | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  trap '"${sudo[@]}" rm -f "$policy"' EXIT
fi

echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"

for unit in "${services[@]}"; do
  name=${unit%.service}
  # systemd's links (systemctl works without a running systemd; without systemctl, the tool the package's own
  # scripts use) and the SysV links, which a machine booted without systemd would follow.
  if command -v systemctl >/dev/null 2>&1; then
    "${sudo[@]}" systemctl disable --quiet "$unit" 2>/dev/null || true
  else
    "${sudo[@]}" env DPKG_MAINTSCRIPT_PACKAGE=openssh-server deb-systemd-helper disable "$unit" 2>/dev/null || true
  fi
  "${sudo[@]}" update-rc.d "$name" disable >/dev/null 2>&1 || true
  # Started all the same (a policy-rc.d of the machine's own allowed it): stopped again.
  if [ -d /run/systemd/system ]; then "${sudo[@]}" systemctl stop "$unit" 2>/dev/null || true; fi
  if [ -e "/etc/systemd/system/multi-user.target.wants/$unit" ] || compgen -G "/etc/rc[2-5].d/S*$name" >/dev/null; then
    echo "Installed $name for the tests only, but its service is still enabled: disable it as root." >&2
  else
    echo "Installed $name for the tests only: its service is not enabled."
  fi
done
