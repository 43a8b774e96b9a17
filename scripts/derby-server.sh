#!/usr/bin/env bash
# Starts and stops private Apache Derby Network Servers on loopback ports for
# tests and the demo.
#
#   derby-server.sh start <dir> [--auth user:password]... [--ssl basic|peerAuthentication] [--db NAME]...
#                         [--secmec NAME]   (derby.drda.securityMechanism, e.g. CLEAR_TEXT_PASSWORD_SECURITY)
#   derby-server.sh stop  <dir>
#   derby-server.sh ping  <dir>
#   derby-server.sh ij    <dir> <db> [user password]      (SQL on standard input)
#
# `start` uses <dir> as derby.system.home (created), picks a free port on
# 127.0.0.1, waits until the server answers, creates each --db database and
# writes <dir>/server.env (sourceable KEY=VALUE lines):
#   DERBY_HOST DERBY_PORT DERBY_PID DERBY_HOME DERBY_AUTH ("user:password ..."),
#   DERBY_DBS, DERBY_SSL (empty, basic or peerAuthentication), DERBY_SECMEC, DERBY_SSL_CA
#   (PEM of the server certificate), DERBY_SSL_CLIENT_CERT / DERBY_SSL_CLIENT_KEY
#   (PEM client identity trusted by a peerAuthentication server).
# `stop` shuts the server down, kills the JVM if it lingers and removes <dir>.
set -euo pipefail

JAVA_DIR=${DERBY_JAVA_DIR:-/usr/share/java}
DERBY_CP="$JAVA_DIR/derby.jar:$JAVA_DIR/derbynet.jar:$JAVA_DIR/derbytools.jar:$JAVA_DIR/derbyclient.jar"
NSC=org.apache.derby.drda.NetworkServerControl
HOST=127.0.0.1
START_TIMEOUT=${DERBY_START_TIMEOUT:-60}
STOREPASS=changeit
MARKER=.orvik-derby-server
# Short-lived tool JVMs (ping, ij, shutdown) start faster this way.
TOOL_JVM_OPTS=(-XX:TieredStopAtLevel=1 -XX:+UseSerialGC -Xshare:auto)

die() { echo "derby-server: $*" >&2; exit 1; }
log() { echo "derby-server: $*"; }

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

now() { date +%s; }

free_port() {
  if command -v python3 >/dev/null 2>&1; then
    python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1]);s.close()' && return
  fi
  shuf -i 20000-60000 -n 1
}

pid_alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

# True when PID is a JVM whose derby.system.home is DIR (guards against PID reuse).
pid_is_our_server() {
  local pid=$1 dir=$2
  pid_alive "$pid" || return 1
  [ -r "/proc/$pid/cmdline" ] || return 0   # cannot check: trust the pid file
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "-Dderby.system.home=$dir"
}

# Loads <dir>/server.env (or just the pid file while start-up is in progress).
load_env() {
  local dir=$1
  DERBY_PORT="" DERBY_PID="" DERBY_AUTH="" DERBY_SSL="" DERBY_DBS="" DERBY_SECMEC=""
  if [ -f "$dir/server.env" ]; then
    # shellcheck disable=SC1091
    . "$dir/server.env"
  else
    [ -f "$dir/server.pid" ] && DERBY_PID=$(cat "$dir/server.pid")
    [ -f "$dir/server.port" ] && DERBY_PORT=$(cat "$dir/server.port")
    [ -f "$dir/server.ssl" ] && DERBY_SSL=$(cat "$dir/server.ssl")
    [ -f "$dir/server.auth" ] && DERBY_AUTH=$(cat "$dir/server.auth")
  fi
  return 0
}

# Java system properties for a tool or server JVM talking TLS, per mode.
ssl_client_props() {
  local dir=$1 mode=$2
  case "$mode" in
    basic) ;;   # Derby's basic mode does not verify the server certificate
    peerAuthentication)
      printf '%s\n' "-Djavax.net.ssl.keyStore=$dir/ssl/server.p12" \
        "-Djavax.net.ssl.keyStorePassword=$STOREPASS" "-Djavax.net.ssl.keyStoreType=PKCS12" \
        "-Djavax.net.ssl.trustStore=$dir/ssl/trust.p12" \
        "-Djavax.net.ssl.trustStorePassword=$STOREPASS" "-Djavax.net.ssl.trustStoreType=PKCS12" ;;
  esac
}

# Runs NetworkServerControl COMMAND against the server in DIR; extra args follow.
nsc_command() {
  local dir=$1 port=$2 ssl=$3 cmd=$4; shift 4
  local props=() args=(-h "$HOST" -p "$port")
  [ -n "$ssl" ] && args+=(-ssl "$ssl")
  mapfile -t props < <(ssl_client_props "$dir" "$ssl")
  (cd "$dir" && timeout 30 java "${TOOL_JVM_OPTS[@]}" "${props[@]}" -cp "$DERBY_CP" $NSC "$cmd" "${args[@]}" "$@")
}

make_ssl_material() {
  local dir=$1 mode=$2 ssl=$1/ssl
  mkdir -p "$ssl"
  keytool -genkeypair -alias derby -keyalg RSA -keysize 2048 -validity 3650 -dname "CN=localhost" \
    -ext "SAN=dns:localhost,ip:127.0.0.1" -keystore "$ssl/server.p12" -storetype PKCS12 \
    -storepass "$STOREPASS" -keypass "$STOREPASS" >/dev/null 2>&1 \
    || die "keytool could not create the server key pair"
  keytool -exportcert -rfc -alias derby -keystore "$ssl/server.p12" -storepass "$STOREPASS" \
    -file "$dir/server-cert.pem" >/dev/null 2>&1 || die "keytool could not export the server certificate"
  if [ "$mode" = peerAuthentication ]; then
    # A client identity for the driver under test, and a trust store that
    # holds it and the server's own certificate (the tool JVMs present that one).
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/client-key.pem" -out "$dir/client-cert.pem" \
      -subj /CN=odbc-client -days 3650 >/dev/null 2>&1 || die "openssl could not create the client certificate"
    keytool -importcert -noprompt -alias client -file "$dir/client-cert.pem" -keystore "$ssl/trust.p12" \
      -storetype PKCS12 -storepass "$STOREPASS" >/dev/null 2>&1 || die "keytool could not build the trust store"
    keytool -importcert -noprompt -alias derby -file "$dir/server-cert.pem" -keystore "$ssl/trust.p12" \
      -storetype PKCS12 -storepass "$STOREPASS" >/dev/null 2>&1 || die "keytool could not build the trust store"
  fi
}

# Kills a JVM we started: TERM, then KILL; waits until it is gone.
kill_server_pid() {
  local pid=$1 dir=$2 i
  pid_is_our_server "$pid" "$dir" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 50); do pid_alive "$pid" || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  for i in $(seq 1 50); do pid_alive "$pid" || return 0; sleep 0.1; done
  echo "derby-server: process $pid did not exit" >&2
  return 1
}

write_env() {
  local dir=$1 f=$1/server.env.tmp
  {
    printf 'DERBY_HOST=%q\n' "$HOST"
    printf 'DERBY_PORT=%q\n' "$DERBY_PORT"
    printf 'DERBY_PID=%q\n' "$DERBY_PID"
    printf 'DERBY_HOME=%q\n' "$dir"
    printf 'DERBY_AUTH=%q\n' "$DERBY_AUTH"
    printf 'DERBY_DBS=%q\n' "$DERBY_DBS"
    printf 'DERBY_SSL=%q\n' "$DERBY_SSL"
    printf 'DERBY_SECMEC=%q\n' "$DERBY_SECMEC"
    printf 'DERBY_SSL_CA=%q\n' "$([ -n "$DERBY_SSL" ] && echo "$dir/server-cert.pem")"
    printf 'DERBY_SSL_CLIENT_CERT=%q\n' "$([ "$DERBY_SSL" = peerAuthentication ] && echo "$dir/client-cert.pem")"
    printf 'DERBY_SSL_CLIENT_KEY=%q\n' "$([ "$DERBY_SSL" = peerAuthentication ] && echo "$dir/client-key.pem")"
  } >"$f"
  mv "$f" "$dir/server.env"
}

# Runs ij (client driver only) with the TLS settings of this server.
ij_run() {
  local dir=$1; shift
  local props=()
  mapfile -t props < <(ssl_client_props "$dir" "$DERBY_SSL")
  (cd "$dir" && timeout 60 java "${TOOL_JVM_OPTS[@]}" "${props[@]}" -Dfile.encoding=UTF-8 -Dderby.ui.codeset=UTF-8 \
     -cp "$DERBY_CP" org.apache.derby.tools.ij "$@")
}

# JDBC URL of database DB on this server, with credentials and TLS mode.
ij_url() {
  local db=$1 user=${2:-} password=${3:-} extra=${4:-}
  local url="jdbc:derby://$HOST:$DERBY_PORT/$db$extra"
  [ -n "$user" ] && url+=";user=$user;password=$password"
  [ -n "$DERBY_SSL" ] && url+=";ssl=$DERBY_SSL"
  # A server restricted to one mechanism takes only that one from ij too.
  case "${DERBY_SECMEC:-}" in
    CLEAR_TEXT_PASSWORD_SECURITY) url+=";securityMechanism=3" ;;
    USER_ONLY_SECURITY) url+=";securityMechanism=4" ;;
    STRONG_PASSWORD_SUBSTITUTE_SECURITY) url+=";securityMechanism=8" ;;
  esac
  printf '%s' "$url"
}

cmd_start() {
  [ $# -ge 1 ] || usage
  local dir=$1; shift
  local auth=() dbs=() ssl="" secmec=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --auth) [ $# -ge 2 ] || usage; [[ "$2" == *:* ]] || die "--auth expects user:password"; auth+=("$2"); shift 2 ;;
      --auth=*) auth+=("${1#--auth=}"); shift ;;
      --ssl) [ $# -ge 2 ] || usage; ssl=$2; shift 2 ;;
      --ssl=*) ssl=${1#--ssl=}; shift ;;
      --db) [ $# -ge 2 ] || usage; dbs+=("$2"); shift 2 ;;
      --db=*) dbs+=("${1#--db=}"); shift ;;
      --secmec) [ $# -ge 2 ] || usage; secmec=$2; shift 2 ;;
      --secmec=*) secmec=${1#--secmec=}; shift ;;
      *) usage ;;
    esac
  done
  case "$ssl" in ""|basic|peerAuthentication) ;; *) die "--ssl must be basic or peerAuthentication" ;; esac
  command -v java >/dev/null 2>&1 || die "java not found (run scripts/deps.sh)"
  [ -f "$JAVA_DIR/derbynet.jar" ] || die "$JAVA_DIR/derbynet.jar not found (run scripts/deps.sh)"

  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd -P)
  load_env "$dir"
  if pid_is_our_server "$DERBY_PID" "$dir"; then
    die "a server is already running in $dir (pid $DERBY_PID); stop it first"
  fi
  rm -f "$dir/server.env" "$dir/server.pid" "$dir/server.port"
  touch "$dir/$MARKER"

  DERBY_AUTH="${auth[*]}"
  DERBY_DBS="${dbs[*]}"
  DERBY_SSL=$ssl
  DERBY_SECMEC=$secmec
  printf '%s' "$DERBY_SSL" >"$dir/server.ssl"
  printf '%s' "$DERBY_AUTH" >"$dir/server.auth"

  if [ ${#auth[@]} -gt 0 ]; then
    {
      echo "derby.connection.requireAuthentication=true"
      echo "derby.authentication.provider=BUILTIN"
      local a
      for a in "${auth[@]}"; do echo "derby.user.${a%%:*}=${a#*:}"; done
    } >"$dir/derby.properties"
  else
    rm -f "$dir/derby.properties"
  fi

  local server_props=()
  if [ -n "$ssl" ]; then
    make_ssl_material "$dir" "$ssl"
    server_props+=("-Djavax.net.ssl.keyStore=$dir/ssl/server.p12" "-Djavax.net.ssl.keyStorePassword=$STOREPASS"
                   "-Djavax.net.ssl.keyStoreType=PKCS12")
    if [ "$ssl" = peerAuthentication ]; then
      server_props+=("-Djavax.net.ssl.trustStore=$dir/ssl/trust.p12" "-Djavax.net.ssl.trustStorePassword=$STOREPASS"
                     "-Djavax.net.ssl.trustStoreType=PKCS12")
    fi
  fi
  [ -n "$secmec" ] && server_props+=("-Dderby.drda.securityMechanism=$secmec")
  local ssl_args=()
  [ -n "$ssl" ] && ssl_args=(-ssl "$ssl")

  local deadline=$(( $(now) + START_TIMEOUT )) attempt ready=0
  for attempt in 1 2 3 4 5; do
    DERBY_PORT=$(free_port)
    printf '%s' "$DERBY_PORT" >"$dir/server.port"
    : >"$dir/server.out"
    # setsid: the server must not share the caller's process group or
    # terminal, and its output goes to a file so no caller pipe stays open.
    (cd "$dir" && exec setsid java "-Dderby.system.home=$dir" "${server_props[@]}" -cp "$DERBY_CP" \
        $NSC start -h "$HOST" -p "$DERBY_PORT" -noSecurityManager "${ssl_args[@]}" \
        </dev/null >"$dir/server.out" 2>&1) &
    DERBY_PID=$!
    printf '%s' "$DERBY_PID" >"$dir/server.pid"
    while [ "$(now)" -lt "$deadline" ]; do
      if grep -q "ready to accept" "$dir/server.out" 2>/dev/null; then ready=1; break; fi
      pid_alive "$DERBY_PID" || break
      sleep 0.1
    done
    [ $ready -eq 1 ] && break
    if pid_alive "$DERBY_PID"; then
      break      # still alive but never became ready: timed out
    fi
    wait "$DERBY_PID" 2>/dev/null || true
    [ "$(now)" -lt "$deadline" ] || break
    log "server exited during start-up on port $DERBY_PORT (attempt $attempt), retrying"
    cat "$dir/server.out" >&2 || true
  done

  if [ $ready -eq 1 ]; then
    # The log line comes before the listener is fully usable on a loaded box:
    # confirm with a DRDA-level ping.
    ready=0
    while [ "$(now)" -lt "$deadline" ] && pid_alive "$DERBY_PID"; do
      if nsc_command "$dir" "$DERBY_PORT" "$ssl" ping >"$dir/ping.out" 2>&1; then ready=1; break; fi
      sleep 0.3
    done
  fi

  if [ $ready -ne 1 ]; then
    echo "derby-server: the Derby server in $dir did not come up within ${START_TIMEOUT}s" >&2
    echo "---- server output ----" >&2
    cat "$dir/server.out" >&2 2>/dev/null || true
    [ -f "$dir/ping.out" ] && { echo "---- last ping ----" >&2; cat "$dir/ping.out" >&2; }
    kill_server_pid "$DERBY_PID" "$dir" || true
    wait "$DERBY_PID" 2>/dev/null || true
    rm -f "$dir/server.pid"
    exit 1
  fi

  if [ ${#dbs[@]} -gt 0 ]; then
    local script=$dir/create-dbs.sql db user="" password=""
    if [ ${#auth[@]} -gt 0 ]; then user=${auth[0]%%:*}; password=${auth[0]#*:}; fi
    : >"$script"
    for db in "${dbs[@]}"; do
      printf "connect '%s';\n" "$(ij_url "$db" "$user" "$password" ";create=true")" >>"$script"
    done
    echo "exit;" >>"$script"
    if ! ij_run "$dir" "$script" >"$dir/create-dbs.out" 2>&1 || grep -q "^ERROR\|Exception" "$dir/create-dbs.out"; then
      echo "derby-server: creating databases failed:" >&2
      cat "$dir/create-dbs.out" >&2
      stop_dir "$dir"
      exit 1
    fi
  fi

  write_env "$dir"
  log "started pid $DERBY_PID on $HOST:$DERBY_PORT home $dir${ssl:+ ssl=$ssl}${DERBY_AUTH:+ auth}${DERBY_DBS:+ dbs: $DERBY_DBS}"
}

# Shuts down the server of DIR (if any) and removes DIR.
stop_dir() {
  local dir=$1 user="" password="" rc=0 i
  load_env "$dir"
  if [ -n "$DERBY_AUTH" ]; then
    local first=${DERBY_AUTH%% *}
    user=${first%%:*}; password=${first#*:}
  fi
  if pid_is_our_server "$DERBY_PID" "$dir"; then
    if [ -n "$DERBY_PORT" ]; then
      local creds=()
      [ -n "$user" ] && creds=(-user "$user" -password "$password")
      nsc_command "$dir" "$DERBY_PORT" "$DERBY_SSL" shutdown "${creds[@]}" >"$dir/shutdown.out" 2>&1 || true
      for i in $(seq 1 50); do pid_alive "$DERBY_PID" || break; sleep 0.1; done
    fi
    kill_server_pid "$DERBY_PID" "$dir" || rc=1
  fi
  if [ $rc -eq 0 ]; then
    rm -rf "$dir"
  else
    echo "derby-server: left $dir in place" >&2
  fi
  return $rc
}

cmd_stop() {
  [ $# -eq 1 ] || usage
  local dir=$1
  if [ ! -d "$dir" ]; then
    log "nothing to stop in $dir"
    return 0
  fi
  dir=$(cd "$dir" && pwd -P)
  # Only remove directories this script created.
  [ -f "$dir/$MARKER" ] || die "$dir was not set up by derby-server.sh; not touching it"
  stop_dir "$dir" && log "stopped, removed $dir"
}

cmd_ping() {
  [ $# -eq 1 ] || usage
  local dir
  dir=$(cd "$1" && pwd -P) || die "no directory $1"
  [ -f "$dir/server.env" ] || die "no server.env in $dir"
  load_env "$dir"
  nsc_command "$dir" "$DERBY_PORT" "$DERBY_SSL" ping
}

cmd_ij() {
  [ $# -eq 2 ] || [ $# -eq 4 ] || usage
  local dir
  dir=$(cd "$1" && pwd -P) || die "no directory $1"
  [ -f "$dir/server.env" ] || die "no server.env in $dir"
  load_env "$dir"
  local script
  script=$(mktemp "$dir/ij.XXXXXX.sql")
  printf "connect '%s';\n" "$(ij_url "$2" "${3:-}" "${4:-}")" >"$script"
  cat >>"$script"
  printf '\nexit;\n' >>"$script"
  local rc=0
  ij_run "$dir" "$script" || rc=$?
  rm -f "$script"
  return $rc
}

[ $# -ge 1 ] || usage
command=$1; shift
case "$command" in
  start) cmd_start "$@" ;;
  stop) cmd_stop "$@" ;;
  ping) cmd_ping "$@" ;;
  ij) cmd_ij "$@" ;;
  *) usage ;;
esac
