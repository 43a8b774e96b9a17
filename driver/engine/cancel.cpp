// Interrupting a running statement over a second, short-lived connection.
#include "engine/cancel.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include <sql.h>

#include "drda/transport.h"
#include "drda/dss.h"
#include "drda/request.h"
#include "engine/diagnostics.h"
#include "engine/settings.h"

#define DRDA_MODULE "drda_cancel"

namespace {

constexpr const char* CANCEL_SRVCLSNM = "KTL/WIN32";
constexpr const char* CANCEL_SRVRLSLV = "SQL09073";

// EXCSAT of the interrupt connection: its names always in EBCDIC.
void add_excsat(Request& r) {
    DdmObject* o = r.command(CP_EXCSAT);
    char extnam[64];
    drda_format(extnam, sizeof extnam, "KTL VASKEL/%d", static_cast<int>(current_process_id()));
    unsigned char levels[24];
    const uint16_t mgr[6][2] = {{CP_AGENT, 10}, {CP_SQLAM, 10}, {CP_CMNTCPIP, 5},
                                {CP_RDB, 8},    {CP_SECMGR, 9}, {CP_UNICODEMGR, 1208}};
    for (int i = 0; i < 6; ++i) {
        put_u16_be(levels + 4 * i, mgr[i][0]);
        put_u16_be(levels + 4 * i + 2, mgr[i][1]);
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    r.chars(o, CP_EXTNAM, extnam, true);
    r.bytes(o, CP_MGRLVLLS, levels, sizeof levels);
    r.chars(o, CP_SRVCLSNM, CANCEL_SRVCLSNM, true);
    r.chars(o, CP_SRVNAM, host, true);
    r.chars(o, CP_SRVRLSLV, CANCEL_SRVRLSLV, true);
}

struct ConnDeleter {
    void operator()(DrdaConnection* c) const {
        drda_conn_close(&c->session);
        drda_free_conn(c, false);
    }
};
using ConnPtr = std::unique_ptr<DrdaConnection, ConnDeleter>;

struct ChainDeleter {
    void operator()(DdmChain* c) const { ddm_chain_free(c); }
};
using ChainPtr = std::unique_ptr<DdmChain, ChainDeleter>;

// Where the background connection goes: the server entry and port that the
// main connection actually reached (with a server list or client load
// balancing the configured list could lead elsewhere, where the token means
// nothing), else the configured ones.
TransportOptions cancel_target(const DrdaConnection* main, const DrdaConnection* bg) {
    TransportOptions o;
    if (main->session.wire && main->session.wire->connected && !main->session.wire->server.empty()) {
        o.servers = main->session.wire->server;
        o.port = main->session.wire->port;
    } else {
        char* s = text_to_utf8(bg->settings.server);
        o.servers = s ? s : "";
        free(s);
        o.port = bg->settings.port;
    }
    o.ipv6 = bg->settings.ipv6 > 0;
    o.client_lb = false;
    o.rcvbuffer = bg->settings.rcvbuffer > 0 ? bg->settings.rcvbuffer : 0;
    o.login_timeout = main->attrs.login_timeout > 0 ? main->attrs.login_timeout : 0;
    o.encrypt = false;  // the interrupt connection is always plain TCP
    return o;
}

int cancel(DrdaStatement* stmt, bool post) {
    DrdaConnection* conn = conn_of(stmt);
    auto fail = [&](const char* state, int line, const char* text) {
        if (post) drda_post_error(stmt, state, line, text);
        return -1;
    };
    size_t token_len = conn ? conn->session.server.interrupt_token_len : 0;
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_cancel: interrupt token len %d", static_cast<int>(token_len));
    if (token_len == 0 || token_len > RDBINTTKN_MAX) {
        DRDA_TRACE(stmt, LOG_ERROR, "drda_cancel: no interrupt token");
        return fail("HY018", __LINE__, "Unable to interrupt, no current interrupt token available");
    }
    DrdaEnvironment* env = env_of(conn);
    ConnPtr bg(env ? drda_alloc_conn(env, conn->odbc_behaviour) : nullptr);
    if (!bg) {
        DRDA_TRACE(stmt, LOG_ERROR, "drda_cancel: failed to create background connection");
        return fail("HY018", __LINE__, "Unable to interrupt, failed to create background connection");
    }
    drda_copy_connection_settings(bg.get(), conn);
    if (drda_conn_open(&bg->session, cancel_target(conn, bg.get())) != 0) {
        DRDA_TRACE(stmt, LOG_ERROR, "drda_cancel: failed to connect background connection");
        return fail("HY018", __LINE__, "Unable to interrupt, failed to connect background connection");
    }

    Request r(&bg->session);
    add_excsat(r);
    DdmObject* intr = r.command(CP_INTRDBRQS);
    r.bytes(intr, CP_RDBINTTKN, conn->session.server.interrupt_token, token_len);
    if (!r.ok()) {
        DRDA_TRACE(stmt, LOG_ERROR, "drda_cancel: failed to build the interrupt request");
        return fail("HY001", __LINE__, nullptr);
    }
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_cancel: Send EXCSAT");
    if (r.send() != 0) {
        DRDA_TRACE(stmt, LOG_ERROR, "drda_cancel: failed to send the interrupt request");
        return fail("HY018", __LINE__, "Unable to interrupt, failed to send interrupt request");
    }

    ChainPtr reply(ddm_read_reply_wait(&bg->session));
    // Done with the server whatever it said: no logon ever runs here.
    drda_conn_close(&bg->session);
    if (!reply) {
        DRDA_TRACE(stmt, LOG_ERROR, "drda_cancel: unexpected command (dss not returned)");
        return fail("HY000", __LINE__, "unexpected command (dss not returned)");
    }
    bool acknowledged = false;
    for (const DdmObject* o = reply->objects; o; o = o->next) {
        if (o->codepoint == CP_EXCSATRD) {
            DRDA_TRACE(stmt, LOG_DETAIL, "EXCSATRD");
        } else if (o->dss_type != DSS_REPLY) {
            DRDA_TRACE(stmt, LOG_ERROR, "other object: %x", static_cast<unsigned>(o->codepoint));
        } else if (o->codepoint == CP_CMDCMPRM) {
            DRDA_TRACE(stmt, LOG_DETAIL, "CMDCMPRM");
            acknowledged = true;
        } else if (o->codepoint == CP_INTTKNRM) {
            DRDA_TRACE(stmt, LOG_ERROR, "INTTKNRM");
            if (post) drda_post_error(stmt, "HY000", __LINE__, "Interrupt Token Invalid");
        } else {
            DRDA_TRACE(stmt, LOG_ERROR, "other command: %x", static_cast<unsigned>(o->codepoint));
        }
    }
    return acknowledged ? 0 : -1;
}

}  // namespace

int drda_cancel(DrdaStatement* stmt, bool post_diagnostics) {
    if (!stmt) return -1;
    try {
        return cancel(stmt, post_diagnostics);
    } catch (...) {
        // Out of memory for the server text.
        if (post_diagnostics) drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
}

int drda_cancel_stmt(DrdaStatement* stmt) {
    DrdaConnection* conn = conn_of(stmt);
    // While another thread runs a call on the statement, that call owns
    // the statement's diagnostics: they are neither cleared nor posted
    // to here (the trace still records the outcome). Otherwise the
    // statement is held for the short cancel exchange so that no call
    // starts on it meanwhile.
    std::unique_lock<std::recursive_mutex> idle(stmt->api_lock.m, std::try_to_lock);
    const bool own_diagnostics = idle.owns_lock();
    if (own_diagnostics) drda_clear_errors(stmt);
    if (drda_note_cancel(stmt)) return SQL_SUCCESS;
    if (!conn || !conn->in_unit_of_work) {
        DRDA_TRACE(stmt, LOG_DETAIL, "SQLCancel: no unit of work open, nothing to cancel");
        return SQL_SUCCESS;
    }
    return drda_cancel(stmt, own_diagnostics) == 0 ? SQL_SUCCESS : SQL_ERROR;
}
