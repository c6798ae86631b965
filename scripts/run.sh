#!/usr/bin/env bash
# Opens Velmora on demo data: installs what is missing, builds the window and velmora-cli, puts a
# demo company database (TAVRELO.FB) and four demo branch databases (FILIAL00.FB to FILIAL03.FB)
# next to the program (build/app/) unless they are there already, and starts the program.
# Arguments go to the program. Without a display it stops after the build, saying what to do.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build=${VELMORA_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmora velmora-cli velmora-demo
"$build/app/velmora-demo" "$build/app"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "velmora: não há tela onde abrir a janela (DISPLAY não está definida); rode ./scripts/run.sh numa sessão gráfica, ou numa tela virtual: xvfb-run -a ./scripts/run.sh; sem janela, separe com $build/app/cli/velmora-cli (os bancos de demonstração estão em $build/app)" >&2
  exit 1
fi
exec "$build/app/velmora" "$@"
