// Conversion of decoded values into application C types.
//
// Layout: a target is resolved (SQL_C_DEFAULT, SQL_ARD_TYPE), then one
// converter per C type handles every held type it accepts. String and LOB
// values are read through a `Src`, a view of the bytes not yet returned
// (in the row's buffer, in an EXTDTA entry, or staged from a locator), so
// one piece of code serves all three storages.
#include "engine/getdata.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "engine/descriptor.h"
#include "base/numeric.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "engine/lob.h"

#define DRDA_MODULE "drda_getdata"

namespace {

constexpr int OK = SQL_SUCCESS;
constexpr int INFO = SQL_SUCCESS_WITH_INFO;
constexpr int ERR = SQL_ERROR;

// Held types whose values are returned piecewise.
bool piecewise_held(int32_t t) {
    return t == SQL_CHAR || t == SQL_LONGVARCHAR || t == SQL_BINARY || t == SQL_LONGVARBINARY || t == SQL_WCHAR ||
           t == SQL_WLONGVARCHAR;
}
bool char_held(int32_t t) { return t == SQL_CHAR || t == SQL_LONGVARCHAR; }
bool wide_held(int32_t t) { return t == SQL_WCHAR || t == SQL_WLONGVARCHAR; }
bool binary_held(int32_t t) { return t == SQL_BINARY || t == SQL_LONGVARBINARY; }

// Targets whose buffer length matters.
bool variable_target(int32_t c) { return c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY; }

// ---- The call's context ------------------------------------------------------

struct Ctx {
    DrdaStatement* stmt;
    column_value* v;
    const GetDataTarget* t;
    int32_t c_type;     // resolved
    bool nothing;       // no data can be transferred (null target, no room)
    const char* name;   // converter name for trace lines
    int32_t sql_type = 0;  // the column's SQL type
};

void put_length(const GetDataTarget& t, SQLLEN n) {
    if (t.indicator) *t.indicator = n;
    if (t.octet_length && t.octet_length != t.indicator) *t.octet_length = n;
}

// A warning is posted only when data was actually transferred: a call that
// only asks for the length gets the length and SQL_SUCCESS.
int warn(Ctx& c, const char* state) {
    if (c.nothing) return OK;
    drda_post_error(c.stmt, state, __LINE__, nullptr);
    return INFO;
}

int fail(Ctx& c, const char* state, int line, const char* text = nullptr) {
    drda_post_error(c.stmt, state, line, text);
    return ERR;
}

int unsupported(Ctx& c) {
    DRDA_TRACE(c.stmt, LOG_ERROR, "invalid %s on type %d", c.name, c.v->held_type);
    return fail(c, "07006", __LINE__);
}

int lob_read_failed(Ctx& c, int line) {
    DRDA_TRACE(c.stmt, LOG_ERROR, "%s: lob read failed", c.name);
    return fail(c, "08S01", line, "unexpected end of packet");
}

template <class T>
int put_fixed(Ctx& c, const T& x) {
    if (c.t->buffer) std::memcpy(c.t->buffer, &x, sizeof x);
    put_length(*c.t, static_cast<SQLLEN>(sizeof x));
    return OK;
}

void put_unit(void* out, size_t index, uint16_t unit) {
    std::memcpy(static_cast<unsigned char*>(out) + index * 2, &unit, 2);
}

// ---- Number formatting --------------------------------------------------------

int format_u64(uint64_t x, char* out) {
    char rev[24];
    int n = 0;
    do {
        rev[n++] = static_cast<char>('0' + x % 10);
        x /= 10;
    } while (x);
    for (int i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
    out[n] = 0;
    return n;
}

int format_i64(int64_t x, char* out) {
    if (x < 0) {
        out[0] = '-';
        return 1 + format_u64(0 - static_cast<uint64_t>(x), out + 1);
    }
    return format_u64(static_cast<uint64_t>(x), out);
}

// A field zero-padded to `width` digits, as "%0*d" does for non-negative
// values; anything else is written in full.
char* put_padded(char* p, int value, int width) {
    if (value < 0) return p + format_i64(value, p);
    char digits[24];
    int n = format_u64(static_cast<uint64_t>(value), digits);
    for (int i = n; i < width; ++i) *p++ = '0';
    std::memcpy(p, digits, static_cast<size_t>(n));
    return p + n;
}

// The shortest digits that read back as the same value, laid out as "%G"
// lays out its digits: plain from 1E-04 up to the type's 17 (double) or 9
// (real) digits, and while the plain form fits the type's display size
// (24, 14); an exponent otherwise.
int format_shortest(double value, bool single, char* out) {
    char sci[32];
    auto s = single ? std::to_chars(sci, sci + sizeof sci, static_cast<float>(value), std::chars_format::scientific)
                    : std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    *s.ptr = 0;
    const char* e = std::strchr(sci, 'e');
    const int exponent = e ? std::atoi(e + 1) : 0;
    const int limit = single ? 9 : 17;
    const int display = single ? 14 : 24;
    int n = 0;
    if (exponent >= -4 && exponent < limit) {
        auto f = single ? std::to_chars(out, out + 31, static_cast<float>(value), std::chars_format::fixed)
                        : std::to_chars(out, out + 31, value, std::chars_format::fixed);
        n = f.ec == std::errc() ? static_cast<int>(f.ptr - out) : 0;
    }
    if (n == 0 || n > display) {
        n = static_cast<int>(s.ptr - sci);
        std::memcpy(out, sci, static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            if (out[i] == 'e') out[i] = 'E';
    }
    out[n] = 0;
    return n;
}

// A floating-point value as text with `digits` significant digits; 0 digits
// (no precision chosen by the user) gives the shortest text that reads back
// as the same value of the column's type (`single`: a REAL).
int format_g(double value, int digits, char* out, bool single = false) {
    if (digits < 0) digits = 7;
    if (digits > 17) digits = 17;
    if (!std::isfinite(value)) {
        const char* text = std::isnan(value) ? (std::signbit(value) ? "-NAN" : "NAN") : value < 0 ? "-INF" : "INF";
        const size_t n = std::strlen(text);
        std::memcpy(out, text, n + 1);
        return static_cast<int>(n);
    }
    if (digits == 0) return format_shortest(value, single, out);
    auto r = std::to_chars(out, out + 31, value, std::chars_format::general, digits);
    int n = static_cast<int>(r.ptr - out);
    for (int i = 0; i < n; ++i)
        if (out[i] == 'e') out[i] = 'E';
    out[n] = 0;
    return n;
}

// "%f": six fraction digits.
int format_f(double value, char* out, size_t room) {
    auto r = std::to_chars(out, out + room - 1, value, std::chars_format::fixed, 6);
    if (r.ec != std::errc()) return -1;
    *r.ptr = 0;
    return static_cast<int>(r.ptr - out);
}

int conn_dprec(const DrdaStatement* s) {
    const DrdaConnection* c = conn_of(s);
    return c ? c->settings.dprec : 0;
}
int conn_fprec(const DrdaStatement* s) {
    const DrdaConnection* c = conn_of(s);
    return c ? c->settings.fprec : 0;
}

// ---- UTF-8 and UTF-16 ------------------------------------------------------------

// Decodes one character. Returns the bytes it takes (1 for a malformed or
// cut-off sequence, which yields U+FFFD). Surrogates written as 3-byte
// sequences (CESU-8) come back as their unit, so a pair so written still
// yields the right character.
int utf8_decode(const unsigned char* p, int64_t n, uint32_t* cp) {
    const uint32_t b0 = p[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    auto cont = [&](int i) { return i < n && (p[i] & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        *cp = ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        const uint32_t x = ((b0 & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3F);
        if (x >= 0x800) {
            *cp = x;
            return 3;
        }
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        const uint32_t x = ((b0 & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3F);
        if (x >= 0x10000 && x <= 0x10FFFF) {
            *cp = x;
            return 4;
        }
    }
    *cp = 0xFFFD;
    return 1;
}

// One character of UTF-8 as UTF-16 units; a CESU-8 surrogate pair is joined.
// Returns the bytes taken, *units 1 or 2.
int utf8_to_units(const unsigned char* p, int64_t n, uint16_t out[2], int* units) {
    uint32_t cp;
    int used = utf8_decode(p, n, &cp);
    if (cp >= 0xD800 && cp <= 0xDBFF && used == 3 && n >= 6) {
        uint32_t lo;
        if (utf8_decode(p + 3, n - 3, &lo) == 3 && lo >= 0xDC00 && lo <= 0xDFFF) {
            out[0] = static_cast<uint16_t>(cp);
            out[1] = static_cast<uint16_t>(lo);
            *units = 2;
            return 6;
        }
    }
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out[0] = static_cast<uint16_t>(0xD800 + (cp >> 10));
        out[1] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
        *units = 2;
    } else {
        out[0] = static_cast<uint16_t>(cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
        *units = 1;
    }
    return used;
}

uint16_t unit_at(const unsigned char* p, int64_t i) {
    uint16_t u;
    std::memcpy(&u, p + i * 2, 2);
    return u;
}

// One character of host-order UTF-16 (n units available) as a code point;
// returns the units taken. A lone surrogate becomes U+FFFD.
int utf16_decode(const unsigned char* p, int64_t n, uint32_t* cp) {
    const uint16_t u = unit_at(p, 0);
    if (u >= 0xD800 && u <= 0xDBFF && n >= 2) {
        const uint16_t lo = unit_at(p, 1);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
            *cp = 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (lo - 0xDC00);
            return 2;
        }
    }
    *cp = (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u;
    return 1;
}

int utf8_encode(uint32_t cp, unsigned char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

int utf8_length_of(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// ---- Sources of string and LOB values --------------------------------------------

// The bytes of a value not yet returned. `p`/`n` is what can be looked at
// now; `total` is everything still to come (larger than n only for a
// locator, whose data is staged a window at a time).
struct Src {
    const unsigned char* p = nullptr;
    int64_t n = 0;
    int64_t total = 0;
    column_value* v = nullptr;
    extdta_entry* e = nullptr;
    LobHandle* locator = nullptr;
    std::vector<unsigned char> stage;

    bool consume(int64_t k) {
        if (k <= 0) return true;
        if (locator) {
            if (drda_lob_read_buffer(locator, nullptr, k) != k) return false;
            v->lob_remaining -= k;
        } else if (e) {
            e->offset += k;
            e->remaining -= k;
            v->lob_remaining -= k;
        } else {
            v->offset += static_cast<int32_t>(k);
            v->remaining -= static_cast<int32_t>(k);
        }
        return true;
    }
};

// Opens the source of a string or LOB value. For a locator, `window` bytes
// at most are staged. Returns 0, or an ODBC error result (posted).
int open_src(Ctx& c, Src& s, int64_t window) {
    column_value* v = c.v;
    s.v = v;
    if (v->lob_storage == LOB_STORAGE_EXTDTA) {
        extdta_entry* e = v->extdta;
        if (!e || e->offset < 0 || e->remaining < 0 ||
            e->offset + e->remaining > static_cast<int64_t>(e->data.size()))
            return lob_read_failed(c, __LINE__);
        s.e = e;
        s.p = e->data.data() + e->offset;
        s.n = s.total = e->remaining;
        return 0;
    }
    if (v->lob_storage == LOB_STORAGE_LOCATOR) {
        // The locator is opened on the first read of the value: a value
        // never read costs no call.
        if (!v->lob_handle) {
            v->lob_handle = drda_open_lob(c.stmt, v->lob_locator, v->lob_sql_type);
            if (!v->lob_handle) return fail(c, "HY000", __LINE__, "failed to open LOB");
            v->lob_total = v->lob_remaining = drda_lob_remaining(v->lob_handle);
        }
        s.locator = v->lob_handle;
        s.total = drda_lob_remaining(v->lob_handle);
        if (s.total < 0) return lob_read_failed(c, __LINE__);
        // Data the handle holds already is looked at in place.
        if (const unsigned char* held = drda_lob_held(v->lob_handle); held && s.total > 0) {
            s.p = held;
            s.n = s.total;
            return 0;
        }
        s.n = std::min(s.total, std::max<int64_t>(window, 0));
        try {
            s.stage.resize(static_cast<size_t>(s.n));
        } catch (const std::bad_alloc&) {
            return fail(c, "HY001", __LINE__);
        }
        if (s.n > 0 && drda_peek_read_buffer(v->lob_handle, s.stage.data(), s.n) != s.n)
            return lob_read_failed(c, __LINE__);
        s.p = s.stage.data();
        return 0;
    }
    if (v->offset < 0 || v->remaining < 0 ||
        static_cast<size_t>(v->offset) + static_cast<size_t>(v->remaining) > v->buffer.size()) {
        if (v->remaining == 0) return 0;  // an empty value
        return fail(c, "HY000", __LINE__, "inconsistent value state");
    }
    s.p = v->buffer.empty() ? nullptr : v->buffer.data() + v->offset;
    s.n = s.total = v->remaining;
    return 0;
}

// ---- Text of string values read as numbers ----------------------------------------

constexpr int TEXT_MAX = 127;

// The value's text without surrounding spaces, as ASCII, into out
// (TEXT_MAX + 1 bytes). 0, 1 when it is not a candidate number (22018),
// or an ODBC error result (posted).
int gather_text(Ctx& c, char* out, int* len) {
    Src s;
    // A locator-held text is looked at in full up to a bound; a longer one
    // cannot be a number of at most TEXT_MAX characters unless it is mostly
    // spaces, which is not worth reading megabytes for.
    constexpr int64_t LOCATOR_TEXT_WINDOW = 4096;
    int rc = open_src(c, s, LOCATOR_TEXT_WINDOW);
    if (rc) return rc;
    if (s.n < s.total) return 1;
    const bool wide = wide_held(c.v->held_type);
    const int64_t count = wide ? s.n / 2 : s.n;
    auto at = [&](int64_t i) -> uint32_t { return wide ? unit_at(s.p, i) : s.p[i]; };
    int64_t b = 0, e = count;
    while (b < e && at(b) == ' ') ++b;
    while (e > b && at(e - 1) == ' ') --e;
    if (e - b > TEXT_MAX) return 1;
    int n = 0;
    for (int64_t i = b; i < e; ++i) {
        const uint32_t ch = at(i);
        if (ch >= 128) return 1;
        out[n++] = static_cast<char>(ch);
    }
    out[n] = 0;
    *len = n;
    return 0;
}

struct NumText {
    bool negative = false;
    const char* digits = nullptr;  // integer digits
    int int_digits = 0;
    const char* fraction = nullptr;
    int frac_digits = 0;
};

// Sign, digits, optional point and digits; at least one digit. The text has
// no surrounding spaces any more.
bool parse_number(const char* s, int n, NumText* out) {
    int i = 0;
    if (i < n && (s[i] == '+' || s[i] == '-')) out->negative = s[i++] == '-';
    out->digits = s + i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    out->int_digits = static_cast<int>(s + i - out->digits);
    if (i < n && s[i] == '.') {
        ++i;
        out->fraction = s + i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        out->frac_digits = static_cast<int>(s + i - out->fraction);
    }
    return i == n && out->int_digits + out->frac_digits > 0;
}

bool fraction_nonzero(const NumText& t) {
    for (int i = 0; i < t.frac_digits; ++i)
        if (t.fraction[i] != '0') return true;
    return false;
}

// Integer part as a magnitude; false when it exceeds 64 bits.
bool integer_part(const NumText& t, uint64_t* mag) {
    uint64_t m = 0;
    for (int i = 0; i < t.int_digits; ++i) {
        const uint64_t d = static_cast<uint64_t>(t.digits[i] - '0');
        if (m > (UINT64_MAX - d) / 10) return false;
        m = m * 10 + d;
    }
    *mag = m;
    return true;
}

// ---- Integer targets ------------------------------------------------------------

struct IntRange {
    uint64_t max_negative;  // magnitude of the lowest value (0: unsigned)
    uint64_t max_positive;
    int bytes;
    const char* trace;
};

IntRange range_of(int32_t c) {
    switch (c) {
    case SQL_C_BIT: return {0, 1, 1, "Value out of range for a drda_int16"};
    case SQL_C_STINYINT: return {128, 127, 1, "Value out of range for a drda_int16"};
    case SQL_C_TINYINT:
    case SQL_C_UTINYINT: return {0, 255, 1, "Value out of range for a drda_int16"};
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return {32768, 32767, 2, "Value out of range for a drda_int16"};
    case SQL_C_USHORT: return {0, 65535, 2, "Value out of range for a drda_int16"};
    case SQL_C_LONG:
    case SQL_C_SLONG: return {2147483648u, 2147483647u, 4, "Value out of range for a drda_int32"};
    case SQL_C_ULONG: return {0, 4294967295u, 4, "Value out of range for a drda_int32"};
    case SQL_C_SBIGINT: return {9223372036854775808u, 9223372036854775807u, 8, "Value out of range for a drda_int64"};
    default: return {0, UINT64_MAX, 8, "Value out of range for a drda_int64"};  // SQL_C_UBIGINT
    }
}

// Stores a signed magnitude into the integer target after the range check.
int store_integer(Ctx& c, bool negative, uint64_t mag, bool warn_fraction) {
    const IntRange r = range_of(c.c_type);
    if (mag != 0 && (negative ? mag > r.max_negative : mag > r.max_positive)) {
        DRDA_TRACE(c.stmt, LOG_ERROR, r.trace);
        return fail(c, "22003", __LINE__);
    }
    const uint64_t bits = negative ? 0 - mag : mag;
    if (c.t->buffer) {
        switch (r.bytes) {
        case 1: { const uint8_t x = static_cast<uint8_t>(bits); std::memcpy(c.t->buffer, &x, 1); break; }
        case 2: { const uint16_t x = static_cast<uint16_t>(bits); std::memcpy(c.t->buffer, &x, 2); break; }
        case 4: { const uint32_t x = static_cast<uint32_t>(bits); std::memcpy(c.t->buffer, &x, 4); break; }
        default: std::memcpy(c.t->buffer, &bits, 8); break;
        }
    }
    put_length(*c.t, r.bytes);
    return warn_fraction ? warn(c, "01S07") : OK;
}

int store_integer_i64(Ctx& c, int64_t x) {
    return store_integer(c, x < 0, x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x), false);
}

// A double truncated toward zero; `warn_fraction` posts 01S07 when a
// fraction is dropped.
int store_integer_double(Ctx& c, double d, bool warn_fraction) {
    if (std::isnan(d)) {
        DRDA_TRACE(c.stmt, LOG_ERROR, range_of(c.c_type).trace);
        return fail(c, "22003", __LINE__);
    }
    const double t = std::trunc(d);
    const double a = std::fabs(t);
    if (a >= 18446744073709551616.0) {
        DRDA_TRACE(c.stmt, LOG_ERROR, range_of(c.c_type).trace);
        return fail(c, "22003", __LINE__);
    }
    return store_integer(c, t < 0, static_cast<uint64_t>(a), warn_fraction && t != d);
}

// Integer part of a decimal text (sign, digits, point, digits).
int store_integer_text(Ctx& c, const char* text, int n, bool warn_fraction) {
    NumText t;
    if (!parse_number(text, n, &t)) return fail(c, "22018", __LINE__);
    uint64_t mag;
    if (!integer_part(t, &mag)) {
        DRDA_TRACE(c.stmt, LOG_ERROR, range_of(c.c_type).trace);
        return fail(c, "22003", __LINE__);
    }
    return store_integer(c, t.negative, mag, warn_fraction && fraction_nonzero(t));
}

// Text of a string value checked and read as a number: 0 with the text, or
// an ODBC result (posted).
int string_number_text(Ctx& c, char* text, int* n) {
    const int rc = gather_text(c, text, n);
    if (rc == 1) return fail(c, "22018", __LINE__);
    if (rc) return rc;
    NumText t;
    if (!parse_number(text, *n, &t)) return fail(c, "22018", __LINE__);
    return 0;
}

int get_integer(Ctx& c) {
    column_value* v = c.v;
    const int32_t h = v->held_type;
    switch (h) {
    case SQL_INTEGER: return store_integer_i64(c, v->v.i32);
    case SQL_BIGINT: return store_integer_i64(c, v->v.i64);
    case SQL_FLOAT: return store_integer_double(c, v->v.f32, true);
    case SQL_DOUBLE: return store_integer_double(c, v->v.f64, true);
    case HELD_DECFLOAT:
        return store_integer_double(c, decfloat_to_double(v->v.decfloat.bytes, v->v.decfloat.count), false);
    case SQL_NUMERIC: {
        char text[NUMERIC_TEXT_MAX];
        size_t n = 0;
        numeric_to_text(&v->v.numeric, text, sizeof text, &n);
        return store_integer_text(c, text, static_cast<int>(std::min(n, sizeof text - 1)), false);
    }
    default:
        if (char_held(h) || wide_held(h)) {
            char text[TEXT_MAX + 1];
            int n = 0;
            const int rc = string_number_text(c, text, &n);
            if (rc) return rc;
            return store_integer_text(c, text, n, true);
        }
        return unsupported(c);
    }
}

// ---- Float, double, numeric ---------------------------------------------------------

double text_to_double(const char* text, int n) {
    if (n > 0 && *text == '+') {
        ++text;
        --n;
    }
    double d = 0;
    std::from_chars(text, text + n, d, std::chars_format::fixed);
    return d;
}

int get_real(Ctx& c) {
    column_value* v = c.v;
    const int32_t h = v->held_type;
    double d;
    switch (h) {
    case SQL_INTEGER: d = v->v.i32; break;
    case SQL_BIGINT: d = static_cast<double>(v->v.i64); break;
    case SQL_FLOAT: d = v->v.f32; break;
    case SQL_DOUBLE: d = v->v.f64; break;
    case HELD_DECFLOAT: d = decfloat_to_double(v->v.decfloat.bytes, v->v.decfloat.count); break;
    case SQL_NUMERIC: {
        char text[NUMERIC_TEXT_MAX];
        size_t n = 0;
        numeric_to_text(&v->v.numeric, text, sizeof text, &n);
        d = text_to_double(text, static_cast<int>(std::min(n, sizeof text - 1)));
        break;
    }
    default:
        if (char_held(h) || wide_held(h)) {
            char text[TEXT_MAX + 1];
            int n = 0;
            const int rc = string_number_text(c, text, &n);
            if (rc) return rc;
            d = text_to_double(text, n);
            break;
        }
        return unsupported(c);
    }
    if (c.c_type == SQL_C_FLOAT) return put_fixed(c, h == SQL_FLOAT ? v->v.f32 : static_cast<float>(d));
    return put_fixed(c, d);
}

int numeric_result(Ctx& c, int rc, const SQL_NUMERIC_STRUCT& n) {
    if (rc == NUMERIC_OVERFLOW) return fail(c, "22003", __LINE__);
    if (rc == NUMERIC_INVALID) return fail(c, "22018", __LINE__);
    return put_fixed(c, n);
}

int numeric_from_real(Ctx& c, double d) {
    if (!std::isfinite(d)) return fail(c, "22003", __LINE__);
    char text[400];
    const int n = format_f(d, text, sizeof text);
    if (n < 0) return fail(c, "22003", __LINE__);
    SQL_NUMERIC_STRUCT out;
    return numeric_result(c, numeric_from_chars(text, static_cast<size_t>(n), &out, 19, 0), out);
}

int get_numeric(Ctx& c) {
    column_value* v = c.v;
    const int32_t h = v->held_type;
    SQL_NUMERIC_STRUCT out;
    switch (h) {
    case SQL_NUMERIC: return put_fixed(c, v->v.numeric);
    case SQL_INTEGER: return numeric_result(c, numeric_from_int64(v->v.i32, &out, 19, 0), out);
    case SQL_BIGINT: return numeric_result(c, numeric_from_int64(v->v.i64, &out, 19, 0), out);
    case SQL_FLOAT: return numeric_from_real(c, v->v.f32);
    case SQL_DOUBLE: return numeric_from_real(c, v->v.f64);
    case HELD_DECFLOAT: {
        char text[DECFLOAT_TEXT_MAX];
        const int n = decfloat_to_text(v->v.decfloat.bytes, v->v.decfloat.count, text);
        if (!std::memchr(text, 'E', static_cast<size_t>(n)) && !std::memchr(text, 'N', static_cast<size_t>(n)) &&
            !std::memchr(text, 'I', static_cast<size_t>(n)))
            return numeric_result(c, numeric_from_chars(text, static_cast<size_t>(n), &out, 19, 0), out);
        return numeric_from_real(c, decfloat_to_double(v->v.decfloat.bytes, v->v.decfloat.count));
    }
    default:
        if (char_held(h) || wide_held(h)) {
            char text[TEXT_MAX + 1];
            int n = 0;
            const int rc = string_number_text(c, text, &n);
            if (rc) return rc;
            NumText t;
            parse_number(text, n, &t);
            return numeric_result(
                c, numeric_from_chars(text, static_cast<size_t>(n), &out, t.int_digits + t.frac_digits, 0), out);
        }
        return unsupported(c);
    }
}

// ---- Dates and times ---------------------------------------------------------------

// Nanoseconds of a held timestamp: all digits the server sent, or the
// microseconds when only those are known.
uint32_t timestamp_ns(const DrdaTimestamp& ts) {
    if (ts.fraction_ns / 1000 == ts.fraction && ts.fraction_ns >= 0) return static_cast<uint32_t>(ts.fraction_ns);
    return static_cast<uint32_t>(ts.fraction) * 1000u;
}

SQL_DATE_STRUCT date_of(const column_value* v) {
    SQL_DATE_STRUCT d{};
    if (v->held_type == SQL_DATE) {
        d.year = v->v.date.year;
        d.month = static_cast<SQLUSMALLINT>(v->v.date.month);
        d.day = static_cast<SQLUSMALLINT>(v->v.date.day);
    } else {
        d.year = v->v.timestamp.year;
        d.month = static_cast<SQLUSMALLINT>(v->v.timestamp.month);
        d.day = static_cast<SQLUSMALLINT>(v->v.timestamp.day);
    }
    return d;
}

SQL_TIME_STRUCT time_of(const column_value* v) {
    SQL_TIME_STRUCT t{};
    if (v->held_type == SQL_TIME) {
        t.hour = static_cast<SQLUSMALLINT>(v->v.time.hour);
        t.minute = static_cast<SQLUSMALLINT>(v->v.time.minute);
        t.second = static_cast<SQLUSMALLINT>(v->v.time.second);
    } else {
        t.hour = static_cast<SQLUSMALLINT>(v->v.timestamp.hour);
        t.minute = static_cast<SQLUSMALLINT>(v->v.timestamp.minute);
        t.second = static_cast<SQLUSMALLINT>(v->v.timestamp.second);
    }
    return t;
}

// A held timestamp as the ODBC structure.
inline SQL_TIMESTAMP_STRUCT timestamp_struct(const DrdaTimestamp& h) {
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = h.year;
    ts.month = static_cast<SQLUSMALLINT>(h.month);
    ts.day = static_cast<SQLUSMALLINT>(h.day);
    ts.hour = static_cast<SQLUSMALLINT>(h.hour);
    ts.minute = static_cast<SQLUSMALLINT>(h.minute);
    ts.second = static_cast<SQLUSMALLINT>(h.second);
    ts.fraction = timestamp_ns(h);
    return ts;
}

SQL_TIMESTAMP_STRUCT timestamp_of(const column_value* v) {
    SQL_TIMESTAMP_STRUCT ts{};
    switch (v->held_type) {
    case SQL_DATE: {
        const SQL_DATE_STRUCT d = date_of(v);
        ts.year = d.year;
        ts.month = d.month;
        ts.day = d.day;
        break;
    }
    case SQL_TIME: {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        ts.year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
        ts.month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
        ts.day = static_cast<SQLUSMALLINT>(local.tm_mday);
        const SQL_TIME_STRUCT t = time_of(v);
        ts.hour = t.hour;
        ts.minute = t.minute;
        ts.second = t.second;
        break;
    }
    default: ts = timestamp_struct(v->v.timestamp); break;
    }
    return ts;
}

int get_date(Ctx& c) {
    const int32_t h = c.v->held_type;
    if (h != SQL_DATE && h != SQL_TIMESTAMP) return unsupported(c);
    const int rc = put_fixed(c, date_of(c.v));
    if (h == SQL_TIMESTAMP) {
        const DrdaTimestamp& ts = c.v->v.timestamp;
        if (ts.hour || ts.minute || ts.second || timestamp_ns(ts)) return warn(c, "01S07");
    }
    return rc;
}

int get_time(Ctx& c) {
    const int32_t h = c.v->held_type;
    if (h != SQL_TIME && h != SQL_TIMESTAMP) return unsupported(c);
    const int rc = put_fixed(c, time_of(c.v));
    if (h == SQL_TIMESTAMP && timestamp_ns(c.v->v.timestamp)) return warn(c, "01S07");
    return rc;
}

int get_timestamp(Ctx& c) {
    const int32_t h = c.v->held_type;
    if (h != SQL_DATE && h != SQL_TIME && h != SQL_TIMESTAMP) return unsupported(c);
    return put_fixed(c, timestamp_of(c.v));
}

// ---- Formatted values as text --------------------------------------------------------

// The text form of a fixed-size value into buf (NUMERIC_TEXT_MAX bytes).
// Returns its length, or -1 when the held type has no text form here.
int format_value(const DrdaStatement* stmt, const column_value* v, char* buf) {
    switch (v->held_type) {
    case SQL_INTEGER: return format_i64(v->v.i32, buf);
    case SQL_BIGINT: return format_i64(v->v.i64, buf);
    case SQL_FLOAT: return format_g(v->v.f32, conn_fprec(stmt), buf, true);
    case SQL_DOUBLE: return format_g(v->v.f64, conn_dprec(stmt), buf);
    case SQL_NUMERIC: {
        size_t n = 0;
        numeric_to_text(&v->v.numeric, buf, NUMERIC_TEXT_MAX, &n);
        return static_cast<int>(std::min(n, NUMERIC_TEXT_MAX - 1));
    }
    case HELD_DECFLOAT: return decfloat_to_text(v->v.decfloat.bytes, v->v.decfloat.count, buf);
    case SQL_DATE: {
        char* p = put_padded(buf, v->v.date.year, 4);
        *p++ = '-';
        p = put_padded(p, v->v.date.month, 2);
        *p++ = '-';
        p = put_padded(p, v->v.date.day, 2);
        *p = 0;
        return static_cast<int>(p - buf);
    }
    case SQL_TIME: {
        char* p = put_padded(buf, v->v.time.hour, 2);
        *p++ = ':';
        p = put_padded(p, v->v.time.minute, 2);
        *p++ = ':';
        p = put_padded(p, v->v.time.second, 2);
        *p = 0;
        return static_cast<int>(p - buf);
    }
    case SQL_TIMESTAMP: {
        const DrdaTimestamp& ts = v->v.timestamp;
        char* p = put_padded(buf, ts.year, 4);
        *p++ = '-';
        p = put_padded(p, ts.month, 2);
        *p++ = '-';
        p = put_padded(p, ts.day, 2);
        *p++ = ' ';
        p = put_padded(p, ts.hour, 2);
        *p++ = ':';
        p = put_padded(p, ts.minute, 2);
        *p++ = ':';
        p = put_padded(p, ts.second, 2);
        *p++ = '.';
        // Six digits; nine when the server sent nanoseconds that six cannot hold.
        const uint32_t ns = timestamp_ns(ts);
        if (ns % 1000 == 0) p = put_padded(p, static_cast<int>(ns / 1000), 6);
        else p = put_padded(p, static_cast<int>(ns), 9);
        *p = 0;
        return static_cast<int>(p - buf);
    }
    default: return -1;
    }
}

// A formatted text into a character or wide target: cut to the buffer with
// 01004 when it does not fit.
int put_text(Ctx& c, const char* s, int n) {
    const GetDataTarget& t = *c.t;
    const bool wide = c.c_type == SQL_C_WCHAR;
    put_length(t, wide ? 2 * n : n);
    if (c.nothing) return OK;
    if (!wide) {
        char* out = static_cast<char*>(t.buffer);
        const SQLLEN room = t.buffer_length - 1;
        if (n <= room) {
            std::memcpy(out, s, static_cast<size_t>(n));
            out[n] = 0;
            return OK;
        }
        std::memcpy(out, s, static_cast<size_t>(room));
        out[room] = 0;
        return warn(c, "01004");
    }
    const SQLLEN units = t.buffer_length / 2;
    if (units == 0) return warn(c, "01004");
    const SQLLEN k = std::min<SQLLEN>(n, units - 1);
    for (SQLLEN i = 0; i < k; ++i) put_unit(t.buffer, static_cast<size_t>(i), static_cast<unsigned char>(s[i]));
    put_unit(t.buffer, static_cast<size_t>(k), 0);
    return k == n ? OK : warn(c, "01004");
}

// ---- Strings and LOBs piecewise ------------------------------------------------------

// Result of a piece: SQL_SUCCESS when the rest went out, 01004 otherwise.
int piece_result(Ctx& c, Src& s, int64_t taken) {
    if (!s.consume(taken)) return lob_read_failed(c, __LINE__);
    return taken == s.total ? OK : warn(c, "01004");
}

// Character data (UTF-8) into a character target, byte for byte: a piece
// that does not hold the rest fills the buffer (a character may continue
// in the next piece), as applications that read in pieces count on.
int char_to_char(Ctx& c) {
    Src s;
    const SQLLEN room = c.nothing ? 0 : c.t->buffer_length - 1;
    if (int rc = open_src(c, s, room + 4)) return rc;
    put_length(*c.t, static_cast<SQLLEN>(s.total));
    if (c.nothing) return OK;
    char* out = static_cast<char*>(c.t->buffer);
    int64_t k = std::min<int64_t>(s.total, room);
    if (k > s.n) k = s.n;
    if (k) std::memcpy(out, s.p, static_cast<size_t>(k));
    out[k] = 0;
    return piece_result(c, s, k);
}

// Wide data (host-order UTF-16) into a character target as UTF-8, stopping
// before a character whose UTF-8 form does not fit.
int wide_to_char(Ctx& c) {
    Src s;
    const SQLLEN room = c.nothing ? 0 : c.t->buffer_length - 1;
    if (int rc = open_src(c, s, 2 * room + 4)) return rc;
    const int64_t units = s.n / 2;
    if (s.n == s.total) {
        int64_t full = 0;
        for (int64_t i = 0; i < units;) {
            uint32_t cp;
            i += utf16_decode(s.p + 2 * i, units - i, &cp);
            full += utf8_length_of(cp);
        }
        put_length(*c.t, static_cast<SQLLEN>(full));
    } else {
        put_length(*c.t, SQL_NO_TOTAL);
    }
    if (c.nothing) return OK;
    unsigned char* out = static_cast<unsigned char*>(c.t->buffer);
    int64_t i = 0, w = 0;
    while (i < units) {
        uint32_t cp;
        const int used = utf16_decode(s.p + 2 * i, units - i, &cp);
        if (used == 1 && i + 1 == units && s.n < s.total && cp == 0xFFFD) break;  // pair cut by the window
        const int len = utf8_length_of(cp);
        if (w + len > room) break;
        w += utf8_encode(cp, out + w);
        i += used;
    }
    out[w] = 0;
    int64_t taken = 2 * i;
    if (taken == s.total - (s.total & 1)) taken = s.total;  // an odd trailing byte cannot be returned
    return piece_result(c, s, taken);
}

// Character data (UTF-8) into a wide target. A piece that does not hold the
// rest fills the buffer: a surrogate pair that does not fit whole is split,
// its low half owed to the next piece (column_value::carry_unit).
int char_to_wide(Ctx& c) {
    Src s;
    column_value* v = c.v;
    const SQLLEN units_room = c.nothing ? 0 : c.t->buffer_length / 2 - 1;
    if (int rc = open_src(c, s, 3 * std::max<SQLLEN>(units_room, 0) + 6)) return rc;
    uint16_t u[2];
    int nu;
    const int64_t owed = v->carry_unit ? 1 : 0;
    if (s.n == s.total) {
        int64_t full = owed;
        for (int64_t i = 0; i < s.n;) {
            i += utf8_to_units(s.p + i, s.n - i, u, &nu);
            full += nu;
        }
        put_length(*c.t, static_cast<SQLLEN>(2 * full));
    } else {
        put_length(*c.t, SQL_NO_TOTAL);
    }
    if (c.nothing) return OK;
    if (units_room < 0) return warn(c, "01004");  // no room even for the terminator
    int64_t i = 0, w = 0;
    if (owed && units_room > 0) {
        put_unit(c.t->buffer, static_cast<size_t>(w++), v->carry_unit);
        v->carry_unit = 0;
    }
    while (i < s.n && w < units_room) {
        const int used = utf8_to_units(s.p + i, s.n - i, u, &nu);
        if (s.n < s.total && i + 6 > s.n && used == 1 && u[0] == 0xFFFD) break;  // cut by the window
        if (w + nu > units_room) {
            // One unit of room left for a pair: its high half now.
            put_unit(c.t->buffer, static_cast<size_t>(w++), u[0]);
            v->carry_unit = u[1];
            i += used;
            break;
        }
        for (int k = 0; k < nu; ++k) put_unit(c.t->buffer, static_cast<size_t>(w++), u[k]);
        i += used;
    }
    put_unit(c.t->buffer, static_cast<size_t>(w), 0);
    const int rc = piece_result(c, s, i);
    return rc == OK && v->carry_unit ? warn(c, "01004") : rc;
}

// Wide data into a wide target, unit for unit: a piece that does not hold
// the rest fills the buffer (a surrogate pair may continue in the next).
int wide_to_wide(Ctx& c) {
    Src s;
    const SQLLEN units_room = c.nothing ? 0 : c.t->buffer_length / 2 - 1;
    if (int rc = open_src(c, s, 2 * std::max<SQLLEN>(units_room, 0) + 2)) return rc;
    put_length(*c.t, static_cast<SQLLEN>(s.total - (s.total & 1)));
    if (c.nothing) return OK;
    if (units_room < 0) return warn(c, "01004");
    const int64_t units = s.n / 2;
    const int64_t total_units = s.total / 2;
    int64_t k = std::min<int64_t>(total_units, units_room);
    if (k > units) k = units;
    if (k) std::memcpy(c.t->buffer, s.p, static_cast<size_t>(2 * k));
    put_unit(c.t->buffer, static_cast<size_t>(k), 0);
    int64_t taken = 2 * k;
    if (k == total_units) taken = s.total;
    return piece_result(c, s, taken);
}

// Any string or LOB bytes into a binary target.
int bytes_to_binary(Ctx& c) {
    Src s;
    if (int rc = open_src(c, s, c.nothing ? 0 : c.t->buffer_length)) return rc;
    put_length(*c.t, static_cast<SQLLEN>(s.total));
    if (c.nothing) return OK;
    const int64_t k = std::min<int64_t>(std::min<int64_t>(s.total, c.t->buffer_length), s.n);
    if (k) std::memcpy(c.t->buffer, s.p, static_cast<size_t>(k));
    return piece_result(c, s, k);
}

// Binary bytes as upper-case hex into a character or wide target.
int binary_to_hex(Ctx& c) {
    static const char HEX[] = "0123456789ABCDEF";
    const bool wide = c.c_type == SQL_C_WCHAR;
    SQLLEN room = 0;  // characters, terminator excluded
    if (!c.nothing) room = wide ? c.t->buffer_length / 2 - 1 : c.t->buffer_length - 1;
    Src s;
    if (int rc = open_src(c, s, std::max<SQLLEN>(room, 0) / 2)) return rc;
    put_length(*c.t, static_cast<SQLLEN>(s.total * (wide ? 4 : 2)));
    if (c.nothing) return OK;
    if (room < 0) return warn(c, "01004");
    const int64_t k = std::min<int64_t>(std::min<int64_t>(s.total, room / 2), s.n);
    for (int64_t i = 0; i < k; ++i) {
        const char hi = HEX[s.p[i] >> 4], lo = HEX[s.p[i] & 0x0F];
        if (wide) {
            put_unit(c.t->buffer, static_cast<size_t>(2 * i), static_cast<uint16_t>(hi));
            put_unit(c.t->buffer, static_cast<size_t>(2 * i + 1), static_cast<uint16_t>(lo));
        } else {
            static_cast<char*>(c.t->buffer)[2 * i] = hi;
            static_cast<char*>(c.t->buffer)[2 * i + 1] = lo;
        }
    }
    if (wide) put_unit(c.t->buffer, static_cast<size_t>(2 * k), 0);
    else static_cast<char*>(c.t->buffer)[2 * k] = 0;
    return piece_result(c, s, k);
}

// ---- Converters by target ------------------------------------------------------------

int get_text(Ctx& c) {
    const int32_t h = c.v->held_type;
    const bool wide = c.c_type == SQL_C_WCHAR;
    if (char_held(h)) return wide ? char_to_wide(c) : char_to_char(c);
    if (wide_held(h)) return wide ? wide_to_wide(c) : wide_to_char(c);
    if (binary_held(h)) return binary_to_hex(c);
    char buf[NUMERIC_TEXT_MAX];
    const int n = format_value(c.stmt, c.v, buf);
    if (n < 0) return unsupported(c);
    return put_text(c, buf, n);
}

// The binary image of a fixed-size value; cut with 01004 when the buffer is
// shorter.
int put_image(Ctx& c, const void* image, size_t size) {
    put_length(*c.t, static_cast<SQLLEN>(size));
    if (c.nothing) return OK;
    const size_t k = std::min<size_t>(size, static_cast<size_t>(c.t->buffer_length));
    std::memcpy(c.t->buffer, image, k);
    return k == size ? OK : warn(c, "01004");
}

int get_binary(Ctx& c) {
    column_value* v = c.v;
    switch (v->held_type) {
    case SQL_INTEGER:
        if (c.sql_type == SQL_BIT) {
            // A boolean's image is its one byte.
            const unsigned char bit = v->v.i32 != 0;
            return put_image(c, &bit, 1);
        }
        return put_image(c, &v->v.i32, 4);
    case SQL_BIGINT: return put_image(c, &v->v.i64, 8);
    case SQL_FLOAT: return put_image(c, &v->v.f32, 4);
    case SQL_DOUBLE: return put_image(c, &v->v.f64, 8);
    case SQL_NUMERIC: return put_image(c, &v->v.numeric, sizeof(SQL_NUMERIC_STRUCT));
    case HELD_DECFLOAT:
        return put_image(c, v->v.decfloat.bytes, static_cast<size_t>(v->v.decfloat.count == 16 ? 16 : 8));
    case SQL_DATE: {
        const SQL_DATE_STRUCT d = date_of(v);
        return put_image(c, &d, sizeof d);
    }
    case SQL_TIME: {
        const SQL_TIME_STRUCT t = time_of(v);
        return put_image(c, &t, sizeof t);
    }
    case SQL_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT ts = timestamp_of(v);
        return put_image(c, &ts, sizeof ts);
    }
    default:
        if (piecewise_held(v->held_type)) return bytes_to_binary(c);
        return unsupported(c);
    }
}

int convert(Ctx& c) {
    switch (c.c_type) {
    case SQL_C_CHAR: c.name = "get_char"; return get_text(c);
    case SQL_C_WCHAR: c.name = "get_wchar"; return get_text(c);
    case SQL_C_BINARY: c.name = "get_binary"; return get_binary(c);
    case SQL_C_BIT: c.name = "get_bit"; return get_integer(c);
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
    case SQL_C_UTINYINT: c.name = "get_tiny"; return get_integer(c);
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: c.name = "get_short"; return get_integer(c);
    case SQL_C_LONG:
    case SQL_C_SLONG: c.name = "get_slong"; return get_integer(c);
    case SQL_C_ULONG: c.name = "get_ulong"; return get_integer(c);
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: c.name = "get_bigint"; return get_integer(c);
    case SQL_C_FLOAT: c.name = "get_float"; return get_real(c);
    case SQL_C_DOUBLE: c.name = "get_double"; return get_real(c);
    case SQL_C_NUMERIC: c.name = "get_numeric"; return get_numeric(c);
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: c.name = "get_date"; return get_date(c);
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: c.name = "get_time"; return get_time(c);
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: c.name = "get_timestamp"; return get_timestamp(c);
    default:
        DRDA_TRACE(c.stmt, LOG_ERROR, "unknown target type %d", c.c_type);
        return fail(c, "07006", __LINE__);
    }
}

// SQL_C_DEFAULT by the column's SQL type.
int32_t default_target(const DrdaStatement* stmt, int32_t sql_type) {
    if (sql_type == SQL_TINYINT) return SQL_C_UTINYINT;
    const DrdaConnection* conn = conn_of(stmt);
    return default_c_type(sql_type, true, conn && conn->wchar_default_c);
}

constexpr int NOT_HANDLED = DRDA_CONVERT_NOT_HANDLED;

// numeric_to_text for the common values: a magnitude within 64 bits and a
// scale of 0..38. The same text (every fraction digit of the scale, a minus
// sign only on a non-zero value), written two digits at a time. False: use
// numeric_to_text.
bool small_numeric_text(const SQL_NUMERIC_STRUCT& x, char* out, size_t* length) {
    uint64_t hi = 0, mag = 0;
    std::memcpy(&hi, x.val + 8, 8);
    if (hi != 0 || x.scale < 0 || x.scale > 38) return false;
    for (int i = 7; i >= 0; --i) mag = mag << 8 | x.val[i];
    static const char PAIRS[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[24];
    char* d = digits + sizeof digits;
    uint64_t m = mag;
    while (m >= 100) {
        const unsigned k = static_cast<unsigned>(m % 100) * 2;
        m /= 100;
        *--d = PAIRS[k + 1];
        *--d = PAIRS[k];
    }
    if (m >= 10) {
        *--d = PAIRS[m * 2 + 1];
        *--d = PAIRS[m * 2];
    } else {
        *--d = static_cast<char>('0' + m);
    }
    const int n = static_cast<int>(digits + sizeof digits - d);
    const int scale = x.scale;
    char* p = out;
    if (x.sign == 0 && mag != 0) *p++ = '-';
    if (scale == 0) {
        std::memcpy(p, d, static_cast<size_t>(n));
        p += n;
    } else if (n <= scale) {
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < scale - n; ++i) *p++ = '0';
        std::memcpy(p, d, static_cast<size_t>(n));
        p += n;
    } else {
        std::memcpy(p, d, static_cast<size_t>(n - scale));
        p += n - scale;
        *p++ = '.';
        std::memcpy(p, d + (n - scale), static_cast<size_t>(scale));
        p += scale;
    }
    *p = 0;
    *length = static_cast<size_t>(p - out);
    return true;
}

template <class T>
int store_fixed(const GetDataTarget& t, const T& x) {
    std::memcpy(t.buffer, &x, sizeof x);
    put_length(t, static_cast<SQLLEN>(sizeof x));
    return OK;
}

// The common pairs of held type and C type that need no range check, no
// warning and no diagnostic, done directly: a non-null value and a target
// buffer. NOT_HANDLED sends everything else (and every case that might
// truncate or fail) through the general converters, which give the same
// result for these pairs.
// convert_fast's decimal text: the whole text fits.
__attribute__((noinline)) int fast_numeric_text(column_value* v, int32_t c_type, const GetDataTarget& t) {
    if (c_type != SQL_C_CHAR || t.buffer_length < 1) return NOT_HANDLED;
    char buf[NUMERIC_TEXT_MAX];
    size_t n = 0;
    if (!small_numeric_text(v->v.numeric, buf, &n)) numeric_to_text(&v->v.numeric, buf, sizeof buf, &n);
    if (n >= sizeof buf || static_cast<SQLLEN>(n) > t.buffer_length - 1) return NOT_HANDLED;
    std::memcpy(t.buffer, buf, n + 1);
    put_length(t, static_cast<SQLLEN>(n));
    return OK;
}

// convert_fast's character text: the rest of the value fits whole, one copy,
// the value is spent.
int fast_char_text(column_value* v, int32_t c_type, const GetDataTarget& t) {
    if (c_type != SQL_C_CHAR || v->lob_storage != LOB_STORAGE_NONE) return NOT_HANDLED;
    const int32_t off = v->offset, rem = v->remaining;
    if (off < 0 || rem < 0 || static_cast<size_t>(off) + static_cast<size_t>(rem) > v->buffer.size() ||
        static_cast<SQLLEN>(rem) > t.buffer_length - 1)
        return NOT_HANDLED;
    char* out = static_cast<char*>(t.buffer);
    if (rem) std::memcpy(out, v->buffer.data() + off, static_cast<size_t>(rem));
    out[rem] = 0;
    put_length(t, static_cast<SQLLEN>(rem));
    v->offset = off + rem;
    v->remaining = 0;
    return OK;
}

// The common pairs of held type and C type that need no range check, no
// warning and no diagnostic, done directly: a non-null value and a target
// buffer. NOT_HANDLED sends everything else (and every case that might
// truncate or fail) through the general converters, which give the same
// result for these pairs.
__attribute__((always_inline)) inline int convert_fast(column_value* v, int32_t c_type, const GetDataTarget& t) {
    switch (v->held_type) {
    case SQL_INTEGER:
        switch (c_type) {
        case SQL_C_LONG:
        case SQL_C_SLONG: return store_fixed(t, static_cast<SQLINTEGER>(v->v.i32));
        case SQL_C_SBIGINT: return store_fixed(t, static_cast<SQLBIGINT>(v->v.i32));
        case SQL_C_DOUBLE: return store_fixed(t, static_cast<double>(v->v.i32));
        default: return NOT_HANDLED;
        }
    case SQL_BIGINT:
        switch (c_type) {
        case SQL_C_SBIGINT: return store_fixed(t, static_cast<SQLBIGINT>(v->v.i64));
        case SQL_C_DOUBLE: return store_fixed(t, static_cast<double>(v->v.i64));
        default: return NOT_HANDLED;
        }
    case SQL_DOUBLE:
        if (c_type == SQL_C_DOUBLE) return store_fixed(t, v->v.f64);
        return NOT_HANDLED;
    case SQL_TIMESTAMP:
        if (c_type == SQL_C_TYPE_TIMESTAMP || c_type == SQL_C_TIMESTAMP)
            return store_fixed(t, timestamp_struct(v->v.timestamp));
        return NOT_HANDLED;
    case SQL_NUMERIC: return fast_numeric_text(v, c_type, t);
    case SQL_CHAR: return fast_char_text(v, c_type, t);
    default: return NOT_HANDLED;
    }
}

int run(DrdaStatement* stmt, column_value* v, int32_t sql_type, const DescRecord* ard_record,
        const GetDataTarget& target, bool track_returned, bool param) {
    if (track_returned && v->returned) return SQL_NO_DATA;
    int32_t c_type = target.c_type;
    if (c_type == SQL_ARD_TYPE) {
        if (!ard_record) return SQL_NO_DATA;
        c_type = ard_record->concise_type;
    }
    if (c_type == SQL_C_DEFAULT) c_type = default_target(stmt, sql_type);
    if (param && c_type == SQL_BIGINT) c_type = SQL_C_SBIGINT;
    if (!v->is_null && target.buffer) {
        const int rc = convert_fast(v, c_type, target);
        if (rc != NOT_HANDLED) {
            if (track_returned) v->returned = 1;
            return rc;
        }
    }

    Ctx c{stmt, v, &target, c_type, false, "get_data", sql_type};
    c.nothing = !target.buffer || (variable_target(c_type) && target.buffer_length < 1);

    if (c_type == SQL_ARD_TYPE || c_type == SQL_C_DEFAULT) return fail(c, "07006", __LINE__);
    int rc;
    if (v->is_null) {
        // The target type must still be one the driver knows.
        switch (c_type) {
        case SQL_C_CHAR: case SQL_C_WCHAR: case SQL_C_BINARY: case SQL_C_BIT: case SQL_C_STINYINT:
        case SQL_C_TINYINT: case SQL_C_UTINYINT: case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
        case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_SBIGINT: case SQL_C_UBIGINT:
        case SQL_C_FLOAT: case SQL_C_DOUBLE: case SQL_C_NUMERIC: case SQL_C_DATE: case SQL_C_TYPE_DATE:
        case SQL_C_TIME: case SQL_C_TYPE_TIME: case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: break;
        default: return fail(c, "07006", __LINE__);
        }
        if (target.octet_length && target.octet_length != target.indicator) *target.octet_length = 0;
        if (!target.indicator) {
            drda_post_error(stmt, "22002", __LINE__, nullptr);
            rc = INFO;
        } else {
            *target.indicator = SQL_NULL_DATA;
            rc = OK;
        }
        if (track_returned) v->returned = 1;
        return rc;
    }
    if (v->held_type == 0) {
        DRDA_TRACE(stmt, LOG_ERROR, "get_data: no value received for the column");
        return fail(c, "HY000", __LINE__, "no value was received for the column");
    }

    rc = convert(c);
    if (rc == OK || rc == INFO) {
        if (c.nothing) {
            rc = OK;  // only the length was asked for: the value stays readable
        } else if (track_returned && (rc == OK || !piecewise_held(v->held_type))) {
            v->returned = 1;
        }
    }
    return rc;
}

}  // namespace

// ---- Interfaces ----------------------------------------------------------------------

int drda_format_int64(int64_t value, char* out) { return format_i64(value, out); }
int drda_format_uint64(uint64_t value, char* out) { return format_u64(value, out); }
int drda_format_double_g(double value, int digits, char* out) { return format_g(value, digits, out); }

int drda_convert_value(DrdaStatement* stmt, column_value* value, int32_t sql_type, const DescRecord* ard_record,
                       const GetDataTarget& target) {
    if (!value) return SQL_ERROR;
    return run(stmt, value, sql_type, ard_record, target, true, false);
}

int drda_convert_bound_fast(column_value* v, const GetDataTarget& t) {
    if (v->returned) return NOT_HANDLED;
    if (!v->is_null) {
        if (!t.buffer) return NOT_HANDLED;
        const int rc = convert_fast(v, t.c_type, t);
        if (rc != NOT_HANDLED) v->returned = 1;
        return rc;
    }
    if (!t.indicator) return NOT_HANDLED;
    switch (t.c_type) {
    case SQL_C_CHAR: case SQL_C_WCHAR: case SQL_C_BINARY: case SQL_C_BIT: case SQL_C_STINYINT:
    case SQL_C_TINYINT: case SQL_C_UTINYINT: case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_SBIGINT: case SQL_C_UBIGINT:
    case SQL_C_FLOAT: case SQL_C_DOUBLE: case SQL_C_NUMERIC: case SQL_C_DATE: case SQL_C_TYPE_DATE:
    case SQL_C_TIME: case SQL_C_TYPE_TIME: case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: break;
    default: return NOT_HANDLED;
    }
    if (t.octet_length && t.octet_length != t.indicator) *t.octet_length = 0;
    *t.indicator = SQL_NULL_DATA;
    v->returned = 1;
    return SQL_SUCCESS;
}

int drda_get_data(DrdaStatement* stmt, int column, int target_type, void* target, SQLLEN buffer_length,
                  SQLLEN* indicator, SQLLEN* octet_length, DrdaDescriptor* ird, DrdaDescriptor* ard) {
    StatementState* st = stmt->state;
    fetched_row* row = st ? drda_current_row(&st->rows) : nullptr;
    if (!row) {
        DRDA_TRACE(stmt, LOG_ERROR, "drda_get_data: no current packet or cursor");
        drda_post_error(stmt, "HY010", __LINE__, nullptr);
        return SQL_ERROR;
    }
    column_value* v = row->column(column);
    if (!v) {
        DRDA_TRACE(stmt, LOG_ERROR, "Invalid descriptor index %d", column);
        drda_post_error(stmt, "07009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    const DescRecord* irec = ird ? desc_record(ird, column) : nullptr;
    const DescRecord* arec = ard && column <= ard->count ? desc_record(ard, column) : nullptr;
    GetDataTarget t;
    t.c_type = target_type;
    t.buffer = target;
    t.buffer_length = buffer_length;
    t.indicator = indicator;
    t.octet_length = octet_length;
    return run(stmt, v, irec ? irec->concise_type : 0, arec, t, true, false);
}

int drda_get_column_data(DrdaStatement* stmt, int column, int target_type, void* target, SQLLEN buffer_length,
                         SQLLEN* indicator) {
    if (drda_async_pending(stmt)) return SQL_ERROR;
    StatementState* st = stmt->state;
    if (!st || !drda_current_row(&st->rows)) {
        DRDA_TRACE(stmt, LOG_ERROR, "SQLGetData: no current packet or cursor");
        drda_post_error(stmt, "HY010", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (column == 0) {
        if (stmt->attrs.use_bookmarks == SQL_UB_OFF) {
            DRDA_TRACE(stmt, LOG_ERROR, "SQLGetData: bookmarks are off");
            drda_post_error(stmt, "07009", __LINE__, nullptr);
            return SQL_ERROR;
        }
        if (target_type != SQL_C_UBIGINT && target_type != SQL_C_BINARY) {
            DRDA_TRACE(stmt, LOG_ERROR, "SQLGetData: invalid bookmark type %d", target_type);
            drda_post_error(stmt, "HY003", __LINE__, nullptr);
            return SQL_ERROR;
        }
    } else if (!stmt->ird || column > stmt->ird->count) {
        DRDA_TRACE(stmt, LOG_ERROR, "Invalid descriptor index %d", column);
        drda_post_error(stmt, "07009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (buffer_length < 0) {
        DRDA_TRACE(stmt, LOG_ERROR, "SQLGetData: negative buffer length");
        drda_post_error(stmt, "HY090", __LINE__, nullptr);
        return SQL_ERROR;
    }
    return drda_get_data(stmt, column, target_type, target, buffer_length, indicator, nullptr, stmt->ird, stmt->ard);
}

int drda_get_param_data(DrdaStatement* stmt, int param, int target_type, void* target, SQLLEN buffer_length,
                        SQLLEN* indicator, SQLLEN* octet_length, DrdaDescriptor* ipd, DrdaDescriptor* apd) {
    DescRecord* irec = ipd && param >= 1 ? desc_record(ipd, param) : nullptr;
    column_value* v = irec ? static_cast<column_value*>(irec->value_state) : nullptr;
    if (!v) return SQL_NO_DATA;
    const DescRecord* arec = apd && param <= apd->count ? desc_record(apd, param) : nullptr;
    GetDataTarget t;
    t.c_type = target_type;
    t.buffer = target;
    t.buffer_length = buffer_length;
    t.indicator = indicator;
    t.octet_length = octet_length;
    // Output values are read whole on every call: the read position is put
    // back afterwards.
    const int32_t offset = v->offset, remaining = v->remaining;
    const int64_t lob_remaining = v->lob_remaining;
    extdta_entry* e = v->lob_storage == LOB_STORAGE_EXTDTA ? v->extdta : nullptr;
    const int64_t e_offset = e ? e->offset : 0, e_remaining = e ? e->remaining : 0;
    const int rc = run(stmt, v, irec->concise_type, arec, t, false, true);
    v->offset = offset;
    v->remaining = remaining;
    v->lob_remaining = lob_remaining;
    if (e) {
        e->offset = e_offset;
        e->remaining = e_remaining;
    }
    return rc;
}
