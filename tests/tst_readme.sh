#!/usr/bin/env bash
# Runs every command the README shows, so that none can drift from what the scripts and programs do.
#   tst_readme.sh SOURCE_DIR BUILD_DIR
# Each ```sh block is one bash script (-e: any failing command fails the block and this test), run
# in a fresh shell from a scratch stand-in of the repository folder, as the README says, with a
# scratch HOME (and the XDG folders under it). A block fenced as ```sh nao-testado: REASON is not run (root, the network, a Release
# build); the reason must be given.
#
# The stand-in: build/app/ holds the built programs (links to BUILD_DIR's) and the demo databases
# that ./scripts/run.sh leaves there; velmora, velmora-cli and velmora-demo are on PATH, as the
# package installs them. scripts/run.sh and scripts/test.sh stand for the real scripts on BUILD_DIR:
#   - run.sh runs the real one (it builds, makes BUILD_DIR/app's demo files and opens the window) on
#     the offscreen platform, so no display is needed; the window must still be open after a few
#     seconds, and must end with 143 on SIGTERM. xvfb-run in front of it works the same way. So does
#     velmora on PATH.
#   - test.sh runs the real one with -N: it builds and lists the tests without running them (this
#     test is one of them).
# After the blocks nothing may be left in the stand-in outside build/ (a report in the repository).
set -uo pipefail
source_dir=$(cd "${1:?usage: tst_readme.sh SOURCE_DIR BUILD_DIR}" && pwd)
build_dir=$(cd "${2:?usage: tst_readme.sh SOURCE_DIR BUILD_DIR}" && pwd)
readme=$source_dir/README.md
work=$(mktemp -d "${VELMORA_TEST_TMP:-${TMPDIR:-/tmp}}/tst_readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
repo=$work/velmora
mkdir -p "$repo/build/app/cli" "$repo/scripts" "$work/casa" "$work/bin" "$work/blocos"

for programa in velmora velmora-demo; do
  ln -s "$build_dir/app/$programa" "$repo/build/app/$programa"
done
ln -s "$build_dir/app/cli/velmora-cli" "$repo/build/app/cli/velmora-cli"
ln -s "$build_dir/app/cli/velmora-cli" "$work/bin/velmora-cli"
ln -s "$build_dir/app/velmora-demo" "$work/bin/velmora-demo"
"$build_dir/app/velmora-demo" "$repo/build/app" >/dev/null || { echo "FAIL: velmora-demo"; exit 1; }

# janela COMMAND...: the window's program in a process group of its own on the offscreen platform;
# open after 4 s, then SIGTERM, which must end it with 143 within 60 s.
cat >"$work/janela.sh" <<'JANELA'
#!/usr/bin/env bash
set -u
QT_QPA_PLATFORM=offscreen setsid "$@" &
pid=$!
for _ in $(seq 40); do
  kill -0 "$pid" 2>/dev/null || { wait "$pid"; echo "the window ended at its start (exit $?): $*" >&2; exit 1; }
  sleep 0.1
done
# run.sh builds first: wait for the window itself to be up before stopping it.
for _ in $(seq 600); do
  pgrep -g "$pid" -x velmora >/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
sleep 2
if ! pgrep -g "$pid" -x velmora >/dev/null; then
  kill -TERM -- "-$pid" 2>/dev/null
  wait "$pid"
  echo "no window came up (exit $?): $*" >&2
  exit 1
fi
kill -TERM -- "-$pid"
# A window still starting (a loaded machine, a font cache made at the first start) answers the
# signal once its event loop runs.
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  janela=$(pgrep -g "$pid" -x velmora | head -n1)
  echo "the window did not end within 60 s of SIGTERM: $*" >&2
  [ -n "$janela" ] && ps -o pid,stat,etime,wchan:30,cmd -p "$janela" >&2
  [ -n "$janela" ] && ls "/proc/$janela/task" | while read -r t; do
    echo "thread $t: $(cat "/proc/$janela/task/$t/comm" 2>/dev/null) $(cat "/proc/$janela/task/$t/wchan" 2>/dev/null)"
  done >&2
  kill -KILL -- "-$pid" 2>/dev/null
  exit 1
fi
wait "$pid"
codigo=$?
[ "$codigo" -eq 143 ] || { echo "the window ended with $codigo on SIGTERM, not 143: $*" >&2; exit 1; }
echo "janela: open, then ended by SIGTERM (143): $*"
JANELA
chmod +x "$work/janela.sh"
printf '#!/bin/sh\nexec env VELMORA_BUILD_DIR="%s" "%s" "%s/scripts/run.sh" "$@"\n' "$build_dir" "$work/janela.sh" "$source_dir" >"$repo/scripts/run.sh"
printf '#!/bin/sh\nexec env VELMORA_BUILD_DIR="%s" "%s/scripts/test.sh" -N "$@"\n' "$build_dir" "$source_dir" >"$repo/scripts/test.sh"
printf '#!/bin/sh\nexec "%s" "%s/app/velmora" "$@"\n' "$work/janela.sh" "$build_dir" >"$work/bin/velmora"
chmod +x "$repo/scripts/run.sh" "$repo/scripts/test.sh" "$work/bin/velmora"

# The blocks: block N's text in blocos/N.sh, or blocos/N.nao-testado with the reason.
awk -v dir="$work/blocos" '
  /^```/ {
    if (dentro) { dentro = 0; close(arquivo); next }
    if ($0 ~ /^```sh( |$)/) {
      n++
      resto = substr($0, 6)
      if (resto ~ /^ *nao-testado: *[^ ]/) { arquivo = sprintf("%s/%02d.nao-testado", dir, n); print resto > arquivo }
      else if (resto ~ /^ *$/) arquivo = sprintf("%s/%02d.sh", dir, n)
      else { arquivo = sprintf("%s/%02d.marca-desconhecida", dir, n); print resto > arquivo }
      dentro = 1
      next
    }
  }
  dentro { print > arquivo }
' "$readme"

falhas=0
rodados=0
shopt -s nullglob
for bloco in "$work"/blocos/*; do
  nome=$(basename "$bloco")
  case "$bloco" in
    *.marca-desconhecida)
      echo "FAIL: block $nome: unknown mark after \`\`\`sh: $(head -n1 "$bloco")"
      falhas=$((falhas + 1))
      continue ;;
    *.nao-testado)
      echo "not run: block ${nome%%.*}: $(head -n1 "$bloco")"
      continue ;;
  esac
  rodados=$((rodados + 1))
  echo "== block ${nome%%.*}:"
  sed 's/^/    /' "$bloco"
  # A newcomer's home: the journal, the run log and the settings under the scratch HOME, not the
  # test folders' (where other tests' runs leave their own).
  saida=$(cd "$repo" && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_STATE_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME \
          HOME="$work/casa" PATH="$work/bin:$PATH" \
          bash -euo pipefail "$bloco" 2>&1 </dev/null)
  codigo=$?
  linhas=6
  [ "$codigo" -eq 0 ] || linhas=60
  printf '%s\n' "$saida" | tail -n "$linhas" | sed 's/^/    | /'
  if [ "$codigo" -ne 0 ]; then
    echo "FAIL: block ${nome%%.*} exited with $codigo"
    falhas=$((falhas + 1))
  fi
done

[ "$rodados" -gt 0 ] || { echo "FAIL: no \`\`\`sh block found in $readme"; falhas=$((falhas + 1)); }
deixados=$(find "$repo" -mindepth 1 -path "$repo/build" -prune -o ! -path "$repo/scripts" ! -path "$repo/scripts/run.sh" \
           ! -path "$repo/scripts/test.sh" -print)
if [ -n "$deixados" ]; then
  echo "FAIL: the commands left files in the repository folder: $deixados"
  falhas=$((falhas + 1))
fi
echo "$rodados block(s) run, $falhas failure(s)"
[ "$falhas" -eq 0 ]
