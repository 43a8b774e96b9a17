/*
 * Exports the narrow and wide SQLSetCursorName calls, which give a statement's cursor a name
 * through drda_set_cursor_name inside odbc_call. The narrow and wide forms differ in the
 * descriptor, the trace text and the width flag passed to drda_set_cursor_name.
 */
#include "odbc_entry.h"

#include "engine/section.h"

namespace {

const EntryPoint narrow_entry{"SQLSetCursorName", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLSETCURSORNAME};
// The descriptor carries the narrow name as its last field, and the fields before it are repeated
// from narrow_entry.
const EntryPoint wide_entry{"SQLSetCursorNameW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLSETCURSORNAME,
                          false, "SQLSetCursorName"};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT NameLength) {
    // Both forms trace CursorName only by address through %p, not as text, so the log shows no
    // name.
    return odbc_call(narrow_entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // false tells drda_set_cursor_name that CursorName holds SQLCHAR text measured by
        // NameLength.
        return static_cast<SQLRETURN>(
            drda_set_cursor_name(static_cast<DrdaStatement*>(StatementHandle), CursorName, NameLength, false));
    }, "SQLSetCursorName: statement_handle=%p, cursor_name=%p, name_length=%d", StatementHandle,
       static_cast<void*>(CursorName), static_cast<int>(NameLength));
}

ODBC_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT StatementHandle, SQLWCHAR* CursorName,
                                                SQLSMALLINT NameLength) {
    return odbc_call(wide_entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // true tells drda_set_cursor_name to read the same pointer as SQLWCHAR text.
        return static_cast<SQLRETURN>(
            drda_set_cursor_name(static_cast<DrdaStatement*>(StatementHandle), CursorName, NameLength, true));
    }, "SQLSetCursorNameW: statement_handle=%p, cursor_name=%p, name_length=%d", StatementHandle,
       static_cast<void*>(CursorName), static_cast<int>(NameLength));
}
