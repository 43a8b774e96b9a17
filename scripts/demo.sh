#!/usr/bin/env bash
# Builds the driver, starts a local Apache Derby Network Server with a sample
# database, registers the driver and the DSN "orvik_demo" in private ini files
# and runs an isql session through unixODBC's Driver Manager.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$root"
JOBS=${JOBS:-2}
demo=$root/build/demo
DSN=orvik_demo

section() { printf '\n==== %s ====\n' "$*"; }
fail() { echo "demo: $*" >&2; exit 1; }

stop_server() { bash "$root/scripts/derby-server.sh" stop "$demo/derby" >/dev/null 2>&1 || true; }
trap stop_server EXIT
trap 'exit 130' INT TERM

section "1. Dependencies (Debian packages)"
bash scripts/deps.sh || fail "installing dependencies failed"

section "2. Building the driver (build/, RelWithDebInfo)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "cmake configure failed"
targets=(orvik)
if cmake --build build --target help 2>/dev/null | grep -q '^\.\.\. orvikS$'; then targets+=(orvikS); fi
cmake --build build -j"$JOBS" --target "${targets[@]}" || fail "build failed"
so=$root/build/lib/liborvik.so
[ -f "$so" ] || fail "$so was not built"
ls -l "$so"

section "3. Starting an Apache Derby Network Server with database 'sampledb'"
stop_server
mkdir -p "$demo"
bash scripts/derby-server.sh start "$demo/derby" --db sampledb || fail "the Derby server did not start"
# shellcheck disable=SC1091
. "$demo/derby/server.env"
bash scripts/derby-server.sh ij "$demo/derby" sampledb >"$demo/sample-data.out" 2>&1 <<'SQL'
CREATE TABLE CITIES (ID INT PRIMARY KEY, NAME VARCHAR(40) NOT NULL, COUNTRY CHAR(2), POPULATION BIGINT);
INSERT INTO CITIES VALUES (1, 'Lisboa', 'PT', 545000), (2, 'Tromsø', 'NO', 77000), (3, 'Kraków', 'PL', 800000);
SQL
grep -q "^ERROR" "$demo/sample-data.out" && { cat "$demo/sample-data.out"; fail "loading sample data failed"; }
echo "sampledb: table CITIES with 3 rows"

section "4. Registering the driver and DSN '$DSN' (private ini files in $demo/odbc)"
rm -rf "$demo/odbc"
# The DSN carries only what the README's template has: isql's UTF-8 text is read
# as UTF-8 because the driver follows the locale when SBUTF8 is not set.
bash scripts/odbc-register.sh --logging yes "$demo/odbc" "$so" "$DSN" "$demo/derby/server.env" sampledb "" "" \
  || fail "registration failed"
# shellcheck disable=SC1091
. "$demo/odbc/odbc.env"
echo
echo "\$ odbcinst -q -d"; odbcinst -q -d
echo "\$ odbcinst -q -s"; odbcinst -q -s
echo "\$ odbcinst -q -s -n $DSN"; odbcinst -q -s -n "$DSN"

section "5. isql -v $DSN"
session=$(cat <<'SQL'
SELECT * FROM SYSIBM.SYSDUMMY1
SELECT ID, NAME, COUNTRY, POPULATION FROM CITIES ORDER BY ID
CREATE TABLE VISITS (ID INT PRIMARY KEY, CITY INT, GUEST VARCHAR(30), NIGHTS SMALLINT)
INSERT INTO VISITS VALUES (1, 1, 'Ana', 2), (2, 2, 'Bjørn', 5), (3, 3, 'Zofia', 1), (4, 1, 'Ines', 3)
UPDATE VISITS SET NIGHTS = NIGHTS + 1 WHERE CITY = 1
DELETE FROM VISITS WHERE NIGHTS < 2
SELECT GUEST, NIGHTS FROM VISITS ORDER BY ID
INSERT INTO VISITS VALUES (2, 2, 'Duplicate', 1)
INSERT INTO VISITS VALUES (5, 2, 'Zoë 😀', 4)
SELECT GUEST, LENGTH(GUEST) AS CHARS FROM VISITS WHERE ID = 5
SELECT * FROM NO_SUCH_TABLE
DROP TABLE VISITS
CREATE TABLE ALLTYPES (I INT, S SMALLINT, B BIGINT, D DECIMAL(10,2), F DOUBLE, R REAL, C CHAR(5), V VARCHAR(20), DT DATE, TM TIME, TS TIMESTAMP, BO BOOLEAN, CL CLOB(1K), BL BLOB(1K))
INSERT INTO ALLTYPES VALUES (42, -7, 9007199254740993, 12345678.90, 2.718281828459045, 1.5, 'abc', 'héllo wörld', '2026-12-12', '13:45:30', '2026-12-12 13:45:30.123456789', TRUE, 'a small clob', CAST(X'DEADBEEF' AS BLOB))
INSERT INTO ALLTYPES VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)
SELECT * FROM ALLTYPES
VALUES (CAST(123456789.125 AS DOUBLE), PI(), CAST(0.1 AS DOUBLE), CAST(1e300 AS DOUBLE))
DROP TABLE ALLTYPES
quit
SQL
)
echo "$session" | sed 's/^/  > /'
echo
out=$(echo "$session" | timeout 120 isql -v "$DSN" 2>&1); rc=$?
echo "$out"
echo "(isql exit status $rc)"

section "6. The server as the driver sees it (pyodbc: SQLGetInfo through the Driver Manager)"
/usr/bin/python3 - "$DSN" <<'PY' || echo "(pyodbc session failed)"
import sys, pyodbc
cn = pyodbc.connect("DSN=" + sys.argv[1])
for name in ("SQL_DBMS_NAME", "SQL_DBMS_VER", "SQL_DRIVER_NAME", "SQL_DRIVER_VER", "SQL_DRIVER_ODBC_VER",
             "SQL_DATA_SOURCE_NAME", "SQL_DATABASE_NAME", "SQL_USER_NAME"):
    print("  %-22s %s" % (name, cn.getinfo(getattr(pyodbc, name))))
cn.close()
PY

section "7. isql with a connection string (no DSN)"
connstr="DRIVER={Quorvane Lindrel};SERVER=$DERBY_HOST;PORT=$DERBY_PORT;DATABASE=sampledb"
echo "\$ isql -v -k \"$connstr\""
echo quit | timeout 60 isql -v -k "$connstr" 2>&1 | sed 's/^/  /'

section "8. Driver trace log ($demo/odbc/trace.log)"
if [ -s "$demo/odbc/trace.log" ]; then
  echo "$(wc -l <"$demo/odbc/trace.log") lines; the first 40:"
  head -n 40 "$demo/odbc/trace.log"
else
  echo "(no trace lines written)"
fi

section "Result"
if grep -q "Connected!" <<<"$out"; then
  echo "isql connected to sampledb through liborvik.so and ran the session above."
  exit 0
fi
if grep -q "Can't open lib\|file not found\|undefined symbol" <<<"$out"; then
  fail "the Driver Manager could not load $so"
fi
if grep -q "\[Quorvane\]\[Lindrel\]\[DRDA\]" <<<"$out"; then
  echo "The Driver Manager loaded liborvik.so and the driver answered the connect with its own"
  echo "diagnostic above: connecting to the server is not implemented yet, so this is the expected result."
  exit 0
fi
if grep -q "\[IM001\]" <<<"$out"; then
  fail "the Driver Manager loaded $so, but the driver does not provide SQLConnect yet"
fi
fail "isql ended without a session and without a diagnostic from the driver"
