/*
 * Exposes SQLSpecialColumns and SQLSpecialColumnsW, both forwarding to drda_special_columns on a
 * statement handle. The two bodies match except for the entry data, the boolean second argument
 * (false narrow, true wide) and the trace format, which shows narrow names with %q and wide names
 * with %Q. Each name goes on as a pointer with its length, so the length rules of the name
 * arguments are left to drda_special_columns.
 */
#include "engine/catalog.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLSpecialColumns", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLSPECIALCOLUMNS};
// Unlike the wide SQLSetStmtAttr entry, the module here equals the name, so the wide form traces
// under its own name.
const EntryPoint wide_entry{"SQLSpecialColumnsW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLSPECIALCOLUMNS,
                            false, "SQLSpecialColumnsW"};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                                SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                                SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
    // In the trace arguments each name is followed by its length widened to int32_t, so each %q
    // consumes two arguments.
    return odbc_call(
        entry, __LINE__, StatementHandle,
        [&](CallFrame&) -> SQLRETURN {
            // The unsigned identifier type, scope and nullable are cast to int16_t, so a value
            // above 32767 arrives negative; for example 65535 becomes -1.
            return static_cast<SQLRETURN>(drda_special_columns(
                static_cast<DrdaStatement*>(StatementHandle), false, static_cast<int16_t>(IdentifierType),
                {CatalogName, NameLength1}, {SchemaName, NameLength2}, {TableName, NameLength3},
                static_cast<int16_t>(Scope), static_cast<int16_t>(Nullable)));
        },
        "SQLSpecialColumns: statement_handle=%p, identifier_type=%d, catalog_name=%q, schema_name=%q, table_name=%q, "
        "scope=%d, nullable=%d",
        StatementHandle, static_cast<int>(IdentifierType), reinterpret_cast<const char*>(CatalogName),
        static_cast<int32_t>(NameLength1), reinterpret_cast<const char*>(SchemaName), static_cast<int32_t>(NameLength2),
        reinterpret_cast<const char*>(TableName), static_cast<int32_t>(NameLength3), static_cast<int>(Scope),
        static_cast<int>(Nullable));
}

ODBC_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                                 SQLWCHAR* CatalogName, SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                                 SQLSMALLINT NameLength2, SQLWCHAR* TableName, SQLSMALLINT NameLength3,
                                                 SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
    return odbc_call(
        wide_entry, __LINE__, StatementHandle,
        [&](CallFrame&) -> SQLRETURN {
            // The only difference from the narrow body is true here, passed with SQLWCHAR pointers
            // in place of SQLCHAR ones.
            return static_cast<SQLRETURN>(drda_special_columns(
                static_cast<DrdaStatement*>(StatementHandle), true, static_cast<int16_t>(IdentifierType),
                {CatalogName, NameLength1}, {SchemaName, NameLength2}, {TableName, NameLength3},
                static_cast<int16_t>(Scope), static_cast<int16_t>(Nullable)));
        },
        "SQLSpecialColumnsW: statement_handle=%p, identifier_type=%d, catalog_name=%Q, schema_name=%Q, table_name=%Q, "
        "scope=%d, nullable=%d",
        StatementHandle, static_cast<int>(IdentifierType), static_cast<const void*>(CatalogName),
        static_cast<int32_t>(NameLength1), static_cast<const void*>(SchemaName), static_cast<int32_t>(NameLength2),
        static_cast<const void*>(TableName), static_cast<int32_t>(NameLength3), static_cast<int>(Scope),
        static_cast<int>(Nullable));
}
