"""Every main Derby type fetched through pyodbc must come back as the Python
value a user expects. Run with the DSN as the only argument."""
import datetime
import decimal
import sys

import pyodbc

cn = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
cur = cn.cursor()
try:
    cur.execute("DROP TABLE PYTYPES")
except pyodbc.Error:
    pass
cur.execute(
    "CREATE TABLE PYTYPES (ID INT, SI SMALLINT, BI BIGINT, DE DECIMAL(12,3), DB DOUBLE, RE REAL,"
    " CH CHAR(6), VC VARCHAR(40), LV LONG VARCHAR, DT DATE, TM TIME, TS TIMESTAMP, BO BOOLEAN,"
    " VB VARCHAR(8) FOR BIT DATA, CL CLOB(64K), BL BLOB(64K))")
cur.execute(
    "INSERT INTO PYTYPES VALUES (1, -32768, 9223372036854775807, -123456789.125, 6.02214076e23, 0.5,"
    " 'abc', 'Grüße \U0001F600 ok', 'long text', '2026-12-12', '23:59:58', '2026-12-12 01:02:03.456789',"
    " TRUE, X'00FF10', 'clob value', CAST(X'DEADBEEF' AS BLOB))")
cur.execute("INSERT INTO PYTYPES (ID) VALUES (2)")
cur.execute("SELECT * FROM PYTYPES ORDER BY ID")
rows = cur.fetchall()
expected = [
    (1, -32768, 9223372036854775807, decimal.Decimal("-123456789.125"), 6.02214076e23, 0.5,
     "abc   ", "Grüße \U0001F600 ok", "long text", datetime.date(2026, 12, 12), datetime.time(23, 59, 58),
     datetime.datetime(2026, 12, 12, 1, 2, 3, 456789), True, b"\x00\xff\x10", "clob value",
     b"\xde\xad\xbe\xef"),
    (2,) + (None,) * 15,
]
names = [d[0] for d in cur.description]
failures = 0
assert len(rows) == 2, rows
for row, want in zip(rows, expected):
    for name, got, exp in zip(names, row, want):
        if got != exp or type(got) is not type(exp):
            print("MISMATCH %s: got %r (%s), want %r (%s)" % (name, got, type(got).__name__, exp,
                                                            type(exp).__name__))
            failures += 1
cur.execute("DROP TABLE PYTYPES")
cn.close()
if failures:
    sys.exit(1)
print("all types ok")
