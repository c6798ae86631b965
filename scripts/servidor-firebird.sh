#!/usr/bin/env bash
# A Firebird server on this machine, for the tests and the benchmark, listening on loopback only.
#
#   servidor-firebird.sh start    starts one, unless one this script started runs already
#   servidor-firebird.sh stop     stops the server this script started, by the PID it recorded
#   servidor-firebird.sh status   prints the state as KEY=value lines; exit 0 when a server listens
#   servidor-firebird.sh pasta    prints the state folder (made, or checked, first)
#   servidor-firebird.sh fim-dos-testes
#                                 stops a server that test programs started (scripts/test.sh runs it
#                                 when the suite ends), unless a test program still uses it
#
# Which server:
#   - nothing listens on the port: the system's own server (/usr/sbin/firebird, package
#     firebird3.0-server) started by hand, since its package cannot start it where there is no init
#     system (a container); SYSDBA's password is set on the system security database first.
#   - a server of someone else listens on the port and VELMORA_FB_PASSWORD gives its SYSDBA password:
#     that one is used as it is, and never stopped by this script.
#   - a server of someone else listens and its password is unknown: a server of our own, the same
#     program with a root folder of its own (its own security database and firebird.conf) in the
#     state folder, on the first free port after VELMORA_FB_PORT, bound to 127.0.0.1.
# "Listens" is probed on 127.0.0.1 and on [::1]: `localhost` resolves to either, and the system's
# server binds to what it resolves to first.
#
# Settings (environment):
#   VELMORA_FB_PORT      port asked for (default 3050). The system's server listens where Debian's
#                        firebird.conf says (RemoteServicePort, RemoteBindAddress = localhost); for any
#                        other port a server of our own is started instead. `status` prints the port
#                        actually in use (porta=).
#   VELMORA_FB_PASSWORD  SYSDBA's password; default: one made at the first start and kept in the state
#                        folder.
#   VELMORA_FB_STATE     state folder (default ~/.cache/velmora-firebird-servidor, under
#                        XDG_CACHE_HOME when set): pid, porta, senha, firebird.log, raiz/ (the root
#                        folder of a server of our own), the test programs' lock files.
#
# The state folder must be the caller's own: one owned by another user, writable by others, or a
# symbolic link is refused (exit 1), and so is a password or pid file in it that this user's script
# did not write (another owner, a link, readable or writable by others). A server started as root
# with SYSDBA and a password someone else planted would be that someone's.
#
# Exit status: 0 done (status: a server listens), 1 failure, 3 the server package is missing
# (status: no server listens).
#
# Every server runs as the user who starts it, with the default lock folder, so that it and the
# embedded engine of the same user's processes see each other's locks on a file. Setting the password
# on the system security database needs write access to it (root, or the firebird group) while no
# server uses it; a server of our own needs neither.
set -euo pipefail

servidor=/usr/sbin/firebird
conf=/etc/firebird/3.0/firebird.conf
seguranca=/var/lib/firebird/3.0/system/security3.fdb
porta_pedida=${VELMORA_FB_PORT:-3050}
if [ -n "${VELMORA_FB_STATE:-}" ]; then
  estado=$VELMORA_FB_STATE
elif [ -n "${XDG_CACHE_HOME:-}" ]; then
  estado=$XDG_CACHE_HOME/velmora-firebird-servidor
elif [ -n "${HOME:-}" ] && [ "$HOME" != / ]; then
  estado=$HOME/.cache/velmora-firebird-servidor
else
  echo "servidor-firebird: no home folder (HOME) for the state folder; set VELMORA_FB_STATE to a folder of your own" >&2
  exit 1
fi
raiz=$estado/raiz
eu=$(id -u)

# prepara_estado: the state folder made (0700) when missing, else checked to be this user's own.
prepara_estado() {
  if [ -L "$estado" ]; then
    echo "servidor-firebird: refused state folder $estado: it is a symbolic link" >&2
    return 1
  fi
  if [ ! -e "$estado" ]; then
    mkdir -p "$(dirname "$estado")" && (umask 077 && mkdir "$estado") || {
      echo "servidor-firebird: cannot make the state folder $estado" >&2
      return 1
    }
  fi
  if [ ! -d "$estado" ]; then
    echo "servidor-firebird: refused state folder $estado: it is not a folder" >&2
    return 1
  fi
  local dono modo
  dono=$(stat -c %u "$estado")
  modo=$(stat -c %a "$estado")
  if [ "$dono" != "$eu" ]; then
    echo "servidor-firebird: refused state folder $estado: it belongs to user $(stat -c %U "$estado") ($dono), not to you ($eu); remove it or set VELMORA_FB_STATE" >&2
    return 1
  fi
  if (( 8#$modo & 8#022 )); then
    echo "servidor-firebird: refused state folder $estado: others may write in it (mode $modo); remove it or set VELMORA_FB_STATE" >&2
    return 1
  fi
}

# proprio FILE [MASK]: FILE is a regular file of this user's with none of MASK's mode bits (default
# 022: nobody else may write it; the password is written under umask 077 and checked with 077); a
# missing file is not.
proprio() {
  [ -f "$1" ] && [ ! -L "$1" ] && [ "$(stat -c %u "$1")" = "$eu" ] && ! (( 8#$(stat -c %a "$1") & 8#${2:-022} ))
}

# recusa_alheio FILE [MASK]: fails, saying so, when FILE exists and is not one of this script's.
recusa_alheio() {
  if { [ -e "$1" ] || [ -L "$1" ]; } && ! proprio "$1" "${2:-}"; then
    echo "servidor-firebird: refused $1: this script did not write it (owner $(stat -c %U "$1"), mode $(stat -c %a "$1")); remove it" >&2
    return 1
  fi
}

# escuta PORT: something accepts connections on loopback, IPv4 or IPv6.
escuta() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null || (exec 3<>"/dev/tcp/::1/$1") 2>/dev/null
}

pid_nosso() {
  proprio "$estado/pid" || return 1
  local pid
  pid=$(cat "$estado/pid")
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$servidor" ] && echo "$pid"
}

# The port clients use: that of the server this script started, else the one asked for.
porta_em_uso() {
  if pid_nosso >/dev/null && proprio "$estado/porta"; then cat "$estado/porta"; else echo "$porta_pedida"; fi
}

porta_configurada() {
  local p
  p=$(sed -n 's/^[[:space:]]*RemoteServicePort[[:space:]]*=[[:space:]]*\([0-9]*\).*/\1/p' "$conf" 2>/dev/null | tail -n1)
  echo "${p:-3050}"
}

senha() {
  if [ -n "${VELMORA_FB_PASSWORD:-}" ]; then
    printf '%s' "$VELMORA_FB_PASSWORD"
  elif proprio "$estado/senha" 077 && [ -s "$estado/senha" ]; then
    cat "$estado/senha"
  else
    head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n'
  fi
}

# define_senha DATABASE: SYSDBA's password on a security database, through the embedded engine
# (only while no server holds that file).
define_senha() {
  local s saida
  s=$(cat "$estado/senha")
  if ! saida=$(printf "CREATE OR ALTER USER SYSDBA PASSWORD '%s' USING PLUGIN Srp;\nCOMMIT;\n" "${s//\'/\'\'}" |
               isql-fb -q -bail -user SYSDBA "$1" 2>&1) || [ -n "$saida" ]; then
    echo "servidor-firebird: cannot set SYSDBA's password in $1: $saida" >&2
    return 1
  fi
}

# The root folder of a server of our own: the package's libraries, plugins and messages linked; the
# character sets copied (linked, the engine looks for them beside the link's target and finds none);
# its own security database, databases.conf and firebird.conf.
prepara_raiz() {
  local porta=$1 pacote
  pacote=$(dirname "$(readlink -f "$(ls -d /usr/lib/*/firebird/3.0/firebird.msg | head -n1)")")
  rm -rf "$raiz"
  mkdir -p "$raiz"
  local item
  for item in lib plugins plugins.conf UDF firebird.msg fbtrace.conf; do
    [ -e "$pacote/$item" ] && ln -s "$(readlink -f "$pacote/$item")" "$raiz/$item"
  done
  cp -r "$(readlink -f "$pacote/intl")" "$raiz/intl"
  cp "$seguranca" "$raiz/security3.fdb"
  cat >"$raiz/databases.conf" <<CONF
security.db = $raiz/security3.fdb
{
	RemoteAccess = false
}
CONF
  # SecurityDatabase too: the databases.conf alias alone leaves the server on the system's.
  cat >"$raiz/firebird.conf" <<CONF
RemoteServicePort = $porta
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $raiz/security3.fdb
UdfAccess = None
CONF
  FIREBIRD=$raiz define_senha "$raiz/security3.fdb"
}

# inicia PORT [ROOT]: the server in the background; waits until it listens.
inicia() {
  local porta=$1 pid
  if [ -n "${2:-}" ]; then
    FIREBIRD=$2 setsid "$servidor" </dev/null >"$estado/firebird.log" 2>&1 &
  else
    setsid "$servidor" </dev/null >"$estado/firebird.log" 2>&1 &
  fi
  pid=$!
  (umask 077 && echo "$pid" >"$estado/pid" && echo "$porta" >"$estado/porta")
  for _ in $(seq 100); do
    if escuta "$porta"; then
      echo "servidor-firebird: started (PID $pid), port $porta"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      rm -f "$estado/pid" "$estado/porta"
      echo "servidor-firebird: the server ended at its start: $(cat "$estado/firebird.log")" >&2
      return 1
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  rm -f "$estado/pid" "$estado/porta"
  echo "servidor-firebird: the server did not listen on port $porta (127.0.0.1 or ::1) within 10 s" >&2
  return 1
}

start() {
  local pid
  if pid=$(pid_nosso); then
    echo "servidor-firebird: already running (PID $pid, started by this script), port $(porta_em_uso)"
    return 0
  fi
  rm -f "$estado/pid" "$estado/porta"
  if escuta "$porta_pedida" && [ -n "${VELMORA_FB_PASSWORD:-}" ]; then
    echo "servidor-firebird: a server already listens on port $porta_pedida: used as it is"
    return 0
  fi
  if [ ! -x "$servidor" ]; then
    echo "servidor-firebird: the Firebird server is not installed; install it with: apt-get install firebird3.0-server" >&2
    return 3
  fi
  (umask 077 && rm -f "$estado/senha.novo" && senha >"$estado/senha.novo" && mv -f "$estado/senha.novo" "$estado/senha")
  if ! escuta "$porta_pedida" && [ "$porta_pedida" = "$(porta_configurada)" ]; then
    define_senha "$seguranca" || return 1
    inicia "$porta_pedida"
    return
  fi
  # The port is another program's (or not the system server's): a server of our own on a free port.
  local porta=$porta_pedida
  while escuta "$porta"; do
    porta=$((porta + 1))
    if [ "$porta" -gt $((porta_pedida + 100)) ]; then
      echo "servidor-firebird: no free port between $porta_pedida and $((porta_pedida + 100)) on loopback" >&2
      return 1
    fi
  done
  [ "$porta" != "$porta_pedida" ] &&
    echo "servidor-firebird: port $porta_pedida is held by a server whose SYSDBA password is not given (VELMORA_FB_PASSWORD); starting one of our own on port $porta"
  prepara_raiz "$porta" || return 1
  inicia "$porta" "$raiz"
}

stop() {
  local pid
  if ! pid=$(pid_nosso); then
    rm -f "$estado/pid" "$estado/porta"
    echo "servidor-firebird: no server started by this script runs"
    return 0
  fi
  kill "$pid"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  rm -f "$estado/pid" "$estado/porta"
  echo "servidor-firebird: stopped (PID $pid)"
}

status() {
  local pid="" porta
  pid=$(pid_nosso) || true
  porta=$(porta_em_uso)
  echo "porta=$porta"
  echo "usuario=SYSDBA"
  if escuta "$porta"; then
    echo "estado=rodando"
  else
    echo "estado=parado"
  fi
  if [ -n "$pid" ]; then
    echo "nosso=sim"
    echo "pid=$pid"
    echo "senha_arquivo=$estado/senha"
  else
    echo "nosso=nao"
  fi
  [ -x "$servidor" ] && echo "instalado=sim" || echo "instalado=nao"
  escuta "$porta"
}

# fim_dos_testes: the server that a test program started (its mark, teste.iniciado) stopped, unless
# a test program still holds the use lock; what LoopbackServer does when the last test lets go, for
# when the last one could not (it aborted).
fim_dos_testes() {
  [ -e "$estado/teste.iniciado" ] || return 0
  exec 8>>"$estado/teste.decisao" 9>>"$estado/teste.uso"
  flock -x 8
  if flock -n -x 9; then
    stop
    rm -f "$estado/teste.iniciado"
  else
    echo "servidor-firebird: a test program still uses the server; left running"
  fi
  exec 8>&- 9>&-
}

case "${1:-}" in
  start|stop|status|pasta|fim-dos-testes) ;;
  *) echo "usage: $0 start|stop|status|pasta|fim-dos-testes" >&2; exit 2 ;;
esac
prepara_estado || exit 1
recusa_alheio "$estado/senha" 077 || exit 1
for arquivo in pid porta; do
  recusa_alheio "$estado/$arquivo" || exit 1
done
case "$1" in
  start) start ;;
  stop) stop ;;
  status) status || exit 3 ;;
  pasta) echo "$estado" ;;
  fim-dos-testes) fim_dos_testes ;;
esac
