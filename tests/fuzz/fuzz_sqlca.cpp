// The SQLCA and SQLDA decoders over arbitrary server bytes. Every input is
// taken in each of the ways the driver meets such bytes: as an SQLCARD
// (decoded, then posted as a diagnostic with its message built from the
// catalog), as an SQLDARD described into the statement's IRD and IPD
// (plain and "? = CALL" parameters), and as an SQLCINRD.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/descriptor.h"
#include "base/strfunc.h"
#include "drda/dss.h"
#include "drda/sqlca.h"
#include "engine/describe.h"
#include "fuzz_common.h"

namespace {

void check_sqlca(const SqlcaRecord& s) {
    if (s.is_null()) return;
    FUZZ_CHECK(s.token_count >= 0 && s.token_count <= SQLCA_MAX_TOKENS);
    FUZZ_CHECK(s.sqlerrd_count == 0 || s.sqlerrd_count == 6);
    FUZZ_CHECK(s.sqlwarn_count == 0 || s.sqlwarn_count == 11);
    FUZZ_CHECK(memchr(s.server_name, 0, sizeof s.server_name) != nullptr);
    const char* buf = s.token_buffer.get();
    for (int32_t i = 0; i < s.token_count; ++i) {
        FUZZ_CHECK(buf != nullptr);
        FUZZ_CHECK(s.tokens[i] >= buf && s.tokens[i] <= buf + s.errmc_length);
        (void)strlen(s.tokens[i]);  // terminated inside the buffer (ASan checks)
    }
    SqlcaMessageParts parts = drda_sqlca_message_parts(s);
    FUZZ_CHECK(parts.arg_count >= 0 && parts.arg_count <= s.token_count);
    FUZZ_CHECK(parts.chained_first < s.token_count);
    int64_t rows = 0;
    int32_t valid = 0;
    drda_sqlca_row_count(s, &rows, &valid);
}

// Reads every diagnostic back out, as SQLGetDiagRec would, then clears them.
void drain_diagnostics(void* handle) {
    int32_t n = drda_error_count(handle);
    for (int32_t i = 1; i <= n; ++i) {
        DiagRecord* r = drda_get_error(handle, i);
        FUZZ_CHECK(r != nullptr);
        char* state = text_to_utf8(r->sqlstate);
        char* message = text_to_utf8(r->message);
        free(state);
        free(message);
        if (r->message) {
            char narrow[64];
            bool truncated = false;
            text_copy_out_narrow(r->message, narrow, sizeof narrow, &truncated);
        }
    }
    drda_clear_errors(handle);
}

void check_descriptor(const DrdaDescriptor* d) {
    if (!d) return;
    FUZZ_CHECK(d->count >= 0 && d->count <= DESC_MAX_RECORDS);
}

DdmObject* reply_object(uint16_t codepoint, const uint8_t* data, size_t size) {
    DdmObject* o = ddm_object_new(codepoint, 1);
    FUZZ_CHECK(o != nullptr);
    DdmParam* p = ddm_param_bytes(codepoint, data, size);
    FUZZ_CHECK(p != nullptr);
    ddm_add_param(o, p);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzHandles& h = fuzz_handles_for(size);
    DrdaStatement* stmt = h.stmt;

    // An SQLCARD, and its diagnostic.
    {
        SqlcaRecord s;
        size_t used = 0;
        if (drda_decode_sqlca(stmt, data, size, &s, &used) == 0) {
            FUZZ_CHECK(used <= size);
            check_sqlca(s);
            drda_post_sqlca(stmt, s);
            FUZZ_CHECK(drda_error_count(stmt) == (s.is_null() ? 0 : 1));
        } else {
            FUZZ_CHECK(drda_error_count(stmt) > 0);
        }
        drain_diagnostics(stmt);
    }

    // An SQLDARD into the IRD, the IPD and the IPD of "? = CALL".
    const SqldaTarget targets[] = {SqldaTarget::Columns, SqldaTarget::Params, SqldaTarget::ParamsCallReturn};
    DdmObject* dard = reply_object(CP_SQLDARD, data, size);
    for (SqldaTarget target : targets) {
        SqlcaRecord s;
        if (drda_decode_sqldard(stmt, dard, target, &s) == 0) {
            check_sqlca(s);
            drda_post_sqlca(stmt, s);
        }
        check_descriptor(stmt->ird);
        check_descriptor(stmt->ipd);
        drain_diagnostics(stmt);
    }
    ddm_object_free(dard);

    // An SQLCINRD (no SQLCA in front).
    DdmObject* cinrd = reply_object(CP_SQLCINRD, data, size);
    (void)drda_decode_sqlcinrd(stmt, cinrd);
    check_descriptor(stmt->ird);
    drain_diagnostics(stmt);
    ddm_object_free(cinrd);

    // The header as well, through the plain parser.
    {
        SqlcaRecord s;
        SqldaHeader header;
        std::vector<ColumnDescription> cols;
        if (drda_parse_sqlda(nullptr, data, size, true, &s, &header, &cols) == 0) {
            for (const ColumnDescription& c : cols) FUZZ_CHECK(memchr(c.name_m, 0, sizeof c.name_m) != nullptr);
            FUZZ_CHECK(memchr(header.dbname, 0, sizeof header.dbname) != nullptr);
        }
    }
    return 0;
}
