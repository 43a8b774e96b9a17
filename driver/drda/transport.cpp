// TCP transport: server selection, socket set-up, send and receive.
#define DRDA_MODULE "drda_conn"

#include "drda/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "base/report.h"

namespace {

// True when any report flag is set for the owner; the IPv6 open uses it to skip formatting the
// address text when nothing would be traced.
bool traced(const DrdaSession* session) { return session && report_flags(session->owner) != 0; }

// The system's text for an error number (thread-safe).
const char* os_error_text(int err, char* buf, size_t size) {
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // The GNU form returns the text itself, which may be a static string rather than buf, so the
    // returned pointer must be used, not buf.
    return strerror_r(err, buf, size);
#else
    // The XSI form fills buf and returns non-zero on failure; the number is then written in its
    // place, so the caller always gets readable text.
    if (strerror_r(err, buf, size) != 0) snprintf(buf, size, "error %d", err);
    return buf;
#endif
}

// Reads the current flags and changes only O_NONBLOCK, keeping the others; false when either fcntl
// call fails.
bool set_nonblocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// Each option is applied on its own, and a refusal is only traced: the connect goes ahead with the
// system defaults for that option.
void apply_socket_options(DrdaSession* session, int fd, const TransportOptions& o) {
    if (o.rcvbuffer > 0) {
        int v = o.rcvbuffer;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof v) != 0)
            DRDA_TRACE(session->owner, LOG_DETAIL, "setting SO_RCVBUF - FAILED!!!");
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        DRDA_TRACE(session->owner, LOG_DETAIL, "setting SO_KEEPALIVE - FAILED!!!");
    // Lingering on for 10 seconds makes close wait up to that long for unsent data to leave,
    // instead of returning at once.
    linger lg{1, 10};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0)
        DRDA_TRACE(session->owner, LOG_DETAIL, "setting SO_LINGER - FAILED!!!");
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        DRDA_TRACE(session->owner, LOG_DETAIL, "setting TCP_NODELAY - FAILED!!!");
    // The server writes some replies in two pieces, and its Nagle algorithm
    // holds the second until the first is acknowledged; a delayed
    // acknowledgement here would stall each such reply by 40 ms. Linux
    // leaves quick-acknowledgement mode on its own, so it is set again
    // whenever the rest of a reply is awaited (set_quickack).
    if (setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on) != 0)
        DRDA_TRACE(session->owner, LOG_DETAIL, "setting TCP_QUICKACK - FAILED!!!");
}

// Acknowledge what arrives at once (see apply_socket_options). A socket that
// refuses the option (not TCP) is not asked again.
void set_quickack(DrdaSession* session, WireState* w) {
    // The flag is cleared by each fresh open, so a new socket is asked again.
    if (!w || w->no_quickack) return;
    int on = 1;
    if (setsockopt(session->socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on) != 0) w->no_quickack = true;
}

// `line` is the caller's __LINE__, so the diagnostic points at the failing step rather than at
// this helper.
void post_os_error(DrdaSession* session, int line, int err) {
    char buf[256];
    drda_post_error(session->owner, "08001", line, "OS Error: '%s'", os_error_text(err, buf, sizeof buf));
}

// Connects fd to addr, with the login timeout when one is set. Returns 0 or
// -3 (posted).
int connect_socket(DrdaSession* session, int fd, const sockaddr* addr, socklen_t len, int login_timeout) {
    // With a login timeout the connect is made non-blocking so its wait can be bounded by poll;
    // without one it blocks for as long as the system allows.
    if (login_timeout > 0) {
        DRDA_TRACE(session->owner, LOG_DETAIL, "Setting timeout to %d sec", login_timeout);
        // When the switch fails, the connect below simply blocks, and nb keeps blocking mode from
        // being "restored" on a socket that never left it.
        bool nb = set_nonblocking(fd, true);
        if (!nb) DRDA_TRACE(session->owner, LOG_DETAIL, "setting FIONBIO - FAILED!!!");
        if (connect(fd, addr, len) != 0) {
            int err = errno;
            // EINPROGRESS is the normal answer of a non-blocking connect; EINTR also leaves the
            // attempt running, so both go on to the wait.
            if (err != EINPROGRESS && err != EINTR) {
                post_os_error(session, __LINE__, err);
                return DRDA_OPEN_FAILED;
            }
            // Seconds become milliseconds, clamped so the product stays within int: 30 becomes
            // 30000, while anything above 2147483 becomes INT32_MAX.
            int rc = drda_wait_fd(fd, POLLOUT, login_timeout > INT32_MAX / 1000 ? INT32_MAX : login_timeout * 1000);
            if (rc == 0) {
                DRDA_TRACE(session->owner, LOG_DETAIL, "Timeout on connecting");
                drda_post_error(session->owner, "HYT01", __LINE__, nullptr);
                return DRDA_OPEN_FAILED;
            }
            if (rc < 0) {
                post_os_error(session, __LINE__, errno);
                return DRDA_OPEN_FAILED;
            }
            // A writable socket only says the attempt ended; SO_ERROR tells whether it ended in a
            // connection or a refusal.
            int soerr = 0;
            socklen_t sl = sizeof soerr;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0) soerr = errno;
            if (soerr != 0) {
                post_os_error(session, __LINE__, soerr);
                return DRDA_OPEN_FAILED;
            }
        }
        // The socket goes back to blocking mode, which the plain receive relies on after its poll;
        // a failure here is only traced.
        if (nb && !set_nonblocking(fd, false)) DRDA_TRACE(session->owner, LOG_DETAIL, "resetting FIONBIO - FAILED!!!");
        return 0;
    }
    if (connect(fd, addr, len) == 0) return 0;
    int err = errno;
    // A blocking connect interrupted by a signal keeps going in the kernel, so its outcome is
    // waited for without limit and read from SO_ERROR.
    if (err == EINTR) {
        // The connect goes on in the background; wait for its outcome.
        if (drda_wait_fd(fd, POLLOUT, 0) < 0) {
            post_os_error(session, __LINE__, errno);
            return DRDA_OPEN_FAILED;
        }
        socklen_t sl = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &sl) != 0) err = errno;
        if (err == 0) return 0;
    }
    post_os_error(session, __LINE__, err);
    return DRDA_OPEN_FAILED;
}

// Creates, configures and connects a socket, then starts TLS when asked.
// On success the descriptor is the connection's.
int open_socket(DrdaSession* session, int family, const sockaddr* addr, socklen_t len,
                const TransportOptions& o, const std::string& host) {
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs the process executes.
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        drda_post_error(session->owner, "08001", __LINE__, "Failed to create socket");
        return DRDA_OPEN_FAILED;
    }
    apply_socket_options(session, fd, o);
    // On failure the descriptor is closed here and session->socket is left untouched, so the
    // caller can try the next server.
    if (connect_socket(session, fd, addr, len, o.login_timeout) != 0) {
        close(fd);
        return DRDA_OPEN_FAILED;
    }
    WireState* w = drda_wire(session);
    if (!w) {
        close(fd);
        drda_post_error(session->owner, "HY001", __LINE__, nullptr);
        return DRDA_OPEN_FAILED;
    }
    // The socket is installed before TLS starts, because the handshake works on session->socket
    // and drda_conn_close must be able to close it on failure.
    session->socket = fd;
    // A fresh connection starts in step and may try TCP_QUICKACK again, whatever the previous
    // connection left.
    w->broken = false;
    w->no_quickack = false;
    if (o.encrypt) {
        // drda_conn_open refuses this case earlier, but the per-entry opens can be called
        // directly, so it is checked again before any TLS use.
        if (!o.start_tls) {
            drda_conn_close(session);
            drda_post_error(session->owner, "08001", __LINE__, "TLS is not available in this build");
            return DRDA_OPEN_FAILED;
        }
        if (o.start_tls(session, o, host) != 0) {
            drda_conn_close(session);
            return DRDA_OPEN_FAILED;
        }
    }
    // Connected is set only after the TLS handshake, if any, has succeeded.
    w->connected = true;
    return 0;
}

// Splits an entry at the first separator into host and port text; chooses
// the port. Returns false (posted) when the port text is not a port.
bool split_entry(DrdaSession* session, const std::string& entry, const char* separators, int configured,
                 std::string& host, int& port) {
    size_t at = std::string::npos;
    // The separators are tried in the order given and the first one present wins, at its first
    // position: with ":*", "db:50000" splits at the colon and "db*50000" at the asterisk.
    for (const char* s = separators; *s && at == std::string::npos; ++s) at = entry.find(*s);
    // A configured port overrides the port text, which is then neither parsed nor checked.
    port = configured;
    if (at == std::string::npos) {
        host = entry;
        // No separator and no configured port: the default 1527.
        if (port == 0) port = DRDA_DEFAULT_PORT;
        return true;
    }
    host = entry.substr(0, at);
    std::string port_text = entry.substr(at + 1);
    DRDA_TRACE(session->owner, LOG_DETAIL, "found port");
    DRDA_TRACE(session->owner, LOG_DETAIL, "server: '%s' port '%s'", host.c_str(), port_text.c_str());
    if (configured != 0) return true;
    // Leading digits as atol reads them; anything outside 1..65535 is no port.
    const char* p = port_text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    long v = 0;
    bool digits = false;
    // The loop stops once the value passes 65535, so it cannot grow without bound: "123456" stops
    // at 123456 and is refused.
    while (*p >= '0' && *p <= '9' && v <= 65535) {
        v = v * 10 + (*p++ - '0');
        digits = true;
    }
    // Examples: "50000x" gives 50000, "0" and "70000" are refused, and "" or "abc" have no digits.
    if (!digits || v < 1 || v > 65535) {
        drda_post_error(session->owner, "08001", __LINE__, "Failed to extract numeric port from '%s'", port_text.c_str());
        return false;
    }
    port = static_cast<int>(v);
    DRDA_TRACE(session->owner, LOG_DETAIL, "port %d", port);
    return true;
}

// Packet dumps are written only when the owner's flags include LOG_PKTDUMP.
bool dump_wanted(const DrdaSession* session) { return session && (report_flags(session->owner) & LOG_PKTDUMP) != 0; }

int random_index(int count) {
    // Each thread seeds its own generator once, from the random device mixed with the clock; count
    // must be positive, which the server list always is.
    thread_local std::mt19937 gen{std::random_device{}() ^ static_cast<unsigned>(drda_now_ms())};
    return static_cast<int>(gen() % static_cast<unsigned>(count));
}

}  // namespace

// A steady clock is unaffected by changes to the wall clock, so deadlines neither jump nor run
// backwards.
int64_t drda_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int drda_wait_fd(int fd, short events, int timeout_ms) {
    // The deadline is fixed once, so a wait interrupted by a signal resumes with what is left:
    // 5000 ms interrupted after 3000 continues with 2000.
    int64_t deadline = timeout_ms > 0 ? drda_now_ms() + timeout_ms : 0;
    for (;;) {
        pollfd p{fd, events, 0};
        // -1 makes poll wait without limit.
        int wait = -1;
        if (timeout_ms > 0) {
            int64_t left = deadline - drda_now_ms();
            if (left < 0) left = 0;
            wait = static_cast<int>(left);
        }
        int rc = poll(&p, 1, wait);
        // A positive count also covers POLLERR and POLLHUP, which the following send or receive
        // then reports.
        if (rc >= 0) return rc;
        if (errno != EINTR) return -1;
    }
}

// The buffers are malloc'd, hence free; the pool reference is dropped without a buffer, and the
// pool survives while reply chains still hold it.
WireState::~WireState() {
    free(out);
    free(in);
    if (pool) receive_pool_release(pool, nullptr, 0);
}

void receive_pool_release(ReceivePool* pool, unsigned char* buffer, size_t capacity) {
    if (buffer) {
        // Only a buffer of the usual size is kept: the memory of one very
        // large reply is given back.
        if (!pool->spare && capacity <= 256 * 1024) {
            pool->spare = buffer;
            pool->spare_cap = capacity;
        } else {
            free(buffer);
        }
    }
    // The last reference frees the spare buffer along with the pool.
    if (--pool->refs > 0) return;
    free(pool->spare);
    delete pool;
}

WireState* drda_wire(DrdaSession* session) {
    if (!session) return nullptr;
    // Created on first use; nothrow turns a failed allocation into the null that callers report as
    // HY001.
    if (!session->wire) session->wire = new (std::nothrow) WireState();
    return session->wire;
}

int drda_conn_open(DrdaSession* session, const TransportOptions& o) {
    try {
        DRDA_TRACE(session->owner, LOG_DETAIL, "opening connection to '%s'", o.servers.c_str());
        if (o.encrypt && !o.start_tls) {
            // Refused before any socket exists: nothing reaches the server.
            drda_post_error(session->owner, "08001", __LINE__, "TLS is not available in this build");
            return DRDA_OPEN_FAILED;
        }
        // A still-open socket is closed before reopening; the wire state itself is kept.
        if (session->socket >= 0) drda_conn_close(session);
        if (!drda_wire(session)) {
            drda_post_error(session->owner, "HY001", __LINE__, nullptr);
            return DRDA_OPEN_FAILED;
        }
        std::vector<std::string> entries;
        size_t start = 0;
        // Every comma ends an entry, empty ones included: "a,,b" gives "a", "" and "b", and an
        // empty list gives one empty entry, which fails as an unknown host.
        for (;;) {
            size_t comma = o.servers.find(',', start);
            entries.push_back(o.servers.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        int count = static_cast<int>(entries.size());
        DRDA_TRACE(session->owner, LOG_DETAIL, "found %d servers", count);
        for (int i = 0; i < count; ++i)
            DRDA_TRACE(session->owner, LOG_DETAIL, "Server (%d) = '%s'", i, entries[i].c_str());
        // With client load balancing the start is random and the rest follow in a circle: with 3
        // servers and a start of 2, the order is 2, 0, 1.
        int first = o.client_lb ? random_index(count) : 0;
        DRDA_TRACE(session->owner, LOG_DETAIL, "starting with server %d", first);
        int rc = DRDA_OPEN_FAILED;
        for (int n = 0; n < count; ++n) {
            const std::string& entry = entries[(first + n) % count];
            rc = o.ipv6 ? drda_conn_open_ipv6(session, entry, o) : drda_conn_open_ipv4(session, entry, o);
            if (rc == 0) {
                session->wire->server = entry;
                break;
            }
            // The diagnostics of a failed attempt are cleared only when another server remains, so
            // the caller sees those of the last attempt.
            if (n + 1 < count) drda_clear_errors(session->owner);
        }
        return rc;
    } catch (...) {
        // Out of memory for the server list.
        drda_post_error(session->owner, "HY001", __LINE__, nullptr);
        return DRDA_OPEN_FAILED;
    }
}

int drda_conn_open_ipv4(DrdaSession* session, const std::string& entry, const TransportOptions& o) {
    try {
        DRDA_TRACE(session->owner, LOG_DETAIL, "Open connection to '%s', %d", entry.c_str(), o.port);
        WireState* w = drda_wire(session);
        if (!w) {
            drda_post_error(session->owner, "HY001", __LINE__, nullptr);
            return DRDA_OPEN_FAILED;
        }
        std::string host;
        int port = 0;
        // Both ':' and '*' separate the port in an IPv4 entry.
        if (!split_entry(session, entry, ":*", o.port, host, port)) return DRDA_OPEN_FAILED;
        // The port is recorded even when the connect later fails.
        w->port = port;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        // An empty host names nothing; it is not handed to the resolver.
        if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
            drda_post_error(session->owner, "08001", __LINE__, "Failed to find host address '%s'", host.c_str());
            return DRDA_OPEN_FAILED;
        }
        sockaddr_in addr{};
        // Only the first resolved address is tried; getaddrinfo was given no service, so its port
        // is 0 until set below.
        memcpy(&addr, res->ai_addr, sizeof addr);
        freeaddrinfo(res);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        return open_socket(session, AF_INET, reinterpret_cast<sockaddr*>(&addr), sizeof addr, o, host);
    } catch (...) {
        drda_post_error(session->owner, "HY001", __LINE__, nullptr);
        return DRDA_OPEN_FAILED;
    }
}

int drda_conn_open_ipv6(DrdaSession* session, const std::string& entry, const TransportOptions& o) {
    try {
        DRDA_TRACE(session->owner, LOG_DETAIL, "Open IPv6 connection to '%s', %d", entry.c_str(), o.port);
        WireState* w = drda_wire(session);
        if (!w) {
            drda_post_error(session->owner, "HY001", __LINE__, nullptr);
            return DRDA_OPEN_FAILED;
        }
        std::string host;
        int port = 0;
        // Only '*' separates the port here, because colons belong to the IPv6 address:
        // "fe80::1*50000" gives host "fe80::1" and port 50000.
        if (!split_entry(session, entry, "*", o.port, host, port)) return DRDA_OPEN_FAILED;
        // An address written in brackets, as in URLs.
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        w->port = port;
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        // An empty host is answered with EAI_NONAME without calling the resolver.
        int rc = host.empty() ? EAI_NONAME : getaddrinfo(host.c_str(), nullptr, &hints, &res);
        DRDA_TRACE(session->owner, LOG_DETAIL, "getaddrinfo returns %d", rc);
        // A system without IPv6 support gets its own message rather than "Failed to find host
        // address".
        if (rc == EAI_FAMILY
#ifdef EAI_ADDRFAMILY
            || rc == EAI_ADDRFAMILY
#endif
        ) {
            DRDA_TRACE(session->owner, LOG_DETAIL, "AF_INET6 family not supported");
            drda_post_error(session->owner, "08001", __LINE__, "AF_INET6 family not supported");
            return DRDA_OPEN_FAILED;
        }
        if (rc != 0) {
            drda_post_error(session->owner, "08001", __LINE__, "Failed to find host address '%s'", host.c_str());
            return DRDA_OPEN_FAILED;
        }
        const addrinfo* match = nullptr;
        for (const addrinfo* a = res; a; a = a->ai_next) {
            DRDA_TRACE(session->owner, LOG_DETAIL, "Addrinfo member %d,%d,%d", a->ai_family, a->ai_socktype, a->ai_protocol);
            // The length check ensures that the full sockaddr_in6 copied below lies within the
            // resolved address.
            if (a->ai_family == AF_INET6 && a->ai_socktype == SOCK_STREAM && a->ai_addrlen >= sizeof(sockaddr_in6)) {
                DRDA_TRACE(session->owner, LOG_DETAIL, "Found addr match");
                match = a;
                break;
            }
        }
        if (!match) {
            freeaddrinfo(res);
            drda_post_error(session->owner, "08001", __LINE__, "Failed to find host address '%s' of required type",
                            host.c_str());
            return DRDA_OPEN_FAILED;
        }
        sockaddr_in6 addr{};
        memcpy(&addr, match->ai_addr, sizeof addr);
        freeaddrinfo(res);
        addr.sin6_port = htons(static_cast<uint16_t>(port));
        addr.sin6_flowinfo = 0;  // the scope id stays as resolved (link-local addresses need it)
        if (traced(session)) {
            // The buffer starts with a label, which the trace shows if inet_ntop fails and leaves
            // it unchanged.
            char text[INET6_ADDRSTRLEN] = "IPv6 address ";
            inet_ntop(AF_INET6, &addr.sin6_addr, text, sizeof text);
            DRDA_TRACE(session->owner, LOG_DETAIL, "Using address '%s'", text);
        }
        return open_socket(session, AF_INET6, reinterpret_cast<sockaddr*>(&addr), sizeof addr, o, host);
    } catch (...) {
        drda_post_error(session->owner, "HY001", __LINE__, nullptr);
        return DRDA_OPEN_FAILED;
    }
}

long drda_conn_send(DrdaSession* session, const void* data, size_t length) {
    return drda_conn_send_masked(session, data, length, nullptr, 0);
}

long drda_conn_send_masked(DrdaSession* session, const void* data, size_t length, const DumpMask* masks,
                           size_t mask_count) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    WireState* w = session->wire;
    // Once the stream is out of step nothing more is written, so the server never sees a request
    // after a half-read reply.
    if (w && w->broken) {
        DRDA_TRACE(session->owner, LOG_ERROR, "send failed: the connection was broken off earlier");
        drda_post_error(session->owner, "08S01", __LINE__, "send failed (the connection was broken off earlier)");
        return DRDA_IO_ERROR;
    }
    // TLS is used only when both the operations and the session are installed; otherwise the bytes
    // go to the socket as they are.
    bool tls = w && w->tls && w->tls_session;
    size_t done = 0;
    while (done < length) {
        long n;
        if (tls) {
            size_t chunk = length - done;
            // Each TLS write is handed at most INT32_MAX bytes; the loop sends the rest.
            if (chunk > INT32_MAX) chunk = INT32_MAX;
            n = w->tls->write(session, bytes + done, chunk);
        } else {
            // Without a socket the send fails as EBADF; MSG_NOSIGNAL makes a closed peer give
            // EPIPE instead of raising SIGPIPE.
            n = session->socket < 0 ? (errno = EBADF, -1) : send(session->socket, bytes + done, length - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
        }
        // A zero count is treated as failure, traced as EPIPE; the TLS write has posted its own
        // errors, so only the plain path traces the system text.
        if (n <= 0) {
            if (!tls) {
                char buf[256];
                int err = n < 0 ? errno : EPIPE;
                DRDA_TRACE(session->owner, LOG_ERROR, "send failed: %s", os_error_text(err, buf, sizeof buf));
            }
            drda_post_error(session->owner, "08S01", __LINE__, "send failed");
            return DRDA_IO_ERROR;
        }
        done += static_cast<size_t>(n);
    }
    if (dump_wanted(session)) {
        const char* fmt = tls ? "Sent %d (SSL) bytes" : "Sent %d bytes";
        if (mask_count == 0) {
            drda_log_packet(session->owner, DRDA_MODULE, __LINE__, LOG_PKTDUMP, bytes, length, fmt, static_cast<int>(length));
        } else {
            // The dump masks a copy, so the bytes already sent are never altered; malloc(1) for an
            // empty packet keeps null meaning failure.
            unsigned char* copy = static_cast<unsigned char*>(malloc(length ? length : 1));
            if (copy) {
                memcpy(copy, bytes, length);
                for (size_t i = 0; i < mask_count; ++i) {
                    size_t off = masks[i].offset;
                    if (off >= length) continue;
                    // Masks are clipped to the packet: with length 100 a mask {90, 20} covers 10
                    // bytes, and one starting at 100 or beyond is skipped.
                    size_t n = masks[i].length < length - off ? masks[i].length : length - off;
                    memset(copy + off, '*', n);
                }
                drda_log_packet(session->owner, DRDA_MODULE, __LINE__, LOG_PKTDUMP, copy, length, fmt,
                                static_cast<int>(length));
                free(copy);
            } else {
                // Without memory for the copy only the count is logged, so secrets never appear
                // unmasked in the dump.
                drda_log(session->owner, DRDA_MODULE, __LINE__, LOG_PKTDUMP, fmt, static_cast<int>(length));
            }
        }
    }
    return static_cast<long>(length);
}

long drda_conn_recv(DrdaSession* session, void* buffer, size_t maximum, int timeout_ms) {
    WireState* w = session->wire;
    if (w && w->tls && w->tls_session) {
        // As below: acknowledge at once while the rest of a reply is awaited.
        if (w->in_end > 0) set_quickack(session, w);
        if (timeout_ms > 0)
            DRDA_TRACE(session->owner, LOG_DETAIL, "Setting timeout to %u msec", static_cast<unsigned>(timeout_ms));
        size_t chunk = maximum > INT32_MAX ? INT32_MAX : maximum;
        long n = w->tls->read(session, buffer, chunk, timeout_ms);
        // A timeout posts nothing; the caller decides whether it is an error.
        if (n == DRDA_IO_TIMEOUT) {
            DRDA_TRACE(session->owner, LOG_DETAIL, "Timeout");
            return DRDA_IO_TIMEOUT;
        }
        // The TLS read returns 0 when the server ended the session and a negative value when it
        // failed; both break off the read as 08S01.
        if (n <= 0) {
            drda_post_error(session->owner, "08S01", __LINE__, n == 0 ? "read failed (peer shutdown)" : "read failed");
            return DRDA_IO_ERROR;
        }
        if (dump_wanted(session))
            drda_log_packet(session->owner, DRDA_MODULE, __LINE__, LOG_PKTDUMP, buffer, static_cast<size_t>(n),
                            "Read %d (SSL) bytes, requested %d", static_cast<int>(n), static_cast<int>(chunk));
        return n;
    }
    if (session->socket < 0) {
        drda_post_error(session->owner, "08S01", __LINE__,
                        w && w->broken ? "read failed (the connection was broken off earlier)" : "read failed");
        return DRDA_IO_ERROR;
    }
    // Part of a reply is already here and the rest is awaited: acknowledge
    // at once (which also sends the acknowledgement still pending for what
    // arrived), so that a server holding back the rest for it goes on. A
    // receive that starts a reply needs no system call for it.
    if (w && w->in_end > 0) set_quickack(session, w);
    if (timeout_ms > 0) {
        DRDA_TRACE(session->owner, LOG_DETAIL, "Setting timeout to %u msec", static_cast<unsigned>(timeout_ms));
        // The timeout applies only to the poll; once the socket is readable, recv returns what is
        // there without blocking.
        int rc = drda_wait_fd(session->socket, POLLIN, timeout_ms);
        if (rc == 0) {
            DRDA_TRACE(session->owner, LOG_DETAIL, "Timeout");
            return DRDA_IO_TIMEOUT;
        }
        // An error of the wait shows in the receive below.
    }
    for (;;) {
        ssize_t n = recv(session->socket, buffer, maximum, 0);
        if (n > 0) {
            if (dump_wanted(session))
                drda_log_packet(session->owner, DRDA_MODULE, __LINE__, LOG_PKTDUMP, buffer, static_cast<size_t>(n),
                                "Read %d bytes, requested %d", static_cast<int>(n), static_cast<int>(maximum));
            return static_cast<long>(n);
        }
        // Zero from recv is the peer's orderly shutdown, reported as a failed read.
        if (n == 0) {
            drda_post_error(session->owner, "08S01", __LINE__, "read failed (peer shutdown)");
            return DRDA_IO_ERROR;
        }
        // A signal during recv repeats it; it does not count against the timeout, which has
        // already been spent in the poll.
        if (errno == EINTR) {
            DRDA_TRACE(session->owner, LOG_DETAIL, "Recieved EINTR");
            continue;
        }
        char buf[256];
        DRDA_TRACE(session->owner, LOG_ERROR, "read failed: %s", os_error_text(errno, buf, sizeof buf));
        drda_post_error(session->owner, "08S01", __LINE__, "read failed");
        return DRDA_IO_ERROR;
    }
}

bool drda_conn_poll(DrdaSession* session) {
    WireState* w = session->wire;
    // Bytes already received but not yet handed out count as waiting data.
    if (w && w->in_end > 0) return true;  // already received, not yet read
    // Under TLS the socket also carries records without application data
    // (session tickets, alerts): the session tells.
    if (w && w->tls && w->tls_session) return w->tls->ready(session);
    if (session->socket < 0) return true;  // the read reports the closed connection
    for (;;) {
        unsigned char b;
        // Peeking one byte with MSG_DONTWAIT consumes nothing and never blocks, even on a blocking
        // socket.
        ssize_t n = recv(session->socket, &b, 1, MSG_PEEK | MSG_DONTWAIT);
        // A result of 0 is the end of the stream, which the next read reports as peer shutdown.
        if (n >= 0) return true;  // data, or an end of stream the read will report
        if (errno == EINTR) continue;
        // Only "nothing yet" answers false; any other error answers true so that the read reports
        // it.
        return !(errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void drda_conn_close(DrdaSession* session) {
    if (!session) return;
    WireState* w = session->wire;
    if (w) {
        // The TLS session is ended while the socket is still open, because its shutdown may write
        // to the socket.
        if (w->tls && w->tls_session && w->tls->shutdown) w->tls->shutdown(session);
        // The TLS pointers are cleared even when no shutdown operation exists, so later reads and
        // writes fall back to checking the socket.
        w->tls = nullptr;
        w->tls_session = nullptr;
        w->connected = false;
        // Bytes of the closed stream are never handed out.
        w->in_end = 0;
        // The half-written request chain and the awaited replies belong to the closed stream and
        // are dropped with it.
        w->out_len = 0;
        w->out_masks.clear();
        w->awaited = 0;
    }
    // The descriptor is set to -1 so that a second close, or a send or receive after it, sees no
    // socket.
    if (session->socket >= 0) {
        close(session->socket);
        session->socket = -1;
    }
}

void drda_conn_broken(DrdaSession* session, const char* reason) {
    if (!session) return;
    DRDA_TRACE(session->owner, LOG_ERROR, "connection broken off: %s", reason ? reason : "");
    // The close runs first and does not touch the broken flag, so it is set after; a later
    // successful open clears it again.
    drda_conn_close(session);
    // Without a wire state there is nothing to mark, and drda_conn_is_broken stays false.
    if (WireState* w = session->wire) {
        w->broken = true;
    }
}

bool drda_conn_is_broken(const DrdaSession* session) { return session && session->wire && session->wire->broken; }

void drda_close(DrdaSession* session) {
    if (!session) return;
    drda_conn_close(session);
    // Deleting the wire state frees its buffers and drops its reference to the receive pool.
    delete session->wire;
    session->wire = nullptr;
    // The timeout flag belongs to the closed connection and is reset along with it.
    session->timed_out = 0;
}
