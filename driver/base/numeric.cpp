// Exact decimal helpers. Magnitudes are handled as unsigned 128-bit
// integers; text is produced and parsed without the C locale.
#include "base/numeric.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using u128 = unsigned __int128;
constexpr u128 U128_MAX = ~static_cast<u128>(0);

// Rebuilds the magnitude from val[15] down to val[0], so val[0] is the least significant byte. For
// example, val[0] = 0x39 and val[1] = 0x30 with every other byte zero give 0x3039 = 12345.
u128 magnitude_of(const SQL_NUMERIC_STRUCT* n) {
    u128 v = 0;
    for (int i = 15; i >= 0; --i) v = (v << 8) | n->val[i];
    return v;
}

// Writes precision, scale, sign (1 positive, 0 negative) and all 16 magnitude bytes, least
// significant first. This is the reverse of magnitude_of.
void store(SQL_NUMERIC_STRUCT* out, u128 v, int precision, int scale, bool negative) {
    out->precision = static_cast<SQLCHAR>(precision);
    out->scale = static_cast<SQLSCHAR>(scale);
    out->sign = negative ? 0 : 1;
    // On a little-endian host the u128's own byte order already matches val's layout, so one copy
    // is enough. The loop is the portable path for other hosts.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out->val, &v, sizeof out->val);
    } else {
        for (int i = 0; i < 16; ++i) {
            out->val[i] = static_cast<SQLCHAR>(v & 0xFF);
            v >>= 8;
        }
    }
}

// Decimal digits of a 64-bit value, most significant first, into buf;
// returns the digit count (at least one).
int digits_of_u64(uint64_t v, char* buf) {
    // A 64-bit value has at most 20 decimal digits, so 24 bytes hold them in reverse order.
    char rev[24];
    int n = 0;
    // The do-while runs at least once, so zero gives "0" rather than an empty string.
    do {
        rev[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = 0; i < n; ++i) buf[i] = rev[n - 1 - i];
    buf[n] = '\0';
    return n;
}

// Decimal digits of v, most significant first, into buf (at least 40 bytes);
// returns the digit count. Works 4 digits at a time on the value's 16-bit
// words, as long division by 10000.
int digits_of(u128 v, char* buf) {
    // Values that fit in 64 bits skip the word-wise division.
    if (v >> 64 == 0) return digits_of_u64(static_cast<uint64_t>(v), buf);
    uint16_t words[8];
    // Splits v into eight 16-bit words, most significant first, so each division pass can run from
    // the top word down.
    for (int i = 0; i < 8; ++i) words[i] = static_cast<uint16_t>(v >> (16 * (7 - i)));  // most significant first
    char rev[48];
    int n = 0;
    for (;;) {
        bool zero = true;
        uint32_t rem = 0;
        for (int i = 0; i < 8; ++i) {
            // rem is below 10000, so (rem << 16) | word stays below 10000 * 65536 and fits in 32
            // bits.
            uint32_t cur = (rem << 16) | words[i];
            words[i] = static_cast<uint16_t>(cur / 10000);
            rem = cur % 10000;
            if (words[i]) zero = false;
        }
        // Each pass leaves v / 10000 in words and emits the remainder as four digits, least
        // significant first. Inner zeros such as the "0" in 10005 are kept.
        for (int k = 0; k < 4; ++k) {
            rev[n++] = static_cast<char>('0' + rem % 10);
            rem /= 10;
        }
        // zero means the quotient is now zero, so the group just written was the top one and may
        // carry padding zeros.
        if (zero) break;
    }
    while (n > 1 && rev[n - 1] == '0') --n;
    // The loop above dropped the padding zeros of the top group, keeping at least one digit. Here
    // the reversed digits are flipped into buf.
    for (int i = 0; i < n; ++i) buf[i] = rev[n - 1 - i];
    buf[n] = '\0';
    return n;
}

// Renders value with scale; trims the fraction's trailing zeros when `trim`,
// then pads it to `pad` digits (pad < 0: no padding). Returns the length.
size_t render(const SQL_NUMERIC_STRUCT* value, bool trim, int pad, char* out) {
    // Examples: magnitude 12345 with scale 2 gives "123.45"; magnitude 5 with scale 4 gives
    // "0.0005"; magnitude 7 with scale -2 gives "700".
    char digits[48];
    u128 mag = magnitude_of(value);
    int n = digits_of(mag, digits);
    int scale = value->scale;
    size_t len = 0;
    // A zero magnitude is printed without a minus sign even when sign is 0.
    if (value->sign == 0 && mag != 0) out[len++] = '-';
    if (scale <= 0) {
        std::memcpy(out + len, digits, static_cast<size_t>(n));
        len += static_cast<size_t>(n);
        // A negative scale appends -scale zeros, except that zero stays "0".
        if (mag != 0)
            for (int i = 0; i < -scale; ++i) out[len++] = '0';
    } else {
        // When there are no more digits than the scale, the value is below one, so it gets "0."
        // and leading fraction zeros. For example, 5 with scale 4 needs 3 zeros.
        if (n <= scale) {
            out[len++] = '0';
            out[len++] = '.';
            for (int i = 0; i < scale - n; ++i) out[len++] = '0';
            std::memcpy(out + len, digits, static_cast<size_t>(n));
            len += static_cast<size_t>(n);
        } else {
            std::memcpy(out + len, digits, static_cast<size_t>(n - scale));
            len += static_cast<size_t>(n - scale);
            out[len++] = '.';
            std::memcpy(out + len, digits + (n - scale), static_cast<size_t>(scale));
            len += static_cast<size_t>(scale);
        }
        // Stops at the point, so zeros in the integer part are never removed: "1.50" becomes
        // "1.5", "1.00" becomes "1", and "0.000" becomes "0".
        if (trim) {
            while (out[len - 1] == '0') --len;
            if (out[len - 1] == '.') --len;
        }
    }
    out[len] = '\0';
    // Both callers here pass -1, so this padding step does not run for them.
    if (pad > 0) {
        decimal_pad_fraction(out, NUMERIC_TEXT_MAX, pad);
        len = std::strlen(out);
    }
    return len;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits an unsigned decimal string into integer and fraction digit runs.
bool split(const char* s, const char** ip, size_t* il, const char** fp, size_t* fl) {
    // Accepts only digits, an optional point and more digits, with nothing after. "5.", ".5" and
    // "12.34" pass; "." and "" fail because they have no digit.
    const char* p = s;
    *ip = p;
    while (is_digit(*p)) ++p;
    *il = static_cast<size_t>(p - *ip);
    *fp = p;
    *fl = 0;
    if (*p == '.') {
        ++p;
        *fp = p;
        while (is_digit(*p)) ++p;
        *fl = static_cast<size_t>(p - *fp);
    }
    return *p == '\0' && (*il + *fl) > 0;
}

// Adds or subtracts two unsigned decimal strings into a fixed buffer.
int add_sub(char* a, size_t room, const char* b, bool subtract) {
    const char *ai, *af, *bi, *bf;
    size_t ail, afl, bil, bfl;
    // The result is built in a local buffer and copied only at the end, so `a` is unchanged on
    // every failure path.
    if (!split(a, &ai, &ail, &af, &afl) || !split(b, &bi, &bil, &bf, &bfl)) return -1;
    // A subtraction is only attempted when a >= b, so the digit loop never ends with a borrow.
    if (subtract && decimal_compare(a, b) < 0) return -1;
    const size_t il = ail > bil ? ail : bil;
    const size_t fl = afl > bfl ? afl : bfl;
    constexpr size_t W = 160;
    // The extra slot leaves room for a final carry digit.
    if (il + fl + 1 > W) return -1;
    // Aligned digit arrays, least significant last.
    unsigned char x[W] = {}, y[W] = {}, r[W] = {};
    const size_t w = il + fl;
    // Integer digits are right-aligned in the first il slots and fractions left-aligned after
    // them. For "9.5" + "0.75": il = 1, fl = 2, x = [9,5,0], y = [0,7,5].
    for (size_t i = 0; i < ail; ++i) x[il - ail + i] = static_cast<unsigned char>(ai[i] - '0');
    for (size_t i = 0; i < afl; ++i) x[il + i] = static_cast<unsigned char>(af[i] - '0');
    for (size_t i = 0; i < bil; ++i) y[il - bil + i] = static_cast<unsigned char>(bi[i] - '0');
    for (size_t i = 0; i < bfl; ++i) y[il + i] = static_cast<unsigned char>(bf[i] - '0');
    int carry = 0;
    // Works from the least significant slot. In the example: 0+5 = 5, then 5+7 = 12 gives 2 carry
    // 1, then 9+0+1 = 10 gives 0 carry 1, which yields "10.25".
    for (size_t k = w; k-- > 0;) {
        int d = subtract ? x[k] - y[k] - carry : x[k] + y[k] + carry;
        if (subtract) {
            carry = d < 0;
            if (d < 0) d += 10;
        } else {
            carry = d >= 10;
            if (d >= 10) d -= 10;
        }
        r[k] = static_cast<unsigned char>(d);
    }
    char out[W + 4];
    size_t len = 0;
    // The carry becomes the new leading digit. In that case r[0] is a real digit, which is why
    // zero stripping is skipped.
    if (carry && !subtract) out[len++] = '1';
    size_t start = 0;
    // Example: "10.0" - "9.5" gives r = [0,0,5]; start moves to 1 and the text becomes "0.5".
    if (len == 0)
        while (start + 1 < il && r[start] == 0) ++start;  // leading zeros, keep one integer digit
    // When both operands have no integer digits (".5"), a "0" is written so the result starts with
    // a digit.
    if (il == 0 && len == 0) out[len++] = '0';
    for (size_t k = start; k < il; ++k) out[len++] = static_cast<char>('0' + r[k]);
    if (fl > 0) {
        out[len++] = '.';
        for (size_t k = il; k < w; ++k) out[len++] = static_cast<char>('0' + r[k]);
    }
    out[len] = '\0';
    // The result plus its terminator must fit in `room`.
    if (len + 1 > room) return -1;
    std::memcpy(a, out, len + 1);
    return 0;
}

// Powers of two in decimal, built once.
struct PowerTable {
    // 2^127 has 39 digits, so 40 bytes hold the largest entry with its terminator.
    char text[128][40];
    PowerTable() {
        u128 v = 1;
        for (int i = 0; i < 128; ++i) {
            digits_of(v, text[i]);
            v <<= 1;
        }
    }
};
// The function-local static builds the table on first use. C++ makes that initialisation happen
// once even with concurrent callers.
const PowerTable& powers() {
    static const PowerTable table;
    return table;
}

// Densely packed decimal: one 10-bit declet to 0..999.
struct DpdTable {
    uint16_t value[1024];
    DpdTable() {
        for (unsigned d = 0; d < 1024; ++d) {
            // Names the declet's bits p (bit 9) down to y (bit 0), as the branches below use them.
            const unsigned p = (d >> 9) & 1, q = (d >> 8) & 1, r = (d >> 7) & 1, s = (d >> 6) & 1, t = (d >> 5) & 1,
                           u = (d >> 4) & 1, v = (d >> 3) & 1, w = (d >> 2) & 1, x = (d >> 1) & 1, y = d & 1;
            const unsigned pqr = (p << 2) | (q << 1) | r, stu = (s << 2) | (t << 1) | u, wxy = (w << 2) | (x << 1) | y;
            unsigned h, m, l;  // hundreds, tens, units
            // With v clear, all three digits are 0..7, stored as plain 3-bit groups. Otherwise w,
            // x and then s, t choose which digits are 8 or 9, and each of those keeps only its low
            // bit (r, u or y).
            if (!v) {
                h = pqr, m = stu, l = wxy;
            } else if (!w && !x) {
                h = pqr, m = stu, l = 8 + y;
            } else if (!w && x) {
                h = pqr, m = 8 + u, l = (s << 2) | (t << 1) | y;
            } else if (w && !x) {
                h = 8 + r, m = stu, l = (p << 2) | (q << 1) | y;
            } else if (!s && !t) {
                h = 8 + r, m = 8 + u, l = (p << 2) | (q << 1) | y;
            } else if (!s && t) {
                h = 8 + r, m = (p << 2) | (q << 1) | u, l = 8 + y;
            } else if (s && !t) {
                h = pqr, m = 8 + u, l = 8 + y;
            } else {
                h = 8 + r, m = 8 + u, l = 8 + y;
            }
            // Example: declet 291 sets q, t, x and y with v clear, giving 2, 2, 3 = 223. Declet 10
            // sets v and x only, giving 0, 8 + u = 8, 0 = 80.
            value[d] = static_cast<uint16_t>(h * 100 + m * 10 + l);
        }
    }
};
const DpdTable& dpd() {
    static const DpdTable table;
    return table;
}

enum class DecClass { Finite, Infinity, NaN, Invalid };

// Unpacks a decimal64/decimal128: sign, coefficient digits (leading zeros
// removed, at least one digit), unbiased exponent.
DecClass unpack_decfloat(const unsigned char* bytes, int count, bool* negative, char* digits, int* ndigits,
                         int* exponent) {
    int ecbits, declets, bias;
    // decimal64 has 8 exponent continuation bits and 5 declets (16 digits). decimal128 has 12 bits
    // and 11 declets (34 digits). The bias is subtracted to give the unbiased exponent.
    if (count == 8) {
        ecbits = 8, declets = 5, bias = 398;
    } else if (count == 16) {
        ecbits = 12, declets = 11, bias = 6176;
    } else {
        return DecClass::Invalid;
    }
    // Bit indices count from the most significant bit of bytes[0], matching the big-endian input.
    auto bit = [&](int i) -> unsigned { return (bytes[i / 8] >> (7 - i % 8)) & 1; };  // i = 0 is the top bit
    auto bits = [&](int from, int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit(from + i);
        return v;
    };
    *negative = bit(0) != 0;
    // Bits 1..5 form the combination field. 11110 marks infinity and 11111 marks NaN, so neither
    // has a coefficient to read.
    const unsigned g = bits(1, 5);
    if (g == 0x1E) return DecClass::Infinity;
    if (g == 0x1F) return DecClass::NaN;
    unsigned exp_top, lead;
    // If the field's top two bits are not both 1, they are the exponent's top bits and the low
    // three bits are the leading digit 0..7. Otherwise bits 1..2 of the field hold the exponent's
    // top bits and the leading digit is 8 or 9.
    if ((g >> 3) != 3) {
        exp_top = g >> 3;
        lead = g & 7;
    } else {
        exp_top = (g >> 1) & 3;
        lead = 8 + (g & 1);
    }
    const int e = static_cast<int>((exp_top << ecbits) | bits(6, ecbits));
    *exponent = e - bias;
    char all[40];
    int n = 0;
    // The coefficient is the leading digit followed by three digits per declet.
    all[n++] = static_cast<char>('0' + lead);
    const int cstart = 6 + ecbits;
    for (int k = 0; k < declets; ++k) {
        unsigned v = dpd().value[bits(cstart + 10 * k, 10)];
        all[n++] = static_cast<char>('0' + v / 100);
        all[n++] = static_cast<char>('0' + v / 10 % 10);
        all[n++] = static_cast<char>('0' + v % 10);
    }
    // Strips leading zeros but keeps the last digit, so a zero coefficient comes back as "0" with
    // ndigits 1.
    int first = 0;
    while (first < n - 1 && all[first] == '0') ++first;
    *ndigits = n - first;
    std::memcpy(digits, all + first, static_cast<size_t>(*ndigits));
    digits[*ndigits] = '\0';
    return DecClass::Finite;
}

int append_int(char* out, int v) {
    // Twelve characters cover any int, including "-2147483648". No terminator is written.
    auto r = std::to_chars(out, out + 12, v);
    return static_cast<int>(r.ptr - out);
}

}  // namespace

const char* const DECIMAL_MAX_128 = "340282366920938463463374607431768211455";

// Returns null for any index outside 0..127.
const char* decimal_power_of_two(int i) { return i >= 0 && i < 128 ? powers().text[i] : nullptr; }

int numeric_from_chars(const char* text, size_t length, SQL_NUMERIC_STRUCT* out, int precision, int scale) {
    // Zeroes the output first, so every invalid or overflow return leaves a zero structure.
    store(out, 0, precision, scale, false);
    if (!text) return NUMERIC_INVALID;
    size_t i = 0;
    while (i < length && text[i] == ' ') ++i;
    bool negative = false;
    // The sign is at most one character and must come before the digits.
    if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    u128 v = 0;
    int fraction = 0, digits = 0;
    bool point = false, overflow = false;
    for (; i < length; ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!is_digit(c)) break;
        ++digits;
        if (point) ++fraction;
        const unsigned d = static_cast<unsigned>(c - '0');
        // On overflow the scan continues, so a malformed text still reports invalid rather than
        // overflow.
        if (v > (U128_MAX - d) / 10)
            overflow = true;
        else
            v = v * 10 + d;
    }
    while (i < length && text[i] == ' ') ++i;
    // The text must have at least one digit, and after trailing spaces it must end or reach a NUL.
    // A second point stops the loop and fails here.
    if (digits == 0 || (i < length && text[i] != '\0')) return NUMERIC_INVALID;
    if (overflow) return NUMERIC_OVERFLOW;
    // Example: "  -12.50 " with scale 0 stores magnitude 1250, scale 2, sign 0.
    store(out, v, precision, scale + fraction, negative);
    return NUMERIC_OK;
}

int numeric_from_text(const char* text, SQL_NUMERIC_STRUCT* out, int precision, int scale) {
    return numeric_from_chars(text, text ? std::strlen(text) : 0, out, precision, scale);
}

int copy_text(char* dest, size_t size, size_t* length, const char* text) {
    const size_t n = std::strlen(text);
    if (length) *length = n;
    // With size 0 nothing is written; any non-empty text counts as truncated.
    if (size == 0) return n > 0 ? NUMERIC_TRUNCATED : NUMERIC_OK;
    if (n < size) {
        std::memcpy(dest, text, n + 1);
        return NUMERIC_OK;
    }
    // Example: "12.5" with size 4 writes "12." and returns 1, while *length is 4.
    std::memcpy(dest, text, size - 1);
    dest[size - 1] = '\0';
    return NUMERIC_TRUNCATED;
}

int numeric_to_text_param(const SQL_NUMERIC_STRUCT* value, char* buf, size_t size, size_t* length) {
    char text[NUMERIC_TEXT_MAX + 160];
    // Fraction zeros are trimmed, so the text has no trailing zeros or bare point.
    render(value, true, -1, text);
    return copy_text(buf, size, length, text);
}

int numeric_to_text(const SQL_NUMERIC_STRUCT* value, char* buf, size_t size, size_t* length) {
    // Trimming the fraction's zeros and padding it back to `scale` digits
    // gives the untrimmed rendering: exactly `scale` fraction digits.
    char text[NUMERIC_TEXT_MAX + 160];
    // With trimming off, the fraction has exactly `scale` digits. When it fits, it is copied
    // whole; otherwise copy_text cuts it and reports truncation.
    const size_t n = render(value, false, -1, text);
    if (size > n) {
        std::memcpy(buf, text, n + 1);
        if (length) *length = n;
        return 0;
    }
    return copy_text(buf, size, length, text);
}

int decimal_pad_fraction(char* text, size_t room, int scale) {
    // Examples: "1.5" with scale 3 becomes "1.500"; "7" with scale 2 becomes "7.00". A text that
    // already has enough fraction digits is left as is.
    if (scale <= 0) return 0;
    size_t len = std::strlen(text);
    const char* point = std::strchr(text, '.');
    size_t have = point ? len - static_cast<size_t>(point - text) - 1 : 0;
    if (have >= static_cast<size_t>(scale)) return 0;
    size_t need = len + (point ? 0 : 1) + (static_cast<size_t>(scale) - have);
    // The check runs before any write, so text is unchanged when room is short.
    if (need + 1 > room) return -1;
    if (!point) text[len++] = '.';
    while (have < static_cast<size_t>(scale)) {
        text[len++] = '0';
        ++have;
    }
    text[len] = '\0';
    return 0;
}

namespace {
// A positive scale multiplies by 10 per step, checking before each step so the magnitude never
// wraps (5 with scale 3 gives 5000). A negative scale divides and truncates toward zero (12345
// with scale -2 gives 123). The sign is cleared if the result is zero. Nothing is stored on
// overflow.
int scaled_store(u128 mag, bool negative, SQL_NUMERIC_STRUCT* out, int precision, int scale) {
    if (scale >= 0) {
        for (int i = 0; i < scale; ++i) {
            if (mag > U128_MAX / 10) return NUMERIC_OVERFLOW;
            mag *= 10;
        }
    } else {
        for (int i = 0; i < -scale && mag; ++i) mag /= 10;
    }
    store(out, mag, precision, scale, negative && mag != 0);
    return NUMERIC_OK;
}
}  // namespace

int numeric_from_int64(int64_t value, SQL_NUMERIC_STRUCT* out, int precision, int scale) {
    const bool negative = value < 0;
    // Adding one after negating value + 1 avoids signed overflow for INT64_MIN, whose magnitude
    // 2^63 has no int64 form.
    const u128 mag = negative ? static_cast<u128>(-(value + 1)) + 1 : static_cast<u128>(value);
    int rc = scaled_store(mag, negative, out, precision, scale);
    // scaled_store writes nothing on overflow, so zero is stored here instead.
    if (rc != NUMERIC_OK) store(out, 0, precision, scale, false);
    return rc;
}

int numeric_from_int32(int32_t value, SQL_NUMERIC_STRUCT* out, int precision, int scale) {
    return numeric_from_int64(value, out, precision, scale);
}

int numeric_from_double(double value, SQL_NUMERIC_STRUCT* out, int precision, int scale) {
    if (!std::isfinite(value)) return NUMERIC_OVERFLOW;
    if (scale < 0) {
        value /= std::pow(10.0, -scale);
        // Dividing must leave an integer; otherwise the call returns without storing anything.
        if (value != std::trunc(value)) return NUMERIC_TRUNCATED;
    } else if (scale > 0) {
        value *= std::pow(10.0, scale);
    }
    // 3.5e38 is just above 2^128. Values between the two still reach numeric_from_text and come
    // back as overflow.
    if (!std::isfinite(value) || std::fabs(value) >= 3.5e38) return NUMERIC_OVERFLOW;
    char text[64];
    // "%.0f" prints no decimal point, so the locale cannot change the text. Example: 1.25 with
    // scale 2 becomes 125.0, then "125", which is stored with scale 2.
    std::snprintf(text, sizeof text, "%.0f", value);
    return numeric_from_text(text, out, precision, scale);
}

int decimal_compare(const char* a, const char* b) {
    // Only the sign is stripped here. The sign result and the magnitude result are combined at the
    // end.
    const bool an = *a == '-', bn = *b == '-';
    if (an || *a == '+') ++a;
    if (bn || *b == '+') ++b;
    // Magnitude comparison.
    auto mag = [](const char* x, const char* y) {
        while (*x == '0' && is_digit(x[1])) ++x;
        while (*y == '0' && is_digit(y[1])) ++y;
        size_t xi = 0, yi = 0;
        while (is_digit(x[xi])) ++xi;
        while (is_digit(y[yi])) ++yi;
        if (xi != yi) return xi < yi ? -1 : 1;
        for (size_t i = 0; i < xi; ++i)
            if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
        const char* xf = x[xi] == '.' ? x + xi + 1 : x + xi;
        const char* yf = y[yi] == '.' ? y + yi + 1 : y + yi;
        while (is_digit(*xf) || is_digit(*yf)) {
            char cx = is_digit(*xf) ? *xf++ : '0';
            char cy = is_digit(*yf) ? *yf++ : '0';
            if (cx != cy) return cx < cy ? -1 : 1;
        }
        return 0;
    };
    auto is_zero = [](const char* x) {
        for (; *x; ++x)
            if (*x >= '1' && *x <= '9') return false;
        return true;
    };
    // is_zero scans the rest of the string, so "-0.00" is not treated as negative and compares
    // equal to "0".
    const bool aneg = an && !is_zero(a), bneg = bn && !is_zero(b);
    if (aneg != bneg) return aneg ? -1 : 1;
    const int m = mag(a, b);
    // When both are negative, the magnitude order flips. Example: "-2" vs "-10" gives mag = -1, so
    // the result is 1.
    return aneg ? -m : m;
}

int decimal_add(char* accumulator, size_t room, const char* addend) { return add_sub(accumulator, room, addend, false); }

int decimal_subtract(char* minuend, size_t room, const char* subtrahend) {
    return add_sub(minuend, room, subtrahend, true);
}

int decfloat_to_text(const unsigned char* bytes, int count, char* buf) {
    bool negative = false;
    char digits[40];
    int n = 0, e = 0;
    buf[0] = '\0';
    switch (unpack_decfloat(bytes, count, &negative, digits, &n, &e)) {
    case DecClass::Invalid:
        return 0;
    case DecClass::NaN:
        std::memcpy(buf, "NaN", 4);
        return 3;
    case DecClass::Infinity:
        std::memcpy(buf, negative ? "-Infinity" : "Infinity", negative ? 10 : 9);
        return negative ? 9 : 8;
    case DecClass::Finite:
        break;
    }
    int len = 0;
    // A zero coefficient never prints a minus sign.
    const bool zero = n == 1 && digits[0] == '0';
    if (negative && !zero) buf[len++] = '-';
    // Example: digits "12345" with e = -2 give adjusted 2.
    const int adjusted = e + n - 1;  // exponent of the first digit
    auto scientific = [&](char sign, int exp) {
        buf[len++] = digits[0];
        if (n > 1) {
            buf[len++] = '.';
            std::memcpy(buf + len, digits + 1, static_cast<size_t>(n - 1));
            len += n - 1;
        }
        buf[len++] = 'E';
        buf[len++] = sign;
        len += append_int(buf + len, exp);
    };
    // A zero with a positive exponent is printed as "0", without zeros or an exponent.
    if (e == 0 || (zero && e > 0)) {
        std::memcpy(buf + len, digits, static_cast<size_t>(n));
        len += n;
    } else if (e < 0) {
        // Example: "5" with e = -8 gives adjusted -8, which prints as "5E-8".
        if (adjusted < -6) {
            scientific('-', -adjusted);
        } else if (adjusted < 0) {
            buf[len++] = '0';
            buf[len++] = '.';
            for (int i = 0; i < -adjusted - 1; ++i) buf[len++] = '0';
            std::memcpy(buf + len, digits, static_cast<size_t>(n));
            len += n;
        } else {
            // ip = n + e lies in 1..n-1 here. In the running example, ip = 3 gives "123.45".
            const int ip = n + e;  // digits before the point
            std::memcpy(buf + len, digits, static_cast<size_t>(ip));
            len += ip;
            buf[len++] = '.';
            std::memcpy(buf + len, digits + ip, static_cast<size_t>(n - ip));
            len += n - ip;
        }
    } else if (adjusted >= 34) {
        scientific('+', adjusted);
    } else {
        std::memcpy(buf + len, digits, static_cast<size_t>(n));
        len += n;
        for (int i = 0; i < e; ++i) buf[len++] = '0';
    }
    if (len > 0 && buf[len - 1] == '.') --len;
    buf[len] = '\0';
    return len;
}

double decfloat_to_double(const unsigned char* bytes, int count) {
    bool negative = false;
    char digits[40];
    int n = 0, e = 0;
    switch (unpack_decfloat(bytes, count, &negative, digits, &n, &e)) {
    case DecClass::Invalid:
        return 0.0;
    case DecClass::NaN:
        return std::nan("");
    case DecClass::Infinity:
        return negative ? -HUGE_VAL : HUGE_VAL;
    case DecClass::Finite:
        break;
    }
    // "<digits>e<exponent>" parsed without the locale, correctly rounded.
    char text[64];
    int len = 0;
    if (negative) text[len++] = '-';
    std::memcpy(text + len, digits, static_cast<size_t>(n));
    len += n;
    text[len++] = 'e';
    len += append_int(text + len, e);
    double d = 0.0;
    // from_chars reads '.' and 'e' the same in every locale.
    auto r = std::from_chars(text, text + len, d);
    // When the value is out of range, from_chars leaves d unchanged, so the result is set here: 0
    // for a negative exponent, infinity otherwise.
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond double: zero or infinity, with the value's sign.
        d = (e < 0) ? 0.0 : HUGE_VAL;
        if (negative) d = -d;
    }
    return d;
}

int numeric_from_packed(const unsigned char* packed, int precision, int scale, SQL_NUMERIC_STRUCT* out) {
    if (precision < 0) return NUMERIC_INVALID;
    // Example: precision 5 uses 3 bytes holding d1d2 d3d4 d5S. Precision 4 also uses 3 bytes,
    // holding 0d1 d2d3 d4S.
    const int nbytes = precision / 2 + 1;
    const unsigned sign = packed[nbytes - 1] & 0x0F;
    bool negative;
    switch (sign) {
    // A, C, E and F mean positive; B and D mean negative. Any other sign nibble is rejected before
    // any digit is read.
    case 0xA: case 0xC: case 0xE: case 0xF: negative = false; break;
    case 0xB: case 0xD: negative = true; break;
    default: return NUMERIC_INVALID;
    }
    // Digit nibbles run from the first byte's low nibble (even precision:
    // its high nibble is padding) to the last byte's high nibble.
    if (precision <= 18) {
        // At most 18 digits: no overflow possible in 64 bits.
        uint64_t v = 0;
        int k = precision;
        const unsigned char* p = packed;
        // With even precision, the first byte's high nibble is padding, so only its low nibble is
        // a digit.
        if (k % 2 == 0 && k > 0) {
            const unsigned d = *p++ & 0x0F;
            if (d > 9) return -3;
            v = d;
            --k;
        }
        // k is odd here (or 0): digit pairs, then the high nibble of the
        // sign byte (padding when the precision is 0).
        for (; k >= 3; k -= 2) {
            const unsigned b = *p++;
            const unsigned hi = b >> 4, lo = b & 0x0F;
            if (hi > 9 || lo > 9) return -3;
            v = v * 100 + hi * 10 + lo;
        }
        if (k == 1) {
            const unsigned d = *p >> 4;
            if (d > 9) return -3;
            v = v * 10 + d;
        }
        store(out, v, precision, scale, negative);
        return NUMERIC_OK;
    }
    // More than 18 digits need 128 bits. Overflow is only possible beyond 38 digits.
    u128 v = 0;
    for (int k = precision; k >= 1; --k) {
        // Digit k, counted from the right, sits in byte precision/2 - k/2: the high nibble for odd
        // k, the low nibble for even k. k = 1 always reads the sign byte's high nibble.
        const unsigned char byte = packed[precision / 2 - k / 2];
        const unsigned d = (k % 2) ? (byte >> 4) : (byte & 0x0F);
        if (d > 9) return -3;
        if (v > (U128_MAX - d) / 10) return NUMERIC_OVERFLOW;
        v = v * 10 + d;
    }
    store(out, v, precision, scale, negative);
    return NUMERIC_OK;
}
