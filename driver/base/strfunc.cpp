// Text values and character conversion.
//
// A TextValue holds UTF-16 code units. The UTF-8 codec pairs surrogates: a
// high surrogate followed by a low one is written as one four-byte sequence,
// and a four-byte sequence (lead F0-F4) is read back as a surrogate pair. A
// lone surrogate is written on its own as three bytes. Malformed input is
// decoded leniently and never raises an error; a sequence cut short by the end
// of the input is never read past: its lead byte becomes a unit of its own.
#include "base/strfunc.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <cstring>


namespace {

constexpr int32_t PRINTF_STEP = 1024;  // text_printf grows in steps of this many units

bool is_high_surrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Allocates a value record; the caller fills units and length.
TextValue* new_record()
{
    auto* v = static_cast<TextValue*>(std::malloc(sizeof(TextValue)));
    if (v) {
        v->units = nullptr;
        v->length = 0;
        v->borrowed = 0;
    }
    return v;
}

// Length of a zero-terminated string, kept within the 32-bit length range.
bool c_length(const char* s, int32_t* out)
{
    size_t n = std::strlen(s);
    if (n > static_cast<size_t>(INT32_MAX)) return false;
    *out = static_cast<int32_t>(n);
    return true;
}

// Bytes that the UTF-8 form of units[i] (and units[i+1] when they pair) takes,
// and how many units that covers.
int encoded_size(const uint16_t* units, int32_t length, int32_t i, int* consumed)
{
    uint16_t u = units[i];
    *consumed = 1;
    if (u < 0x80) return 1;
    if (u < 0x800) return 2;
    if (is_high_surrogate(u) && i + 1 < length && is_low_surrogate(units[i + 1])) {
        *consumed = 2;
        return 4;
    }
    return 3;
}

// Writes the character at units[i] (a surrogate pair counts as one) and
// returns the bytes written; *consumed receives the units used.
int encode_at(const uint16_t* units, int32_t length, int32_t i, unsigned char* out, int* consumed)
{
    uint16_t u = units[i];
    if (is_high_surrogate(u) && i + 1 < length && is_low_surrogate(units[i + 1])) {
        uint32_t cp = 0x10000u + ((static_cast<uint32_t>(u) - 0xD800u) << 10) +
                      (static_cast<uint32_t>(units[i + 1]) - 0xDC00u);
        out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        *consumed = 2;
        return 4;
    }
    *consumed = 1;
    return utf8_put_unit(u, out);
}

int64_t utf8_size(const TextValue* v)
{
    int64_t total = 0;
    int32_t len = text_length(v);
    for (int32_t i = 0; i < len;) {
        int used = 0;
        total += encoded_size(v->units, len, i, &used);
        i += used;
    }
    return total;
}

// Decodes n bytes of UTF-8 into a new value.
TextValue* decode_utf8(const unsigned char* bytes, int32_t n)
{
    int32_t count = utf8_char_count(reinterpret_cast<const char*>(bytes), n);
    TextValue* v = text_new(count);
    if (!v) return nullptr;
    int32_t pos = 0;
    int32_t k = 0;
    while (pos < n && k < count) {
        uint16_t pair[2];
        int got = 0;
        pos += utf8_get_char(bytes + pos, n - pos, pair, &got);
        for (int j = 0; j < got && k < count; ++j) v->units[k++] = pair[j];
    }
    return v;
}

// Growable unit buffer for text_printf.
struct Builder {
    uint16_t* units = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;
    bool failed = false;

    bool reserve(int64_t extra)
    {
        if (failed) return false;
        int64_t need = static_cast<int64_t>(length) + extra;
        if (need <= capacity) return true;
        int64_t cap = capacity;
        while (cap < need) cap += PRINTF_STEP;
        if (cap > INT32_MAX) {
            failed = true;
            return false;
        }
        void* p = std::realloc(units, static_cast<size_t>(cap) * sizeof(uint16_t));
        if (!p) {
            failed = true;
            return false;
        }
        units = static_cast<uint16_t*>(p);
        capacity = static_cast<int32_t>(cap);
        return true;
    }
    void put(uint16_t u)
    {
        if (reserve(1)) units[length++] = u;
    }
    void put_units(const uint16_t* src, int32_t n)
    {
        if (n > 0 && reserve(n)) {
            std::memcpy(units + length, src, static_cast<size_t>(n) * sizeof(uint16_t));
            length += n;
        }
    }
    void put_ascii(const char* s)
    {
        for (; *s; ++s) put(static_cast<unsigned char>(*s));
    }
};

uint16_t ascii_upper(uint16_t c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<uint16_t>(c - ('a' - 'A')) : c;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TextValue* text_new(int32_t n)
{
    if (n < 0) return nullptr;
    TextValue* v = new_record();
    if (!v || n == 0) return v;
    v->units = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(n) * sizeof(uint16_t)));
    if (!v->units) {
        std::free(v);
        return nullptr;
    }
    v->length = n;
    return v;
}

// Takes ownership of `units` in every case: when the record cannot be
// allocated the units are freed, so the caller never leaks them.
TextValue* text_adopt(uint16_t* units, int32_t n)
{
    if (n < 0 || (n > 0 && !units)) {
        std::free(units);
        return nullptr;
    }
    TextValue* v = new_record();
    if (!v) {
        std::free(units);
        return nullptr;
    }
    v->units = units;
    v->length = n;
    return v;
}

TextValue* text_from_wide(const uint16_t* units, int32_t n)
{
    if (!units) return nullptr;
    if (n == TEXT_NTS) {
        size_t len = 0;
        while (units[len] != 0) {
            if (len == static_cast<size_t>(INT32_MAX)) return nullptr;
            ++len;
        }
        n = static_cast<int32_t>(len);
    }
    if (n < 0) return nullptr;
    TextValue* v = text_new(n);
    if (v && n > 0) std::memcpy(v->units, units, static_cast<size_t>(n) * sizeof(uint16_t));
    return v;
}

TextValue* text_from_utf8(const char* s)
{
    return text_from_utf8_n(s, TEXT_NTS);
}

TextValue* text_from_utf8_n(const char* s, int32_t nbytes)
{
    if (!s) return text_new(0);
    if (nbytes == TEXT_NTS && !c_length(s, &nbytes)) return nullptr;
    if (nbytes < 0) return nullptr;
    return decode_utf8(reinterpret_cast<const unsigned char*>(s), nbytes);
}

TextValue* text_from_latin1(const char* bytes, int32_t n)
{
    if (!bytes) return text_new(0);
    if (n == TEXT_NTS && !c_length(bytes, &n)) return nullptr;
    if (n < 0) return nullptr;
    TextValue* v = text_new(n);
    if (!v) return nullptr;
    for (int32_t i = 0; i < n; ++i) v->units[i] = static_cast<unsigned char>(bytes[i]);
    return v;
}

TextValue* text_dup(const TextValue* v)
{
    if (!v) return nullptr;
    int32_t len = text_length(v);
    return len == 0 ? text_new(0) : text_from_wide(v->units, len);
}

TextValue* text_sub(const TextValue* v, int32_t start, int32_t count)
{
    if (!v) return nullptr;
    int32_t len = text_length(v);
    if (start < 0) start = 0;
    if (start >= len) return text_new(0);
    int32_t rest = len - start;
    if (count < 0 || count > rest) count = rest;
    return text_from_wide(v->units + start, count);
}

bool text_append(TextValue* v, const TextValue* other)
{
    if (!v) return false;
    int32_t add = text_length(other);
    if (add == 0) return true;
    int64_t total = static_cast<int64_t>(v->length) + add;
    if (total > INT32_MAX) return false;
    size_t bytes = static_cast<size_t>(total) * sizeof(uint16_t);
    uint16_t* units;
    if (v->borrowed) {
        // The current units are not ours to grow: move to our own copy.
        units = static_cast<uint16_t*>(std::malloc(bytes));
        if (!units) return false;
        if (v->length > 0) std::memcpy(units, v->units, static_cast<size_t>(v->length) * sizeof(uint16_t));
    } else {
        units = static_cast<uint16_t*>(std::realloc(v->units, bytes));
        if (!units) return false;
    }
    // other may be v itself: its units are read from the new block then.
    const uint16_t* src = (other == v) ? units : other->units;
    std::memmove(units + v->length, src, static_cast<size_t>(add) * sizeof(uint16_t));
    v->units = units;
    v->length = static_cast<int32_t>(total);
    v->borrowed = 0;
    return true;
}

TextValue* text_printf(const char* format, ...)
{
    Builder b;
    if (!b.reserve(PRINTF_STEP)) return nullptr;
    va_list ap;
    va_start(ap, format);
    for (const char* p = format ? format : ""; *p; ++p) {
        if (*p != '%') {
            b.put(static_cast<unsigned char>(*p));
            continue;
        }
        char c = *++p;
        if (c == '\0') break;  // a lone '%' at the end adds nothing
        switch (c) {
        case 'S': {
            const TextValue* t = va_arg(ap, const TextValue*);
            if (!t) b.put_ascii("(nul)");
            else b.put_units(t->units, text_length(t));
            break;
        }
        case 'd': {
            char num[16];
            std::snprintf(num, sizeof num, "%d", static_cast<int>(va_arg(ap, int32_t)));
            b.put_ascii(num);
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (!s) {
                b.put_ascii("(nul)");
                break;
            }
            size_t n = std::strlen(s);
            if (n > static_cast<size_t>(INT32_MAX)) {
                b.failed = true;
                break;
            }
            const auto* bytes = reinterpret_cast<const unsigned char*>(s);
            int32_t count = utf8_char_count(s, static_cast<int32_t>(n));
            if (!b.reserve(count)) break;
            int32_t pos = 0;
            while (pos < static_cast<int32_t>(n)) {
                uint16_t pair[2];
                int got = 0;
                pos += utf8_get_char(bytes + pos, static_cast<int32_t>(n) - pos, pair, &got);
                for (int j = 0; j < got; ++j) b.units[b.length++] = pair[j];
            }
            break;
        }
        default:
            std::fprintf(stderr, "orvikdrda: internal error, unhandled format '%c'\n", c);
            break;
        }
        if (b.failed) break;
    }
    va_end(ap);
    if (b.failed) {
        std::free(b.units);
        return nullptr;
    }
    TextValue* v = new_record();
    if (!v) {
        std::free(b.units);
        return nullptr;
    }
    v->units = b.units;
    v->length = b.length;
    return v;
}

void text_free(TextValue* v)
{
    if (!v) return;
    if (!v->borrowed) std::free(v->units);
    std::free(v);
}

// ---------------------------------------------------------------------------
// Queries

int32_t text_length(const TextValue* v)
{
    return (v && v->units && v->length > 0) ? v->length : 0;
}

int32_t text_utf8_length(const TextValue* v)
{
    int64_t n = utf8_size(v);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

bool text_equal(const TextValue* a, const TextValue* b)
{
    int32_t n = text_length(a);
    if (n != text_length(b)) return false;
    return n == 0 || std::memcmp(a->units, b->units, static_cast<size_t>(n) * sizeof(uint16_t)) == 0;
}

// ASCII letters compare without regard to case. A unit above 0xFF is compared
// whole, so it never matches a keyword byte (comparing only its low byte would
// let, say, U+0144 stand for "D").
int text_keyword_compare(const TextValue* v, const char* keyword)
{
    const auto* kw = reinterpret_cast<const unsigned char*>(keyword ? keyword : "");
    int32_t len = text_length(v);
    int32_t i = 0;
    for (; i < len && kw[i] != 0; ++i) {
        int a = ascii_upper(v->units[i]);
        int b = ascii_upper(kw[i]);
        if (a != b) return a > b ? 1 : -1;
    }
    if (i < len) return 1;       // value is longer
    if (kw[i] != 0) return -1;   // keyword is longer
    return 0;
}

// "{" raises and "}" lowers the nesting depth; a "}" with no open brace is an
// ordinary character and leaves the depth at zero.
int32_t text_find_unbraced(const TextValue* v, int32_t start, uint16_t ch)
{
    int32_t len = text_length(v);
    if (start < 0) start = 0;
    int32_t depth = 0;
    for (int32_t i = start; i < len; ++i) {
        uint16_t u = v->units[i];
        if (depth == 0 && u == ch) return i;
        if (u == '{') ++depth;
        else if (u == '}' && depth > 0) --depth;
    }
    return len;
}

bool text_split_unbraced(const TextValue* v, uint16_t ch, TextValue** before, TextValue** after)
{
    int32_t len = text_length(v);
    int32_t at = text_find_unbraced(v, 0, ch);
    TextValue* first = (at == 0) ? text_new(0) : text_sub(v, 0, at);
    TextValue* second = (at < len) ? text_sub(v, at + 1, -1) : text_new(0);
    if (before) *before = first;
    else text_free(first);
    if (after) *after = second;
    else text_free(second);
    return first && second;
}

// ---------------------------------------------------------------------------
// Conversions out

char* text_to_utf8(const TextValue* v)
{
    int64_t size = utf8_size(v);
    auto* out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (!out) return nullptr;
    int32_t len = text_length(v);
    size_t pos = 0;
    for (int32_t i = 0; i < len;) {
        int used = 0;
        pos += static_cast<size_t>(encode_at(v->units, len, i, out + pos, &used));
        i += used;
    }
    out[pos] = 0;
    return reinterpret_cast<char*>(out);
}

char* text_to_fixed(const TextValue* v, int32_t width)
{
    int32_t len = text_length(v);
    int32_t total = width > len ? width : len;
    auto* out = static_cast<char*>(std::malloc(static_cast<size_t>(total) + 1));
    if (!out) return nullptr;
    for (int32_t i = 0; i < len; ++i) out[i] = static_cast<char>(v->units[i] & 0xFF);
    for (int32_t i = len; i < total; ++i) out[i] = ' ';
    out[total] = 0;
    return out;
}

int utf8_put_unit(uint16_t unit, unsigned char* out)
{
    if (unit < 0x80) {
        out[0] = static_cast<unsigned char>(unit);
        return 1;
    }
    if (unit < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        return 2;
    }
    out[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    return 3;
}

// The lead byte decides the sequence length: below 0x80 one byte; C0-DF two;
// F0-F4 four (a supplementary character, returned as a surrogate pair); E0-EF
// and F5-FF three; a stray continuation byte 80-BF stands for itself. The
// continuation bytes are not checked. A sequence longer than the bytes
// available yields its lead byte as one unit and consumes only that byte.
int utf8_get_char(const unsigned char* bytes, int32_t avail, uint16_t out[2], int* nunits)
{
    if (!bytes || avail <= 0) {
        *nunits = 0;
        return 0;
    }
    uint32_t b0 = bytes[0];
    int need;
    if (b0 < 0xC0) need = 1;
    else if (b0 < 0xE0) need = 2;
    else if (b0 >= 0xF0 && b0 <= 0xF4) need = 4;
    else need = 3;
    *nunits = 1;
    if (need > avail) need = 1;  // cut short: the lead byte stands alone
    switch (need) {
    case 1:
        out[0] = static_cast<uint16_t>(b0);
        return 1;
    case 2:
        out[0] = static_cast<uint16_t>(((b0 & 0x3F) << 6) | (bytes[1] & 0x7F));
        return 2;
    case 3:
        out[0] = static_cast<uint16_t>(((((b0 & 0x1F) << 6) | (bytes[1] & 0x7F)) << 6) | (bytes[2] & 0x3F));
        return 3;
    default: {
        uint32_t cp = ((b0 & 0x07) << 18) | ((bytes[1] & 0x3Fu) << 12) | ((bytes[2] & 0x3Fu) << 6) |
                      (bytes[3] & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out[0] = static_cast<uint16_t>(0xD800 + (cp >> 10));
            out[1] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
            *nunits = 2;
        } else if (cp < 0x10000) {
            out[0] = static_cast<uint16_t>(cp);  // overlong form
        } else {
            out[0] = 0xFFFD;  // beyond U+10FFFF
        }
        return 4;
    }
    }
}

int32_t utf8_char_count(const char* bytes, int32_t n)
{
    if (!bytes) return 0;
    if (n == TEXT_NTS && !c_length(bytes, &n)) return 0;
    if (n <= 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    int32_t count = 0;
    for (int32_t pos = 0; pos < n;) {
        uint16_t pair[2];
        int got = 0;
        pos += utf8_get_char(p + pos, n - pos, pair, &got);
        count += got;
    }
    return count;
}

int32_t text_copy_out_narrow(const TextValue* v, char* out, int32_t buffer_length, bool* truncated)
{
    int32_t chars = text_length(v);
    bool cut = false;
    if (out) {
        if (buffer_length <= 0) {
            cut = true;
        } else {
            // Whole characters while they leave room for the terminator.
            auto* dst = reinterpret_cast<unsigned char*>(out);
            int64_t room = static_cast<int64_t>(buffer_length) - 1;
            int64_t pos = 0;
            int32_t i = 0;
            while (i < chars) {
                int used = 0;
                int size = encoded_size(v->units, chars, i, &used);
                if (pos + size > room) break;
                pos += encode_at(v->units, chars, i, dst + pos, &used);
                i += used;
            }
            dst[pos] = 0;
            cut = i < chars;  // the UTF-8 form never has fewer bytes than units
        }
    }
    if (truncated) *truncated = cut;
    return chars;
}

int32_t text_copy_out_wide(const TextValue* v, uint16_t* out, int32_t buffer_units, bool* truncated)
{
    int32_t len = text_length(v);
    bool cut = false;
    if (out) {
        if (buffer_units <= 0) {
            cut = true;
        } else {
            int32_t n = len;
            if (n >= buffer_units) {
                n = buffer_units - 1;
                if (n > 0 && is_high_surrogate(v->units[n - 1]) && is_low_surrogate(v->units[n])) --n;
                cut = true;
            }
            if (n > 0) std::memcpy(out, v->units, static_cast<size_t>(n) * sizeof(uint16_t));
            out[n] = 0;
        }
    }
    if (truncated) *truncated = cut;
    return len;
}

// ---------------------------------------------------------------------------
// EBCDIC and byte helpers

void to_ebcdic(unsigned char* buf, size_t n)
{
    if (!buf) return;
    for (size_t i = 0; i < n; ++i) buf[i] = ascii_to_ebcdic_table[buf[i]];
}

void from_ebcdic(unsigned char* buf, size_t n)
{
    if (!buf) return;
    for (size_t i = 0; i < n; ++i) buf[i] = ebcdic_to_ascii_table[buf[i]];
}

unsigned char* ebcdic_copy(const char* s, size_t* out_len)
{
    if (out_len) *out_len = 0;
    if (!s) return nullptr;
    size_t n = std::strlen(s);
    auto* out = static_cast<unsigned char*>(std::malloc(n > 0 ? n : 1));
    if (!out) return nullptr;
    std::memcpy(out, s, n);
    to_ebcdic(out, n);
    if (out_len) *out_len = n;
    return out;
}

void reverse_bytes(void* buf, size_t n)
{
    if (!buf || n < 2) return;
    auto* p = static_cast<unsigned char*>(buf);
    for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
        unsigned char t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

void swap_unit_bytes(uint16_t* units, size_t n)
{
    if (!units) return;
    for (size_t i = 0; i < n; ++i) units[i] = static_cast<uint16_t>((units[i] << 8) | (units[i] >> 8));
}

std::string text_utf8(const TextValue* v)
{
    if (!v) return std::string();
    char* s = text_to_utf8(v);
    if (!s) throw std::bad_alloc();
    std::string out(s);
    free(s);
    return out;
}
