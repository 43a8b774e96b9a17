/*
 * Exports the narrow and wide column-description calls, both through describe_col, which wraps
 * drda_describe_col in odbc_call with the entry chosen for that form. The two forms differ only in
 * their entry, the type of the name buffer and the wide flag passed to the engine. The type, size,
 * digits and nullable outputs are handed to the engine as the caller's pointers.
 */
#include "engine/column_description.h"
#include "odbc_entry.h"

namespace {
// The narrow form runs under the connection's api lock, the wide form under
// the statement's.
const EntryPoint entry{"SQLDescribeCol", DRDA_STATEMENT_HANDLE, ApiLock::Connection, true, SQL_API_SQLDESCRIBECOL};
const EntryPoint wide_entry{"SQLDescribeColW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLDESCRIBECOL, false,
                           "SQLDescribeCol"};

// Takes the entry so each exported form keeps its own lock choice. The trace text and the call
// name given to drda_describe_col are both "SQLDescribeCol", whichever form calls.
SQLRETURN describe_col(const EntryPoint& s, SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLPOINTER ColumnName,
                       SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr, SQLSMALLINT* DataTypePtr,
                       SQLULEN* ColumnSizePtr, SQLSMALLINT* DecimalDigitsPtr, SQLSMALLINT* NullablePtr, bool wide) {
    return odbc_call(s, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // ColumnSizePtr is reinterpreted as uint64_t*, so the engine writes the size straight into
        // the caller's SQLULEN rather than through a local.
        return drda_describe_col(static_cast<DrdaStatement*>(StatementHandle), "SQLDescribeCol", ColumnNumber,
                                 ColumnName, BufferLength, NameLengthPtr, DataTypePtr,
                                 reinterpret_cast<uint64_t*>(ColumnSizePtr), DecimalDigitsPtr, NullablePtr, wide);
    }, "SQLDescribeCol: statement_handle=%p, column_number=%d, column_name=%p, buffer_length=%d, name_length=%p, "
       "data_type=%p, column_size=%p, decimal_digits=%p, nullable=%p",
       StatementHandle, static_cast<int>(ColumnNumber), ColumnName, static_cast<int>(BufferLength),
       static_cast<void*>(NameLengthPtr), static_cast<void*>(DataTypePtr), static_cast<void*>(ColumnSizePtr),
       static_cast<void*>(DecimalDigitsPtr), static_cast<void*>(NullablePtr));
}
}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName,
                                             SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr,
                                             SQLSMALLINT* DataTypePtr, SQLULEN* ColumnSizePtr,
                                             SQLSMALLINT* DecimalDigitsPtr, SQLSMALLINT* NullablePtr) {
    return describe_col(entry, StatementHandle, ColumnNumber, ColumnName, BufferLength, NameLengthPtr, DataTypePtr,
                        ColumnSizePtr, DecimalDigitsPtr, NullablePtr, false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                              SQLWCHAR* ColumnName, SQLSMALLINT BufferLength,
                                              SQLSMALLINT* NameLengthPtr, SQLSMALLINT* DataTypePtr,
                                              SQLULEN* ColumnSizePtr, SQLSMALLINT* DecimalDigitsPtr,
                                              SQLSMALLINT* NullablePtr) {
    // The wide name buffer goes through the same SQLPOINTER parameter as the narrow one.
    // BufferLength is forwarded unchanged, and only the entry and the final true flag differ.
    return describe_col(wide_entry, StatementHandle, ColumnNumber, ColumnName, BufferLength, NameLengthPtr, DataTypePtr,
                        ColumnSizePtr, DecimalDigitsPtr, NullablePtr, true);
}
