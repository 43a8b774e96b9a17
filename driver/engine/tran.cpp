// Transactions: commit, rollback and the unit-of-work state.
#include "engine/tran.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "engine/handles.h"
#include "drda/dss.h"
#include "drda/logon.h"
#include "drda/transport.h"
#include "engine/settings.h"
#include "engine/exec.h"
#include "drda/request.h"
#include "engine/diagnostics.h"
#include "drda/sqlca.h"

#define DRDA_MODULE "drda_tran"

namespace {

// Sends one RDBCMM or RDBRLLBCK and reads the reply; null (diagnostics
// posted) when no reply came.
DdmChain* send_end_of_unit(DrdaConnection* conn, uint16_t command, int correlation) {
    Request r(&conn->session);
    r.command_at(command, correlation);
    return drda_request_reply(r, "commit_query");
}

}  // namespace


namespace {
const ReplyRules end_of_unit_rules = {"commit_query", "DDM: Syntax Error", "DDM: Error", false, UnknownReply::Trace,
                                      "", false};
}  // namespace

// Once the reply has been walked, its SQLCAs are scanned: a negative SQLCODE posts and fails at
// once; SQLCODE 100 or state 02000 is skipped; any other non-blank state is posted as a warning
// and sets the result to 1.
int commit_query(DrdaConnection* conn, int rollback) {
    DRDA_TRACE(conn, LOG_DETAIL, "commit_query: %d:", rollback);
    DdmChain* reply = rollback ? send_end_of_unit(conn, CP_RDBRLLBCK, 0) : send_end_of_unit(conn, CP_RDBCMM, 1);
    if (!reply) return -1;
    ReplyWalk w(end_of_unit_rules, conn, nullptr, conn);
    bool walked = drda_walk_reply(w, reply);
    ddm_chain_free(reply);
    // A refused commit (SQLERRRM, ABNUOWRM) or a malformed SQLCA is a failure.
    if (!walked || w.error) return -1;
    int result = 0;
    for (int i = 0; i < w.n; ++i) {
        const SqlcaRecord& ca = w.cas[i];
        if (ca.is_null()) continue;
        if (ca.sqlcode < 0) {
            drda_post_sqlca(conn, ca);
            return -1;
        }
        if (ca.sqlcode == 100 || strcmp(ca.sqlstate, "02000") == 0) continue;
        // An empty state or five spaces counts as no information.
        if (ca.sqlstate[0] && strcmp(ca.sqlstate, "     ") != 0) {
            drda_post_sqlca(conn, ca);
            result = 1;
        }
    }
    return result;
}

int drda_close_all_statements(DrdaConnection* conn) {
    DRDA_TRACE(conn, LOG_DETAIL, "closing all child statements");
    // The list is copied first: closing a statement talks to the server and
    // must not hold the child-list lock meanwhile.
    DrdaStatement* stmts[256];
    int result = 0;
    HandleHeader* from = nullptr;
    for (;;) {
        int n = 0;
        {
            LockGuard g(&conn->child_lock);
            HandleHeader* c = conn->children;
            if (from) {
                while (c && c != from) c = c->next;
                if (c) c = c->next;
            }
            for (; c && n < 256; c = c->next) {
                if (c->tag == DRDA_STATEMENT_HANDLE) stmts[n++] = reinterpret_cast<DrdaStatement*>(c);
            }
        }
        for (int i = 0; i < n; ++i) {
            DRDA_TRACE(conn, LOG_DETAIL, "closing %p", stmts[i]);
            if (drda_close_stmt(stmts[i]) < 0) result = -1;
        }
        // A batch smaller than 256 means the list is exhausted; exactly 256 forces another pass,
        // which may be empty.
        if (n < 256) break;
        from = &stmts[n - 1]->hdr;
    }
    return result;
}

int drda_commit(DrdaConnection* conn) {
    // Without a connection there is nothing to commit, and the call succeeds.
    if (!conn->connected) return SQL_SUCCESS;
    int rc = commit_query(conn, 0);
    return rc < 0 ? SQL_ERROR : rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

int drda_rollback(DrdaConnection* conn) {
    if (!conn->connected) return SQL_SUCCESS;
    // A close failure is only traced; the rollback is still sent.
    if (drda_close_all_statements(conn) < 0) DRDA_TRACE(conn, LOG_ERROR, "Failed releasing statements");
    int rc = commit_query(conn, 1);
    return rc < 0 ? SQL_ERROR : rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

void drda_final_rollback(DrdaConnection* conn) {
    DRDA_TRACE(conn, LOG_DETAIL, "execute final");
    ddm_chain_free(send_end_of_unit(conn, CP_RDBRLLBCK, 1));
}

int drda_disconnect(DrdaConnection* conn) {
    // A connection whose stream broke off has no transaction left: the
    // server rolled it back when the connection went.
    const bool broken = drda_conn_is_broken(&conn->session);
    // Only a live connection under autocommit gets here; with autocommit off, an open unit of work
    // falls through to the 25000 refusal below.
    if (conn->in_unit_of_work && !broken && conn->attrs.autocommit == SQL_AUTOCOMMIT_ON) {
        // Under autocommit only open cursors keep a unit of work open:
        // closing them commits it, as closing each cursor would.
        DRDA_TRACE(conn, LOG_DETAIL, "closing the cursors left open under autocommit");
        if (drda_close_all_statements(conn) < 0) DRDA_TRACE(conn, LOG_ERROR, "Failed releasing statements");
        // Closing the cursors may already end the unit of work, so the commit is sent only when it
        // is still open.
        if (conn->in_unit_of_work && commit_query(conn, 0) < 0) return SQL_ERROR;
        conn->in_unit_of_work = 0;
    }
    if (conn->in_unit_of_work && !broken) {
        DRDA_TRACE(conn, LOG_ERROR, "unit of work open");
        drda_post_error(conn, "25000", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (conn->connected) {
        // A broken stream gets no rollback; the transport is closed all the same.
        if (!broken) drda_final_rollback(conn);
        drda_conn_close(&conn->session);
        conn->connected = 0;
    }
    // drda_close runs even when the connection was never connected, so every disconnect resets the
    // same state.
    drda_close(&conn->session);
    settings_reset_after_disconnect(conn);
    server_info_reset(&conn->session.server);
    conn->in_unit_of_work = 0;
    // The login timeout goes back to 0 for the next connect.
    conn->attrs.login_timeout = 0;
    return SQL_SUCCESS;
}

int drda_end_tran(int16_t handle_type, void* handle, int16_t completion_type) {
    // Both the declared handle type and the handle's own tag must say connection.
    if (handle_type != SQL_HANDLE_DBC || handle_tag(handle) != DRDA_CONNECTION_HANDLE) {
        DRDA_TRACE(static_cast<HandleHeader*>(handle), LOG_ERROR, "connection type not SQL_HANDLE_DBC");
        drda_post_error(handle, "HY000", __LINE__, "connection type not SQL_HANDLE_DBC");
        return SQL_ERROR;
    }
    DrdaConnection* conn = static_cast<DrdaConnection*>(handle);
    LockGuard lock(&conn->api_lock);
    int rc;
    // Under autocommit the call succeeds without traffic, whatever the completion type, even one
    // that is neither commit nor rollback.
    if (conn->attrs.autocommit == SQL_AUTOCOMMIT_ON) {
        DRDA_TRACE(conn, LOG_DETAIL, "Autocommit on, no work to do");
        rc = SQL_SUCCESS;
    } else if (completion_type == SQL_COMMIT) {
        rc = drda_commit(conn);
    } else if (completion_type == SQL_ROLLBACK) {
        rc = drda_rollback(conn);
    } else {
        drda_post_error(conn, "HY000", __LINE__, "completion type not SQL_COMMIT/SQL_ROLLBACK");
        rc = SQL_ERROR;
    }
    DRDA_TRACE(conn, LOG_DETAIL, "SQLEndTran: return value=%d", rc);
    return rc;
}
