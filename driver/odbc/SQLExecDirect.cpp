/*
 * Runs SQL text directly in narrow and wide forms. Both hand the text and its length to
 * drda_exec_direct under the statement's own api lock, with a flag marking wide text.
 */
#include "engine/statement.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLExecDirect", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLEXECDIRECT};
const EntryPoint wide_entry{"SQLExecDirectW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLEXECDIRECT, false,
                           "SQLExecDirectW"};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
    // Each %q in the trace takes two arguments, the text pointer and its length, so the trace
    // shows the SQL itself rather than a bare pointer.
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(
            drda_exec_direct(static_cast<DrdaStatement*>(StatementHandle), StatementText, TextLength, false));
    }, "SQLExecDirect: statement_handle=%p, sql=%q", StatementHandle, StatementText, static_cast<int>(TextLength));
}

ODBC_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT StatementHandle, SQLWCHAR* StatementText,
                                             SQLINTEGER TextLength) {
    // %Q is the wide counterpart of %q, taking the SQLWCHAR text and its length.
    return odbc_call(wide_entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(
            drda_exec_direct(static_cast<DrdaStatement*>(StatementHandle), StatementText, TextLength, true));
    }, "SQLExecDirectW: statement_handle=%p, sql=%Q", StatementHandle, StatementText, static_cast<int>(TextLength));
}
