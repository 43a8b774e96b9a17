// The request builder.
#define DRDA_MODULE "drda_request"

#include "drda/request.h"

#include <cstdlib>

#include "base/strfunc.h"
#include "base/report.h"
#include "drda/session.h"

// ok_ starts false when no chain could be made, so every later build step is refused and send()
// posts HY001 instead of sending.
Request::Request(DrdaSession* session) : session_(session), chain_(ddm_chain_new(session)), ok_(chain_ != nullptr) {}

Request::~Request() { ddm_chain_free(chain_); }

// corr_ starts at 0, so the first command gets 1 and each later one gets the id after the last
// command's.
DdmObject* Request::command(uint16_t codepoint) { return command_at(codepoint, corr_ + 1); }

DdmObject* Request::command_at(uint16_t codepoint, int correlation) {
    // The id becomes current before the command is built, so even after a failure, later objects
    // and commands number from it.
    corr_ = correlation;
    DdmObject* o = chain_ ? ddm_command_new(codepoint, correlation) : nullptr;
    if (!o) {
        ok_ = false;
        return nullptr;
    }
    ddm_chain_append(chain_, o);
    return o;
}

void Request::param(DdmObject* command, DdmParam* p) {
    if (!command || !p) {
        ok_ = false;
        // The parameter is freed when the command is null, so a failed build never leaks it.
        ddm_param_free(p);
        return;
    }
    ddm_add_param(command, p);
}

void Request::chars(DdmObject* command, uint16_t codepoint, const std::string& value, bool ebcdic) {
    // Conversion happens on a copy, so the caller's string keeps its own characters.
    std::string b = value;
    if (ebcdic) to_ebcdic(reinterpret_cast<unsigned char*>(b.data()), b.size());
    param(command, ddm_param_bytes(codepoint, b.data(), b.size()));
}

void Request::object(uint16_t codepoint, const void* data, size_t length) {
    DdmObject* o = chain_ ? ddm_object_new(codepoint, corr_) : nullptr;
    DdmParam* p = o ? ddm_param_bytes(codepoint, data, length) : nullptr;
    // A null data pointer with a nonzero length means the copy failed; the object and parameter
    // are both freed and nothing is appended.
    if (!o || !p || (length && !p->data)) {
        ok_ = false;
        ddm_object_free(o);
        ddm_param_free(p);
        return;
    }
    ddm_add_param(o, p);
    ddm_chain_append(chain_, o);
}

void Request::sqlstt(uint16_t codepoint, const TextValue* text, int ccsid) {
    size_t length = 0;
    unsigned char* b = ddm_sqlstt_from_text(text, &length, ccsid);
    if (!b) {
        ok_ = false;
        return;
    }
    // object() copies the bytes into its parameter, so the converted buffer can be freed right
    // after.
    object(codepoint, b, length);
    free(b);
}

void Request::sqlstt(uint16_t codepoint, const char* text) {
    size_t length = 0;
    unsigned char* b = ddm_sqlstt_from_ascii(text, &length);
    if (!b) {
        ok_ = false;
        return;
    }
    object(codepoint, b, length);
    free(b);
}

void Request::append(DdmObject* object) {
    if (!object || !chain_) {
        ok_ = false;
        ddm_object_free(object);
        return;
    }
    object->correlation = corr_;
    ddm_chain_append(chain_, object);
}

int Request::send() {
    DdmChain* c = chain_;
    // The chain is detached before sending, so it is freed on every path, and later build calls
    // fail until adopt() supplies a new one.
    chain_ = nullptr;
    if (!ok_ || !c) {
        ddm_chain_free(c);
        DRDA_TRACE(session_->owner, LOG_ERROR, "request not built: out of memory");
        drda_post_error(session_->owner, "HY001", __LINE__, nullptr);
        return -1;
    }
    int rc = ddm_chain_send(c);
    ddm_chain_free(c);
    return rc == 0 ? 0 : -1;
}

DdmChain* Request::release() {
    DdmChain* c = chain_;
    chain_ = nullptr;
    return c;
}

void Request::adopt(DdmChain* chain, int correlation) {
    // Any earlier failure is forgotten: ok_ depends only on whether a chain was handed over.
    ddm_chain_free(chain_);
    chain_ = chain;
    corr_ = correlation;
    ok_ = chain != nullptr;
}

DdmChain* drda_request_reply(Request& r, const char* flow) {
    DrdaSession* session = r.session();
    if (r.send() != 0) return nullptr;
    DdmChain* reply = ddm_read_reply_wait(session);
    // A reply that arrives without objects counts as missing.
    if (reply && reply->objects) return reply;
    ddm_chain_free(reply);
    DRDA_TRACE(session->owner, LOG_ERROR, "%s: unexpected command (dss not returned)", flow);
    drda_post_error(session->owner, "HY000", __LINE__, "unexpected command (dss not returned)");
    return nullptr;
}
