/*
 * Exports the narrow and wide SQLNativeSql calls, which translate SQL text for a connection into
 * the output buffer. Both go through native_sql_entry, which calls drda_native_sql with a wide
 * flag. The connection-level ApiLock::Connection is used in place of ApiLock::Own.
 */
#include "engine/sql_text.h"
#include "odbc_entry.h"

namespace {

const EntryPoint narrow_entry{"SQLNativeSql", DRDA_CONNECTION_HANDLE, ApiLock::Connection};
// Like the other wide descriptors, this one spells out the intermediate fields so that the narrow
// name can be given last.
const EntryPoint wide_entry{"SQLNativeSqlW", DRDA_CONNECTION_HANDLE, ApiLock::Connection, true, 0, false,
                          "SQLNativeSql"};

// The input and output text are typed void* so that one helper carries both SQLCHAR and SQLWCHAR
// buffers. The lengths stay SQLINTEGER in both forms.
SQLRETURN native_sql_entry(const EntryPoint& entry, int line, SQLHDBC handle, const void* in, SQLINTEGER in_length,
                           void* out, SQLINTEGER buffer_length, SQLINTEGER* out_length, bool wide) {
    // The trace format takes its function name from entry.name through %s, so, unlike the other
    // paired calls, this helper needs no separate narrow and wide format strings.
    return odbc_call(entry, line, handle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(
            drda_native_sql(static_cast<DrdaConnection*>(handle), in, in_length, out, buffer_length, out_length, wide));
    }, "%s: connection_handle=%p, in=%p, in_length=%d, out=%p, buffer_length=%d, out_length=%p", entry.name, handle,
       in, static_cast<int>(in_length), out, static_cast<int>(buffer_length), static_cast<void*>(out_length));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText, SQLINTEGER TextLength1,
                                           SQLCHAR* OutStatementText, SQLINTEGER BufferLength,
                                           SQLINTEGER* TextLength2Ptr) {
    // TextLength1 and BufferLength map to in_length and buffer_length. TextLength2Ptr becomes
    // out_length.
    return native_sql_entry(narrow_entry, __LINE__, ConnectionHandle, InStatementText, TextLength1, OutStatementText,
                            BufferLength, TextLength2Ptr, false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC ConnectionHandle, SQLWCHAR* InStatementText,
                                            SQLINTEGER TextLength1, SQLWCHAR* OutStatementText,
                                            SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr) {
    // The wide form differs only in its descriptor, its SQLWCHAR pointers and wide being true.
    return native_sql_entry(wide_entry, __LINE__, ConnectionHandle, InStatementText, TextLength1, OutStatementText,
                            BufferLength, TextLength2Ptr, true);
}
