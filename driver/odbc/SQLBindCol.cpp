/*
 * Exports SQLBindCol through odbc_call: the lambda casts the handle to DrdaStatement and the
 * length/indicator pointer to int64_t*, forwards all arguments to drda_bind_col and narrows its
 * int result to SQLRETURN.
 */
#include "engine/descriptor_fields.h"
#include "odbc_entry.h"

namespace {

// One constant for every call: statement handle kind, the statement's own API lock and the
// SQL_API_SQLBINDCOL id.
const EntryPoint entry{"SQLBindCol", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLBINDCOL};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                         SQLPOINTER TargetValuePtr, SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(drda_bind_col(static_cast<DrdaStatement*>(StatementHandle), ColumnNumber,
                                                    TargetType, TargetValuePtr, BufferLength,
                                                    reinterpret_cast<int64_t*>(StrLen_or_IndPtr)));
    }, "SQLBindCol: statement_handle=%p, column_number=%d, target_type = %d, value=%p, buffer_len=%d, ind_ptr=%p",
       StatementHandle, static_cast<int>(ColumnNumber), static_cast<int>(TargetType), TargetValuePtr,
       static_cast<int>(BufferLength), static_cast<void*>(StrLen_or_IndPtr));
}
