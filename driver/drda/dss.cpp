// DDM objects and DSS framing.
#define DRDA_MODULE "drda_ddm"

#include "drda/dss.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/strfunc.h"
#include "drda/transport.h"
#include "base/report.h"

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
// Poisoned bytes make any later load or store through them an AddressSanitizer report, until they
// are unpoisoned again.
#define WIRE_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define WIRE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
// Without the sanitizer the macros still evaluate and discard both arguments, so call sites
// compile the same way and do nothing.
#define WIRE_POISON(p, n) ((void)(p), (void)(n))
#define WIRE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// ---------------------------------------------------------------------------
// Records

namespace {

// Returns a heap block owned by the caller and freed with free(). A zero length yields nullptr
// with no allocation, so callers test length before treating nullptr as failure. A length that
// does not fit size_t also yields nullptr. With null data the block comes back zero-filled from
// calloc instead of copied.
unsigned char* copy_bytes(const void* data, uint64_t length) {
    if (length == 0) return nullptr;
    if (length > SIZE_MAX) return nullptr;
    unsigned char* p = static_cast<unsigned char*>(data ? malloc(length) : calloc(1, length));
    if (p && data) memcpy(p, data, length);
    return p;
}

// Short data (the parameters of a command) lives in the parameter's own
// allocation: one allocation per parameter instead of two.
constexpr uint64_t PARAM_INLINE_MAX = 64;

// Freed objects and parameters are kept per thread for the next chain: a
// parameter array's request and reply make and drop thousands of them.
// (Not under AddressSanitizer, which is to see every block freed.)
template <size_t Size>
struct BlockCache {
#if defined(__SANITIZE_ADDRESS__)
    // With the GCC sanitizer macro defined, the cache holds nothing, so give() frees every block
    // at once and each use-after-free stays visible.
    static constexpr size_t MAX = 0;
#else
    // At most this many blocks of each size are kept per thread; any further block is freed.
    static constexpr size_t MAX = 8192;
#endif
    // Blocks of exactly Size bytes from calloc; the destructor frees whatever is left when the
    // thread ends.
    std::vector<void*> blocks;
    ~BlockCache() {
        for (void* b : blocks) free(b);
    }
    // Every block handed out is all zeros, whether fresh from calloc or recycled and cleared with
    // memset, so callers rely on next, params, data, length and borrowed starting as zero or null.
    // Returns nullptr only when calloc fails.
    void* take() {
        if (blocks.empty()) return calloc(1, Size);
        void* b = blocks.back();
        blocks.pop_back();
        memset(b, 0, Size);
        return b;
    }
    // A null block is ignored. When push_back has to grow the vector and throws, the exception is
    // swallowed and the block falls through to free(), so it is never lost.
    void give(void* b) {
        if (!b) return;
        if (blocks.size() < MAX) {
            try {
                blocks.push_back(b);
                return;
            } catch (const std::bad_alloc&) {
            }
        }
        free(b);
    }
};
// Every parameter block has room for the struct plus 64 inline bytes, used or not, so inline and
// heap-data parameters share one cache.
constexpr size_t PARAM_BLOCK = sizeof(DdmParam) + PARAM_INLINE_MAX;
thread_local BlockCache<sizeof(DdmObject)> object_blocks;
thread_local BlockCache<PARAM_BLOCK> param_blocks;

// The block is zeroed, so data, length, entries, next and borrowed all start empty.
DdmParam* param_block() { return static_cast<DdmParam*>(param_blocks.take()); }

// Fields not set here stay zero from take(), so a new object has no next object and no parameters.
// Returns nullptr when allocation fails.
DdmObject* object_new(uint16_t codepoint, int correlation, int dss_type) {
    DdmObject* o = static_cast<DdmObject*>(object_blocks.take());
    if (!o) return nullptr;
    o->codepoint = codepoint;
    o->correlation = correlation;
    o->dss_type = dss_type;
    return o;
}

}  // namespace

// Chains bypass the block caches: they come from calloc and ddm_chain_free releases them with
// free(). The session is what ddm_chain_send writes to.
DdmChain* ddm_chain_new(DrdaSession* session) {
    DdmChain* c = static_cast<DdmChain*>(calloc(1, sizeof(DdmChain)));
    if (c) c->session = session;
    return c;
}

DdmObject* ddm_command_new(uint16_t codepoint, int correlation) {
    return object_new(codepoint, correlation, DSS_REQUEST);
}

DdmObject* ddm_object_new(uint16_t codepoint, int correlation) {
    return object_new(codepoint, correlation, DSS_OBJECT);
}

// Appending takes constant time through the last pointer. next is cleared so a reused object
// brings no stale tail, which also means an object can be in only one chain at a time. Null
// arguments do nothing.
void ddm_chain_append(DdmChain* chain, DdmObject* object) {
    if (!chain || !object) return;
    object->next = nullptr;
    if (chain->last)
        chain->last->next = object;
    else
        chain->objects = object;
    chain->last = object;
}

// Same tail-append pattern as chains. The chain's free functions then release the parameter
// together with its object.
void ddm_add_param(DdmObject* object, DdmParam* param) {
    if (!object || !param) return;
    param->next = nullptr;
    if (object->last_param)
        object->last_param->next = param;
    else
        object->params = param;
    object->last_param = param;
}

// Entries keep the order they are added in, which is the order write_object puts them on the wire.
void ddm_param_add_entry(DdmParam* param, DdmEntry* entry) {
    if (!param || !entry) return;
    entry->next = nullptr;
    if (param->last_entry)
        param->last_entry->next = entry;
    else
        param->entries = entry;
    param->last_entry = entry;
}

// Data of 1 to 64 bytes is copied directly behind the struct (p + 1) and marked borrowed, so
// ddm_param_free does not free it separately. For example, a 4-byte u32 parameter takes one block.
// A length of 0 gives data null and length 0. A length of 100 goes to copy_bytes, which owns its
// own heap copy. With null data and an inline length, the bytes stay zero from the zeroed block.
DdmParam* ddm_param_bytes(uint16_t codepoint, const void* data, uint64_t length) {
    if (length && length <= PARAM_INLINE_MAX) {
        DdmParam* p = param_block();
        if (!p) return nullptr;
        p->codepoint = codepoint;
        // p + 1 is the first byte past the DdmParam inside the same PARAM_BLOCK allocation, where
        // the 64 inline bytes live.
        p->data = reinterpret_cast<unsigned char*>(p + 1);
        if (data) memcpy(p->data, data, static_cast<size_t>(length));
        p->length = length;
        p->borrowed = 1;  // freed with the parameter
        return p;
    }
    DdmParam* p = param_block();
    if (!p) return nullptr;
    p->codepoint = codepoint;
    if (length) {
        p->data = copy_bytes(data, length);
        // When the heap copy fails, the half-built parameter goes back to the cache and the caller
        // sees nullptr.
        if (!p->data) {
            param_blocks.give(p);
            return nullptr;
        }
        p->length = length;
    }
    return p;
}

// One byte, always inline.
DdmParam* ddm_param_u8(uint16_t codepoint, uint8_t value) { return ddm_param_bytes(codepoint, &value, 1); }

DdmParam* ddm_param_u16(uint16_t codepoint, uint16_t value) {
    unsigned char b[2];
    // Big-endian, as on the wire: 0x1234 becomes the bytes 12 34.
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

// Lays out a 0x00 byte, then the data, then a 0x7F status byte when with_status is set. For
// example, 10 bytes with status give a total of 12, with [0]=00, [1..10]=data and [11]=7F.
// Non-null data of length 0 gives 00 7F with status, or just 00 without. Null data gives an empty
// parameter with no bytes at all.
DdmParam* ddm_param_extdta(uint16_t codepoint, const void* data, uint64_t length, bool with_status) {
    if (!data) return ddm_param_bytes(codepoint, nullptr, 0);
    // Keeps length + 2 from wrapping around 64 bits.
    if (length > UINT64_MAX - 2) return nullptr;
    uint64_t total = length + (with_status ? 2 : 1);
    // Passing null data makes ddm_param_bytes return zeroed room of the full size, which is then
    // filled in place below.
    DdmParam* p = ddm_param_bytes(codepoint, nullptr, total);
    if (!p) return nullptr;
    p->data[0] = 0x00;
    if (length) memcpy(p->data + 1, data, length);
    if (with_status) p->data[total - 1] = 0x7F;
    return p;
}

// Entries come from calloc, not from a cache, and copy their data. A zero length leaves data null.
// Returns nullptr when either allocation fails.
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

// Entries are freed first. Data is freed only when not borrowed, because a borrowed pointer lies
// in the inline tail or in a reply chain's storage. The block then goes back to the cache.
void ddm_param_free(DdmParam* param) {
    if (!param) return;
    for (DdmEntry* e = param->entries; e;) {
        DdmEntry* next = e->next;
        ddm_entry_free(e);
        e = next;
    }
    if (!param->borrowed) free(param->data);
    param_blocks.give(param);
}

// Does not unlink the object from any chain, so the caller must not leave it reachable from one.
void ddm_object_free(DdmObject* object) {
    if (!object) return;
    for (DdmParam* p = object->params; p;) {
        DdmParam* next = p->next;
        ddm_param_free(p);
        p = next;
    }
    object_blocks.give(object);
}

// Objects go first, because their borrowed parameters point into storage. The storage is
// unpoisoned before release, because give_storage poisoned its unused tail. A chain holding
// storage from a receive pool hands it back to that pool; otherwise it is freed directly.
void ddm_chain_free(DdmChain* chain) {
    if (!chain) return;
    for (DdmObject* o = chain->objects; o;) {
        DdmObject* next = o->next;
        ddm_object_free(o);
        o = next;
    }
    if (chain->storage) {
        WIRE_UNPOISON(chain->storage, chain->storage_size);
        if (chain->pool)
            receive_pool_release(chain->pool, chain->storage, chain->storage_size);
        else
            free(chain->storage);
    }
    free(chain);
}

// ---------------------------------------------------------------------------
// Vocabulary

const char* ddm_codepoint_name(uint16_t codepoint) {
    // DDM_CODEPOINTS expands DDM_NAME_CASE once per known codepoint, giving "case value: return
    // "name";". Any other value gets the fixed placeholder string. The result is a static string
    // used in traces and error messages.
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

// These codepoints carry their bytes as one block, not as LL/CP parameters. parse_dss stores such
// an object as a single parameter with the object's own codepoint.
bool ddm_is_data_object(uint16_t codepoint) {
    switch (codepoint) {
    case CP_SQLCARD:
    case CP_SQLDARD:
    case CP_SQLCINRD:
    case CP_SQLRSLRD:
    case CP_SQLDTARD:
    case CP_QRYDSC:
    case CP_QRYDTA:
    case CP_EXTDTA: return true;
    default: return false;
    }
}

// Bytes under these codepoints are masked in packet dumps, both when sent (put_data) and when
// received (take_param).
bool ddm_codepoint_is_secret(uint16_t codepoint) {
    return codepoint == CP_PASSWORD || codepoint == CP_NEWPASSWORD || codepoint == CP_SECTKN;
}

// ---------------------------------------------------------------------------
// Statement strings

unsigned char* ddm_sqlstt_from_ascii(const char* text, size_t* out_length) {
    // Layout is a 0x00 byte, a 4-byte big-endian length, the text, then 0xFF, n + 6 bytes in all.
    // For example, "SELECT 1" (n = 8) gives 00 00 00 00 08, the 8 bytes, then FF, 14 bytes in
    // total. Null text is treated as empty, giving 6 bytes. The caller frees the result.
    size_t n = text ? strlen(text) : 0;
    // The length must fit the 4-byte field.
    if (n > UINT32_MAX) return nullptr;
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

// UTF-16 high surrogate range; is_low below is the matching low range.
bool is_high(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// Works in two passes: the first counts the output bytes and the second writes them, so both must
// classify each unit the same way or the buffer and its length field disagree. CCSID 1208 encodes
// UTF-8. Any other CCSID keeps only the low byte of each UTF-16 unit. For example, U+00E9 becomes
// C3 A9 (2 bytes), and the pair D83D DE00 becomes 4 bytes. Empty or null text gives the 6-byte
// frame with length 0.
unsigned char* ddm_sqlstt_from_text(const TextValue* text, size_t* out_length, int ccsid) {
    const uint16_t* u = text && text->length > 0 ? text->units : nullptr;
    size_t count = u ? static_cast<size_t>(text->length) : 0;
    size_t n = 0;
    if (ccsid == 1208) {
        for (size_t i = 0; i < count; ++i) {
            uint16_t c = u[i];
            if (c < 0x80)
                n += 1;
            else if (c < 0x800)
                n += 2;
            else if (is_high(c) && i + 1 < count && is_low(u[i + 1])) {
                // A valid pair is 4 bytes of UTF-8 and consumes both units. A lone surrogate falls
                // through to 3 bytes, the size of the U+FFFD written for it in the second pass.
                n += 4;
                ++i;
            } else
                n += 3;
        }
    } else {
        // One output byte per UTF-16 unit.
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
                // Worked example: D83D and DE00 give 0x3D << 10 = 0xF400, plus 0x200, plus
                // 0x10000, which is 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00u);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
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
        // Units above 0xFF lose their high byte here.
        for (size_t i = 0; i < count; ++i) *o++ = static_cast<unsigned char>(u[i]);
    }
    *o = 0xFF;
    if (out_length) *out_length = n + 6;
    return b;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// A chain longer than this goes out in several sends (a segment boundary at
// a time), so that a very long object is never held twice in memory.
constexpr size_t SEND_FLUSH_BYTES = size_t{1} << 20;

// Writes a whole chain into the connection's output buffer, DSS by DSS and
// segment by segment, and hands it to the transport in one send.
struct ChainWriter {
    // failed is sticky: once set, put, end_segment and end_dss skip their work. Whatever set it
    // has already posted an error or had its send fail.
    DrdaSession* session = nullptr;
    WireState* w = nullptr;
    bool failed = false;
    // The DSS being written.
    size_t seg_start = 0;    // offset of the current segment's length field
    // continued means the header fields of bytes 2 to 5 are written; later segments of the same
    // DSS only get their 2-byte length.
    bool continued = false;  // the first segment is complete
    uint8_t format = 0;
    uint16_t correlation = 0;
    // An open range of secret bytes (absolute offset in the buffer).
    bool masking = false;
    // mask_start is where the open mask range begins.
    size_t mask_start = 0;

    // fill() counts the current segment's bytes, including its header or length field; put
    // compares it with DSS_SEGMENT_MAX.
    size_t fill() const { return w->out_len - seg_start; }

    // Doubles from 64 KB until the request fits. For example, with cap 64 KB, out_len 60 KB and
    // more 10 KB, the new cap is 128 KB. When realloc fails, the old buffer stays valid, HY001 is
    // posted and failed is set.
    bool reserve(size_t more) {
        if (w->out_cap - w->out_len >= more) return true;
        size_t cap = w->out_cap ? w->out_cap : 64 * 1024;
        while (cap - w->out_len < more) cap *= 2;
        unsigned char* p = static_cast<unsigned char*>(realloc(w->out, cap));
        if (!p) {
            drda_post_error(session->owner, "HY001", __LINE__, nullptr);
            failed = true;
            return false;
        }
        w->out = p;
        w->out_cap = cap;
        return true;
    }

    // Empty ranges are skipped. Offsets are relative to the start of w->out, which is why flush
    // clears the masks together with the bytes.
    void add_mask(size_t from, size_t to) {
        if (to > from) w->out_masks.push_back(DumpMask{from, to - from});
    }

    // Sends everything buffered along with its mask list. The buffer and the masks are reset even
    // when the send fails, and a negative result marks the writer failed.
    void flush() {
        if (w->out_len == 0) return;
        // The masks go with the send so the transport can hide secret bytes in its dumps.
        long sent = drda_conn_send_masked(session, w->out, w->out_len, w->out_masks.data(), w->out_masks.size());
        w->out_len = 0;
        w->out_masks.clear();
        if (sent < 0) failed = true;
    }

    // Reserves the 6-byte header and leaves it unwritten, because the segment length is known only
    // when end_segment runs. When reserve fails, failed is set and seg_start is left as it was, so
    // the caller must check failed.
    void begin_dss(uint8_t fmt, uint16_t corr) {
        format = fmt;
        correlation = corr;
        continued = false;
        if (!reserve(6)) return;
        seg_start = w->out_len;
        w->out_len += 6;
    }

    // Completes the current segment; `more`: another segment of the same
    // DSS follows.
    void end_segment(bool more) {
        // A continued segment is ended only when fill() has reached DSS_SEGMENT_MAX, so 0xFFFF
        // carries the continuation bit and the reader takes the low 15 bits as its length. The
        // last segment gets its true length with the bit clear.
        unsigned char* b = w->out + seg_start;
        put_u16_be(b, more ? 0xFFFF : static_cast<uint16_t>(fill()));
        // Magic, format and correlation are written once, into the first segment's header.
        if (!continued) {
            b[2] = DSS_MAGIC;
            b[3] = format;
            put_u16_be(b + 4, correlation);
        }
        continued = true;
        if (!more) return;
        // The mask range stops at the segment end so the next 2-byte continuation length is not
        // hidden; it reopens past that field below.
        if (masking) add_mask(mask_start, w->out_len);
        // Flushes only at a segment boundary, once at least 1 MB is buffered. The rest of the DSS
        // continues in the next send, and seg_start becomes 0 in the emptied buffer.
        if (w->out_len >= SEND_FLUSH_BYTES) flush();
        if (failed || !reserve(2)) return;
        seg_start = w->out_len;
        w->out_len += 2;
        // Reset even when not masking; the value is then unused.
        mask_start = w->out_len;
    }

    // Splits data across segments. Suppose 7 bytes of room remain and n is 10: 7 bytes go in, the
    // segment is ended as continued, and 3 bytes follow the new 2-byte length.
    void put(const unsigned char* p, size_t n) {
        while (n && !failed) {
            if (fill() == DSS_SEGMENT_MAX) {
                end_segment(true);
                if (failed) return;
            }
            size_t k = DSS_SEGMENT_MAX - fill();
            if (k > n) k = n;
            // A failed reserve has set failed, so the loop ends with the data only partly written.
            if (!reserve(k)) return;
            memcpy(w->out + w->out_len, p, k);
            w->out_len += k;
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
        if (!n) return;
        if (secret) {
            // Start the range where the first byte lands (a full segment is
            // completed before it).
            if (fill() == DSS_SEGMENT_MAX) end_segment(true);
            masking = true;
            mask_start = w->out_len;
        }
        put(p, static_cast<size_t>(n));
        if (secret) {
            add_mask(mask_start, w->out_len);
            masking = false;
        }
    }
    // Closes the last segment with its real length and the continuation bit clear.
    void end_dss() {
        if (!failed) end_segment(false);
    }
};

// An entry has a 4-byte LL/CP header, plus 4 more bytes of explicit length when extended. For
// example, 100 data bytes take 104 on the wire, and DDM_SHORT_MAX + 1 bytes take that plus 8.
uint64_t entry_wire_length(const DdmEntry* e) { return e->length + (e->length > DDM_SHORT_MAX ? 8 : 4); }

// Data length of an object DSS.
uint64_t object_data_length(const DdmParam* p) {
    // Without entries the parameter's raw bytes are the data. With entries it is the sum of each
    // entry including its header.
    if (!p->entries) return p->length;
    uint64_t d = 0;
    for (const DdmEntry* e = p->entries; e; e = e->next) d += entry_wire_length(e);
    return d;
}

// Checks the framing limits; posts HY000 and returns false when broken.
bool check_object(DrdaSession* session, const DdmObject* o) {
    const char* why = nullptr;
    if (o->dss_type == DSS_REQUEST) {
        uint64_t total = 4;
        for (const DdmParam* p = o->params; p && !why; p = p->next) {
            if (p->entries)
                why = "a command parameter carries data entries";
            else if (p->length > DDM_SHORT_MAX)
                why = "a command parameter is longer than 32763 bytes";
            else if (p->length && !p->data)
                why = "a parameter has no data";
            // The total grows with every parameter looked at; it is tested only after the loop,
            // when no reason has been found yet.
            total += p->length + 4;
        }
        if (!why && total > DDM_SHORT_MAX) why = "the command is longer than 32763 bytes";
    } else if (o->dss_type == DSS_OBJECT) {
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
            if (!why && object_data_length(p) > UINT32_MAX) why = "an object is longer than 4 GB";
        }
    } else {
        why = "the DSS type is not 1 or 3";
    }
    if (!why) return true;
    // The trace and the posted HY000 both carry the object's codepoint name and the reason found
    // above.
    DRDA_TRACE(session->owner, LOG_ERROR, "invalid request object %4 %s: %s", o->codepoint, ddm_codepoint_name(o->codepoint),
               why);
    drda_post_error(session->owner, "HY000", __LINE__, "Invalid request object %s: %s", ddm_codepoint_name(o->codepoint), why);
    return false;
}

// Writes one object in the layout check_object accepted. A command is a 2-byte LL and codepoint,
// then one LL/CP plus data per parameter. An object uses a short LL when its data fits
// DDM_SHORT_MAX, and otherwise DDM_EXTENDED_LL followed by a 4-byte length. Its entries follow the
// same rule one by one.
void write_object(ChainWriter& w, const DdmObject* o) {
    if (o->dss_type == DSS_REQUEST) {
        uint64_t total = 4;
        for (const DdmParam* p = o->params; p; p = p->next) total += p->length + 4;
        // check_object has held total to DDM_SHORT_MAX, so the 16-bit cast keeps every bit.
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
    if (d <= DDM_SHORT_MAX) {
        w.put16(static_cast<uint16_t>(d + 4));
        w.put16(o->codepoint);
    } else {
        w.put16(DDM_EXTENDED_LL);
        w.put16(o->codepoint);
        w.put32(static_cast<uint32_t>(d));
    }
    if (!p->entries) {
        // An object's raw data is masked when either the parameter's codepoint or the object's own
        // codepoint is secret.
        w.put_data(p->data, p->length, ddm_codepoint_is_secret(p->codepoint) || ddm_codepoint_is_secret(o->codepoint));
        return;
    }
    for (const DdmEntry* e = p->entries; e && !w.failed; e = e->next) {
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

// Returns 0 once the whole chain has been handed to the transport, and -1 after a posted error or
// failed send. It then records which correlation ids the reply may carry, for read_chain_bytes to
// check.
int ddm_chain_send(DdmChain* chain) {
    if (!chain || !chain->session) return -1;
    DrdaSession* session = chain->session;
    // Check the whole chain first: a half-sent chain would leave the server
    // waiting for the rest.
    for (const DdmObject* o = chain->objects; o; o = o->next)
        if (!check_object(session, o)) return -1;
    // The session's wire state holds the output buffer, masks and awaited correlation ids shared
    // with the reading code.
    WireState* ws = drda_wire(session);
    if (!ws) {
        drda_post_error(session->owner, "HY001", __LINE__, nullptr);
        return -1;
    }
    // Leftover bytes or masks from an earlier failed send are discarded.
    ws->out_len = 0;
    ws->out_masks.clear();
    ChainWriter w;
    w.session = session;
    w.w = ws;
    for (const DdmObject* o = chain->objects; o && !w.failed; o = o->next) {
        // The low nibble is the DSS type. CHAINED marks that another DSS follows, and
        // SAME_CORRELATOR that it has the same correlation. For correlations 1, 1, 2, the first
        // gets both flags, the second only CHAINED, and the third neither.
        uint8_t format = static_cast<uint8_t>(o->dss_type & 0x0F);
        if (o->next) {
            format |= DSS_CHAINED;
            if (o->next->correlation == o->correlation) format |= DSS_SAME_CORRELATOR;
        }
        w.begin_dss(format, static_cast<uint16_t>(o->correlation));
        if (w.failed) break;
        write_object(w, o);
        w.end_dss();
    }
    // A failed chain is not flushed, but bytes already sent by mid-chain flushes cannot be taken
    // back.
    if (!w.failed) w.flush();
    ws->out_len = 0;
    ws->out_masks.clear();
    // Do not hold on to the memory of one very long chain.
    if (ws->out_cap > 4 * SEND_FLUSH_BYTES) {
        free(ws->out);
        ws->out = nullptr;
        ws->out_cap = 0;
    }
    // Cleared before the failure return, so a failed send leaves no correlation check for the next
    // read.
    ws->awaited = 0;
    if (w.failed) return -1;
    ws->awaited_ids.clear();
    try {
        // Counts runs of equal correlation, not distinct values. Correlations 1, 1, 2 give awaited
        // 2 and ids [1, 2]; 1, 2, 1 give awaited 3 and ids [1, 1, 2]. The ids are sorted for the
        // binary search in read_chain_bytes.
        for (const DdmObject* o = chain->objects, *before = nullptr; o; before = o, o = o->next) {
            if (before && o->correlation == before->correlation) continue;
            ++ws->awaited;
            ws->awaited_ids.push_back(static_cast<uint16_t>(o->correlation));
        }
        std::sort(ws->awaited_ids.begin(), ws->awaited_ids.end());
    } catch (const std::bad_alloc&) {
        // With awaited at 0, read_chain_bytes skips its correlation check.
        ws->awaited = 0;  // not checked then; nothing else is lost
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// timed_out is kept apart from failed so that a wait that ends before any byte arrives leaves the
// connection usable.
enum class ReadStatus { ok, timed_out, failed };

// Room asked of every receive: whatever the socket holds, up to this much
// at least.
constexpr size_t RECV_ROOM = 32 * 1024;
// A reply of one full query block (32 KB and its headers) fits without growing.
constexpr size_t RECV_INITIAL = 96 * 1024;

// line is the caller's __LINE__, so each malformation keeps its own place in the posted error.
void post_malformed(DrdaSession* session, int line, const char* what, int64_t value) {
    DRDA_TRACE(session->owner, LOG_ERROR, "malformed reply: %s (%l)", what, value);
    drda_post_error(session->owner, "HY000", line, "Malformed reply from server: %s (%l)", what, value);
}

void post_read_failed(DrdaSession* session) {
    DRDA_TRACE(session->owner, LOG_ERROR, "failed reading packet");
    drda_post_error(session->owner, "HY000", __LINE__, "Failed reading packet");
}

// The receive buffer holds at least `need` bytes from its start. Only the
// first receive may wait with the timeout (timeout_ms is cleared once
// anything has arrived).
ReadStatus fill_to(DrdaSession* session, WireState* w, size_t need, int& timeout_ms) {
    // Loops until in_end reaches need. The buffer grows when it is smaller than need or has less
    // than RECV_ROOM free, doubling from 96 KB. For example, with in_cap 96 KB, in_end 80 KB and
    // need 90 KB, only 16 KB is free, so cap becomes 192 KB.
    while (w->in_end < need) {
        if (w->in_cap < need || w->in_cap - w->in_end < RECV_ROOM) {
            size_t cap = w->in_cap ? w->in_cap : RECV_INITIAL;
            while (cap < need || cap - w->in_end < RECV_ROOM) {
                if (cap > SIZE_MAX / 2) {
                    drda_post_error(session->owner, "HY001", __LINE__, nullptr);
                    return ReadStatus::failed;
                }
                cap *= 2;
            }
            // realloc may copy the old block, including its poisoned tail, so that tail is
            // unpoisoned first.
            WIRE_UNPOISON(w->in, w->in_cap);
            unsigned char* p = static_cast<unsigned char*>(realloc(w->in, cap));
            if (!p) {
                drda_post_error(session->owner, "HY001", __LINE__, nullptr);
                return ReadStatus::failed;
            }
            w->in = p;
            w->in_cap = cap;
        }
        // A receive may return more than need. The extra bytes stay past the chain and are carried
        // into the next buffer by give_storage.
        long r = drda_conn_recv(session, w->in + w->in_end, w->in_cap - w->in_end, timeout_ms);
        if (r == DRDA_IO_TIMEOUT) return ReadStatus::timed_out;
        // A result of 0 or below, other than the timeout code, is a failed read.
        if (r <= 0) return ReadStatus::failed;
        w->in_end += static_cast<size_t>(r);
        timeout_ms = 0;
    }
    return ReadStatus::ok;
}

// One reassembled DSS inside the receive buffer.
struct DssSpan {
    // After reassembly a DSS occupies [start, start + length) contiguously in the receive buffer.
    size_t start = 0;   // offset of its 6-byte header
    size_t length = 0;  // reassembled length, header included
    uint8_t format = 0;
    uint16_t correlation = 0;
    // type is the low nibble of format; an encrypted DSS is recorded as DSS_OBJECT once decrypted.
    int type = 0;
};

// Reads an LL/CP header at *pos within [*pos, end): sets the codepoint and
// the data length (the extended rule: low 15 bits 8 means a 4-byte length
// follows, any other extended value means "up to end"). Returns false after
// posting when the lengths do not fit.
bool read_ll_cp(DrdaSession* session, const unsigned char* b, size_t& pos, size_t end, const char* what,
                uint16_t& codepoint, size_t& data_length, bool trace_object) {
    // Example: the bytes 00 0A 24 08 give ll 10, codepoint 0x2408 and 6 data bytes. 80 08 followed
    // by a codepoint and a 4-byte length gives that length. Any other value with the high bit set
    // takes all bytes up to end. On success pos points at the data.
    if (end - pos < 4) {
        post_malformed(session, __LINE__, what, static_cast<int64_t>(end - pos));
        return false;
    }
    uint16_t ll = get_u16_be(b + pos);
    codepoint = get_u16_be(b + pos + 2);
    pos += 4;
    if (trace_object) {
        DRDA_TRACE(session->owner, LOG_CONTINUE, "len %d", ll);
        DRDA_TRACE(session->owner, LOG_CONTINUE, "codepoint %x %s", codepoint, ddm_codepoint_name(codepoint));
    }
    if (ll & 0x8000) {
        if ((ll & 0x7FFF) == 8) {
            if (end - pos < 4) {
                post_malformed(session, __LINE__, "extended length truncated", static_cast<int64_t>(end - pos));
                return false;
            }
            uint32_t ext = get_u32_be(b + pos);
            pos += 4;
            if (trace_object) DRDA_TRACE(session->owner, LOG_CONTINUE, "extended len %l", static_cast<int64_t>(ext));
            // An explicit extended length may not run past the end of its container.
            if (ext > end - pos) {
                post_malformed(session, __LINE__, "extended length runs past its container", ext);
                return false;
            }
            data_length = ext;
        } else {
            data_length = end - pos;
        }
        return true;
    }
    // An LL below 4 could not even cover its own header.
    if (ll < 4) {
        post_malformed(session, __LINE__, "length below 4", ll);
        return false;
    }
    if (static_cast<size_t>(ll - 4) > end - pos) {
        post_malformed(session, __LINE__, "length runs past its container", ll);
        return false;
    }
    data_length = ll - 4u;
    return true;
}

// One parameter of a reply: its data stays where it is in the chain's
// storage.
DdmParam* take_param(DrdaSession* session, uint16_t codepoint, unsigned char* data, size_t length) {
    // The parameter is borrowed: its data points into the chain's storage and is freed only with
    // that storage. A zero length leaves data null.
    DdmParam* p = param_block();
    if (!p) {
        drda_post_error(session->owner, "HY001", __LINE__, nullptr);
        return nullptr;
    }
    p->codepoint = codepoint;
    p->borrowed = 1;
    if (length) {
        p->data = data;
        p->length = length;
    }
    if (report_flags(session->owner) & LOG_PKTDUMP) {
        const unsigned char* shown = p->data;
        unsigned char* masked = nullptr;
        // Secret parameters are dumped as asterisks. When that malloc fails, shown is null and the
        // dump has no bytes.
        if (length && ddm_codepoint_is_secret(codepoint)) {
            masked = static_cast<unsigned char*>(malloc(length));
            if (masked) memset(masked, '*', length);
            shown = masked;
        }
        drda_log_packet(session->owner, DRDA_MODULE, __LINE__, LOG_DETAIL, shown, shown ? length : 0, "param %x %s, len %l",
                        codepoint, ddm_codepoint_name(codepoint), static_cast<int64_t>(length));
        free(masked);
    }
    return p;
}

// Parses the objects of one DSS into the chain. Every object of the DSS is
// read; the bytes must add up exactly.
bool parse_dss(DrdaSession* session, unsigned char* b, const DssSpan& dss, DdmChain* chain) {
    // pos starts at 6 to skip the DSS header. Each object becomes a DdmObject with the DSS's
    // correlation and type. Objects in a reply DSS, other than data objects, are split into LL/CP
    // parameters, as are ACCSECRD and OPNQRYRM in any DSS. Every other object is kept as a single
    // parameter carrying the object's own codepoint.
    size_t pos = 6;
    size_t end = dss.length;
    if (pos == end) {
        post_malformed(session, __LINE__, "DSS without an object", static_cast<int64_t>(end));
        return false;
    }
    while (pos < end) {
        uint16_t cp = 0;
        size_t dlen = 0;
        // An extended header with no explicit length takes the rest of the DSS, so such an object
        // must be the last one in it.
        if (!read_ll_cp(session, b, pos, end, "object header truncated", cp, dlen, true)) return false;
        DdmObject* o = object_new(cp, dss.correlation, dss.type);
        if (!o) {
            drda_post_error(session->owner, "HY001", __LINE__, nullptr);
            return false;
        }
        ddm_chain_append(chain, o);
        size_t oend = pos + dlen;
        // Data objects hold their data as a whole, even when the server sends
        // them inside a reply DSS (Derby does so for an SQLCARD after OPNQFLRM).
        if (!ddm_is_data_object(cp) && (dss.type == DSS_REPLY || cp == CP_ACCSECRD || cp == CP_OPNQRYRM)) {
            // The parameters must fill the object exactly; a header cut off by oend fails the
            // whole reply.
            while (pos < oend) {
                uint16_t pcp = 0;
                size_t plen = 0;
                if (!read_ll_cp(session, b, pos, oend, "parameter header truncated", pcp, plen, false)) return false;
                DdmParam* p = take_param(session, pcp, b + pos, plen);
                if (!p) return false;
                ddm_add_param(o, p);
                pos += plen;
            }
        } else {
            DdmParam* p = take_param(session, cp, b + pos, dlen);
            if (!p) return false;
            ddm_add_param(o, p);
            pos = oend;
        }
    }
    return true;
}

// Reads the DSSs of one reply chain into the receive buffer, from its start,
// reassembling continued DSSs and decrypting encrypted ones in place. Sets
// *used to the bytes of the chain. `started` tells whether any byte of the
// reply had arrived when it failed.
ReadStatus read_chain_bytes(DrdaSession* session, WireState* w, int timeout_seconds, std::vector<DssSpan>& spans,
                            size_t* used, bool* started) {
    // Converts seconds to milliseconds, clamped to INT32_MAX: 30 becomes 30000, and 0 or a
    // negative value stays 0.
    int timeout_ms = 0;
    if (timeout_seconds > 0) timeout_ms = timeout_seconds > INT32_MAX / 1000 ? INT32_MAX : timeout_seconds * 1000;
    size_t pos = 0;
    int previous = -1;
    *started = w->in_end > 0;
    for (;;) {
        // The timeout applies to the wait for the reply; once it has begun
        // it is read whole.
        ReadStatus st = fill_to(session, w, pos + 2, timeout_ms);
        *started = *started || w->in_end > 0;
        // Only a wait that ends before any byte of the reply arrives counts as a timeout and sets
        // session->timed_out. A timeout after the reply has begun is a read failure.
        if (st == ReadStatus::timed_out && !*started) {
            session->timed_out = 1;
            DRDA_TRACE(session->owner, LOG_DETAIL, "timeout reading packet");
            return st;
        }
        if (st != ReadStatus::ok) {
            post_read_failed(session);
            return ReadStatus::failed;
        }
        uint16_t first = get_u16_be(w->in + pos);
        // The high bit of the first 2 bytes means a continuation segment follows; the low 15 bits
        // are this segment's length.
        size_t seg = first & 0x7FFF;
        // A first segment under 6 bytes cannot hold the DSS header.
        if (seg < 6) {
            post_malformed(session, __LINE__, "DSS length below 6", seg);
            return ReadStatus::failed;
        }
        if (fill_to(session, w, pos + seg, timeout_ms) != ReadStatus::ok) {
            post_read_failed(session);
            return ReadStatus::failed;
        }
        // A continued DSS: each further segment's 2-byte length is dropped
        // and its bytes moved up against the previous ones.
        size_t wpos = pos + seg;
        size_t rpos = pos + seg;
        bool more = (first & 0x8000) != 0;
        while (more) {
            if (fill_to(session, w, rpos + 2, timeout_ms) != ReadStatus::ok) {
                post_read_failed(session);
                return ReadStatus::failed;
            }
            uint16_t cl = get_u16_be(w->in + rpos);
            size_t part = cl & 0x7FFF;
            // A continuation length must at least cover its own 2 bytes.
            if (part < 2) {
                post_malformed(session, __LINE__, "DSS continuation length below 2", part);
                return ReadStatus::failed;
            }
            if (fill_to(session, w, rpos + part, timeout_ms) != ReadStatus::ok) {
                post_read_failed(session);
                return ReadStatus::failed;
            }
            // Example: after a full first segment, a continuation of length 102 moves its 100 data
            // bytes up to wpos, leaving rpos 2 bytes ahead.
            memmove(w->in + wpos, w->in + rpos + 2, part - 2);
            wpos += part - 2;
            rpos += part;
            more = (cl & 0x8000) != 0;
        }
        // Closes the gap, moving whatever follows (the next DSS or extra bytes) down and shrinking
        // in_end to match.
        if (rpos != wpos) {
            memmove(w->in + wpos, w->in + rpos, w->in_end - rpos);
            w->in_end -= rpos - wpos;
        }
        DssSpan d;
        d.start = pos;
        d.length = wpos - pos;
        unsigned char* b = w->in + pos;
        uint8_t magic = b[2];
        d.format = b[3];
        d.correlation = get_u16_be(b + 4);
        // Byte 2 of the header must be DSS_MAGIC.
        if (magic != DSS_MAGIC) {
            DRDA_TRACE(session->owner, LOG_ERROR, "Unexpected packet type %x", magic);
            drda_post_error(session->owner, "HY000", __LINE__, "Unexpected packet type from server, not DSS");
            return ReadStatus::failed;
        }
        d.type = d.format & 0x0F;
        if (d.type == DSS_ENCRYPTED) {
            if (!w->decrypt) {
                DRDA_TRACE(session->owner, LOG_ERROR, "encrypted DSS without a key");
                drda_post_error(session->owner, "HY000", __LINE__,
                                "Encrypted data received but no encryption key is established");
                return ReadStatus::failed;
            }
            // Decrypts everything after the header in place. A failed decrypt returns without
            // posting a message here.
            if (d.length > 6 && w->decrypt(session, b + 6, d.length - 6) != 0) return ReadStatus::failed;
            if (d.length > 6) {
                // The last decrypted byte is read as a pad count and removed only when it is at
                // most 8 and fits the data.
                size_t pad = b[d.length - 1];
                if (pad <= 8 && pad <= d.length - 6) d.length -= pad;
            }
            d.type = DSS_OBJECT;
        }
        if (d.type != DSS_REPLY && d.type != DSS_OBJECT) {
            DRDA_TRACE(session->owner, LOG_ERROR, "Unexpected packet type %x", d.type);
            drda_post_error(session->owner, "HY000", __LINE__, "Unexpected packet type from server %x", d.type);
            return ReadStatus::failed;
        }
        // Replies answer the requests of the chain sent last, in order.
        const bool known = (d.correlation >= 1 && d.correlation <= w->awaited) ||
                           std::binary_search(w->awaited_ids.begin(), w->awaited_ids.end(), d.correlation);
        if (w->awaited > 0 && (!known || d.correlation < previous)) {
            // The first object's codepoint sits at offset 8, after the 6-byte header and its
            // 2-byte LL. It is 0 when the DSS is too short, and serves only the message.
            uint16_t cp = d.length >= 10 ? get_u16_be(b + 8) : 0;
            DRDA_TRACE(session->owner, LOG_ERROR,
                       "reply to the wrong request: codepoint %x %s, correlation id %d after %d, requests 1 to %d", cp,
                       ddm_codepoint_name(cp), d.correlation, previous, w->awaited);
            drda_post_error(session->owner, "HY000", __LINE__,
                            "Reply to the wrong request from server (%s with correlation id %d)",
                            ddm_codepoint_name(cp), d.correlation);
            return ReadStatus::failed;
        }
        previous = d.correlation;
        DRDA_TRACE(session->owner, LOG_DETAIL, d.type == DSS_REPLY ? "RPYDSS received" : "OBJDSS received");
        spans.push_back(d);
        pos = wpos;
        // The chain ends at the first DSS whose CHAINED flag is clear.
        if (!(d.format & DSS_CHAINED)) break;
    }
    *used = pos;
    return ReadStatus::ok;
}

// Hands the first `used` bytes of the receive buffer to the chain, which
// keeps them (its parameters point into them) and gives the buffer back to
// the pool when it is freed; the next reply goes into the pool's spare, or
// a fresh buffer, with any bytes received beyond the chain.
bool give_storage(DrdaSession* session, WireState* w, size_t used, DdmChain* chain) {
    // rest is the bytes received beyond the chain. The new buffer is the smallest 96 KB times a
    // power of two that holds rest plus RECV_ROOM. For example, with rest 70 KB, 96 KB is below
    // 102 KB, so the size is 192 KB.
    size_t rest = w->in_end - used;
    // When the pool cannot be created, the chain gets no pool and ddm_chain_free frees its storage
    // directly.
    if (!w->pool) w->pool = new (std::nothrow) ReceivePool();
    ReceivePool* pool = w->pool;
    unsigned char* fresh = nullptr;
    size_t cap = RECV_INITIAL;
    while (cap < rest + RECV_ROOM) cap *= 2;
    // The pool's spare is reused only when it is large enough; it was poisoned, so it is
    // unpoisoned before use.
    if (pool && pool->spare && pool->spare_cap >= cap) {
        fresh = pool->spare;
        cap = pool->spare_cap;
        pool->spare = nullptr;
        pool->spare_cap = 0;
        WIRE_UNPOISON(fresh, cap);
    } else {
        fresh = static_cast<unsigned char*>(malloc(cap));
    }
    if (!fresh) {
        drda_post_error(session->owner, "HY001", __LINE__, nullptr);
        return false;
    }
    if (rest) memcpy(fresh, w->in + used, rest);
    chain->storage = w->in;
    // storage_size is the full capacity, which is what the pool release and the unpoisoning in
    // ddm_chain_free need.
    chain->storage_size = w->in_cap;
    if (pool) {
        chain->pool = pool;
        // The pool keeps a count of the chains that hold its buffers.
        ++pool->refs;
    }
    // Everything past the chain's bytes is poisoned, so a parser reading beyond its DSS is
    // reported.
    WIRE_POISON(w->in + used, w->in_cap - used);
    w->in = fresh;
    w->in_cap = cap;
    w->in_end = rest;
    return true;
}

}  // namespace

// Reads one reply chain, parses every DSS, then hands the bytes to the chain. It returns nullptr
// after a posted error or a timeout (session->timed_out tells them apart), and otherwise a chain
// the caller frees with ddm_chain_free.
DdmChain* ddm_read_reply(DrdaSession* session, int timeout_seconds) {
    if (!session) return nullptr;
    DRDA_TRACE(session->owner, LOG_DETAIL, "reading command");
    session->timed_out = 0;
    WireState* w = drda_wire(session);
    DdmChain* chain = w ? ddm_chain_new(session) : nullptr;
    if (!chain) {
        drda_post_error(session->owner, "HY001", __LINE__, nullptr);
        return nullptr;
    }
    // The list of a reply's DSSs keeps its room from one reply to the next
    // (a parameter array's reply has a DSS per row).
    static thread_local std::vector<DssSpan> spans;
    spans.clear();
    size_t used = 0;
    bool started = false;
    ReadStatus st;
    try {
        st = read_chain_bytes(session, w, timeout_seconds, spans, &used, &started);
    } catch (const std::bad_alloc&) {
        drda_post_error(session->owner, "HY001", __LINE__, nullptr);
        st = ReadStatus::failed;
    }
    bool ok = st == ReadStatus::ok;
    // Span offsets are relative to w->in, so parsing must finish before give_storage swaps that
    // buffer out.
    for (size_t i = 0; ok && i < spans.size(); ++i) ok = parse_dss(session, w->in + spans[i].start, spans[i], chain);
    if (ok) ok = give_storage(session, w, used, chain);
    if (!ok) {
        // The chain has no storage yet, so only its objects are freed; the bytes stay in w->in.
        ddm_chain_free(chain);
        // Part of a reply may have been consumed: the stream can no longer be
        // trusted.
        if (st != ReadStatus::timed_out) drda_conn_broken(session, "reply not read");
        return nullptr;
    }
    // Cleared so the next reply is not checked against this chain's requests.
    w->awaited = 0;
    return chain;
}

// A timeout of 0 leaves timeout_ms at 0 for every receive.
DdmChain* ddm_read_reply_wait(DrdaSession* session) { return ddm_read_reply(session, 0); }

// ---------------------------------------------------------------------------
// Lookups

DdmObject* ddm_find_object(const DdmChain* chain, int dss_type, uint16_t codepoint) {
    return ddm_find_next_object(chain, dss_type, codepoint, nullptr);
}

// after must be in the chain, or the result is nullptr. DSS_ANY matches every type. Passing the
// previous result walks all matches in order.
DdmObject* ddm_find_next_object(const DdmChain* chain, int dss_type, uint16_t codepoint, const DdmObject* after) {
    if (!chain) return nullptr;
    DdmObject* o = chain->objects;
    if (after) {
        while (o && o != after) o = o->next;
        if (!o) return nullptr;
        o = o->next;
    }
    for (; o; o = o->next)
        if ((dss_type == DSS_ANY || o->dss_type == dss_type) && o->codepoint == codepoint) return o;
    return nullptr;
}

DdmParam* ddm_find_param(const DdmObject* object, uint16_t codepoint) {
    return ddm_find_next_param(object, codepoint, nullptr);
}

// Same walk as ddm_find_next_object, over an object's parameters.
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

// Each parameter's data is copied through ddm_param_bytes, so the copy does not depend on the
// source chain's storage. Data entries are not copied, a parameter with null data becomes empty,
// and next is left null. Because the parameters end up reversed, ddm_find_param on the copy
// returns the last of several same-codepoint parameters of the source.
DdmObject* ddm_object_copy(const DdmObject* object) {
    if (!object) return nullptr;
    DdmObject* c = object_new(object->codepoint, object->correlation, object->dss_type);
    if (!c) return nullptr;
    for (const DdmParam* p = object->params; p; p = p->next) {
        DdmParam* q = ddm_param_bytes(p->codepoint, p->data, p->data ? p->length : 0);
        if (!q) {
            ddm_object_free(c);
            return nullptr;
        }
        q->next = c->params;  // reverse order
        c->params = q;
        // The first parameter copied ends up at the tail of the reversed list, so it is the one
        // recorded as last_param.
        if (!c->last_param) c->last_param = q;
    }
    return c;
}
