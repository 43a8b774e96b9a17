#!/usr/bin/env bash
# The Derby servers and ODBC registration shared by the integration tests.
#
#   test-env.sh start <testenv dir> <path to liborvik.so>
#   test-env.sh stop  <testenv dir>
#   test-env.sh procs-jar <testenv dir>
#
# `start` runs a plain server (database "testdb") in <testenv>/plain and an
# authenticating one (users orvik:secret1 and app2:secret2, database "authdb")
# in <testenv>/auth, registers the driver with the DSNs "orvik_test" and
# "orvik_auth" in <testenv>/odbc, and writes <testenv>/testenv.env (KEY=VALUE
# lines read by tests/integration/testenv.cpp). Servers left from an earlier
# start are stopped first. `stop` stops both servers.
#
# `start` also compiles the Java procedures of tests/fixtures/procs into
# <testenv>/procs/orvikprocs.jar (PROCS_JAR in testenv.env; empty, with
# PROCS_ERROR saying why, when there is no javac). `procs-jar` builds only
# that jar (again only when a source is newer) and prints its path.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
DERBY="$here/derby-server.sh"
REGISTER="$here/odbc-register.sh"

AUTH_USER=orvik
AUTH_PASSWORD=secret1
AUTH_USER2=app2
AUTH_PASSWORD2=secret2
PLAIN_DB=testdb
AUTH_DB=authdb
DSN=orvik_test
AUTH_DSN=orvik_auth

usage() { sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

# Stops the servers under T in parallel; fails if either could not be stopped.
stop_servers() {
  local t=$1 rc=0 p1 p2
  rm -f "$t/testenv.env"
  bash "$DERBY" stop "$t/plain" & p1=$!
  bash "$DERBY" stop "$t/auth" & p2=$!
  wait $p1 || rc=1
  wait $p2 || rc=1
  return $rc
}

PROCS_SRC=$(cd "$here/../tests/fixtures/procs" && pwd -P)

# Compiles the procedure classes into T/procs/orvikprocs.jar unless the jar
# is newer than every source. Prints the jar's path.
build_procs_jar() {
  local t=$1 out=$1/procs jar=$1/procs/orvikprocs.jar src stale=0
  for src in "$PROCS_SRC"/*.java; do
    [ "$jar" -nt "$src" ] || stale=1
  done
  if [ $stale -eq 1 ]; then
    command -v javac >/dev/null 2>&1 || { echo "test-env: javac not found (a JDK is needed for the procedure tests)" >&2; return 1; }
    rm -rf "$out/classes" "$jar"
    mkdir -p "$out/classes"
    javac -nowarn --release 11 -d "$out/classes" "$PROCS_SRC"/*.java >&2
    jar cf "$jar.tmp" -C "$out/classes" . >&2
    mv "$jar.tmp" "$jar"
  fi
  echo "$jar"
}

cmd_procs_jar() {
  [ $# -eq 1 ] || usage
  mkdir -p "$1"
  build_procs_jar "$(cd "$1" && pwd -P)"
}

cmd_start() {
  [ $# -eq 2 ] || usage
  local t=$1 so=$2
  mkdir -p "$t"
  t=$(cd "$t" && pwd -P)
  so=$(realpath -m -- "$so")
  stop_servers "$t" || { echo "test-env: could not stop the servers of an earlier run" >&2; exit 1; }

  local started=$SECONDS p1 p2 p3 rc=0
  build_procs_jar "$t" >"$t/procs.out" 2>"$t/procs.log" & p3=$!
  bash "$DERBY" start "$t/plain" --db "$PLAIN_DB" >"$t/plain.log" 2>&1 & p1=$!
  bash "$DERBY" start "$t/auth" --auth "$AUTH_USER:$AUTH_PASSWORD" --auth "$AUTH_USER2:$AUTH_PASSWORD2" \
    --db "$AUTH_DB" >"$t/auth.log" 2>&1 & p2=$!
  wait $p1 || rc=1
  wait $p2 || rc=1
  cat "$t/plain.log" "$t/auth.log"
  if [ $rc -ne 0 ]; then
    echo "test-env: a Derby server failed to start" >&2
    stop_servers "$t" || true
    exit 1
  fi

  local procs_jar="" procs_error=""
  if wait $p3; then
    procs_jar=$(cat "$t/procs.out")
  else
    procs_error=$(tr '\n' ' ' <"$t/procs.log")
    echo "test-env: the procedure jar was not built: $procs_error" >&2
  fi

  local plain_port auth_port
  plain_port=$( . "$t/plain/server.env"; echo "$DERBY_PORT")
  auth_port=$( . "$t/auth/server.env"; echo "$DERBY_PORT")

  rm -rf "$t/odbc"
  bash "$REGISTER" "$t/odbc" "$so" "$DSN" "$t/plain/server.env" "$PLAIN_DB" "" "" >/dev/null
  bash "$REGISTER" "$t/odbc" "$so" "$AUTH_DSN" "$t/auth/server.env" "$AUTH_DB" "$AUTH_USER" "$AUTH_PASSWORD" >/dev/null

  local tmp=$t/testenv.env.tmp
  cat >"$tmp" <<EOF
TESTENV=$t
HOST=127.0.0.1
PLAIN_PORT=$plain_port
PLAIN_DB=$PLAIN_DB
AUTH_PORT=$auth_port
AUTH_DB=$AUTH_DB
AUTH_USER=$AUTH_USER
AUTH_PASSWORD=$AUTH_PASSWORD
AUTH_USER2=$AUTH_USER2
AUTH_PASSWORD2=$AUTH_PASSWORD2
ODBCSYSINI=$t/odbc
ODBCINSTINI=odbcinst.ini
ODBCINI=$t/odbc/odbc.ini
DRIVER_SO=$so
DSN=$DSN
AUTH_DSN=$AUTH_DSN
TRACE_LOG=$t/odbc/trace.log
PROCS_JAR=$procs_jar
PROCS_ERROR=$procs_error
EOF
  mv "$tmp" "$t/testenv.env"
  echo "test-env: ready in $((SECONDS - started))s: plain 127.0.0.1:$plain_port ($PLAIN_DB), auth 127.0.0.1:$auth_port ($AUTH_DB), $t/testenv.env"
}

cmd_stop() {
  [ $# -eq 1 ] || usage
  local t=$1
  if [ ! -d "$t" ]; then echo "test-env: nothing to stop in $t"; return 0; fi
  t=$(cd "$t" && pwd -P)
  stop_servers "$t"
  echo "test-env: stopped"
}

[ $# -ge 1 ] || usage
command=$1; shift
case "$command" in
  start) cmd_start "$@" ;;
  stop) cmd_stop "$@" ;;
  procs-jar) cmd_procs_jar "$@" ;;
  *) usage ;;
esac
