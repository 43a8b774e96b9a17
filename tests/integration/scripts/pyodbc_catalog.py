"""pyodbc's catalog calls over the schema that the integration test created
(tables PARENT, CHILD and FLAGS, procedure ABSVAL). Run with the DSN and the
schema name; prints every mismatch, then "catalog ok" when there was none."""
import sys

import pyodbc

dsn, schema = sys.argv[1], sys.argv[2]
cn = pyodbc.connect("DSN=" + dsn, autocommit=True)
cur = cn.cursor()
failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want))


rows = cur.tables(schema=schema, tableType="TABLE").fetchall()
check("tables columns", [d[0] for d in cur.description],
      ["table_cat", "table_schem", "table_name", "table_type", "remarks"])
check("tables", [(r.table_schem, r.table_name, r.table_type) for r in rows],
      [(schema, "CHILD", "TABLE"), (schema, "FLAGS", "TABLE"), (schema, "PARENT", "TABLE")])

rows = cur.columns(table="PARENT", schema=schema).fetchall()
check("columns count", len(cur.description), 18)
# BOOLEAN is reported as what the driver describes a BOOLEAN column with.
check("columns", [(r.column_name, r.data_type, r.type_name, r.sql_data_type, r.ordinal_position) for r in rows],
      [("ID", 4, "INTEGER", 4, 1), ("NAME", 12, "VARCHAR", 12, 2), ("FLAG", -7, "BOOLEAN", -7, 3)])
cur.execute("SELECT ID, NAME, FLAG FROM %s.PARENT" % schema)
check("query types agree", [d[1] for d in cur.description], [int, str, bool])
rows = cur.columns(table="CHILD", schema=schema, column="%A%").fetchall()
check("lob columns", [(r.column_name, r.data_type) for r in rows], [("DATA", -4)])

rows = cur.primaryKeys(table="PARENT", schema=schema).fetchall()
check("primaryKeys", [(r.column_name, r.key_seq, r.pk_name) for r in rows], [("ID", 1, "PARENT_PK")])

link = [("PARENT", "ID", "CHILD", "PID", 1, "CHILD_PARENT_FK")]
rows = cur.foreignKeys(table="PARENT", schema=schema).fetchall()
check("foreignKeys by the referenced table",
      [(r.pktable_name, r.pkcolumn_name, r.fktable_name, r.fkcolumn_name, r.key_seq, r.fk_name) for r in rows], link)
rows = cur.foreignKeys(foreignTable="CHILD", foreignSchema=schema).fetchall()
check("foreignKeys by the referring table",
      [(r.pktable_name, r.pkcolumn_name, r.fktable_name, r.fkcolumn_name, r.key_seq, r.fk_name) for r in rows], link)

rows = cur.statistics(table="CHILD", schema=schema).fetchall()
by_column = {r.column_name: (r.non_unique, r.index_name) for r in rows if r.column_name}
check("statistics CHILD_V", by_column.get("V"), (1, "CHILD_V"))
check("statistics columns", sorted(by_column), ["CID", "PID", "V"])
rows = cur.statistics(table="CHILD", schema=schema, unique=True).fetchall()
check("statistics unique", [(r.column_name, r.non_unique) for r in rows if r.column_name], [("CID", 0)])

rows = cur.procedures(schema=schema).fetchall()
check("procedures", [(r.procedure_schem, r.procedure_name) for r in rows], [(schema, "ABSVAL")])

cn.close()
for f in failures:
    print("MISMATCH " + f)
if failures:
    sys.exit(1)
print("catalog ok")
