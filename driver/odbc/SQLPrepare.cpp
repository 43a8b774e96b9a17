#include "engine/exec.h"
#include "engine/sql_text.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLPrepare"

namespace {

const EntryPoint entry{"SQLPrepare", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLPREPARE};
const EntryPoint spec_w{"SQLPrepareW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLPREPARE, false,
                       "SQLPrepareW"};

// Prepares lazily: only the text is processed; the server sees the
// statement at its first execution or description.
SQLRETURN prepare(DrdaStatement* stmt, const void* text, SQLINTEGER length, bool wide) {
    if (drda_close_stmt(stmt) == SQL_ERROR) {
        DRDA_TRACE(stmt, LOG_ERROR, "SQLPrepare: failed to close stmt");
        return SQL_ERROR;
    }
    if (!text || (length < 0 && length != SQL_NTS)) {
        drda_post_error(stmt, text ? "HY090" : "HY009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    stmt->ird = stmt->implicit_ird;
    TextValue* t = wide ? text_from_wide(static_cast<const uint16_t*>(text), length)
                        : text_from_app_narrow(conn_of(stmt), static_cast<const char*>(text), length);
    if (!t) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    TextValue* processed = drda_process_sql(stmt, t);
    text_free(t);
    if (!processed) {
        if (wide) drda_post_error(stmt, "HY000", __LINE__, "failed processing SQL");
        return SQL_ERROR;
    }
    text_free(stmt->sql.prepared_sql);
    stmt->sql.prepared_sql = processed;
    drda_reset_execution(stmt);
    if (StatementState* st = drda_state(stmt)) drda_free_query_data(&st->rows);
    return SQL_SUCCESS;
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return prepare(static_cast<DrdaStatement*>(StatementHandle), StatementText, TextLength, false);
    }, "SQLPrepare: statement_handle=%p, sql=%q", StatementHandle, StatementText, static_cast<int>(TextLength));
}

ODBC_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT StatementHandle, SQLWCHAR* StatementText, SQLINTEGER TextLength) {
    return odbc_call(spec_w, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return prepare(static_cast<DrdaStatement*>(StatementHandle), StatementText, TextLength, true);
    }, "SQLPrepareW: statement_handle=%p, sql=%Q", StatementHandle, StatementText, static_cast<int>(TextLength));
}
