#!/usr/bin/env bash
# Opens Velmora on demo data: installs what is missing, builds, puts a demo company database
# (TAVRELO.FB) and four demo branch databases (FILIAL00.FB to FILIAL03.FB) next to the program
# unless they are there already, and starts the program. Arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build=${VELMORA_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmora velmora-demo
"$build/app/velmora-demo" "$build/app"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "velmora: no display to open the window on (DISPLAY is not set); run ./scripts/run.sh from a desktop session, or on a virtual display: xvfb-run -a ./scripts/run.sh" >&2
  exit 1
fi
exec "$build/app/velmora" "$@"
