/*
 * Retrieves column data by forwarding the column number, target type, buffer, buffer length and
 * length-or-indicator pointer to drda_get_column_data, under the statement's own api lock.
 */
#include "engine/getdata.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLGetData", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLGETDATA};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                         SQLPOINTER TargetValuePtr, SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // The trace labels the arguments icol, ctype, rgb_value, cb_value_max and pcb_value.
        // BufferLength is a signed SQLLEN, widened to long long for %l.
        return static_cast<SQLRETURN>(drda_get_column_data(static_cast<DrdaStatement*>(StatementHandle), ColumnNumber,
                                                           TargetType, TargetValuePtr, BufferLength,
                                                           StrLen_or_IndPtr));
    }, "SQLGetData: statement_handle=%p, icol=%d, ctype=%d, rgb_value=%p, cb_value_max=%l, pcb_value=%p",
       StatementHandle, static_cast<int>(ColumnNumber), static_cast<int>(TargetType), TargetValuePtr,
       static_cast<long long>(BufferLength), StrLen_or_IndPtr);
}
