/*
 * Exports SQLGetStmtOption, which reads a statement option through the same attr_get_stmt that
 * SQLGetStmtAttr uses.
 */
#include "odbc_entry.h"

#include "engine/attributes.h"

namespace {
const EntryPoint entry{"SQLGetStmtOption", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLGETSTMTOPTION};
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT StatementHandle, SQLUSMALLINT Option, SQLPOINTER ValuePtr) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // Passes nullptr in place of the length out-pointer, because this call has none, and
        // passes AttrCall::Option so that attr_get_stmt can tell the two callers apart. The
        // SQLUSMALLINT option is widened into the attribute parameter.
        return static_cast<SQLRETURN>(attr_get_stmt(static_cast<DrdaStatement*>(StatementHandle), Option, ValuePtr,
                                                    nullptr, AttrCall::Option));
    }, "SQLGetStmtOption: statement_handle=%p, option=%d, value=%p", StatementHandle, static_cast<int>(Option),
       ValuePtr);
}
