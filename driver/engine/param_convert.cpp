// Parameter value conversion: one set of converters over a `Value` (the
// resolved C type and the bytes of the value), fed either from the
// application's bound buffer or from the bytes collected for a
// data-at-execution parameter. Numbers are parsed and formatted without the
// C locale; exact decimals go through base/numeric.
#define DRDA_MODULE "drda_param_convert"

#include "engine/param_convert.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "base/numeric.h"
#include "base/report.h"
#include "engine/descriptor.h"

namespace {

// ---- Source values -------------------------------------------------------------

// One value to convert: its C type (SQL_C_DEFAULT already resolved) and its
// bytes. For character and binary types `length` is the value's length in
// bytes (wide: an even count); for fixed types the C type's size.
struct Value {
    // Always already passed through resolve_c_type, so SQL_C_DEFAULT never reaches a converter;
    // every converter switches on this value.
    int32_t c_type;
    // The parameter's SQL type. to_timestamp uses it to tell a 6-byte binary date image from a
    // time image, and to_numeric carries it into the text Value it builds.
    int32_t sql_type;
    const unsigned char* bytes;
    // Never negative in a Value that bound_value or dae_value returns with PARAM_OK; for a fixed
    // type with no known size it stays 0.
    int64_t length;
    // Passed to the numeric converters; numeric_from_param_text clamps the scale to 0..127 before
    // padding.
    int32_t precision;
    int32_t scale;
    // When false, text_as_utf8 takes narrow text as Latin-1, one code point per byte.
    bool narrow_utf8;
};

// The converter at work, for its messages.
struct Conv {
    // The handle that every post and trace of this conversion goes to.
    void* handle;
    const char* name;      // "get_integer_from_param", ...
    int32_t param_number;  // 0 for data at execution (not named in messages)
    // Chooses which message form unexpected_type builds: without the parameter number when true.
    bool dae;
};

// Relies on the interval C type codes forming one unbroken range from YEAR to MINUTE_TO_SECOND.
bool is_interval(int32_t c) { return c >= SQL_C_INTERVAL_YEAR && c <= SQL_C_INTERVAL_MINUTE_TO_SECOND; }
bool is_date_sql(int32_t t) { return t == SQL_DATE || t == SQL_TYPE_DATE; }
bool is_time_sql(int32_t t) { return t == SQL_TIME || t == SQL_TYPE_TIME; }

int32_t resolve_c_type(int32_t c_type, int32_t sql_type) {
    // SQL_C_DEFAULT follows the parameter's SQL type; character types of
    // every width are read as narrow text, exact numerics as the structure.
    return c_type == SQL_C_DEFAULT ? default_c_type(sql_type, false, true) : c_type;
}

// Copies sizeof(T) bytes through memcpy, so an unaligned application buffer is read without an
// aligned access. The caller must have at least that many bytes. bound_value gives fixed types
// their size from param_fixed_c_size, and dae_value refuses a fixed value that is collected short.
template <class T>
T load(const Value& v) {
    T x;
    std::memcpy(&x, v.bytes, sizeof x);
    return x;
}

// ---- Diagnostics -------------------------------------------------------------------

// Posts `state` with `text` after the state's own text (only the state's
// text when null).
int fail(const Conv& c, const char* state, int line, const char* text = nullptr) {
    // Text goes through "%s" so that a '%' in it is never taken as a format. Always returns
    // PARAM_FAILED, so every caller can return the result directly.
    if (text)
        drda_post_error(c.handle, state, line, "%s", text);
    else
        drda_post_error(c.handle, state, line, nullptr);
    return PARAM_FAILED;
}

int out_of_range(const Conv& c, int line) {
    // The trace text names a signed int for every converter, but the posted state 22003 is the
    // same for all of them.
    DRDA_TRACE(c.handle, LOG_ERROR, "Value out of range for a signed int");
    return fail(c, "22003", line);
}

int not_a_number(const Conv& c, int line) {
    // 22018 is posted for text that scan_number or numeric_from_text refuses.
    DRDA_TRACE(c.handle, LOG_ERROR, "%s: text is not a number", c.name);
    return fail(c, "22018", line);
}

int cannot_convert(const Conv& c, const Value& v, int line) {
    DRDA_TRACE(c.handle, LOG_ERROR, "%s: unable to convert a %d", c.name, v.c_type);
    return fail(c, "22018", line);
}

int unexpected_type(const Conv& c, const Value& v, int line) {
    // A data-at-execution value has no parameter number, so that message form leaves it out.
    // Either text is posted with 07006.
    char text[160];
    if (c.dae)
        drda_format(text, sizeof text, "unexpected source type %d found in %s", v.c_type, c.name);
    else
        drda_format(text, sizeof text, "unexpected source type %d found in %s for param %d", v.c_type, c.name,
                    c.param_number);
    DRDA_TRACE(c.handle, LOG_ERROR, "%s", text);
    return fail(c, "07006", line, text);
}

int no_memory(const Conv& c, int line) {
    // Reached only through the std::bad_alloc handlers in run_bound and run_dae.
    DRDA_TRACE(c.handle, LOG_ERROR, "%s: no memory for the converted value", c.name);
    return fail(c, "HY001", line);
}

int bit_value(const Conv& c, const Value& v, int32_t* out) {
    // Only the first byte is read. 0 and 1 pass and anything else is 22003. The result is an
    // int32_t so every converter can widen it.
    const unsigned char b = v.bytes[0];
    if (b > 1) {
        DRDA_TRACE(c.handle, LOG_ERROR, "%s: bit value %d is neither 0 nor 1", c.name, b);
        return fail(c, "22003", __LINE__);
    }
    *out = b;
    return PARAM_OK;
}

// ---- Text --------------------------------------------------------------------------

void put_utf8(std::string& out, uint32_t cp) {
    // Encodes one code point in 1 to 4 bytes, chosen by range. For example, U+00E9 gives 0xC3
    // (0xC0|0x03) and then 0xA9 (0x80|0x29). The callers pass no surrogates and nothing above
    // 0x10FFFF, the largest value a joined pair can make.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads the i-th 16-bit unit in host order, through memcpy so no alignment is needed.
uint16_t unit_at(const unsigned char* p, int64_t i) {
    uint16_t u;
    std::memcpy(&u, p + 2 * i, 2);
    return u;
}

// A character value as UTF-8: narrow text as it stands (UTF-8) or from
// Latin-1; wide text (UTF-16 in host order) with surrogate pairs joined and
// an unpaired surrogate replaced by U+FFFD. May throw std::bad_alloc.
void text_as_utf8(const Value& v, std::string& out) {
    // Cleared first, so a reused string holds only this value.
    out.clear();
    if (v.c_type == SQL_C_WCHAR) {
        // Halving drops an odd last byte.
        const int64_t n = v.length / 2;
        // One byte per unit is only a lower bound; the string grows beyond it for units above
        // 0x7F.
        out.reserve(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            uint32_t u = unit_at(v.bytes, i);
            // A high surrogate is joined only when a low one follows. For example, D83D then DE00
            // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
                const uint32_t low = unit_at(v.bytes, i + 1);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    // Skips the low unit that the pair has just consumed.
                    ++i;
                    continue;
                }
            }
            // Reached by a high surrogate with no low unit after it, or by a low surrogate
            // standing alone.
            if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
            put_utf8(out, u);
        }
    } else if (v.narrow_utf8) {
        out.assign(reinterpret_cast<const char*>(v.bytes), static_cast<size_t>(v.length));
    } else {
        out.reserve(static_cast<size_t>(v.length));
        // Each Latin-1 byte is its own code point, so bytes 0x80..0xFF become two UTF-8 bytes.
        for (int64_t i = 0; i < v.length; ++i) put_utf8(out, v.bytes[i]);
    }
}

// A character value where only ASCII matters (numbers, dates): narrow text
// as it stands, wide text with every unit beyond ASCII shown as '?', which
// no number or date accepts. May throw std::bad_alloc.
std::string ascii_view(const Value& v) {
    // Narrow text is returned byte for byte, with no Latin-1 conversion; only ASCII digits and
    // punctuation matter to its readers.
    if (v.c_type != SQL_C_WCHAR) return std::string(reinterpret_cast<const char*>(v.bytes), static_cast<size_t>(v.length));
    // Starts as all '?' with one character per whole unit; only units below 0x80 overwrite their
    // place.
    std::string s(static_cast<size_t>(v.length / 2), '?');
    for (size_t i = 0; i < s.size(); ++i) {
        const uint16_t u = unit_at(v.bytes, static_cast<int64_t>(i));
        if (u < 0x80) s[i] = static_cast<char>(u);
    }
    return s;
}

// ---- Numbers in text -------------------------------------------------------------------

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// A numeric literal within spaces: sign, digits with an optional fraction
// (at least one digit in all), and, when allowed, an exponent.
struct NumberText {
    bool negative = false;
    const char* digits = nullptr;  // the integer digits
    // Counted up from its current value by scan_number, so a NumberText must start
    // default-initialised.
    size_t int_digits = 0;
    const char* body = nullptr;    // after the sign, up to the trailing spaces
    // Set only when scan_number succeeds; parse_double reads the literal without its sign through
    // body and this length.
    size_t body_length = 0;
};

// Trims spaces at both ends, then requires the whole remainder to be the literal. For example, "
// -12.50 " gives negative, int_digits 2 and body "12.50" of length 5. ".5" passes with one
// fraction digit, while "." and "-" fail.
bool scan_number(const char* s, size_t n, bool exponent, NumberText* out) {
    size_t i = 0;
    while (i < n && s[i] == ' ') ++i;
    while (n > i && s[n - 1] == ' ') --n;
    // Only one sign is taken; a second sign is left over and makes the final check at the end
    // fail.
    if (i < n && (s[i] == '+' || s[i] == '-')) out->negative = s[i++] == '-';
    out->body = s + i;
    out->digits = s + i;
    size_t digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++out->int_digits;
    digits = out->int_digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) ++i, ++digits;
    }
    // At least one digit must appear, either before the point or after it.
    if (digits == 0) return false;
    if (exponent && i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        size_t e = 0;
        while (i < n && is_digit(s[i])) ++i, ++e;
        // An 'e' with no digits after it, as in "1e" or "1e+", is refused.
        if (e == 0) return false;
    }
    // Anything left over is refused, such as a second point, letters, inner spaces, or an exponent
    // when none is allowed.
    if (i != n) return false;
    out->body_length = static_cast<size_t>(s + n - out->body);
    return true;
}

// Range is kept apart from Invalid so that parsed_result can post 22003 for Range and 22018 for
// Invalid.
enum class Parsed { Ok, Invalid, Range };

// Integer text; a fraction is cut off (toward zero), an exponent refused.
Parsed parse_integer(const char* s, size_t n, int64_t lo, int64_t hi, int64_t* out) {
    // Only the integer digits are accumulated, so the fraction is scanned but never read and
    // "-7.9" gives -7. The check before each step refuses a value before the uint64_t can
    // overflow.
    NumberText t;
    if (!scan_number(s, n, false, &t)) return Parsed::Invalid;
    uint64_t m = 0;
    for (size_t i = 0; i < t.int_digits; ++i) {
        const unsigned d = static_cast<unsigned>(t.digits[i] - '0');
        if (m > (std::numeric_limits<uint64_t>::max() - d) / 10) return Parsed::Range;
        m = m * 10 + d;
    }
    if (t.negative) {
        // The negative limit is written as -(lo+1)+1 so that lo = INT64_MIN is never negated. For
        // example, lo = -2147483648 allows a magnitude up to 2147483648. The result is built as
        // -(m-1)-1 for the same reason, and "-0" gives 0.
        if (m > static_cast<uint64_t>(-(lo + 1)) + 1) return Parsed::Range;
        *out = m == 0 ? 0 : -static_cast<int64_t>(m - 1) - 1;
    } else {
        // Example: "2147483648" against the int32 hi is Range, not a wrapped value.
        if (m > static_cast<uint64_t>(hi)) return Parsed::Range;
        *out = static_cast<int64_t>(m);
    }
    return Parsed::Ok;
}

// scan_number checks the shape first, because from_chars alone would accept "inf" and "nan" and
// stop quietly at the first bad character. from_chars takes no leading '+', so the body is read
// without its sign and the sign is applied afterwards. The parse does not depend on the C locale.
Parsed parse_double(const char* s, size_t n, double* out) {
    NumberText t;
    if (!scan_number(s, n, true, &t)) return Parsed::Invalid;
    double d = 0.0;
    const auto r = std::from_chars(t.body, t.body + t.body_length, d, std::chars_format::general);
    // For example, "1e400" gives Range and so 22003, not infinity.
    if (r.ec == std::errc::result_out_of_range) return Parsed::Range;
    if (r.ec != std::errc() || r.ptr != t.body + t.body_length) return Parsed::Invalid;
    *out = t.negative ? -d : d;
    return Parsed::Ok;
}

int parsed_result(const Conv& c, Parsed p, int line) {
    switch (p) {
    case Parsed::Ok: return PARAM_OK;
    case Parsed::Invalid: return not_a_number(c, line);
    case Parsed::Range: break;
    }
    return out_of_range(c, line);
}

// The decimal text of a numeric structure (fraction zeros trimmed).
std::string numeric_text(const Value& v) {
    // The text is taken up to the first NUL that numeric_to_text_param leaves in buf.
    const SQL_NUMERIC_STRUCT n = load<SQL_NUMERIC_STRUCT>(v);
    char buf[NUMERIC_TEXT_MAX];
    numeric_to_text_param(&n, buf, sizeof buf, nullptr);
    return buf;
}

// Shortest text that reads back as the same value, in a form the server
// takes as a number ("1e+10", "12345.678"); NaN and the infinities in the
// server's own spelling.
template <class F>
std::string float_text(F x) {
    // The spellings "NaN", "Infinity" and "-Infinity" are fixed ones, because to_chars would write
    // "nan" and "inf".
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
    char buf[64];
    // to_chars with no format or precision gives the shortest form that reads back exactly. For
    // example, 0.1f prints as "0.1", not as the expansion of its double value.
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

template <class I>
std::string int_text(I x) {
    // 24 bytes hold the 20 digits of UINT64_MAX, or a sign and the 19 digits of INT64_MIN.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

// The wider value of an integer C type (not BIT), as signed or unsigned.
bool integer_value(const Value& v, int64_t* s, uint64_t* u, bool* is_unsigned) {
    *is_unsigned = false;
    // Unsigned types up to 32 bits widen into the signed int64_t without loss, so only UBIGINT
    // needs the unsigned slot. BIT is left out so that callers can check it through bit_value.
    switch (v.c_type) {
    case SQL_C_SHORT: case SQL_C_SSHORT: *s = load<int16_t>(v); return true;
    case SQL_C_USHORT: *s = load<uint16_t>(v); return true;
    case SQL_C_LONG: case SQL_C_SLONG: *s = load<int32_t>(v); return true;
    case SQL_C_ULONG: *s = load<uint32_t>(v); return true;
    case SQL_C_TINYINT: case SQL_C_STINYINT: *s = load<int8_t>(v); return true;
    case SQL_C_UTINYINT: *s = load<uint8_t>(v); return true;
    case SQL_C_SBIGINT: *s = load<int64_t>(v); return true;
    case SQL_C_UBIGINT:
        *u = load<uint64_t>(v);
        *is_unsigned = true;
        return true;
    default: return false;
    }
}

// A double within [lo, hi] once truncated toward zero (NaN is never).
bool double_fits(double d, double lo, double hi_exclusive) { return d > lo - 1.0 && d < hi_exclusive; }

// ---- Dates and times -----------------------------------------------------------------

void today(SQL_TIMESTAMP_STRUCT* ts) {
    // Sets only year, month and day from the local clock; hour, minute, second and fraction keep
    // what the caller put there.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    ts->year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
    ts->month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
    ts->day = static_cast<SQLUSMALLINT>(local.tm_mday);
}

// Gregorian rule: divisible by 4, except centuries not divisible by 400.
bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The fields are unsigned apart from the year, so only upper bounds are needed for them. For
// example, February 29 fails in a year divisible by 100 but not by 400, and a fraction of
// 1000000000 ns fails.
bool valid_timestamp(const SQL_TIMESTAMP_STRUCT& t) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12) return false;
    // The month checks above keep this table index within 0..11.
    const int last = days[t.month - 1] + (t.month == 2 && leap_year(t.year) ? 1 : 0);
    return t.day >= 1 && t.day <= last && t.hour <= 23 && t.minute <= 59 && t.second <= 59 &&
           t.fraction < 1000000000u;
}

// ---- The converters ---------------------------------------------------------------------

int binary_length(const Conv& c, const Value& v, int64_t want, const char* what, int line) {
    // The length must equal the C type's size exactly; a longer buffer is refused too.
    if (v.length == want) return PARAM_OK;
    DRDA_TRACE(c.handle, LOG_ERROR, "length (%d) != %d for %s conversion", static_cast<int>(v.length),
               static_cast<int>(want), what);
    return fail(c, "22003", line);
}

// The order is integer C types, then text, numeric, floating point, BIT and binary. Date, time and
// interval sources post 22018, and C types that are not handled post 07006.
int to_integer(const Conv& c, const Value& v, int32_t* out) {
    constexpr int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    int64_t s = 0;
    uint64_t u = 0;
    bool is_unsigned = false;
    if (integer_value(v, &s, &u, &is_unsigned)) {
        // A UBIGINT is compared in the unsigned domain and every other type against the int32
        // limits. For example, a USHORT 65535 fits, and an SBIGINT 3000000000 posts 22003.
        if (is_unsigned ? u > static_cast<uint64_t>(hi) : (s < lo || s > hi)) return out_of_range(c, __LINE__);
        *out = static_cast<int32_t>(is_unsigned ? static_cast<int64_t>(u) : s);
        return PARAM_OK;
    }
    switch (v.c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
        const std::string t = ascii_view(v);
        // Text is parsed against the int32 limits directly, so "-2147483648" fits and "2147483648"
        // posts 22003.
        const Parsed p = parse_integer(t.data(), t.size(), lo, hi, &s);
        if (p == Parsed::Ok) *out = static_cast<int32_t>(s);
        return parsed_result(c, p, __LINE__);
    }
    case SQL_C_NUMERIC: {
        // A numeric structure goes through its decimal text, so its fraction is cut toward zero
        // like a text fraction.
        const std::string t = numeric_text(v);
        const Parsed p = parse_integer(t.data(), t.size(), lo, hi, &s);
        if (p == Parsed::Ok) *out = static_cast<int32_t>(s);
        return parsed_result(c, p, __LINE__);
    }
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
        const double d = v.c_type == SQL_C_FLOAT ? load<float>(v) : load<double>(v);
        // double_fits accepts d > lo-1 and d < hi, which are the values that truncate into range.
        // So -2147483648.9 gives -2147483648 and 2147483647.9 gives 2147483647. NaN fails both
        // comparisons and posts 22003.
        if (!double_fits(d, -2147483648.0, 2147483648.0)) return out_of_range(c, __LINE__);
        *out = static_cast<int32_t>(d);
        return PARAM_OK;
    }
    case SQL_C_BIT: return bit_value(c, v, out);
    case SQL_C_BINARY:
        // The 4 bytes are taken as a host-order int32_t, not as text.
        if (binary_length(c, v, 4, "interger", __LINE__) != PARAM_OK) return PARAM_FAILED;
        *out = load<int32_t>(v);
        return PARAM_OK;
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
    case SQL_C_TIME: case SQL_C_TYPE_TIME:
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
        return cannot_convert(c, v, __LINE__);
    default:
        if (is_interval(v.c_type)) return cannot_convert(c, v, __LINE__);
        return unexpected_type(c, v, __LINE__);
    }
}

int to_bigint(const Conv& c, const Value& v, int64_t* out) {
    constexpr int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    int64_t s = 0;
    uint64_t u = 0;
    bool is_unsigned = false;
    if (integer_value(v, &s, &u, &is_unsigned)) {
        // Every signed source fits an int64_t; only a UBIGINT above INT64_MAX posts 22003.
        if (is_unsigned && u > static_cast<uint64_t>(hi)) return out_of_range(c, __LINE__);
        *out = is_unsigned ? static_cast<int64_t>(u) : s;
        return PARAM_OK;
    }
    switch (v.c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
        const std::string t = ascii_view(v);
        // parse_integer writes *out only on Ok, so a failure leaves it as it was.
        return parsed_result(c, parse_integer(t.data(), t.size(), lo, hi, out), __LINE__);
    }
    case SQL_C_NUMERIC: {
        const std::string t = numeric_text(v);
        return parsed_result(c, parse_integer(t.data(), t.size(), lo, hi, out), __LINE__);
    }
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
        const double d = v.c_type == SQL_C_FLOAT ? load<float>(v) : load<double>(v);
        // -2^63 .. 2^63 (exclusive): doubles next to the limits are exact.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return out_of_range(c, __LINE__);
        *out = static_cast<int64_t>(d);
        return PARAM_OK;
    }
    case SQL_C_BIT: {
        int32_t b = 0;
        if (bit_value(c, v, &b) != PARAM_OK) return PARAM_FAILED;
        *out = b;
        return PARAM_OK;
    }
    case SQL_C_BINARY:
        // Binary must be exactly the 8 bytes of a host-order int64_t.
        if (binary_length(c, v, 8, "bigint", __LINE__) != PARAM_OK) return PARAM_FAILED;
        *out = load<int64_t>(v);
        return PARAM_OK;
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
    case SQL_C_TIME: case SQL_C_TYPE_TIME:
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
        return cannot_convert(c, v, __LINE__);
    default:
        if (is_interval(v.c_type)) return cannot_convert(c, v, __LINE__);
        return unexpected_type(c, v, __LINE__);
    }
}

int to_double(const Conv& c, const Value& v, double* out) {
    int64_t s = 0;
    uint64_t u = 0;
    bool is_unsigned = false;
    // There is no range check: an integer above 2^53 becomes a nearby double and may lose its low
    // digits.
    if (integer_value(v, &s, &u, &is_unsigned)) {
        *out = is_unsigned ? static_cast<double>(u) : static_cast<double>(s);
        return PARAM_OK;
    }
    switch (v.c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
        const std::string t = ascii_view(v);
        // Unlike the integer converters, this parse accepts an exponent, so "1.5e3" gives 1500.
        return parsed_result(c, parse_double(t.data(), t.size(), out), __LINE__);
    }
    case SQL_C_NUMERIC: {
        const std::string t = numeric_text(v);
        return parsed_result(c, parse_double(t.data(), t.size(), out), __LINE__);
    }
    // The float is widened to double exactly.
    case SQL_C_FLOAT: *out = load<float>(v); return PARAM_OK;
    case SQL_C_DOUBLE: *out = load<double>(v); return PARAM_OK;
    case SQL_C_BIT: {
        int32_t b = 0;
        if (bit_value(c, v, &b) != PARAM_OK) return PARAM_FAILED;
        *out = b;
        return PARAM_OK;
    }
    case SQL_C_BINARY:
        // The 8 bytes are taken as the host's double representation.
        if (binary_length(c, v, 8, "double", __LINE__) != PARAM_OK) return PARAM_FAILED;
        *out = load<double>(v);
        return PARAM_OK;
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
    case SQL_C_TIME: case SQL_C_TYPE_TIME:
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
        return cannot_convert(c, v, __LINE__);
    default:
        if (is_interval(v.c_type)) return cannot_convert(c, v, __LINE__);
        return unexpected_type(c, v, __LINE__);
    }
}

// May throw std::bad_alloc (the callers turn it into HY001).
int to_char(const Conv& c, const Value& v, std::string* out) {
    int64_t s = 0;
    uint64_t u = 0;
    bool is_unsigned = false;
    if (integer_value(v, &s, &u, &is_unsigned)) {
        *out = is_unsigned ? int_text(u) : int_text(s);
        return PARAM_OK;
    }
    char buf[64];
    switch (v.c_type) {
    case SQL_C_CHAR:
    // Narrow or wide text, re-encoded to UTF-8 as text_as_utf8 describes.
    case SQL_C_WCHAR: text_as_utf8(v, *out); return PARAM_OK;
    case SQL_C_NUMERIC: *out = numeric_text(v); return PARAM_OK;
    case SQL_C_FLOAT: *out = float_text(load<float>(v)); return PARAM_OK;
    case SQL_C_DOUBLE: *out = float_text(load<double>(v)); return PARAM_OK;
    case SQL_C_BIT: {
        int32_t b = 0;
        if (bit_value(c, v, &b) != PARAM_OK) return PARAM_FAILED;
        *out = b ? "1" : "0";
        return PARAM_OK;
    }
    // Binary bytes are passed as they stand, not as hex digits.
    case SQL_C_BINARY: out->assign(reinterpret_cast<const char*>(v.bytes), static_cast<size_t>(v.length)); return PARAM_OK;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
        const SQL_DATE_STRUCT d = load<SQL_DATE_STRUCT>(v);
        // The year is zero-padded to four digits and month and day to two; the values are not
        // range-checked here.
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
        *out = buf;
        return PARAM_OK;
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
        const SQL_TIME_STRUCT t = load<SQL_TIME_STRUCT>(v);
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
        *out = buf;
        return PARAM_OK;
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
        // Nanoseconds when the fraction has them, else microseconds.
        const SQL_TIMESTAMP_STRUCT t = load<SQL_TIMESTAMP_STRUCT>(v);
        // The fraction is in nanoseconds. For example, 123456000 prints as six digits "123456" and
        // 123456789 as nine digits.
        if (t.fraction % 1000 != 0)
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%09lu", t.year, t.month, t.day, t.hour,
                          t.minute, t.second, static_cast<unsigned long>(t.fraction));
        else
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06lu", t.year, t.month, t.day, t.hour,
                          t.minute, t.second, static_cast<unsigned long>(t.fraction / 1000));
        *out = buf;
        return PARAM_OK;
    }
    default:
        // An interval posts 22018 with its own message, which names the target type.
        if (is_interval(v.c_type)) {
            char text[64];
            drda_format(text, sizeof text, "unable to convert a %d to a char", v.c_type);
            DRDA_TRACE(c.handle, LOG_ERROR, "%s", text);
            return fail(c, "22018", __LINE__, text);
        }
        return unexpected_type(c, v, __LINE__);
    }
}

// May throw std::bad_alloc. Every value but an interval is sent as the
// bytes the application holds.
int to_binary(const Conv& c, const Value& v, std::string* out) {
    if (is_interval(v.c_type)) return cannot_convert(c, v, __LINE__);
    // BIT is only checked to be 0 or 1; its single byte is still sent as it stands.
    if (v.c_type == SQL_C_BIT) {
        int32_t b = 0;
        if (bit_value(c, v, &b) != PARAM_OK) return PARAM_FAILED;
    }
    int32_t size = 0;
    // Text and binary pass with their lengths. Any other type needs a fixed size from
    // param_fixed_c_size; intervals never get here, because they were refused above.
    if (v.c_type != SQL_C_CHAR && v.c_type != SQL_C_WCHAR && v.c_type != SQL_C_BINARY &&
        !param_fixed_c_size(v.c_type, &size))
        return unexpected_type(c, v, __LINE__);
    // The length comes from bound_value or dae_value, so for a fixed type it equals the C type's
    // size.
    out->assign(reinterpret_cast<const char*>(v.bytes), static_cast<size_t>(v.length));
    return PARAM_OK;
}

int numeric_result(const Conv& c, int rc, SQL_NUMERIC_STRUCT* out, int line) {
    // A result whose magnitude bytes are all zero gets sign 1 (positive), so "-0" and "-0.00"
    // store the same structure as 0.
    if (rc == NUMERIC_OK) {
        bool zero = true;
        for (SQLCHAR b : out->val) zero = zero && b == 0;
        if (zero) out->sign = 1;  // no negative zero
        return PARAM_OK;
    }
    if (rc == NUMERIC_INVALID) return not_a_number(c, line);
    // Every other result code from the numeric routines is posted as 22003.
    DRDA_TRACE(c.handle, LOG_ERROR, "%s: value exceeds the numeric range", c.name);
    return fail(c, "22003", line);
}

// Decimal text with the parameter's precision: trailing fraction zeros (and
// a bare point) dropped, the fraction padded with zeros to the scale. The
// scale of the result is the text's own fraction length from there on.
int numeric_from_param_text(const Conv& c, const Value& v, SQL_NUMERIC_STRUCT* out) {
    const std::string raw = ascii_view(v);
    size_t b = 0, e = raw.size();
    while (b < e && raw[b] == ' ') ++b;
    while (e > b && raw[e - 1] == ' ') --e;
    NumberText check;
    // scan_number trims spaces itself, so the untrimmed text is checked. No exponent is allowed,
    // so "1e3" posts 22018.
    if (!scan_number(raw.data(), raw.size(), false, &check)) return not_a_number(c, __LINE__);
    std::string t = raw.substr(b, e - b);
    const size_t point = t.find('.');
    if (point != std::string::npos) {
        while (t.size() > point + 1 && t.back() == '0') t.pop_back();
        if (t.size() == point + 1) t.pop_back();
        // More than 127 fraction digits left after trimming posts 22003.
        if (t.size() - std::min(t.size(), point + 1) > 127) return out_of_range(c, __LINE__);
    }
    // A negative scale counts as 0, and anything above 127 is held to 127.
    const int scale = v.scale > 0 ? std::min(v.scale, 127) : 0;
    // Grows the text by scale+2 NUL bytes of room that decimal_pad_fraction writes into in place;
    // c_str then ends at the first NUL.
    t.resize(t.size() + static_cast<size_t>(scale) + 2, '\0');
    decimal_pad_fraction(t.data(), t.size(), scale);
    return numeric_result(c, numeric_from_text(t.c_str(), out, v.precision, 0), out, __LINE__);
}

int to_numeric(const Conv& c, const Value& v, SQL_NUMERIC_STRUCT* out) {
    int64_t s = 0;
    uint64_t u = 0;
    bool is_unsigned = false;
    if (integer_value(v, &s, &u, &is_unsigned)) {
        // Signed sources, and a UBIGINT up to INT64_MAX, go straight to numeric_from_int64 with
        // the parameter's precision and scale.
        if (!is_unsigned || u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return numeric_result(c, numeric_from_int64(is_unsigned ? static_cast<int64_t>(u) : s, out, v.precision,
                                                        v.scale),
                                  out, __LINE__);
        // Beyond the signed range: through its decimal text.
        const std::string t = int_text(u);
        // Rebuilt as narrow UTF-8 text, for example "18446744073709551615", and parsed like a text
        // parameter with the same precision and scale.
        const Value text{SQL_C_CHAR, v.sql_type, reinterpret_cast<const unsigned char*>(t.data()),
                         static_cast<int64_t>(t.size()), v.precision, v.scale, true};
        return numeric_from_param_text(c, text, out);
    }
    switch (v.c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: return numeric_from_param_text(c, v, out);
    // The application's structure is copied unchanged; its precision, scale and sign are not
    // checked against the parameter.
    case SQL_C_NUMERIC: *out = load<SQL_NUMERIC_STRUCT>(v); return PARAM_OK;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
        const double d = v.c_type == SQL_C_FLOAT ? load<float>(v) : load<double>(v);
        const int rc = numeric_from_double(d, out, v.precision, v.scale);
        // NUMERIC_TRUNCATED from a double is posted as 22003 here rather than passed on to
        // numeric_result.
        if (rc == NUMERIC_TRUNCATED) return out_of_range(c, __LINE__);
        return numeric_result(c, rc, out, __LINE__);
    }
    case SQL_C_BIT: {
        int32_t b = 0;
        if (bit_value(c, v, &b) != PARAM_OK) return PARAM_FAILED;
        return numeric_result(c, numeric_from_int32(b, out, v.precision, v.scale), out, __LINE__);
    }
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
    case SQL_C_TIME: case SQL_C_TYPE_TIME:
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
        return cannot_convert(c, v, __LINE__);
    default:
        if (is_interval(v.c_type)) return cannot_convert(c, v, __LINE__);
        return unexpected_type(c, v, __LINE__);
    }
}

// kind uses parse_timestamp_text's categories: 1 for date and time, 2 for a date only, 3 for a
// time only (taking today's date). Parsed text can also give 4 for a value with an offset.
int to_timestamp(const Conv& c, const Value& v, SQL_TIMESTAMP_STRUCT* out, int* category) {
    SQL_TIMESTAMP_STRUCT ts{};
    int kind = 1;
    // A date source leaves hour, minute, second and fraction at zero from the initialiser.
    auto from_date = [&](const SQL_DATE_STRUCT& d) {
        ts.year = d.year;
        ts.month = d.month;
        ts.day = d.day;
        kind = 2;
    };
    // A time source takes today's date, and its fraction stays 0.
    auto from_time = [&](const SQL_TIME_STRUCT& t) {
        today(&ts);
        ts.hour = t.hour;
        ts.minute = t.minute;
        ts.second = t.second;
        kind = 3;
    };
    switch (v.c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
        const std::string t = ascii_view(v);
        const char* error = nullptr;
        kind = parse_timestamp_text(c.handle, t.data(), t.size(), &ts, &error);
        // A category of 0 means the parser refused the text; its message is posted with 22007.
        if (kind == 0) return fail(c, "22007", __LINE__, error);
        break;
    }
    case SQL_C_BINARY:
        // A binary image is read by SQL type. A date or time parameter needs exactly 6 bytes; any
        // other parameter needs 16 bytes and is read as a timestamp structure, with kind staying
        // 1.
        if (is_date_sql(v.sql_type) || is_time_sql(v.sql_type)) {
            if (v.length != 6) {
                if (is_date_sql(v.sql_type))
                    DRDA_TRACE(c.handle, LOG_ERROR, "Incorrect length for date image %d", static_cast<int>(v.length));
                else
                    DRDA_TRACE(c.handle, LOG_ERROR, "Incorrect length for time image %d", static_cast<int>(v.length));
                return fail(c, "22003", __LINE__);
            }
            if (is_date_sql(v.sql_type))
                from_date(load<SQL_DATE_STRUCT>(v));
            else
                from_time(load<SQL_TIME_STRUCT>(v));
        } else {
            if (v.length != 16) {
                DRDA_TRACE(c.handle, LOG_ERROR, "Incorrect length for timestamp image %d", static_cast<int>(v.length));
                return fail(c, "22003", __LINE__);
            }
            ts = load<SQL_TIMESTAMP_STRUCT>(v);
        }
        break;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: from_date(load<SQL_DATE_STRUCT>(v)); break;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: from_time(load<SQL_TIME_STRUCT>(v)); break;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: ts = load<SQL_TIMESTAMP_STRUCT>(v); break;
    case SQL_C_NUMERIC:
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
    case SQL_C_BIT:
        return cannot_convert(c, v, __LINE__);
    default: {
        int64_t s = 0;
        uint64_t u = 0;
        bool is_unsigned = false;
        // Integer and interval sources post 22018; unknown types post 07006.
        if (integer_value(v, &s, &u, &is_unsigned) || is_interval(v.c_type)) return cannot_convert(c, v, __LINE__);
        return unexpected_type(c, v, __LINE__);
    }
    }
    // Every source, parsed text included, is checked here. So a month of 13, or day 31 in a 30-day
    // month, posts 22007 and *out is left untouched.
    if (!valid_timestamp(ts)) {
        DRDA_TRACE(c.handle, LOG_ERROR, "%s: invalid date/time %d-%d-%d %d:%d:%d.%u", c.name, ts.year, ts.month, ts.day,
                   ts.hour, ts.minute, ts.second, static_cast<unsigned>(ts.fraction));
        return fail(c, "22007", __LINE__);
    }
    *out = ts;
    // category is optional, and it is set only on success.
    if (category) *category = kind;
    return PARAM_OK;
}

// ---- Sources -----------------------------------------------------------------------------

bool variable_c_type(int32_t c) { return c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY; }

// The value of a bound parameter: PARAM_OK with *v, PARAM_NULL, or
// PARAM_FAILED after posting.
int bound_value(const Conv& c, const ParamSource& src, Value* v) {
    // NULL is found first, so a NULL parameter needs no data pointer.
    if (src.indicator && *src.indicator == SQL_NULL_DATA) return PARAM_NULL;
    *v = Value{resolve_c_type(src.c_type, src.sql_type), src.sql_type, static_cast<const unsigned char*>(src.data), 0,
               src.precision, src.scale, src.narrow_utf8};
    // A null data pointer without SQL_NULL_DATA posts 07002.
    if (!src.data) {
        DRDA_TRACE(c.handle, LOG_ERROR, "%s: no value bound for param %d", c.name, src.param_number);
        return fail(c, "07002", __LINE__);
    }
    // Here param_source_length cannot return -1, because NULL was handled above. A negative result
    // is therefore its -2 for a binary that has no stated length.
    if (variable_c_type(v->c_type)) {
        v->length = param_source_length(src);
        if (v->length < 0) {
            DRDA_TRACE(c.handle, LOG_ERROR, "binary type found without length information");
            return fail(c, "07006", __LINE__, "binary type found without length information");
        }
        return PARAM_OK;
    }
    int32_t size = 0;
    // An unknown type keeps length 0 and is refused by the converter's default case.
    if (param_fixed_c_size(v->c_type, &size)) v->length = size;
    return PARAM_OK;
}

int dae_value(const Conv& c, const DaeSource& src, Value* v) {
    *v = Value{resolve_c_type(src.c_type, src.sql_type), src.sql_type, src.bytes, src.length < 0 ? 0 : src.length,
               src.precision, src.scale, src.narrow_utf8};
    // No bytes collected also means length 0, whatever length was reported.
    if (!v->bytes) v->length = 0;
    // Wide text drops an odd last byte; for example, 7 collected bytes become 6, which is three
    // units.
    if (v->c_type == SQL_C_WCHAR) v->length &= ~int64_t{1};
    int32_t size = 0;
    // A fixed type needs at least its size, so that load never reads past the collected bytes;
    // extra bytes are ignored. Intervals have size 0 and always pass this check.
    if (!variable_c_type(v->c_type) && param_fixed_c_size(v->c_type, &size) && v->length < size) {
        DRDA_TRACE(c.handle, LOG_ERROR, "%s: %d bytes collected for a C type %d of %d bytes", c.name,
                   static_cast<int>(v->length), v->c_type, size);
        char text[96];
        drda_format(text, sizeof text, "%d bytes collected for a value of %d bytes", static_cast<int>(v->length), size);
        return fail(c, "HY000", __LINE__, text);
    }
    return PARAM_OK;
}

// Builds the Conv and resolves the Value, and returns PARAM_NULL or a failure without converting.
// A std::bad_alloc thrown by the text builders becomes HY001.
template <class T, class F>
int run_bound(void* handle, const char* name, const ParamSource& src, T* out, F convert) {
    const Conv c{handle, name, src.param_number, false};
    Value v;
    const int rc = bound_value(c, src, &v);
    if (rc != PARAM_OK) return rc;
    try {
        return convert(c, v, out);
    } catch (const std::bad_alloc&) {
        return no_memory(c, __LINE__);
    }
}

template <class T, class F>
int run_dae(void* handle, const char* name, const DaeSource& src, T* out, F convert) {
    // dae_value has no NULL case, so only PARAM_OK or a failure comes back before the converter
    // runs.
    const Conv c{handle, name, 0, true};
    Value v;
    const int rc = dae_value(c, src, &v);
    if (rc != PARAM_OK) return rc;
    try {
        return convert(c, v, out);
    } catch (const std::bad_alloc&) {
        return no_memory(c, __LINE__);
    }
}

// ---- The date/time text parser ---------------------------------------------------------------

struct Scanner {
    const char* s;
    size_t n;
    size_t i = 0;
    // Set only inside an escape; it is cleared before the closing quote or brace is matched.
    char closer = 0;  // what ends the literal besides the end of the text: '\'' or '}'

    // With closer 0, only the end of the text counts as the end.
    bool at_end() const { return i >= n || (closer && s[i] == closer); }
    void skip_spaces() {
        while (i < n && s[i] == ' ') ++i;
    }
    // The literal ends here, perhaps after spaces.
    bool ends_after_spaces() const {
        // Looks ahead without moving i.
        size_t j = i;
        while (j < n && s[j] == ' ') ++j;
        return j >= n || (closer && s[j] == closer);
    }
};

// These texts are posted with 22007 by to_timestamp.
constexpr const char* BAD_CHARACTER = "invalid character in date/time string";
constexpr const char* EARLY_END = "unexpected end of string";
constexpr const char* BAD_INTRODUCER = "invalid ODBC date/time introducer";

// A field of 1..max digits; *count (may be null) receives how many.
bool read_field(Scanner& sc, int max, int* value, const char** error, int* count = nullptr) {
    // Reads digits until a non-digit, the end or the closer. Too many digits, or none at all,
    // gives BAD_CHARACTER. For example, with max 2, "123" fails at its third digit, while "7"
    // gives 7 with a count of 1.
    if (sc.at_end()) {
        *error = EARLY_END;
        return false;
    }
    int digits = 0, x = 0;
    while (!sc.at_end() && is_digit(sc.s[sc.i])) {
        if (++digits > max) {
            *error = BAD_CHARACTER;
            return false;
        }
        x = x * 10 + (sc.s[sc.i++] - '0');
    }
    if (digits == 0) {
        *error = BAD_CHARACTER;
        return false;
    }
    *value = x;
    if (count) *count = digits;
    return true;
}

// Consumes ch only when it is next, and does not skip spaces before it.
bool expect(Scanner& sc, char ch, const char** error) {
    if (sc.at_end()) {
        *error = EARLY_END;
        return false;
    }
    if (sc.s[sc.i] != ch) {
        *error = BAD_CHARACTER;
        return false;
    }
    ++sc.i;
    return true;
}

}  // namespace

int64_t param_source_length(const ParamSource& src) {
    // -1 marks NULL; bound_value tests the indicator itself before asking for a length.
    if (src.indicator && *src.indicator == SQL_NULL_DATA) return -1;
    const int32_t c = resolve_c_type(src.c_type, src.sql_type);
    int32_t size = 0;
    // Fixed types report the C type's size, and unknown types report 0.
    if (!variable_c_type(c)) return param_fixed_c_size(c, &size) ? size : 0;

    // The octet length when it is kept apart from the indicator, else the
    // indicator; a negative value other than SQL_NTS states no length.
    const SQLLEN* given = src.octet_length && src.octet_length != src.indicator ? src.octet_length : src.indicator;
    const int64_t stated = given ? static_cast<int64_t>(*given) : -1;
    const bool wide = c == SQL_C_WCHAR;
    // Binary has no terminator to search for, so without a non-negative stated length it gives -2,
    // which bound_value posts as 07006.
    if (c == SQL_C_BINARY) return stated >= 0 ? stated : -2;
    // A stated length is taken as is, and for wide text rounded down to even; for example, 9
    // becomes 8.
    if (stated >= 0) return wide ? stated & ~int64_t{1} : stated;
    // No data and no stated length gives 0.
    if (!src.data) return 0;

    // Terminated: with SQL_NTS wherever the terminator is, otherwise within
    // the buffer when its length is known.
    const int64_t limit = stated == SQL_NTS || src.buffer_length <= 0 ? std::numeric_limits<int64_t>::max()
                                                                        : src.buffer_length;
    const auto* p = static_cast<const unsigned char*>(src.data);
    int64_t n = 0;
    if (wide) {
        while (n + 2 <= limit && (p[n] | p[n + 1]) != 0) n += 2;
    } else {
        while (n < limit && p[n] != 0) ++n;
    }
    return n;
}

// Each bound getter passes its own name for messages and its converter to run_bound; the dae
// getters below do the same through run_dae.
int get_integer_from_param(void* handle, const ParamSource& src, int32_t* out) {
    return run_bound(handle, "get_integer_from_param", src, out, to_integer);
}
int get_bigint_from_param(void* handle, const ParamSource& src, int64_t* out) {
    return run_bound(handle, "get_bigint_from_param", src, out, to_bigint);
}
int get_double_from_param(void* handle, const ParamSource& src, double* out) {
    return run_bound(handle, "get_double_from_param", src, out, to_double);
}
int get_char_from_param(void* handle, const ParamSource& src, std::string* out) {
    return run_bound(handle, "get_char_from_param", src, out, to_char);
}
int get_binary_from_param(void* handle, const ParamSource& src, std::string* out) {
    return run_bound(handle, "get_binary_from_param", src, out, to_binary);
}
int get_numeric_from_param(void* handle, const ParamSource& src, SQL_NUMERIC_STRUCT* out) {
    return run_bound(handle, "get_numeric_from_param", src, out, to_numeric);
}
// The lambda carries category into to_timestamp, because run_bound calls converters with three
// arguments.
int get_timestamp_from_param(void* handle, const ParamSource& src, SQL_TIMESTAMP_STRUCT* out, int* category) {
    return run_bound(handle, "get_timestamp_from_param", src, out,
                     [category](const Conv& c, const Value& v, SQL_TIMESTAMP_STRUCT* ts) {
                         return to_timestamp(c, v, ts, category);
                     });
}

int get_integer_from_dae_param(void* handle, const DaeSource& src, int32_t* out) {
    return run_dae(handle, "get_integer_from_dae_param", src, out, to_integer);
}
int get_bigint_from_dae_param(void* handle, const DaeSource& src, int64_t* out) {
    return run_dae(handle, "get_bigint_from_dae_param", src, out, to_bigint);
}
int get_double_from_dae_param(void* handle, const DaeSource& src, double* out) {
    return run_dae(handle, "get_double_from_dae_param", src, out, to_double);
}
int get_char_from_dae_param(void* handle, const DaeSource& src, std::string* out) {
    return run_dae(handle, "get_char_from_dae_param", src, out, to_char);
}
int get_binary_from_dae_param(void* handle, const DaeSource& src, std::string* out) {
    return run_dae(handle, "get_binary_from_dae_param", src, out, to_binary);
}
int get_numeric_from_dae_param(void* handle, const DaeSource& src, SQL_NUMERIC_STRUCT* out) {
    return run_dae(handle, "get_numeric_from_dae_param", src, out, to_numeric);
}
// As the bound timestamp getter, but the source is the collected data-at-execution bytes.
int get_timestamp_from_dae_param(void* handle, const DaeSource& src, SQL_TIMESTAMP_STRUCT* out, int* category) {
    return run_dae(handle, "get_timestamp_from_dae_param", src, out,
                   [category](const Conv& c, const Value& v, SQL_TIMESTAMP_STRUCT* ts) {
                       return to_timestamp(c, v, ts, category);
                   });
}

// Returns the category (1 for date and time, 2 for a date, 3 for a time, 4 with an offset), or 0
// with *error set. It takes yyyymmdd; yyyy-mm-dd with an optional time, fraction and offset; or
// hh:mm[:ss]. Each may stand inside a {d}, {t} or {ts} escape, with or without quotes. Field
// ranges are not checked here.
int parse_timestamp_text(const void* handle, const char* text, size_t length, SQL_TIMESTAMP_STRUCT* out,
                         const char** error) {
    const char* err = nullptr;
    // error is optional; a local receives the message when it is null.
    if (!error) error = &err;
    *error = nullptr;
    // A null text is read as empty, which fails with EARLY_END.
    if (!text) length = 0;
    // The trace shows at most 127 bytes of the text.
    char shown[128];
    // Copies at most 127 bytes from the given offset and terminates them, so the trace never reads
    // past length.
    auto show = [&](size_t from) {
        const size_t k = from < length ? std::min(length - from, sizeof shown - 1) : 0;
        if (k) std::memcpy(shown, text + from, k);
        shown[k] = 0;
        return shown;
    };
    // The text is traced only when report_flags is non-zero.
    if (report_flags(handle)) DRDA_TRACE(handle, LOG_DETAIL, "timestamp format>%s<", show(0));

    Scanner sc{text, length};
    sc.skip_spaces();
    // The introducer of an escape decides what the literal may hold.
    int escape = 0;  // 0 none, 1 d, 2 t, 3 ts
    bool quoted = false;
    // The introducer word is read as letters only and matched case-insensitively by OR-ing 0x20;
    // for example, "{TS" gives ts.
    if (sc.i < sc.n && sc.s[sc.i] == '{') {
        ++sc.i;
        sc.skip_spaces();
        size_t b = sc.i;
        while (sc.i < sc.n && ((sc.s[sc.i] | 0x20) >= 'a' && (sc.s[sc.i] | 0x20) <= 'z')) ++sc.i;
        const size_t w = sc.i - b;
        const char c0 = w > 0 ? static_cast<char>(sc.s[b] | 0x20) : 0;
        const char c1 = w > 1 ? static_cast<char>(sc.s[b + 1] | 0x20) : 0;
        // Any other word, or none, gives BAD_INTRODUCER.
        if (w == 1 && c0 == 'd')
            escape = 1;
        else if (w == 1 && c0 == 't')
            escape = 2;
        else if (w == 2 && c0 == 't' && c1 == 's')
            escape = 3;
        else {
            *error = BAD_INTRODUCER;
            DRDA_TRACE(handle, LOG_ERROR, "%s", *error);
            return 0;
        }
        sc.skip_spaces();
        if (sc.i < sc.n && sc.s[sc.i] == '\'') {
            quoted = true;
            ++sc.i;
        }
        // Inside quotes the quote ends the literal; otherwise the brace does.
        sc.closer = quoted ? '\'' : '}';
        sc.skip_spaces();
    }
    // {t} forbids a date and {d} forbids a time; with no escape, both are allowed.
    const bool date_allowed = escape != 2;
    const bool time_allowed = escape != 1;
    DRDA_TRACE(handle, LOG_DETAIL, "initial catogory %d,%d,%d (%d) >%s<", date_allowed ? 1 : 0, time_allowed ? 1 : 0,
               quoted ? 1 : 0, escape, show(sc.i));

    SQL_TIMESTAMP_STRUCT ts{};
    int category = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, tz_h = 0, tz_m = 0, fraction = 0, fraction_digits = 0;
    bool has_date = false, has_time = false, has_offset = false;

    auto bad = [&](const char* what) {
        *error = what;
        DRDA_TRACE(handle, LOG_ERROR, "%s at offset %d", what, static_cast<int>(sc.i));
        return 0;
    };

    // Eight digits alone: yyyymmdd.
    size_t run = 0;
    while (sc.i + run < sc.n && is_digit(sc.s[sc.i + run])) ++run;
    // Exactly eight digits followed by the end is read as yyyymmdd, but only outside an escape.
    // Otherwise the digits go to read_field, whose four-digit limit refuses them.
    if (escape == 0 && run == 8) {
        Scanner after = sc;
        after.i += 8;
        if (after.ends_after_spaces()) {
            auto num = [&](size_t at, int count) {
                int x = 0;
                for (int k = 0; k < count; ++k) x = x * 10 + (sc.s[sc.i + at + static_cast<size_t>(k)] - '0');
                return x;
            };
            y = num(0, 4);
            mo = num(4, 2);
            d = num(6, 2);
            has_date = true;
            sc.i += 8;
        }
    }

    if (!has_date) {
        int first = 0;
        // The first field, of up to four digits, becomes the year or the hour according to what
        // follows: '-' makes it a date and ':' makes it a time.
        if (!read_field(sc, 4, &first, error)) return bad(*error);
        if (sc.at_end()) return bad(EARLY_END);
        if (sc.s[sc.i] == '-') {
            if (!date_allowed) return bad(BAD_CHARACTER);
            ++sc.i;
            y = first;
            if (!read_field(sc, 2, &mo, error) || !expect(sc, '-', error) || !read_field(sc, 2, &d, error))
                return bad(*error);
            has_date = true;
            // A time may follow a date only after at least one space, and only when times are
            // allowed.
            if (!sc.ends_after_spaces()) {
                // A time follows after spaces.
                if (sc.s[sc.i] != ' ' || !time_allowed) return bad(BAD_CHARACTER);
                sc.skip_spaces();
                if (!read_field(sc, 2, &h, error) || !expect(sc, ':', error) || !read_field(sc, 2, &mi, error) ||
                    !expect(sc, ':', error) || !read_field(sc, 2, &s, error))
                    return bad(*error);
                has_time = true;
                if (!sc.at_end() && sc.s[sc.i] == '.') {
                    // Up to nine digits, right-padded to nanoseconds.
                    ++sc.i;
                    if (!read_field(sc, 9, &fraction, error, &fraction_digits)) return bad(*error);
                    // Right-padded to nanoseconds; for example, ".5" gives 500000000 and ".123456"
                    // gives 123456000.
                    for (int k = fraction_digits; k < 9; ++k) fraction *= 10;
                }
                if (!sc.ends_after_spaces()) {
                    // A time-zone offset: spaces and/or a sign, hours, a colon, minutes.
                    const size_t before = sc.i;
                    sc.skip_spaces();
                    bool negative = false;
                    if (!sc.at_end() && (sc.s[sc.i] == '+' || sc.s[sc.i] == '-'))
                        negative = sc.s[sc.i++] == '-';
                    else if (sc.i == before)
                        return bad(BAD_CHARACTER);  // digits straight after the seconds
                    if (!read_field(sc, 2, &tz_h, error) || !expect(sc, ':', error) || !read_field(sc, 2, &tz_m, error))
                        return bad(*error);
                    // The sign goes on the hours only. The offset sets category 4 and is traced,
                    // but it does not change the timestamp.
                    if (negative) tz_h = -tz_h;
                    has_offset = true;
                }
            } else if (escape == 3) {
                sc.skip_spaces();
                return bad(EARLY_END);
            }
        } else if (sc.s[sc.i] == ':') {
            // {ts} needs a date first, so a bare time inside it is refused.
            if (!time_allowed || escape == 3) return bad(BAD_CHARACTER);
            ++sc.i;
            h = first;
            // The HH:MM form leaves the seconds at 0.
            if (!read_field(sc, 2, &mi, error)) return bad(*error);
            if (!sc.at_end() && sc.s[sc.i] == ':') {
                ++sc.i;
                if (!read_field(sc, 2, &s, error)) return bad(*error);
            } else {
                DRDA_TRACE(handle, LOG_DETAIL, "HH:MM Time format");
            }
            has_time = true;
        } else {
            return bad(BAD_CHARACTER);
        }
    }

    // The end: spaces, the closing quote and brace of an escape, spaces.
    sc.skip_spaces();
    // The closing quote, when there is one, must come before the closing brace.
    if (quoted) {
        sc.closer = 0;
        if (!expect(sc, '\'', error)) return bad(*error);
        sc.skip_spaces();
    }
    if (escape) {
        sc.closer = 0;
        if (!expect(sc, '}', error)) return bad(*error);
        sc.skip_spaces();
    }
    // Anything after the closers fails with BAD_CHARACTER.
    if (sc.i < sc.n) return bad(BAD_CHARACTER);

    DRDA_TRACE(handle, LOG_DETAIL, "secondary catogory %d,%d,%d (%d,%d)", has_date ? 1 : 0, has_time ? 1 : 0,
               fraction_digits, escape, has_offset ? 1 : 0);

    if (has_date) {
        ts.year = static_cast<SQLSMALLINT>(y);
        ts.month = static_cast<SQLUSMALLINT>(mo);
        ts.day = static_cast<SQLUSMALLINT>(d);
    } else {
        // A time alone takes today's date, as from_time does in to_timestamp.
        today(&ts);
    }
    ts.hour = static_cast<SQLUSMALLINT>(h);
    ts.minute = static_cast<SQLUSMALLINT>(mi);
    ts.second = static_cast<SQLUSMALLINT>(s);
    ts.fraction = static_cast<SQLUINTEGER>(fraction);
    // An offset outranks the rest, so a date with time and offset is category 4, not 1.
    category = has_offset ? 4 : has_date && has_time ? 1 : has_date ? 2 : 3;
    DRDA_TRACE(handle, LOG_DETAIL, "timestamp format type = %d,%d,%d values %d,%d,%d,%d,%d,%d,%d,%d,%d", category,
               escape, fraction_digits, ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
               static_cast<int>(ts.fraction), tz_h, tz_m);
    // out is optional; the category is returned either way.
    if (out) *out = ts;
    return category;
}

// Sizes in bytes of the fixed C types: 19 for the numeric structure, 6 for date and time, 16 for a
// timestamp. Intervals return true with size 0.
bool param_fixed_c_size(int32_t c_type, int32_t* size) {
    int32_t n;
    switch (c_type) {
    case SQL_C_NUMERIC: n = 19; break;
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT: n = 4; break;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: n = 2; break;
    case SQL_C_DOUBLE: case SQL_C_SBIGINT: case SQL_C_UBIGINT: n = 8; break;
    case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: n = 6; break;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: n = 16; break;
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_BIT: n = 1; break;
    default:
        // Unknown types return false and leave *size untouched.
        if (!is_interval(c_type)) return false;
        n = 0;
        break;
    }
    if (size) *size = n;
    return true;
}
