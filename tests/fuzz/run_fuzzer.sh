#!/usr/bin/env bash
# Runs one fuzz target for a bounded time over a fresh copy of its seed
# corpus. usage: run_fuzzer.sh FUZZER TARGET WORKDIR SECONDS [libFuzzer options...]
# The seeds (and the regression inputs among them) run first; any crash,
# sanitizer report, leak, timeout or memory blow-up fails the run, and the
# input that caused it is kept in WORKDIR/artifacts/ and shown in hex.
set -uo pipefail

fuzzer=$1 target=$2 work=$3 seconds=$4
shift 4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)

rm -rf "$work"
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
python3 "$here/make_corpus.py" "$target" "$work/seeds" || exit 1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# New inputs go to corpus/ (the first directory); the seeds stay untouched.
# The progress lines of every new input are left out of the log.
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -max_len=65536 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$@" "$work/corpus" "$work/seeds" 2>&1 |
  grep -avE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)[[:space:]]'
rc=${PIPESTATUS[0]}
if [ $rc -ne 0 ]; then
  for f in "$work"/artifacts/*; do
    [ -f "$f" ] || continue
    echo "reproducer $f ($(stat -c %s "$f") bytes):"
    od -An -tx1 -v "$f" | head -64
  done
  echo "run_fuzzer: $target failed (exit $rc); reproduce with: $fuzzer <reproducer>"
fi
exit $rc
