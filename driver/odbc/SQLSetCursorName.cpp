#include "odbc_entry.h"

#include "engine/section.h"

namespace {

const EntryPoint narrow_entry{"SQLSetCursorName", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLSETCURSORNAME};
const EntryPoint wide_entry{"SQLSetCursorNameW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLSETCURSORNAME,
                          false, "SQLSetCursorName"};

constexpr int32_t MAX_CURSOR_NAME = 128;  // SQL_MAX_CURSOR_NAME_LEN

// Names beginning with SQLCUR or SQL_CUR are reserved for the driver's own
// cursors (ASCII letters compared without regard to case).
bool reserved_prefix(const TextValue* name) {
    auto starts = [&](const char* prefix) {
        int32_t i = 0;
        for (; prefix[i]; ++i) {
            if (i >= text_length(name)) return false;
            uint16_t u = name->units[i];
            if (u >= 'a' && u <= 'z') u = static_cast<uint16_t>(u - 'a' + 'A');
            if (u != static_cast<unsigned char>(prefix[i])) return false;
        }
        return true;
    };
    return starts("SQLCUR") || starts("SQL_CUR");
}

SQLRETURN set_cursor_name(DrdaStatement* stmt, const void* name, SQLSMALLINT length, bool wide, const char* module) {
    if (!name) {
        drda_post_error(stmt, "HY009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (length < 0 && length != SQL_NTS) {
        drda_post_error(stmt, "HY090", __LINE__, nullptr);
        return SQL_ERROR;
    }
    DrdaConnection* conn = conn_of(stmt);
    TextValue* value = wide ? text_from_wide(static_cast<const uint16_t*>(name), length)
                            : text_from_app_narrow(conn, static_cast<const char*>(name), length);
    if (!value) {
        if (stmt->hdr.log_flags)
            drda_log(stmt, module, __LINE__, LOG_ERROR, "SQLSetCursorName: failed creating string");
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    int32_t n = text_length(value);
    if (n == 0 || n > MAX_CURSOR_NAME || reserved_prefix(value)) {
        if (stmt->hdr.log_flags)
            drda_log(stmt, module, __LINE__, LOG_ERROR, "SQLSetCursorName: invalid cursor name '%S'", value);
        drda_post_error(stmt, "34000", __LINE__, "Invalid cursor name");
        text_free(value);
        return SQL_ERROR;
    }
    // The check and the store happen under the child-list lock, so two
    // statements never end up with the same name and a positioned update
    // looking the name up never sees a freed value.
    LockGuard g(conn ? &conn->child_lock : nullptr);
    DrdaStatement* holder = drda_find_stmt_by_cursor_name(conn, value);
    if (holder && holder != stmt) {
        if (stmt->hdr.log_flags)
            drda_log(stmt, module, __LINE__, LOG_ERROR, "SQLSetCursorName: duplicate cursor name '%S'", value);
        drda_post_error(stmt, "3C000", __LINE__, "Duplicate cursor name");
        text_free(value);
        return SQL_ERROR;
    }
    text_free(stmt->cursor_name);
    stmt->cursor_name = value;
    return SQL_SUCCESS;
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT NameLength) {
    return odbc_call(narrow_entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return set_cursor_name(static_cast<DrdaStatement*>(StatementHandle), CursorName, NameLength, false,
                               narrow_entry.trace_module());
    }, "SQLSetCursorName: statement_handle=%p, cursor_name=%p, name_length=%d", StatementHandle,
       static_cast<void*>(CursorName), static_cast<int>(NameLength));
}

ODBC_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT StatementHandle, SQLWCHAR* CursorName,
                                                SQLSMALLINT NameLength) {
    return odbc_call(wide_entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return set_cursor_name(static_cast<DrdaStatement*>(StatementHandle), CursorName, NameLength, true,
                               wide_entry.trace_module());
    }, "SQLSetCursorNameW: statement_handle=%p, cursor_name=%p, name_length=%d", StatementHandle,
       static_cast<void*>(CursorName), static_cast<int>(NameLength));
}
