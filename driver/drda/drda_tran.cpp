// Transactions: commit, rollback and the unit-of-work state.
#include "drda_tran.h"

#include <sql.h>

#include <cstring>

#include "../core/handles.h"
#include "drda_ddm.h"
#include "drda_err.h"
#include "drda_sqlca.h"

#define DRDA_MODULE "drda_tran"

namespace {
// At most this many SQLCARDs from one reply are decoded; any beyond the tenth are ignored.
constexpr int MAX_SQLCAS = 10;

// Sends one RDBCMM or RDBRLLBCK and reads the reply; null (diagnostics
// posted) when no reply came.
DdmChain* send_end_of_unit(DrdaConnection* conn, uint16_t command, int correlation) {
    DdmChain* chain = ddm_chain_new(conn);
    DdmObject* cmd = ddm_command_new(command, correlation);
    // Both objects are released before HY001 is posted, so a half-built request is never sent.
    if (!chain || !cmd) {
        ddm_object_free(cmd);
        ddm_chain_free(chain);
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return nullptr;
    }
    ddm_chain_append(chain, cmd);
    int sent = ddm_chain_send(chain);
    ddm_chain_free(chain);
    // The reply is read only when the send returned 0, so a failed send posts the same "dss not
    // returned" error as a missing reply.
    DdmChain* reply = sent == 0 ? ddm_read_reply_wait(conn) : nullptr;
    if (!reply) {
        DRDA_TRACE(conn, LOG_ERROR, "commit_query: unexpected command (dss not returned)");
        drda_post_error(conn, "HY000", __LINE__, "unexpected command (dss not returned)");
    }
    return reply;
}

}  // namespace


// Returns -1 on error, 1 when a warning SQLCA was posted and 0 otherwise; a rollback goes out with
// correlation 0, a commit with correlation 1.
int commit_query(DrdaConnection* conn, int rollback) {
    DRDA_TRACE(conn, LOG_DETAIL, "commit_query: %d:", rollback);
    DdmChain* reply = rollback ? send_end_of_unit(conn, CP_RDBRLLBCK, 0) : send_end_of_unit(conn, CP_RDBCMM, 1);
    if (!reply) return -1;
    SqlcaRecord cas[MAX_SQLCAS];
    int n = 0;
    bool failed = false;
    for (DdmObject* o = reply->objects; o; o = o->next) {
        if (o->codepoint != CP_SQLCARD && o->codepoint != CP_PBSD) {
            // An ENDUOWRM in the reply ends the unit of work, while PBSD objects are skipped
            // without a trace.
            if (o->codepoint == CP_ENDUOWRM)
                conn->in_unit_of_work = 0;
            else
                DRDA_TRACE(conn, LOG_DETAIL, "other command: %x", o->codepoint);
        } else if (o->codepoint == CP_SQLCARD && n < MAX_SQLCAS) {
            if (drda_decode_sqlcard(conn, o, &cas[n]) == 0)
                ++n;
            else
                failed = true;
        }
    }
    ddm_chain_free(reply);
    // A single SQLCARD that fails to decode fails the whole call, and then no SQLCA is posted.
    if (failed) return -1;
    int result = 0;
    for (int i = 0; i < n; ++i) {
        const SqlcaRecord& ca = cas[i];
        if (ca.is_null()) continue;
        // The first negative sqlcode is posted and stops the scan, but warnings posted before it
        // stay posted.
        if (ca.sqlcode < 0) {
            drda_post_sqlca(conn, ca);
            return -1;
        }
        // Sqlcode 100 or state 02000 means no data, which is not reported as a warning.
        if (ca.sqlcode == 100 || strcmp(ca.sqlstate, "02000") == 0) continue;
        // An empty or all-blank state carries no condition, so sqlcode 0 with "     " posts
        // nothing.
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
    // Holds the last statement of the previous batch, and the next pass resumes just after it.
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
        // A full batch may mean more statements remain; with 300 statements, passes of 256 and 44
        // are made.
        if (n < 256) break;
        from = &stmts[n - 1]->hdr;
    }
    return result;
}

int drda_commit(DrdaConnection* conn) {
    if (!conn->connected) return SQL_SUCCESS;
    int rc = commit_query(conn, 0);
    return rc < 0 ? SQL_ERROR : rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

int drda_rollback(DrdaConnection* conn) {
    if (!conn->connected) return SQL_SUCCESS;
    // A failed close is only traced, and the rollback is still sent.
    if (drda_close_all_statements(conn) < 0) DRDA_TRACE(conn, LOG_ERROR, "Failed releasing statements");
    int rc = commit_query(conn, 1);
    return rc < 0 ? SQL_ERROR : rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

void drda_final_rollback(DrdaConnection* conn) {
    DRDA_TRACE(conn, LOG_DETAIL, "execute final");
    // The reply is freed unread, and failures only post diagnostics.
    ddm_chain_free(send_end_of_unit(conn, CP_RDBRLLBCK, 1));
}
