// The reply reader over arbitrary server bytes: the input is everything the
// server sends on the connection's socket (one end of a socketpair), read
// reply chain by reply chain until the reader gives up. Every chain is then
// walked with the lookups and copied object by object.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "drda/transport.h"
#include "drda/dss.h"
#include "fuzz_common.h"

namespace {

// What a socketpair takes without a reader (the default buffer limit is
// about 200 KB); the fuzz runs use -max_len well below it.
constexpr size_t FUZZ_MAX_INPUT = 128 * 1024;

// Encrypted DSSs go through the decrypt hook; an identity "cipher" lets the
// fuzzer reach the padding and parsing that follow it.
int identity_decrypt(DrdaSession*, unsigned char*, size_t) { return 0; }

bool same_bytes(const DdmParam* a, const DdmParam* b) {
    if (a->codepoint != b->codepoint || a->length != b->length) return false;
    if (a->length == 0) return true;
    return a->data && b->data && memcmp(a->data, b->data, a->length) == 0;
}

void walk(const DdmChain* chain) {
    size_t objects = 0;
    for (const DdmObject* o = chain->objects; o; o = o->next) {
        ++objects;
        FUZZ_CHECK(o->dss_type == DSS_REPLY || o->dss_type == DSS_OBJECT);
        (void)ddm_codepoint_name(o->codepoint);

        // The object is found by its own codepoint, by itself as well as
        // from any earlier object of the same codepoint.
        DdmObject* found = ddm_find_object(chain, o->dss_type, o->codepoint);
        FUZZ_CHECK(found != nullptr);
        while (found && found != o) found = ddm_find_next_object(chain, DSS_ANY, o->codepoint, found);
        FUZZ_CHECK(found == o);

        size_t params = 0;
        for (const DdmParam* p = o->params; p; p = p->next) {
            ++params;
            FUZZ_CHECK(p->length == 0 || p->data != nullptr);
            FUZZ_CHECK(p->entries == nullptr);
            // Every byte of the parameter is readable (ASan checks the sum).
            unsigned sum = 0;
            for (uint64_t i = 0; i < p->length; ++i) sum += p->data[i];
            (void)sum;
            DdmParam* q = ddm_find_param(o, p->codepoint);
            while (q && q != p) q = ddm_find_next_param(o, p->codepoint, q);
            FUZZ_CHECK(q == p);
            (void)ddm_codepoint_is_secret(p->codepoint);
        }

        // The copy holds the same parameters in reverse order.
        DdmObject* copy = ddm_object_copy(o);
        FUZZ_CHECK(copy != nullptr);
        FUZZ_CHECK(copy->codepoint == o->codepoint && copy->correlation == o->correlation &&
                   copy->dss_type == o->dss_type);
        size_t copied = 0;
        for (const DdmParam* c = copy->params; c; c = c->next) ++copied;
        FUZZ_CHECK(copied == params);
        for (size_t i = 0; i < params; ++i) {
            const DdmParam* p = o->params;
            for (size_t k = 0; k < i; ++k) p = p->next;
            const DdmParam* c = copy->params;
            for (size_t k = 0; k + 1 + i < params; ++k) c = c->next;
            FUZZ_CHECK(same_bytes(p, c));
        }
        ddm_object_free(copy);
    }
    FUZZ_CHECK(objects > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > FUZZ_MAX_INPUT) return -1;
    DrdaConnection* conn = fuzz_handles_for(size).conn;
    drda_wire(&conn->session)->decrypt = identity_decrypt;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    int size_opt = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size_opt, sizeof size_opt);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &size_opt, sizeof size_opt);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(sv[1], data + done, size - done);
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    conn->session.socket = sv[0];

    // Each chain consumes at least one 6-byte DSS header, so this ends.
    while (DdmChain* chain = ddm_read_reply_wait(&conn->session)) {
        FUZZ_CHECK(chain->session == &conn->session);
        walk(chain);
        ddm_chain_free(chain);
    }
    FUZZ_CHECK(conn->session.timed_out == 0);
    FUZZ_CHECK(drda_error_count(conn) > 0);  // the end of the stream at least is reported

    // A reply the reader refused broke the connection off and closed its
    // socket; the wire state starts anew for the next input.
    if (conn->session.socket == sv[0]) close(sv[0]);
    close(sv[1]);
    conn->session.socket = -1;
    drda_close(&conn->session);
    drda_clear_errors(conn);
    return 0;
}
