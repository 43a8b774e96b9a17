/*
 * Exports the narrow and wide SQLPrepare calls. Each calls drda_prepare on the statement, with a
 * flag giving the text width. Their trace lines log the SQL text itself, not just its address.
 */
#include "engine/statement.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLPrepare", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLPREPARE};
// The last field is the wide name itself, not the narrow name that the SQLGetInfoW or
// SQLNativeSqlW descriptors carry.
const EntryPoint wide_entry{"SQLPrepareW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLPREPARE, false,
                           "SQLPrepareW"};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
    // In the trace format, %q consumes two arguments, the text pointer and the length cast to int,
    // which is why TextLength follows StatementText.
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(
            drda_prepare(static_cast<DrdaStatement*>(StatementHandle), StatementText, TextLength, false));
    }, "SQLPrepare: statement_handle=%p, sql=%q", StatementHandle, StatementText, static_cast<int>(TextLength));
}

ODBC_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT StatementHandle, SQLWCHAR* StatementText, SQLINTEGER TextLength) {
    // %Q is the wide counterpart of %q and reads the SQLWCHAR text along with its length.
    // drda_prepare gets true so that it treats the same pointer as wide text.
    return odbc_call(wide_entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(
            drda_prepare(static_cast<DrdaStatement*>(StatementHandle), StatementText, TextLength, true));
    }, "SQLPrepareW: statement_handle=%p, sql=%Q", StatementHandle, StatementText, static_cast<int>(TextLength));
}
