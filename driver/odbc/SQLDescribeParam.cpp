/*
 * Reports a parameter's type, size, digits and nullability. It asks drda_describe_param under the
 * connection's api lock, then copies the size out in the width the ODBC signature uses.
 */
#include "engine/params.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLDescribeParam", DRDA_STATEMENT_HANDLE, ApiLock::Connection, true,
                       SQL_API_SQLDESCRIBEPARAM};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                               SQLSMALLINT* DataTypePtr, SQLULEN* ParameterSizePtr,
                                               SQLSMALLINT* DecimalDigitsPtr, SQLSMALLINT* NullablePtr) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // The engine reports the size as uint64_t into this local. The caller's SQLULEN is set
        // only when ParameterSizePtr is non-null and SQL_SUCCEEDED holds, so on any other return
        // code the caller's value is left as it was.
        uint64_t size = 0;
        SQLRETURN rc = static_cast<SQLRETURN>(drda_describe_param(static_cast<DrdaStatement*>(StatementHandle),
                                                                  ParameterNumber, DataTypePtr, &size,
                                                                  DecimalDigitsPtr, NullablePtr));
        if (ParameterSizePtr && SQL_SUCCEEDED(rc)) *ParameterSizePtr = static_cast<SQLULEN>(size);
        return rc;
    }, "SQLDescribeParam: statement_handle=%p, param_num=%d, data_type=%p, param_size=%p, decimal_digits=%p, "
       "nullable=%p",
       StatementHandle, static_cast<int>(ParameterNumber), static_cast<void*>(DataTypePtr),
       static_cast<void*>(ParameterSizePtr), static_cast<void*>(DecimalDigitsPtr), static_cast<void*>(NullablePtr));
}
