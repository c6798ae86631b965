#!/usr/bin/env bash
# scripts/servidor-firebird.sh keeps its state in a folder of the caller's own: a planted folder (of
# another owner, writable by others, a link) or a password file it did not write is refused before
# anything is read from it or written to it, and no server starts.
set -uo pipefail
script=${1:?usage: tst_servidor.sh SERVIDOR_SCRIPT}
work=$(mktemp -d "${VELMORA_TEST_TMP:-${TMPDIR:-/tmp}}/tst_servidor.XXXXXX")
trap 'rm -rf "$work"' EXIT
falhas=0
falha() { echo "FAIL: $*"; falhas=$((falhas + 1)); }

# recusa NAME FOLDER COMMAND: the command on FOLDER exits 1, says "refused", writes nothing there.
recusa() {
  local nome=$1 pasta=$2 comando=$3 antes depois saida codigo
  antes=$(ls -la "$pasta"/ 2>/dev/null | sha256sum)
  saida=$(VELMORA_FB_STATE=$pasta VELMORA_FB_PORT=1 "$script" "$comando" 2>&1)
  codigo=$?
  depois=$(ls -la "$pasta"/ 2>/dev/null | sha256sum)
  [ "$codigo" -eq 1 ] || falha "$nome ($comando): exit $codigo, expected 1: $saida"
  grep -q "refused" <<<"$saida" || falha "$nome ($comando): no refusal in: $saida"
  [ "$antes" = "$depois" ] || falha "$nome ($comando): the folder changed"
  [ ! -e "$pasta/pid" ] || falha "$nome ($comando): a pid file was written"
  echo "PASS: $nome ($comando)"
}

outro=65534  # nobody
mkdir -m 0777 "$work/aberta" && chmod 0777 "$work/aberta"
mkdir -m 0775 "$work/grupo" && chmod 0775 "$work/grupo"
mkdir -m 0700 "$work/propria"
ln -s "$work/propria" "$work/link"
mkdir -m 0700 "$work/senha_lida"
printf 'escolhida' >"$work/senha_lida/senha" && chmod 0644 "$work/senha_lida/senha"
mkdir -m 0700 "$work/senha_link"
printf 'escolhida' >"$work/senha_escolhida" && chmod 0600 "$work/senha_escolhida"
ln -s "$work/senha_escolhida" "$work/senha_link/senha"
planted=(aberta grupo link senha_lida senha_link)
if [ "$(id -u)" -eq 0 ]; then
  mkdir -m 0700 "$work/alheia" && chown "$outro:$outro" "$work/alheia"
  mkdir -m 0700 "$work/senha_alheia"
  (umask 077 && printf 'escolhida' >"$work/senha_alheia/senha") && chown "$outro:$outro" "$work/senha_alheia/senha"
  planted+=(alheia senha_alheia)
else
  # Not root: a folder of another owner that exists everywhere.
  ln -s / "$work/raiz_do_sistema" && planted+=(raiz_do_sistema/.)
fi
for nome in "${planted[@]}"; do
  for comando in start status stop pasta; do
    recusa "$nome" "$work/$nome" "$comando"
  done
done

# A folder that does not exist is made, the caller's own and closed to others.
saida=$(VELMORA_FB_STATE=$work/nova/estado "$script" pasta 2>&1) || falha "new folder: $saida"
[ "$saida" = "$work/nova/estado" ] || falha "new folder: printed $saida"
[ "$(stat -c %a:%u "$work/nova/estado" 2>/dev/null)" = "700:$(id -u)" ] || falha "new folder: mode/owner $(stat -c %a:%u "$work/nova/estado" 2>&1)"
echo "PASS: new folder"
# Without VELMORA_FB_STATE: a folder in the caller's home, not a fixed name in /tmp.
mkdir -m 0700 "$work/casa"
saida=$(env -u VELMORA_FB_STATE -u XDG_CACHE_HOME HOME="$work/casa" "$script" pasta 2>&1) || falha "default folder: $saida"
[ "$saida" = "$work/casa/.cache/velmora-firebird-servidor" ] || falha "default folder: printed $saida"
[ "$(stat -c %a "$saida" 2>/dev/null)" = 700 ] || falha "default folder: mode $(stat -c %a "$saida" 2>&1)"
echo "PASS: default folder"
# An existing folder of the caller's own, closed to others, is taken as it is.
saida=$(VELMORA_FB_STATE=$work/propria "$script" pasta 2>&1) || falha "own folder: $saida"
echo "PASS: own folder"

[ "$falhas" -eq 0 ] || { echo "$falhas failure(s)"; exit 1; }
