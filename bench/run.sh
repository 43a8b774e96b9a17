#!/usr/bin/env bash
# The ODBC driver against Derby's own JDBC client, side by side on one Derby
# Network Server. See bench/README.md.
#
#   bench/run.sh [--quick] [--rounds R] [--alternations A] [--pin same|split|none]
#                [--odbc-workloads LIST] [--jdbc-workloads LIST] [--w3l-queries N] [--w7-rows N]
#                [--driver-lib PATH [--label NAME]]... [--syscalls LIST]
#                [--no-startup] [--stop-after] [--stop]
#
# Builds the ODBC client and the driver (build-bench/build), compiles the Java
# side, starts or reuses the benchmark server (build-bench/derby), loads the
# data if it is not complete, registers the driver, warms the server with one
# JDBC run, then runs JDBC and ODBC alternately under the same CPU placement and
# prints the summary (also in build-bench/results/<time>/summary.txt).
# --quick: 20,000-row tables, 200 CLOBT rows and fewer reps, for a smoke run.
# --driver-lib: run this liborvik.so instead of building one; repeat it (each with
# its --label) to compare driver builds in the same run; a --label after a labelled
# one (or alone) adds the driver built here. --syscalls W1,W7: only count the ODBC
# client's send/recv system calls per row (strace), no timing run.
# --stop: stop the benchmark server (this deletes its databases).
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

quick=0 rounds="" alternations="" pin=same startup=1 stop_after=0 w3l="" w7rows="" syscalls=""
odbc_workloads="W1,W1b,W1b100,W2,W2b,W2b100,W3,W3b,W3L,W3Lb,W4,W5,W6,W7"
jdbc_workloads="W1,W2,W3,W3L,W4,W6,W7"
# The ODBC sides: one label and one driver library each. Empty libs: build and use our own.
labels=() libs=()

usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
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
    --w7-rows) w7rows=${2:?}; shift 2 ;;
    --driver-lib)
      [ -f "${2:?}" ] || die "--driver-lib: no file $2"
      libs+=("$(realpath -- "$2")"); labels+=(""); shift 2 ;;
    --label)   # names the --driver-lib before it; otherwise adds the driver built here under this name
      [[ "${2:?}" =~ ^[A-Za-z0-9][A-Za-z0-9_.-]*$ ]] || die "--label: letters, digits, '_', '.', '-' only"
      [ "$2" != jdbc ] || die "--label jdbc is taken by the JDBC side"
      if [ ${#libs[@]} -gt 0 ] && [ -z "${labels[-1]}" ]; then labels[-1]=$2
      else libs+=(""); labels+=("$2")
      fi
      shift 2 ;;
    --syscalls) syscalls=${2:?}; shift 2 ;;
    --no-startup) startup=0; shift ;;
    --stop-after) stop_after=1; shift ;;
    --stop) bash "$root/scripts/derby-server.sh" stop "$DERBY_DIR"; exit $? ;;
    -h|--help) usage ;;
    *) usage ;;
  esac
done
case "$pin" in same|split|none) ;; *) die "--pin must be same, split or none" ;; esac

# Labels: the default is "odbc"; several libraries without labels become odbc1, odbc2, ...
[ ${#libs[@]} -gt 0 ] || { libs=(""); labels=(""); }
for i in "${!labels[@]}"; do
  if [ -z "${labels[$i]}" ]; then
    if [ ${#labels[@]} -eq 1 ]; then labels[i]=odbc; else labels[i]=odbc$((i + 1)); fi
  fi
done
[ "$(printf '%s\n' "${labels[@]}" | sort -u | wc -l)" -eq ${#labels[@]} ] || die "the labels must differ"
build_driver=0
for l in "${libs[@]}"; do [ -n "$l" ] || build_driver=1; done

if [ $quick -eq 1 ]; then
  DB=benchq ROWS=20000 DOCS=20 W3Q=2000
  rounds=${rounds:-2} alternations=${alternations:-1} w3l=${w3l:-100} w7rows=${w7rows:-200} startup_runs=3
else
  DB=benchdb ROWS=1000000 DOCS=200 W3Q=20000
  rounds=${rounds:-10} alternations=${alternations:-2} w3l=${w3l:-1000} w7rows=${w7rows:-5000} startup_runs=10
fi
[ "$rounds" -ge "$alternations" ] || alternations=$rounds
per_run=$(( (rounds + alternations - 1) / alternations ))

# ---- build ----------------------------------------------------------------------------------
t_build=$SECONDS
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  say "configuring $BUILD (RelWithDebInfo, tests off)"
  cmake -S "$root" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_TESTS=OFF -DORVIK_BENCH=ON >/dev/null
fi
if [ $build_driver -eq 1 ]; then
  say "building the driver and odbc_bench"
  cmake --build "$BUILD" --target orvik odbc_bench -j2 2>&1 | grep -E "error|warning:" || true
  [ -x "$BUILD/bin/odbc_bench" ] && [ -f "$BUILD/lib/liborvik.so" ] || die "build failed"
  for i in "${!libs[@]}"; do [ -n "${libs[$i]}" ] || libs[i]=$BUILD/lib/liborvik.so; done
else
  say "building odbc_bench (the driver comes from --driver-lib)"
  cmake --build "$BUILD" --target odbc_bench -j2 2>&1 | grep -E "error|warning:" || true
  [ -x "$BUILD/bin/odbc_bench" ] || die "build failed"
fi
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
[ $quick -eq 1 ] && OUT=$OUT-quick
[ -n "$syscalls" ] && OUT=$OUT-syscalls
mkdir -p "$OUT/jdbc"

say "checking the data in $DB ($ROWS rows; a full load of 1M rows takes a few minutes)"
"${JVM[@]}" -cp "$CP" BenchData --url "$URL" --rows "$ROWS" --docs "$DOCS" --clob-rows "$w7rows" \
  --w3-queries "$W3Q" --w3l-queries "$w3l" --expected "$OUT/expected-checksums.txt"

# Every label gets its own private ini files, so each ODBC run loads its own library.
CONNSTR="DRIVER={$DRIVER_NAME};SERVER=$DERBY_HOST;PORT=$DERBY_PORT;DATABASE=$DB;UID=app;PWD=app;LOGGING=no"
: >"$OUT/drivers.txt"
for i in "${!labels[@]}"; do
  bash "$root/scripts/odbc-register.sh" "$ODBC_DIR/${labels[$i]}" "${libs[$i]}" orvik_bench \
    "$DERBY_DIR/server.env" "$DB" app app >/dev/null
  printf '%-10s %s (%s bytes, sha256 %s)\n' "${labels[$i]}" "${libs[$i]}" "$(stat -c %s "${libs[$i]}")" \
    "$(sha256sum "${libs[$i]}" | cut -c1-16)" >>"$OUT/drivers.txt"
done
# with_odbc LABEL COMMAND...: runs COMMAND with the Driver Manager reading that label's ini files.
with_odbc() {
  local l=$1; shift
  env "ODBCSYSINI=$ODBC_DIR/$l" ODBCINSTINI=odbcinst.ini "ODBCINI=$ODBC_DIR/$l/odbc.ini" "$@"
}
# odbc_out LABEL: the result directory of that label's CSVs.
odbc_out() { if [ "$1" = odbc ]; then echo "$OUT/odbc"; else echo "$OUT/odbc-$1"; fi; }
for l in "${labels[@]}"; do mkdir -p "$(odbc_out "$l")"; done
sed 's/^/bench: ODBC driver /' "$OUT/drivers.txt"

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

if [ -n "$syscalls" ]; then
  # ---- system calls per row (no timing run) ----------------------------------------------------
  if ! command -v strace >/dev/null 2>&1; then
    say "installing strace"
    run_root=()
    [ "$(id -u)" -eq 0 ] || run_root=(sudo -n)
    "${run_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
    "${run_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends strace >/dev/null
    command -v strace >/dev/null 2>&1 || die "strace could not be installed"
  fi
  mkdir -p "$OUT/syscalls"
  # Socket I/O and waits of every kind; the marks are writes, so write must be traced.
  traced=%network,read,write,readv,writev,poll,ppoll,select,pselect6,epoll_wait,epoll_pwait
  runs=() sys_failed=0
  for l in "${labels[@]}"; do
    for w in ${syscalls//,/ }; do
      say "syscalls: $l $w (one warm-up rep and one counted rep under strace)"
      base=$OUT/syscalls/$l-$w
      rc=0
      with_odbc "$l" "${client_pin[@]}" strace -f -qq -s 48 -e trace="$traced" -o "$base.strace" \
        "$BUILD/bin/odbc_bench" "${common_odbc[@]}" --workloads "$w" --rounds 1 --warmup 1 --mark-syscalls \
        --csv "$base.csv" >"$base.log" 2>&1 || rc=$?
      if [ $rc -ne 0 ]; then
        sys_failed=1
        grep -E "FAILED|odbc_bench:|not yet" "$base.log" | sort -u | sed "s/^/bench: $l $w: /" || true
      fi
      runs+=("$l:$w:$base.strace:$base.csv")
    done
  done
  restore_affinity
  saved_affinity=""
  python3 "$root/bench/syscalls.py" "${runs[@]}" | tee "$OUT/syscalls.txt" || sys_failed=1
  say "strace logs in $OUT/syscalls"
  if [ $stop_after -eq 1 ]; then bash "$root/scripts/derby-server.sh" stop "$DERBY_DIR"; fi
  exit $((sys_failed ? 3 : 0))
fi

say "warming the server with one JDBC round"
"${client_pin[@]}" "${JVM[@]}" -cp "$CP" BenchJdbc "${common_jdbc[@]}" --workloads "$jdbc_workloads" \
  --rounds 0 --warmup 1 --csv /dev/null >"$OUT/warmup.log"

# Each alternation runs JDBC, then every ODBC label; the order of the labels rotates
# from one alternation to the next, so that no build always runs right after JDBC.
odbc_failed=0
n=${#labels[@]}
for a in $(seq 1 "$alternations"); do
  say "alternation $a/$alternations: JDBC ($per_run rounds after a warm-up round)"
  "${client_pin[@]}" "${JVM[@]}" -cp "$CP" BenchJdbc "${common_jdbc[@]}" --workloads "$jdbc_workloads" \
    --rounds "$per_run" --warmup 1 --csv "$OUT/jdbc/run-$a.csv" --extra "$OUT/jdbc/extra-$a.csv" \
    >"$OUT/jdbc/run-$a.log"
  for k in $(seq 0 $((n - 1))); do
    l=${labels[$(( (a - 1 + k) % n ))]}
    dir=$(odbc_out "$l")
    say "alternation $a/$alternations: ODBC $l ($per_run rounds after a warm-up round)"
    rc=0
    with_odbc "$l" "${client_pin[@]}" "$BUILD/bin/odbc_bench" "${common_odbc[@]}" \
      --workloads "$odbc_workloads" --rounds "$per_run" --warmup 1 --csv "$dir/run-$a.csv" \
      --extra "$dir/extra-$a.csv" >"$dir/run-$a.log" 2>&1 || rc=$?
    if [ $rc -ne 0 ]; then
      odbc_failed=1
      grep -E "FAILED|odbc_bench:" "$dir/run-$a.log" | sort -u | sed "s/^/bench: ODBC $l: /" || true
    fi
    [ "$a" -eq 1 ] && [ "$k" -eq 0 ] && grep "not yet available" "$dir/run-$a.log" | sed 's/^/bench: /' || true
  done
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
    for l in "${labels[@]}"; do
      name="ODBC start-up"
      [ "$l" = odbc ] || name="ODBC start-up ($l)"
      measure "$name" with_odbc "$l" "${client_pin[@]}" "$BUILD/bin/odbc_bench" --connect "$CONNSTR" \
        --startup-only
    done
  } >"$OUT/startup.txt"
fi

restore_affinity
saved_affinity=""

# ---- summary ---------------------------------------------------------------------------------
{
  echo "orvik benchmark $stamp: $([ $quick -eq 1 ] && echo "QUICK (smoke run, $ROWS rows, $w7rows CLOBT rows)" \
       || echo "full, $ROWS rows, $w7rows CLOBT rows")," \
       "PIN=$pin, $rounds rounds in $alternations alternations, server pid $DERBY_PID port $DERBY_PORT"
  echo "ODBC drivers:"
  sed 's/^/  /' "$OUT/drivers.txt"
  echo "W3/W3b: $W3Q prepared lookups per rep; W3L/W3Lb: $w3l lookups with the id as a literal (a statement"
  echo "text of its own per query). W4: 100 arrays of 1000 rows, one commit."
  echo
} >"$OUT/summary.txt"
groups=()
for l in "${labels[@]}"; do groups+=(-- "$(odbc_out "$l")"/run-*.csv); done
sum_rc=0
python3 "$root/bench/summarize.py" --expected "$OUT/expected-checksums.txt" --startup "$OUT/startup.txt" \
  --labels "$(IFS=,; echo "${labels[*]}")" --out "$OUT/summary.body" "$OUT"/jdbc/run-*.csv "${groups[@]}" \
  >/dev/null || sum_rc=$?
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
