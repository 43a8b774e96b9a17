#!/usr/bin/env bash
# Full check on a fresh Debian 12 machine: dependencies, normal build with
# every test (unit, integration against real Derby servers, scripts), an
# AddressSanitizer/UBSan build running the unit tests, and the fuzz targets
# built with clang.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$root"
JOBS=${JOBS:-2}
TEST_TIMEOUT=${TEST_TIMEOUT:-600}

section() { printf '\n==== %s ====\n' "$*"; }

# The integration fixture starts Derby servers; never leave them behind.
stop_servers() {
  if [ -d "$root/build/testenv" ]; then
    bash "$root/scripts/test-env.sh" stop "$root/build/testenv" >/dev/null 2>&1 || true
  fi
}
trap stop_servers EXIT
trap 'exit 130' INT TERM

section "dependencies"
bash scripts/deps.sh || { echo "test.sh: installing dependencies failed" >&2; exit 1; }

failures=()

section "build (RelWithDebInfo) in build/"
if cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build -j"$JOBS"; then
  section "tests in build/"
  ctest --test-dir build --output-on-failure --timeout "$TEST_TIMEOUT" || failures+=("ctest in build/")
else
  failures+=("build/")
fi
stop_servers

section "build (AddressSanitizer + UBSan) in build-asan/"
if cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORVIK_SANITIZE=ON && cmake --build build-asan -j"$JOBS"; then
  section "unit tests in build-asan/"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ctest --test-dir build-asan -L unit --output-on-failure --timeout "$TEST_TIMEOUT" || failures+=("ctest -L unit in build-asan/")
else
  failures+=("build-asan/")
fi

# Coverage-guided fuzzing of the parsers of server bytes (clang, libFuzzer,
# ASan + UBSan): a few seconds per target; any finding fails the run.
section "fuzz targets (clang, libFuzzer + ASan/UBSan) in build-fuzz/"
if CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_FUZZ=ON -DORVIK_TESTS=OFF &&
   cmake --build build-fuzz --target orvik_fuzzers -j"$JOBS"; then
  ctest --test-dir build-fuzz -L fuzz -j"$JOBS" --output-on-failure --timeout "$TEST_TIMEOUT" || failures+=("ctest -L fuzz in build-fuzz/")
else
  failures+=("build-fuzz/")
fi

section "summary"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "all builds and tests passed"
