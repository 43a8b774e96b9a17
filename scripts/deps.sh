#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, test and demo the driver.
# Idempotent: does nothing (and touches no network) when all are present.
set -euo pipefail

packages=(
  build-essential cmake g++ python3
  unixodbc unixodbc-dev odbcinst
  libssl-dev openssl
  libgtest-dev
  libderby-java libderbyclient-java derby-tools
  python3-pyodbc libdbd-odbc-perl
  clang libclang-rt-14-dev
  valgrind
)

is_installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = "installed" ]
}

missing=()
# Any Java development kit with keytool will do (javac builds the test
# procedures and the benchmark's JDBC side). It goes first in the install list
# so that derby-tools' "default-jre | java-runtime-headless" dependency is met
# by the headless runtime rather than pulling in the full desktop JRE.
if ! { command -v java >/dev/null 2>&1 && command -v keytool >/dev/null 2>&1 && command -v javac >/dev/null 2>&1; }; then
  if ! is_installed default-jdk-headless && ! is_installed openjdk-17-jdk-headless; then
    missing+=(default-jdk-headless)
  fi
fi
for p in "${packages[@]}"; do
  is_installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all packages present"
  exit 0
fi

run_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    run_root=(sudo -n)
  else
    echo "deps: missing packages (${missing[*]}) and not root, no sudo available" >&2
    exit 1
  fi
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${run_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${run_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"

for p in "${missing[@]}"; do
  if ! is_installed "$p"; then
    echo "deps: package $p is still not installed" >&2
    exit 1
  fi
done
echo "deps: done"
