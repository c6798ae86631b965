#!/usr/bin/env bash
# Follows the README on a clean Debian 12, as a new user would: a minimal bookworm tree
# (debootstrap --variant=minbase) in a temporary folder, with only git added; there it clones this
# repository (what is committed on HEAD), runs ./scripts/test.sh, which must install everything else
# itself, and then scripts/package-check.sh on the package that tree builds with ./scripts/package.sh.
# The suite runs twice: as it comes, and with a listener planted on 127.0.0.1:3050 (where a machine's
# own Firebird server, or another program's, would be), so that the tests' server runs on another
# port. Fails when a test fails, when a test is skipped because no Firebird server could be had, when a
# Firebird server started in the tree is left running after the suite, or when a package check fails;
# prints a summary. Needs root (chroot and mounts) and Debian's archive.
#   scripts/fresh-check.sh [--keep] [--base TREE]
# --base copies an untouched minbase tree made before instead of running debootstrap; --keep keeps
# the tree. DEBIAN_MIRROR chooses the archive.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
keep=0
base=
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --base) base=$(realpath "${2:?--base needs a folder}"); shift ;;
    *) echo "usage: $0 [--keep] [--base TREE]" >&2; exit 2 ;;
  esac
  shift
done
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check: run as root (it builds a chroot): sudo $0" >&2
  exit 2
fi
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ -n "$base" ] || "$root/scripts/setup.sh" debootstrap

tree=$(mktemp -d "${TMPDIR:-/tmp}/velmora-fresh.XXXXXX")
chmod 755 "$tree"
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  if [ "$keep" -eq 1 ]; then echo "fresh-check: the tree is kept in $tree"; else rm -rf --one-file-system "$tree"; fi
}
trap cleanup EXIT

echo "== Debian 12 (bookworm, minbase) in $tree"
if [ -n "$base" ]; then
  cp -a "$base/." "$tree/"
else
  debootstrap --variant=minbase bookworm "$tree" "$mirror" >"$tree.log" 2>&1 || { tail -20 "$tree.log"; exit 1; }
  rm -f "$tree.log"
fi
mount -t proc proc "$tree/proc" && mounted+=("$tree/proc")
mount -t sysfs sysfs "$tree/sys" && mounted+=("$tree/sys")
mount --bind /dev "$tree/dev" && mounted+=("$tree/dev")
mount --bind /dev/pts "$tree/dev/pts" && mounted+=("$tree/dev/pts")  # pseudo-terminals, as on a real machine
cat >"$tree/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
printf '#!/bin/sh\nexit 101\n' >"$tree/usr/sbin/policy-rc.d"  # no service starts inside the tree
chmod +x "$tree/usr/sbin/policy-rc.d"
in_tree() { chroot "$tree" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

echo "== git, and nothing else"
in_tree apt-get update -qq
in_tree env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git >/dev/null
git clone -q --no-local "$root" "$tree/root/velmora"
echo "cloned $(git -C "$tree/root/velmora" log -1 --format='%h %s')"

# servidores_na_arvore: the PIDs of Firebird servers running in the tree (their root is the tree's).
servidores_na_arvore() {
  local pid raiz
  raiz=$(realpath "$tree")
  for pid in $(pgrep -x firebird || true); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$raiz" ] && echo "$pid"
  done
  return 0
}

# suite NAME LOG: ./scripts/test.sh in the tree; sets status, server_skips and left (servers left running).
suite() {
  local nome=$1 log=$2 skips pid
  status=0
  # -V: every test program's output, where QTest names each skipped case with its reason.
  in_tree bash -c 'cd /root/velmora && ./scripts/test.sh -V' >"$log" 2>&1 || status=$?
  grep -E '^[0-9]+% tests passed|^The following tests|^\s+[0-9]+ - |^[0-9]+: (FAIL!|QFATAL)' "$log" || tail -30 "$log"
  skips=$(grep -E '^[0-9]+: SKIP +:' "$log" | sed 's/^[0-9]*: //' || true)
  server_skips=$(grep -Ei 'firebird server|servidor' <<<"$skips" || true)
  echo "skipped test cases: $(grep -c . <<<"$skips" || true), for want of a Firebird server: $(grep -c . <<<"$server_skips" || true)"
  [ -z "$skips" ] || printf '%s\n' "$skips" | sed 's/^/    /'
  left=$(servidores_na_arvore)
  if [ -n "$left" ]; then
    echo "a Firebird server was left running after the suite ($nome): PID $left; stopped now"
    for pid in $left; do kill "$pid" 2>/dev/null || true; done
  fi
  echo "$nome: ./scripts/test.sh exit $status; skipped for want of a server: $(grep -c . <<<"$server_skips" || true); servers left running: $(grep -c . <<<"$left" || true)" >>"$tree/root/resumo"
  [ "$status" -eq 0 ] && [ -z "$server_skips" ] && [ -z "$left" ]
}

ok=1
: >"$tree/root/resumo"
echo "== ./scripts/test.sh"
suite "tests" "$tree/root/testes.log" || ok=0

echo "== ./scripts/test.sh with a listener on 127.0.0.1:3050"
# The tree shares this machine's network: a listener planted there (perl-base is in every Debian)
# holds the port for the tree too. When something listens on 3050 already, that is the case itself.
escuta=
if (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; then
  echo "port 3050 is held already (another server on this machine): the suite runs beside it"
else
  # chroot execs perl: $! is the listener itself.
  chroot "$tree" perl -MIO::Socket::INET -e '
    my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 3050, Listen => 16, ReuseAddr => 1)
      or die "cannot listen on 127.0.0.1:3050: $!\n";
    while (my $c = $s->accept) { close $c }' &
  escuta=$!
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null && break; sleep 0.1; done
fi
suite "tests with a listener on 3050" "$tree/root/testes-3050.log" || ok=0
if [ -n "$escuta" ]; then kill "$escuta" 2>/dev/null || true; wait "$escuta" 2>/dev/null || true; fi

echo "== ./scripts/package.sh in the tree, then scripts/package-check.sh on its package"
pstatus=0
in_tree bash -c 'cd /root/velmora && ./scripts/package.sh' >"$tree/root/pacote.log" 2>&1 || pstatus=$?
grep -E '^(== |lintian|[EWI]: )' "$tree/root/pacote.log" || true
cstatus=0
if [ "$pstatus" -eq 0 ]; then
  check_args=()
  [ -n "$base" ] && check_args=(--base "$base")
  "$root/scripts/package-check.sh" "${check_args[@]}" "$(ls "$tree"/root/velmora/build-package/velmora_*.deb)" || cstatus=$?
fi

echo "== summary"
cat "$tree/root/resumo"
echo "package: package.sh exit $pstatus; package-check.sh exit $cstatus"
[ "$ok" -eq 1 ] && [ "$pstatus" -eq 0 ] && [ "$cstatus" -eq 0 ]
