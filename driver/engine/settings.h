// Connection settings: DSN values and connection-string keywords, and the
// connect flows of SQLConnect and SQLDriverConnect up to the logon.
#pragma once

#include <cstdint>

#include "base/strfunc.h"

struct DrdaConnection;
struct PromptRecord;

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
    int32_t dprec;           // significant digits of a DOUBLE as text; 0: shortest exact
    int32_t fprec;           // the same for a REAL
    int32_t limit_varchar;
    int32_t encrypt;
    int32_t trust_server_certificate;
    int32_t verify_server_name;  // TLS: the certificate must name the server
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

// Defaults of a new connection (port 1527, DPREC and FPREC 7, all else 0 or
// absent). Call on a zeroed record or after settings_free.
void settings_init(ConnSettings* s);
// Frees the text settings (leaving them absent); numbers are kept.
void settings_free(ConnSettings* s);
// What a disconnect resets: text settings, ClientLB, LimitVarchar, Encrypt,
// TrustServerCertificate, VerifyServerName, GSSFLAG, SBUTF8, ENCLOGIN and the AES flag to 0,
// DPREC and FPREC to 7. Port, IPv6, RCVBUFFER and the trace settings stay.
void settings_reset_after_disconnect(DrdaConnection* conn);

// SQLConnect's reader: the DSN name (absent reads the section ""), and the
// call's user and password (null leaves the setting absent). Returns false
// when memory ran out (HY001 posted).
bool sql_connect_read_dsn(DrdaConnection* conn, const TextValue* dsn, const TextValue* user,
                          const TextValue* password);

// SQLDriverConnect's parser with the DSN fallback. Returns false when memory
// ran out (HY001 posted).
bool sql_driver_connect_parse(DrdaConnection* conn, const TextValue* in);

// The output connection string; null when memory ran out. With
// mask_password the password item shows "****" (for trace lines).
TextValue* sql_driver_connect_output(const DrdaConnection* conn, bool mask_password = false);

// A copy of a connection string whose PWD values read "****"; null when
// memory ran out. For trace lines.
TextValue* settings_mask_connection_string(const TextValue* in);

// Copies the settings a cancel's background connection needs.
void drda_copy_connection_settings(DrdaConnection* to, const DrdaConnection* from);

// Replaces the settings with what the prompt dialog returned. Returns false
// when memory ran out (HY001 posted).
bool settings_from_prompt(DrdaConnection* conn, const PromptRecord* record);

// What the connect flows call outside this module: the logon and the two
// set-up library calls. Tests substitute their own.
struct ConnectHooks {
    int (*logon)(DrdaConnection* conn);
    int (*complete_info)(DrdaConnection* conn, void* window, PromptRecord* record);
    bool (*complete_error)(DrdaConnection* conn, const char* text, void* window);
};
const ConnectHooks& default_connect_hooks();

// Body of SQLConnect/SQLConnectW after the entry frame: the settings, the
// checks for Server and Database, then the logon. `wide` selects the wording
// of the wide form's messages.
int sql_connect_run(DrdaConnection* conn, const TextValue* dsn, const TextValue* user, const TextValue* password,
                    bool wide, const ConnectHooks& hooks);

// Body of SQLDriverConnect/SQLDriverConnectW after the entry frame. The
// output buffer counts characters (bytes for narrow, 16-bit units for wide).
int sql_driver_connect_run(DrdaConnection* conn, void* window, const TextValue* in, void* out,
                           int32_t out_chars, int16_t* out_length, int completion, bool wide,
                           const ConnectHooks& hooks);

// SQLConnect/SQLConnectW: converts the call's texts (narrow: UTF-8 or
// Latin-1 per the connection's SBUTF8; wide: UTF-16; a null text is absent)
// and runs sql_connect_run with the default hooks. HY090 for a negative
// length other than SQL_NTS, HY001 when memory runs out.
int sql_connect(DrdaConnection* conn, const void* dsn, int16_t dsn_length, const void* user, int16_t user_length,
                const void* password, int16_t password_length, bool wide);

// SQLDriverConnect/SQLDriverConnectW: converts the input string (a null one
// is empty) and runs sql_driver_connect_run with the default hooks; HY090
// or HY001 as for sql_connect.
int sql_driver_connect(DrdaConnection* conn, void* window, const void* in, int16_t in_length, void* out,
                       int16_t out_chars, int16_t* out_length, uint16_t completion, bool wide);

// Copies the output connection string to the application's buffer (narrow
// UTF-8 or wide); posts 01004 and returns SQL_SUCCESS_WITH_INFO when it was
// cut, else SQL_SUCCESS.
int sql_copy_out_connection_string(DrdaConnection* conn, const TextValue* s, void* out, int32_t out_chars,
                                   int16_t* out_length, bool wide);
