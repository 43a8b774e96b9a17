// Statement request flows: the command chains that prepare, describe,
// execute and open statements, sending them, reading the replies (with
// asynchronous polling and the query-timeout loop) and turning the outcome
// into an ODBC result.
#define DRDA_MODULE "drda_exec"

#include "engine/exec.h"
#include "engine/lob.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "engine/descriptor.h"
#include "engine/handles.h"
#include "engine/cancel.h"
#include "engine/out_params.h"
#include "engine/params.h"
#include "drda/transport.h"
#include "engine/cursor.h"
#include "drda/dss.h"
#include "drda/request.h"
#include "engine/diagnostics.h"
#include "engine/section.h"
#include "engine/sql_text.h"
#include "engine/tran.h"


namespace {

// ---- Connection-level execution facts ---------------------------------------

int32_t conn_timeout_sent(const DrdaConnection* conn) { return conn->stmt_timeout_sent; }

void set_conn_timeout_sent(DrdaConnection* conn, int32_t value) { conn->stmt_timeout_sent = value; }

bool is_call(const DrdaStatement* stmt) {
    return stmt->stmt_kind == STMT_CALL || stmt->stmt_kind == STMT_CALL_RETURN;
}

bool autocommit_on(const DrdaConnection* conn) { return conn->attrs.autocommit == SQL_AUTOCOMMIT_ON; }

// ---- Chain building -----------------------------------------------------------

// The statement's package name and section, as every statement command
// carries it.
void add_pkgnamcsn(Request& r, DdmObject* o, DrdaStatement* stmt, bool active = false) {
    int32_t len = 0;
    const unsigned char* p = drda_pkgnamcsn(stmt, active, &len);
    r.bytes(o, CP_PKGNAMCSN, p, p ? static_cast<size_t>(len) : 0);
}

// The statement text in the server's mixed-byte CCSID.
void add_sqlstt(Request& r, DrdaStatement* stmt, const TextValue* text) {
    r.sqlstt(CP_SQLSTT, text, conn_of(stmt)->session.server.ccsid_mbc);
}

const char* cursor_attribute_text(int32_t cursor_type) {
    switch (cursor_type) {
    case SQL_CURSOR_FORWARD_ONLY: return "WITH HOLD ";
    case SQL_CURSOR_KEYSET_DRIVEN: return "SCROLL ASENSITIVE STATIC WITH HOLD CONCURRENCY VALUES ";
    case SQL_CURSOR_STATIC: return "SCROLL INSENSITIVE WITH HOLD ";
    default: return "WITH HOLD";
    }
}

// The server's statement timeout. Derby has no cancel; its only bound on a
// running statement is the timeout set with EXCSQLSET. The server keeps the
// value as pending and hands it to the next OPNQRY, EXCSQLSTT or EXCSQLIMM,
// which set it on that section's statement: so a statement with a timeout
// sends it with every execution, and a statement without one resets it when
// it (or the connection's last setting) may still carry a timeout.
void add_statement_timeout(Request& r, DrdaStatement* stmt) {
    StatementState* st = drda_state(stmt);
    DrdaConnection* conn = conn_of(stmt);
    int32_t t = stmt->attrs.query_timeout;
    if (t < 0) t = 0;
    if (t == 0 && st->timeout_sent == 0 && conn_timeout_sent(conn) == 0) return;
    char text[64];
    snprintf(text, sizeof text, "SET STATEMENT_TIMEOUT %d", static_cast<int>(t));
    DRDA_TRACE(stmt, LOG_DETAIL, "EXCSQLSET '%s'", text);
    DdmObject* o = r.command(CP_EXCSQLSET);
    add_pkgnamcsn(r, o, stmt);
    r.sqlstt(CP_SQLSTT, text);
    st->timeout_sent = t;
    set_conn_timeout_sent(conn, t);
}

void add_prpsqlstt(Request& r, DrdaStatement* stmt, bool describe) {
    DdmObject* o = r.command(CP_PRPSQLSTT);
    add_pkgnamcsn(r, o, stmt);
    if (describe) {
        r.u8(o, CP_RTNSQLDA, 0xF1);
        r.u8(o, CP_TYPSQLDA, 4);
    }
}

void add_opnqry(Request& r, DrdaStatement* stmt, bool with_maxrslcnt) {
    DdmObject* o = r.command(CP_OPNQRY);
    add_pkgnamcsn(r, o, stmt);
    r.u32(o, CP_QRYBLKSZ, QUERY_BLOCK_SIZE);
    r.u16(o, CP_MAXBLKEXT, 0xFFFF);
    r.u8(o, CP_QRYCLSIMP, 1);
    if (with_maxrslcnt && is_call(stmt)) r.u16(o, CP_MAXRSLCNT, 0xFFFF);
    if (stmt->attrs.cursor_type != SQL_CURSOR_FORWARD_ONLY) r.u32(o, CP_QRYROWSET, 0);
}

// Under autocommit a read-only query's unit of work is committed with its
// open, in the same request: the cursor is held over the commit (every
// cursor is WITH HOLD), and a query whose rows came whole, which the server
// closed itself, then costs no further round trip. Only where the early
// commit is invisible: a forward-only read-only cursor at an isolation
// that keeps no read locks past the current row, not meant for positioned
// updates.
bool commit_with_open(const DrdaStatement* stmt) {
    const DrdaConnection* conn = conn_of(stmt);
    if (!autocommit_on(conn) || stmt->stmt_kind != STMT_SELECT) return false;
    if (stmt->attrs.cursor_type != SQL_CURSOR_FORWARD_ONLY || stmt->attrs.concurrency != SQL_CONCUR_READ_ONLY)
        return false;
    const int32_t iso = conn->attrs.txn_isolation;
    if (iso != SQL_TXN_READ_COMMITTED && iso != SQL_TXN_READ_UNCOMMITTED) return false;
    if (stmt->cursor_name) return false;
    // "FOR UPDATE" anywhere in the text.
    const TextValue* t = stmt->sql.prepared_sql;
    if (!t) return false;
    static const char word[] = "FOR UPDATE";
    const int32_t n = static_cast<int32_t>(sizeof word - 1);
    for (int32_t i = 0; i + n <= t->length; ++i) {
        int32_t k = 0;
        while (k < n) {
            uint16_t c = t->units[i + k];
            if (c >= 'a' && c <= 'z') c = static_cast<uint16_t>(c - 32);
            if (c != static_cast<unsigned char>(word[k])) break;
            ++k;
        }
        if (k == n) return false;
    }
    return true;
}

void add_excsqlstt(Request& r, DrdaStatement* stmt) {
    DdmObject* o = r.command(CP_EXCSQLSTT);
    add_pkgnamcsn(r, o, stmt);
    r.u8(o, CP_RDBCMTOK, 0xF1);
    // The server answers with the output parameters' values (SQLDTARD) only
    // when they are asked for.
    if (drda_has_output_params(stmt)) r.u8(o, CP_OUTEXP, 0xF1);
    if (is_call(stmt)) {
        r.u32(o, CP_QRYBLKSZ, QUERY_BLOCK_SIZE);
        r.u16(o, CP_MAXBLKEXT, 0xFFFF);
        r.u16(o, CP_MAXRSLCNT, 0xFFFF);
    }
}

// The SQLDTA of the current parameter row. 0, 99 (data at execution), -1.
int add_sqldta(Request& r, DrdaStatement* stmt, int restart) {
    DdmObject* obj = nullptr;
    int rc = drda_create_sqldta(stmt, &obj, restart);
    if (rc == SQL_NEED_DATA) return SQL_NEED_DATA;
    if (rc != 0 || !obj) {
        ddm_object_free(obj);
        return -1;
    }
    obj->dss_type = DSS_OBJECT;
    r.append(obj);
    return drda_append_extdta(stmt, r);
}

// Keeps a partly built chain for SQLParamData.
int suspend_for_data(Request& r, DrdaStatement* stmt, int selector, int row) {
    StatementState* st = drda_state(stmt);
    ddm_chain_free(st->saved_chain);
    st->saved_correlation = r.correlation();
    st->saved_chain = r.release();
    st->saved_command = st->saved_chain ? st->saved_chain->last : nullptr;
    st->saved_row = row;
    st->dae_selector = selector;
    return SQL_NEED_DATA;
}

// Takes a suspended chain back. False when there is none.
bool resume_saved(Request& r, DrdaStatement* stmt, int* row) {
    StatementState* st = drda_state(stmt);
    if (!st->saved_chain) {
        drda_post_error(stmt, "HY010", __LINE__, nullptr);
        return false;
    }
    r.adopt(st->saved_chain, st->saved_correlation);
    *row = st->saved_row;
    st->saved_chain = nullptr;
    st->saved_command = nullptr;
    st->dae_selector = -1;
    return true;
}

int32_t parameter_rows(const DrdaStatement* stmt) {
    if (stmt->sql.param_count < 1) return 1;
    int64_t n = stmt->apd ? stmt->apd->array_size : 1;
    return n > 1 ? static_cast<int32_t>(n) : 1;
}

// ---- Sending and reading ------------------------------------------------------

// The transport and the DSS layer post on the connection; a statement call
// reports them on the statement.
void move_conn_errors(DrdaStatement* stmt) { drda_move_errors(conn_of(stmt), stmt); }

// Reads the reply chain; with a query timeout the read is repeated after each
// timeout (interrupting the statement where the server supports it).
DdmChain* read_reply(DrdaStatement* stmt, const char* flow, bool timeout_loop) {
    DrdaConnection* conn = conn_of(stmt);
    int32_t t = timeout_loop ? stmt->attrs.query_timeout : 0;
    for (;;) {
        DdmChain* reply = ddm_read_reply(&conn->session, t > 0 ? t : 0);
        if (reply && reply->objects) return reply;
        ddm_chain_free(reply);
        if (!reply && t > 0 && conn->session.timed_out) {
            conn->session.timed_out = 0;
            if (conn->session.server.interrupt_token_len > 0) {
                DRDA_TRACE(stmt, LOG_DETAIL, "%s: query timeout, cancelling", flow);
                drda_cancel(stmt, false);
            } else {
                // The server ends the statement itself (its statement timeout).
                DRDA_TRACE(stmt, LOG_DETAIL, "%s: query timeout, waiting for the server", flow);
            }
            continue;
        }
        DRDA_TRACE(stmt, LOG_ERROR, "%s: unexpected command (dss not returned)", flow);
        drda_post_error(stmt, "HY000", __LINE__, "unexpected command (dss not returned)");
        return nullptr;
    }
}

// Sends the chain (unless an asynchronous call is resumed) and reads the
// reply. 0 with *reply set, 2 still executing, -1 error.
int exchange(DrdaStatement* stmt, Request* r, int op, int32_t phase, const char* flow, const char* async_name,
             DdmChain** reply) {
    *reply = nullptr;
    StatementState* st = drda_state(stmt);
    DrdaConnection* conn = conn_of(stmt);
    const bool resuming = r == nullptr;
    if (resuming) {
        DRDA_TRACE(stmt, LOG_DETAIL, "%s: async retry, op=%d", async_name, op);
    } else {
        if (r->send() != 0) {
            move_conn_errors(stmt);
            return -1;
        }
    }
    if (op && stmt->attrs.async_enable == SQL_ASYNC_ENABLE_ON && !drda_conn_poll(&conn->session)) {
        if (!resuming) {
            stmt->async_op = op;
            st->engine_phase = phase;
            DRDA_TRACE(stmt, LOG_DETAIL, "%s: async setup, op=%d", async_name, op);
        }
        return SQL_STILL_EXECUTING;
    }
    if (resuming) {
        stmt->async_op = 0;
        st->engine_phase = PHASE_NONE;
        DRDA_TRACE(stmt, LOG_DETAIL, "%s: async finished, op=%d", async_name, op);
    }
    *reply = read_reply(stmt, flow, true);
    if (!*reply) {
        move_conn_errors(stmt);
        return -1;
    }
    return 0;
}

bool resuming_async(const DrdaStatement* stmt, const StatementState* st, int op, int32_t phase) {
    return op != 0 && stmt->async_op == op && st->engine_phase == phase;
}


void before_interpret(DrdaStatement* stmt, bool scroll, bool clear_continued) {
    StatementState* st = drda_state(stmt);
    conn_of(stmt)->in_unit_of_work = 1;
    st->row_count = 0;
    st->row_count_valid = 0;
    if (scroll) drda_reset_scroll(st);
    if (clear_continued) {
        st->continued = 0;
        st->locator_mode = 0;
    }
}

// OPNQFLRM with severity 8 and SQLCODE -270: the server refuses the cursor's
// scrolling attributes.
bool refused_scrolling(DrdaStatement* stmt, const DdmChain* reply) {
    bool failed = false;
    for (DdmObject* o = ddm_find_object(reply, DSS_REPLY, CP_OPNQFLRM); o;
         o = ddm_find_next_object(reply, DSS_REPLY, CP_OPNQFLRM, o)) {
        DdmParam* p = ddm_find_param(o, CP_SVRCOD);
        if (p && p->length == 2 && get_u16_be(p->data) == 8) failed = true;
    }
    if (!failed) return false;
    for (DdmObject* o = ddm_find_object(reply, DSS_ANY, CP_SQLCARD); o;
         o = ddm_find_next_object(reply, DSS_ANY, CP_SQLCARD, o)) {
        SqlcaRecord ca;
        if (drda_decode_sqlcard(nullptr, o, &ca) == 0 && !ca.is_null() && ca.sqlcode == -270) {
            (void)stmt;
            return true;
        }
    }
    return false;
}

void make_forward_only(DrdaStatement* stmt) {
    DRDA_TRACE(stmt, LOG_DETAIL, "Retry as forward only");
    stmt->attrs.cursor_type = SQL_CURSOR_FORWARD_ONLY;
    stmt->attrs.concurrency = SQL_CONCUR_READ_ONLY;
    stmt->attrs.scrollable = SQL_NONSCROLLABLE;
    stmt->attrs.sensitivity = SQL_INSENSITIVE;
    drda_post_error(stmt, "01S02", __LINE__, nullptr);
}

// Outcome of the flows with the no-data rule (D, E, F, G).
int outcome_with_nodata(DrdaStatement* stmt, int processed, int ddm_error, int proc_warning, const SqlcaRecord* cas,
                        int n, const char* flow) {
    StatementState* st = drda_state(stmt);
    bool nodata = false, warning = proc_warning != 0;
    if (processed < 0) return -1;
    int rules = apply_sqlca_rules(stmt, cas, n, true, &nodata, &warning);
    if (rules < 0 || ddm_error) return -1;
    if (nodata) {
        if (st->row_count_valid) DRDA_TRACE(stmt, LOG_DETAIL, "%s: nodata count valid", flow);
        if (!st->row_count_valid) {
            DRDA_TRACE(stmt, LOG_DETAIL, "%s: nodata count not valid", flow);
        } else if (st->row_count == 0) {
            DRDA_TRACE(stmt, LOG_DETAIL, "%s: nodata and count == 0", flow);
        } else {
            DRDA_TRACE(stmt, LOG_DETAIL, "%s: nodata but count > 0", flow);
            nodata = false;
        }
    }
    if (warning) return SQL_SUCCESS_WITH_INFO;
    if (nodata) return conn_of(stmt)->odbc_behaviour == 3 ? SQL_NO_DATA : SQL_SUCCESS;
    return SQL_SUCCESS;
}

// After an error: under autocommit the unit of work is committed and counts
// as closed. Without autocommit the server keeps the transaction open (only
// an ABNUOWRM/ENDUOWRM ends it, and reply processing clears the flag then),
// so the flag stays as it is and a disconnect keeps refusing.
void end_work_after(DrdaStatement* stmt, bool error) {
    DrdaConnection* conn = conn_of(stmt);
    StatementState* st = drda_state(stmt);
    if ((st->query_ended || error) && conn->in_unit_of_work && autocommit_on(conn)) {
        int rc = commit_query(conn, 0);
        if (rc < 0) move_conn_errors(stmt);
    }
    if (error && autocommit_on(conn)) conn->in_unit_of_work = 0;
}

}  // namespace

namespace {

// Whether the rows held for a forward-only query already end in the
// end-of-data SQLCA (read ahead of the application, a few rows at most).
bool held_rows_end(DrdaStatement* stmt, StatementState* st) {
    if (stmt->stmt_kind != STMT_SELECT || stmt->attrs.cursor_type != SQL_CURSOR_FORWARD_ONLY) return false;
    if (!st->result_sets.empty() || !drda_has_query_data(&st->rows)) return false;
    for (int i = 0; i < 8; ++i) {
        if (st->rows.block.end_of_data) return true;
        const int32_t before = drda_error_count(stmt);
        int rc = drda_fetch_row_from_data(stmt, &st->rows, true);
        if (drda_error_count(stmt) != before) return false;  // never on a row the server refused
        if (rc == 100) return true;
        if (rc != 0 && rc != 1) return false;
    }
    return false;
}

}  // namespace

bool drda_query_closed_by_server(DrdaStatement* stmt) {
    StatementState* st = drda_state(stmt);
    if (!st || st->query_ended) return true;
    DRDA_TRACE(stmt, LOG_DETAIL, "end of data, query closed by the server");
    st->query_ended = 1;
    DrdaConnection* conn = conn_of(stmt);
    // Locators of the rows held stay valid until the cursor is closed.
    if (st->locator_mode) return true;
    if (conn->in_unit_of_work && autocommit_on(conn) && commit_query(conn, 0) < 0) {
        move_conn_errors(stmt);
        return false;
    }
    return true;
}

// ---- State ---------------------------------------------------------------------

StatementState::~StatementState() {
    ddm_chain_free(saved_chain);
    delete pending;
    for (ResultSetEntry* e : result_sets) delete e;
}

ResultSetEntry::~ResultSetEntry() {
    ddm_object_free(opnqryrm);
    ddm_object_free(sqlcinrd);
}

StatementState* drda_state(DrdaStatement* stmt) {
    if (!stmt) return nullptr;
    if (!stmt->state) {
        StatementState* st = new (std::nothrow) StatementState();
        if (!st) return nullptr;
        st->rows.query_ended = &st->query_ended;
        st->rows.locator_mode = &st->locator_mode;
        st->rows.close_lob = drda_close_lob;
        stmt->state = st;
    }
    return stmt->state;
}

void drda_release_stmt_state(DrdaStatement* stmt) {
    if (!stmt) return;
    sql_text_free(&stmt->sql);
    if (!stmt->state) return;
    StatementState* st = stmt->state;
    drda_release_row_data(&st->rows);
    delete st;
    stmt->state = nullptr;
}

bool drda_async_refused(DrdaStatement* stmt) {
    drda_post_error(stmt, "HY010", 0, nullptr);
    return true;
}

void drda_reset_scroll(StatementState* st) {
    st->drda_row_number = 0;
    st->current_row = 0;
    st->last_row_number = 0;
    st->cur_rowset_start = 0;
    st->before_start = 1;
    st->after_end = 0;
}

int drda_close_query(DrdaStatement* stmt) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        stmt->query_open = 0;
        return SQL_SUCCESS;
    }
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_close_stmt: %d %d", stmt->query_open, st->query_ended);
    // Nothing to close when the held rows already end; only the unit of
    // work may still need its commit.
    if (stmt->query_open && !st->query_ended && held_rows_end(stmt, st) && !drda_query_closed_by_server(stmt))
        return -1;
    if (stmt->query_open && !st->query_ended) {
        int rc = close_query(stmt, st->qryinsid);
        if (rc < 0) return rc;
    } else if (stmt->query_open && st->locator_mode) {
        // The commit of an ended query read through locators, held back
        // until now.
        DrdaConnection* conn = conn_of(stmt);
        if (conn->in_unit_of_work && autocommit_on(conn) && commit_query(conn, 0) < 0) {
            move_conn_errors(stmt);
            return -1;
        }
    }
    stmt->query_open = 0;
    st->query_ended = 1;
    release_resultsets(stmt);
    return SQL_SUCCESS;
}

void drda_reset_execution(DrdaStatement* stmt) {
    StatementState* st = drda_state(stmt);
    if (st) {
        st->executed = 0;
        st->prepared_on_server = 0;
        st->described = 0;
        st->catalog_kind = 0;
        st->visible_columns = 0;
        st->param_set_index = 0;
    }
    stmt->params_described = 0;
    section_clear_active(stmt);
    stmt->ird = stmt->implicit_ird;
    shrink_records(stmt->ird, 0);
    stmt->ird->count = 0;
    stmt->ird->populated = 0;
    stmt->ird->extended_info = 0;
}

bool drda_wchar_default_c(const DrdaConnection* conn) { return conn && conn->wchar_default_c; }

void drda_set_wchar_default_c(const DrdaConnection* conn) {
    if (conn) const_cast<DrdaConnection*>(conn)->wchar_default_c = 1;
}

int drda_stmt_facts(const DrdaStatement* stmt) {
    if (!stmt) return 0;
    int facts = 0;
    const StatementState* st = stmt->state;
    if (st && (st->described || st->executed || st->catalog_kind)) facts |= STMT_FACT_DESCRIBED;
    if (stmt->ird && stmt->ird->populated) facts |= STMT_FACT_DESCRIBED;
    if (stmt->sql.prepared_sql) facts |= STMT_FACT_PREPARED_TEXT;
    if (st && st->catalog_kind) facts |= STMT_FACT_CATALOG;
    if (stmt->sql.param_count > 0) facts |= STMT_FACT_PARAM_MARKERS;
    if (stmt->query_open) facts |= STMT_FACT_QUERY_OPEN;
    return facts;
}

// ---- SQLCA rules -----------------------------------------------------------------


bool drda_sqlca_is_nodata(const SqlcaRecord& ca) {
    return !ca.is_null() && ca.sqlcode >= 0 && strcmp(ca.sqlstate, "02000") == 0;
}

int apply_sqlca_rules(DrdaStatement* stmt, const SqlcaRecord* sqlcas, int count, bool flows_a_to_f, bool* nodata,
                      bool* warning) {
    DrdaConnection* conn = conn_of(stmt);
    for (int i = 0; i < count; ++i) {
        const SqlcaRecord& ca = sqlcas[i];
        if (ca.is_null()) continue;
        if (ca.sqlcode < 0) {
            drda_post_sqlca(stmt, ca);
            return -1;
        }
        if (drda_sqlca_is_nodata(ca)) {
            if (nodata) *nodata = true;
            continue;
        }
        if (flows_a_to_f && ca.sqlcode == 0 && strcmp(ca.sqlstate, "01504") == 0) {
            if (conn && autocommit_on(conn)) {
                drda_post_sqlca(stmt, ca);
                if (warning) *warning = true;
            }
            continue;
        }
        if (ca.sqlcode == 100) continue;
        if (ca.sqlstate[0] && strcmp(ca.sqlstate, "     ") != 0) {
            drda_post_sqlca(stmt, ca);
            if (warning) *warning = true;
        }
    }
    return 0;
}

// ---- A: prepare_rs ---------------------------------------------------------------

int prepare_rs(DrdaStatement* stmt, const TextValue* text) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    DRDA_TRACE(stmt, LOG_DETAIL, "prepare_rs: Issue EXCSAT (prepare only)");
    Request r(&conn_of(stmt)->session);
    add_prpsqlstt(r, stmt, true);
    r.sqlstt(CP_SQLATTR, cursor_attribute_text(stmt->attrs.cursor_type));
    add_sqlstt(r, stmt, text);
    DdmChain* reply = nullptr;
    int rc = exchange(stmt, &r, 0, PHASE_NONE, "prepare_rs", "prepare_rs", &reply);
    if (rc != 0) return rc;
    before_interpret(stmt, true, true);
    SqlcaRecord cas[MAX_SQLCAS];
    int n = 0, changed = 0, err = 0, warn = 0;
    int prc = drda_process_response(stmt, reply, cas, &n, &changed, &err, &warn);
    bool warning = warn != 0;
    if (prc < 0 || err) {
        apply_sqlca_rules(stmt, cas, n, true, nullptr, &warning);
        return -1;
    }
    if (apply_sqlca_rules(stmt, cas, n, true, nullptr, &warning) < 0) return -1;
    st->prepared_on_server = 1;
    if (changed) {
        drda_post_error(stmt, "01S02", __LINE__, nullptr);
        warning = true;
    }
    return warning ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

int prepare_stmt(DrdaStatement* stmt) {
    if (stmt->stmt_kind != STMT_SELECT || !stmt->sql.prepared_sql) {
        DRDA_TRACE(stmt, LOG_ERROR, "prepare_stmt: no result set query");
        drda_post_error(stmt, "HY000", __LINE__, "Attempt to prepare a query other than select");
        return -1;
    }
    return prepare_rs(stmt, stmt->sql.prepared_sql);
}

// ---- The execution flows B to G -------------------------------------------------------------

namespace {

// What sets the execution flows apart: the commands in front of the
// parameter rows, how the rows go, and how the reply is read. Everything
// else (asynchronous resumption, data at execution, the commit under
// autocommit, the retry of a refused scrollable cursor) is run_flow's.
struct Flow {
    const char* name;        // trace name
    const char* async_name;  // name in the asynchronous trace lines
    int32_t phase;           // PHASE_* while an asynchronous call is outstanding
    int32_t dae_selector;    // where SQLParamData resumes
    // Appends the commands in front of the parameter rows (not when a
    // suspended chain is resumed).
    void (*build)(Request& r, DrdaStatement* stmt, const TextValue* text);
    // The parameter rows: an EXCSQLSTT and its SQLDTA per row (D, E), or one
    // SQLDTA behind the last command (B, C, G).
    bool execute_per_row;
    bool commit;             // RDBCMM at the end under autocommit
    bool scroll_retry;       // a refused scrollable cursor is opened again forward-only
    int (*outcome)(DrdaStatement* stmt, DdmChain* reply);
};

// Under autocommit the commit of an execution with output parameters goes
// on its own once the reply is read: Derby answers a commit chained behind
// output values sent as EXTDTA (a CLOB or BLOB output) under the wrong
// correlation id.
bool commit_after_outputs(DrdaStatement* stmt) {
    return autocommit_on(conn_of(stmt)) && drda_has_output_params(stmt);
}

// That commit; `out` is the execution's result so far.
int commit_alone(DrdaStatement* stmt, int out) {
    DrdaConnection* conn = conn_of(stmt);
    if (!conn->in_unit_of_work) return out;
    const int rc = commit_query(conn, 0);
    if (rc != 0) move_conn_errors(stmt);
    if (rc < 0) return -1;
    return rc == 1 && out == SQL_SUCCESS ? SQL_SUCCESS_WITH_INFO : out;
}

// Adds the EXCSQLSTT/SQLDTA rows from `row` on; 0, 99 (suspended) or -1.
int add_execution_rows(Request& r, DrdaStatement* stmt, int row, int restart, int selector) {
    StatementState* st = drda_state(stmt);
    const int32_t rows = parameter_rows(stmt);
    const SQLUSMALLINT* ops = stmt->sql.param_count >= 1 && stmt->apd
                                  ? static_cast<const SQLUSMALLINT*>(stmt->apd->array_status_ptr)
                                  : nullptr;
    if (row == 0 && !restart) st->param_rows = ParamRows{};
    for (; row < rows; ++row) {
        if (!restart) {
            // A row the application marked ignored is not executed at all.
            if (ops && ops[row] == SQL_PARAM_IGNORE) {
                if (SQLUSMALLINT* status = static_cast<SQLUSMALLINT*>(stmt->ipd->array_status_ptr))
                    status[row] = SQL_PARAM_UNUSED;
                continue;
            }
            add_excsqlstt(r, stmt);
            // The rows of an array answer with the correlation ids of their
            // EXCSQLSTTs.
            if (rows > 1) {
                if (st->param_rows.rows.empty()) st->param_rows.first_correlation = r.correlation();
                st->param_rows.rows.push_back(row);
            }
        }
        st->param_set_index = row;
        if (stmt->sql.param_count >= 1) {
            int rc = add_sqldta(r, stmt, restart);
            if (rc == SQL_NEED_DATA) return suspend_for_data(r, stmt, selector, row);
            if (rc < 0) return -1;
        }
        restart = 0;
    }
    return 0;
}

int run_flow(DrdaStatement* stmt, const Flow& f, const TextValue* text, int restart, int op) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    for (;;) {
        DdmChain* reply = nullptr;
        int rc;
        if (resuming_async(stmt, st, op, f.phase)) {
            rc = exchange(stmt, nullptr, op, f.phase, f.name, f.async_name, &reply);
        } else {
            Request r(&conn_of(stmt)->session);
            int row = 0;
            if (restart) {
                DRDA_TRACE(stmt, LOG_DETAIL, "%s: restarting", f.name);
                if (!resume_saved(r, stmt, &row)) return -1;
            } else {
                f.build(r, stmt, text);
            }
            if (f.execute_per_row) {
                int arc = add_execution_rows(r, stmt, row, restart, f.dae_selector);
                if (arc != 0) return arc;
            } else if (stmt->sql.param_count >= 1) {
                int prc = add_sqldta(r, stmt, restart);
                if (prc == SQL_NEED_DATA) return suspend_for_data(r, stmt, f.dae_selector, 0);
                if (prc < 0) return -1;
            }
            restart = 0;
            if (!r.last()) return SQL_SUCCESS;  // every row ignored: nothing to run
            // Under autocommit a CALL commits like any other statement (as
            // it does when executed again): nothing else would end its unit
            // of work. Its result sets stay open, every cursor being WITH
            // HOLD.
            st->committed_with_open = 0;
            if (f.commit && autocommit_on(conn_of(stmt)) && !commit_after_outputs(stmt)) {
                r.command(CP_RDBCMM);
            } else if (f.scroll_retry && commit_with_open(stmt)) {
                r.command(CP_RDBCMM);
                st->committed_with_open = 1;
            }
            rc = exchange(stmt, &r, op, f.phase, f.name, f.async_name, &reply);
        }
        if (rc != 0) return rc;
        if (f.scroll_retry && stmt->attrs.cursor_type != SQL_CURSOR_FORWARD_ONLY && refused_scrolling(stmt, reply)) {
            ddm_chain_free(reply);
            make_forward_only(stmt);
            op = 0;
            continue;
        }
        const int out = f.outcome(stmt, reply);
        return out >= 0 && f.commit && commit_after_outputs(stmt) ? commit_alone(stmt, out) : out;
    }
}

// ---- Reading the replies of the flows

// B and C. `c_flow` selects C's rules.
int cursor_outcome(DrdaStatement* stmt, DdmChain* reply, bool c_flow) {
    StatementState* st = drda_state(stmt);
    before_interpret(stmt, true, true);
    SqlcaRecord cas[MAX_SQLCAS];
    int n = 0, changed = 0, err = 0, warn = 0;
    int prc = drda_process_response(stmt, reply, cas, &n, &changed, &err, &warn);
    bool warning = warn != 0;
    bool error = prc < 0 || err != 0;
    if (prc >= 0 && apply_sqlca_rules(stmt, cas, n, true, nullptr, &warning) < 0) error = true;
    end_work_after(stmt, error);
    if (c_flow) {
        st->row_count = 0;
        st->row_count_valid = 0;
    }
    if (error) return -1;
    st->prepared_on_server = 1;
    if (changed && !c_flow) {
        drda_post_error(stmt, "01S02", __LINE__, nullptr);
        warning = true;
    }
    int out = warning ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    if (out == SQL_SUCCESS && drda_error_count(stmt) > 0) out = SQL_SUCCESS_WITH_INFO;
    return out;
}

int open_outcome(DrdaStatement* stmt, DdmChain* reply) { return cursor_outcome(stmt, reply, false); }
int reopen_outcome(DrdaStatement* stmt, DdmChain* reply) { return cursor_outcome(stmt, reply, true); }

// D, E and G.
int statement_outcome(DrdaStatement* stmt, DdmChain* reply, const char* flow, bool clear_continued) {
    before_interpret(stmt, false, clear_continued);
    SqlcaRecord cas[MAX_SQLCAS];
    int n = 0, changed = 0, err = 0, warn = 0;
    int prc = drda_process_response(stmt, reply, cas, &n, &changed, &err, &warn);
    int out = outcome_with_nodata(stmt, prc, err, warn, cas, n, flow);
    ParamRows& pr = drda_state(stmt)->param_rows;
    if (!pr.rows.empty() && prc >= 0 && !err && pr.failed > 0) {
        // Rows of a parameter array failed (their errors are posted): the
        // call failed when every row did, else the others went through.
        out = pr.failed >= static_cast<int32_t>(pr.rows.size()) ? -1 : SQL_SUCCESS_WITH_INFO;
    }
    pr = ParamRows{};
    if (out < 0) end_work_after(stmt, true);
    return out;
}

int prepared_outcome(DrdaStatement* stmt, DdmChain* reply) {
    return statement_outcome(stmt, reply, "prepare_and_execute", false);
}
int executed_outcome(DrdaStatement* stmt, DdmChain* reply) {
    return statement_outcome(stmt, reply, "execute_stmt", true);
}

// F.
int immediate_outcome(DrdaStatement* stmt, DdmChain* reply) {
    before_interpret(stmt, true, true);
    SqlcaRecord cas[MAX_SQLCAS];
    int n = 0, changed = 0, err = 0, warn = 0;
    int prc = drda_process_response(stmt, reply, cas, &n, &changed, &err, &warn);
    int out = outcome_with_nodata(stmt, prc, err, warn, cas, n, "execute_im");
    if (out < 0) {
        end_work_after(stmt, true);
        return out;
    }
    drda_state(stmt)->prepared_on_server = 1;
    return out;
}

// ---- The commands of the flows

void build_prepare_and_open(Request& r, DrdaStatement* stmt, const TextValue* text) {
    DRDA_TRACE(stmt, LOG_DETAIL, "prepare_and_execute_rs: Issue EXCSAT");
    add_statement_timeout(r, stmt);
    add_prpsqlstt(r, stmt, true);
    r.sqlstt(CP_SQLATTR, cursor_attribute_text(stmt->attrs.cursor_type));
    add_sqlstt(r, stmt, text);
    add_opnqry(r, stmt, true);
}

void build_open(Request& r, DrdaStatement* stmt, const TextValue*) {
    DRDA_TRACE(stmt, LOG_DETAIL, "execute_rs: Issue OPNQRY");
    add_statement_timeout(r, stmt);
    if (!drda_state(stmt)->described) {
        DRDA_TRACE(stmt, LOG_DETAIL, "execute_rs: result set not yet described, piggyback a DSCSQLSTT");
        DdmObject* o = r.command(CP_DSCSQLSTT);
        add_pkgnamcsn(r, o, stmt);
        r.u8(o, CP_TYPSQLDA, 0);
    }
    add_opnqry(r, stmt, false);
}

void build_prepare_and_execute(Request& r, DrdaStatement* stmt, const TextValue* text) {
    DRDA_TRACE(stmt, LOG_DETAIL, "prepare_and_execute: Issue EXCSAT");
    add_statement_timeout(r, stmt);
    add_prpsqlstt(r, stmt, true);
    add_sqlstt(r, stmt, text);
}

void build_execute(Request& r, DrdaStatement* stmt, const TextValue*) {
    DRDA_TRACE(stmt, LOG_DETAIL, "execute_stmt: Issue EXCSQLSTT");
    add_statement_timeout(r, stmt);
}

void build_execute_immediate(Request& r, DrdaStatement* stmt, const TextValue* text) {
    DRDA_TRACE(stmt, LOG_DETAIL, "execute_im: Issue EXCSQLIMM");
    add_statement_timeout(r, stmt);
    DdmObject* o = r.command(CP_EXCSQLIMM);
    add_pkgnamcsn(r, o, stmt);
    r.u8(o, CP_RDBCMTOK, 0xF1);
    if (stmt->attrs.concurrency != SQL_CONCUR_READ_ONLY) r.u8(o, CP_TYPSQLDA, 4);
    add_sqlstt(r, stmt, text);
}

void build_execute_simple(Request& r, DrdaStatement* stmt, const TextValue*) {
    DRDA_TRACE(stmt, LOG_DETAIL, "execute_stmt: Issue EXCSQLSTT");
    DdmObject* o = r.command(CP_EXCSQLSTT);
    add_pkgnamcsn(r, o, stmt);
    r.u8(o, CP_RDBCMTOK, 0xF1);
    r.u8(o, CP_OUTEXP, 0xF1);
    int32_t rows = stmt->sql.param_count > 0 ? parameter_rows(stmt) : 1;
    if (rows > 1) r.u32(o, CP_NBRROW, static_cast<uint32_t>(rows));
}

const Flow flow_b = {"prepare_and_execute_rs", "prepare_and_execute_rs", PHASE_PREPARE_AND_EXECUTE_RS,
                     DAE_PREPARE_AND_EXECUTE_RS, build_prepare_and_open, false, false, true, open_outcome};
const Flow flow_c = {"execute_rs", "execute_stmt", PHASE_EXECUTE_RS, DAE_EXECUTE_RS, build_open,
                     false, false, true, reopen_outcome};
const Flow flow_d = {"prepare_and_execute", "prepare_and_execute", PHASE_PREPARE_AND_EXECUTE,
                     DAE_PREPARE_AND_EXECUTE, build_prepare_and_execute, true, true, false, prepared_outcome};
const Flow flow_e = {"execute_stmt", "execute_stmt", PHASE_EXECUTE_STMT, DAE_PREPARE_AND_EXECUTE, build_execute,
                     true, true, false, executed_outcome};
const Flow flow_f = {"execute_im", "execute_im", PHASE_EXECUTE_IM, DAE_PREPARE_AND_EXECUTE,
                     build_execute_immediate, false, true, false, immediate_outcome};
const Flow flow_g = {"execute_stmt", "execute_stmt", PHASE_NONE, DAE_EXECUTE_STMT_SIMPLE, build_execute_simple,
                     false, false, false, executed_outcome};

}  // namespace

int prepare_and_execute_rs(DrdaStatement* stmt, const TextValue* text, int restart, int op) {
    return run_flow(stmt, flow_b, text, restart, op);
}

int execute_rs(DrdaStatement* stmt, int restart, int op) { return run_flow(stmt, flow_c, nullptr, restart, op); }

int prepare_and_execute(DrdaStatement* stmt, const TextValue* text, int restart, int op) {
    if (stmt->stmt_kind == STMT_SELECT) return prepare_and_execute_rs(stmt, text, restart, op);
    return run_flow(stmt, flow_d, text, restart, op);
}

int execute_stmt(DrdaStatement* stmt, int restart, int op) {
    if (stmt->stmt_kind == STMT_SELECT) return execute_rs(stmt, restart, op);
    return run_flow(stmt, flow_e, nullptr, restart, op);
}

int execute_im(DrdaStatement* stmt, const TextValue* text, int restart, int op) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    // A resumed asynchronous call continues in the flow that started it.
    if (stmt->async_op == op && op != 0) {
        if (st->engine_phase == PHASE_PREPARE_AND_EXECUTE_RS) return prepare_and_execute_rs(stmt, text, restart, op);
        if (st->engine_phase == PHASE_PREPARE_AND_EXECUTE) return prepare_and_execute(stmt, text, restart, op);
    }
    if (stmt->stmt_kind == STMT_SELECT) return prepare_and_execute_rs(stmt, text, restart, op);
    if (stmt->sql.param_count > 0) {
        DRDA_TRACE(stmt, LOG_DETAIL, "execute_im: param count > 0, switching to PREPARE");
        return prepare_and_execute(stmt, text, restart, op);
    }
    // Derby runs EXCSQLIMM as an update and refuses a CALL that returns
    // result sets (X0Y79); a prepared CALL returns them.
    if (is_call(stmt)) {
        DRDA_TRACE(stmt, LOG_DETAIL, "execute_im: CALL, switching to PREPARE");
        return prepare_and_execute(stmt, text, restart, op);
    }
    return run_flow(stmt, flow_f, text, 0, op);
}

int execute_stmt_simple(DrdaStatement* stmt) { return run_flow(stmt, flow_g, nullptr, 0, 0); }

// ---- H and I: describe flows -------------------------------------------------------------

namespace {

const ReplyRules describe_parameter_rules = {"describe_parameters", "DDM: Syntax error describing parameter",
                                             "DDM: Error describing parameter", true, UnknownReply::Trace, "", false};
const ReplyRules describe_result_rules = {"describe_resultset", "DDM: Syntax error describing result set",
                                          "DDM: Error describing result set", true, UnknownReply::Trace, "", false};

bool describe_object(ReplyWalk& w, DdmObject* o, void* context) {
    const bool params = context != nullptr;
    DrdaStatement* stmt = w.stmt;
    switch (o->codepoint) {
    case CP_RSLSETRM:
        if (DdmParam* p = ddm_find_param(o, CP_PKGSNLST))
            drda_extract_pkgnamcsn(stmt, p->data, static_cast<size_t>(p->length));
        return true;
    case CP_SQLDARD: {
        SqlcaRecord ca;
        int rc;
        if (params) {
            rc = drda_decode_sqldard(stmt, o,
                                     stmt->stmt_kind == STMT_CALL_RETURN ? SqldaTarget::ParamsCallReturn
                                                                         : SqldaTarget::Params,
                                     &ca);
        } else {
            shrink_records(stmt->implicit_ird, 0);
            stmt->implicit_ird->count = 0;
            rc = drda_decode_sqldard(stmt, o, SqldaTarget::Columns, &ca);
            if (rc == 0) drda_state(stmt)->described = 1;
        }
        if (rc != 0) w.error = true;
        if (!ca.is_null() && w.n < MAX_SQLCAS) w.cas[w.n++] = std::move(ca);
        return true;
    }
    default: return false;
    }
}

// Reply handling of H and I. `params` selects the parameter description.
int describe_reply(DrdaStatement* stmt, DdmChain* reply, bool params) {
    ReplyWalk w(params ? describe_parameter_rules : describe_result_rules, stmt, stmt, conn_of(stmt));
    w.own = describe_object;
    w.context = params ? stmt : nullptr;
    bool walked = drda_walk_reply(w, reply);
    ddm_chain_free(reply);
    if (!walked) return -1;
    bool warning = false;
    int rules = apply_sqlca_rules(stmt, w.cas, w.n, false, nullptr, &warning);
    if (w.error || rules < 0) return -1;
    return warning ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

}  // namespace

int describe_parameters(DrdaStatement* stmt) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    if (!stmt->sql.prepared_sql) return SQL_NO_DATA;
    DRDA_TRACE(stmt, LOG_DETAIL, "describe_parameters: Issue EXCSAT");
    Request r(&conn_of(stmt)->session);
    add_prpsqlstt(r, stmt, false);
    add_sqlstt(r, stmt, stmt->sql.prepared_sql);
    DdmObject* o = r.command(CP_DSCSQLSTT);
    add_pkgnamcsn(r, o, stmt);
    r.u8(o, CP_TYPSQLDA, 1);
    DdmChain* reply = nullptr;
    int rc = exchange(stmt, &r, 0, PHASE_NONE, "describe_parameters", "describe_parameters", &reply);
    if (rc != 0) return rc;
    // The section now holds a statement prepared without the cursor clause.
    st->prepared_on_server = 0;
    int out = describe_reply(stmt, reply, true);
    if (out >= 0) stmt->params_described = 1;
    return out;
}

int describe_resultset(DrdaStatement* stmt) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    // Describing needs the statement prepared in its section.
    if (!st->prepared_on_server) {
        if (stmt->stmt_kind == STMT_SELECT && stmt->sql.prepared_sql) return prepare_rs(stmt, stmt->sql.prepared_sql);
        return SQL_SUCCESS;
    }
    DRDA_TRACE(stmt, LOG_DETAIL, "describe_resultset: Issue EXCSAT");
    Request r(&conn_of(stmt)->session);
    DdmObject* o = r.command(CP_DSCSQLSTT);
    add_pkgnamcsn(r, o, stmt);
    r.u8(o, CP_TYPSQLDA, 4);
    DdmChain* reply = nullptr;
    int rc = exchange(stmt, &r, 0, PHASE_NONE, "describe_resultset", "describe_resultset", &reply);
    if (rc != 0) return rc;
    int out = describe_reply(stmt, reply, false);
    if (out >= 0) st->prepared_on_server = 1;
    return out;
}

// ---- J: drda_execute_metadata ----------------------------------------------------------------

int drda_process_metadata_response(DrdaStatement* stmt, DdmChain* reply, SqlcaRecord* sqlcas, int* count,
                                   int* error);

int drda_execute_metadata(DrdaStatement* stmt, const char* call_text, const unsigned char* sqldta,
                          size_t sqldta_len) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_execute_metadata: Issue EXCSAT");
    if (stmt->attrs.cursor_type != SQL_CURSOR_FORWARD_ONLY) {
        stmt->attrs.cursor_type = SQL_CURSOR_FORWARD_ONLY;
        stmt->attrs.scrollable = SQL_NONSCROLLABLE;
        stmt->attrs.concurrency = SQL_CONCUR_READ_ONLY;
        stmt->attrs.sensitivity = SQL_INSENSITIVE;
        drda_post_error(stmt, "01S02", __LINE__, nullptr);
    }
    Request r(&conn_of(stmt)->session);
    DdmObject* o = r.command(CP_PRPSQLSTT);
    add_pkgnamcsn(r, o, stmt);
    r.sqlstt(CP_SQLSTT, call_text);
    o = r.command(CP_EXCSQLSTT);
    add_pkgnamcsn(r, o, stmt);
    r.u8(o, CP_RDBCMTOK, 0xF1);
    r.u8(o, CP_OUTEXP, 0xF1);
    r.u32(o, CP_QRYBLKSZ, QUERY_BLOCK_SIZE);
    r.u16(o, CP_MAXBLKEXT, 0xFFFF);
    r.u16(o, CP_MAXRSLCNT, 0xFFFF);
    if (sqldta && sqldta_len) r.object(CP_SQLDTA, sqldta, sqldta_len);
    DdmChain* reply = nullptr;
    int rc = exchange(stmt, &r, 0, PHASE_NONE, "drda_execute_metadata", "drda_execute_metadata", &reply);
    if (rc != 0) return rc;
    before_interpret(stmt, false, true);
    SqlcaRecord cas[MAX_SQLCAS];
    int n = 0, err = 0;
    int prc = drda_process_metadata_response(stmt, reply, cas, &n, &err);
    bool warning = drda_error_count(stmt) > 0;
    int rules = prc < 0 ? -1 : apply_sqlca_rules(stmt, cas, n, false, nullptr, &warning);
    bool error = prc < 0 || err || rules < 0;
    if (!error) {
        st->prepared_on_server = 1;
        st->catalog_kind = 1;
        st->row_count = 0;
        st->row_count_valid = 0;
    }
    end_work_after(stmt, error);
    if (error) return -1;
    return warning ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// ---- CLSQRY ----------------------------------------------------------------------------------

namespace {

const ReplyRules close_rules = {"close_query", "DDM: Syntax Error", "DDM: Error", true, UnknownReply::Stop,
                                "unexpected command (dss not returned)", true};

bool close_object(ReplyWalk& w, DdmObject* o, void*) {
    if (o->codepoint != CP_QRYNOPRM) return false;
    // The server had closed the query already (implicit close at its end):
    // nothing left to close.
    DRDA_TRACE(w.stmt, LOG_DETAIL, "close_query: query not open");
    drda_state(w.stmt)->query_ended = 1;
    return true;
}

}  // namespace

int close_query(DrdaStatement* stmt, const unsigned char qryinsid[8]) {
    DrdaConnection* conn = conn_of(stmt);
    DRDA_TRACE(stmt, LOG_DETAIL, "close_query: Issue CLSQRY");
    DRDA_TRACE(stmt, LOG_DETAIL, "Close QRYINSID[] {%x,%x,%x,%x,%x,%x,%x,%x}", qryinsid[0], qryinsid[1], qryinsid[2],
               qryinsid[3], qryinsid[4], qryinsid[5], qryinsid[6], qryinsid[7]);
    Request r(&conn->session);
    DdmObject* o = r.command(CP_CLSQRY);
    add_pkgnamcsn(r, o, stmt, true);
    r.bytes(o, CP_QRYINSID, qryinsid, 8);
    if (autocommit_on(conn) && conn->in_unit_of_work) r.command(CP_RDBCMM);
    DdmChain* reply = nullptr;
    int rc = exchange(stmt, &r, 0, PHASE_NONE, "close_query", "close_query", &reply);
    if (rc != 0) return -1;
    ReplyWalk w(close_rules, stmt, stmt, conn);
    w.own = close_object;
    bool walked = drda_walk_reply(w, reply);
    ddm_chain_free(reply);
    bool warning = false;
    // A query the server had closed reports "not open" in its SQLCA too.
    int rules = apply_sqlca_rules(stmt, w.cas, w.n, true, nullptr, &warning);
    if (!walked || w.error || rules < 0) return -1;
    return warning ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// ---- Immediate texts of the connection ----------------------------------------------------

const char* drda_isolation_sql(int32_t level) {
    switch (level) {
    case SQL_TXN_READ_UNCOMMITTED: return "SET CURRENT ISOLATION = UR";
    case SQL_TXN_READ_COMMITTED: return "SET CURRENT ISOLATION = CS";
    case SQL_TXN_REPEATABLE_READ: return "SET CURRENT ISOLATION = RS";
    case SQL_TXN_SERIALIZABLE: return "SET CURRENT ISOLATION = RR";
    default: return nullptr;
    }
}

int drda_execute_immediate(DrdaConnection* conn, const char* text) {
    DrdaStatement* stmt = drda_alloc_stmt(conn);
    TextValue* t = text_from_utf8(text);
    if (!stmt || !t) {
        text_free(t);
        if (stmt) drda_free_stmt(stmt, false);
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // A statement of its own: no cursor, no markers, no timeout, synchronous.
    stmt->stmt_kind = STMT_SET;
    stmt->attrs.async_enable = SQL_ASYNC_ENABLE_OFF;
    stmt->attrs.query_timeout = 0;
    stmt->attrs.concurrency = SQL_CONCUR_READ_ONLY;
    DRDA_TRACE(conn, LOG_DETAIL, "execute immediate: %s", text);
    int rc = execute_im(stmt, t, 0, 0);
    drda_move_errors(stmt, conn);
    text_free(t);
    drda_free_stmt(stmt, false);
    if (rc < 0) return SQL_ERROR;
    return rc == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

int drda_set_isolation(DrdaConnection* conn, int32_t level) {
    const char* text = drda_isolation_sql(level);
    if (!text) {
        drda_post_error(conn, "HY024", __LINE__, nullptr);
        return SQL_ERROR;
    }
    const int32_t open_before = conn->in_unit_of_work;
    int rc = drda_execute_immediate(conn, text);
    if (rc == SQL_ERROR) {
        // Refused before anything changed (Derby refuses a new level while a
        // held cursor is open): the transaction is as it was. Under
        // autocommit the failed statement's unit of work has been ended.
        if (!autocommit_on(conn)) conn->in_unit_of_work = open_before;
        return SQL_ERROR;
    }
    // Derby commits the current transaction when it changes the isolation
    // (it sends no ENDUOWRM for that commit without autocommit).
    conn->in_unit_of_work = 0;
    conn->attrs.txn_isolation = level;
    return rc;
}
