/*
 * Exports SQLColumnPrivileges and its wide form. Both forward to drda_column_privileges with each
 * of the four names packed as a {pointer, length} pair. A bool is false for SQLCHAR input and true
 * for SQLWCHAR input, and the engine's int result is narrowed to SQLRETURN.
 */
#include "engine/catalog.h"
#include "odbc_entry.h"

namespace {

// Narrow entry: statement handle, own API lock, id SQL_API_SQLCOLUMNPRIVILEGES.
const EntryPoint entry{"SQLColumnPrivileges", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLCOLUMNPRIVILEGES};
// Wide entry: same handle kind, lock and id, followed by false and a name string.
const EntryPoint wide_entry{"SQLColumnPrivilegesW", DRDA_STATEMENT_HANDLE, ApiLock::Own,
                            true, SQL_API_SQLCOLUMNPRIVILEGES, false, "SQLColumnPrivilegesW"};

}  // namespace

// Narrow export: catalog, schema, table and column names, each followed by its SQLSMALLINT length.
ODBC_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                  SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                                  SQLCHAR* TableName, SQLSMALLINT NameLength3, SQLCHAR* ColumnName,
                                                  SQLSMALLINT NameLength4) {
    // In the trace line, each %q takes two arguments: the name cast to const char* and its length
    // as int32_t. Four names therefore need eight values after the handle.
    return odbc_call(
        entry, __LINE__, StatementHandle,
        [&](CallFrame&) -> SQLRETURN {
            // false: the four pairs hold narrow SQLCHAR text.
            return static_cast<SQLRETURN>(drda_column_privileges(static_cast<DrdaStatement*>(StatementHandle), false,
                                                                 {CatalogName, NameLength1}, {SchemaName, NameLength2},
                                                                 {TableName, NameLength3}, {ColumnName, NameLength4}));
        },
        "SQLColumnPrivileges: statement_handle=%p, catalog_name=%q, schema_name=%q, table_name=%q, column_name=%q",
        StatementHandle, reinterpret_cast<const char*>(CatalogName), static_cast<int32_t>(NameLength1),
        reinterpret_cast<const char*>(SchemaName), static_cast<int32_t>(NameLength2),
        reinterpret_cast<const char*>(TableName), static_cast<int32_t>(NameLength3),
        reinterpret_cast<const char*>(ColumnName), static_cast<int32_t>(NameLength4));
}

// Wide export, with the same argument order as SQLColumnPrivileges.
ODBC_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName,
                                                   SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                                   SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                                   SQLSMALLINT NameLength3, SQLWCHAR* ColumnName,
                                                   SQLSMALLINT NameLength4) {
    // The wide trace uses %Q, again a pointer and a length per name, with the pointer passed as
    // const void* because it points at SQLWCHAR.
    return odbc_call(
        wide_entry, __LINE__, StatementHandle,
        [&](CallFrame&) -> SQLRETURN {
            // true: the four pairs hold SQLWCHAR text.
            return static_cast<SQLRETURN>(drda_column_privileges(static_cast<DrdaStatement*>(StatementHandle), true,
                                                                 {CatalogName, NameLength1}, {SchemaName, NameLength2},
                                                                 {TableName, NameLength3}, {ColumnName, NameLength4}));
        },
        "SQLColumnPrivilegesW: statement_handle=%p, catalog_name=%Q, schema_name=%Q, table_name=%Q, column_name=%Q",
        StatementHandle, static_cast<const void*>(CatalogName), static_cast<int32_t>(NameLength1),
        static_cast<const void*>(SchemaName), static_cast<int32_t>(NameLength2), static_cast<const void*>(TableName),
        static_cast<int32_t>(NameLength3), static_cast<const void*>(ColumnName), static_cast<int32_t>(NameLength4));
}
