// The logon exchange and what it learns about the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/strfunc.h"
#include "drda/session.h"
#include "drda/sqlca.h"
#include "drda/transport.h"

struct DdmObject;

// What a logon needs: where the server is, and who logs on to which
// database. Texts are the connection's (not owned); an absent user or
// password (null) differs from an empty one.
struct LogonRequest {
    TransportOptions transport;
    const TextValue* database = nullptr;
    const TextValue* user = nullptr;
    const TextValue* password = nullptr;
    bool enclogin = false;  // ask for the encrypted user id and password mechanisms
    bool aes = false;       // with AES (ENCALG 2) instead of DES
    std::string entropy;    // seed file for the random generator, "" for none
};

// Resets a server record to the values of a new handle (freeing its texts).
void server_info_reset(ServerInfo* info);

// Opens the transport to one of the servers and exchanges EXCSAT, ACCSEC,
// SECCHK and ACCRDB; what the server reports about itself goes into
// session->server. 0, or -1 with diagnostics posted on the session's owner
// (the transport is closed again then); when the server refuses the access
// to the database (RDBAFLRM) its SQLCAs go to *refusal for the caller to
// post.
int drda_logon(DrdaSession* session, const LogonRequest& request, std::vector<SqlcaRecord>* refusal);

// Applies a PBSD object (isolation and current schema piggy-backed on a
// reply) to the session's server record; its trace line is written at
// trace_level.
void drda_apply_pbsd(DrdaSession* session, const DdmObject* obj, int trace_level);

// True when the server release is below major.minor.fix.build.
bool drda_server_older_than(const DrdaSession* session, int major, int minor, int fix, int build);
