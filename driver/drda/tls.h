// TLS on the transport (OpenSSL 3): the environment's client context, the
// handshake right after the TCP connect, the check of the server
// certificate, and the session's reads, writes and close.
#pragma once

#include <string>

#include "drda/session.h"
#include "drda/transport.h"

// The environment's client context (opaque): flexible client method with
// TLS 1.2 as the lowest version, no verification during the handshake (the
// result is examined afterwards). Null when it could not be made.
TlsContext* drda_ssl_init();
void drda_ssl_free_context(TlsContext* context);

// The lowest protocol version the context accepts (TLS1_2_VERSION); 0 for
// no context.
int drda_ssl_min_version(const TlsContext* context);

// The handshake on the session's freshly connected socket, with the TLS
// settings of `options`; `host` is the server name the socket was opened
// to (checked against the certificate when options.tls.verify_server_name
// is set). 0 with the session installed in the wire state, or
// DRDA_TLS_FAILED with diagnostics posted (08001, HYT01 when the login
// timeout ran out). The socket stays non-blocking while the session is up.
int drda_ssl_connect(DrdaSession* session, const TransportOptions& options, const std::string& host);

// Seeds the random generator from the seed file at `path` (nothing to do
// when it is empty). 0, or DRDA_TLS_FAILED with 08001 "Loading entropy
// from '...' failed" posted (only traced when `report` is false: a caller
// for which the seed is a bonus).
int drda_ssl_load_entropy(DrdaSession* session, const std::string& path, bool report = true);

// The text of a certificate verification result of the table the driver
// reports by name; null for any other code.
const char* drda_ssl_verify_text(long code);
