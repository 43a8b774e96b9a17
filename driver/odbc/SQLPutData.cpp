/*
 * Exports SQLPutData, which passes one piece of a parameter value for a statement to drda_put_data
 * inside odbc_call.
 */
#include "engine/params.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLPutData", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLPUTDATA};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER DataPtr, SQLLEN StrLen_or_Ind) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // StrLen_or_Ind reaches drda_put_data at full SQLLEN width. Only its trace copy is
        // narrowed to int for %d.
        return static_cast<SQLRETURN>(drda_put_data(static_cast<DrdaStatement*>(StatementHandle), DataPtr,
                                                    StrLen_or_Ind));
    }, "SQLPutData: statement_handle=%p, data=%p, length=%d", StatementHandle, DataPtr,
       static_cast<int>(StrLen_or_Ind));
}
