#include "odbc_entry.h"

#define DRDA_MODULE "SQLNativeSql"

namespace {

const EntryPoint narrow_entry{"SQLNativeSql", DRDA_CONNECTION_HANDLE, ApiLock::Connection};
const EntryPoint wide_entry{"SQLNativeSqlW", DRDA_CONNECTION_HANDLE, ApiLock::Connection, true, 0, false,
                          "SQLNativeSql"};

// The server takes ODBC escapes as they are, so the native form of a text is
// the text itself. Narrow output is UTF-8 and its lengths count bytes; wide
// lengths count 16-bit units.
SQLRETURN native_sql(DrdaConnection* conn, const void* in, SQLINTEGER in_length, void* out, SQLINTEGER buffer_length,
                     SQLINTEGER* out_length, bool wide) {
    if (!in) {
        drda_post_error(conn, "HY009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if ((in_length < 0 && in_length != SQL_NTS) || (out && buffer_length < 0)) {
        drda_post_error(conn, "HY090", __LINE__, nullptr);
        return SQL_ERROR;
    }
    TextValue* text = wide ? text_from_wide(static_cast<const uint16_t*>(in), in_length)
                           : text_from_app_narrow(conn, static_cast<const char*>(in), in_length);
    if (!text) {
        DRDA_TRACE(conn, LOG_ERROR, wide ? "SQLNativeSQLW: failed to create string" : "SQLNativeSql: failed to create string");
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    bool truncated = false;
    SQLRETURN rc = SQL_SUCCESS;
    if (out) {
        if (wide) text_copy_out_wide(text, static_cast<uint16_t*>(out), buffer_length, &truncated);
        else text_copy_out_narrow(text, static_cast<char*>(out), buffer_length, &truncated);
        if (truncated && text_length(text) > 0) {
            drda_post_error(conn, "01004", __LINE__, nullptr);
            rc = SQL_SUCCESS_WITH_INFO;
        }
    }
    if (out_length) *out_length = wide ? text_length(text) : text_utf8_length(text);
    text_free(text);
    return rc;
}

SQLRETURN native_sql_entry(const EntryPoint& entry, int line, SQLHDBC handle, const void* in, SQLINTEGER in_length,
                           void* out, SQLINTEGER buffer_length, SQLINTEGER* out_length, bool wide) {
    return odbc_call(entry, line, handle, [&](CallFrame&) -> SQLRETURN {
        return native_sql(static_cast<DrdaConnection*>(handle), in, in_length, out, buffer_length, out_length, wide);
    }, "%s: connection_handle=%p, in=%p, in_length=%d, out=%p, buffer_length=%d, out_length=%p", entry.name, handle,
       in, static_cast<int>(in_length), out, static_cast<int>(buffer_length), static_cast<void*>(out_length));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText, SQLINTEGER TextLength1,
                                           SQLCHAR* OutStatementText, SQLINTEGER BufferLength,
                                           SQLINTEGER* TextLength2Ptr) {
    return native_sql_entry(narrow_entry, __LINE__, ConnectionHandle, InStatementText, TextLength1, OutStatementText,
                            BufferLength, TextLength2Ptr, false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC ConnectionHandle, SQLWCHAR* InStatementText,
                                            SQLINTEGER TextLength1, SQLWCHAR* OutStatementText,
                                            SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr) {
    return native_sql_entry(wide_entry, __LINE__, ConnectionHandle, InStatementText, TextLength1, OutStatementText,
                            BufferLength, TextLength2Ptr, true);
}
