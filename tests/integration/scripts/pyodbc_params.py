"""Every main Derby type goes in through pyodbc parameters and comes back as
the same Python value: single executes (long values go as data at
execution), executemany with and without fast_executemany (parameter
arrays), NULLs, and a refused row. Run with the DSN as the only argument;
prints "params ok" when everything matched."""
import datetime
import decimal
import sys

import pyodbc

# Narrow text is UTF-8 on this system.
cn = pyodbc.connect("DSN=" + sys.argv[1] + ";SBUTF8=yes", autocommit=True)
cur = cn.cursor()
try:
    cur.execute("DROP TABLE PYPARAMS")
except pyodbc.Error:
    pass
cur.execute(
    "CREATE TABLE PYPARAMS (ID INT PRIMARY KEY, SI SMALLINT, BI BIGINT, DE DECIMAL(15,3), DB DOUBLE, CH CHAR(6),"
    " VC VARCHAR(4000), DT DATE, TM TIME, TS TIMESTAMP, BO BOOLEAN, VB VARCHAR(16) FOR BIT DATA,"
    " CL CLOB(1M), BL BLOB(1M))")
COLUMNS = "ID, SI, BI, DE, DB, CH, VC, DT, TM, TS, BO, VB, CL, BL"
long_text = "Zoë € 😀 " * 9000
rows = [
    (1, -32768, 9223372036854775807, decimal.Decimal("-123456789012.125"), 3.141592653589793, "abcdef",
     "Grüße 😀 日本語", datetime.date(2024, 2, 29), datetime.time(23, 59, 58),
     datetime.datetime(2024, 2, 29, 13, 45, 56, 123456), True, b"\x00\xff\x10", long_text, bytes(range(256)) * 400),
    (2, 32767, -9223372036854775808, decimal.Decimal("0.001"), -1e-300, "x", "", datetime.date(1, 1, 1),
     datetime.time(0, 0, 0), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999), False, b"", "", b""),
    (3, None, None, None, None, None, None, None, None, None, None, None, None, None),
]
failures = []


def check(label, got, want):
    # CHAR comes back padded to its length; BOOLEAN as a bool.
    want = list(want)
    if want[10] is not None and not isinstance(got[10], bool):
        failures.append("%s BO: %r is not a bool" % (label, got[10]))
    if want[5] is not None:
        want[5] = want[5].ljust(6)
    for name, g, w in zip(COLUMNS.split(", "), got, want):
        if g != w:
            failures.append("%s %s: %r != %r" % (label, name, g if len(repr(g)) < 80 else repr(g)[:80],
                                                  w if len(repr(w)) < 80 else repr(w)[:80]))


for r in rows:
    cur.execute("INSERT INTO PYPARAMS (" + COLUMNS + ") VALUES (" + ",".join("?" * 14) + ")", r)
for r in rows:
    check("execute row %d" % r[0], cur.execute("SELECT " + COLUMNS + " FROM PYPARAMS WHERE ID = ?", r[0]).fetchone(),
          r)

for fast in (False, True):
    cur.execute("DELETE FROM PYPARAMS")
    cur.fast_executemany = fast
    many = [(i, i % 300, i * 1000003, decimal.Decimal(i) / 8, i / 7.0, "r%d" % (i % 1000), "vé %d" % i,
             datetime.date(2020, 1, 1) + datetime.timedelta(days=i), datetime.time(i % 24, i % 60, 0),
             datetime.datetime(2020, 1, 1, 0, 0, i % 60, i * 7 % 1000000), i % 2 == 0, bytes([i % 256]) * 3,
             "c%d" % i, bytes([i % 256]) * 5) for i in range(1, 1201)]
    cur.executemany("INSERT INTO PYPARAMS (" + COLUMNS + ") VALUES (" + ",".join("?" * 14) + ")", many)
    got = cur.execute("SELECT " + COLUMNS + " FROM PYPARAMS ORDER BY ID").fetchall()
    if len(got) != len(many):
        failures.append("executemany fast=%s: %d rows" % (fast, len(got)))
    for g, w in zip(got, many):
        check("executemany fast=%s row %d" % (fast, w[0]), g, w)
    # A duplicate key: row by row, pyodbc stops at the failing row with the
    # server's error; as one parameter array the other rows go in and the
    # driver reports SQL_SUCCESS_WITH_INFO, which pyodbc does not raise.
    try:
        cur.executemany("INSERT INTO PYPARAMS (ID) VALUES (?)", [(5000,), (1,), (5001,)])
        if not fast:
            failures.append("executemany: duplicate key accepted")
    except pyodbc.IntegrityError as e:
        if fast or "23505" not in str(e):
            failures.append("executemany fast=%s: %s" % (fast, e))
    want = [(5000,), (5001,)] if fast else [(5000,)]
    got = [tuple(r) for r in cur.execute("SELECT ID FROM PYPARAMS WHERE ID >= 5000 ORDER BY ID").fetchall()]
    if got != want:
        failures.append("executemany fast=%s around a duplicate key: %r" % (fast, got))

# Text that is no number is refused, not stored as 0.
try:
    cur.execute("INSERT INTO PYPARAMS (ID, SI) VALUES (?, ?)", 9000, "abc")
    failures.append("'abc' accepted for a SMALLINT")
except pyodbc.Error as e:
    if "22018" not in str(e):
        failures.append("'abc' for a SMALLINT: %s" % e)

cur.execute("DROP TABLE PYPARAMS")
for f in failures[:40]:
    print(f)
print("params ok" if not failures else "%d mismatches" % len(failures))
