"""BOOLEAN through pyodbc both ways: Python's True and False go in as
parameters (single executes, executemany row by row and as a parameter
array) and come back as True and False, NULL as None; a BOOLEAN parameter
selects rows. Run with the DSN as the only argument; prints "boolean ok"
when everything matched."""
import sys

import pyodbc

cn = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
cur = cn.cursor()
try:
    cur.execute("DROP TABLE PYBOOL")
except pyodbc.Error:
    pass
cur.execute("CREATE TABLE PYBOOL (ID INT PRIMARY KEY, B BOOLEAN)")
failures = []


def check(what, got, want):
    # True == 1 in Python: the type must match as well.
    if got != want or [type(v) for v in got] != [type(v) for v in want]:
        failures.append("%s: got %r, want %r" % (what, got, want))


cur.execute("INSERT INTO PYBOOL VALUES (?, ?)", 1, True)
cur.execute("INSERT INTO PYBOOL VALUES (?, ?)", 2, False)
cur.execute("INSERT INTO PYBOOL VALUES (?, ?)", 3, None)
cur.executemany("INSERT INTO PYBOOL VALUES (?, ?)", [(4, True), (5, False)])
cur.fast_executemany = True
cur.executemany("INSERT INTO PYBOOL VALUES (?, ?)", [(6, False), (7, True), (8, None)])
cur.fast_executemany = False

check("values", [r.B for r in cur.execute("SELECT B FROM PYBOOL ORDER BY ID").fetchall()],
      [True, False, None, True, False, False, True, None])
check("description", [cur.description[0][1]], [bool])
check("selected by a True parameter",
      [r.ID for r in cur.execute("SELECT ID FROM PYBOOL WHERE B = ? ORDER BY ID", True).fetchall()], [1, 4, 7])
check("a computed boolean", [cur.execute("SELECT B AND TRUE FROM PYBOOL WHERE ID = 1").fetchval()], [True])
check("type information", [(r.type_name, r.data_type) for r in cur.getTypeInfo(pyodbc.SQL_BIT).fetchall()],
      [("BOOLEAN", pyodbc.SQL_BIT)])

cur.execute("DROP TABLE PYBOOL")
cn.close()
for f in failures:
    print("MISMATCH " + f)
if failures:
    sys.exit(1)
print("boolean ok")
