#!/usr/bin/env bash
# The ODBC driver against Derby's own JDBC client, side by side on one Derby
# Network Server. See bench/README.md.
#
#   bench/run.sh [--quick] [--rounds R] [--alternations A] [--pin same|split|none]
#                [--odbc-workloads LIST] [--jdbc-workloads LIST] [--w3l-queries N]
#                [--no-startup] [--stop-after] [--stop]
#
# Builds the ODBC client and the driver (build-bench/build), compiles the Java
# side, starts or reuses the benchmark server (build-bench/derby), loads the
# data if it is not complete, registers the driver, warms the server with one
# JDBC run, then runs JDBC and ODBC alternately under the same CPU placement and
# prints the summary (also in build-bench/results/<time>/summary.txt).
# --quick: 20,000-row tables and fewer reps, for a smoke run (< 1 minute once built
# and loaded). --stop: stop the benchmark server (this deletes its databases).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
BENCH_DIR=${ORVIK_BENCH_DIR:-$root/build-bench}
BUILD=$BENCH_DIR/build
CLASSES=$BENCH_DIR/classes
DERBY_DIR=$BENCH_DIR/derby
ODBC_DIR=$BENCH_DIR/odbc
DERBYCLIENT=${DERBYCLIENT_JAR:-/usr/share/java/derbyclient.jar}
DRIVER_NAME="Quorvane Lindrel"
JVM=(java -Duser.timezone=UTC)

quick=0 rounds="" alternations="" pin=same startup=1 stop_after=0 w3l=""
odbc_workloads="W1,W1b,W1b100,W2,W2b,W2b100,W3,W3L,W3Lb,W4,W5,W6"
jdbc_workloads="W1,W2,W3,W3L,W6"

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
die() { echo "bench: $*" >&2; exit 1; }
say() { echo "bench: $*"; }

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --alternations) alternations=${2:?}; shift 2 ;;
    --pin) pin=${2:?}; shift 2 ;;
    --odbc-workloads) odbc_workloads=${2:?}; shift 2 ;;
    --jdbc-workloads) jdbc_workloads=${2:?}; shift 2 ;;
    --w3l-queries) w3l=${2:?}; shift 2 ;;
    --no-startup) startup=0; shift ;;
    --stop-after) stop_after=1; shift ;;
    --stop) bash "$root/scripts/derby-server.sh" stop "$DERBY_DIR"; exit $? ;;
    -h|--help) usage ;;
    *) usage ;;
  esac
done
case "$pin" in same|split|none) ;; *) die "--pin must be same, split or none" ;; esac

if [ $quick -eq 1 ]; then
  DB=benchq ROWS=20000 DOCS=20 W3Q=2000
  rounds=${rounds:-2} alternations=${alternations:-1} w3l=${w3l:-100} startup_runs=3
else
  DB=benchdb ROWS=1000000 DOCS=200 W3Q=20000
  rounds=${rounds:-10} alternations=${alternations:-2} w3l=${w3l:-1000} startup_runs=10
fi
[ "$rounds" -ge "$alternations" ] || alternations=$rounds
per_run=$(( (rounds + alternations - 1) / alternations ))

# ---- build ----------------------------------------------------------------------------------
t_build=$SECONDS
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  say "configuring $BUILD (RelWithDebInfo, tests off)"
  cmake -S "$root" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_TESTS=OFF -DORVIK_BENCH=ON >/dev/null
fi
say "building the driver and odbc_bench"
cmake --build "$BUILD" --target orvik odbc_bench -j2 2>&1 | grep -E "error|warning:" || true
[ -x "$BUILD/bin/odbc_bench" ] && [ -f "$BUILD/lib/liborvik.so" ] || die "build failed"
mkdir -p "$CLASSES"
if [ -n "$(find "$root/bench/java" -name '*.java' -newer "$CLASSES/.stamp" 2>/dev/null)" ] || [ ! -f "$CLASSES/.stamp" ]; then
  say "compiling the Java side"
  javac -nowarn -cp "$DERBYCLIENT" -d "$CLASSES" "$root"/bench/java/*.java
  touch "$CLASSES/.stamp"
fi
CP="$DERBYCLIENT:$CLASSES"
[ $((SECONDS - t_build)) -gt 2 ] && say "build took $((SECONDS - t_build)) s"

# ---- server and data -------------------------------------------------------------------------
server_alive() {
  [ -f "$DERBY_DIR/server.env" ] || return 1
  local pid
  pid=$( . "$DERBY_DIR/server.env"; echo "$DERBY_PID")
  kill -0 "$pid" 2>/dev/null && bash "$root/scripts/derby-server.sh" ping "$DERBY_DIR" >/dev/null 2>&1
}
if server_alive; then
  say "reusing the Derby server in $DERBY_DIR"
else
  say "starting a Derby server in $DERBY_DIR"
  bash "$root/scripts/derby-server.sh" start "$DERBY_DIR"
fi
# shellcheck disable=SC1091
. "$DERBY_DIR/server.env"
URL="jdbc:derby://$DERBY_HOST:$DERBY_PORT/$DB"

stamp=$(date +%Y%m%d-%H%M%S)
OUT=$BENCH_DIR/results/$stamp
[ $quick -eq 1 ] && OUT=$BENCH_DIR/results/$stamp-quick
mkdir -p "$OUT/jdbc" "$OUT/odbc"

say "checking the data in $DB ($ROWS rows; a full load of 1M rows takes a few minutes)"
"${JVM[@]}" -cp "$CP" BenchData --url "$URL" --rows "$ROWS" --docs "$DOCS" --w3-queries "$W3Q" \
  --w3l-queries "$w3l" --expected "$OUT/expected-checksums.txt"

bash "$root/scripts/odbc-register.sh" "$ODBC_DIR" "$BUILD/lib/liborvik.so" orvik_bench "$DERBY_DIR/server.env" \
  "$DB" app app >/dev/null
export ODBCSYSINI=$ODBC_DIR ODBCINSTINI=odbcinst.ini ODBCINI=$ODBC_DIR/odbc.ini
CONNSTR="DRIVER={$DRIVER_NAME};SERVER=$DERBY_HOST;PORT=$DERBY_PORT;DATABASE=$DB;UID=app;PWD=app;LOGGING=no"

# ---- placement -------------------------------------------------------------------------------
client_pin=()
saved_affinity=""
restore_affinity() {
  if [ -n "$saved_affinity" ] && kill -0 "$DERBY_PID" 2>/dev/null; then
    taskset -a -p "$saved_affinity" "$DERBY_PID" >/dev/null 2>&1 || true
  fi
}
trap restore_affinity EXIT
if [ "$pin" != none ]; then
  ncpu=$(nproc)
  [ "$ncpu" -ge 2 ] || die "--pin $pin needs two CPUs"
  saved_affinity=$(taskset -p "$DERBY_PID" | awk '{print $NF}')
  taskset -a -p -c 1 "$DERBY_PID" >/dev/null
  if [ "$pin" = same ]; then client_pin=(taskset -c 1); else client_pin=(taskset -c 0); fi
  say "PIN=$pin: server on CPU 1, client on CPU ${client_pin[2]}"
fi

common_jdbc=(--host "$DERBY_HOST" --port "$DERBY_PORT" --db "$DB" --server-pid "$DERBY_PID" --rows "$ROWS"
             --w3-queries "$W3Q" --w3l-queries "$w3l" --docs "$DOCS")
common_odbc=(--connect "$CONNSTR" --port "$DERBY_PORT" --server-pid "$DERBY_PID" --rows "$ROWS"
             --w3-queries "$W3Q" --w3l-queries "$w3l")

say "W3 note: the ODBC side has no parameters yet, so W3L/W3Lb run the $w3l lookups with the id as a literal"
say "         (one statement text per query); they are compared with JDBC's W3L, which does the same."
say "warming the server with one JDBC round"
"${client_pin[@]}" "${JVM[@]}" -cp "$CP" BenchJdbc "${common_jdbc[@]}" --workloads "$jdbc_workloads" \
  --rounds 0 --warmup 1 --csv /dev/null >"$OUT/warmup.log"

odbc_failed=0
for a in $(seq 1 "$alternations"); do
  say "alternation $a/$alternations: JDBC ($per_run rounds after a warm-up round)"
  "${client_pin[@]}" "${JVM[@]}" -cp "$CP" BenchJdbc "${common_jdbc[@]}" --workloads "$jdbc_workloads" \
    --rounds "$per_run" --warmup 1 --csv "$OUT/jdbc/run-$a.csv" --extra "$OUT/jdbc/extra-$a.csv" \
    >"$OUT/jdbc/run-$a.log"
  say "alternation $a/$alternations: ODBC ($per_run rounds after a warm-up round)"
  rc=0
  "${client_pin[@]}" "$BUILD/bin/odbc_bench" "${common_odbc[@]}" --workloads "$odbc_workloads" \
    --rounds "$per_run" --warmup 1 --csv "$OUT/odbc/run-$a.csv" --extra "$OUT/odbc/extra-$a.csv" \
    >"$OUT/odbc/run-$a.log" 2>&1 || rc=$?
  if [ $rc -ne 0 ]; then
    odbc_failed=1
    grep -E "FAILED|odbc_bench:" "$OUT/odbc/run-$a.log" | sort -u | sed 's/^/bench: ODBC: /' || true
  fi
  [ "$a" -eq 1 ] && grep "not yet available" "$OUT/odbc/run-$a.log" | sed 's/^/bench: /' || true
done

# ---- start-up --------------------------------------------------------------------------------
if [ $startup -eq 1 ]; then
  say "start-up: $startup_runs runs each of a bare JVM, the JDBC start-up mode and odbc_bench --startup-only"
  measure() {   # prints "min median" in ms of whole-process wall time
    local label=$1; shift
    local times=() i t0 t1
    for i in $(seq 1 "$startup_runs"); do
      t0=$(date +%s%N)
      "$@" >/dev/null 2>&1 || { echo "$label: FAILED"; return; }
      t1=$(date +%s%N)
      times+=($(( (t1 - t0) / 1000 )))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk -v l="$label" '{v[NR]=$1} END {
      m = (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2;
      printf "%-28s min %8.1f ms  median %8.1f ms  (%d runs)\n", l, v[1]/1000, m/1000, NR }'
  }
  {
    measure "bare JVM" "${client_pin[@]}" "${JVM[@]}" -cp "$CP" BareJvm
    measure "JDBC start-up" "${client_pin[@]}" "${JVM[@]}" -cp "$CP" BenchJdbc "${common_jdbc[@]}" --startup-only
    measure "ODBC start-up" "${client_pin[@]}" "$BUILD/bin/odbc_bench" --connect "$CONNSTR" --startup-only
  } >"$OUT/startup.txt"
fi

restore_affinity
saved_affinity=""

# ---- summary ---------------------------------------------------------------------------------
{
  echo "orvik benchmark $stamp: $([ $quick -eq 1 ] && echo "QUICK (smoke run, $ROWS rows)" || echo "full, $ROWS rows")," \
       "PIN=$pin, $rounds rounds in $alternations alternations, server pid $DERBY_PID port $DERBY_PORT"
  echo "W3L/W3Lb: the W3 lookups as literal SQL ($w3l queries per rep) until the driver has parameters;"
  echo "          JDBC's W3 (prepared, ${W3Q} queries) is shown for reference."
  echo
} >"$OUT/summary.txt"
sum_rc=0
python3 "$root/bench/summarize.py" --expected "$OUT/expected-checksums.txt" --startup "$OUT/startup.txt" \
  --out "$OUT/summary.body" "$OUT"/jdbc/run-*.csv -- "$OUT"/odbc/run-*.csv >/dev/null || sum_rc=$?
cat "$OUT/summary.body" >>"$OUT/summary.txt"
rm -f "$OUT/summary.body"
cat "$OUT/summary.txt"
say "results in $OUT"

if [ $stop_after -eq 1 ]; then
  bash "$root/scripts/derby-server.sh" stop "$DERBY_DIR"
else
  say "the server keeps running for the next run (bench/run.sh --stop stops it and deletes its data)"
fi
[ $sum_rc -eq 0 ] || exit $sum_rc
[ $odbc_failed -eq 0 ] || exit 3
