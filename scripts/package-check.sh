#!/usr/bin/env bash
# Installs the Velmora package on a clean Debian 12 made for the purpose and tries it there:
# a minimal bookworm tree (debootstrap --variant=minbase) in a temporary folder, where apt installs
# the package and what it depends on from Debian's archive; then, inside it, as a normal user
# (operador, made for the purpose):
#   - velmora-cli --help,
#   - the window on Qt's offscreen platform for a few seconds (it must still be running),
#   - velmora-demo --help, then velmora-demo making the demo databases in a folder of the user's,
#   - a separation of those with velmora-cli and every group, verified afterwards (Firebird's
#     embedded engine).
# Prints each result and exits non-zero when any failed. Needs root (chroot and mounts).
#   scripts/package-check.sh [--keep] [--base TREE] [PACKAGE.deb]
# Without a package it builds one with scripts/package.sh. --base copies an untouched minbase tree
# made before instead of running debootstrap. DEBIAN_MIRROR chooses the archive.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
keep=0
deb=
base=
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --base) base=$(realpath "${2:?--base needs a folder}"); shift ;;
    *.deb) deb=$(realpath "$1") ;;
    *) echo "usage: $0 [--keep] [--base TREE] [PACKAGE.deb]" >&2; exit 2 ;;
  esac
  shift
done
if [ "$(id -u)" -ne 0 ]; then
  echo "package-check: run as root (it builds a chroot): sudo $0 $*" >&2
  exit 2
fi
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
build=${VELMORA_PACKAGE_BUILD_DIR:-$root/build-package}
if [ -z "$deb" ]; then
  "$root/scripts/package.sh"
  deb=$(ls "$build"/velmora_*.deb)
fi
"$root/scripts/setup.sh" debootstrap

tree=$(mktemp -d "${TMPDIR:-/tmp}/velmora-debian12.XXXXXX")
chmod 755 "$tree"  # the root of the tree: apt downloads as user _apt
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  if [ "$keep" -eq 1 ]; then echo "package-check: the tree is kept in $tree"; else rm -rf --one-file-system "$tree"; fi
}
trap cleanup EXIT

echo "== Debian 12 (bookworm, minbase) in $tree"
if [ -n "$base" ]; then
  cp -a "$base/." "$tree/"
else
  debootstrap --variant=minbase bookworm "$tree" "$mirror" >"$tree.log" 2>&1 || { tail -20 "$tree.log"; exit 1; }
  rm -f "$tree.log"
fi
for m in proc sys dev; do
  case "$m" in
    proc) mount -t proc proc "$tree/proc" ;;
    sys) mount -t sysfs sysfs "$tree/sys" ;;
    dev) mount --bind /dev "$tree/dev" ;;
  esac
  mounted+=("$tree/$m")
done
mount --bind /dev/pts "$tree/dev/pts" && mounted+=("$tree/dev/pts")
cat >"$tree/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
# No service starts inside the tree.
printf '#!/bin/sh\nexit 101\n' >"$tree/usr/sbin/policy-rc.d"
chmod +x "$tree/usr/sbin/policy-rc.d"

in_tree() { chroot "$tree" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

echo "== apt install ./$(basename "$deb")"
cp "$deb" "$tree/tmp/"
in_tree apt-get update -qq
in_tree env DEBIAN_FRONTEND=noninteractive apt-get install -y "/tmp/$(basename "$deb")" >"$tree/tmp/apt.log" 2>&1 \
  || { tail -30 "$tree/tmp/apt.log"; exit 1; }
grep -E '^Need to get' "$tree/tmp/apt.log" || true
echo "installed: $(in_tree dpkg-query -W -f='${Package} ${Version} ${Status}' velmora)"
echo "packages in the tree: $(in_tree dpkg-query -W -f='.\n' | wc -l)"

failures=0
report() {  # report NAME STATUS
  if [ "$2" -eq 0 ]; then echo "OK    $1"; else echo "FAIL  $1"; failures=$((failures + 1)); fi
}

# A normal user, with a home of its own: nothing below runs as root.
in_tree useradd --create-home --shell /bin/bash operador
as_user() {
  chroot --userspec=operador:operador "$tree" env -i HOME=/home/operador USER=operador \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

echo "== velmora-cli --help"
status=0
as_user velmora-cli --help >"$tree/tmp/help.txt" 2>&1 || status=$?
head -3 "$tree/tmp/help.txt"
grep -q -- '--filial00' "$tree/tmp/help.txt" || status=1
report "velmora-cli --help (exit $status)" "$status"

echo "== velmora on the offscreen platform, 5 s"
status=0
as_user env QT_QPA_PLATFORM=offscreen timeout 5 velmora >"$tree/tmp/janela.txt" 2>&1 || status=$?
cat "$tree/tmp/janela.txt"
# 124: still running when the timeout stopped it, i.e. the window opened and waited for the operator.
report "velmora ran until stopped by the timeout (exit $status, 124 expected)" "$([ "$status" -eq 124 ] && echo 0 || echo 1)"
# It found the Tahoma of fonts-wine and its style (it says so on standard error otherwise).
report "velmora found Tahoma and its style" "$(grep -Eqi 'tahoma|estilo|style' "$tree/tmp/janela.txt" && echo 1 || echo 0)"
status=0
as_user velmora >"$tree/tmp/semtela.txt" 2>&1 || status=$?
cat "$tree/tmp/semtela.txt"
report "velmora without a display: one line and exit 1 (exit $status)" \
  "$([ "$status" -eq 1 ] && [ "$(wc -l <"$tree/tmp/semtela.txt")" -eq 1 ] && echo 0 || echo 1)"

echo "== velmora-demo"
status=0
as_user velmora-demo --help >"$tree/tmp/demo-help.txt" 2>&1 || status=$?
head -1 "$tree/tmp/demo-help.txt"
report "velmora-demo --help (exit $status)" "$status"
status=0
as_user sh -c 'mkdir -p ~/demo && cd ~/demo && velmora-demo' 2>&1 || status=$?
for f in TAVRELO.FB FILIAL00.FB FILIAL01.FB FILIAL02.FB FILIAL03.FB; do
  [ -s "$tree/home/operador/demo/$f" ] || status=1
done
report "velmora-demo made the demo databases in ~/demo (exit $status)" "$status"

echo "== separation and verification of the demo databases with velmora-cli"
status=0
as_user sh -c 'cd ~/demo && velmora-cli --origem TAVRELO.FB --filial00 FILIAL00.FB --filial01 FILIAL01.FB \
    --filial02 FILIAL02.FB --filial03 FILIAL03.FB --clientes --fornecedores --produtos --contas-pagar \
    --contas-receber --verificar-depois --relatorio relatorio.json' 2>&1 || status=$?
if [ -f "$tree/home/operador/demo/relatorio.json" ]; then
  tr -d '\n' <"$tree/home/operador/demo/relatorio.json" | grep -o '"totais": *{[^}]*}' | tr -s ' ' || true
fi
report "velmora-cli separated and verified the demo databases (exit $status)" "$status"

if [ "$failures" -eq 0 ]; then echo "== all checks passed"; else echo "== $failures check(s) failed"; fi
exit $((failures > 0))
