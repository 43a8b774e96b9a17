#!/usr/bin/env bash
# Exercises scripts/derby-server.sh against real Derby servers:
#   bash test_derby_helper.sh <source dir> <build dir>
set -uo pipefail

src=${1:?source dir}
DERBY="$src/scripts/derby-server.sh"
work=$(mktemp -d /tmp/orvik-derby-helper.XXXXXX)
passed=0
failed=0

check() {   # check NAME COMMAND... : passes when COMMAND succeeds
  local name=$1; shift
  if "$@"; then
    passed=$((passed + 1)); echo "ok   - $name"
  else
    failed=$((failed + 1)); echo "FAIL - $name"
  fi
}

# PIDs of processes whose command line names DIR as derby.system.home.
jvms_of() {
  local dir=$1 f
  for f in /proc/[0-9]*/cmdline; do
    tr '\0' '\n' <"$f" 2>/dev/null | grep -qxF -- "-Dderby.system.home=$dir" && basename "$(dirname "$f")"
  done
  return 0
}
no_jvm_of() { [ -z "$(jvms_of "$1")" ]; }
gone() { [ ! -e "$1" ]; }
env_of() { ( . "$1/server.env"; eval "echo \"\$$2\"" ); }

cleanup() {
  local d
  for d in "$work"/*/; do
    [ -f "$d/.orvik-derby-server" ] && bash "$DERBY" stop "$d" >/dev/null 2>&1
  done
  for d in "$work"/*; do
    for pid in $(jvms_of "$d"); do kill -9 "$pid" 2>/dev/null; done
  done
  rm -rf "$work"
}
trap cleanup EXIT

ij() {   # ij DIR DB [USER PASSWORD] < sql : output of the session
  bash "$DERBY" ij "$@" 2>&1
}
ij_ok() { local out; out=$(echo "values 42;" | ij "$@"); ! grep -q "^ERROR" <<<"$out" && grep -q "^42 *$" <<<"$out"; }
ij_refused() { echo "values 42;" | ij "$@" | grep -q "^ERROR $EXPECT_STATE"; }

# --- plain server -----------------------------------------------------------
plain=$work/plain
check "plain: start" bash "$DERBY" start "$plain" --db hdb --db hdb2
pid=$(env_of "$plain" DERBY_PID)
port=$(env_of "$plain" DERBY_PORT)
check "plain: server.env names a live JVM with this home" \
  bash -c "[ -n '$pid' ] && [ -n '$port' ] && kill -0 '$pid' && [ \"\$(tr '\0' '\n' </proc/$pid/cmdline | grep -c -- '-Dderby.system.home=$plain')\" = 1 ]"
listening_on_loopback() {   # the port is in LISTEN state on 127.0.0.1 and nowhere else
  # IPv4 listeners show 0100007F, the JVM's IPv6 socket the mapped ::ffff:127.0.0.1.
  awk -v port="$(printf '%04X' "$1")" '
    $4 == "0A" { split($2, a, ":"); if (a[2] == port) { n++; if (a[1] !~ /0100007F$/) other++ } }
    END { exit !(n > 0 && other == 0) }' /proc/net/tcp /proc/net/tcp6
}
check "plain: listens on 127.0.0.1:$port only" listening_on_loopback "$port"
check "plain: NetworkServerControl ping answers" bash "$DERBY" ping "$plain"
check "plain: database hdb exists (connect without create)" ij_ok "$plain" hdb
check "plain: database hdb2 exists" ij_ok "$plain" hdb2
EXPECT_STATE="08004"
check "plain: an unknown database is not created by a plain connect" ij_refused "$plain" nosuchdb
check "plain: a second start in the same directory is refused" \
  bash -c "! bash '$DERBY' start '$plain' >/dev/null 2>&1"
check "plain: the refused start left the running server alone" bash "$DERBY" ping "$plain"
check "plain: stop" bash "$DERBY" stop "$plain"
check "plain: no JVM left after stop" no_jvm_of "$plain"
check "plain: process $pid gone" bash -c "! kill -0 '$pid' 2>/dev/null"
check "plain: directory removed" gone "$plain"
check "plain: stop of a stopped server is harmless" bash "$DERBY" stop "$plain"

# --- authenticating server --------------------------------------------------
auth=$work/auth
check "auth: start with two users" bash "$DERBY" start "$auth" --auth alice:s3cret --auth bob:hunter2 --db adb
pid=$(env_of "$auth" DERBY_PID)
check "auth: server.env lists the users" grep -q "alice:s3cret bob:hunter2" <<<"$(env_of "$auth" DERBY_AUTH)"
check "auth: ping answers" bash "$DERBY" ping "$auth"
check "auth: right password accepted" ij_ok "$auth" adb alice s3cret
check "auth: second user accepted" ij_ok "$auth" adb bob hunter2
EXPECT_STATE="08004"
check "auth: wrong password refused" ij_refused "$auth" adb alice wrong
check "auth: other user's password refused" ij_refused "$auth" adb bob s3cret
check "auth: user names are case-sensitive" ij_refused "$auth" adb ALICE s3cret
check "auth: no credentials refused" ij_refused "$auth" adb
check "auth: stop (shutdown needs credentials)" bash "$DERBY" stop "$auth"
check "auth: no JVM left after stop" no_jvm_of "$auth"
check "auth: process $pid gone" bash -c "! kill -0 '$pid' 2>/dev/null"
check "auth: directory removed" gone "$auth"

# --- TLS server ---------------------------------------------------------------
tls=$work/tls
check "tls: start with --ssl basic" bash "$DERBY" start "$tls" --ssl basic --db sdb
check "tls: server accepts SSL connections" grep -q "ready to accept SSL connections" "$tls/server.out"
ca=$(env_of "$tls" DERBY_SSL_CA)
check "tls: PEM certificate exported" grep -q "BEGIN CERTIFICATE" "$ca"
if command -v openssl >/dev/null 2>&1; then
  check "tls: certificate verifies with OpenSSL against DERBY_SSL_CA" bash -c \
    "echo | timeout 20 openssl s_client -connect 127.0.0.1:$(env_of "$tls" DERBY_PORT) -CAfile '$ca' \
       -verify_return_error -verify_ip 127.0.0.1 2>&1 | grep -q 'Verify return code: 0 (ok)'"
fi
check "tls: ij over ssl=basic reaches the database" ij_ok "$tls" sdb
check "tls: stop" bash "$DERBY" stop "$tls"
check "tls: no JVM left after stop" no_jvm_of "$tls"
check "tls: directory removed" gone "$tls"

# --- a server that cannot start ---------------------------------------------
broken=$work/broken
fakejars=$work/fakejars
mkdir -p "$fakejars"
for j in derby derbynet derbytools derbyclient; do : >"$fakejars/$j.jar"; done
out=$(DERBY_JAVA_DIR=$fakejars DERBY_START_TIMEOUT=20 bash "$DERBY" start "$broken" 2>&1); rc=$?
check "broken: start fails with a non-zero status" test "$rc" -ne 0
check "broken: failure message says the server did not come up" grep -q "did not come up" <<<"$out"
check "broken: no JVM left behind" no_jvm_of "$(cd "$broken" 2>/dev/null && pwd -P || echo "$broken")"
check "broken: stop cleans the directory" bash "$DERBY" stop "$broken"
check "stop refuses a directory it did not create" bash -c "mkdir -p '$work/foreign' && ! bash '$DERBY' stop '$work/foreign' 2>/dev/null && [ -d '$work/foreign' ]"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
