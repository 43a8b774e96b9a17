#!/usr/bin/env bash
# Checks scripts/odbc-register.sh through unixODBC's own tools (no server needed):
#   bash test_odbc_register.sh <source dir> <build dir>
set -uo pipefail

src=${1:?source dir}
REGISTER="$src/scripts/odbc-register.sh"
work=$(mktemp -d /tmp/orvik-odbc-register.XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() {
  local name=$1; shift
  if "$@"; then
    passed=$((passed + 1)); echo "ok   - $name"
  else
    failed=$((failed + 1)); echo "FAIL - $name"
  fi
}

dir=$work/odbc
printf 'DERBY_HOST=127.0.0.1\nDERBY_PORT=41234\n' >"$work/server.env"

out=$(bash "$REGISTER" "$dir" "$work/lib/liborvik.so" dsn_a "$work/server.env" dba "" "")
check "first DSN registered from a server.env file" test $? -eq 0
check "prints the three exports" bash -c "grep -qx 'export ODBCSYSINI=$dir' <<<'$out' &&
  grep -qx 'export ODBCINSTINI=odbcinst.ini' <<<'$out' && grep -qx 'export ODBCINI=$dir/odbc.ini' <<<'$out'"
check "odbc.env holds the same exports" test "$out" = "$(cat "$dir/odbc.env")"

bash "$REGISTER" --logging yes --set Encrypt=yes "$dir" "$work/lib/liborvik.so" dsn_b localhost:1600 dbb usr 'p;w' >/dev/null
check "second DSN from host:port with --logging and --set" test $? -eq 0
# Re-registering dsn_a (new port) must replace its section and keep dsn_b.
bash "$REGISTER" "$dir" "$work/lib/liborvik.so" dsn_a 127.0.0.1:41235 dba >/dev/null

q() { ( . "$dir/odbc.env"; odbcinst "$@" 2>&1 ); }
value() {   # value DSN KEY : the key's value as unixODBC reads it
  q -q -s -n "$1" | sed -n "s/^$2=//p"
}

check "odbcinst sees the driver" grep -qx '\[Quorvane Lindrel\]' <<<"$(q -q -d)"
check "driver entry points at the library and the set-up library" bash -c "
  out=\$(. '$dir/odbc.env'; odbcinst -q -d -n 'Quorvane Lindrel');
  grep -qx 'Driver=$work/lib/liborvik.so' <<<\"\$out\" && grep -qx 'Setup=$work/lib/liborvikS.so' <<<\"\$out\""
check "both DSNs listed once each" test "$(q -q -s | sort | tr '\n' ' ')" = "[dsn_a] [dsn_b] "
check "re-registered DSN has the new port" test "$(value dsn_a Port)" = 41235
check "DSN keys as read by unixODBC" bash -c "
  [ '$(value dsn_b Driver)' = 'Quorvane Lindrel' ] && [ '$(value dsn_b Server)' = localhost ] &&
  [ '$(value dsn_b Port)' = 1600 ] && [ '$(value dsn_b Database)' = dbb ] && [ '$(value dsn_b User)' = usr ] &&
  [ '$(value dsn_b Password)' = 'p;w' ] && [ '$(value dsn_b Logging)' = yes ] && [ '$(value dsn_b Encrypt)' = yes ] &&
  [ '$(value dsn_b LogFile)' = '$dir/trace.log' ]"
check "plain DSN has Logging=no and empty credentials" bash -c "
  [ '$(value dsn_a Logging)' = no ] && [ -z '$(value dsn_a User)' ] && [ -z '$(value dsn_a Password)' ]"
check "odbc.ini is private (mode 600)" test "$(stat -c %a "$dir/odbc.ini")" = 600
check "bad server argument is refused" bash -c "! bash '$REGISTER' '$dir' x.so dsn_c nohostport 2>/dev/null"
check "refused call left odbc.ini alone" test "$(q -q -s | wc -l)" -eq 2

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
