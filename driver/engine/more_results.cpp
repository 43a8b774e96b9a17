// SQLMoreResults: the next parameter set of a SELECT run with a parameter
// array, the next procedure result set, the next statement of a
// multi-statement text.
#define DRDA_MODULE "drda_more_results"

#include "engine/statement.h"

#include <sql.h>
#include <sqlext.h>

#include "drda/query_data.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "engine/handles.h"
#include "engine/sql_text.h"

namespace {

constexpr int32_t PHASE_NEXT_ROW = 1;
constexpr int32_t PHASE_NEXT_STMT = 2;

// The next statement of a multi-statement text.
SQLRETURN next_statement(DrdaStatement* stmt, StatementState* st, bool resumed);

SQLRETURN no_more(DrdaStatement* stmt) {
    if (stmt->query_open) drda_close_stmt(stmt);
    return SQL_NO_DATA;
}

// After the rows of the current result: the next procedure result set, else
// the next statement, else no further result.
SQLRETURN after_rows(DrdaStatement* stmt, StatementState* st) {
    if (!st->result_sets.empty()) {
        DRDA_TRACE(stmt, LOG_DETAIL, "SQLMoreResults: further resultsets");
        // The result set being left is closed at the server.
        if (stmt->query_open && !st->query_ended) {
            close_query(stmt, st->qryinsid);
            stmt->query_open = 0;
        }
        drda_free_query_data(&st->rows);
        int rc = extract_next_resultset(stmt);
        if (rc == 0 && stmt->query_open) return SQL_SUCCESS;
        if (rc != 0 && rc != SQL_NO_DATA) return static_cast<SQLRETURN>(rc);
    }
    return next_statement(stmt, st, false);
}

// The next parameter set has run (`rc` of execute_stmt): a result of its
// own, or on to what follows when it had none.
SQLRETURN after_parameter_set(DrdaStatement* stmt, StatementState* st, int rc) {
    if (rc == SQL_SUCCESS) {
        st->prepared_on_server = 1;
        st->executed = 1;
        return SQL_SUCCESS;
    }
    if (rc != SQL_NO_DATA) return static_cast<SQLRETURN>(rc);
    return after_rows(stmt, st);
}

SQLRETURN next_statement(DrdaStatement* stmt, StatementState* st, bool resumed) {
    int rc;
    bool had_text;
    if (resumed) {
        had_text = st->api_phase == PHASE_NEXT_STMT + 10;  // see below
        rc = prepare_and_execute(stmt, stmt->sql.prepared_sql, 0, SQL_API_SQLMORERESULTS);
    } else {
        if (!(stmt->sql.stmt_count > 1 && stmt->sql.stmt_index + 1 < stmt->sql.stmt_count)) return no_more(stmt);
        DRDA_TRACE(stmt, LOG_DETAIL, "SQLMoreResults: stmt count %d, current %d", stmt->sql.stmt_count,
                   stmt->sql.stmt_index);
        if (stmt->query_open) drda_close_stmt(stmt);
        drda_free_query_data(&st->rows);
        TextValue* next = drda_next_sql(stmt);
        if (!next) return SQL_ERROR;
        had_text = stmt->sql.prepared_sql != nullptr;
        text_free(stmt->sql.prepared_sql);
        stmt->sql.prepared_sql = next;
        drda_reset_execution(stmt);
        rc = prepare_and_execute(stmt, stmt->sql.prepared_sql, 0, SQL_API_SQLMORERESULTS);
    }
    if (rc == SQL_STILL_EXECUTING) {
        // Remember whether the text is to be dropped once the call ends.
        st->api_phase = had_text ? PHASE_NEXT_STMT + 10 : PHASE_NEXT_STMT;
        return SQL_STILL_EXECUTING;
    }
    st->api_phase = 0;
    if (rc == SQL_NEED_DATA) return SQL_NEED_DATA;
    if (rc != SQL_ERROR) st->executed = 1;
    if (!had_text) {
        // The texts came from SQLExecDirect, which keeps none.
        text_free(stmt->sql.prepared_sql);
        stmt->sql.prepared_sql = nullptr;
    }
    // A searched UPDATE or DELETE of the batch that touched no row is still a
    // result (row count 0): SQL_NO_DATA here would end the batch for the
    // application and the Driver Manager before its later statements ran.
    if (rc == SQL_NO_DATA) return SQL_SUCCESS;
    return static_cast<SQLRETURN>(rc);
}

}  // namespace

int drda_more_results(DrdaStatement* stmt) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    st->last_api = SQL_API_SQLMORERESULTS;
    const int op = SQL_API_SQLMORERESULTS;
    if (stmt->async_op == op) {
        if (st->api_phase == PHASE_NEXT_ROW) {
            int rc = execute_stmt(stmt, 0, op);
            if (rc == SQL_STILL_EXECUTING) return SQL_STILL_EXECUTING;
            st->api_phase = 0;
            return after_parameter_set(stmt, st, rc);
        }
        return next_statement(stmt, st, true);
    }
    // A catalog result is the only one: its cursor ends here.
    if (st->catalog_kind != 0) return no_more(stmt);
    const int64_t set_size = stmt->apd ? stmt->apd->array_size : 1;
    if (stmt->stmt_kind == STMT_SELECT && set_size > 1 && st->param_set_index + 1 < set_size) {
        ++st->param_set_index;
        drda_close_stmt(stmt);
        drda_free_query_data(&st->rows);
        int rc = execute_stmt(stmt, 0, op);
        if (rc == SQL_STILL_EXECUTING) {
            st->api_phase = PHASE_NEXT_ROW;
            return SQL_STILL_EXECUTING;
        }
        return after_parameter_set(stmt, st, rc);
    }
    return after_rows(stmt, st);
}

