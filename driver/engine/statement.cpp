// The statement calls: prepare, execute, execute direct, close cursor and
// the counts a statement reports. SQLMoreResults is in more_results.cpp.
#define DRDA_MODULE "drda_statement"

#include "engine/statement.h"

#include <sql.h>
#include <sqlext.h>

#include "drda/query_data.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "engine/handles.h"
#include "engine/params.h"
#include "engine/sql_text.h"

namespace {

// Access asks for this table; its answer tells that wide character C types
// are the default for character data.
bool is_msysconf_query(const TextValue* t) {
    // Compares in ASCII only, case-insensitively: both sides fold A–Z by adding 32. So "select
    // config, nvalue from msysconf" matches, while extra spaces or a trailing semicolon change the
    // length and fail.
    static const char query[] = "SELECT Config, nValue FROM MSysConf";
    const int32_t n = static_cast<int32_t>(sizeof query - 1);
    // A null text, which is what a resumed asynchronous call passes, is never a match.
    if (!t || t->length != n) return false;
    for (int32_t i = 0; i < n; ++i) {
        uint16_t c = t->units[i];
        // A UTF-16 unit outside ASCII is not folded and can never equal a byte of the query, so
        // such text fails here.
        if (c >= 'A' && c <= 'Z') c = static_cast<uint16_t>(c + 32);
        char q = query[i];
        if (q >= 'A' && q <= 'Z') q = static_cast<char>(q + 32);
        if (c != static_cast<unsigned char>(q)) return false;
    }
    return true;
}

// Runs a text directly; `text` is null when an asynchronous call resumes.
int exec_direct_wide(DrdaStatement* stmt, const TextValue* text) {
    // A missing statement state is reported as HY001, the same as running out of memory.
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // On an asynchronous resume this whole setup is skipped, and execute_im continues with the
    // prepared_sql kept from the first call.
    if (stmt->async_op != SQL_API_SQLEXECDIRECT) {
        text_free(stmt->sql.prepared_sql);
        stmt->sql.prepared_sql = nullptr;
        st->last_api = SQL_API_SQLEXECDIRECT;
        if (is_msysconf_query(text)) {
            drda_set_wchar_default_c(conn_of(stmt));
            DRDA_TRACE(stmt, LOG_DETAIL, "SQLExecDirectWide: wchar_default_c flag set");
        }
        // drda_process_sql posts its own diagnostic when it fails, so only a trace is written
        // here.
        TextValue* processed = drda_process_sql(stmt, text);
        if (!processed) {
            DRDA_TRACE(stmt, LOG_ERROR, "SQLExecDirectWide: failed processing string");
            return SQL_ERROR;
        }
        // When the parameter check fails, the processed text is freed rather than stored, so
        // prepared_sql stays null.
        if (!drda_check_params(stmt, false)) {
            text_free(processed);
            return SQL_ERROR;
        }
        stmt->sql.prepared_sql = processed;
        drda_reset_execution(stmt);
    }
    int rc = execute_im(stmt, stmt->sql.prepared_sql, 0, SQL_API_SQLEXECDIRECT);
    // These two codes return before prepared_sql is freed, so the resumed call or the
    // data-at-execution continuation can still use it.
    if (rc == SQL_STILL_EXECUTING || rc == SQL_NEED_DATA) return rc;
    if (rc != SQL_ERROR) st->executed = 1;
    // After any completion, errors included, the text is released. A later SQLExecute then finds
    // no prepared statement and posts HY000.
    text_free(stmt->sql.prepared_sql);
    stmt->sql.prepared_sql = nullptr;
    return rc;
}

// The application's statement text argument: HY009 when it is absent,
// HY090 when its length is invalid.
bool text_argument_ok(DrdaStatement* stmt, const void* text, int32_t length) {
    // SQL_NTS is the only negative length accepted. A non-null text with length -1 gets HY090; a
    // null text gets HY009 whatever its length.
    if (text && (length >= 0 || length == SQL_NTS)) return true;
    drda_post_error(stmt, text ? "HY090" : "HY009", __LINE__, nullptr);
    return false;
}

// The text converted (narrow per the connection's SBUTF8, or wide); null
// after HY001 when memory runs out, with the trace line `failed` first when
// one is given.
TextValue* statement_text(DrdaStatement* stmt, const void* text, int32_t length, bool wide, const char* failed) {
    // The narrow path needs the connection to choose its conversion; the wide path converts the
    // 16-bit units directly.
    TextValue* t = wide ? text_from_wide(static_cast<const uint16_t*>(text), length)
                        : text_from_app_narrow(conn_of(stmt), static_cast<const char*>(text), length);
    if (!t) {
        if (failed) DRDA_TRACE(stmt, LOG_ERROR, "%s", failed);
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
    }
    return t;
}

// API phases of an asynchronous SQLExecute.
constexpr int32_t PHASE_RESTART_FIRST = 1;
constexpr int32_t PHASE_PREPARE = 2;
constexpr int32_t PHASE_EXECUTE = 3;

}  // namespace

int drda_prepare(DrdaStatement* stmt, const void* text, int32_t length, bool wide) {
    // Closing comes before argument validation, so an invalid text still closes any open cursor.
    if (drda_close_stmt(stmt) == SQL_ERROR) {
        DRDA_TRACE(stmt, LOG_ERROR, "SQLPrepare: failed to close stmt");
        return SQL_ERROR;
    }
    if (!text_argument_ok(stmt, text, length)) return SQL_ERROR;
    // The implicit IRD is restored before the new text is processed.
    stmt->ird = stmt->implicit_ird;
    TextValue* t = statement_text(stmt, text, length, wide, nullptr);
    if (!t) return SQL_ERROR;
    TextValue* processed = drda_process_sql(stmt, t);
    // drda_process_sql does not take over its input, so the converted copy is freed here whether
    // or not processing succeeded.
    text_free(t);
    if (!processed) {
        if (wide) drda_post_error(stmt, "HY000", __LINE__, "failed processing SQL");
        return SQL_ERROR;
    }
    // The earlier prepared text is replaced only after the new one has been processed.
    text_free(stmt->sql.prepared_sql);
    stmt->sql.prepared_sql = processed;
    drda_reset_execution(stmt);
    // Rows cached from an earlier result are discarded once the new text is prepared.
    if (StatementState* st = drda_state(stmt)) drda_free_query_data(&st->rows);
    return SQL_SUCCESS;
}

int drda_exec_direct(DrdaStatement* stmt, const void* text, int32_t length, bool wide) {
    // A resume bypasses the close and the argument checks, which would otherwise tear down the
    // execution in progress.
    if (stmt->async_op == SQL_API_SQLEXECDIRECT) return exec_direct_wide(stmt, nullptr);
    if (drda_close_stmt(stmt) == SQL_ERROR) {
        DRDA_TRACE(stmt, LOG_ERROR, "SQLExecDirect: failed to close stmt");
        return SQL_ERROR;
    }
    // Cached rows are dropped before the argument checks, so even a call that fails with HY009
    // loses them.
    if (StatementState* st = drda_state(stmt)) drda_free_query_data(&st->rows);
    if (!text_argument_ok(stmt, text, length)) return SQL_ERROR;
    TextValue* t = statement_text(stmt, text, length, wide, "SQLExecDirect: failed creating string");
    if (!t) return SQL_ERROR;
    int rc = exec_direct_wide(stmt, t);
    text_free(t);
    return rc;
}

int drda_execute(DrdaStatement* stmt) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    st->last_api = SQL_API_SQLEXECUTE;
    const int op = SQL_API_SQLEXECUTE;
    int rc;
    int32_t phase;
    // On resume, the stored api_phase picks the path. PHASE_EXECUTE only executes;
    // PHASE_RESTART_FIRST and PHASE_PREPARE both run prepare_and_execute on prepared_sql again.
    if (stmt->async_op == op) {
        phase = st->api_phase;
        rc = phase == PHASE_EXECUTE ? execute_stmt(stmt, 0, op) : prepare_and_execute(stmt, stmt->sql.prepared_sql, 0, op);
    } else {
        if (!stmt->sql.prepared_sql) {
            DRDA_TRACE(stmt, LOG_ERROR, "SQLExecute: No prepared statement");
            drda_post_error(stmt, "HY000", __LINE__, "no prepared statement");
            return SQL_ERROR;
        }
        if (!drda_check_params(stmt, false)) return SQL_ERROR;
        if (drda_close_stmt(stmt) == SQL_ERROR) return SQL_ERROR;
        drda_free_query_data(&st->rows);
        st->query_ended = 0;
        // SQLMoreResults moved on in a multi-statement text: the text runs
        // again from its first statement. This comes before the prepared
        // check, since running a later statement clears that flag, and the
        // current text is then the later statement's.
        if (stmt->sql.stmt_count > 1 && stmt->sql.stmt_index > 0) {
            // For example, with "A; B" after SQLMoreResults has reached B (index 1),
            // drda_first_sql returns A and resets stmt_index to 0.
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
    // SQL_NEED_DATA leaves api_phase unchanged.
    if (rc == SQL_NEED_DATA) return SQL_NEED_DATA;
    if (rc == SQL_STILL_EXECUTING) {
        // The recorded phase lets the resumed call take the same path at the async branch above.
        st->api_phase = phase;
        return SQL_STILL_EXECUTING;
    }
    st->api_phase = 0;
    // SQL_NO_DATA counts as an execution, for example a searched UPDATE that touches no rows.
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) {
        st->executed = 1;
        st->prepared_on_server = 1;
    }
    st->param_set_index = 0;
    if (stmt->ipd && stmt->ipd->rows_processed_ptr)
        DRDA_TRACE(stmt, LOG_DETAIL, "SQLExecute: rpp=%d",
                   static_cast<int>(*static_cast<SQLULEN*>(stmt->ipd->rows_processed_ptr)));
    return rc;
}

int drda_close_cursor(DrdaStatement* stmt) {
    if (drda_async_pending(stmt)) return SQL_ERROR;
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // A cursor counts as open when rows are cached or query_open is set.
    if (drda_has_query_data(&st->rows) || stmt->query_open) {
        drda_close_stmt(stmt);
        drda_free_query_data(&st->rows);
        return SQL_SUCCESS;
    }
    DRDA_TRACE(stmt, LOG_ERROR, "SQLCloseCursor: No current packet, no work todo");
    // With nothing open, the call fails with 24000 (invalid cursor state).
    drda_post_error(stmt, "24000", __LINE__, nullptr);
    return SQL_ERROR;
}

int drda_row_count(DrdaStatement* stmt, int64_t* row_count) {
    if (drda_async_pending(stmt)) return SQL_ERROR;
    // The state is read directly. A null state, or a row count not marked valid, reports -1 rather
    // than an error.
    const StatementState* st = stmt->state;
    int32_t count = st && st->row_count_valid ? static_cast<int32_t>(st->row_count) : -1;
    DRDA_TRACE(stmt, LOG_DETAIL, "SQLRowCount: count=%d", count);
    if (row_count) *row_count = count;
    return SQL_SUCCESS;
}

int drda_num_result_cols(DrdaStatement* stmt, int16_t* column_count) {
    if (drda_async_pending(stmt)) return SQL_ERROR;
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    int rc = SQL_SUCCESS;
    // Only a SELECT that has not been executed, prepared on the server or described is prepared
    // here to learn its columns. Other kinds report the current IRD count, for example 0 after
    // preparing an INSERT.
    if (!st->executed && !st->prepared_on_server && !st->described && stmt->sql.prepared_sql &&
        stmt->stmt_kind == STMT_SELECT) {
        rc = prepare_stmt(stmt);
        if (rc == SQL_ERROR) return SQL_ERROR;
    }
    int32_t count = stmt->ird ? stmt->ird->count : 0;
    // A positive visible_columns caps the count: with 5 IRD columns and 3 visible, 3 is reported.
    // A value of 0 means no cap.
    if (st->visible_columns > 0 && st->visible_columns < count) count = st->visible_columns;
    DRDA_TRACE(stmt, LOG_DETAIL, "SQLNumResultCols: column count=%d", count);
    if (column_count) *column_count = static_cast<int16_t>(count);
    // Any other success code from prepare_stmt is reported as SQL_SUCCESS.
    return rc == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

int drda_num_params(DrdaStatement* stmt, int16_t* param_count) {
    if (drda_async_pending(stmt)) return SQL_ERROR;
    // This is the marker count of the current statement only. Markers in earlier statements of a
    // multi-statement text are held in param_offset.
    DRDA_TRACE(stmt, LOG_DETAIL, "SQLNumParams: found_param_count=%d", stmt->sql.param_count);
    if (param_count) *param_count = static_cast<int16_t>(stmt->sql.param_count);
    return SQL_SUCCESS;
}
