// TCP transport: server selection, socket set-up, send, receive with a
// timeout, the readiness probe and close. Also holds the per-connection wire
// state that the DSS layer uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drda/session.h"

constexpr int DRDA_DEFAULT_PORT = 1527;

// Transport result codes.
constexpr int DRDA_IO_ERROR = -1;     // send or receive failed (posted)
constexpr int DRDA_IO_TIMEOUT = -2;   // the timed wait expired (nothing posted)
constexpr int DRDA_OPEN_FAILED = -3;  // open failed (posted)
constexpr int DRDA_TLS_FAILED = -6;   // TLS set-up failed (posted)

// TLS session operations, installed by the TLS module when its handshake
// succeeds.
//   read      up to `maximum` decrypted bytes: the count (> 0), 0 when the
//             server ended the session, -1 on failure (the library's errors
//             posted), -2 when timeout_ms (> 0) passed with no data; a
//             record that arrives in pieces is waited for under the same
//             limit. timeout_ms <= 0 waits without limit.
//   write     some of the bytes: the count (> 0) or -1 (errors posted).
//   ready     application data, an end of the session or a failure is
//             waiting (never blocks).
//   shutdown  ends and frees the session (the socket stays open).
struct TlsOps {
    long (*read)(DrdaSession* session, void* buffer, size_t maximum, int timeout_ms);
    long (*write)(DrdaSession* session, const void* data, size_t length);
    bool (*ready)(DrdaSession* session);
    void (*shutdown)(DrdaSession* session);
};

struct TlsContext;  // the environment's client context (drda/tls.h)

// What the TLS handshake needs from the connection settings.
struct TlsOptions {
    TlsContext* context = nullptr;      // the environment's client context
    std::string certificate_file;       // CA file or hashed CA directory
    std::string private_key_file;       // client key (PEM), and its certificate when the file holds one
    std::string entropy;                // random-seed file
    std::string cypher;                 // cipher list
    bool trust_server_certificate = false;
    bool verify_server_name = false;    // compare the certificate with the server name
};

struct TransportOptions;

// Runs the TLS handshake on the freshly connected socket to `host`. Returns
// 0 after setting WireState::tls / tls_session, or DRDA_TLS_FAILED with a
// diagnostic posted.
using TlsStartFn = int (*)(DrdaSession* session, const TransportOptions& options, const std::string& host);

// Decrypts the data of an encrypted object DSS in place (DES in CBC mode with
// the key and IV that the logon established). Returns 0, or -1 after posting
// a diagnostic.
using DssDecryptFn = int (*)(DrdaSession* session, unsigned char* data, size_t length);

// What an open needs from the connection settings.
struct TransportOptions {
    std::string servers;   // one server or a comma-separated list
    int port = 0;          // 0: from the entry's port text, else 1527
    bool ipv6 = false;
    bool client_lb = false;
    int rcvbuffer = 0;     // SO_RCVBUF when > 0
    int login_timeout = 0; // seconds, 0 = none
    bool encrypt = false;
    TlsStartFn start_tls = nullptr;  // required when encrypt is set
    TlsOptions tls;
};

// A byte range of a buffer whose contents must not appear in a packet dump.
struct DumpMask {
    size_t offset;
    size_t length;
};

// The receive buffer a freed reply chain gives back, for the next reply: one
// spare, so that a reply costs no allocation (a fresh buffer per reply is
// fresh memory to fault in, every time). Shared by the wire state and the
// chains that still hold buffers, freed with the last of them.
struct ReceivePool {
    int refs = 1;
    unsigned char* spare = nullptr;
    size_t spare_cap = 0;
};

// Gives a buffer back to the pool (or frees it), and drops one reference.
void receive_pool_release(ReceivePool* pool, unsigned char* buffer, size_t capacity);

// Per-connection transport and DSS state, allocated on first use and freed by
// drda_close.
struct WireState {
    bool connected = false;
    std::string server;     // the entry that answered the last successful open
    int port = 0;           // the port of the last open attempt

    // TLS (installed by the TLS module).
    const TlsOps* tls = nullptr;
    void* tls_session = nullptr;

    // Encrypted object DSSs: set by the logon once a DES key exists.
    DssDecryptFn decrypt = nullptr;

    // The request chain being written: every DSS of a chain is collected
    // here and leaves in one send. The masked ranges hide secrets in the
    // packet dump.
    unsigned char* out = nullptr;
    size_t out_len = 0;
    size_t out_cap = 0;
    std::vector<DumpMask> out_masks;

    // The receive buffer: bytes [0, in_end) have arrived and are not yet
    // handed out. A reply chain is reassembled in place and then takes the
    // buffer with it (its objects point into it); what arrived beyond the
    // chain starts the next buffer, taken from the pool.
    unsigned char* in = nullptr;
    size_t in_cap = 0;
    size_t in_end = 0;
    ReceivePool* pool = nullptr;  // the spare buffer the chains give back (counted reference)

    // The chain whose reply has not been read: its number of requests (a
    // command and the objects that share its correlation id are one
    // request; 0 when no reply is awaited) and their correlation ids,
    // ascending. A reply DSS answers one of them, and carries either that
    // request's id or, as Derby numbers its replies, the request's place in
    // the chain (1, 2, ...); it never goes back to an earlier request.
    int awaited = 0;
    std::vector<uint16_t> awaited_ids;

    // The byte stream is out of step (a reply broken off or refused midway,
    // a reply to the wrong request): the socket has been closed and nothing
    // more is sent or read on this connection.
    bool broken = false;

    // TCP_QUICKACK could not be set (not a TCP socket): do not try again.
    bool no_quickack = false;

    WireState() = default;
    WireState(const WireState&) = delete;
    WireState& operator=(const WireState&) = delete;
    ~WireState();
};

// The connection's wire state, created when missing; null when memory runs
// out (nothing posted).
WireState* drda_wire(DrdaSession* session);

// Opens the transport to one of the configured servers. 0 or -3.
int drda_conn_open(DrdaSession* session, const TransportOptions& options);
// Opens to one server entry ("host", "host:port" / "host*port"; IPv6: only
// '*' separates the port). 0 or -3.
int drda_conn_open_ipv4(DrdaSession* session, const std::string& entry, const TransportOptions& options);
int drda_conn_open_ipv6(DrdaSession* session, const std::string& entry, const TransportOptions& options);

// Sends all bytes: the count, or -1 (08S01 "send failed" posted). The masked
// form replaces the given ranges in the packet dump (never on the wire).
long drda_conn_send(DrdaSession* session, const void* data, size_t length);
long drda_conn_send_masked(DrdaSession* session, const void* data, size_t length, const DumpMask* masks,
                           size_t mask_count);

// Receives up to `maximum` bytes: the count (> 0), -1 on failure (08S01
// posted) or -2 when the timed wait expired. timeout_ms <= 0 waits without
// limit.
long drda_conn_recv(DrdaSession* session, void* buffer, size_t maximum, int timeout_ms);

// False while no reply data is waiting; true when data (or an end of stream,
// or an error the next read will report) is there.
bool drda_conn_poll(DrdaSession* session);

// Ends the TLS session, closes the socket (descriptor -1) and clears the
// connected flag. The wire state is kept.
void drda_conn_close(DrdaSession* session);

// drda_conn_close and frees the wire state (connection freed or disconnected).
void drda_close(DrdaSession* session);

// Declares the byte stream out of step: traces the reason, closes the socket
// and marks the wire state broken, so that nothing further is sent or read.
// Posts nothing (the caller has posted what went wrong).
void drda_conn_broken(DrdaSession* session, const char* reason);

// True once drda_conn_broken has run on the open connection.
bool drda_conn_is_broken(const DrdaSession* session);

// Waits until fd shows `events` or timeout_ms passes (<= 0: no limit),
// repeating the wait when a signal interrupts it. >0 when ready, 0 on
// timeout, -1 on error (errno set).
int drda_wait_fd(int fd, short events, int timeout_ms);

// Milliseconds of a steady clock, for deadlines.
int64_t drda_now_ms();
