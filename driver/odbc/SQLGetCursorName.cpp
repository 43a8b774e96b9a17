/*
 * Copies the statement's cursor name into the caller's buffer in narrow and wide forms. Each calls
 * drda_get_cursor_name under the statement's own api lock. The lambda takes the CallFrame so its
 * exit_text slot can be handed to the engine.
 */
#include "odbc_entry.h"

#include "engine/section.h"

namespace {

// The EXIT line carries the name.
const EntryPoint narrow_entry{"SQLGetCursorName", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLGETCURSORNAME};
const EntryPoint wide_entry{"SQLGetCursorNameW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLGETCURSORNAME,
                          false, "SQLGetCursorName"};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName,
                                               SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr) {
    return odbc_call(narrow_entry, __LINE__, StatementHandle, [&](CallFrame& frame) -> SQLRETURN {
        // BufferLength and NameLengthPtr pass through unchanged. false marks a narrow buffer, and
        // &frame.exit_text lets the engine fill that text itself.
        return static_cast<SQLRETURN>(drda_get_cursor_name(static_cast<DrdaStatement*>(StatementHandle), CursorName,
                                                           BufferLength, NameLengthPtr, false, &frame.exit_text));
    }, "SQLGetCursorName: statement_handle=%p, cursor_name=%p, buffer_length=%d, name_length=%p", StatementHandle,
       static_cast<void*>(CursorName), static_cast<int>(BufferLength), static_cast<void*>(NameLengthPtr));
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT StatementHandle, SQLWCHAR* CursorName,
                                                SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr) {
    return odbc_call(wide_entry, __LINE__, StatementHandle, [&](CallFrame& frame) -> SQLRETURN {
        // Differs from the narrow form only in its entry, the SQLWCHAR buffer, the format's call
        // name and the true flag.
        return static_cast<SQLRETURN>(drda_get_cursor_name(static_cast<DrdaStatement*>(StatementHandle), CursorName,
                                                           BufferLength, NameLengthPtr, true, &frame.exit_text));
    }, "SQLGetCursorNameW: statement_handle=%p, cursor_name=%p, buffer_length=%d, name_length=%p", StatementHandle,
       static_cast<void*>(CursorName), static_cast<int>(BufferLength), static_cast<void*>(NameLengthPtr));
}
