/*
 * Exposes the ODBC 2 SQLSetStmtOption, routed through the same attr_set_stmt as SQLSetStmtAttr but
 * marked with AttrCall::Option.
 */
#include "odbc_entry.h"

#include "engine/attributes.h"

namespace {
const EntryPoint entry{"SQLSetStmtOption", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLSETSTMTOPTION};
}

ODBC_EXPORT SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT StatementHandle, SQLUSMALLINT Option, SQLULEN Value) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // The 16-bit option is widened to the attribute number, and the integer value is carried
        // bit for bit in the pointer argument.
        return static_cast<SQLRETURN>(attr_set_stmt(static_cast<DrdaStatement*>(StatementHandle), Option,
                                                    reinterpret_cast<void*>(Value), AttrCall::Option));
    }, "SQLSetStmtOption: statement_handle=%p, option=%d, value=%l", StatementHandle, static_cast<int>(Option),
       static_cast<long long>(Value));
}
