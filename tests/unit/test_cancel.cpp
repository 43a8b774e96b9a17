// Cancel over a second connection, against a scripted server.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <thread>

#include "../fixtures/ddm/wire_test_util.h"
#include "../fixtures/fake_server.h"
#include "engine/cancel.h"
#include "drda/dss.h"

namespace {

constexpr uint16_t CP_CMDNSPRM = 0x1250;
const Bytes TOKEN = {0x01, 0x02, 0x03, 0x04, 0xF0, 0xF1, 0x7F, 0x80};

// A connected-looking connection whose unit of work is open, with a token.
struct Env {
    DrdaEnvironment* env = drda_alloc_env();
    DrdaConnection* conn = drda_alloc_conn(env, 3);
    DrdaStatement* stmt = nullptr;
    explicit Env(int port) {
        conn->settings.server = text_from_utf8("127.0.0.1");
        conn->settings.database = text_from_utf8("testdb");
        conn->settings.port = port;
        memcpy(conn->session.server.interrupt_token, TOKEN.data(), TOKEN.size());
        conn->session.server.interrupt_token_len = TOKEN.size();
        conn->in_unit_of_work = 1;
        stmt = drda_alloc_stmt(conn);
    }
    ~Env() { drda_free_env(env); }
    int connection_count() const {
        int n = 0;
        for (DrdaConnection* c = env->connections; c; c = reinterpret_cast<DrdaConnection*>(c->hdr.next)) ++n;
        return n;
    }
};

int closed_port() {
    fake::Server s([](fake::Session&) {});
    return s.port();
}

fake::Bytes ebcdic(const std::string& s) {
    fake::Bytes b(s.begin(), s.end());
    to_ebcdic(b.data(), b.size());
    return b;
}

// What the server saw on one interrupt connection.
struct Seen {
    std::vector<fake::Dss> chain;
    bool read = false;
    bool closed_after_reply = false;
};

// Reads the EXCSAT+INTRDBRQS chain, answers `reply` (nothing when empty),
// and checks that the driver then closes without sending anything more.
fake::Server::Script answer(Seen& seen, fake::Bytes reply) {
    return [&seen, reply](fake::Session& s) {
        seen.read = s.read_chain(seen.chain);
        if (!seen.read) return;
        if (reply.empty()) return;  // hang up without answering
        s.send(reply);
        seen.closed_after_reply = s.peer_closed();
    };
}

const fake::Bytes EXCSATRD = fake::dss(DSS_OBJECT, 1, fake::object(CP_EXCSATRD, {fake::bytes(CP_SRVCLSNM, ebcdic("QDERBY/JVM"))}), true);
fake::Bytes reply_msg(uint16_t cp) { return fake::dss(DSS_REPLY, 2, fake::object(cp, {fake::u16(CP_SVRCOD, 8)})); }

}  // namespace

// The request chain: EXCSAT with the fixed identification in EBCDIC, then
// INTRDBRQS with the token; no logon follows.
TEST(Cancel, AcknowledgedByCmdcmprm) {
    Seen seen;
    fake::Server server(answer(seen, EXCSATRD + reply_msg(CP_CMDCMPRM)));
    ASSERT_TRUE(server.ok());
    Env e(server.port());
    EXPECT_EQ(SQLCancel(e.stmt), SQL_SUCCESS);
    EXPECT_TRUE(diags(e.stmt).empty());
    server.stop();
    EXPECT_EQ(server.accepted(), 1);
    ASSERT_TRUE(seen.read);
    EXPECT_TRUE(seen.closed_after_reply);
    ASSERT_EQ(seen.chain.size(), 2u);

    const fake::Dss& ex = seen.chain[0];
    EXPECT_EQ(ex.type, DSS_REQUEST);
    EXPECT_EQ(ex.correlation, 1);
    EXPECT_EQ(ex.codepoint, CP_EXCSAT);
    EXPECT_TRUE(ex.chained);
    ASSERT_EQ(ex.params.size(), 5u);
    const uint16_t order[] = {CP_EXTNAM, CP_MGRLVLLS, CP_SRVCLSNM, CP_SRVNAM, CP_SRVRLSLV};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(ex.params[i].codepoint, order[i]) << i;
    EXPECT_EQ(ex.params[0].data, ebcdic("KTL VASKEL/" + std::to_string(getpid())));
    EXPECT_EQ(ex.params[1].data, hex("1403 000A 2407 000A 1474 0005 240F 0008 1440 0009 1C08 04B8"));
    EXPECT_EQ(ex.params[2].data, ebcdic("KTL/WIN32"));
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(ex.params[3].data, ebcdic(host));
    EXPECT_EQ(ex.params[4].data, ebcdic("SQL09073"));

    const fake::Dss& in = seen.chain[1];
    EXPECT_EQ(in.type, DSS_REQUEST);
    EXPECT_EQ(in.correlation, 2);
    EXPECT_EQ(in.codepoint, CP_INTRDBRQS);
    ASSERT_EQ(in.params.size(), 1u);
    EXPECT_EQ(in.params[0].codepoint, CP_RDBINTTKN);
    EXPECT_EQ(in.params[0].data, TOKEN);

    EXPECT_EQ(e.connection_count(), 1) << "the background connection is released";
    EXPECT_EQ(e.conn->session.socket, -1) << "the main connection is untouched";
}

// Replies other than CMDCMPRM fail the cancel; only INTTKNRM and a missing
// reply explain themselves with a diagnostic.
TEST(Cancel, OtherReplies) {
    struct Case {
        const char* what;
        fake::Bytes reply;
        const char* state;  // null: no diagnostic
        const char* text;
    } cases[] = {
        {"INTTKNRM", EXCSATRD + reply_msg(CP_INTTKNRM), "HY000", "Interrupt Token Invalid"},
        {"command not supported (Derby)", EXCSATRD + reply_msg(CP_CMDNSPRM), nullptr, nullptr},
        {"EXCSATRD only", fake::dss(DSS_OBJECT, 1, fake::object(CP_EXCSATRD, {})), nullptr, nullptr},
        {"connection closed", {}, "HY000", "unexpected command (dss not returned)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        fake::Server server(answer(seen, c.reply));
        ASSERT_TRUE(server.ok());
        Env e(server.port());
        EXPECT_EQ(SQLCancel(e.stmt), SQL_ERROR);
        server.stop();
        EXPECT_TRUE(seen.read);
        auto d = diags(e.stmt);
        if (!c.state) {
            EXPECT_TRUE(d.empty());
            continue;
        }
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].state, c.state);
        EXPECT_NE(d[0].message.find(c.text), std::string::npos) << d[0].message;
        EXPECT_EQ(e.connection_count(), 1);
    }
}

// Without a token (Derby never sends one), without an open unit of work, or
// when the server cannot be reached, nothing is exchanged.
TEST(Cancel, NothingToSendOrNoServer) {
    {
        Seen seen;
        fake::Server server(answer(seen, reply_msg(CP_CMDCMPRM)));
        Env e(server.port());
        e.conn->session.server.interrupt_token_len = 0;
        EXPECT_EQ(SQLCancel(e.stmt), SQL_ERROR);
        auto d = diags(e.stmt);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].state, "HY018");
        EXPECT_NE(d[0].message.find("Server declined cancel request: Unable to interrupt, no current interrupt token "
                                    "available"),
                  std::string::npos)
            << d[0].message;

        e.conn->in_unit_of_work = 0;
        EXPECT_EQ(SQLCancel(e.stmt), SQL_SUCCESS);
        EXPECT_TRUE(diags(e.stmt).empty()) << "the call clears the statement's diagnostics";
        server.stop();
        EXPECT_EQ(server.accepted(), 0);
    }
    {
        Env e(closed_port());
        EXPECT_EQ(SQLCancel(e.stmt), SQL_ERROR);
        auto d = diags(e.stmt);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].state, "HY018");
        EXPECT_NE(d[0].message.find("failed to connect background connection"), std::string::npos) << d[0].message;
        EXPECT_EQ(e.connection_count(), 1);
    }
}

// The interrupt goes to the server the main connection actually reached,
// not to the first entry of the configured list.
TEST(Cancel, GoesToTheServerInUse) {
    Seen seen;
    fake::Server server(answer(seen, EXCSATRD + reply_msg(CP_CMDCMPRM)));
    Env e(closed_port());  // the configured server does not answer
    WireState* w = drda_wire(&e.conn->session);
    ASSERT_NE(w, nullptr);
    w->connected = true;
    w->server = "127.0.0.1:" + std::to_string(server.port());
    w->port = server.port();
    EXPECT_EQ(drda_cancel(e.stmt), 0);
    server.stop();
    EXPECT_EQ(server.accepted(), 1);
}

// While another thread runs a call on the statement (and holds its api
// lock), SQLCancel does not block and leaves the statement's diagnostics to
// that call.
TEST(Cancel, WhileAnotherThreadHoldsTheStatement) {
    Seen seen;
    fake::Server server(answer(seen, EXCSATRD + reply_msg(CP_INTTKNRM)));
    Env e(server.port());
    drda_post_error(e.stmt, "01000", 1, "posted by the executing call");
    std::atomic<bool> held{false}, done{false};
    std::thread executor([&] {
        LockGuard g(&e.stmt->api_lock);
        held = true;
        while (!done) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_EQ(SQLCancel(e.stmt), SQL_ERROR);
    done = true;
    executor.join();
    server.stop();
    EXPECT_TRUE(seen.read) << "the interrupt was still sent";
    auto d = diags(e.stmt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "01000");
}
