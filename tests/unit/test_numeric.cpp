// Decimal helpers: numeric structure <-> text, integers and doubles to
// numeric, decimal-string arithmetic, DECFLOAT decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/numeric.h"

namespace {

// Builds a numeric whose magnitude sits little-endian in the first 8 bytes of val; the rest stay
// zero from value-initialisation and precision is fixed at 38. Sign 0 renders negative in the
// cases below. For example, 12345 is 0x3039, so val[0]=0x39 and val[1]=0x30.
SQL_NUMERIC_STRUCT make(unsigned long long mag, int scale, int sign) {
    SQL_NUMERIC_STRUCT n{};
    n.precision = 38;
    n.scale = static_cast<SQLSCHAR>(scale);
    n.sign = static_cast<SQLCHAR>(sign);
    // The shift is 8*i with i below 8, so it stays under 64 bits and each byte of mag lands in its
    // own slot.
    for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(mag >> (8 * i));
    return n;
}
// Rebuilds the magnitude from val[7] down to val[0]. Bytes 8..15 are ignored, so the result is
// only meaningful for magnitudes below 2^64.
unsigned long long low64(const SQL_NUMERIC_STRUCT& n) {
    unsigned long long v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | n.val[i];
    return v;
}
// Parameter form: the cases show it drops trailing fraction zeros, so 1.50 comes out as "1.5". A
// nonzero return, meaning the text did not fit, fails the test.
std::string param_text(const SQL_NUMERIC_STRUCT& n) {
    char buf[NUMERIC_TEXT_MAX];
    EXPECT_EQ(0, numeric_to_text_param(&n, buf, sizeof buf, nullptr));
    return buf;
}
// Retrieval form: it keeps every scale digit, so scale 3 zero gives "0.000".
std::string text(const SQL_NUMERIC_STRUCT& n) {
    char buf[NUMERIC_TEXT_MAX];
    EXPECT_EQ(0, numeric_to_text(&n, buf, sizeof buf, nullptr));
    return buf;
}

TEST(Numeric, RendersBothWays) {
    const struct {
        unsigned long long mag;
        int scale, sign;
        const char *param, *retrieval;
    } cases[] = {
        {12345, 2, 0, "-123.45", "-123.45"},
        {12345, -2, 1, "1234500", "1234500"},
        {12345, 7, 1, "0.0012345", "0.0012345"},
        {10, 1, 1, "1", "1.0"},
        {150, 2, 1, "1.5", "1.50"},
        {0, 3, 0, "0", "0.000"},  // no "-0"
        {5, 40, 1, "0.0000000000000000000000000000000000000005", "0.0000000000000000000000000000000000000005"},
    };
    // Each case is rendered both ways from the same struct; the label is the parameter-form text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        SQL_NUMERIC_STRUCT n = make(c.mag, c.scale, c.sign);
        EXPECT_EQ(c.param, param_text(n));
        EXPECT_EQ(c.retrieval, text(n));
    }
    // All 16 bytes set to 0xFF is 2^128-1, the largest magnitude val can hold; with sign 1 it must
    // print exactly DECIMAL_MAX_128.
    SQL_NUMERIC_STRUCT all{};
    std::memset(all.val, 0xFF, 16);
    all.sign = 1;
    EXPECT_EQ(DECIMAL_MAX_128, param_text(all));

    // Cut to fit: the full length is reported.
    char small[5];
    size_t len = 0;
    SQL_NUMERIC_STRUCT n = make(12345, 2, 0);
    // The 5-byte buffer takes "-123" plus its NUL and returns 1 for truncation. len still reports
    // 7, the length of the whole "-123.45".
    EXPECT_EQ(1, numeric_to_text(&n, small, sizeof small, &len));
    EXPECT_STREQ("-123", small);
    EXPECT_EQ(7u, len);
    // A zero-size destination cannot even hold the terminator, so copy_text reports truncation as
    // well.
    EXPECT_EQ(1, copy_text(small, 0, &len, "x"));
}

TEST(Numeric, ParsesText) {
    const struct {
        const char* text;
        int scale_in, rc;
        unsigned long long mag;
        int scale, sign;
    } cases[] = {
        {"-0.50", 0, 0, 50, 2, 0},
        {"  +12 ", 0, 0, 12, 0, 1},
        {"12.5", 3, 0, 125, 4, 1},  // the point adds to the given scale
        {"007", 0, 0, 7, 0, 1},
        {".5", 0, 0, 5, 1, 1},
        {"340282366920938463463374607431768211456", 0, NUMERIC_OVERFLOW, 0, 0, 1},
        {"1.2.3", 0, NUMERIC_INVALID, 0, 0, 1},
        {"", 0, NUMERIC_INVALID, 0, 0, 1},
        {"-", 0, NUMERIC_INVALID, 0, 0, 1},
        {"12a", 0, NUMERIC_INVALID, 0, 0, 1},
    };
    // Every case parses at precision 10, which is copied into n.precision. scale_in is added to
    // the digits after the point: "12.5" with scale 3 gives 125 at scale 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SQL_NUMERIC_STRUCT n;
        ASSERT_EQ(c.rc, numeric_from_text(c.text, &n, 10, c.scale_in));
        // A failed parse leaves n undefined, so only successful cases are inspected.
        if (c.rc != 0) continue;
        EXPECT_EQ(c.mag, low64(n));
        EXPECT_EQ(c.scale, n.scale);
        EXPECT_EQ(c.sign, n.sign);
        EXPECT_EQ(10, n.precision);
    }
    SQL_NUMERIC_STRUCT n;
    // DECIMAL_MAX_128 needs precision 39 and fills all 16 bytes. The overflow case above is one
    // more than it, which is 2^128.
    ASSERT_EQ(0, numeric_from_text(DECIMAL_MAX_128, &n, 39, 0));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(0xFF, n.val[i]);
    // 26 integer digits plus 12 fraction digits make 38. With no trailing zero, the parameter form
    // reproduces the input exactly.
    const char* p38 = "-99999999999999999999999999.999999999999";  // precision 38
    ASSERT_EQ(0, numeric_from_text(p38, &n, 38, 0));
    EXPECT_EQ(p38, param_text(n));
}

TEST(Numeric, IntegersAndDoubles) {
    SQL_NUMERIC_STRUCT n;
    // INT64_MIN's magnitude 2^63 has no positive int64, and it must still come out whole.
    ASSERT_EQ(0, numeric_from_int64(INT64_MIN, &n, 19, 0));
    EXPECT_EQ("-9223372036854775808", param_text(n));
    // Scale 2 multiplies by 100: -5 becomes magnitude 500, and the retrieval form shows "-5.00".
    ASSERT_EQ(0, numeric_from_int32(-5, &n, 10, 2));
    EXPECT_EQ(500u, low64(n));
    EXPECT_EQ("-5.00", text(n));
    // Scale -2 divides by 100: 12399 becomes 123, and the dropped 99 is gone when it renders as
    // "12300".
    ASSERT_EQ(0, numeric_from_int64(12399, &n, 10, -2));  // divided, truncated
    EXPECT_EQ(123u, low64(n));
    EXPECT_EQ("12300", text(n));
    // INT64_MAX has 19 digits, so scale 19 needs 38 digits and fits; scale 20 needs 39 and
    // overflows.
    EXPECT_EQ(0, numeric_from_int64(INT64_MAX, &n, 38, 19));
    EXPECT_EQ(NUMERIC_OVERFLOW, numeric_from_int64(INT64_MAX, &n, 38, 20));

    const struct {
        double v;
        int scale, rc;
        const char* want;
    } cases[] = {
        {2.5, -1, NUMERIC_TRUNCATED, nullptr},
        {2.5, 1, 0, "2.5"},
        {250.0, -1, 0, "250"},
        {0.125, 2, 0, "0.12"},  // ties to even
        {-1.5, 0, 0, "-2"},
        {1e39, 0, NUMERIC_OVERFLOW, nullptr},
        {NAN, 0, NUMERIC_OVERFLOW, nullptr},
        {INFINITY, 0, NUMERIC_OVERFLOW, nullptr},
    };
    // At scale -1, 2.5/10 loses a fraction digit and reports NUMERIC_TRUNCATED, while 250/10 is
    // exact. 0.125 at scale 2 is 12.5, which rounds to 12; -1.5 rounds to -2. 1e39, NaN and
    // infinity all report overflow at precision 20.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        ASSERT_EQ(c.rc, numeric_from_double(c.v, &n, 20, c.scale));
        if (c.want) {
            EXPECT_EQ(c.want, param_text(n));
        }
    }
    // The stored form of 2.5 at scale 1 is magnitude 25 with scale 1.
    ASSERT_EQ(0, numeric_from_double(2.5, &n, 20, 1));
    EXPECT_EQ(25u, low64(n));
    EXPECT_EQ(1, n.scale);
}

TEST(Numeric, DecimalStrings) {
    EXPECT_STREQ("1", decimal_power_of_two(0));
    EXPECT_STREQ("9223372036854775808", decimal_power_of_two(63));
    EXPECT_STREQ("170141183460469231731687303715884105728", decimal_power_of_two(127));
    // Powers up to 127 are available as text; 128 yields nullptr.
    EXPECT_EQ(nullptr, decimal_power_of_two(128));

    const struct {
        const char *a, *b, *sum, *diff;
    } cases[] = {
        {"999", "1", "1000", "998"},
        {"1.25", "0.75", "2.00", "0.50"},
        {"100", "100", "200", "0"},
        {"1", "2", "3", nullptr},  // negative difference refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a);
        char buf[160];
        // Add and subtract work in place, so the left operand is copied into buf before each call.
        std::strcpy(buf, c.a);
        ASSERT_EQ(0, decimal_add(buf, sizeof buf, c.b));
        EXPECT_STREQ(c.sum, buf);
        std::strcpy(buf, c.a);
        if (c.diff) {
            ASSERT_EQ(0, decimal_subtract(buf, sizeof buf, c.b));
            EXPECT_STREQ(c.diff, buf);
        } else {
            // A negative difference is refused with -1, and the buffer must keep its original
            // text.
            EXPECT_EQ(-1, decimal_subtract(buf, sizeof buf, c.b));
            EXPECT_STREQ(c.a, buf);
        }
    }
    // 2^127 + 2^127 = 2^128 = (2^128 - 1) + 1
    char acc[160], max[160];
    // 2^127 doubled must equal DECIMAL_MAX_128 plus one. The latter carries through every trailing
    // 9 into a new leading digit.
    std::strcpy(acc, decimal_power_of_two(127));
    ASSERT_EQ(0, decimal_add(acc, sizeof acc, decimal_power_of_two(127)));
    std::strcpy(max, DECIMAL_MAX_128);
    ASSERT_EQ(0, decimal_add(max, sizeof max, "1"));
    EXPECT_STREQ(max, acc);
    char tiny[4] = "999";
    // tiny holds 3 digits plus the NUL, and "1000" needs 5 bytes.
    EXPECT_EQ(-1, decimal_add(tiny, sizeof tiny, "1"));  // "1000" does not fit

    // Comparison is numeric and returns -1, 0 or 1. Leading zeros, trailing fraction zeros and the
    // sign of zero do not matter.
    EXPECT_EQ(1, decimal_compare("10", "9"));
    EXPECT_EQ(0, decimal_compare("1.50", "1.5"));
    EXPECT_EQ(0, decimal_compare("007", "7"));
    EXPECT_EQ(-1, decimal_compare("-2", "1"));
    EXPECT_EQ(1, decimal_compare("-2", "-3"));
    EXPECT_EQ(0, decimal_compare("-0", "0"));
    EXPECT_EQ(-1, decimal_compare(decimal_power_of_two(127), DECIMAL_MAX_128));

    char t[16] = "12";
    // Padding adds the point and zeros up to the requested fraction width.
    ASSERT_EQ(0, decimal_pad_fraction(t, sizeof t, 3));
    EXPECT_STREQ("12.000", t);
    std::strcpy(t, "1.55");
    ASSERT_EQ(0, decimal_pad_fraction(t, sizeof t, 1));  // never removes digits
    EXPECT_STREQ("1.55", t);
    char room[5] = "12";
    // "12.000" needs 7 bytes but room has 5, so the call fails and leaves the text unchanged.
    EXPECT_EQ(-1, decimal_pad_fraction(room, sizeof room, 3));
    EXPECT_STREQ("12", room);
}

// n is value-initialised, so a failed decode returns zeros; the decoder's status goes out through
// rc.
SQL_NUMERIC_STRUCT packed(const unsigned char* b, int p, int s, int* rc) {
    SQL_NUMERIC_STRUCT n{};
    *rc = numeric_from_packed(b, p, s, &n);
    return n;
}

// The last nibble is the sign: D and B are negative, C, F and A positive, and 9 is invalid. A
// digit nibble above 9 returns -3. 0x12 0x34 0x5D is the digits 12345 with sign D, which at scale
// 2 is -123.45.
TEST(Numeric, PackedDecimal) {
    const struct {
        unsigned char bytes[20];
        int precision, scale, rc;
        const char* want;
    } cases[] = {
        {{0x12, 0x34, 0x5D}, 5, 2, 0, "-123.45"},
        {{0x12, 0x34, 0x5B}, 5, 2, 0, "-123.45"},
        {{0x12, 0x34, 0x5C}, 5, 2, 0, "123.45"},
        {{0x12, 0x34, 0x5F}, 5, 2, 0, "123.45"},
        {{0x01, 0x23, 0x4A}, 4, 0, 0, "1234"},   // even precision: the first high nibble is padding
        {{0x00, 0x00, 0x0D}, 5, 3, 0, "0.000"},  // negative zero renders without a sign
        {{0x12, 0x34, 0x59}, 5, 2, NUMERIC_INVALID, nullptr},
        {{0x1A, 0x34, 0x5C}, 5, 2, -3, nullptr},
        // Precisions up to 18 take a 64-bit path, longer ones the 128-bit one.
        {{0x0D}, 0, 0, 0, "0"},
        {{0x7D}, 1, 1, 0, "-0.7"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x2D}, 12, 2, 0, "-1234567890.12"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5C}, 12, 2, 0, "0.05"},
        {{0x09, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9D}, 18, 0, 0, "-999999999999999999"},
        {{0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9C}, 19, 0, 0, "9999999999999999999"},
        {{0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90, 0x1D}, 31, 2, 0,
         "-12345678901234567890123456789.01"},
        {{0x01, 0x2A, 0x45, 0x67, 0x89, 0x01, 0x2C}, 12, 2, -3, nullptr},  // a pair's low nibble
        {{0x01, 0xA2, 0x45, 0x67, 0x89, 0x01, 0x2C}, 12, 2, -3, nullptr},  // a pair's high nibble
        {{0x0B, 0x23, 0x4C}, 4, 0, -3, nullptr},                           // the first digit of an even precision
        {{0x12, 0x34, 0xFC}, 5, 0, -3, nullptr},                           // the digit beside the sign
    };
    for (const auto& c : cases) {
        int rc = 0;
        SQL_NUMERIC_STRUCT n = packed(c.bytes, c.precision, c.scale, &rc);
        // There is no SCOPED_TRACE here, so a failure names the precision and the third byte
        // instead.
        EXPECT_EQ(c.rc, rc) << c.precision << "," << int(c.bytes[2]);
        if (c.want) {
            EXPECT_EQ(c.want, text(n));
        }
    }
}

// Reads two hex characters per byte through std::stoi base 16 and stops at the end or at an odd
// trailing character. It allows no separators.
std::vector<unsigned char> hex(const char* h) {
    std::vector<unsigned char> b;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2) b.push_back(static_cast<unsigned char>(std::stoi(std::string(h + i, 2), nullptr, 16)));
    return b;
}

TEST(Numeric, Decfloat) {
    // Encodings made independently of the decoder (IEEE 754-2008 DPD).
    const struct {
        const char* bytes;
        const char* text;
        double value;
    } cases[] = {
        {"2238000000000001", "1", 1.0},
        {"A2300000000000A3", "-1.23", -1.23},
        {"22240000000000A3", "0.00123", 0.00123},
        {"221C000000000001", "1E-7", 1e-7},
        {"22100000000000A3", "1.23E-8", 1.23e-8},
        {"2244000000000012", "12000", 12000.0},
        {"22D8000000000001", "1E+40", 1e40},
        {"6E38FF3FCFF3FCFF", "9999999999999999", 9999999999999999.0},
        {"22380000000000FE", "998", 998.0},
        {"2230000000000000", "0.00", 0.0},
        {"2607134B9C1E28E56F3C127177823534", "123456789012345678901234567890.1234", 123456789012345678901234567890.1234},
        {"A207C000000000000000000000000005", "-0.5", -0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto b = hex(c.bytes);
        char buf[DECFLOAT_TEXT_MAX];
        // The return value is the length of the text written.
        EXPECT_EQ(static_cast<int>(std::strlen(c.text)), decfloat_to_text(b.data(), static_cast<int>(b.size()), buf));
        EXPECT_STREQ(c.text, buf);
        // The comparison is exact, so the decoder must produce the same double the literal
        // compiles to.
        EXPECT_EQ(c.value, decfloat_to_double(b.data(), static_cast<int>(b.size())));
    }
    const struct {
        const char* bytes;
        const char* text;
    } specials[] = {
        {"7C00000000000000", "NaN"},
        {"FE00000000000000", "NaN"},  // signalling, negative
        {"7800000000000000", "Infinity"},
        {"F800000000000000", "-Infinity"},
        {"F8000000000000000000000000000000", "-Infinity"},
    };
    for (const auto& s : specials) {
        SCOPED_TRACE(s.bytes);
        auto b = hex(s.bytes);
        char buf[DECFLOAT_TEXT_MAX];
        decfloat_to_text(b.data(), static_cast<int>(b.size()), buf);
        EXPECT_STREQ(s.text, buf);
        double d = decfloat_to_double(b.data(), static_cast<int>(b.size()));
        // NaN is expected whatever its sign or signalling bit; for infinities the sign must
        // survive into the double.
        if (s.text[0] == 'N') {
            EXPECT_TRUE(std::isnan(d));
        } else {
            EXPECT_TRUE(std::isinf(d));
            EXPECT_EQ(s.text[0] == '-', std::signbit(d));
        }
    }
    char buf[DECFLOAT_TEXT_MAX];
    unsigned char four[4] = {};
    // Of the lengths tried, only 8 and 16 bytes decode; a 4-byte input yields length 0.
    EXPECT_EQ(0, decfloat_to_text(four, 4, buf));
}

}  // namespace
