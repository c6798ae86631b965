#!/usr/bin/env bash
# A Firebird server on this machine, for the tests and the benchmark, listening on loopback only.
#
#   servidor-firebird.sh start    starts one, unless one this script started runs already
#   servidor-firebird.sh stop     stops the server this script started, by the PID it recorded
#   servidor-firebird.sh status   prints the state as KEY=value lines; exit 0 when a server listens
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
#   VELMORA_FB_STATE     state folder (default /tmp/velmora-firebird-servidor): pid, porta, senha,
#                        firebird.log, raiz/ (the root folder of a server of our own).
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
estado=${VELMORA_FB_STATE:-/tmp/velmora-firebird-servidor}
raiz=$estado/raiz

# escuta PORT: something accepts connections on loopback, IPv4 or IPv6.
escuta() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null || (exec 3<>"/dev/tcp/::1/$1") 2>/dev/null
}

pid_nosso() {
  [ -f "$estado/pid" ] || return 1
  local pid
  pid=$(cat "$estado/pid")
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$servidor" ] && echo "$pid"
}

# The port clients use: that of the server this script started, else the one asked for.
porta_em_uso() {
  if pid_nosso >/dev/null && [ -s "$estado/porta" ]; then cat "$estado/porta"; else echo "$porta_pedida"; fi
}

porta_configurada() {
  local p
  p=$(sed -n 's/^[[:space:]]*RemoteServicePort[[:space:]]*=[[:space:]]*\([0-9]*\).*/\1/p' "$conf" 2>/dev/null | tail -n1)
  echo "${p:-3050}"
}

senha() {
  if [ -n "${VELMORA_FB_PASSWORD:-}" ]; then
    printf '%s' "$VELMORA_FB_PASSWORD"
  elif [ -s "$estado/senha" ]; then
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
  echo "$pid" >"$estado/pid"
  echo "$porta" >"$estado/porta"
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
  mkdir -p "$estado"
  chmod 700 "$estado"
  (umask 077 && senha >"$estado/senha.novo" && mv "$estado/senha.novo" "$estado/senha")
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

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status || exit 3 ;;
  *) echo "usage: $0 start|stop|status" >&2; exit 2 ;;
esac
