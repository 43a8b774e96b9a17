// TCP transport on the loopback interface only (127.0.0.1 and ::1).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "../fixtures/ddm/wire_test_util.h"

// The next allocation through operator new fails once this is set (the
// transport's server list lives in standard containers). Every form of new
// and delete is replaced, so that they agree on malloc and free.
static std::atomic<bool> g_fail_next_new{false};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// exchange reads and clears the flag in one step, so each setting fails exactly one allocation. A
// zero-byte request is raised to one byte, so malloc is not asked for size 0.
void* allocate(size_t n) {
    if (g_fail_next_new.exchange(false)) return nullptr;
    return std::malloc(n ? n : 1);
}
// The throwing forms turn a null from allocate into std::bad_alloc.
void* operator new(size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
// The nothrow forms pass the null straight back to the caller.
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
// Every delete releases memory with free to match the malloc in allocate. The sized forms ignore
// the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// A listening socket on a loopback address with a kernel-chosen port.
struct Listener {
    // fd stays -1 and port stays 0 when any setup step fails. Tests check this with
    // ASSERT_GE(l.fd, 0), and the IPv6 test skips on it.
    int fd = -1;
    int port = 0;
    explicit Listener(bool v6 = false, int backlog = 16) {
        fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The zeroed storage leaves the port at 0, which makes bind pick a free port.
        sockaddr_storage ss{};
        socklen_t len;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, backlog) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        // getsockname reads back the port the kernel chose, converted from network byte order.
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ~Listener() {
        if (fd >= 0) close(fd);
    }
    // Accepts one pending connection within ms; -1 when none.
    int accept_within(int ms) const {
        // poll waits up to ms for a pending connection. On a timeout or error it returns -1, so
        // accept is never reached and cannot block.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return -1;
        return accept(fd, nullptr, nullptr);
    }
};

// A loopback port on which nothing listens.
int closed_port() {
    // The port is bound and then released when l is destroyed, so a connect to it is normally
    // refused.
    Listener l;
    return l.port;  // closed again when l goes
}

struct Conn {
    // Members are initialised in declaration order, so env exists before conn is allocated from
    // it.
    DrdaEnvironment* env = drda_alloc_env();
    DrdaConnection* conn = drda_alloc_conn(env, 3);
    ~Conn() { drda_free_env(env); }
};

TransportOptions opts(const std::string& servers, int port = 0) {
    TransportOptions o;
    o.servers = servers;
    o.port = port;
    return o;
}

}  // namespace

TEST(Transport, RefusedPortReportsTheOsError) {
    Conn c;
    int port = closed_port();
    // A refused connect leaves the socket at -1 and posts a single 08001 carrying the OS text. The
    // wire object still records the port it tried.
    EXPECT_EQ(drda_conn_open(&c.conn->session, opts("127.0.0.1", port)), DRDA_OPEN_FAILED);
    EXPECT_EQ(c.conn->session.socket, -1);
    auto d = diags(c.conn);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "08001");
    EXPECT_NE(d[0].message.find("OS Error: 'Connection refused'"), std::string::npos) << d[0].message;
    ASSERT_NE(c.conn->session.wire, nullptr);
    EXPECT_FALSE(c.conn->session.wire->connected);
    EXPECT_EQ(c.conn->session.wire->port, port);
}

// A list is tried in order; only the last attempt's diagnostics remain, and
// the entry that answered becomes the server.
TEST(Transport, ServerListSelection) {
    Listener l;
    ASSERT_GE(l.fd, 0);
    int dead = closed_port();
    const std::string refused = "127.0.0.1:" + std::to_string(dead);
    const std::string good = "127.0.0.1:" + std::to_string(l.port);
    {
        Conn c;
        // The refused first entry is passed over, and its diagnostic does not remain once the
        // second entry connects.
        ASSERT_EQ(drda_conn_open(&c.conn->session, opts(refused + "," + good)), 0);
        EXPECT_TRUE(diags(c.conn).empty());
        EXPECT_GE(c.conn->session.socket, 0);
        EXPECT_TRUE(c.conn->session.wire->connected);
        EXPECT_EQ(c.conn->session.wire->server, good);
        EXPECT_EQ(c.conn->session.wire->port, l.port);
        // Accepting on the listener confirms a real TCP connection was made.
        int s = l.accept_within(2000);
        EXPECT_GE(s, 0);
        if (s >= 0) close(s);
        // drda_close resets the socket to -1 and clears the wire.
        drda_close(&c.conn->session);
        EXPECT_EQ(c.conn->session.socket, -1);
        EXPECT_EQ(c.conn->session.wire, nullptr);
    }
    struct Case {
        std::string servers;
        int port;
        const char* last_text;
    };
    // Each case's last_text belongs to the final entry tried. The first case ends on the refused
    // port, so its message is an OS error. The others show that ports 0 and 70000 and an empty
    // host are rejected.
    const Case failing[] = {
        {"127.0.0.1:abc," + refused, 0, "OS Error: '"},
        {refused + ",127.0.0.1:abc", 0, "Failed to extract numeric port from 'abc'"},
        {refused + ",127.0.0.1:0", 0, "Failed to extract numeric port from '0'"},
        {refused + ",127.0.0.1:70000", 0, "Failed to extract numeric port from '70000'"},
        {refused + ",:1527", 0, "Failed to find host address ''"},
    };
    for (const Case& k : failing) {
        SCOPED_TRACE(k.servers);
        Conn c;
        EXPECT_EQ(drda_conn_open(&c.conn->session, opts(k.servers, k.port)), DRDA_OPEN_FAILED);
        auto d = diags(c.conn);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].state, "08001");
        EXPECT_NE(d[0].message.find(k.last_text), std::string::npos) << d[0].message;
    }
}

TEST(Transport, PortChoice) {
    Listener l;
    ASSERT_GE(l.fd, 0);
    // A configured port wins over the entry's port text.
    Conn c;
    // The configured port replaces the 1 written in the entry.
    ASSERT_EQ(drda_conn_open(&c.conn->session, opts("127.0.0.1:1", l.port)), 0);
    EXPECT_EQ(c.conn->session.wire->port, l.port);
    // '*' also separates the port.
    Conn d;
    ASSERT_EQ(drda_conn_open(&d.conn->session, opts("127.0.0.1*" + std::to_string(l.port))), 0);
    EXPECT_EQ(d.conn->session.wire->port, l.port);
    // No port anywhere: 1527 (whatever answers there).
    Conn e;
    // The result is ignored because nothing need listen on 1527; only the port chosen is checked.
    drda_conn_open(&e.conn->session, opts("127.0.0.1"));
    EXPECT_EQ(e.conn->session.wire->port, DRDA_DEFAULT_PORT);
}

TEST(Transport, Ipv6Loopback) {
    Listener l(true);
    if (l.fd < 0) GTEST_SKIP() << "no IPv6 loopback";
    // Both the bare and the bracketed IPv6 forms take '*' as the port separator.
    for (const std::string& entry : {"::1*" + std::to_string(l.port), "[::1]*" + std::to_string(l.port)}) {
        SCOPED_TRACE(entry);
        Conn c;
        TransportOptions o = opts(entry);
        o.ipv6 = true;
        ASSERT_EQ(drda_conn_open(&c.conn->session, o), 0) << (diags(c.conn).empty() ? "" : diags(c.conn)[0].message);
        EXPECT_EQ(c.conn->session.wire->port, l.port);
        int s = l.accept_within(2000);
        EXPECT_GE(s, 0);
        if (s >= 0) close(s);
    }
    // Without '*' the whole entry is the address and the configured port is used.
    Conn c;
    TransportOptions o = opts("::1", l.port);
    o.ipv6 = true;
    EXPECT_EQ(drda_conn_open(&c.conn->session, o), 0);
}

TEST(Transport, EncryptWithoutTlsSendsNothing) {
    Listener l;
    ASSERT_GE(l.fd, 0);
    Conn c;
    TransportOptions o = opts("127.0.0.1", l.port);
    o.encrypt = true;
    // Encryption without TLS support fails before any connect, so accept_within finds nothing.
    EXPECT_EQ(drda_conn_open(&c.conn->session, o), DRDA_OPEN_FAILED);
    auto d = diags(c.conn);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "08001");
    EXPECT_NE(d[0].message.find("TLS is not available in this build"), std::string::npos);
    EXPECT_EQ(l.accept_within(200), -1) << "no connection was made";
    EXPECT_EQ(c.conn->session.socket, -1);
}

// A listener whose backlog is full drops new SYNs, so the connect hangs
// until the login timeout.
TEST(Transport, LoginTimeoutAgainstAFullBacklog) {
    // Backlog 0 and four nonblocking fillers fill the accept queue. The fillers' connect results
    // are ignored.
    Listener l(false, 0);
    ASSERT_GE(l.fd, 0);
    std::vector<int> fillers;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(l.port));
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    Conn c;
    TransportOptions o = opts("127.0.0.1", l.port);
    // A one-second login timeout is expected to end the connect between 900 and 3000 milliseconds,
    // with HYT01.
    o.login_timeout = 1;
    auto t0 = std::chrono::steady_clock::now();
    int rc = drda_conn_open(&c.conn->session, o);
    auto took = std::chrono::steady_clock::now() - t0;
    for (int fd : fillers) close(fd);
    // Some kernels accept beyond the backlog; the test skips rather than fails.
    if (rc == 0) GTEST_SKIP() << "the kernel accepted beyond the backlog";
    auto d = diags(c.conn);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "HYT01");
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_EQ(c.conn->session.socket, -1);
}

TEST(Transport, SendReceiveAndProbe) {
    WirePair w;
    unsigned char buf[16];
    // Timed wait expires: -2, nothing posted.
    EXPECT_EQ(drda_conn_recv(&w.conn->session, buf, sizeof buf, 100), DRDA_IO_TIMEOUT);
    EXPECT_TRUE(diags(w.conn).empty());
    EXPECT_FALSE(drda_conn_poll(&w.conn->session));
    w.feed(hex("0102"));
    EXPECT_TRUE(drda_conn_poll(&w.conn->session));
    EXPECT_TRUE(drda_conn_poll(&w.conn->session)) << "the probe consumes nothing";
    // The two fed bytes are still there after two probes.
    EXPECT_EQ(drda_conn_recv(&w.conn->session, buf, sizeof buf, 100), 2);

    EXPECT_EQ(drda_conn_send(&w.conn->session, "abc", 3), 3);
    EXPECT_EQ(w.drain(), hex("616263"));

    // Orderly shutdown: the probe says "go read", and the read reports it.
    w.end_stream();
    EXPECT_TRUE(drda_conn_poll(&w.conn->session));
    // After the peer's shutdown, a read with timeout 0 returns DRDA_IO_ERROR with 08S01.
    EXPECT_EQ(drda_conn_recv(&w.conn->session, buf, sizeof buf, 0), DRDA_IO_ERROR);
    auto d = diags(w.conn);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "08S01");
    EXPECT_NE(d[0].message.find("read failed (peer shutdown)"), std::string::npos);

    // A send to a closed peer fails without a SIGPIPE.
    close(w.peer);
    w.peer = -1;
    EXPECT_EQ(drda_conn_send(&w.conn->session, "abc", 3), DRDA_IO_ERROR);
    EXPECT_EQ(diags(w.conn).back().state, "08S01");
    EXPECT_NE(diags(w.conn).back().message.find("send failed"), std::string::npos);
}

// Running out of memory while opening is reported as such (HY001), as
// everywhere else, not as a general error.
TEST(Transport, OutOfMemoryWhileOpeningIsHY001) {
    Conn c;
    // The wire is created beforehand, so the flagged allocation is one made inside drda_conn_open.
    ASSERT_NE(drda_wire(&c.conn->session), nullptr);
    TransportOptions o = opts("127.0.0.1,127.0.0.2", 1527);
    g_fail_next_new = true;
    int rc = drda_conn_open(&c.conn->session, o);
    // The flag is cleared in case the open made no allocation, so a later allocation does not
    // fail.
    g_fail_next_new = false;
    EXPECT_EQ(rc, DRDA_OPEN_FAILED);
    auto d = diags(c.conn);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "HY001");
}
