/*
 * Queries foreign keys in narrow and wide forms. Each hands drda_foreign_keys the six primary-key
 * and foreign-key name arguments as pointer-and-length pairs, under the statement's own api lock.
 * The second argument to drda_foreign_keys marks wide text, so one engine routine serves both
 * forms. Each form keeps its own entry and trace format.
 */
#include "engine/catalog.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLForeignKeys", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLFOREIGNKEYS};
const EntryPoint wide_entry{"SQLForeignKeysW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLFOREIGNKEYS, false,
                            "SQLForeignKeysW"};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT StatementHandle, SQLCHAR* PKCatalogName, SQLSMALLINT NameLength1,
                                             SQLCHAR* PKSchemaName, SQLSMALLINT NameLength2, SQLCHAR* PKTableName,
                                             SQLSMALLINT NameLength3, SQLCHAR* FKCatalogName, SQLSMALLINT NameLength4,
                                             SQLCHAR* FKSchemaName, SQLSMALLINT NameLength5, SQLCHAR* FKTableName,
                                             SQLSMALLINT NameLength6) {
    // SQLCHAR is unsigned, so each name is cast to const char* for the trace. Each %q consumes two
    // arguments, the pointer and its length, so every name is printed from its own buffer.
    return odbc_call(
        entry, __LINE__, StatementHandle,
        [&](CallFrame&) -> SQLRETURN {
            // Each brace pair builds one name argument from a pointer and the length that follows
            // it in the ODBC signature. The pairs keep the primary-key-then-foreign-key order of
            // catalog, schema and table. Swapping pairs would search the other side of the key
            // relationship.
            return static_cast<SQLRETURN>(drda_foreign_keys(static_cast<DrdaStatement*>(StatementHandle), false,
                                                            {PKCatalogName, NameLength1}, {PKSchemaName, NameLength2},
                                                            {PKTableName, NameLength3}, {FKCatalogName, NameLength4},
                                                            {FKSchemaName, NameLength5}, {FKTableName, NameLength6}));
        },
        "SQLForeignKeys: statement_handle=%p, pk_catalog_name=%q, pk_schema_name=%q, pk_table_name=%q, "
        "fk_catalog_name=%q, fk_schema_name=%q, fk_table_name=%q",
        StatementHandle, reinterpret_cast<const char*>(PKCatalogName), static_cast<int32_t>(NameLength1),
        reinterpret_cast<const char*>(PKSchemaName), static_cast<int32_t>(NameLength2),
        reinterpret_cast<const char*>(PKTableName), static_cast<int32_t>(NameLength3),
        reinterpret_cast<const char*>(FKCatalogName), static_cast<int32_t>(NameLength4),
        reinterpret_cast<const char*>(FKSchemaName), static_cast<int32_t>(NameLength5),
        reinterpret_cast<const char*>(FKTableName), static_cast<int32_t>(NameLength6));
}

// Takes the same twelve arguments as SQLForeignKeys, with SQLWCHAR name buffers; the lengths keep
// their SQLSMALLINT type.
ODBC_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT StatementHandle, SQLWCHAR* PKCatalogName,
                                              SQLSMALLINT NameLength1, SQLWCHAR* PKSchemaName, SQLSMALLINT NameLength2,
                                              SQLWCHAR* PKTableName, SQLSMALLINT NameLength3, SQLWCHAR* FKCatalogName,
                                              SQLSMALLINT NameLength4, SQLWCHAR* FKSchemaName, SQLSMALLINT NameLength5,
                                              SQLWCHAR* FKTableName, SQLSMALLINT NameLength6) {
    return odbc_call(
        wide_entry, __LINE__, StatementHandle,
        [&](CallFrame&) -> SQLRETURN {
            // The wide names go to the same engine call with true. For the trace they are cast to
            // const void*, and each %Q reads one with the length that follows it.
            return static_cast<SQLRETURN>(drda_foreign_keys(static_cast<DrdaStatement*>(StatementHandle), true,
                                                            {PKCatalogName, NameLength1}, {PKSchemaName, NameLength2},
                                                            {PKTableName, NameLength3}, {FKCatalogName, NameLength4},
                                                            {FKSchemaName, NameLength5}, {FKTableName, NameLength6}));
        },
        "SQLForeignKeysW: statement_handle=%p, pk_catalog_name=%Q, pk_schema_name=%Q, pk_table_name=%Q, "
        "fk_catalog_name=%Q, fk_schema_name=%Q, fk_table_name=%Q",
        StatementHandle, static_cast<const void*>(PKCatalogName), static_cast<int32_t>(NameLength1),
        static_cast<const void*>(PKSchemaName), static_cast<int32_t>(NameLength2),
        static_cast<const void*>(PKTableName), static_cast<int32_t>(NameLength3),
        static_cast<const void*>(FKCatalogName), static_cast<int32_t>(NameLength4),
        static_cast<const void*>(FKSchemaName), static_cast<int32_t>(NameLength5),
        static_cast<const void*>(FKTableName), static_cast<int32_t>(NameLength6));
}
