/*
 * Exposes SQLTables and SQLTablesW, which forward the catalog, schema, table and table-type names
 * with their lengths to drda_tables on a statement handle; false marks the narrow form and true
 * the wide one. Both run the full entry frame with the SQLTables async id, so either is rejected
 * with HY010 while a different asynchronous operation is pending on the statement.
 */
#include "engine/catalog.h"
#include "odbc_entry.h"

namespace {

// The narrow form holds the api lock of the statement's connection, the
// wide form the statement's own.
const EntryPoint entry{"SQLTables", DRDA_STATEMENT_HANDLE, ApiLock::Connection, true, SQL_API_SQLTABLES};
// With ApiLock::Connection the narrow call serializes with every call holding the connection's
// lock, and api_lock_of yields no lock if conn_of finds no connection; the wide form waits only on
// the statement's own lock.
const EntryPoint wide_entry{"SQLTablesW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLTABLES, false,
                            "SQLTablesW"};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                        SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                        SQLSMALLINT NameLength3, SQLCHAR* TableType, SQLSMALLINT NameLength4) {
    // Anything thrown inside drda_tables is caught by the frame and returned as SQL_ERROR, posting
    // HY001 for an allocation failure and HY000 otherwise.
    return odbc_call(
        entry, __LINE__, StatementHandle,
        [&](CallFrame&) -> SQLRETURN {
            return static_cast<SQLRETURN>(drda_tables(static_cast<DrdaStatement*>(StatementHandle), false,
                                                      {CatalogName, NameLength1}, {SchemaName, NameLength2},
                                                      {TableName, NameLength3}, {TableType, NameLength4}));
        },
        "SQLTables: statement_handle=%p, catalog_name=%q, schema_name=%q, table_name=%q, table_type=%q",
        StatementHandle, reinterpret_cast<const char*>(CatalogName), static_cast<int32_t>(NameLength1),
        reinterpret_cast<const char*>(SchemaName), static_cast<int32_t>(NameLength2),
        reinterpret_cast<const char*>(TableName), static_cast<int32_t>(NameLength3),
        reinterpret_cast<const char*>(TableType), static_cast<int32_t>(NameLength4));
}

ODBC_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                                         SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                         SQLSMALLINT NameLength3, SQLWCHAR* TableType, SQLSMALLINT NameLength4) {
    return odbc_call(
        wide_entry, __LINE__, StatementHandle,
        [&](CallFrame&) -> SQLRETURN {
            // Wide pointers are traced with %Q through const void* casts, each followed by its
            // length as int32_t.
            return static_cast<SQLRETURN>(drda_tables(static_cast<DrdaStatement*>(StatementHandle), true,
                                                      {CatalogName, NameLength1}, {SchemaName, NameLength2},
                                                      {TableName, NameLength3}, {TableType, NameLength4}));
        },
        "SQLTablesW: statement_handle=%p, catalog_name=%Q, schema_name=%Q, table_name=%Q, table_type=%Q",
        StatementHandle, static_cast<const void*>(CatalogName), static_cast<int32_t>(NameLength1),
        static_cast<const void*>(SchemaName), static_cast<int32_t>(NameLength2), static_cast<const void*>(TableName),
        static_cast<int32_t>(NameLength3), static_cast<const void*>(TableType), static_cast<int32_t>(NameLength4));
}
