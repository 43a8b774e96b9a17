// One connection to the server as the wire layer sees it: the socket, the
// transport's buffers, and what the logon learned about the server. The
// ODBC connection record holds one (DrdaConnection::session); everything in
// this folder works on it and reports on its owner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/report.h"
#include "base/strfunc.h"

constexpr size_t RDBINTTKN_MAX = 188;

struct LogonKeys;

// What the server reported about itself during the logon. Texts are owned.
struct ServerInfo {
    TextValue* dbms_name;       // SRVCLSNM, "Derby" when absent
    TextValue* dbms_version;    // SRVRLSLV
    int32_t release[5];         // major, minor, fix, build, revision (0 when not parsed)
    int32_t ebcdic_names;       // character DDM parameters go in EBCDIC while set
    int32_t ccsid_sbc;          // 1208
    int32_t ccsid_dbc;          // 1200
    int32_t ccsid_mbc;          // 1208
    int32_t ccsid_xml;          // 1208
    unsigned char interrupt_token[RDBINTTKN_MAX];
    size_t interrupt_token_len;
    TextValue* current_schema;  // from PBSD
    int32_t isolation;          // from PBSD
    TextValue* prdid;           // PRDID of ACCRDBRM
    LogonKeys* logon_keys;      // key material of an encrypted logon (secmec_crypto.h), owned
};

struct WireState;

struct DrdaSession {
    void* owner = nullptr;      // the handle traces and diagnostics go to (the ODBC connection)
    int socket = -1;            // -1 when none
    int32_t timed_out = 0;      // the last reply did not begin within its timeout
    WireState* wire = nullptr;  // transport and DSS state (transport.h), created on first use
    ServerInfo server{};        // what the logon learned about the server
};

// A session is not a handle: reports go to its owner. These catch a session
// passed where the owner was meant.
void drda_log(const DrdaSession*, const char*, int, int, const char*, ...) = delete;
void drda_log_packet(const DrdaSession*, const char*, int, int, const void*, size_t, const char*, ...) = delete;
void drda_post_error(const DrdaSession*, const char*, int32_t, const char*, ...) = delete;
void drda_post_reply_error(const DrdaSession*, const unsigned char*, size_t, const char*, ...) = delete;
void drda_clear_errors(const DrdaSession*) = delete;
int32_t drda_error_count(const DrdaSession*) = delete;
int32_t report_flags(const DrdaSession*) = delete;
