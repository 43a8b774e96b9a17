/*
 * Connects through a connection string in narrow and wide forms. Each runs sql_driver_connect
 * inside odbc_call on the connection handle under the connection's own api lock. The forms differ
 * only in entry, string type, trace format and the final wide flag. Parsing the input string,
 * acting on DriverCompletion and filling the output buffer and StringLength2Ptr all happen inside
 * sql_driver_connect, so this file only frames and traces the call.
 */
#include "odbc_entry.h"

#include "engine/settings.h"

namespace {

const EntryPoint narrow_entry{"SQLDriverConnect", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, true};
const EntryPoint wide_entry{"SQLDriverConnectW", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, true,
                          "SQLDriverConnect"};

// The input string is traced after parsing, with its password masked.
constexpr const char* narrow_format =
    "SQLDriverConnect: connection_handle=%p, window_handle=%p, in_connection_string=%p, string_length1=%d, "
    "out_connection_string=%p, buffer_length=%d, string_length2_ptr=%p, driver_completion=%d";
// The two formats differ only in the call name at their start. Each lists every argument, with the
// strings as pointers only, so none of the connection text is formatted at entry.
constexpr const char* wide_format =
    "SQLDriverConnectW: connection_handle=%p, window_handle=%p, in_connection_string=%p, string_length1=%d, "
    "out_connection_string=%p, buffer_length=%d, string_length2_ptr=%p, driver_completion=%d";

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC ConnectionHandle, SQLHWND WindowHandle,
                                               SQLCHAR* InConnectionString, SQLSMALLINT StringLength1,
                                               SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                               SQLSMALLINT* StringLength2Ptr, SQLUSMALLINT DriverCompletion) {
    // StringLength1, BufferLength and DriverCompletion are widened to int32_t to match the %d
    // conversions. The window handle and both string buffers are cast to void* for %p.
    return odbc_call(narrow_entry, __LINE__, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(sql_driver_connect(static_cast<DrdaConnection*>(ConnectionHandle), WindowHandle,
                                                         InConnectionString, StringLength1, OutConnectionString,
                                                         BufferLength, StringLength2Ptr, DriverCompletion, false));
    }, narrow_format, ConnectionHandle, static_cast<void*>(WindowHandle), static_cast<void*>(InConnectionString),
       static_cast<int32_t>(StringLength1), static_cast<void*>(OutConnectionString),
       static_cast<int32_t>(BufferLength), static_cast<void*>(StringLength2Ptr), static_cast<int32_t>(DriverCompletion));
}

ODBC_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC ConnectionHandle, SQLHWND WindowHandle,
                                                SQLWCHAR* InConnectionString, SQLSMALLINT StringLength1,
                                                SQLWCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                                SQLSMALLINT* StringLength2Ptr, SQLUSMALLINT DriverCompletion) {
    return odbc_call(wide_entry, __LINE__, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        // Same path as the narrow form, with true as the last argument. StringLength1 and
        // BufferLength are passed unchanged, so whatever unit they count in is settled inside
        // sql_driver_connect.
        return static_cast<SQLRETURN>(sql_driver_connect(static_cast<DrdaConnection*>(ConnectionHandle), WindowHandle,
                                                         InConnectionString, StringLength1, OutConnectionString,
                                                         BufferLength, StringLength2Ptr, DriverCompletion, true));
    }, wide_format, ConnectionHandle, static_cast<void*>(WindowHandle), static_cast<void*>(InConnectionString),
       static_cast<int32_t>(StringLength1), static_cast<void*>(OutConnectionString),
       static_cast<int32_t>(BufferLength), static_cast<void*>(StringLength2Ptr), static_cast<int32_t>(DriverCompletion));
}
