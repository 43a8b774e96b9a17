/*
 * Exports the narrow and wide SQLGetTypeInfo calls. Each one builds the data type result set on a
 * statement through drda_build_type_info. DataType carries no text, so both forms share
 * get_type_info and differ only in their descriptor and trace name.
 */
#include "engine/type_info.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLGetTypeInfo", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLGETTYPEINFO};
// The extra last field here is the wide name itself, where other wide descriptors carry the narrow
// name.
const EntryPoint wide_entry{"SQLGetTypeInfoW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLGETTYPEINFO, false,
                           "SQLGetTypeInfoW"};

// Reduces drda_build_type_info's status to two outcomes. A status of 0 becomes SQL_SUCCESS, and
// any other value, such as 1 or -1, becomes SQL_ERROR, so this path never returns
// SQL_SUCCESS_WITH_INFO.
SQLRETURN get_type_info(SQLHSTMT handle, SQLSMALLINT data_type) {
    return drda_build_type_info(static_cast<DrdaStatement*>(handle), data_type) == 0 ? SQL_SUCCESS : SQL_ERROR;
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return get_type_info(StatementHandle, DataType);
    }, "SQLGetTypeInfo: statement_handle=%p, data_type=%d", StatementHandle, static_cast<int>(DataType));
}

// The lambda body is identical to the narrow form. Only wide_entry and the trace text change.
ODBC_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
    return odbc_call(wide_entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return get_type_info(StatementHandle, DataType);
    }, "SQLGetTypeInfoW: statement_handle=%p, data_type=%d", StatementHandle, static_cast<int>(DataType));
}
