#include "engine/tran.h"
#include "odbc_entry.h"

namespace {
// No api lock here: drda_end_tran takes the connection's once it knows the
// handle is one.
const EntryPoint entry{"SQLEndTran", 0, ApiLock::None, true};
}

ODBC_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
    return odbc_call(entry, __LINE__, Handle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(drda_end_tran(HandleType, Handle, CompletionType));
    }, "SQLEndTran: handle_type=%d, handle=%p, completion_type=%d", static_cast<int>(HandleType), Handle,
       static_cast<int>(CompletionType));
}
