#!/usr/bin/env bash
# A screen reader follows a run through AT-SPI, as Orca would: the window (tst_janelaprocessos's child
# window, under Xvfb with the accessibility bus of a private D-Bus session) separates the demo files
# and pauses at branch 01's fifth row; a reading of the accessibility tree then finds the main window
# a frame, the branch label's text "FILIAL 01", the status label's text the row being copied, and the
# gauge's value; SIGTERM then ends the window with 143 under a real X server. Skipped (77) with its reason where the bus or the tools are missing.
# Arguments: the window test program, velmora-demo.
set -uo pipefail
janela=$1
demo=$2
python=/usr/bin/python3
pula() { echo "SKIP: $*"; exit 77; }
command -v xvfb-run >/dev/null || pula "xvfb-run is not installed (apt-get install xvfb xauth)"
command -v dbus-run-session >/dev/null || pula "dbus-run-session is not installed (apt-get install dbus)"
lancador=/usr/libexec/at-spi-bus-launcher
[ -x "$lancador" ] || pula "at-spi-bus-launcher is not installed (apt-get install at-spi2-core)"
"$python" -c 'import pyatspi' 2>/dev/null || pula "pyatspi is not installed (apt-get install python3-pyatspi)"

pasta=$(mktemp -d "${VELMORA_TEST_TMP:-/tmp}/leitor-XXXXXX")
[ -n "${VELMORA_LEITOR_MANTEM:-}" ] || trap 'rm -rf "$pasta"' EXIT
"$demo" "$pasta" >/dev/null || { echo "velmora-demo failed"; exit 1; }
export XDG_CONFIG_HOME=$pasta/config XDG_STATE_HOME=$pasta/estado XDG_DATA_HOME=$pasta/dados

cat >"$pasta/le.py" <<'PY'
import sys, pyatspi
def acha(a, achados):
    try:
        texto = ''
        try:
            texto = a.queryText().getText(0, -1)
        except Exception:
            pass
        valor = None
        try:
            valor = a.queryValue().currentValue
        except Exception:
            pass
        achados.append((a.getRoleName(), a.name, texto, valor))
        for filho in a:
            acha(filho, achados)
    except Exception:
        pass
achados = []
# The program whose frame is the window "Velmora".
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and any(j is not None and j.name == 'Velmora' for j in app):
        acha(app, achados)
for papel, nome, texto, valor in achados:
    print(f'{papel}|{nome}|{texto}|{valor}')
PY

cat >"$pasta/roda.sh" <<SH
#!/usr/bin/env bash
"$lancador" --launch-immediately &
sleep 1
VELMORA_TESTE_JANELA="$pasta/TAVRELO.FB|$pasta/FILIAL00.FB|$pasta/FILIAL01.FB|$pasta/FILIAL02.FB|$pasta/FILIAL03.FB" \
VELMORA_TESTE_PAUSA="01:5:$pasta/pausa" VELMORA_TESTE_CADA_LINHA=1 QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  "$janela" >"$pasta/janela.out" 2>"$pasta/janela.err" &
filha=\$!
for i in \$(seq 600); do [ -e "$pasta/pausa" ] && break; kill -0 \$filha 2>/dev/null || break; sleep 0.1; done
[ -e "$pasta/pausa" ] || { echo "the run never reached branch 01's fifth row"; cat "$pasta/janela.err"; kill \$filha 2>/dev/null; exit 1; }
sleep 0.5  # the window draws what the run sent before the pause
"$python" "$pasta/le.py" >"$pasta/arvore.txt" 2>&1
# A signal ends it there (branch 01 undone), as it would end a run an operator walked away from.
kill -TERM \$filha
wait \$filha
echo "saida=\$?" >>"$pasta/arvore.txt"
SH
chmod +x "$pasta/roda.sh"
saida=$(timeout 180 dbus-run-session -- xvfb-run -a "$pasta/roda.sh" 2>&1)
codigo=$?
if grep -q "Failed to connect\|Could not connect\|org.freedesktop.DBus.Error.NoServer" <<<"$saida" && [ ! -s "$pasta/arvore.txt" ]; then
  pula "the accessibility bus could not start: $saida"
fi
[ $codigo -eq 0 ] || { echo "$saida"; exit 1; }
arvore=$(cat "$pasta/arvore.txt")
falhas=0
confere() {  # description, pattern (extended regular expression on the lines "role|name|text|value")
  if grep -Eq "$2" <<<"$arvore"; then echo "PASS: $1"; else echo "FAIL: $1"; falhas=1; fi
}
confere "the main window is a frame named Velmora" '^frame\|Velmora\|'
confere "the branch label reads FILIAL 01" '^label\|Filial em separação\|FILIAL 01\|'
confere "the status label reads the row being copied" '^label\|Situação da separação\|Separando .+ - Registro [0-9]+ de [0-9]+\|'
confere "the gauge has a value" '^progress bar\|Progresso da separação\|[^|]*\|[0-9]'
confere "the signal ended the window with 143" '^saida=143$'
[ $falhas -eq 0 ] || { echo "$arvore"; exit 1; }
