// The logon exchange and what it learns about the server.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/strfunc.h"

struct DrdaConnection;

constexpr size_t RDBINTTKN_MAX = 188;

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
};

// Resets a server record to the values of a new handle (freeing its texts).
void server_info_reset(ServerInfo* info);

// Runs the logon on a connection whose settings are filled: opens the
// transport and exchanges EXCSAT, ACCSEC, SECCHK and ACCRDB. Returns an ODBC
// return code with diagnostics posted on the connection.
int drda_connect(DrdaConnection* conn);

// Applies a PBSD object (isolation and current schema piggy-backed on a
// reply) to the connection; its trace line is written at trace_level.
struct DdmObject;
void drda_apply_pbsd(DrdaConnection* conn, const DdmObject* obj, int trace_level);

// True when the server release is below major.minor.fix.build.
bool drda_server_older_than(const DrdaConnection* conn, int major, int minor, int fix, int build);
