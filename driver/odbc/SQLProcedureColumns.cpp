/*
 * Exports the narrow and wide SQLProcedureColumns calls, which build the catalog result of
 * procedure columns on a statement. Each forwards four name patterns to drda_procedure_columns as
 * pointer and length pairs, with a flag giving the text width. The trace logs the four patterns as
 * text, using %q for narrow text and %Q for wide text.
 */
#include "engine/catalog.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLProcedureColumns", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLPROCEDURECOLUMNS};
// Its last field is the wide name, as with SQLPrepareW.
const EntryPoint wide_entry{"SQLProcedureColumnsW", DRDA_STATEMENT_HANDLE, ApiLock::Own,
                            true, SQL_API_SQLPROCEDURECOLUMNS, false, "SQLProcedureColumnsW"};

}  // namespace

// Each NameLength gives the length of the name before it. The pairs are catalog, schema, procedure
// and column, in that order.
ODBC_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                  SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                                  SQLCHAR* ProcName, SQLSMALLINT NameLength3, SQLCHAR* ColumnName,
                                                  SQLSMALLINT NameLength4) {
    return odbc_call(
        entry, __LINE__, StatementHandle,
        [&](CallFrame&) -> SQLRETURN {
            // Each braced {name, length} builds one argument of the pattern type that
            // drda_procedure_columns takes. Keeping the order catalog, schema, procedure, column
            // matters because all four have the same shape and a swap would still compile.
            return static_cast<SQLRETURN>(drda_procedure_columns(static_cast<DrdaStatement*>(StatementHandle), false,
                                                                 {CatalogName, NameLength1}, {SchemaName, NameLength2},
                                                                 {ProcName, NameLength3}, {ColumnName, NameLength4}));
        },
        "SQLProcedureColumns: statement_handle=%p, catalog_name=%q, schema_name=%q, proc_name=%q, column_name=%q",
        StatementHandle, reinterpret_cast<const char*>(CatalogName), static_cast<int32_t>(NameLength1),
        reinterpret_cast<const char*>(SchemaName), static_cast<int32_t>(NameLength2),
        reinterpret_cast<const char*>(ProcName), static_cast<int32_t>(NameLength3),
        reinterpret_cast<const char*>(ColumnName), static_cast<int32_t>(NameLength4));
}

ODBC_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName,
                                                   SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                                   SQLSMALLINT NameLength2, SQLWCHAR* ProcName, SQLSMALLINT NameLength3,
                                                   SQLWCHAR* ColumnName, SQLSMALLINT NameLength4) {
    return odbc_call(
        wide_entry, __LINE__, StatementHandle,
        [&](CallFrame&) -> SQLRETURN {
            // The same call as the narrow form, except that true marks the SQLWCHAR names as wide.
            return static_cast<SQLRETURN>(drda_procedure_columns(static_cast<DrdaStatement*>(StatementHandle), true,
                                                                 {CatalogName, NameLength1}, {SchemaName, NameLength2},
                                                                 {ProcName, NameLength3}, {ColumnName, NameLength4}));
        },
        "SQLProcedureColumnsW: statement_handle=%p, catalog_name=%Q, schema_name=%Q, proc_name=%Q, column_name=%Q",
        StatementHandle, static_cast<const void*>(CatalogName), static_cast<int32_t>(NameLength1),
        static_cast<const void*>(SchemaName), static_cast<int32_t>(NameLength2), static_cast<const void*>(ProcName),
        static_cast<int32_t>(NameLength3), static_cast<const void*>(ColumnName), static_cast<int32_t>(NameLength4));
}
