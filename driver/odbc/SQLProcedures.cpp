/*
 * Exports the narrow and wide SQLProcedures calls, which build the catalog result of procedures on
 * a statement. Each forwards the catalog, schema and procedure patterns to drda_procedures as
 * pointer and length pairs, along with a flag giving the text width.
 */
#include "engine/catalog.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLProcedures", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLPROCEDURES};
// As with SQLProcedureColumnsW, the last field repeats the wide name.
const EntryPoint wide_entry{"SQLProceduresW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLPROCEDURES, false,
                            "SQLProceduresW"};

}  // namespace

// NameLength1 to NameLength3 belong to CatalogName, SchemaName and ProcName in turn.
ODBC_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                            SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                            SQLSMALLINT NameLength3) {
    return odbc_call(
        entry, __LINE__, StatementHandle,
        [&](CallFrame&) -> SQLRETURN {
            // The three braced pairs must stay in catalog, schema, procedure order, because
            // drda_procedures receives them by position and they all share one type.
            return static_cast<SQLRETURN>(drda_procedures(static_cast<DrdaStatement*>(StatementHandle), false,
                                                          {CatalogName, NameLength1}, {SchemaName, NameLength2},
                                                          {ProcName, NameLength3}));
        },
        "SQLProcedures: statement_handle=%p, catalog_name=%q, schema_name=%q, proc_name=%q", StatementHandle,
        reinterpret_cast<const char*>(CatalogName), static_cast<int32_t>(NameLength1),
        reinterpret_cast<const char*>(SchemaName), static_cast<int32_t>(NameLength2),
        reinterpret_cast<const char*>(ProcName), static_cast<int32_t>(NameLength3));
}

ODBC_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                                             SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* ProcName,
                                             SQLSMALLINT NameLength3) {
    return odbc_call(
        wide_entry, __LINE__, StatementHandle,
        [&](CallFrame&) -> SQLRETURN {
            // Passes true so that drda_procedures reads the three names as SQLWCHAR text.
            return static_cast<SQLRETURN>(drda_procedures(static_cast<DrdaStatement*>(StatementHandle), true,
                                                          {CatalogName, NameLength1}, {SchemaName, NameLength2},
                                                          {ProcName, NameLength3}));
        },
        "SQLProceduresW: statement_handle=%p, catalog_name=%Q, schema_name=%Q, proc_name=%Q", StatementHandle,
        static_cast<const void*>(CatalogName), static_cast<int32_t>(NameLength1), static_cast<const void*>(SchemaName),
        static_cast<int32_t>(NameLength2), static_cast<const void*>(ProcName), static_cast<int32_t>(NameLength3));
}
