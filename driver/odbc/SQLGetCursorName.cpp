#include "odbc_entry.h"

#include "engine/section.h"

namespace {

// The EXIT line is written here: it carries the name.
const EntryPoint narrow_entry{"SQLGetCursorName", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLGETCURSORNAME};
const EntryPoint wide_entry{"SQLGetCursorNameW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLGETCURSORNAME,
                          false, "SQLGetCursorName"};

SQLRETURN get_cursor_name(CallFrame& frame, const EntryPoint& entry, DrdaStatement* stmt, void* buffer,
                          SQLSMALLINT buffer_length, SQLSMALLINT* name_length, bool wide) {
    frame.exit_handle = nullptr;
    SQLRETURN rc = SQL_SUCCESS;
    const TextValue* name = drda_cursor_name(stmt);
    if (buffer_length < 0) {
        drda_post_error(stmt, "HY090", __LINE__, nullptr);
        rc = SQL_ERROR;
    } else {
        bool truncated = false;
        int32_t chars = wide ? text_copy_out_wide(name, static_cast<uint16_t*>(buffer), buffer_length, &truncated)
                             : text_copy_out_narrow(name, static_cast<char*>(buffer), buffer_length, &truncated);
        if (name_length) *name_length = static_cast<SQLSMALLINT>(chars);
        if (truncated) {
            drda_post_error(stmt, "01004", __LINE__, nullptr);
            rc = SQL_SUCCESS_WITH_INFO;
        }
    }
    if (stmt->hdr.log_flags)
        drda_log(stmt, entry.trace_module(), __LINE__, LOG_EXIT, "%s: return value=%d \"%S\"", entry.name,
                 static_cast<int>(rc), name);
    return rc;
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName,
                                               SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr) {
    return odbc_call(narrow_entry, __LINE__, StatementHandle, [&](CallFrame& frame) -> SQLRETURN {
        return get_cursor_name(frame, narrow_entry, static_cast<DrdaStatement*>(StatementHandle), CursorName,
                               BufferLength, NameLengthPtr, false);
    }, "SQLGetCursorName: statement_handle=%p, cursor_name=%p, buffer_length=%d, name_length=%p", StatementHandle,
       static_cast<void*>(CursorName), static_cast<int>(BufferLength), static_cast<void*>(NameLengthPtr));
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT StatementHandle, SQLWCHAR* CursorName,
                                                SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr) {
    return odbc_call(wide_entry, __LINE__, StatementHandle, [&](CallFrame& frame) -> SQLRETURN {
        return get_cursor_name(frame, wide_entry, static_cast<DrdaStatement*>(StatementHandle), CursorName,
                               BufferLength, NameLengthPtr, true);
    }, "SQLGetCursorNameW: statement_handle=%p, cursor_name=%p, buffer_length=%d, name_length=%p", StatementHandle,
       static_cast<void*>(CursorName), static_cast<int>(BufferLength), static_cast<void*>(NameLengthPtr));
}
