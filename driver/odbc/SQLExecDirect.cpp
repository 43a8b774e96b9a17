#include <cstring>

#include "engine/exec.h"
#include "engine/sql_text.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLExecDirect"

namespace {

const EntryPoint entry{"SQLExecDirect", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLEXECDIRECT};
const EntryPoint spec_w{"SQLExecDirectW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLEXECDIRECT, false,
                       "SQLExecDirectW"};

// Access asks for this table; its answer tells that wide character C types
// are the default for character data.
bool is_msysconf_query(const TextValue* t) {
    static const char query[] = "SELECT Config, nValue FROM MSysConf";
    const int32_t n = static_cast<int32_t>(sizeof query - 1);
    if (!t || t->length != n) return false;
    for (int32_t i = 0; i < n; ++i) {
        uint16_t c = t->units[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<uint16_t>(c + 32);
        char q = query[i];
        if (q >= 'A' && q <= 'Z') q = static_cast<char>(q + 32);
        if (c != static_cast<unsigned char>(q)) return false;
    }
    return true;
}

// Runs a text directly; `text` is null when an asynchronous call resumes.
SQLRETURN exec_direct_wide(DrdaStatement* stmt, const TextValue* text) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (stmt->async_op != SQL_API_SQLEXECDIRECT) {
        text_free(stmt->sql.prepared_sql);
        stmt->sql.prepared_sql = nullptr;
        st->last_api = SQL_API_SQLEXECDIRECT;
        if (is_msysconf_query(text)) {
            drda_set_wchar_default_c(conn_of(stmt));
            DRDA_TRACE(stmt, LOG_DETAIL, "SQLExecDirectWide: wchar_default_c flag set");
        }
        TextValue* processed = drda_process_sql(stmt, text);
        if (!processed) {
            DRDA_TRACE(stmt, LOG_ERROR, "SQLExecDirectWide: failed processing string");
            return SQL_ERROR;
        }
        if (!drda_params_ready(stmt)) {
            text_free(processed);
            return SQL_ERROR;
        }
        stmt->sql.prepared_sql = processed;
        drda_reset_execution(stmt);
    }
    int rc = execute_im(stmt, stmt->sql.prepared_sql, 0, SQL_API_SQLEXECDIRECT);
    if (rc == SQL_STILL_EXECUTING || rc == SQL_NEED_DATA) return static_cast<SQLRETURN>(rc);
    if (rc != SQL_ERROR) st->executed = 1;
    text_free(stmt->sql.prepared_sql);
    stmt->sql.prepared_sql = nullptr;
    return static_cast<SQLRETURN>(rc);
}

SQLRETURN exec_direct(DrdaStatement* stmt, const void* text, SQLINTEGER length, bool wide) {
    if (stmt->async_op == SQL_API_SQLEXECDIRECT) return exec_direct_wide(stmt, nullptr);
    if (drda_close_stmt(stmt) == SQL_ERROR) {
        DRDA_TRACE(stmt, LOG_ERROR, "SQLExecDirect: failed to close stmt");
        return SQL_ERROR;
    }
    if (StatementState* st = drda_state(stmt)) drda_free_query_data(&st->rows);
    if (!text || (length < 0 && length != SQL_NTS)) {
        drda_post_error(stmt, text ? "HY090" : "HY009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    TextValue* t = wide ? text_from_wide(static_cast<const uint16_t*>(text), length)
                        : text_from_app_narrow(conn_of(stmt), static_cast<const char*>(text), length);
    if (!t) {
        DRDA_TRACE(stmt, LOG_ERROR, "SQLExecDirect: failed creating string");
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    SQLRETURN rc = exec_direct_wide(stmt, t);
    text_free(t);
    return rc;
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return exec_direct(static_cast<DrdaStatement*>(StatementHandle), StatementText, TextLength, false);
    }, "SQLExecDirect: statement_handle=%p, sql=%q", StatementHandle, StatementText, static_cast<int>(TextLength));
}

ODBC_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT StatementHandle, SQLWCHAR* StatementText,
                                             SQLINTEGER TextLength) {
    return odbc_call(spec_w, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return exec_direct(static_cast<DrdaStatement*>(StatementHandle), StatementText, TextLength, true);
    }, "SQLExecDirectW: statement_handle=%p, sql=%Q", StatementHandle, StatementText, static_cast<int>(TextLength));
}
