// The logon of an ODBC connection.
#define DRDA_MODULE "drda_logon"

#include "engine/connect.h"

#include <sql.h>

#include <cstdlib>
#include <vector>

#include "drda/logon.h"
#include "drda/tls.h"
#include "drda/transport.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "engine/handles.h"

namespace {


// Copies the connection settings into a logon request: integer switches count as on only when
// greater than zero, empty text settings become empty strings, and a negative receive buffer or
// login timeout is sent as 0.
LogonRequest logon_request(const DrdaConnection* conn) {
    const ConnSettings& s = conn->settings;
    LogonRequest rq;
    rq.transport.servers = text_length(s.server) > 0 ? text_utf8(s.server) : std::string();
    rq.transport.port = s.port;
    rq.transport.ipv6 = s.ipv6 > 0;
    rq.transport.client_lb = s.client_lb > 0;
    rq.transport.rcvbuffer = s.rcvbuffer > 0 ? s.rcvbuffer : 0;
    rq.transport.login_timeout = conn->attrs.login_timeout > 0 ? conn->attrs.login_timeout : 0;
    rq.transport.encrypt = s.encrypt > 0;
    // TLS options are filled only for an encrypted transport; the TLS context stays null when the
    // connection has no environment.
    if (rq.transport.encrypt) {
        TlsOptions& tls = rq.transport.tls;
        rq.transport.start_tls = drda_ssl_connect;
        const DrdaEnvironment* env = env_of(conn);
        tls.context = env ? env->tls_context : nullptr;
        auto path = [](const TextValue* t) { return text_length(t) > 0 ? text_utf8(t) : std::string(); };
        tls.certificate_file = path(s.certificate_file);
        tls.private_key_file = path(s.private_key_file);
        tls.entropy = path(s.entropy);
        tls.cypher = path(s.cypher);
        tls.trust_server_certificate = s.trust_server_certificate > 0;
        tls.verify_server_name = s.verify_server_name > 0;
    }
    rq.database = s.database;
    rq.user = s.user;
    rq.password = s.password;
    rq.enclogin = s.enclogin > 0;
    rq.aes = s.aes > 0;
    rq.entropy = text_length(s.entropy) > 0 ? text_utf8(s.entropy) : std::string();
    return rq;
}

}  // namespace

int drda_connect(DrdaConnection* conn) {
    conn->session.owner = conn;
    std::vector<SqlcaRecord> refusal;
    int rc;
    // An allocation failure during the logon closes the half-open session and is reported as HY001
    // with rc -1.
    try {
        rc = drda_logon(&conn->session, logon_request(conn), &refusal);
    } catch (const std::bad_alloc&) {
        drda_conn_close(&conn->session);
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        rc = -1;
    }
    // Refusal SQLCAs are posted in every case, including after a logon that returned 0.
    for (const SqlcaRecord& ca : refusal) drda_post_sqlca(conn, ca);
    if (rc != 0) {
        conn->connected = 0;
        return SQL_ERROR;
    }
    conn->connected = 1;
    // A fresh session starts outside a unit of work and with no statement timeout sent yet.
    conn->in_unit_of_work = 0;
    conn->stmt_timeout_sent = 0;
    // An isolation level the application chose before connecting. A session
    // that cannot run at it is not handed over as if it did.
    if (conn->attrs.txn_isolation_set && conn->attrs.txn_isolation != conn->session.server.isolation) {
        DRDA_TRACE(conn, LOG_DETAIL, "drda_connect: applying txn isolation %d", conn->attrs.txn_isolation);
        // If the isolation cannot be set, the session is closed and the flags are reset, so
        // SQL_ERROR leaves the connection unconnected.
        if (drda_set_isolation(conn, conn->attrs.txn_isolation) == SQL_ERROR) {
            drda_conn_close(&conn->session);
            conn->connected = 0;
            conn->in_unit_of_work = 0;
            return SQL_ERROR;
        }
    }
    return SQL_SUCCESS;
}
