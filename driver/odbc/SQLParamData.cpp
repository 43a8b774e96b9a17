/*
 * Exports SQLParamData, which runs drda_param_data for a statement inside odbc_call and passes
 * back a pointer through ValuePtrPtr.
 */
#include "engine/params.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLParamData", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLPARAMDATA};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* ValuePtrPtr) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // ValuePtrPtr is an out-parameter that receives a pointer. It is cast to void* only so
        // that the trace's %p reads a plain pointer.
        return static_cast<SQLRETURN>(drda_param_data(static_cast<DrdaStatement*>(StatementHandle), ValuePtrPtr));
    }, "SQLParamData: statement_handle=%p, value=%p", StatementHandle, static_cast<void*>(ValuePtrPtr));
}
