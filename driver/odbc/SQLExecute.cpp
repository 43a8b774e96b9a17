#include "engine/exec.h"
#include "engine/sql_text.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLExecute"

namespace {

const EntryPoint entry{"SQLExecute", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLEXECUTE};

// API phases of an asynchronous SQLExecute.
constexpr int32_t PHASE_RESTART_FIRST = 1;
constexpr int32_t PHASE_PREPARE = 2;
constexpr int32_t PHASE_EXECUTE = 3;

SQLRETURN execute(DrdaStatement* stmt) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    st->last_api = SQL_API_SQLEXECUTE;
    const int op = SQL_API_SQLEXECUTE;
    int rc;
    int32_t phase;
    if (stmt->async_op == op) {
        phase = st->api_phase;
        rc = phase == PHASE_EXECUTE ? execute_stmt(stmt, 0, op) : prepare_and_execute(stmt, stmt->sql.prepared_sql, 0, op);
    } else {
        if (!stmt->sql.prepared_sql) {
            DRDA_TRACE(stmt, LOG_ERROR, "SQLExecute: No prepared statement");
            drda_post_error(stmt, "HY000", __LINE__, "no prepared statement");
            return SQL_ERROR;
        }
        if (!drda_params_ready(stmt)) return SQL_ERROR;
        if (drda_close_stmt(stmt) == SQL_ERROR) return SQL_ERROR;
        drda_free_query_data(&st->rows);
        st->query_ended = 0;
        // SQLMoreResults moved on in a multi-statement text: the text runs
        // again from its first statement. This comes before the prepared
        // check, since running a later statement clears that flag, and the
        // current text is then the later statement's.
        if (stmt->sql.stmt_count > 1 && stmt->sql.stmt_index > 0) {
            TextValue* first = drda_first_sql(stmt);
            if (!first) return SQL_ERROR;
            text_free(stmt->sql.prepared_sql);
            stmt->sql.prepared_sql = first;
            drda_reset_execution(stmt);
            phase = PHASE_RESTART_FIRST;
            rc = prepare_and_execute(stmt, stmt->sql.prepared_sql, 0, op);
        } else if (!st->prepared_on_server) {
            phase = PHASE_PREPARE;
            rc = prepare_and_execute(stmt, stmt->sql.prepared_sql, 0, op);
        } else {
            phase = PHASE_EXECUTE;
            rc = execute_stmt(stmt, 0, op);
        }
    }
    if (rc == SQL_NEED_DATA) return SQL_NEED_DATA;
    if (rc == SQL_STILL_EXECUTING) {
        st->api_phase = phase;
        return SQL_STILL_EXECUTING;
    }
    st->api_phase = 0;
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) {
        st->executed = 1;
        st->prepared_on_server = 1;
    }
    st->param_set_index = 0;
    if (stmt->ipd && stmt->ipd->rows_processed_ptr)
        DRDA_TRACE(stmt, LOG_DETAIL, "SQLExecute: rpp=%d",
                   static_cast<int>(*static_cast<SQLULEN*>(stmt->ipd->rows_processed_ptr)));
    return static_cast<SQLRETURN>(rc);
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return execute(static_cast<DrdaStatement*>(StatementHandle));
    }, "SQLExecute: statement_handle=%p", StatementHandle);
}
