#!/usr/bin/env bash
# Builds the benchmark in Release and runs it; arguments go to velmora-bench
# (--size PRODUCTS, default 200000; --twice also runs twice the size; --no-window; --dir; --keep;
# --previa measures only the preview against a plain reading of its selections;
# --so-lado-a-lado only the side-by-side run against the four branches copied at once inside the engine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build=${VELMORA_BENCH_BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmora-bench
exec "$build/bench/velmora-bench" "$@"
