// DDM objects and DSS framing.
#define DRDA_MODULE "drda_ddm"

#include "drda_ddm.h"

#include <cstdlib>
#include <cstring>

#include "../core/strfunc.h"
#include "drda_conn.h"
#include "drda_err.h"

// In sanitizer builds the unused tail of the receive buffer is poisoned, so
// a parser that reads past the end of a DSS is caught even though the buffer
// itself is larger.
// (GCC defines __SANITIZE_ADDRESS__; Debian's clang 14 only answers
// __has_feature.)
#if defined(__SANITIZE_ADDRESS__)
#define WIRE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WIRE_ASAN 1
#endif
#endif
#if defined(WIRE_ASAN)
#include <sanitizer/asan_interface.h>
// With a sanitizer, WIRE_POISON marks a byte range so that any read or write of it is reported,
// and WIRE_UNPOISON makes it usable again.
#define WIRE_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define WIRE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
// Without a sanitizer both macros only evaluate their arguments, so the calls cost nothing and
// leave no unused-value warnings.
#define WIRE_POISON(p, n) ((void)(p), (void)(n))
#define WIRE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// ---------------------------------------------------------------------------
// Records

namespace {

// Returns a heap copy of length bytes, or null both for a zero length and on failure; callers only
// call it with a nonzero length, so null then always means failure.
unsigned char* copy_bytes(const void* data, uint64_t length) {
    if (length == 0) return nullptr;
    // The length is 64-bit and may not fit size_t on a 32-bit build, so such a request fails
    // instead of being truncated.
    if (length > SIZE_MAX) return nullptr;
    // With no source data the block is zero-filled, so a caller can reserve space and fill parts
    // of it afterwards, as ddm_param_extdta does.
    unsigned char* p = static_cast<unsigned char*>(data ? malloc(length) : calloc(1, length));
    if (p && data) memcpy(p, data, length);
    return p;
}

// calloc leaves next, params and last_param null, so a new object is an empty list that is not yet
// in any chain.
DdmObject* object_new(uint16_t codepoint, int correlation, int dss_type) {
    DdmObject* o = static_cast<DdmObject*>(calloc(1, sizeof(DdmObject)));
    if (!o) return nullptr;
    o->codepoint = codepoint;
    o->correlation = correlation;
    o->dss_type = dss_type;
    return o;
}

}  // namespace

// The chain starts empty; conn is the connection that ddm_chain_send writes to and that errors are
// posted on.
DdmChain* ddm_chain_new(DrdaConnection* conn) {
    DdmChain* c = static_cast<DdmChain*>(calloc(1, sizeof(DdmChain)));
    if (c) c->conn = conn;
    return c;
}

// A command is framed as a request DSS, whose parameters all share one short length header.
DdmObject* ddm_command_new(uint16_t codepoint, int correlation) {
    return object_new(codepoint, correlation, DSS_REQUEST);
}

// An object is framed as an object DSS, which may be longer than a request and may use extended
// lengths.
DdmObject* ddm_object_new(uint16_t codepoint, int correlation) {
    return object_new(codepoint, correlation, DSS_OBJECT);
}

// Appends at the tail through the last pointer in constant time; next is cleared first so an
// object never brings along a list it was linked into before.
void ddm_chain_append(DdmChain* chain, DdmObject* object) {
    if (!chain || !object) return;
    object->next = nullptr;
    if (chain->last)
        chain->last->next = object;
    else
        chain->objects = object;
    chain->last = object;
}

// Same tail append for parameters, so they are written in the order they were added.
void ddm_add_param(DdmObject* object, DdmParam* param) {
    if (!object || !param) return;
    param->next = nullptr;
    if (object->last_param)
        object->last_param->next = param;
    else
        object->params = param;
    object->last_param = param;
}

// Same tail append for the data entries of an object parameter.
void ddm_param_add_entry(DdmParam* param, DdmEntry* entry) {
    if (!param || !entry) return;
    entry->next = nullptr;
    if (param->last_entry)
        param->last_entry->next = entry;
    else
        param->entries = entry;
    param->last_entry = entry;
}

// Copies the data, so the caller keeps ownership of its own buffer; a zero length gives a
// parameter with null data and length 0.
DdmParam* ddm_param_bytes(uint16_t codepoint, const void* data, uint64_t length) {
    DdmParam* p = static_cast<DdmParam*>(calloc(1, sizeof(DdmParam)));
    if (!p) return nullptr;
    p->codepoint = codepoint;
    if (length) {
        p->data = copy_bytes(data, length);
        if (!p->data) {
            free(p);
            return nullptr;
        }
        p->length = length;
    }
    return p;
}

// The integer forms write their value big-endian: ddm_param_u16(cp, 0x1234) stores the bytes 12
// 34.
DdmParam* ddm_param_u8(uint16_t codepoint, uint8_t value) { return ddm_param_bytes(codepoint, &value, 1); }

DdmParam* ddm_param_u16(uint16_t codepoint, uint16_t value) {
    unsigned char b[2];
    put_u16_be(b, value);
    return ddm_param_bytes(codepoint, b, sizeof b);
}

DdmParam* ddm_param_u32(uint16_t codepoint, uint32_t value) {
    unsigned char b[4];
    put_u32_be(b, value);
    return ddm_param_bytes(codepoint, b, sizeof b);
}

DdmParam* ddm_param_u64(uint16_t codepoint, uint64_t value) {
    unsigned char b[8];
    put_u64_be(b, value);
    return ddm_param_bytes(codepoint, b, sizeof b);
}

// The data is stored after one leading 0x00 byte and, when with_status is set, followed by a
// trailing 0x7F byte: 10 bytes of data give a length of 12. Null data gives an empty parameter.
DdmParam* ddm_param_extdta(uint16_t codepoint, const void* data, uint64_t length, bool with_status) {
    if (!data) return ddm_param_bytes(codepoint, nullptr, 0);
    // Guards the addition of up to two extra bytes against 64-bit wraparound.
    if (length > UINT64_MAX - 2) return nullptr;
    uint64_t total = length + (with_status ? 2 : 1);
    // Passing null data makes copy_bytes allocate a zeroed block, which is then filled in place
    // below.
    DdmParam* p = ddm_param_bytes(codepoint, nullptr, total);
    if (!p) return nullptr;
    p->data[0] = 0x00;
    if (length) memcpy(p->data + 1, data, length);
    if (with_status) p->data[total - 1] = 0x7F;
    return p;
}

// Like ddm_param_bytes, copies the data so the entry owns its bytes.
DdmEntry* ddm_entry_new(uint16_t codepoint, const void* data, uint64_t length) {
    DdmEntry* e = static_cast<DdmEntry*>(calloc(1, sizeof(DdmEntry)));
    if (!e) return nullptr;
    e->codepoint = codepoint;
    if (length) {
        e->data = copy_bytes(data, length);
        if (!e->data) {
            free(e);
            return nullptr;
        }
        e->length = length;
    }
    return e;
}

void ddm_entry_free(DdmEntry* entry) {
    if (!entry) return;
    free(entry->data);
    free(entry);
}

// Frees the entries, then the data; it does not unlink the parameter from its object, so the
// caller must not leave it in a list.
void ddm_param_free(DdmParam* param) {
    if (!param) return;
    for (DdmEntry* e = param->entries; e;) {
        DdmEntry* next = e->next;
        ddm_entry_free(e);
        e = next;
    }
    free(param->data);
    free(param);
}

// Frees every parameter and the record but does not unlink the object from any chain it is in.
void ddm_object_free(DdmObject* object) {
    if (!object) return;
    for (DdmParam* p = object->params; p;) {
        DdmParam* next = p->next;
        ddm_param_free(p);
        p = next;
    }
    free(object);
}

// Frees every object in the chain and the chain itself; the connection is not touched.
void ddm_chain_free(DdmChain* chain) {
    if (!chain) return;
    for (DdmObject* o = chain->objects; o;) {
        DdmObject* next = o->next;
        ddm_object_free(o);
        o = next;
    }
    free(chain);
}

// ---------------------------------------------------------------------------
// Vocabulary

const char* ddm_codepoint_name(uint16_t codepoint) {
    // DDM_CODEPOINTS expands to one case per known codepoint, each returning the codepoint's name
    // as a string literal, so the name table and the constants cannot disagree.
    switch (codepoint) {
#define DDM_NAME_CASE(name, value) \
    case value:                    \
        return #name;
        DDM_CODEPOINTS(DDM_NAME_CASE)
#undef DDM_NAME_CASE
    default:
        return "**notdefined**";
    }
}

// Parameters and entries with these codepoints are masked in packet dumps, both when they are
// written and when they are read back from a reply.
bool ddm_codepoint_is_secret(uint16_t codepoint) {
    return codepoint == CP_PASSWORD || codepoint == CP_NEWPASSWORD || codepoint == CP_SECTKN;
}

// ---------------------------------------------------------------------------
// Statement strings

unsigned char* ddm_sqlstt_from_ascii(const char* text, size_t* out_length) {
    // Builds a statement string as a 0x00 byte, a 4-byte big-endian byte count, the text, and a
    // trailing 0xFF byte: "SELECT 1" gives 14 bytes with the count 8. Null text gives a count of
    // 0.
    size_t n = text ? strlen(text) : 0;
    if (n > UINT32_MAX) return nullptr;
    // Six bytes of framing: the leading byte, the 4-byte count and the trailing byte.
    unsigned char* b = static_cast<unsigned char*>(malloc(n + 6));
    if (!b) return nullptr;
    b[0] = 0x00;
    put_u32_be(b + 1, static_cast<uint32_t>(n));
    if (n) memcpy(b + 5, text, n);
    b[n + 5] = 0xFF;
    if (out_length) *out_length = n + 6;
    return b;
}

namespace {

bool is_high(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// Works in two passes: the first counts the output bytes so the buffer can be allocated once, the
// second writes them with the same framing as ddm_sqlstt_from_ascii.
unsigned char* ddm_sqlstt_from_text(const TextValue* text, size_t* out_length, int ccsid) {
    const uint16_t* u = text && text->length > 0 ? text->units : nullptr;
    size_t count = u ? static_cast<size_t>(text->length) : 0;
    size_t n = 0;
    // For CCSID 1208 the text is encoded as UTF-8: U+00E9 counts 2 bytes, and the pair D83D DE00
    // counts 4 bytes as the single character U+1F600.
    if (ccsid == 1208) {
        for (size_t i = 0; i < count; ++i) {
            uint16_t c = u[i];
            if (c < 0x80)
                n += 1;
            else if (c < 0x800)
                n += 2;
            else if (is_high(c) && i + 1 < count && is_low(u[i + 1])) {
                n += 4;
                ++i;
            } else
                n += 3;
        }
    } else {
        // For any other CCSID each unit becomes one byte.
        n = count;
    }
    if (n > UINT32_MAX) return nullptr;
    unsigned char* b = static_cast<unsigned char*>(malloc(n + 6));
    if (!b) return nullptr;
    b[0] = 0x00;
    put_u32_be(b + 1, static_cast<uint32_t>(n));
    unsigned char* o = b + 5;
    if (ccsid == 1208) {
        for (size_t i = 0; i < count; ++i) {
            uint32_t c = u[i];
            if (is_high(static_cast<uint16_t>(c)) && i + 1 < count && is_low(u[i + 1])) {
                c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00u);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                // A lone surrogate is counted as 3 bytes in the first pass, and U+FFFD also takes
                // 3 bytes, so the two passes agree.
                c = 0xFFFD;  // a lone surrogate has no UTF-8 form
            }
            if (c < 0x80) {
                *o++ = static_cast<unsigned char>(c);
            } else if (c < 0x800) {
                *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
                *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
                *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
                *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            } else {
                *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
                *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
                *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
                *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            }
        }
    } else {
        // Each unit is written as its low byte.
        for (size_t i = 0; i < count; ++i) *o++ = static_cast<unsigned char>(u[i]);
    }
    *o = 0xFF;
    if (out_length) *out_length = n + 6;
    return b;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// A segment can hold at most this many masked ranges; further secret ranges are merged into the
// last one.
constexpr size_t MAX_MASKS = 8;

// Builds one DSS in the connection's segment buffer and hands every finished
// segment to the transport.
struct DssWriter {
    DrdaConnection* conn = nullptr;
    unsigned char* buf = nullptr;
    // Write position in the segment buffer; the first segment starts at 6 so send_segment can fill
    // in the 6-byte DSS header before sending.
    size_t fill = 6;
    bool continued = false;  // the first segment has been sent
    uint8_t format = 0;
    uint16_t correlation = 0;
    // Set when the transport reports an error; every later put and the final send are skipped once
    // it is set.
    bool failed = false;
    // Ranges of the current segment hidden from the packet dump.
    DumpMask masks[MAX_MASKS] = {};
    size_t mask_count = 0;
    // True while secret data is being written, so a segment sent in the middle of it still gets
    // the part written so far masked.
    bool masking = false;
    size_t mask_start = 0;

    // Ranges are offsets within the current segment buffer; an empty or inverted range is ignored.
    void add_mask(size_t from, size_t to) {
        if (to <= from) return;
        // When all slots are used, the last range is stretched to end at to, so the new bytes stay
        // hidden even though more of the segment may be masked with them.
        if (mask_count == MAX_MASKS) {  // widen the last range instead
            DumpMask& m = masks[MAX_MASKS - 1];
            m.length = to - m.offset;
            return;
        }
        masks[mask_count++] = DumpMask{from, to - from};
    }

    // Sends the segment being built; more says that another segment follows.
    void send_segment(bool more) {
        // A non-final segment gets LL 0xFFFF: the high bit tells the reader that a continuation
        // follows, as dss_read expects.
        uint16_t ll = more ? 0xFFFF : static_cast<uint16_t>(fill);
        put_u16_be(buf, ll);
        // Only the first segment carries the magic byte, format and correlator; a continuation
        // segment has just its 2-byte length.
        if (!continued) {
            buf[2] = DSS_MAGIC;
            buf[3] = format;
            put_u16_be(buf + 4, correlation);
        }
        // A secret run that spans segments is closed at the end of this one and reopened at offset
        // 2 of the next.
        if (masking) add_mask(mask_start, fill);
        // Mask offsets refer to this buffer only, so the count is reset after every send.
        if (drda_conn_send_masked(conn, buf, fill, masks, mask_count) < 0) failed = true;
        mask_count = 0;
        continued = true;
        // Continuation segments start their data right after the 2-byte length.
        fill = 2;
        mask_start = 2;
    }

    // Copies bytes into the buffer, sending a full segment only when more bytes are still to come.
    void put(const unsigned char* p, size_t n) {
        while (n && !failed) {
            // The full check comes before the copy, so a segment that becomes exactly full is held
            // until more data arrives; if none does, finish sends it as the final segment without
            // the continuation bit.
            if (fill == DSS_SEGMENT_MAX) {
                send_segment(true);
                if (failed) return;
            }
            size_t k = DSS_SEGMENT_MAX - fill;
            if (k > n) k = n;
            memcpy(buf + fill, p, k);
            fill += k;
            p += k;
            n -= k;
        }
    }
    void put16(uint16_t v) {
        unsigned char b[2];
        put_u16_be(b, v);
        put(b, 2);
    }
    void put32(uint32_t v) {
        unsigned char b[4];
        put_u32_be(b, v);
        put(b, 4);
    }
    // Data bytes, hidden from the dump when secret.
    void put_data(const unsigned char* p, uint64_t n, bool secret) {
        // Empty data writes nothing and opens no masked range.
        if (!n) return;
        if (secret) {
            // Start the range where the first byte lands (a full segment is
            // sent before it).
            if (fill == DSS_SEGMENT_MAX) send_segment(true);
            // The range starts where the first secret byte lands and is closed at the current fill
            // once all of it is written.
            masking = true;
            mask_start = fill;
        }
        put(p, static_cast<size_t>(n));
        if (secret) {
            add_mask(mask_start, fill);
            masking = false;
        }
    }
    // Sends the last segment with its real length; after a failure nothing more is sent.
    void finish() {
        if (!failed) send_segment(false);
    }
};

// An entry's header is 4 bytes, or 8 when its length needs the extended 4-byte form: 100 data
// bytes take 104 on the wire, 40000 take 40008.
uint64_t entry_wire_length(const DdmEntry* e) { return e->length + (e->length > DDM_SHORT_MAX ? 8 : 4); }

// Data length of an object DSS.
uint64_t object_data_length(const DdmParam* p) {
    // Without entries the data length is the parameter's own length; otherwise it is the sum of
    // the entries' wire lengths including their headers.
    if (!p->entries) return p->length;
    uint64_t d = 0;
    for (const DdmEntry* e = p->entries; e; e = e->next) d += entry_wire_length(e);
    return d;
}

// Checks the framing limits; posts HY000 and returns false when broken.
bool check_object(DrdaConnection* conn, const DdmObject* o) {
    // Names the first broken rule found; null means the object can be written.
    const char* why = nullptr;
    if (o->dss_type == DSS_REQUEST) {
        // The command's own 4-byte header counts toward the total, and each parameter adds its
        // data plus 4 header bytes.
        uint64_t total = 4;
        for (const DdmParam* p = o->params; p && !why; p = p->next) {
            if (p->entries)
                why = "a command parameter carries data entries";
            else if (p->length > DDM_SHORT_MAX)
                why = "a command parameter is longer than 32763 bytes";
            else if (p->length && !p->data)
                why = "a parameter has no data";
            // Adds this parameter's size even when the loop is about to stop, which is harmless
            // because why is already set.
            total += p->length + 4;
        }
        // The whole command must fit one short length, since write_object writes its total as 16
        // bits.
        if (!why && total > DDM_SHORT_MAX) why = "the command is longer than 32763 bytes";
    } else if (o->dss_type == DSS_OBJECT) {
        // An object DSS must have exactly one parameter, carrying either plain data or data
        // entries but not both.
        const DdmParam* p = o->params;
        if (!p)
            why = "an object has no parameter";
        else if (p->next)
            why = "an object has more than one parameter";
        else if (p->entries && p->length)
            why = "an object parameter has both data and data entries";
        else if (p->length && !p->data)
            why = "a parameter has no data";
        else {
            for (const DdmEntry* e = p->entries; e && !why; e = e->next) {
                if (e->length > UINT32_MAX)
                    why = "a data entry is longer than 4 GB";
                else if (e->length && !e->data)
                    why = "a data entry has no data";
            }
            // The total must fit the 4-byte extended length that write_object writes.
            if (!why && object_data_length(p) > UINT32_MAX) why = "an object is longer than 4 GB";
        }
    } else {
        why = "the DSS type is not 1 or 3";
    }
    if (!why) return true;
    // The reason is traced and also posted as HY000 on the connection, so the caller sees why
    // nothing was sent.
    DRDA_TRACE(conn, LOG_ERROR, "invalid request object %4 %s: %s", o->codepoint, ddm_codepoint_name(o->codepoint),
               why);
    drda_post_error(conn, "HY000", __LINE__, "Invalid request object %s: %s", ddm_codepoint_name(o->codepoint), why);
    return false;
}

// Assumes check_object has passed, so the 16-bit casts below cannot truncate.
void write_object(DssWriter& w, const DdmObject* o) {
    if (o->dss_type == DSS_REQUEST) {
        uint64_t total = 4;
        for (const DdmParam* p = o->params; p; p = p->next) total += p->length + 4;
        // A command is its total length and codepoint, then each parameter as length, codepoint
        // and data.
        w.put16(static_cast<uint16_t>(total));
        w.put16(o->codepoint);
        for (const DdmParam* p = o->params; p && !w.failed; p = p->next) {
            w.put16(static_cast<uint16_t>(p->length + 4));
            w.put16(p->codepoint);
            w.put_data(p->data, p->length, ddm_codepoint_is_secret(p->codepoint));
        }
        return;
    }
    const DdmParam* p = o->params;
    uint64_t d = object_data_length(p);
    // Data that fits a short length gets LL = data + 4; for example 200 bytes give LL 204.
    if (d <= DDM_SHORT_MAX) {
        w.put16(static_cast<uint16_t>(d + 4));
        w.put16(o->codepoint);
    } else {
        // Longer data gets the extended marker and codepoint, then the real length as 4 bytes.
        w.put16(DDM_EXTENDED_LL);
        w.put16(o->codepoint);
        w.put32(static_cast<uint32_t>(d));
    }
    if (!p->entries) {
        // Plain object data is masked when either the parameter's or the object's codepoint is
        // secret.
        w.put_data(p->data, p->length, ddm_codepoint_is_secret(p->codepoint) || ddm_codepoint_is_secret(o->codepoint));
        return;
    }
    for (const DdmEntry* e = p->entries; e && !w.failed; e = e->next) {
        // Each entry is written with its own short or extended header, matching entry_wire_length.
        if (e->length <= DDM_SHORT_MAX) {
            w.put16(static_cast<uint16_t>(e->length + 4));
            w.put16(e->codepoint);
        } else {
            w.put16(DDM_EXTENDED_LL);
            w.put16(e->codepoint);
            w.put32(static_cast<uint32_t>(e->length));
        }
        w.put_data(e->data, e->length, ddm_codepoint_is_secret(e->codepoint));
    }
}

}  // namespace

// Returns 0 when every object was handed to the transport and -1 otherwise, with the error posted
// on the connection.
int ddm_chain_send(DdmChain* chain) {
    if (!chain || !chain->conn) return -1;
    DrdaConnection* conn = chain->conn;
    // Check the whole chain first: a half-sent chain would leave the server
    // waiting for the rest.
    for (const DdmObject* o = chain->objects; o; o = o->next)
        if (!check_object(conn, o)) return -1;
    // The send buffer is allocated once per connection at the size of one segment and reused by
    // every later send.
    WireState* ws = drda_wire(conn);
    if (ws && !ws->send_buf) ws->send_buf = static_cast<unsigned char*>(malloc(DSS_SEGMENT_MAX));
    if (!ws || !ws->send_buf) {
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return -1;
    }
    for (const DdmObject* o = chain->objects; o; o = o->next) {
        DssWriter w;
        w.conn = conn;
        w.buf = ws->send_buf;
        // The low four bits of the format byte hold the DSS type.
        w.format = static_cast<uint8_t>(o->dss_type & 0x0F);
        if (o->next) {
            // The chained flag is set on every object except the last, so the server knows more
            // objects follow in this chain.
            w.format |= DSS_CHAINED;
            // The same-correlator flag tells the server that the next object continues this
            // correlation.
            if (o->next->correlation == o->correlation) w.format |= DSS_SAME_CORRELATOR;
        }
        // Each object is written as its own DSS; the correlation is truncated to the 16 bits of
        // the header.
        w.correlation = static_cast<uint16_t>(o->correlation);
        write_object(w, o);
        w.finish();
        // A transport failure stops the chain at once; objects already sent are not recalled.
        if (w.failed) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// timed_out is kept apart from failed so the caller can tell a quiet server from a broken
// connection.
enum class ReadStatus { ok, timed_out, failed };

// Traces and posts HY000 with the offending value; line is the caller's source line, used as the
// native error.
void post_malformed(DrdaConnection* conn, int line, const char* what, int64_t value) {
    DRDA_TRACE(conn, LOG_ERROR, "malformed reply: %s (%l)", what, value);
    drda_post_error(conn, "HY000", line, "Malformed reply from server: %s (%l)", what, value);
}

void post_read_failed(DrdaConnection* conn) {
    DRDA_TRACE(conn, LOG_ERROR, "failed reading packet");
    drda_post_error(conn, "HY000", __LINE__, "Failed reading packet");
}

// Reads exactly n bytes. Only the first receive may time out (timeout_ms is
// cleared once anything has arrived).
ReadStatus read_exact(DrdaConnection* conn, unsigned char* dst, size_t n, int& timeout_ms) {
    // Loops because one receive may return fewer bytes than asked for.
    size_t got = 0;
    while (got < n) {
        long r = drda_conn_recv(conn, dst + got, n - got, timeout_ms);
        if (r == DRDA_IO_TIMEOUT) return ReadStatus::timed_out;
        if (r <= 0) return ReadStatus::failed;
        got += static_cast<size_t>(r);
        // After the first bytes arrive, timeout_ms becomes 0, the value dss_read uses when no
        // timeout is asked for; it is shared by reference, so this holds for every later read of
        // the same DSS.
        timeout_ms = 0;
    }
    return ReadStatus::ok;
}

// Grows the receive buffer to at least need bytes, keeping its contents; posts HY001 on failure.
bool reserve_recv(DrdaConnection* conn, WireState* w, size_t need) {
    if (need <= w->recv_cap) return true;
    // Starts at one segment and doubles: a need of three segments grows the buffer to four. If
    // doubling would overflow, the capacity jumps straight to need.
    size_t cap = w->recv_cap ? w->recv_cap : DSS_SEGMENT_MAX;
    while (cap < need) cap = cap > SIZE_MAX / 2 ? need : cap * 2;
    unsigned char* p = static_cast<unsigned char*>(realloc(w->recv_buf, cap));
    if (!p) {
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return false;
    }
    w->recv_buf = p;
    w->recv_cap = cap;
    return true;
}

// One reassembled DSS in the wire state's receive buffer.
struct Dss {
    size_t length = 0;
    uint8_t magic = 0;
    uint8_t format = 0;
    uint16_t correlation = 0;
};

// Reassembles one DSS, first segment and all continuations, into the receive buffer as if it had
// come in one piece.
ReadStatus dss_read(DrdaConnection* conn, int timeout_seconds, Dss& dss) {
    // Cleared here and set only when the first length read times out, so the flag always describes
    // the latest read.
    conn->timed_out = 0;
    WireState* w = drda_wire(conn);
    if (!w) {
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return ReadStatus::failed;
    }
    // The whole buffer is made usable again before new data is written over the tail poisoned by
    // the previous read.
    if (w->recv_buf) WIRE_UNPOISON(w->recv_buf, w->recv_cap);
    int timeout_ms = 0;
    // Seconds are turned into milliseconds and clamped: 5 gives 5000, and a value too large for
    // int gives INT32_MAX.
    if (timeout_seconds > 0) timeout_ms = timeout_seconds > INT32_MAX / 1000 ? INT32_MAX : timeout_seconds * 1000;
    unsigned char ll[2];
    ReadStatus st = read_exact(conn, ll, 2, timeout_ms);
    if (st == ReadStatus::timed_out) {
        conn->timed_out = 1;
        DRDA_TRACE(conn, LOG_DETAIL, "timeout reading packet");
        return st;
    }
    if (st != ReadStatus::ok) {
        post_read_failed(conn);
        return st;
    }
    uint16_t first = get_u16_be(ll);
    // The low 15 bits are the segment length including its header; the high bit says a
    // continuation follows.
    size_t seg = first & 0x7FFF;
    // Fewer than 6 bytes cannot hold the DSS header read below.
    if (seg < 6) {
        post_malformed(conn, __LINE__, "DSS length below 6", seg);
        return ReadStatus::failed;
    }
    if (!reserve_recv(conn, w, seg)) return ReadStatus::failed;
    // The length bytes are stored too, so the header fields sit at their usual offsets 2 to 5 in
    // the buffer.
    memcpy(w->recv_buf, ll, 2);
    if (read_exact(conn, w->recv_buf + 2, seg - 2, timeout_ms) != ReadStatus::ok) {
        post_read_failed(conn);
        return ReadStatus::failed;
    }
    size_t total = seg;
    bool more = (first & 0x8000) != 0;
    while (more) {
        if (read_exact(conn, ll, 2, timeout_ms) != ReadStatus::ok) {
            post_read_failed(conn);
            return ReadStatus::failed;
        }
        // A continuation's own 2-byte length is read into ll and not stored, so its data is
        // appended directly after the previous data.
        uint16_t cl = get_u16_be(ll);
        size_t part = cl & 0x7FFF;
        if (part < 2) {
            post_malformed(conn, __LINE__, "DSS continuation length below 2", part);
            return ReadStatus::failed;
        }
        // For example a continuation length of 0x0010 adds 14 data bytes and, with its high bit
        // clear, ends the DSS.
        part -= 2;
        if (!reserve_recv(conn, w, total + part)) return ReadStatus::failed;
        if (read_exact(conn, w->recv_buf + total, part, timeout_ms) != ReadStatus::ok) {
            post_read_failed(conn);
            return ReadStatus::failed;
        }
        total += part;
        more = (cl & 0x8000) != 0;
    }
    // The poisoned tail lets a sanitizer catch any parser read past the reassembled DSS.
    dss.length = total;
    WIRE_POISON(w->recv_buf + total, w->recv_cap - total);
    dss.magic = w->recv_buf[2];
    dss.format = w->recv_buf[3];
    dss.correlation = get_u16_be(w->recv_buf + 4);
    return ReadStatus::ok;
}

// Reads an LL/CP header at *pos within [*pos, end): sets the codepoint and
// the data length (the extended rule: low 15 bits 8 means a 4-byte length
// follows, any other extended value means "up to end"). Returns false after
// posting when the lengths do not fit.
bool read_ll_cp(DrdaConnection* conn, const unsigned char* b, size_t& pos, size_t end, const char* what,
                uint16_t& codepoint, size_t& data_length, bool trace_object) {
    // Checks the room for the 4-byte header before reading it; end is the container's end, a DSS
    // or an enclosing object.
    if (end - pos < 4) {
        post_malformed(conn, __LINE__, what, static_cast<int64_t>(end - pos));
        return false;
    }
    uint16_t ll = get_u16_be(b + pos);
    codepoint = get_u16_be(b + pos + 2);
    pos += 4;
    if (trace_object) {
        DRDA_TRACE(conn, LOG_CONTINUE, "len %d", ll);
        DRDA_TRACE(conn, LOG_CONTINUE, "codepoint %x %s", codepoint, ddm_codepoint_name(codepoint));
    }
    // The high bit marks an extended length.
    if (ll & 0x8000) {
        // A low part of 8 means a 4-byte length follows the codepoint.
        if ((ll & 0x7FFF) == 8) {
            if (end - pos < 4) {
                post_malformed(conn, __LINE__, "extended length truncated", static_cast<int64_t>(end - pos));
                return false;
            }
            uint32_t ext = get_u32_be(b + pos);
            pos += 4;
            if (trace_object) DRDA_TRACE(conn, LOG_CONTINUE, "extended len %l", static_cast<int64_t>(ext));
            // The extended length must fit in what is left of the container.
            if (ext > end - pos) {
                post_malformed(conn, __LINE__, "extended length runs past its container", ext);
                return false;
            }
            data_length = ext;
        } else {
            // Any other extended value takes the data as running to the end of the container.
            data_length = end - pos;
        }
        return true;
    }
    // A short length includes its own 4 header bytes, so below 4 it is impossible; LL 0x000A gives
    // 6 data bytes.
    if (ll < 4) {
        post_malformed(conn, __LINE__, "length below 4", ll);
        return false;
    }
    if (static_cast<size_t>(ll - 4) > end - pos) {
        post_malformed(conn, __LINE__, "length runs past its container", ll);
        return false;
    }
    data_length = ll - 4u;
    return true;
}

// Copies one parameter out of the receive buffer and traces it.
DdmParam* take_param(DrdaConnection* conn, uint16_t codepoint, const unsigned char* data, size_t length) {
    // The bytes are copied out because the receive buffer is overwritten by the next read and may
    // be freed after the reply.
    DdmParam* p = ddm_param_bytes(codepoint, data, length);
    if (!p) {
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return nullptr;
    }
    // Parameters are dumped only when packet dumping is on; the copy is made either way.
    if (conn->hdr.log_flags & LOG_PKTDUMP) {
        const unsigned char* shown = p->data;
        unsigned char* masked = nullptr;
        // A secret parameter is dumped as asterisks of the same length; if that buffer cannot be
        // allocated, only the trace line is written, without bytes.
        if (length && ddm_codepoint_is_secret(codepoint)) {
            masked = static_cast<unsigned char*>(malloc(length));
            if (masked) memset(masked, '*', length);
            shown = masked;
        }
        drda_log_packet(conn, DRDA_MODULE, __LINE__, LOG_DETAIL, shown, shown ? length : 0, "param %x %s, len %l",
                        codepoint, ddm_codepoint_name(codepoint), static_cast<int64_t>(length));
        free(masked);
    }
    return p;
}

// Parses the objects of one DSS into the chain. Every object of the DSS is
// read; the bytes must add up exactly.
bool parse_dss(DrdaConnection* conn, const unsigned char* b, const Dss& dss, int type, DdmChain* chain) {
    // Objects start right after the 6-byte DSS header.
    size_t pos = 6;
    size_t end = dss.length;
    // A DSS that is only a header carries no object and is rejected.
    if (pos == end) {
        post_malformed(conn, __LINE__, "DSS without an object", static_cast<int64_t>(end));
        return false;
    }
    while (pos < end) {
        uint16_t cp = 0;
        size_t dlen = 0;
        if (!read_ll_cp(conn, b, pos, end, "object header truncated", cp, dlen, true)) return false;
        // Every object of the DSS gets the DSS's correlator.
        DdmObject* o = object_new(cp, dss.correlation, type);
        if (!o) {
            drda_post_error(conn, "HY001", __LINE__, nullptr);
            return false;
        }
        // The object is linked before its parameters are parsed, so on any failure below it is
        // freed with the chain.
        ddm_chain_append(chain, o);
        // The object's data ends here; read_ll_cp checks that it fits the DSS.
        size_t oend = pos + dlen;
        // Data objects hold their data as a whole, even when the server sends
        // them inside a reply DSS (Derby does so for an SQLCARD after OPNQFLRM).
        bool data_object = cp == CP_SQLCARD || cp == CP_SQLDARD || cp == CP_SQLCINRD || cp == CP_SQLRSLRD ||
                           cp == CP_SQLDTARD || cp == CP_QRYDSC || cp == CP_QRYDTA || cp == CP_EXTDTA;
        // Reply objects, and these two objects even in an object DSS, are split into parameters;
        // data objects and other object DSS contents stay whole.
        if (!data_object && (type == DSS_REPLY || cp == CP_ACCSECRD || cp == CP_OPNQRYRM)) {
            // Parameters must fill the object exactly: leftover bytes too short for a header are
            // reported as a truncated parameter header.
            while (pos < oend) {
                uint16_t pcp = 0;
                size_t plen = 0;
                if (!read_ll_cp(conn, b, pos, oend, "parameter header truncated", pcp, plen, false)) return false;
                DdmParam* p = take_param(conn, pcp, b + pos, plen);
                if (!p) return false;
                ddm_add_param(o, p);
                pos += plen;
            }
        } else {
            // The whole object body becomes one parameter under the object's own codepoint.
            DdmParam* p = take_param(conn, cp, b + pos, dlen);
            if (!p) return false;
            ddm_add_param(o, p);
            pos = oend;
        }
    }
    return true;
}

}  // namespace

// Returns the chain of every object in the reply, or null with the error posted; timeout_seconds
// above 0 limits only the wait for the first bytes.
DdmChain* ddm_read_reply(DrdaConnection* conn, int timeout_seconds) {
    if (!conn) return nullptr;
    DRDA_TRACE(conn, LOG_DETAIL, "reading command");
    DdmChain* chain = ddm_chain_new(conn);
    if (!chain) {
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return nullptr;
    }
    bool ok = true;
    // Reads DSSs until one arrives without the chained flag.
    for (;;) {
        Dss dss;
        if (dss_read(conn, timeout_seconds, dss) != ReadStatus::ok) {
            ok = false;
            break;
        }
        WireState* w = conn->wire;
        unsigned char* b = w->recv_buf;
        // The magic byte is checked before the format byte is trusted.
        if (dss.magic != DSS_MAGIC) {
            DRDA_TRACE(conn, LOG_ERROR, "Unexpected packet type %x", dss.magic);
            drda_post_error(conn, "HY000", __LINE__, "Unexpected packet type from server, not DSS");
            ok = false;
            break;
        }
        // The DSS type sits in the low four bits of the format byte.
        int type = dss.format & 0x0F;
        if (type == DSS_ENCRYPTED) {
            if (!w->decrypt) {
                DRDA_TRACE(conn, LOG_ERROR, "encrypted DSS without a key");
                drda_post_error(conn, "HY000", __LINE__, "Encrypted data received but no encryption key is established");
                ok = false;
                break;
            }
            // The bytes after the header are decrypted in place by the connection's decrypt hook.
            if (dss.length > 6 && w->decrypt(conn, b + 6, dss.length - 6) != 0) {
                ok = false;
                break;
            }
            if (dss.length > 6) {
                // The last decrypted byte gives a padding count, which is removed when it is at
                // most 8 and not more than the data: a last byte of 5 shortens the DSS by 5 bytes.
                size_t pad = b[dss.length - 1];
                if (pad <= 8 && pad <= dss.length - 6) dss.length -= pad;
                WIRE_POISON(b + dss.length, w->recv_cap - dss.length);
            }
            // A decrypted DSS is parsed as an object DSS.
            type = DSS_OBJECT;
        }
        if (type != DSS_REPLY && type != DSS_OBJECT) {
            DRDA_TRACE(conn, LOG_ERROR, "Unexpected packet type %x", type);
            drda_post_error(conn, "HY000", __LINE__, "Unexpected packet type from server %x", type);
            ok = false;
            break;
        }
        DRDA_TRACE(conn, LOG_DETAIL, type == DSS_REPLY ? "RPYDSS received" : "OBJDSS received");
        if (!parse_dss(conn, b, dss, type, chain)) {
            ok = false;
            break;
        }
        // An unchained DSS ends the reply.
        if (!(dss.format & DSS_CHAINED)) break;
    }
    // Do not hold on to the memory of one very large DSS.
    WireState* w = conn->wire;
    // A receive buffer grown above 1 MiB is freed after the reply, on success and on failure
    // alike; the next read starts again from one segment.
    if (w && w->recv_cap > (size_t{1} << 20)) {
        // The buffer is unpoisoned before it is freed.
        WIRE_UNPOISON(w->recv_buf, w->recv_cap);
        free(w->recv_buf);
        w->recv_buf = nullptr;
        w->recv_cap = 0;
    }
    // On failure the objects parsed so far are freed, so the caller never gets a partial reply.
    if (!ok) {
        ddm_chain_free(chain);
        return nullptr;
    }
    return chain;
}

// Passes a timeout of 0, which leaves dss_read with no timeout for the first read either.
DdmChain* ddm_read_reply_wait(DrdaConnection* conn) { return ddm_read_reply(conn, 0); }

// ---------------------------------------------------------------------------
// Lookups

DdmObject* ddm_find_object(const DdmChain* chain, int dss_type, uint16_t codepoint) {
    // Finds the first object with this codepoint; DSS_ANY matches any DSS type.
    return ddm_find_next_object(chain, dss_type, codepoint, nullptr);
}

// Starts the search just after `after`, so repeated calls walk every match in chain order; an
// `after` not in the chain gives null.
DdmObject* ddm_find_next_object(const DdmChain* chain, int dss_type, uint16_t codepoint, const DdmObject* after) {
    if (!chain) return nullptr;
    DdmObject* o = chain->objects;
    if (after) {
        while (o && o != after) o = o->next;
        if (!o) return nullptr;
        o = o->next;
    }
    // An object matches when its codepoint matches and its DSS type matches or DSS_ANY was asked
    // for.
    for (; o; o = o->next)
        if ((dss_type == DSS_ANY || o->dss_type == dss_type) && o->codepoint == codepoint) return o;
    return nullptr;
}

DdmParam* ddm_find_param(const DdmObject* object, uint16_t codepoint) {
    return ddm_find_next_param(object, codepoint, nullptr);
}

// Same resumable search over an object's parameters, by codepoint only.
DdmParam* ddm_find_next_param(const DdmObject* object, uint16_t codepoint, const DdmParam* after) {
    if (!object) return nullptr;
    DdmParam* p = object->params;
    if (after) {
        while (p && p != after) p = p->next;
        if (!p) return nullptr;
        p = p->next;
    }
    for (; p; p = p->next)
        if (p->codepoint == codepoint) return p;
    return nullptr;
}

// Copies the object and its parameters' data but not data entries; returns null on failure with
// nothing leaked.
DdmObject* ddm_object_copy(const DdmObject* object) {
    if (!object) return nullptr;
    DdmObject* c = object_new(object->codepoint, object->correlation, object->dss_type);
    if (!c) return nullptr;
    for (const DdmParam* p = object->params; p; p = p->next) {
        // A parameter without data is copied as empty whatever its recorded length.
        DdmParam* q = ddm_param_bytes(p->codepoint, p->data, p->data ? p->length : 0);
        if (!q) {
            ddm_object_free(c);
            return nullptr;
        }
        // Each copy is put at the head, so the copy's parameters are in reverse order.
        q->next = c->params;  // reverse order
        c->params = q;
        // The first copy made ends up at the tail, so last_param points at it and later
        // ddm_add_param calls still append correctly.
        if (!c->last_param) c->last_param = q;
    }
    return c;
}
