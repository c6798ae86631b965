#!/usr/bin/env bash
# Installs, with apt-get, whatever the build, the tests and the tool need and this machine lacks.
# firebird3.0-server brings the server that the test through a server and `velmora-bench --servidor`
# start by hand (scripts/servidor-firebird.sh); without an init system its package does not start it.
# netbase brings /etc/services, where the server and the client look up Firebird's port (gds_db):
# without it the server ends at its start ("Failed to locate host machine").
# dpkg-dev, desktop-file-utils, man-db and file are for tst_pacote, which makes the package with CPack
# (its dependency scan runs dpkg-shlibdeps, which needs `file`). Nothing here assumes more than a
# minimal Debian 12 (debootstrap --variant=minbase) with git.
# Arguments name further packages a script needs (scripts/package.sh: lintian).
set -euo pipefail
packages=(build-essential cmake qt6-base-dev qt6-base-dev-tools libgl-dev
          libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-server firebird3.0-utils netbase
          fonts-wine qt6-translations-l10n xvfb xauth
          dpkg-dev desktop-file-utils man-db file
          dbus-daemon at-spi2-core python3-pyatspi
          "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup: these packages are missing and installing them needs root; run as root:" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      echo "then run $0 again as yourself." >&2
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
