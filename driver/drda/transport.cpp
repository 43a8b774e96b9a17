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

#include "engine/diagnostics.h"

namespace {

bool traced(const DrdaConnection* conn) { return conn && conn->hdr.log_flags != 0; }

// The system's text for an error number (thread-safe).
const char* os_error_text(int err, char* buf, size_t size) {
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(err, buf, size);
#else
    if (strerror_r(err, buf, size) != 0) snprintf(buf, size, "error %d", err);
    return buf;
#endif
}

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits until fd shows `events` or timeout_ms passes (<= 0: no limit).
// Returns >0 when ready, 0 on timeout, -1 on error (errno set).
int wait_fd(int fd, short events, int timeout_ms) {
    int64_t deadline = timeout_ms > 0 ? now_ms() + timeout_ms : 0;
    for (;;) {
        pollfd p{fd, events, 0};
        int wait = -1;
        if (timeout_ms > 0) {
            int64_t left = deadline - now_ms();
            if (left < 0) left = 0;
            wait = static_cast<int>(left);
        }
        int rc = poll(&p, 1, wait);
        if (rc >= 0) return rc;
        if (errno != EINTR) return -1;
    }
}

bool set_nonblocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

void apply_socket_options(DrdaConnection* conn, int fd, const TransportOptions& o) {
    if (o.rcvbuffer > 0) {
        int v = o.rcvbuffer;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof v) != 0)
            DRDA_TRACE(conn, LOG_DETAIL, "setting SO_RCVBUF - FAILED!!!");
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        DRDA_TRACE(conn, LOG_DETAIL, "setting SO_KEEPALIVE - FAILED!!!");
    linger lg{1, 10};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0)
        DRDA_TRACE(conn, LOG_DETAIL, "setting SO_LINGER - FAILED!!!");
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        DRDA_TRACE(conn, LOG_DETAIL, "setting TCP_NODELAY - FAILED!!!");
    // The server writes some replies in two pieces, and its Nagle algorithm
    // holds the second until the first is acknowledged; a delayed
    // acknowledgement here would stall each such reply by 40 ms. Linux
    // leaves quick-acknowledgement mode on its own, so it is set again
    // before every receive (set_quickack).
    if (setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on) != 0)
        DRDA_TRACE(conn, LOG_DETAIL, "setting TCP_QUICKACK - FAILED!!!");
}

// Acknowledge what arrives at once (see apply_socket_options). A socket that
// refuses the option (not TCP) is not asked again.
void set_quickack(DrdaConnection* conn, WireState* w) {
    if (!w || w->no_quickack) return;
    int on = 1;
    if (setsockopt(conn->socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on) != 0) w->no_quickack = true;
}

void post_os_error(DrdaConnection* conn, int line, int err) {
    char buf[256];
    drda_post_error(conn, "08001", line, "OS Error: '%s'", os_error_text(err, buf, sizeof buf));
}

// Connects fd to addr, with the login timeout when one is set. Returns 0 or
// -3 (posted).
int connect_socket(DrdaConnection* conn, int fd, const sockaddr* addr, socklen_t len, int login_timeout) {
    if (login_timeout > 0) {
        DRDA_TRACE(conn, LOG_DETAIL, "Setting timeout to %d sec", login_timeout);
        bool nb = set_nonblocking(fd, true);
        if (!nb) DRDA_TRACE(conn, LOG_DETAIL, "setting FIONBIO - FAILED!!!");
        if (connect(fd, addr, len) != 0) {
            int err = errno;
            if (err != EINPROGRESS && err != EINTR) {
                post_os_error(conn, __LINE__, err);
                return DRDA_OPEN_FAILED;
            }
            int rc = wait_fd(fd, POLLOUT, login_timeout > INT32_MAX / 1000 ? INT32_MAX : login_timeout * 1000);
            if (rc == 0) {
                DRDA_TRACE(conn, LOG_DETAIL, "Timeout on connecting");
                drda_post_error(conn, "HYT01", __LINE__, nullptr);
                return DRDA_OPEN_FAILED;
            }
            if (rc < 0) {
                post_os_error(conn, __LINE__, errno);
                return DRDA_OPEN_FAILED;
            }
            int soerr = 0;
            socklen_t sl = sizeof soerr;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0) soerr = errno;
            if (soerr != 0) {
                post_os_error(conn, __LINE__, soerr);
                return DRDA_OPEN_FAILED;
            }
        }
        if (nb && !set_nonblocking(fd, false)) DRDA_TRACE(conn, LOG_DETAIL, "resetting FIONBIO - FAILED!!!");
        return 0;
    }
    if (connect(fd, addr, len) == 0) return 0;
    int err = errno;
    if (err == EINTR) {
        // The connect goes on in the background; wait for its outcome.
        if (wait_fd(fd, POLLOUT, 0) < 0) {
            post_os_error(conn, __LINE__, errno);
            return DRDA_OPEN_FAILED;
        }
        socklen_t sl = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &sl) != 0) err = errno;
        if (err == 0) return 0;
    }
    post_os_error(conn, __LINE__, err);
    return DRDA_OPEN_FAILED;
}

// Creates, configures and connects a socket, then starts TLS when asked.
// On success the descriptor is the connection's.
int open_socket(DrdaConnection* conn, int family, const sockaddr* addr, socklen_t len,
                const TransportOptions& o) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        drda_post_error(conn, "08001", __LINE__, "Failed to create socket");
        return DRDA_OPEN_FAILED;
    }
    apply_socket_options(conn, fd, o);
    if (connect_socket(conn, fd, addr, len, o.login_timeout) != 0) {
        close(fd);
        return DRDA_OPEN_FAILED;
    }
    WireState* w = drda_wire(conn);
    if (!w) {
        close(fd);
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return DRDA_OPEN_FAILED;
    }
    conn->socket = fd;
    w->broken = false;
    w->no_quickack = false;
    if (o.encrypt) {
        if (!o.start_tls) {
            drda_conn_close(conn);
            drda_post_error(conn, "08001", __LINE__, "TLS is not available in this build");
            return DRDA_OPEN_FAILED;
        }
        if (o.start_tls(conn) != 0) {
            drda_conn_close(conn);
            return DRDA_OPEN_FAILED;
        }
    }
    w->connected = true;
    return 0;
}

// Splits an entry at the first separator into host and port text; chooses
// the port. Returns false (posted) when the port text is not a port.
bool split_entry(DrdaConnection* conn, const std::string& entry, const char* separators, int configured,
                 std::string& host, int& port) {
    size_t at = std::string::npos;
    for (const char* s = separators; *s && at == std::string::npos; ++s) at = entry.find(*s);
    port = configured;
    if (at == std::string::npos) {
        host = entry;
        if (port == 0) port = DRDA_DEFAULT_PORT;
        return true;
    }
    host = entry.substr(0, at);
    std::string port_text = entry.substr(at + 1);
    DRDA_TRACE(conn, LOG_DETAIL, "found port");
    DRDA_TRACE(conn, LOG_DETAIL, "server: '%s' port '%s'", host.c_str(), port_text.c_str());
    if (configured != 0) return true;
    // Leading digits as atol reads them; anything outside 1..65535 is no port.
    const char* p = port_text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    long v = 0;
    bool digits = false;
    while (*p >= '0' && *p <= '9' && v <= 65535) {
        v = v * 10 + (*p++ - '0');
        digits = true;
    }
    if (!digits || v < 1 || v > 65535) {
        drda_post_error(conn, "08001", __LINE__, "Failed to extract numeric port from '%s'", port_text.c_str());
        return false;
    }
    port = static_cast<int>(v);
    DRDA_TRACE(conn, LOG_DETAIL, "port %d", port);
    return true;
}

bool dump_wanted(const DrdaConnection* conn) { return conn && (conn->hdr.log_flags & LOG_PKTDUMP) != 0; }

int random_index(int count) {
    thread_local std::mt19937 gen{std::random_device{}() ^ static_cast<unsigned>(now_ms())};
    return static_cast<int>(gen() % static_cast<unsigned>(count));
}

}  // namespace

WireState::~WireState() {
    free(out);
    free(in);
    free(in_spare);
}

WireState* drda_wire(DrdaConnection* conn) {
    if (!conn) return nullptr;
    if (!conn->wire) conn->wire = new (std::nothrow) WireState();
    return conn->wire;
}

int drda_conn_open(DrdaConnection* conn, const TransportOptions& o) {
    try {
        DRDA_TRACE(conn, LOG_DETAIL, "opening connection to '%s'", o.servers.c_str());
        if (o.encrypt && !o.start_tls) {
            // Refused before any socket exists: nothing reaches the server.
            drda_post_error(conn, "08001", __LINE__, "TLS is not available in this build");
            return DRDA_OPEN_FAILED;
        }
        if (conn->socket >= 0) drda_conn_close(conn);
        if (!drda_wire(conn)) {
            drda_post_error(conn, "HY001", __LINE__, nullptr);
            return DRDA_OPEN_FAILED;
        }
        std::vector<std::string> entries;
        size_t start = 0;
        for (;;) {
            size_t comma = o.servers.find(',', start);
            entries.push_back(o.servers.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        int count = static_cast<int>(entries.size());
        DRDA_TRACE(conn, LOG_DETAIL, "found %d servers", count);
        for (int i = 0; i < count; ++i)
            DRDA_TRACE(conn, LOG_DETAIL, "Server (%d) = '%s'", i, entries[i].c_str());
        int first = o.client_lb ? random_index(count) : 0;
        DRDA_TRACE(conn, LOG_DETAIL, "starting with server %d", first);
        int rc = DRDA_OPEN_FAILED;
        for (int n = 0; n < count; ++n) {
            const std::string& entry = entries[(first + n) % count];
            rc = o.ipv6 ? drda_conn_open_ipv6(conn, entry, o) : drda_conn_open_ipv4(conn, entry, o);
            if (rc == 0) {
                conn->wire->server = entry;
                break;
            }
            if (n + 1 < count) drda_clear_errors(conn);
        }
        return rc;
    } catch (...) {
        // Out of memory for the server list.
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return DRDA_OPEN_FAILED;
    }
}

int drda_conn_open_ipv4(DrdaConnection* conn, const std::string& entry, const TransportOptions& o) {
    try {
        DRDA_TRACE(conn, LOG_DETAIL, "Open connection to '%s', %d", entry.c_str(), o.port);
        WireState* w = drda_wire(conn);
        if (!w) {
            drda_post_error(conn, "HY001", __LINE__, nullptr);
            return DRDA_OPEN_FAILED;
        }
        std::string host;
        int port = 0;
        if (!split_entry(conn, entry, ":*", o.port, host, port)) return DRDA_OPEN_FAILED;
        w->port = port;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        // An empty host names nothing; it is not handed to the resolver.
        if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
            drda_post_error(conn, "08001", __LINE__, "Failed to find host address '%s'", host.c_str());
            return DRDA_OPEN_FAILED;
        }
        sockaddr_in addr{};
        memcpy(&addr, res->ai_addr, sizeof addr);
        freeaddrinfo(res);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        return open_socket(conn, AF_INET, reinterpret_cast<sockaddr*>(&addr), sizeof addr, o);
    } catch (...) {
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return DRDA_OPEN_FAILED;
    }
}

int drda_conn_open_ipv6(DrdaConnection* conn, const std::string& entry, const TransportOptions& o) {
    try {
        DRDA_TRACE(conn, LOG_DETAIL, "Open IPv6 connection to '%s', %d", entry.c_str(), o.port);
        WireState* w = drda_wire(conn);
        if (!w) {
            drda_post_error(conn, "HY001", __LINE__, nullptr);
            return DRDA_OPEN_FAILED;
        }
        std::string host;
        int port = 0;
        if (!split_entry(conn, entry, "*", o.port, host, port)) return DRDA_OPEN_FAILED;
        // An address written in brackets, as in URLs.
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        w->port = port;
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        int rc = host.empty() ? EAI_NONAME : getaddrinfo(host.c_str(), nullptr, &hints, &res);
        DRDA_TRACE(conn, LOG_DETAIL, "getaddrinfo returns %d", rc);
        if (rc == EAI_FAMILY
#ifdef EAI_ADDRFAMILY
            || rc == EAI_ADDRFAMILY
#endif
        ) {
            DRDA_TRACE(conn, LOG_DETAIL, "AF_INET6 family not supported");
            drda_post_error(conn, "08001", __LINE__, "AF_INET6 family not supported");
            return DRDA_OPEN_FAILED;
        }
        if (rc != 0) {
            drda_post_error(conn, "08001", __LINE__, "Failed to find host address '%s'", host.c_str());
            return DRDA_OPEN_FAILED;
        }
        const addrinfo* match = nullptr;
        for (const addrinfo* a = res; a; a = a->ai_next) {
            DRDA_TRACE(conn, LOG_DETAIL, "Addrinfo member %d,%d,%d", a->ai_family, a->ai_socktype, a->ai_protocol);
            if (a->ai_family == AF_INET6 && a->ai_socktype == SOCK_STREAM && a->ai_addrlen >= sizeof(sockaddr_in6)) {
                DRDA_TRACE(conn, LOG_DETAIL, "Found addr match");
                match = a;
                break;
            }
        }
        if (!match) {
            freeaddrinfo(res);
            drda_post_error(conn, "08001", __LINE__, "Failed to find host address '%s' of required type",
                            host.c_str());
            return DRDA_OPEN_FAILED;
        }
        sockaddr_in6 addr{};
        memcpy(&addr, match->ai_addr, sizeof addr);
        freeaddrinfo(res);
        addr.sin6_port = htons(static_cast<uint16_t>(port));
        addr.sin6_flowinfo = 0;  // the scope id stays as resolved (link-local addresses need it)
        if (traced(conn)) {
            char text[INET6_ADDRSTRLEN] = "IPv6 address ";
            inet_ntop(AF_INET6, &addr.sin6_addr, text, sizeof text);
            DRDA_TRACE(conn, LOG_DETAIL, "Using address '%s'", text);
        }
        return open_socket(conn, AF_INET6, reinterpret_cast<sockaddr*>(&addr), sizeof addr, o);
    } catch (...) {
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return DRDA_OPEN_FAILED;
    }
}

long drda_conn_send(DrdaConnection* conn, const void* data, size_t length) {
    return drda_conn_send_masked(conn, data, length, nullptr, 0);
}

long drda_conn_send_masked(DrdaConnection* conn, const void* data, size_t length, const DumpMask* masks,
                           size_t mask_count) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    WireState* w = conn->wire;
    if (w && w->broken) {
        DRDA_TRACE(conn, LOG_ERROR, "send failed: the connection was broken off earlier");
        drda_post_error(conn, "08S01", __LINE__, "send failed (the connection was broken off earlier)");
        return DRDA_IO_ERROR;
    }
    bool tls = w && w->tls && w->tls_session;
    size_t done = 0;
    while (done < length) {
        long n;
        if (tls) {
            size_t chunk = length - done;
            if (chunk > INT32_MAX) chunk = INT32_MAX;
            n = w->tls->write(conn, bytes + done, chunk);
        } else {
            n = conn->socket < 0 ? (errno = EBADF, -1) : send(conn->socket, bytes + done, length - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
        }
        if (n <= 0) {
            if (!tls) {
                char buf[256];
                int err = n < 0 ? errno : EPIPE;
                DRDA_TRACE(conn, LOG_ERROR, "send failed: %s", os_error_text(err, buf, sizeof buf));
            }
            drda_post_error(conn, "08S01", __LINE__, "send failed");
            return DRDA_IO_ERROR;
        }
        done += static_cast<size_t>(n);
    }
    if (dump_wanted(conn)) {
        const char* fmt = tls ? "Sent %d (SSL) bytes" : "Sent %d bytes";
        if (mask_count == 0) {
            drda_log_packet(conn, DRDA_MODULE, __LINE__, LOG_PKTDUMP, bytes, length, fmt, static_cast<int>(length));
        } else {
            unsigned char* copy = static_cast<unsigned char*>(malloc(length ? length : 1));
            if (copy) {
                memcpy(copy, bytes, length);
                for (size_t i = 0; i < mask_count; ++i) {
                    size_t off = masks[i].offset;
                    if (off >= length) continue;
                    size_t n = masks[i].length < length - off ? masks[i].length : length - off;
                    memset(copy + off, '*', n);
                }
                drda_log_packet(conn, DRDA_MODULE, __LINE__, LOG_PKTDUMP, copy, length, fmt,
                                static_cast<int>(length));
                free(copy);
            } else {
                drda_log(conn, DRDA_MODULE, __LINE__, LOG_PKTDUMP, fmt, static_cast<int>(length));
            }
        }
    }
    return static_cast<long>(length);
}

long drda_conn_recv(DrdaConnection* conn, void* buffer, size_t maximum, int timeout_ms) {
    WireState* w = conn->wire;
    if (w && w->tls && w->tls_session) {
        // A timed wait needs the socket to be readable unless the session
        // already holds decrypted bytes.
        if (timeout_ms > 0 && conn->socket >= 0 && !(w->tls->pending && w->tls->pending(conn) > 0)) {
            DRDA_TRACE(conn, LOG_DETAIL, "Setting timeout to %u msec", static_cast<unsigned>(timeout_ms));
            if (wait_fd(conn->socket, POLLIN, timeout_ms) == 0) {
                DRDA_TRACE(conn, LOG_DETAIL, "Timeout");
                return DRDA_IO_TIMEOUT;
            }
        }
        size_t chunk = maximum > INT32_MAX ? INT32_MAX : maximum;
        int n = w->tls->read(conn, buffer, chunk);
        if (n <= 0) {
            drda_post_error(conn, "08S01", __LINE__, n == 0 ? "read failed (peer shutdown)" : "read failed");
            return DRDA_IO_ERROR;
        }
        if (dump_wanted(conn))
            drda_log_packet(conn, DRDA_MODULE, __LINE__, LOG_PKTDUMP, buffer, static_cast<size_t>(n),
                            "Read %d (SSL) bytes, requested %d", n, static_cast<int>(chunk));
        return n;
    }
    if (conn->socket < 0) {
        drda_post_error(conn, "08S01", __LINE__,
                        w && w->broken ? "read failed (the connection was broken off earlier)" : "read failed");
        return DRDA_IO_ERROR;
    }
    set_quickack(conn, w);
    if (timeout_ms > 0) {
        DRDA_TRACE(conn, LOG_DETAIL, "Setting timeout to %u msec", static_cast<unsigned>(timeout_ms));
        int rc = wait_fd(conn->socket, POLLIN, timeout_ms);
        if (rc == 0) {
            DRDA_TRACE(conn, LOG_DETAIL, "Timeout");
            return DRDA_IO_TIMEOUT;
        }
        // An error of the wait shows in the receive below.
    }
    for (;;) {
        ssize_t n = recv(conn->socket, buffer, maximum, 0);
        if (n > 0) {
            if (dump_wanted(conn))
                drda_log_packet(conn, DRDA_MODULE, __LINE__, LOG_PKTDUMP, buffer, static_cast<size_t>(n),
                                "Read %d bytes, requested %d", static_cast<int>(n), static_cast<int>(maximum));
            return static_cast<long>(n);
        }
        if (n == 0) {
            drda_post_error(conn, "08S01", __LINE__, "read failed (peer shutdown)");
            return DRDA_IO_ERROR;
        }
        if (errno == EINTR) {
            DRDA_TRACE(conn, LOG_DETAIL, "Recieved EINTR");
            continue;
        }
        char buf[256];
        DRDA_TRACE(conn, LOG_ERROR, "read failed: %s", os_error_text(errno, buf, sizeof buf));
        drda_post_error(conn, "08S01", __LINE__, "read failed");
        return DRDA_IO_ERROR;
    }
}

bool drda_conn_poll(DrdaConnection* conn) {
    WireState* w = conn->wire;
    if (w && w->in_end > w->in_begin) return true;  // already received, not yet read
    if (w && w->tls && w->tls_session && w->tls->pending && w->tls->pending(conn) > 0) return true;
    if (conn->socket < 0) return true;  // the read reports the closed connection
    for (;;) {
        unsigned char b;
        ssize_t n = recv(conn->socket, &b, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) return true;  // data, or an end of stream the read will report
        if (errno == EINTR) continue;
        return !(errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void drda_conn_close(DrdaConnection* conn) {
    if (!conn) return;
    WireState* w = conn->wire;
    if (w) {
        if (w->tls && w->tls_session && w->tls->shutdown) w->tls->shutdown(conn);
        w->tls = nullptr;
        w->tls_session = nullptr;
        w->connected = false;
        // Bytes of the closed stream are never handed out.
        w->in_begin = w->in_end = 0;
        w->out_len = 0;
        w->out_masks.clear();
        w->awaited = 0;
    }
    if (conn->socket >= 0) {
        close(conn->socket);
        conn->socket = -1;
    }
}

void drda_conn_broken(DrdaConnection* conn, const char* reason) {
    if (!conn) return;
    DRDA_TRACE(conn, LOG_ERROR, "connection broken off: %s", reason ? reason : "");
    drda_conn_close(conn);
    if (WireState* w = conn->wire) {
        w->broken = true;
    }
}

bool drda_conn_is_broken(const DrdaConnection* conn) { return conn && conn->wire && conn->wire->broken; }

void drda_close(DrdaConnection* conn) {
    if (!conn) return;
    drda_conn_close(conn);
    delete conn->wire;
    conn->wire = nullptr;
    conn->timed_out = 0;
}
