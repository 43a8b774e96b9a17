// The request builder: every chain the driver sends (logon, statements,
// cursor continuation, transactions, the interrupt) is put together here and
// leaves through ddm_chain_send in one send.
//
// Commands take the next correlation id (1, 2, ...) unless one is given;
// objects take the id of the command before them. A constructor that runs
// out of memory is remembered, and send() then posts HY001 instead of
// sending a chain with a hole in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "drda/dss.h"

struct DrdaSession;
struct TextValue;

class Request {
public:
    explicit Request(DrdaSession* session);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // A command with the next correlation id, or with `correlation`.
    DdmObject* command(uint16_t codepoint);
    DdmObject* command_at(uint16_t codepoint, int correlation);

    // Parameters of a command (a null object or parameter marks the
    // request as failed; the parameter is freed).
    void param(DdmObject* command, DdmParam* p);
    void u8(DdmObject* command, uint16_t codepoint, uint8_t value) { param(command, ddm_param_u8(codepoint, value)); }
    void u16(DdmObject* command, uint16_t codepoint, uint16_t value) {
        param(command, ddm_param_u16(codepoint, value));
    }
    void u32(DdmObject* command, uint16_t codepoint, uint32_t value) {
        param(command, ddm_param_u32(codepoint, value));
    }
    void u64(DdmObject* command, uint16_t codepoint, uint64_t value) {
        param(command, ddm_param_u64(codepoint, value));
    }
    void bytes(DdmObject* command, uint16_t codepoint, const void* data, size_t length) {
        param(command, ddm_param_bytes(codepoint, data, length));
    }
    // Character data as it is, or converted to EBCDIC.
    void chars(DdmObject* command, uint16_t codepoint, const std::string& value, bool ebcdic);

    // An object DSS with the current correlation id whose single parameter
    // holds a copy of `data`.
    void object(uint16_t codepoint, const void* data, size_t length);
    // SQLSTT/SQLATTR statement strings: from a text value in the server's
    // mixed-byte CCSID, or from a narrow string as it is.
    void sqlstt(uint16_t codepoint, const TextValue* text, int ccsid);
    void sqlstt(uint16_t codepoint, const char* text);
    // A prebuilt object (its correlation becomes the current one).
    void append(DdmObject* object);

    DrdaSession* session() const { return session_; }
    int correlation() const { return corr_; }
    DdmObject* last() const { return chain_ ? chain_->last : nullptr; }
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }

    // Sends the chain. 0, or -1 with a diagnostic posted on the connection
    // (HY001 for a chain that could not be built, the transport's own for a
    // failed send). The chain is gone either way.
    int send();

    // Hands the chain over (a flow waiting for data at execution keeps it)
    // and takes one back with the correlation id it had reached.
    DdmChain* release();
    void adopt(DdmChain* chain, int correlation);

private:
    DrdaSession* session_;
    DdmChain* chain_;
    int corr_ = 0;
    bool ok_;
};

// Sends a chain built in `r` and reads its reply without a time limit.
// Null on failure, with the diagnostics on the connection (a missing reply
// adds HY000 "unexpected command (dss not returned)", `flow` names the
// caller in the trace).
DdmChain* drda_request_reply(Request& r, const char* flow);
