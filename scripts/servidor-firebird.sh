#!/usr/bin/env bash
# A Firebird server on this machine, for the tests and the benchmark: the system's own server
# (/usr/sbin/firebird, package firebird3.0-server) started by hand, since its package cannot start it
# where there is no init system (a container).
#
#   servidor-firebird.sh start    starts it, unless a server already listens on the port: that one is
#                                 used as it is (and never stopped by this script)
#   servidor-firebird.sh stop     stops the server this script started, by the PID it recorded
#   servidor-firebird.sh status   prints the state as KEY=value lines; exit 0 when a server listens
#
# Settings (environment):
#   VELMORA_FB_PORT      port clients reach it on (default 3050). The server listens where Debian's
#                        firebird.conf says (RemoteServicePort, RemoteBindAddress = localhost); asked
#                        for another port it would listen on every interface, so start refuses.
#   VELMORA_FB_PASSWORD  SYSDBA's password, set on the system security database before the start;
#                        default: one made at the first start and kept in the state folder.
#   VELMORA_FB_STATE     state folder (default /tmp/velmora-firebird-servidor): pid, senha, firebird.log.
#
# Exit status: 0 done (status: a server listens), 1 failure, 3 the server package is missing
# (status: no server listens).
#
# The server runs as the user who starts it, with the default lock folder (/tmp/firebird), so that it
# and the embedded engine of the same user's processes see each other's locks. Setting the password
# needs write access to the security database (root, or the firebird group) while no server runs.
set -euo pipefail

servidor=/usr/sbin/firebird
conf=/etc/firebird/3.0/firebird.conf
seguranca=/var/lib/firebird/3.0/system/security3.fdb
porta=${VELMORA_FB_PORT:-3050}
estado=${VELMORA_FB_STATE:-/tmp/velmora-firebird-servidor}

escuta() { (exec 3<>"/dev/tcp/127.0.0.1/$porta") 2>/dev/null; }

pid_nosso() {
  [ -f "$estado/pid" ] || return 1
  local pid
  pid=$(cat "$estado/pid")
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$servidor" ] && echo "$pid"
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

start() {
  if escuta; then
    if pid=$(pid_nosso); then
      echo "servidor-firebird: already running (PID $pid, started by this script), port $porta"
    else
      echo "servidor-firebird: a server already listens on port $porta: used as it is"
    fi
    return 0
  fi
  if [ ! -x "$servidor" ]; then
    echo "servidor-firebird: the Firebird server is not installed; install it with: sudo apt-get install firebird3.0-server" >&2
    return 3
  fi
  if [ "$porta" != "$(porta_configurada)" ]; then
    echo "servidor-firebird: the server listens on port $(porta_configurada) ($conf); started on port $porta it would listen on every interface" >&2
    return 1
  fi
  mkdir -p "$estado"
  chmod 700 "$estado"
  local s
  s=$(senha)
  (umask 077 && printf '%s' "$s" >"$estado/senha")
  # isql-fb opens the security database with the embedded engine: only while no server holds it.
  local saida
  if ! saida=$(printf "CREATE OR ALTER USER SYSDBA PASSWORD '%s' USING PLUGIN Srp;\nCOMMIT;\n" "${s//\'/\'\'}" |
               isql-fb -q -bail -user SYSDBA "$seguranca" 2>&1) || [ -n "$saida" ]; then
    echo "servidor-firebird: cannot set SYSDBA's password in $seguranca: $saida" >&2
    return 1
  fi
  setsid "$servidor" </dev/null >"$estado/firebird.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$estado/pid"
  for _ in $(seq 100); do
    if escuta; then
      echo "servidor-firebird: started (PID $pid), port $porta"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      rm -f "$estado/pid"
      echo "servidor-firebird: the server ended at its start: $(cat "$estado/firebird.log")" >&2
      return 1
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  rm -f "$estado/pid"
  echo "servidor-firebird: the server did not listen on port $porta within 10 s" >&2
  return 1
}

stop() {
  local pid
  if ! pid=$(pid_nosso); then
    rm -f "$estado/pid"
    echo "servidor-firebird: no server started by this script runs"
    return 0
  fi
  kill "$pid"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  rm -f "$estado/pid"
  echo "servidor-firebird: stopped (PID $pid)"
}

status() {
  local pid=""
  pid=$(pid_nosso) || true
  echo "porta=$porta"
  echo "usuario=SYSDBA"
  if escuta; then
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
  escuta
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status || exit 3 ;;
  *) echo "usage: $0 start|stop|status" >&2; exit 2 ;;
esac
