#!/usr/bin/env bash
# Builds Velmora and runs every test through CTest (installs what is missing first).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build=${VELMORA_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
# A server that the tests started stops when the suite ends, whatever happened: a test program that
# aborts cannot stop it itself (the script's own records say which server; no other is touched).
trap '"$root/scripts/servidor-firebird.sh" fim-dos-testes || true' EXIT
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 "$@"
