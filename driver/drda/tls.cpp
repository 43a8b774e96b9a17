// TLS on the transport with OpenSSL 3.
#define DRDA_MODULE "drda_ssl"

#include "drda/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "base/report.h"

struct TlsContext {
    SSL_CTX* ctx = nullptr;
    // Built once by make_socket_method; each connection's BIO is created from it and carries that
    // connection's socket number as its data.
    BIO_METHOD* socket_method = nullptr;  // socket I/O that never raises SIGPIPE
    // Connections may first need the default CA locations at the same moment; defaults_loaded is
    // read and set under this lock, so SSL_CTX_set_default_verify_paths runs at most once per
    // context.
    std::mutex lock;                      // guards the loading of the system's CA locations
    bool defaults_loaded = false;
};

namespace {

// One connection's session.
struct TlsSession {
    // Owns the BIO once SSL_set_bio has run, so SSL_free releases both.
    SSL* ssl = nullptr;
    // Once set, session_read and session_write return DRDA_IO_ERROR without calling the library,
    // session_ready answers true, and session_shutdown frees without SSL_shutdown.
    bool failed = false;  // a fatal error happened: no close-notify is sent
};

// Null when the session has no wire state or no TLS session attached; every caller treats null
// like a failed session.
TlsSession* session_of(DrdaSession* session) {
    return session->wire ? static_cast<TlsSession*>(session->wire->tls_session) : nullptr;
}

// Readable texts for verification result codes, searched by drda_ssl_verify_text; a code absent
// here gives null, and check_server_certificate then refuses the connection even when
// TrustServerCertificate is set.
const struct {
    long code;
    const char* text;
} verify_texts[] = {
    {2, "unable to get issuer certificate"},
    {4, "unable to decrypt certificate's signature"},
    {6, "unable to decode issuer public key"},
    {7, "certificate signature failure"},
    {9, "certificate is not yet valid"},
    {10, "certificate has expired"},
    {13, "format error in certificate's notBefore field"},
    {14, "format error in certificate's notAfter field"},
    {18, "self signed certificate"},
    {19, "unable to get local issuer certificate"},
    {20, "unable to get local issuer certificate"},
    {21, "unable to verify the first certificate"},
    {24, "invalid CA certificate"},
    {25, "path length constraint exceeded"},
    {26, "unsupported certificate purpose"},
    {27, "certificate not trusted"},
    {28, "certificate rejected"},
    {32, "key usage does not include certificate signing"},
};

// ---- Socket I/O -------------------------------------------------------------
//
// The library's own socket BIO writes with write(2): a server that has gone
// away would raise SIGPIPE in the application. This one sends with
// MSG_NOSIGNAL; the socket is non-blocking, so "would block" becomes a retry
// that the callers turn into a timed wait.

int sock_fd(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// EINTR is retryable too: an interrupted send or recv sets the retry flag, so the caller waits on
// the socket and calls again instead of failing.
bool retryable(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Returns the bytes sent or -1; with the retry flag set SSL_get_error reports
// SSL_ERROR_WANT_WRITE, otherwise SSL_ERROR_SYSCALL with errno left for the caller's trace. Flags
// are cleared first so an earlier call's retry flag never lingers.
int sock_write(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    ssize_t n = send(sock_fd(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n < 0 && retryable(errno)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

// recv returning 0 (the peer closed the socket) comes back as 0 with no retry flag, which the
// library takes as end of file.
int sock_read(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    ssize_t n = recv(sock_fd(bio), buffer, static_cast<size_t>(length), 0);
    if (n < 0 && retryable(errno)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

int sock_puts(BIO* bio, const char* text) { return sock_write(bio, text, static_cast<int>(strlen(text))); }

// Only flush and get-fd are answered: flush reports success because send writes straight to the
// socket with no buffering here; every other command returns 0, unsupported.
long sock_ctrl(BIO* bio, int cmd, long, void* ptr) {
    switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_C_GET_FD:
        if (ptr) *static_cast<int*>(ptr) = sock_fd(bio);
        return sock_fd(bio);
    default: return 0;
    }
}

// A new BIO starts with -1 as its descriptor until connect_session stores the real socket and
// marks the BIO initialised.
int sock_create(BIO* bio) {
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(-1)));
    return 1;
}

BIO_METHOD* make_socket_method() {
    // BIO_get_new_index gives a type number of its own; the SOURCE_SINK and DESCRIPTOR bits mark
    // it as an endpoint over a file descriptor.
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "drda socket");
    if (!m) return nullptr;
    // If any callback cannot be set the half-built method is freed, and the null result makes
    // drda_ssl_init fail.
    if (!BIO_meth_set_write(m, sock_write) || !BIO_meth_set_read(m, sock_read) || !BIO_meth_set_puts(m, sock_puts) ||
        !BIO_meth_set_ctrl(m, sock_ctrl) || !BIO_meth_set_create(m, sock_create)) {
        BIO_meth_free(m);
        return nullptr;
    }
    return m;
}

// A key file that asks for a pass phrase fails to load instead of prompting
// on the terminal of whatever program loaded the driver.
int no_passphrase(char*, int, int, void*) { return 0; }

// The non-blocking mode is what makes SSL_connect, SSL_read and SSL_write return WANT_READ or
// WANT_WRITE, so the loops here can bound each wait with drda_wait_fd. False when either fcntl
// fails.
bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// ---- Diagnostics ------------------------------------------------------------

// Posts each entry of the library's error queue (oldest first) as "SSL error
// '...'" with the library's code as native error, and empties the queue.
// Returns how many were posted.
int post_library_errors(DrdaSession* session, const char* state) {
    // The count lets callers trace errno only when the queue held nothing.
    int count = 0;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        DRDA_TRACE(session->owner, LOG_ERROR, "SSL error '%s'", text);
        // The native error is the library code with its top bit masked off, so it fits a
        // non-negative int32_t.
        drda_post_error(session->owner, state, static_cast<int32_t>(code & INT32_MAX), "SSL error '%s'", text);
        ++count;
    }
    return count;
}

// Posts 08001 with the text, traced at ERROR level.
template <typename... Args>
void fail(DrdaSession* session, int line, const char* format, Args... args) {
    // Logged only when the owner's report flags are set; the error is always posted, with the
    // source line as its native error.
    if (report_flags(session->owner)) drda_log(session->owner, DRDA_MODULE, line, LOG_ERROR, format, args...);
    drda_post_error(session->owner, "08001", line, format, args...);
}

// ---- Session operations --------------------------------------------------------

long session_read(DrdaSession* session, void* buffer, size_t maximum, int timeout_ms) {
    // Reads at most INT_MAX bytes per call because SSL_read takes an int. Returns the bytes read,
    // 0 when the server ended the session or closed the socket, DRDA_IO_TIMEOUT or DRDA_IO_ERROR.
    TlsSession* t = session_of(session);
    if (!t || !t->ssl || t->failed) return DRDA_IO_ERROR;
    int want = maximum > INT_MAX ? INT_MAX : static_cast<int>(maximum);
    // The deadline is fixed once, so all retries share one timeout: with 5000 ms and 3000 ms
    // already spent waiting, the next wait gets 2000. A timeout of 0 or less means every wait is
    // unlimited (left stays 0).
    int64_t deadline = timeout_ms > 0 ? drda_now_ms() + timeout_ms : 0;
    for (;;) {
        // Queue and errno are cleared before each call, so what is examined after a failure
        // belongs to this call only.
        ERR_clear_error();
        errno = 0;
        int n = SSL_read(t->ssl, buffer, want);
        if (n > 0) return n;
        int err = SSL_get_error(t->ssl, n);
        // A read can need to write first, hence WANT_WRITE waits for POLLOUT.
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            int left = 0;
            if (timeout_ms > 0) {
                int64_t l = deadline - drda_now_ms();
                // A deadline already passed gives a timeout without polling again.
                if (l <= 0) return DRDA_IO_TIMEOUT;
                left = static_cast<int>(l);
            }
            int rc = drda_wait_fd(session->socket, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left);
            // A timeout does not mark the session failed, so a later read may still go on.
            if (rc == 0) return DRDA_IO_TIMEOUT;
            if (rc < 0) {
                t->failed = true;
                return DRDA_IO_ERROR;
            }
            continue;
        }
        // Every other outcome ends the session for good.
        t->failed = true;
        if (err == SSL_ERROR_ZERO_RETURN) {
            DRDA_TRACE(session->owner, LOG_DETAIL, "SSL session closed by the server");
            return 0;
        }
        // SSL_ERROR_SYSCALL with an empty queue and errno 0, or the library's unexpected-EOF
        // reason, both mean the peer dropped the TCP connection without close-notify; that is
        // reported as end of data, as on a plain socket.
        unsigned long first = ERR_peek_error();
        if ((err == SSL_ERROR_SYSCALL && first == 0 && errno == 0) ||
            (ERR_GET_LIB(first) == ERR_LIB_SSL && ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
            ERR_clear_error();
            return 0;  // the server closed the socket without ending the session
        }
        DRDA_TRACE(session->owner, LOG_ERROR, "SSL read status %d", err);
        // strerror is traced only when nothing came from the queue and the system call left an
        // errno.
        if (post_library_errors(session, "08S01") == 0 && err == SSL_ERROR_SYSCALL && errno != 0) {
            DRDA_TRACE(session->owner, LOG_ERROR, "SSL read failed: %s", strerror(errno));
        }
        return DRDA_IO_ERROR;
    }
}

long session_write(DrdaSession* session, const void* data, size_t length) {
    TlsSession* t = session_of(session);
    if (!t || !t->ssl || t->failed) return DRDA_IO_ERROR;
    // Partial-write mode lets SSL_write return fewer bytes than asked, so the caller must loop on
    // the returned count.
    int want = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int n = SSL_write(t->ssl, data, want);
        if (n > 0) return n;
        int err = SSL_get_error(t->ssl, n);
        // A failed wait falls through to the failure path below; there is no timeout on sends.
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            // Sends wait without limit, as on a plain socket.
            if (drda_wait_fd(session->socket, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 0) >= 0) continue;
        }
        t->failed = true;
        DRDA_TRACE(session->owner, LOG_ERROR, "SSL write status %d", err);
        if (post_library_errors(session, "08S01") == 0 && errno != 0)
            DRDA_TRACE(session->owner, LOG_ERROR, "SSL write failed: %s", strerror(errno));
        return DRDA_IO_ERROR;
    }
}

// True when a read would not block: bytes already decrypted, a byte that SSL_peek can produce, or
// any condition the next read will report.
bool session_ready(DrdaSession* session) {
    TlsSession* t = session_of(session);
    if (!t || !t->ssl || t->failed) return true;  // the read reports it
    if (SSL_pending(t->ssl) > 0) return true;
    ERR_clear_error();
    unsigned char b;
    // Processes whatever records have arrived; the socket never blocks.
    int n = SSL_peek(t->ssl, &b, 1);
    if (n > 0) return true;
    int err = SSL_get_error(t->ssl, n);
    ERR_clear_error();
    // Only WANT_READ and WANT_WRITE mean nothing has arrived yet; end of session and errors count
    // as ready so the caller's read surfaces them.
    return !(err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE);
}

// Accepts null, which lets it serve as the unique_ptr deleter in connect_session.
void free_session(TlsSession* t) {
    if (!t) return;
    SSL_free(t->ssl);  // frees the BIO too
    delete t;
}

void session_shutdown(DrdaSession* session) {
    TlsSession* t = session_of(session);
    if (!t) return;
    if (t->ssl && !t->failed) {
        // Tell the server the session ends (one attempt, its answer is not
        // awaited); a failed session gets no close-notify.
        ERR_clear_error();
        // The return value is ignored and any error it queued is cleared, so it cannot be posted
        // later by another operation.
        SSL_shutdown(t->ssl);
        ERR_clear_error();
        DRDA_TRACE(session->owner, LOG_DETAIL, "SSL session shut down");
    }
    free_session(t);
    // Both wire fields are cleared so nothing keeps pointing at the freed session or at tls_ops.
    session->wire->tls_session = nullptr;
    session->wire->tls = nullptr;
}

// Aggregate initialisation fills the TlsOps members in declaration order: read, write, ready,
// shutdown.
const TlsOps tls_ops = {session_read, session_write, session_ready, session_shutdown};

// ---- Handshake steps ------------------------------------------------------------

bool is_ip_literal(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The CA locations of CertificateFile, in a store of this session's own:
// what one connection trusts is never trusted by another of the same
// environment.
bool load_certificate_locations(DrdaSession* session, SSL* ssl, const std::string& path) {
    DRDA_TRACE(session->owner, LOG_DETAIL, "Loading Certificate file '%s'", path.c_str());
    struct stat st{};
    bool directory = false;
    // A path that cannot be examined is treated as a file, so X509_STORE_load_file reports the
    // error.
    if (stat(path.c_str(), &st) != 0) {
        DRDA_TRACE(session->owner, LOG_DETAIL, "file not found, treating as file");
    } else if (S_ISDIR(st.st_mode)) {
        DRDA_TRACE(session->owner, LOG_DETAIL, "file found, treating as directory");
        directory = true;
    } else {
        DRDA_TRACE(session->owner, LOG_DETAIL, "file found, treating as file");
    }
    X509_STORE* store = X509_STORE_new();
    bool ok = store && (directory ? X509_STORE_load_path(store, path.c_str()) : X509_STORE_load_file(store, path.c_str()));
    // SSL_set1_verify_cert_store takes its own reference, so freeing the local store just after
    // leaves the session's copy alive.
    if (ok) ok = SSL_set1_verify_cert_store(ssl, store) == 1;
    X509_STORE_free(store);
    if (!ok) {
        fail(session, __LINE__, "Loading Certificate file '%s' failed", path.c_str());
        // The general message is posted first, then each queued library error.
        post_library_errors(session, "08001");
    }
    return ok;
}

// The system's default CA locations, loaded into the shared context once.
void load_default_locations(DrdaSession* session, TlsContext* context) {
    std::lock_guard<std::mutex> g(context->lock);
    if (context->defaults_loaded) return;
    // Set before the attempt, so a failure is not retried on every connection; missing defaults
    // are only traced, and the verification result reports the consequence later.
    context->defaults_loaded = true;
    DRDA_TRACE(session->owner, LOG_DETAIL, "Loading the system's default CA locations");
    if (SSL_CTX_set_default_verify_paths(context->ctx) != 1)
        DRDA_TRACE(session->owner, LOG_DETAIL, "no default CA locations");
    ERR_clear_error();
}

// Cypher: TLS 1.2 cipher names go to the cipher list, TLS 1.3 suite names
// (TLS_...) to the suites.
bool set_ciphers(DrdaSession* session, SSL* ssl, const std::string& cypher) {
    // "ECDHE-RSA-AES128-GCM-SHA256:TLS_AES_128_GCM_SHA256::AES256-SHA" gives the list
    // "ECDHE-RSA-AES128-GCM-SHA256:AES256-SHA" and the suites "TLS_AES_128_GCM_SHA256"; the empty
    // item between the doubled colons is dropped.
    DRDA_TRACE(session->owner, LOG_DETAIL, "Setting cypher list to '%s'", cypher.c_str());
    std::string list, suites;
    size_t start = 0;
    for (;;) {
        size_t end = cypher.find(':', start);
        std::string item = cypher.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.empty()) {
            // rfind at position 0 is a prefix test.
            std::string& to = item.rfind("TLS_", 0) == 0 ? suites : list;
            if (!to.empty()) to += ':';
            to += item;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A value made only of colons yields no names and is refused; a kind that receives no names
    // keeps the context's defaults.
    bool ok = !list.empty() || !suites.empty();
    if (ok && !list.empty()) ok = SSL_set_cipher_list(ssl, list.c_str()) == 1;
    if (ok && !suites.empty()) ok = SSL_set_ciphersuites(ssl, suites.c_str()) == 1;
    if (!ok) {
        fail(session, __LINE__, "Setting cypher list to '%s' failed", cypher.c_str());
        ERR_clear_error();
    }
    return ok;
}

// PrivateKeyFile: the client's PEM key. When the file also holds the
// client's certificate (and its chain), they are sent too: a server that
// asks for a client certificate gets one.
bool load_client_key(DrdaSession* session, TlsContext* context, SSL* ssl, const std::string& path) {
    DRDA_TRACE(session->owner, LOG_DETAIL, "Loading Private Key file '%s'", path.c_str());
    bool ok = true;
    int certificates = 0;
    if (BIO* in = BIO_new_file(path.c_str(), "r")) {
        // The context's callback is no_passphrase, so an encrypted certificate fails instead of
        // prompting.
        pem_password_cb* cb = SSL_CTX_get_default_passwd_cb(context->ctx);
        while (ok) {
            X509* cert = PEM_read_bio_X509(in, nullptr, cb, nullptr);
            if (!cert) break;
            // The first certificate becomes the client's own, each later one joins its chain; both
            // calls take their own reference, so X509_free drops only ours.
            ok = certificates == 0 ? SSL_use_certificate(ssl, cert) == 1 : SSL_add1_chain_cert(ssl, cert) == 1;
            X509_free(cert);
            ++certificates;
        }
        BIO_free(in);
        // Reading past the last certificate leaves a no-start-line error in the queue; it is
        // cleared so it is not posted as a failure. A file that cannot be opened leaves
        // certificates at 0, and SSL_use_PrivateKey_file reports it.
        if (ok) ERR_clear_error();  // the end of the certificates
    }
    if (ok && certificates > 0)
        DRDA_TRACE(session->owner, LOG_DETAIL, "client certificate found in '%s'", path.c_str());
    if (ok) ok = SSL_use_PrivateKey_file(ssl, path.c_str(), SSL_FILETYPE_PEM) == 1;
    // The key is matched only when a certificate was loaded; without one there is nothing to match
    // it against.
    if (ok && certificates > 0) ok = SSL_check_private_key(ssl) == 1;
    if (!ok) {
        fail(session, __LINE__, "Loading Private Key file '%s' failed", path.c_str());
        post_library_errors(session, "08001");
    }
    return ok;
}

// Runs the client handshake on the non-blocking socket within the login
// timeout (none when 0). 1 done, 0 the server shut it down, -1 failed, -2
// timed out.
int handshake(DrdaSession* session, SSL* ssl, int login_timeout, int& status) {
    // login_timeout is in seconds: 30 puts the deadline 30000 ms ahead; 0 leaves no deadline, and
    // each wait gets 0, unlimited.
    int64_t deadline = login_timeout > 0 ? drda_now_ms() + static_cast<int64_t>(login_timeout) * 1000 : 0;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int rc = SSL_connect(ssl);
        if (rc == 1) return 1;
        // status is set before any return so the caller can report it, also for rc 0.
        status = SSL_get_error(ssl, rc);
        // rc 0 is a controlled shutdown by the peer, reported apart from failures.
        if (rc == 0) return 0;
        if (status != SSL_ERROR_WANT_READ && status != SSL_ERROR_WANT_WRITE) return -1;
        int left = 0;
        if (deadline) {
            int64_t l = deadline - drda_now_ms();
            if (l <= 0) return -2;
            left = static_cast<int>(l);
        }
        int w = drda_wait_fd(session->socket, status == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left);
        if (w == 0) return -2;
        if (w < 0) return -1;
    }
}

void post_handshake_failure(DrdaSession* session, int status) {
    // Saved first, because tracing may change errno.
    int saved_errno = errno;
    unsigned long first = ERR_peek_error();
    DRDA_TRACE(session->owner, LOG_ERROR, "SSL connect status %d", status);
    // The same closed-connection cases as in session_read; EPIPE and ECONNRESET are also read as
    // the server closing.
    if ((status == SSL_ERROR_SYSCALL && first == 0) ||
        (ERR_GET_LIB(first) == ERR_LIB_SSL && ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
        ERR_clear_error();
        if (saved_errno != 0 && saved_errno != EPIPE && saved_errno != ECONNRESET) {
            char buf[256];
            fail(session, __LINE__, "SSL handshake failed: %s", strerror_r(saved_errno, buf, sizeof buf));
        } else {
            fail(session, __LINE__, "SSL handshake failed: the server closed the connection");
        }
        return;
    }
    // These reasons mean the reply did not form a TLS record, taken as the server not speaking TLS
    // on that port.
    bool not_tls = ERR_GET_LIB(first) == ERR_LIB_SSL && (ERR_GET_REASON(first) == SSL_R_WRONG_VERSION_NUMBER ||
                                                           ERR_GET_REASON(first) == SSL_R_PACKET_LENGTH_TOO_LONG);
    bool old_version = ERR_GET_LIB(first) == ERR_LIB_SSL && (ERR_GET_REASON(first) == SSL_R_UNSUPPORTED_PROTOCOL ||
                                                               ERR_GET_REASON(first) == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION);
    if (not_tls)
        fail(session, __LINE__, "SSL handshake failed: the server did not answer in TLS (is it started with -ssl?)");
    else if (old_version)
        fail(session, __LINE__, "SSL handshake failed: the server offers no protocol version from TLS 1.2 on");
    else
        fail(session, __LINE__, "SSL handshake failed (SSL connect status %d)", status);
    // The specific message comes first, then the library's queued errors.
    post_library_errors(session, "08001");
}

// The printable part of the negotiated cipher's description.
void trace_cipher(DrdaSession* session, SSL* ssl) {
    // Nothing is built unless tracing is on.
    if (!report_flags(session->owner)) return;
    char text[512] = "";
    // With no current cipher the text stays empty.
    if (const SSL_CIPHER* c = SSL_get_current_cipher(ssl)) SSL_CIPHER_description(c, text, sizeof text);
    size_t o = 0;
    // Control characters such as the description's line feed are dropped in place; o never passes
    // i, so the copy is safe to do in one buffer.
    for (size_t i = 0; text[i] && i < sizeof text; ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch >= 0x20 && ch < 0x7F) text[o++] = text[i];
    }
    text[o < sizeof text ? o : sizeof text - 1] = 0;
    DRDA_TRACE(session->owner, LOG_DETAIL, "SSL using cypher '%s'", text);
    DRDA_TRACE(session->owner, LOG_DETAIL, "SSL protocol %s", SSL_get_version(ssl));
}

// True when the certificate names `host` (a DNS name or an address).
bool certificate_names(X509* cert, const std::string& host) {
    if (!cert) return false;
    // An address is compared with the certificate's IP entries; a name uses the same
    // no-partial-wildcard rule set on the verify parameters in connect_session.
    if (is_ip_literal(host)) return X509_check_ip_asc(cert, host.c_str(), 0) == 1;
    return X509_check_host(cert, host.c_str(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

// Examines the verification result after the handshake. True to accept.
bool check_server_certificate(DrdaSession* session, SSL* ssl, const TlsOptions& o, const std::string& host) {
    // The handshake ran with SSL_VERIFY_NONE, so it completes whatever the chain, and the stored
    // result is judged here.
    long code = SSL_get_verify_result(ssl);
    X509* cert = SSL_get0_peer_certificate(ssl);
    // A name mismatch is refused whatever trust_server_certificate says.
    if (o.verify_server_name && (code == X509_V_ERR_HOSTNAME_MISMATCH || code == X509_V_ERR_IP_ADDRESS_MISMATCH)) {
        fail(session, __LINE__, "SSL Provider: the server certificate does not name the server '%s'", host.c_str());
        return false;
    }
    if (code == X509_V_OK && !cert && !o.trust_server_certificate) {
        // Nothing was verified: an anonymous cipher proves nobody's identity.
        fail(session, __LINE__, "SSL Provider: the server sent no certificate");
        return false;
    }
    if (code != X509_V_OK) {
        // Codes without a text are refused even when the certificate is trusted.
        const char* text = drda_ssl_verify_text(code);
        if (!text) {
            fail(session, __LINE__, "SSL connection failed, verify cert returned %d", static_cast<int>(code));
            return false;
        }
        if (!o.trust_server_certificate) {
            fail(session, __LINE__, "SSL Provider: %s", text);
            return false;
        }
        DRDA_TRACE(session->owner, LOG_DETAIL, "Connection was encrypted but %s", text);
        // The chain is trusted as it is; a name check that was asked for
        // still applies (the verification stopped before reaching it).
        if (o.verify_server_name && !certificate_names(cert, host)) {
            fail(session, __LINE__, "SSL Provider: the server certificate does not name the server '%s'", host.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

const char* drda_ssl_verify_text(long code) {
    for (const auto& v : verify_texts)
        if (v.code == code) return v.text;
    return nullptr;
}

TlsContext* drda_ssl_init() {
    // Loading the error strings makes ERR_error_string_n produce readable text for
    // post_library_errors.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    TlsContext* c = new (std::nothrow) TlsContext();
    if (!c) return nullptr;
    c->ctx = SSL_CTX_new(TLS_client_method());
    c->socket_method = make_socket_method();
    // Any failure frees the partly built context; drda_ssl_free_context accepts null members.
    if (!c->ctx || !c->socket_method || SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION) != 1) {
        drda_ssl_free_context(c);
        ERR_clear_error();
        return nullptr;
    }
    SSL_CTX_set_options(c->ctx, SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
    // No verification during the handshake: check_server_certificate reads the result afterwards,
    // so trust_server_certificate can accept a chain that failed.
    SSL_CTX_set_verify(c->ctx, SSL_VERIFY_NONE, nullptr);
    // Partial writes let SSL_write return after some records; the moving-buffer mode allows a
    // retry after WANT_WRITE to pass the same data from a different address.
    SSL_CTX_set_mode(c->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Copied to each SSL and read back by load_client_key for its certificate reads.
    SSL_CTX_set_default_passwd_cb(c->ctx, no_passphrase);
    return c;
}

void drda_ssl_free_context(TlsContext* context) {
    if (!context) return;
    SSL_CTX_free(context->ctx);
    if (context->socket_method) BIO_meth_free(context->socket_method);
    delete context;
}

int drda_ssl_min_version(const TlsContext* context) {
    // 0 when there is no context.
    return context && context->ctx ? static_cast<int>(SSL_CTX_get_min_proto_version(context->ctx)) : 0;
}

// An empty path returns 0 without loading anything. With report false a failure is only traced;
// either way the result is DRDA_TLS_FAILED.
int drda_ssl_load_entropy(DrdaSession* session, const std::string& path, bool report) {
    if (path.empty()) return 0;
    DRDA_TRACE(session->owner, LOG_DETAIL, "Loading entropy from '%s'", path.c_str());
    // A seed file: its first kilobytes are plenty.
    if (RAND_load_file(path.c_str(), 4096) < 0) {
        ERR_clear_error();
        if (!report) {
            DRDA_TRACE(session->owner, LOG_ERROR, "Loading entropy from '%s' failed", path.c_str());
            return DRDA_TLS_FAILED;
        }
        fail(session, __LINE__, "Loading entropy from '%s' failed", path.c_str());
        return DRDA_TLS_FAILED;
    }
    return 0;
}

namespace {

// Steps run in this order: SSL from the shared context, trust store, entropy, ciphers, client key,
// server name, socket BIO, handshake, certificate check. Only after all succeed is the session
// published on the wire; every earlier return frees it through the unique_ptr.
int connect_session(DrdaSession* session, const TransportOptions& options, const std::string& host) {
    const TlsOptions& o = options.tls;
    DRDA_TRACE(session->owner, LOG_DETAIL, "Starting SSL handshake");
    TlsContext* context = o.context;
    if (!context || !context->ctx) {
        fail(session, __LINE__, "Required SSL (no ssl_info)");
        return DRDA_TLS_FAILED;
    }
    WireState* w = drda_wire(session);
    // Freed on every way out but success.
    std::unique_ptr<TlsSession, void (*)(TlsSession*)> t(new (std::nothrow) TlsSession(), free_session);
    // A missing wire state is reported like a failed allocation.
    if (!t || !w) {
        DRDA_TRACE(session->owner, LOG_ERROR, "failed to allocate ssl_info");
        drda_post_error(session->owner, "HY001", __LINE__, nullptr);
        return DRDA_TLS_FAILED;
    }
    ERR_clear_error();
    t->ssl = SSL_new(context->ctx);
    if (!t->ssl) {
        fail(session, __LINE__, "Required SSL (failed to allocate SSL)");
        ERR_clear_error();
        return DRDA_TLS_FAILED;
    }
    // CertificateFile replaces the trust store for this session only; without it the context's
    // shared default locations are used.
    if (!o.certificate_file.empty()) {
        if (!load_certificate_locations(session, t->ssl, o.certificate_file)) return DRDA_TLS_FAILED;
    } else {
        load_default_locations(session, context);
    }
    if (drda_ssl_load_entropy(session, o.entropy) != 0) return DRDA_TLS_FAILED;
    if (!o.cypher.empty() && !set_ciphers(session, t->ssl, o.cypher)) return DRDA_TLS_FAILED;
    if (!o.private_key_file.empty() && !load_client_key(session, context, t->ssl, o.private_key_file))
        return DRDA_TLS_FAILED;
    if (o.verify_server_name) {
        DRDA_TRACE(session->owner, LOG_DETAIL, "Checking the certificate against the server name '%s'", host.c_str());
        X509_VERIFY_PARAM* param = SSL_get0_param(t->ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The name set on the verify parameters is checked during chain verification, surfacing as
        // HOSTNAME_MISMATCH or IP_ADDRESS_MISMATCH in check_server_certificate; an empty host is
        // refused here.
        bool ok = is_ip_literal(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                      : !host.empty() && X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
        if (!ok) {
            fail(session, __LINE__, "SSL Provider: cannot check the certificate against the server name '%s'",
                 host.c_str());
            ERR_clear_error();
            return DRDA_TLS_FAILED;
        }
    }

    BIO* bio = BIO_new(context->socket_method);
    // BIO_free accepts null, so one path covers both failures.
    if (!bio || !set_nonblocking(session->socket)) {
        BIO_free(bio);
        fail(session, __LINE__, "Required SSL (failed to attach the socket)");
        ERR_clear_error();
        return DRDA_TLS_FAILED;
    }
    // The socket number is stored as the BIO's data and read back by sock_fd.
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(session->socket)));
    BIO_set_init(bio, 1);
    // The same BIO serves both directions; SSL_set_bio takes ownership, so free_session releases
    // it with the SSL.
    SSL_set_bio(t->ssl, bio, bio);

    int status = 0;
    int rc = handshake(session, t->ssl, options.login_timeout, status);
    // rc 0: the server shut the handshake down; the status goes out as native error.
    if (rc == 0) {
        DRDA_TRACE(session->owner, LOG_ERROR, "SSL Shutdown, reason %d", status);
        drda_post_error(session->owner, "08001", status, "SSL Shutdown, reason %d", status);
        ERR_clear_error();
        return DRDA_TLS_FAILED;
    }
    // A timeout posts HYT01 rather than a connection error.
    if (rc == -2) {
        DRDA_TRACE(session->owner, LOG_DETAIL, "Timeout during SSL handshake");
        drda_post_error(session->owner, "HYT01", __LINE__, nullptr);
        return DRDA_TLS_FAILED;
    }
    if (rc < 0) {
        post_handshake_failure(session, status);
        return DRDA_TLS_FAILED;
    }
    DRDA_TRACE(session->owner, LOG_DETAIL, "Connected!!!");
    // A refused certificate returns here and the unique_ptr frees the session with no
    // close-notify.
    if (!check_server_certificate(session, t->ssl, o, host)) return DRDA_TLS_FAILED;
    trace_cipher(session, t->ssl);
    // Ownership passes to the wire; session_shutdown frees it later.
    w->tls_session = t.release();
    w->tls = &tls_ops;
    return 0;
}

}  // namespace

// Catches std::bad_alloc raised by string building in the steps and turns it into HY001; other
// exceptions pass through.
int drda_ssl_connect(DrdaSession* session, const TransportOptions& options, const std::string& host) {
    try {
        return connect_session(session, options, host);
    } catch (const std::bad_alloc&) {
        ERR_clear_error();
        drda_post_error(session->owner, "HY001", __LINE__, nullptr);
        return DRDA_TLS_FAILED;
    }
}
