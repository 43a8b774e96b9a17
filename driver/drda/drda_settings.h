// Connection settings: DSN values and connection-string keywords.
#pragma once

#include <cstdint>

#include "../core/strfunc.h"

constexpr int LOG_FILE_SIZE = 200;  // the log file path holds at most 199 characters

// Text settings are absent (null) until set. While a connection string is
// parsed, -1 in a numeric setting means "not given yet".
struct ConnSettings {
    TextValue* dsn;
    TextValue* user;
    TextValue* password;
    TextValue* server;
    TextValue* database;
    TextValue* locale;
    int32_t port;            // 0 means 1527
    int32_t client_lb;
    int32_t ipv6;
    int32_t rcvbuffer;
    int32_t dprec;           // 7 on a new handle
    int32_t fprec;           // 7 on a new handle
    int32_t limit_varchar;
    int32_t encrypt;
    int32_t trust_server_certificate;
    TextValue* private_key_file;
    TextValue* certificate_file;
    TextValue* entropy;
    TextValue* cypher;
    TextValue* gsslib;
    int32_t gssflag;
    int32_t sbutf8;          // mirrored into DrdaConnection::sbutf8
    int32_t enclogin;
    int32_t aes;             // only from the prompt record
    int32_t log_level;       // mirrored into the connection's log_flags
    // The log file path lives in DrdaConnection::log_path.
};
