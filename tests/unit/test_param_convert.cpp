// Conversion of bound parameter values (and of data-at-execution bytes) into
// the forms they are sent in: the conversion matrix per target, text
// validation and ranges, length rules, wide text, the date/time parser.
#include <gtest/gtest.h>

#include <sqlext.h>
#include <sqlucode.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "engine/diagnostics.h"
#include "engine/param_convert.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A bound value that owns its buffer and indicator; src() addresses them.
struct Bound {
    // The C type the converter dispatches on. With SQL_C_DEFAULT, sql_type decides how the bytes
    // are read: for example, a SMALLINT target reads only two bytes and a REAL target reads a
    // float.
    int32_t c_type = SQL_C_CHAR;
    int32_t sql_type = SQL_VARCHAR;
    // Owns the value's bytes. For text() and wide() it includes the terminator, so dae() reports a
    // length one character longer than the text. collected() values in the data-at-execution test
    // carry no terminator.
    Bytes buf;
    // When false, src() passes a null data pointer. This builds the NULL case, which returns
    // PARAM_NULL, and the unbound case, which posts 07002.
    bool has_data = true;
    // Indicator value: SQL_NTS, SQL_NULL_DATA or a byte count. For fixed C types it stays 0, and
    // the length comes from the type's size instead.
    SQLLEN ind = 0;
    // When false, the indicator pointer is null, and so is the octet length pointer unless
    // octet_apart is set. The source length then comes from scanning for a terminator (bounded by
    // buffer_length) or is unknown for binary.
    bool has_ind = true;
    // Read only when octet_apart is set; otherwise the octet length shares the indicator's
    // address.
    SQLLEN octet = 0;
    bool octet_apart = false;  // octet length kept at its own address
    // Bounds the terminator scan when there is no indicator. For example, 3 over "abcdef" gives
    // length 3. With 0, the scan runs to the terminator.
    int64_t buffer_length = 0;
    // Target precision and scale for numeric conversion. A SQL_C_NUMERIC source keeps its own
    // precision and scale instead.
    int32_t precision = 0;
    int32_t scale = 0;
    // Whether narrow text is already UTF-8. latin1() clears it, so each byte is converted to UTF-8
    // on the way out.
    bool narrow_utf8 = true;

    // The returned ParamSource points into this Bound's own buf and ind. The Bound must stay alive
    // while the source is used. Calling src() on a temporary inside the converter call is enough,
    // because the temporary lasts to the end of the full expression.
    ParamSource src() const {
        ParamSource s;
        s.c_type = c_type;
        s.sql_type = sql_type;
        s.data = has_data ? buf.data() : nullptr;
        s.buffer_length = buffer_length;
        s.indicator = has_ind ? &ind : nullptr;
        // Without octet_apart, both lengths share one address, as when a single length/indicator
        // field is bound.
        s.octet_length = octet_apart ? &octet : s.indicator;
        s.precision = precision;
        s.scale = scale;
        // Fixed parameter number: the diagnostic text checks "for param 3" against it.
        s.param_number = 3;
        s.narrow_utf8 = narrow_utf8;
        return s;
    }
    // A data-at-execution source has no indicator or buffer length: the collected length is the
    // whole buffer. For collected() values that means exactly the bytes given.
    DaeSource dae() const {
        DaeSource d;
        d.c_type = c_type;
        d.sql_type = sql_type;
        d.bytes = buf.data();
        // Full buffer size, terminator included when the Bound was built by text() or wide().
        d.length = static_cast<int64_t>(buf.size());
        d.precision = precision;
        d.scale = scale;
        d.narrow_utf8 = narrow_utf8;
        return d;
    }
    // Setters return *this so a case can adjust a temporary inline in an initializer. The
    // aggregate then copies the result before the temporary ends.
    Bound& sql(int32_t t) {
        sql_type = t;
        return *this;
    }
    Bound& ps(int32_t p, int32_t s) {
        precision = p;
        scale = s;
        return *this;
    }
    Bound& latin1() {
        narrow_utf8 = false;
        return *this;
    }
};

// Text bound with SQL_NTS (terminator included in the buffer).
Bound text(const std::string& s, int32_t c_type = SQL_C_CHAR) {
    Bound b;
    b.c_type = c_type;
    b.buf.assign(s.begin(), s.end());
    // Terminator that the SQL_NTS length scan stops at; it is not part of the value.
    b.buf.push_back(0);
    // SQL_NTS makes the converter measure the text itself, so "abcdef" has source length 6.
    b.ind = SQL_NTS;
    return b;
}
// UTF-16 in host order, terminated, SQL_NTS.
Bound wide(const std::u16string& s) {
    Bound b;
    b.c_type = SQL_C_WCHAR;
    // Zero-filled, with one extra code unit for the two-byte terminator. For example, u"abc" gives
    // 8 bytes.
    b.buf.resize((s.size() + 1) * 2, 0);
    // Copies UTF-16 code units in host byte order. A surrogate pair such as U+1F600 takes two
    // units (4 bytes).
    std::memcpy(b.buf.data(), s.data(), s.size() * 2);
    b.ind = SQL_NTS;
    return b;
}
template <class T>
Bound fixed(int32_t c_type, const T& x) {
    // Raw object bytes under a fixed C type, with indicator 0. Converters take the length from
    // param_fixed_c_size, not from the indicator.
    Bound b;
    b.c_type = c_type;
    b.buf.resize(sizeof x);
    std::memcpy(b.buf.data(), &x, sizeof x);
    return b;
}
// Binary data has no terminator, so the indicator carries its byte count. Without a length,
// param_source_length gives -2 and converters post 07006.
Bound binary(const Bytes& bytes) {
    Bound b;
    b.c_type = SQL_C_BINARY;
    b.buf = bytes;
    b.ind = static_cast<SQLLEN>(bytes.size());
    return b;
}
template <class T>
Bound image(const T& x) {
    Bytes b(sizeof x);
    std::memcpy(b.data(), &x, sizeof x);
    return binary(b);
}

// Builds a numeric through numeric_from_text and fails the current test if it returns nonzero.
// Callers then override scale and sign. For example, "12345" with scale 2 and sign 0 (negative in
// SQL_NUMERIC_STRUCT) stands for -123.45.
SQL_NUMERIC_STRUCT numeric(const char* t) {
    SQL_NUMERIC_STRUCT n;
    EXPECT_EQ(0, numeric_from_text(t, &n, 10, 0));
    return n;
}
// Narrows each field to the struct's type; fraction is in nanoseconds, as in ODBC.
SQL_TIMESTAMP_STRUCT timestamp(int y, int mo, int d, int h, int mi, int s, unsigned fraction) {
    return SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(y),  static_cast<SQLUSMALLINT>(mo),
                                static_cast<SQLUSMALLINT>(d), static_cast<SQLUSMALLINT>(h),
                                static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s), fraction};
}
SQL_DATE_STRUCT date(int y, int m, int d) {
    return SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
}
SQL_TIME_STRUCT time_of_day(int h, int m, int s) {
    return SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(s)};
}

// text_to_utf8 hands back a malloc'd string, which is freed here after copying. A null result
// becomes "", so state() reads "" when a record has no state.
std::string utf8(const TextValue* t) {
    char* s = text_to_utf8(t);
    std::string r(s ? s : "");
    free(s);
    return r;
}

// Today's local date at midnight: the date part the converters give a time-only value.
SQL_TIMESTAMP_STRUCT local_today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return timestamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, 0, 0, 0);
}

// A time-only value carries today's local date (the day read before the
// conversion, or after it should midnight have passed in between).
void take_today(SQL_TIMESTAMP_STRUCT& want, const SQL_TIMESTAMP_STRUCT& got, const SQL_TIMESTAMP_STRUCT& before) {
    // If the converted day equals the day read before conversion, that reading is used. Otherwise
    // midnight passed in between, and the date is read again. For example, before = the 31st,
    // conversion after midnight, got.day = 1: 1 differs from 31, so local_today() supplies the
    // 1st.
    const SQL_TIMESTAMP_STRUCT today = got.day == before.day ? before : local_today();
    want.year = today.year;
    want.month = today.month;
    want.day = today.day;
}

// Keeps sql_type, so the converter must derive the real C type from it.
Bound as_default(Bound b) {
    b.c_type = SQL_C_DEFAULT;
    return b;
}

// Each test gets a fresh environment, connection and statement. Every converter posts its
// diagnostics to stmt.
struct ParamConvertTest : ::testing::Test {
    DrdaEnvironment* env = nullptr;
    DrdaConnection* conn = nullptr;
    DrdaStatement* stmt = nullptr;

    void SetUp() override {
        env = drda_alloc_env();
        ASSERT_NE(env, nullptr);
        // Version 3 is set on the environment before the connection is allocated with the same
        // version.
        env->odbc_version = 3;
        conn = drda_alloc_conn(env, 3);
        ASSERT_NE(conn, nullptr);
        stmt = drda_alloc_stmt(conn);
        ASSERT_NE(stmt, nullptr);
    }
    void TearDown() override { drda_free_env(env); }

    // The newest diagnostic's state ("" for none) and message.
    std::string state() {
        // Reads record 1 only. EXPECT_OUTCOME clears the records before each call, so record 1 is
        // the one that call posted.
        const DiagRecord* r = drda_get_error(stmt, 1);
        return r ? utf8(r->sqlstate) : "";
    }
    std::string message() {
        const DiagRecord* r = drda_get_error(stmt, 1);
        return r ? utf8(r->message) : "";
    }
};

// A failing case: its rc, the state posted, nothing posted on success.
#define EXPECT_OUTCOME(rc_expr, want_state, label)                           \
    do {                                                                     \
        drda_clear_errors(stmt);                                             \
        const int rc_ = (rc_expr);                                           \
        const std::string st_ = state();                                     \
        if (*(want_state)) {                                                 \
            EXPECT_EQ(PARAM_FAILED, rc_) << (label);                         \
            EXPECT_EQ(std::string(want_state), st_) << (label);              \
        } else {                                                             \
            EXPECT_EQ(PARAM_OK, rc_) << (label) << " posted " << st_;        \
        }                                                                    \
    } while (0)

// ---- 32-bit and 64-bit integers -------------------------------------------------

struct IntCase {
    const char* name;
    Bound value;
    const char* state;  // "" for success
    // Compared only on success; on failure out is not checked.
    int64_t want;
};

// A 32-bit target accepts text with surrounding spaces and a sign, and truncates any fraction
// toward zero. Text with no digits, inner spaces, an exponent or stray letters gives 22018;
// out-of-range values give 22003. For example, "2147483648" is one above INT32_MAX, so it fails.
TEST_F(ParamConvertTest, IntegerTargetAcrossSourceTypes) {
    const IntCase cases[] = {
        {"text", text("42"), "", 42},
        {"spaces and sign", text("  -17 "), "", -17},
        {"plus", text("+8"), "", 8},
        {"fraction cut", text("42.9"), "", 42},
        {"negative fraction cut toward zero", text("-42.9"), "", -42},
        {"fraction only", text(".5"), "", 0},
        {"max", text("2147483647"), "", 2147483647},
        {"min", text("-2147483648"), "", -2147483648LL},
        {"above max", text("2147483648"), "22003", 0},
        {"below min", text("-2147483649"), "22003", 0},
        {"beyond 64 bits", text("99999999999999999999999"), "22003", 0},
        {"letters", text("abc"), "22018", 0},
        {"empty", text(""), "22018", 0},
        {"sign only", text("-"), "22018", 0},
        {"inner space", text("4 2"), "22018", 0},
        {"exponent", text("1e3"), "22018", 0},
        {"trailing letter", text("12x"), "22018", 0},
        {"wide", wide(u" 123 "), "", 123},
        // U+0131 has the low byte of '1': the whole character counts.
        {"wide beyond ASCII", wide(u"\u0131"), "22018", 0},
        {"double 3e9", fixed(SQL_C_DOUBLE, 3e9), "22003", 0},
        {"double 2.9", fixed(SQL_C_DOUBLE, 2.9), "", 2},
        {"double -2.9", fixed(SQL_C_DOUBLE, -2.9), "", -2},
        {"double min with fraction", fixed(SQL_C_DOUBLE, -2147483648.5), "", -2147483648LL},
        {"double NaN", fixed(SQL_C_DOUBLE, std::nan("")), "22003", 0},
        {"float", fixed(SQL_C_FLOAT, 2.5f), "", 2},
        {"ulong 2^31", fixed(SQL_C_ULONG, uint32_t{2147483648u}), "22003", 0},
        {"ulong 2^31-1", fixed(SQL_C_ULONG, uint32_t{2147483647u}), "", 2147483647},
        {"sbigint 2^31", fixed(SQL_C_SBIGINT, int64_t{2147483648LL}), "22003", 0},
        {"sbigint -2^31", fixed(SQL_C_SBIGINT, int64_t{-2147483648LL}), "", -2147483648LL},
        {"ubigint 2^31", fixed(SQL_C_UBIGINT, uint64_t{2147483648u}), "22003", 0},
        {"sshort", fixed(SQL_C_SSHORT, int16_t{-5}), "", -5},
        {"ushort", fixed(SQL_C_USHORT, uint16_t{65535}), "", 65535},
        {"stinyint", fixed(SQL_C_STINYINT, int8_t{-128}), "", -128},
        {"utinyint", fixed(SQL_C_UTINYINT, uint8_t{255}), "", 255},
        {"bit 1", fixed(SQL_C_BIT, uint8_t{1}), "", 1},
        {"bit 2", fixed(SQL_C_BIT, uint8_t{2}), "22003", 0},
        {"numeric", fixed(SQL_C_NUMERIC, [] {
             // Magnitude 12345 at scale 2 is 123.45; sign 0 makes it negative. Truncation toward
             // zero then gives -123.
             SQL_NUMERIC_STRUCT n = numeric("12345");
             n.scale = 2;
             n.sign = 0;
             return n;
         }()), "", -123},
        {"binary 4 bytes", image(int32_t{-77}), "", -77},
        {"binary 3 bytes", binary({1, 2, 3}), "22003", 0},
        {"date", fixed(SQL_C_TYPE_DATE, date(2024, 1, 2)), "22018", 0},
        {"timestamp", fixed(SQL_C_TIMESTAMP, timestamp(2024, 1, 2, 3, 4, 5, 0)), "22018", 0},
        {"interval", fixed(SQL_C_INTERVAL_DAY, SQL_INTERVAL_STRUCT{}), "22018", 0},
        {"default as INTEGER", fixed(SQL_C_DEFAULT, int32_t{-9}).sql(SQL_INTEGER), "", -9},
        // A SMALLINT's default C type is a 2-byte short: nothing beyond it is read.
        {"default as SMALLINT", fixed(SQL_C_DEFAULT, int16_t{-3}).sql(SQL_SMALLINT), "", -3},
    };
    for (const IntCase& c : cases) {
        // Sentinel value, so a success that writes nothing is caught.
        int32_t out = 12345;
        EXPECT_OUTCOME(get_integer_from_param(stmt, c.value.src(), &out), c.state, c.name);
        // Values are compared only for success cases; a failure case has no defined out.
        if (!*c.state) {
            EXPECT_EQ(c.want, out) << c.name;
        }
    }
}

// The full int64 range is accepted. -2^63 passes as text, wide text and double. 2^63 fails because
// it is one above INT64_MAX. Binary needs exactly 8 bytes.
TEST_F(ParamConvertTest, BigintTargetCoversTheWhole64BitRange) {
    const IntCase cases[] = {
        {"max", text("9223372036854775807"), "", std::numeric_limits<int64_t>::max()},
        {"min", text("-9223372036854775808"), "", std::numeric_limits<int64_t>::min()},
        {"above max", text("9223372036854775808"), "22003", 0},
        {"below min", text("-9223372036854775809"), "22003", 0},
        {"fraction cut", text("-5.99"), "", -5},
        {"not a number", text("12,5"), "22018", 0},
        {"wide", wide(u"-9223372036854775808"), "", std::numeric_limits<int64_t>::min()},
        {"ubigint 2^63-1", fixed(SQL_C_UBIGINT, uint64_t{9223372036854775807ULL}), "",
         std::numeric_limits<int64_t>::max()},
        {"ubigint 2^63", fixed(SQL_C_UBIGINT, uint64_t{9223372036854775808ULL}), "22003", 0},
        {"ulong", fixed(SQL_C_ULONG, uint32_t{4294967295u}), "", 4294967295LL},
        {"double -2^63", fixed(SQL_C_DOUBLE, -9223372036854775808.0), "", std::numeric_limits<int64_t>::min()},
        {"double 2^63", fixed(SQL_C_DOUBLE, 9223372036854775808.0), "22003", 0},
        {"double 2.9", fixed(SQL_C_DOUBLE, 2.9), "", 2},
        {"binary 8 bytes", image(int64_t{-1234567890123LL}), "", -1234567890123LL},
        {"binary 4 bytes", image(int32_t{1}), "22003", 0},
        {"time", fixed(SQL_C_TYPE_TIME, time_of_day(1, 2, 3)), "22018", 0},
    };
    for (const IntCase& c : cases) {
        // Sentinel, as in the 32-bit test.
        int64_t out = 12345;
        EXPECT_OUTCOME(get_bigint_from_param(stmt, c.value.src(), &out), c.state, c.name);
        if (!*c.state) {
            EXPECT_EQ(c.want, out) << c.name;
        }
    }
}

// ---- Doubles -------------------------------------------------------------------

TEST_F(ParamConvertTest, DoubleTargetKeepsFractionsAndValidatesText) {
    // A double target keeps fractions and accepts exponents. Text it cannot read as a plain
    // decimal (inf, nan, hex, a bare exponent, a decimal comma) gives 22018, and overflow such as
    // 1e309 gives 22003. A binary image must be 8 bytes.
    struct Case {
        const char* name;
        Bound value;
        const char* state;
        double want;
    } cases[] = {
        {"exponent", text("1.5e3"), "", 1500.0},
        {"spaces and sign", text(" -2.5 "), "", -2.5},
        {"negative exponent", text("+25E-1"), "", 2.5},
        {"point last", text("7."), "", 7.0},
        {"beyond double", text("1e309"), "22003", 0},
        {"letters", text("abc"), "22018", 0},
        {"inf", text("inf"), "22018", 0},
        {"nan", text("nan"), "22018", 0},
        {"hex", text("0x10"), "22018", 0},
        {"bare exponent", text("1e"), "22018", 0},
        {"decimal comma", text("1,5"), "22018", 0},
        {"wide keeps the fraction", wide(u"12.75"), "", 12.75},
        {"numeric keeps the fraction", fixed(SQL_C_NUMERIC, [] {
             // Same value as in the integer test, -123.45, here kept whole.
             SQL_NUMERIC_STRUCT n = numeric("12345");
             n.scale = 2;
             n.sign = 0;
             return n;
         }()), "", -123.45},
        {"float", fixed(SQL_C_FLOAT, 0.1f), "", static_cast<double>(0.1f)},
        {"ubigint max", fixed(SQL_C_UBIGINT, std::numeric_limits<uint64_t>::max()), "", 18446744073709551615.0},
        {"binary 8 bytes", image(0.25), "", 0.25},
        {"binary 4 bytes", image(0.25f), "22003", 0},
        {"bit", fixed(SQL_C_BIT, uint8_t{1}), "", 1.0},
        {"timestamp", fixed(SQL_C_TYPE_TIMESTAMP, timestamp(2024, 1, 2, 3, 4, 5, 0)), "22018", 0},
        {"default as DOUBLE", fixed(SQL_C_DEFAULT, 6.5).sql(SQL_DOUBLE), "", 6.5},
        {"default as REAL reads a float", fixed(SQL_C_DEFAULT, 6.5f).sql(SQL_REAL), "", 6.5},
    };
    for (const Case& c : cases) {
        // Sentinel; none of the success cases expects -1.
        double out = -1;
        EXPECT_OUTCOME(get_double_from_param(stmt, c.value.src(), &out), c.state, c.name);
        if (!*c.state) {
            // Exact comparison: each expected value is either exactly representable or computed by
            // the same cast, as with static_cast<double>(0.1f).
            EXPECT_EQ(c.want, out) << c.name;
        }
    }
}

// ---- Text ----------------------------------------------------------------------

TEST_F(ParamConvertTest, TextTargetAcrossSourceTypes) {
    // A text target produces UTF-8 from every text source and decimal text from numbers. Doubles
    // use the shortest form that reads back as the same value, for example 1e10 as "1e+10".
    // Unpaired surrogates become the replacement character. Dates and times use fixed-width
    // fields.
    struct Case {
        const char* name;
        Bound value;
        const char* state;
        std::string want;
    } cases[] = {
        {"utf-8 as it stands", text("caf\xC3\xA9"), "", "caf\xC3\xA9"},
        {"latin-1 to utf-8", text("caf\xE9").latin1(), "", "caf\xC3\xA9"},
        {"wide with a non-BMP character", wide(u"a\U0001F600b"), "", "a\xF0\x9F\x98\x80" "b"},
        {"wide BMP", wide(u"\u00E9\u20AC"), "", "\xC3\xA9\xE2\x82\xAC"},
        {"unpaired high surrogate", wide(u"\xD800x"), "", "\xEF\xBF\xBDx"},
        {"unpaired low surrogate", wide(u"x\xDC00"), "", "x\xEF\xBF\xBD"},
        {"slong", fixed(SQL_C_SLONG, int32_t{-5}), "", "-5"},
        {"ulong", fixed(SQL_C_ULONG, uint32_t{4294967295u}), "", "4294967295"},
        {"sbigint min", fixed(SQL_C_SBIGINT, std::numeric_limits<int64_t>::min()), "", "-9223372036854775808"},
        {"ubigint max", fixed(SQL_C_UBIGINT, std::numeric_limits<uint64_t>::max()), "", "18446744073709551615"},
        {"utinyint", fixed(SQL_C_UTINYINT, uint8_t{200}), "", "200"},
        {"tinyint", fixed(SQL_C_TINYINT, int8_t{-100}), "", "-100"},
        {"double 0.1", fixed(SQL_C_DOUBLE, 0.1), "", "0.1"},
        {"double 1e10", fixed(SQL_C_DOUBLE, 1e10), "", "1e+10"},
        {"double 12345.678", fixed(SQL_C_DOUBLE, 12345.678), "", "12345.678"},
        {"double all digits", fixed(SQL_C_DOUBLE, 1234567.891234567), "", "1234567.891234567"},
        {"float 0.1", fixed(SQL_C_FLOAT, 0.1f), "", "0.1"},
        {"float 16777216", fixed(SQL_C_FLOAT, 16777216.0f), "", "16777216"},
        {"bit 1", fixed(SQL_C_BIT, uint8_t{1}), "", "1"},
        {"bit 0", fixed(SQL_C_BIT, uint8_t{0}), "", "0"},
        {"bit 7", fixed(SQL_C_BIT, uint8_t{7}), "22003", ""},
        {"numeric", fixed(SQL_C_NUMERIC, [] {
             // -123.45, shown with its two scale digits.
             SQL_NUMERIC_STRUCT n = numeric("12345");
             n.scale = 2;
             n.sign = 0;
             return n;
         }()), "", "-123.45"},
        {"date", fixed(SQL_C_TYPE_DATE, date(2024, 2, 29)), "", "2024-02-29"},
        {"time", fixed(SQL_C_TIME, time_of_day(8, 5, 9)), "", "08:05:09"},
        {"timestamp nanoseconds", fixed(SQL_C_TYPE_TIMESTAMP, timestamp(2024, 1, 2, 3, 4, 5, 123456789)), "",
         "2024-01-02 03:04:05.123456789"},
        {"timestamp microseconds", fixed(SQL_C_TIMESTAMP, timestamp(2024, 1, 2, 3, 4, 5, 123456000)), "",
         "2024-01-02 03:04:05.123456"},
        {"timestamp no fraction", fixed(SQL_C_TIMESTAMP, timestamp(999, 12, 31, 23, 59, 59, 0)), "",
         "0999-12-31 23:59:59.000000"},
        {"binary bytes", binary({'a', 0, 'b'}), "", std::string("a\0b", 3)},
        {"interval", fixed(SQL_C_INTERVAL_YEAR, SQL_INTERVAL_STRUCT{}), "22018", ""},
        {"unknown type", fixed(SQL_C_GUID, SQLGUID{}), "07006", ""},
        {"default as TINYINT reads a tiny integer", fixed(SQL_C_DEFAULT, int8_t{-7}).sql(SQL_TINYINT), "", "-7"},
        {"default as WVARCHAR reads narrow text", as_default(text("x").sql(SQL_WVARCHAR)), "", "x"},
    };
    for (const Case& c : cases) {
        // Sentinel so an untouched output is caught.
        std::string out = "unchanged";
        EXPECT_OUTCOME(get_char_from_param(stmt, c.value.src(), &out), c.state, c.name);
        if (!*c.state) {
            // On success the whole string is replaced, with no leftover of "unchanged".
            EXPECT_EQ(c.want, out) << c.name;
        }
    }
}

// Covers values where a short rendering could lose bits: 1/3, the smallest negative normal, the
// largest finite double, the smallest subnormal, and an integer above 2^53.
TEST_F(ParamConvertTest, DoubleTextReadsBackAsTheSameValue) {
    for (double d : {1.0 / 3.0, -2.2250738585072014e-308, 1.7976931348623157e308, 5e-324, 123456789012345678.0}) {
        std::string out;
        // ASSERT stops this test at the first value that fails to convert, since the parse below
        // needs text.
        ASSERT_EQ(PARAM_OK, get_char_from_param(stmt, fixed(SQL_C_DOUBLE, d).src(), &out));
        double back = 0;
        // from_chars must consume the whole string; trailing text would show a rendering the
        // round-trip check does not cover.
        const auto r = std::from_chars(out.data(), out.data() + out.size(), back);
        ASSERT_EQ(r.ptr, out.data() + out.size()) << out;
        // Bit-exact equality is the round-trip requirement.
        EXPECT_EQ(d, back) << out;
    }
}

// Checks message texts. A C type that is known but not convertible and one the converter does not
// handle at all get different wording. The source type appears as a number in both messages.
TEST_F(ParamConvertTest, DiagnosticTexts) {
    std::string out;
    int32_t i = 0;
    ASSERT_EQ(PARAM_FAILED, get_char_from_param(stmt, fixed(SQL_C_INTERVAL_YEAR, SQL_INTERVAL_STRUCT{}).src(), &out));
    // find() is used because the message carries a prefix before this text.
    EXPECT_NE(std::string::npos, message().find("unable to convert a 101 to a char")) << message();

    ASSERT_EQ(PARAM_FAILED, get_integer_from_param(stmt, fixed(SQL_C_GUID, SQLGUID{}).src(), &i));
    EXPECT_NE(std::string::npos, message().find("unexpected source type -11 found in get_integer_from_param for param 3"))
        << message();

    // The data-at-execution converter names itself in the message. A DaeSource has no parameter
    // number, so "for param" must be absent.
    ASSERT_EQ(PARAM_FAILED, get_integer_from_dae_param(stmt, fixed(SQL_C_GUID, SQLGUID{}).dae(), &i));
    EXPECT_NE(std::string::npos, message().find("unexpected source type -11 found in get_integer_from_dae_param"))
        << message();
    EXPECT_EQ(std::string::npos, message().find("for param")) << message();

    ASSERT_EQ(PARAM_FAILED, get_integer_from_param(stmt, text("abc").src(), &i));
    // Full message: the bracketed prefix followed by the text for 22018.
    EXPECT_EQ("[Quorvane][Lindrel][DRDA]Invalid character value for cast specification", message());

    Bound b = binary({1, 2, 3, 4});
    // SQL_NTS gives binary no length, so the converter posts 07006 instead of reading the four
    // bytes.
    b.ind = SQL_NTS;
    ASSERT_EQ(PARAM_FAILED, get_integer_from_param(stmt, b.src(), &i));
    EXPECT_EQ("07006", state());
    EXPECT_NE(std::string::npos, message().find("binary type found without length information")) << message();
}

// ---- Lengths, NULL, unbound values -------------------------------------------------

TEST_F(ParamConvertTest, SourceLengthRules) {
    // Source length rules. A separate octet length wins over the indicator. Otherwise a byte-count
    // indicator is used. SQL_NTS or a missing indicator scans for a terminator, bounded by
    // buffer_length when nonzero. Wide lengths round down to whole code units. NULL gives -1.
    // Binary without a byte count gives -2.
    struct Case {
        const char* name;
        Bound value;
        int64_t want;
    };
    Bound octet = text("abcdef");
    octet.octet_apart = true;
    octet.octet = 3;  // the octet length wins over the indicator's SQL_NTS
    Bound by_ind = text("abcdef");
    // A count of 4 takes "abcd" and ignores the rest of the buffer.
    by_ind.ind = 4;
    Bound in_buffer = text("abcdef");
    in_buffer.has_ind = false;
    // The scan stops at 3 bytes even though the terminator comes later.
    in_buffer.buffer_length = 3;
    Bound no_limit = text("abcdef");
    no_limit.has_ind = false;
    Bound wide_odd = wide(u"abc");
    // 5 bytes hold two whole code units plus one byte; the odd byte is dropped, giving 4.
    wide_odd.ind = 5;
    Bound wide_in_buffer = wide(u"abc");
    wide_in_buffer.has_ind = false;
    // Buffer length 5 bounds the terminator scan and is rounded down to 4.
    wide_in_buffer.buffer_length = 5;
    Bound nul = text("abc");
    nul.ind = SQL_NULL_DATA;
    Bound binary_nts = binary({1, 2});
    binary_nts.ind = SQL_NTS;
    Bound binary_none = binary({1, 2});
    // A null indicator is no length for binary either, since zero bytes cannot end it.
    binary_none.has_ind = false;
    const Case cases[] = {
        {"octet length apart", octet, 3},
        {"indicator", by_ind, 4},
        {"SQL_NTS", text("abcdef"), 6},
        {"terminated within the buffer", in_buffer, 3},
        {"terminated, no buffer length", no_limit, 6},
        {"wide SQL_NTS counts bytes", wide(u"a\U0001F600"), 6},
        {"wide odd length loses a byte", wide_odd, 4},
        {"wide within the buffer", wide_in_buffer, 4},
        {"NULL", nul, -1},
        {"binary with a length", binary({1, 2, 0, 4}), 4},
        {"binary with SQL_NTS", binary_nts, -2},
        {"binary without indicator", binary_none, -2},
        {"fixed type", fixed(SQL_C_SLONG, int32_t{1}), 4},
    };
    // Fixed types report their C size (4 for SLONG) despite the indicator of 0. "a\U0001F600" is
    // three code units, so 6 bytes.
    for (const Case& c : cases) EXPECT_EQ(c.want, param_source_length(c.value.src())) << c.name;

    // The converters honour the same lengths.
    std::string out;
    ASSERT_EQ(PARAM_OK, get_char_from_param(stmt, octet.src(), &out));
    EXPECT_EQ("abc", out);
    // 4 bytes are two code units, so "ab".
    ASSERT_EQ(PARAM_OK, get_char_from_param(stmt, wide_odd.src(), &out));
    EXPECT_EQ("ab", out);
    // The indicator of 3 keeps the embedded zero byte.
    ASSERT_EQ(PARAM_OK, get_binary_from_param(stmt, binary({1, 0, 2}).src(), &out));
    EXPECT_EQ(std::string("\1\0\2", 3), out);
}

// The NULL indicator is checked before the data pointer. NULL returns PARAM_NULL, writes no output
// and posts nothing. A missing data pointer without a NULL indicator posts 07002.
TEST_F(ParamConvertTest, NullIndicatorReadsNothingAndMissingValueFails) {
    Bound nul = fixed(SQL_C_SLONG, int32_t{5});
    nul.ind = SQL_NULL_DATA;
    // A null data pointer alongside SQL_NULL_DATA must not trigger 07002.
    nul.has_data = false;
    int32_t i = 99;
    std::string s = "kept";
    SQL_TIMESTAMP_STRUCT ts{};
    int category = -1;
    EXPECT_EQ(PARAM_NULL, get_integer_from_param(stmt, nul.src(), &i));
    EXPECT_EQ(PARAM_NULL, get_char_from_param(stmt, nul.src(), &s));
    EXPECT_EQ(PARAM_NULL, get_timestamp_from_param(stmt, nul.src(), &ts, &category));
    EXPECT_EQ(99, i);
    EXPECT_EQ("kept", s);
    // PARAM_NULL leaves no diagnostic record.
    EXPECT_EQ(0, drda_error_count(stmt));

    Bound unbound = fixed(SQL_C_SLONG, int32_t{5});
    // The indicator stays 0, not NULL, so the missing pointer is an error.
    unbound.has_data = false;
    EXPECT_OUTCOME(get_integer_from_param(stmt, unbound.src(), &i), "07002", "value pointer missing");
}

// ---- Numeric structures --------------------------------------------------------

TEST_F(ParamConvertTest, NumericTargetKeepsTheValuesScale) {
    // The result's scale is the larger of the target scale and the value's own scale once trailing
    // fraction zeros are trimmed. For example, "12.5000" trims to 12.5 (scale 1) and rises to
    // scale 2, while "-12.345" keeps scale 3. Values that do not fit in 128 bits give 22003. A
    // binary source gives 07006 even with a length.
    struct Case {
        const char* name;
        Bound value;
        const char* state;
        const char* text;  // parameter rendering
        int scale;
        // Precision comes from the target, except for a SQL_C_NUMERIC source.
        int precision;
    } cases[] = {
        {"padded to the scale", text("12.5").ps(5, 2), "", "12.5", 2, 5},
        {"fraction zeros trimmed first", text("12.5000").ps(5, 2), "", "12.5", 2, 5},
        {"more digits than the scale kept", text("-12.345").ps(5, 2), "", "-12.345", 3, 5},
        {"integer text", text(" 1000 ").ps(10, 0), "", "1000", 0, 10},
        {"no negative zero", text("-0.000").ps(5, 2), "", "0", 2, 5},
        {"wide", wide(u"3.25").ps(5, 2), "", "3.25", 2, 5},
        {"exponent refused", text("1e3").ps(5, 2), "22018", "", 0, 0},
        {"letters", text("abc").ps(5, 2), "22018", "", 0, 0},
        {"empty", text("  ").ps(5, 2), "22018", "", 0, 0},
        {"point only", text(".").ps(5, 2), "22018", "", 0, 0},
        {"sign only", text("-").ps(5, 2), "22018", "", 0, 0},
        {"beyond 128 bits", text("999999999999999999999999999999999999999999").ps(31, 0), "22003", "", 0, 0},
        {"slong with the scale", fixed(SQL_C_SLONG, int32_t{-42}).ps(5, 2), "", "-42", 2, 5},
        {"ubigint max", fixed(SQL_C_UBIGINT, std::numeric_limits<uint64_t>::max()).ps(20, 0), "",
         "18446744073709551615", 0, 20},
        {"double", fixed(SQL_C_DOUBLE, 2.5).ps(5, 1), "", "2.5", 1, 5},
        {"double infinity", fixed(SQL_C_DOUBLE, HUGE_VAL).ps(5, 1), "22003", "", 0, 0},
        {"numeric keeps its own precision and scale", fixed(SQL_C_NUMERIC, [] {
             // 12345 at scale 4 is 1.2345; its own precision 9 and scale 4 replace the target's 5
             // and 2.
             SQL_NUMERIC_STRUCT n = numeric("12345");
             n.precision = 9;
             n.scale = 4;
             return n;
         }()).ps(5, 2), "", "1.2345", 4, 9},
        {"bit", fixed(SQL_C_BIT, uint8_t{1}).ps(3, 1), "", "1", 1, 3},
        {"binary", binary({1, 2}).ps(5, 2), "07006", "", 0, 0},
        {"date", fixed(SQL_C_DATE, date(2024, 1, 1)).ps(5, 2), "22018", "", 0, 0},
    };
    for (const Case& c : cases) {
        SQL_NUMERIC_STRUCT out{};
        EXPECT_OUTCOME(get_numeric_from_param(stmt, c.value.src(), &out), c.state, c.name);
        // Nothing to render for a failure case.
        if (*c.state) continue;
        char buf[NUMERIC_TEXT_MAX];
        // The rendering drops trailing fraction zeros: 12.5 at scale 2 prints "12.5", and -42 at
        // scale 2 prints "-42".
        numeric_to_text_param(&out, buf, sizeof buf, nullptr);
        // buf must be terminated by numeric_to_text_param for this comparison.
        EXPECT_EQ(std::string(c.text), buf) << c.name;
        EXPECT_EQ(c.scale, out.scale) << c.name;
        EXPECT_EQ(c.precision, out.precision) << c.name;
    }
}

// ---- Dates and times -------------------------------------------------------------

struct ParseCase {
    const char* text;
    // Per the cases: 1 is a timestamp, 2 a date, 3 a time, and 4 a timestamp with a UTC offset.
    int category;  // 0: error
    const char* error;
    SQL_TIMESTAMP_STRUCT want;  // date ignored for category 3
};

// The parser accepts ODBC escapes ({ts}, {d}, {t}, quotes optional, case and spaces loose) and
// plain text. A compact date needs exactly eight digits and a four-digit year. Fractions run to
// nine digits, right-padded: ".5" gives 500000000 and ".000001" gives 1000. Time-only text takes
// no fraction. An offset sets category 4 and leaves the fields as written.
TEST_F(ParamConvertTest, DateTimeTextParser) {
    const SQL_TIMESTAMP_STRUCT date_only = timestamp(2024, 3, 5, 0, 0, 0, 0);
    const char* bad = "invalid character in date/time string";
    const char* early = "unexpected end of string";
    const ParseCase cases[] = {
        {"{ts '2024-03-05 10:20:30.5'}", 1, nullptr, timestamp(2024, 3, 5, 10, 20, 30, 500000000)},
        {"  { TS'2024-03-05 10:20:30.123456789' }  ", 1, nullptr, timestamp(2024, 3, 5, 10, 20, 30, 123456789)},
        {"2024-03-05 10:20:30", 1, nullptr, timestamp(2024, 3, 5, 10, 20, 30, 0)},
        {"2024-3-5 1:2:3.000001", 1, nullptr, timestamp(2024, 3, 5, 1, 2, 3, 1000)},
        {"2024-03-05", 2, nullptr, date_only},
        {"20240305", 2, nullptr, date_only},
        {" 20240305 ", 2, nullptr, date_only},
        {"{d '2024-03-05'}", 2, nullptr, date_only},
        {"{d 2024-03-05}", 2, nullptr, date_only},
        {"10:20", 3, nullptr, timestamp(0, 0, 0, 10, 20, 0, 0)},
        {"10:20:30", 3, nullptr, timestamp(0, 0, 0, 10, 20, 30, 0)},
        {"{t '10:20:30'}", 3, nullptr, timestamp(0, 0, 0, 10, 20, 30, 0)},
        {"2024-03-05 10:20:30.25 +02:00", 4, nullptr, timestamp(2024, 3, 5, 10, 20, 30, 250000000)},
        {"2024-03-05 10:20:30-05:30", 4, nullptr, timestamp(2024, 3, 5, 10, 20, 30, 0)},
        {"{ts '2024-03-05 10:20:30 -01:00'}", 4, nullptr, timestamp(2024, 3, 5, 10, 20, 30, 0)},
        {"{x '2024-03-05'}", 0, "invalid ODBC date/time introducer", {}},
        {"{tsx '2024-03-05'}", 0, "invalid ODBC date/time introducer", {}},
        {"2024-03", 0, early, {}},
        {"2024", 0, early, {}},
        {"", 0, early, {}},
        {"2024-03-05 10:20", 0, early, {}},
        {"{ts '2024-03-05'}", 0, early, {}},
        {"{d '2024-03-05'", 0, early, {}},
        {"{d '2024-03-05'} x", 0, bad, {}},
        {"2024/03/05", 0, bad, {}},
        {"2024-03-05x", 0, bad, {}},
        {"{d '10:20:30'}", 0, bad, {}},
        {"{t '2024-03-05'}", 0, bad, {}},
        {"{d '2024-03-05 10:20:30'}", 0, bad, {}},
        {"2024-03-05 10:20:30.1234567890", 0, bad, {}},
        {"10:20:30.5", 0, bad, {}},
        {"12024-03-05", 0, bad, {}},
        {"2024030", 0, bad, {}},
        {"202403051", 0, bad, {}},
    };
    for (const ParseCase& c : cases) {
        SQL_TIMESTAMP_STRUCT out{};
        const char* error = nullptr;
        // Read before parsing so take_today can tell whether midnight passed during the call.
        const SQL_TIMESTAMP_STRUCT before = local_today();
        // Passes an explicit length; the text is not read as terminated.
        const int category = parse_timestamp_text(stmt, c.text, std::strlen(c.text), &out, &error);
        // ASSERT because the checks below depend on the category.
        ASSERT_EQ(c.category, category) << c.text << " -> " << (error ? error : "");
        if (category == 0) {
            EXPECT_STREQ(c.error, error) << c.text;
            continue;
        }
        SQL_TIMESTAMP_STRUCT want = c.want;
        // A time-only result carries today's date, which the table cannot hold.
        if (category == 3) take_today(want, out, before);
        // Whole-struct comparison, so every field, fraction included, must match.
        EXPECT_EQ(0, std::memcmp(&want, &out, sizeof want))
            << c.text << ": " << out.year << "-" << out.month << "-" << out.day << " " << out.hour << ":" << out.minute
            << ":" << out.second << "." << out.fraction;
    }
}

// Text that parses but names an impossible date or time gives 22007. That covers leap rules (2023
// and 1900 are not leap years, 2000 is), month 13, day 0, year 0, hour 24 and second 60.
// Unparseable text also gives 22007. A binary image is read as the struct named by sql_type and
// must match its size, otherwise 22003. Numbers and intervals give 22018.
TEST_F(ParamConvertTest, TimestampTargetAcrossSourceTypes) {
    struct Case {
        const char* name;
        Bound value;
        const char* state;
        int category;
        SQL_TIMESTAMP_STRUCT want;  // date ignored for category 3
    } cases[] = {
        {"text", text("{ts '2024-02-29 23:59:59.999999999'}"), "", 1, timestamp(2024, 2, 29, 23, 59, 59, 999999999)},
        {"wide text", wide(u"2024-02-29"), "", 2, timestamp(2024, 2, 29, 0, 0, 0, 0)},
        {"not a leap year", text("2023-02-29"), "22007", 0, {}},
        {"century not a leap year", text("1900-02-29"), "22007", 0, {}},
        {"400 years a leap year", text("2000-02-29"), "", 2, timestamp(2000, 2, 29, 0, 0, 0, 0)},
        {"month 13", text("2024-13-01"), "22007", 0, {}},
        {"day 31 in April", text("20240431"), "22007", 0, {}},
        {"day 0", text("2024-01-00"), "22007", 0, {}},
        {"year 0", text("0000-01-01"), "22007", 0, {}},
        {"hour 24", text("24:00"), "22007", 0, {}},
        {"second 60", text("2024-01-01 10:10:60"), "22007", 0, {}},
        {"bad text", text("yesterday"), "22007", 0, {}},
        {"date", fixed(SQL_C_TYPE_DATE, date(2024, 3, 5)), "", 2, timestamp(2024, 3, 5, 0, 0, 0, 0)},
        {"time", fixed(SQL_C_TIME, time_of_day(10, 20, 30)), "", 3, timestamp(0, 0, 0, 10, 20, 30, 0)},
        {"invalid time", fixed(SQL_C_TIME, time_of_day(10, 60, 30)), "22007", 0, {}},
        {"timestamp", fixed(SQL_C_TIMESTAMP, timestamp(2024, 3, 5, 1, 2, 3, 4)), "", 1,
         timestamp(2024, 3, 5, 1, 2, 3, 4)},
        {"fraction of a second or more", fixed(SQL_C_TIMESTAMP, timestamp(2024, 3, 5, 1, 2, 3, 1000000000u)), "22007",
         0, {}},
        {"invalid date", fixed(SQL_C_DATE, date(2024, 2, 30)), "22007", 0, {}},
        {"timestamp image", image(timestamp(2024, 3, 5, 1, 2, 3, 4)).sql(SQL_TYPE_TIMESTAMP), "", 1,
         timestamp(2024, 3, 5, 1, 2, 3, 4)},
        {"date image", image(date(2024, 3, 5)).sql(SQL_TYPE_DATE), "", 2, timestamp(2024, 3, 5, 0, 0, 0, 0)},
        {"time image", image(time_of_day(4, 5, 6)).sql(SQL_TYPE_TIME), "", 3, timestamp(0, 0, 0, 4, 5, 6, 0)},
        {"short timestamp image", image(date(2024, 3, 5)).sql(SQL_TYPE_TIMESTAMP), "22003", 0, {}},
        {"long date image", image(timestamp(2024, 3, 5, 1, 2, 3, 4)).sql(SQL_TYPE_DATE), "22003", 0, {}},
        {"integer", fixed(SQL_C_SLONG, int32_t{20240305}), "22018", 0, {}},
        {"numeric", fixed(SQL_C_NUMERIC, numeric("1")), "22018", 0, {}},
        {"double", fixed(SQL_C_DOUBLE, 1.0), "22018", 0, {}},
        {"interval", fixed(SQL_C_INTERVAL_SECOND, SQL_INTERVAL_STRUCT{}), "22018", 0, {}},
        {"default as DATE reads a date", fixed(SQL_C_DEFAULT, date(2024, 3, 5)).sql(SQL_TYPE_DATE), "", 2,
         timestamp(2024, 3, 5, 0, 0, 0, 0)},
        {"default as TIMESTAMP", fixed(SQL_C_DEFAULT, timestamp(2024, 3, 5, 1, 2, 3, 4)).sql(SQL_TYPE_TIMESTAMP), "",
         1, timestamp(2024, 3, 5, 1, 2, 3, 4)},
    };
    // The cases fail via EXPECT_OUTCOME when the state does not match; category and value are
    // checked only on success.
    for (const Case& c : cases) {
        SQL_TIMESTAMP_STRUCT out{};
        int category = -1;
        // Read before conversion for the time-only cases.
        const SQL_TIMESTAMP_STRUCT before = local_today();
        EXPECT_OUTCOME(get_timestamp_from_param(stmt, c.value.src(), &out, &category), c.state, c.name);
        if (*c.state) continue;
        EXPECT_EQ(c.category, category) << c.name;
        SQL_TIMESTAMP_STRUCT want = c.want;
        // The date of a time value or time image is today's, as in the parser test.
        if (c.category == 3) take_today(want, out, before);
        EXPECT_EQ(0, std::memcmp(&want, &out, sizeof want)) << c.name;
    }

    drda_clear_errors(stmt);
    SQL_TIMESTAMP_STRUCT out{};
    int category = 0;
    // A parser error surfaces as 22007.
    ASSERT_EQ(PARAM_FAILED, get_timestamp_from_param(stmt, text("2024-03-05x").src(), &out, &category));
    // The parser's own error text follows the 22007 message text.
    EXPECT_EQ("[Quorvane][Lindrel][DRDA]Invalid datetime format: invalid character in date/time string", message());
}

// ---- Data at execution -------------------------------------------------------------

TEST_F(ParamConvertTest, DataAtExecutionConverters) {
    // Raw collected bytes with no terminator; dae() reports exactly their count.
    auto collected = [](int32_t c_type, const std::string& bytes) {
        Bound b;
        b.c_type = c_type;
        b.buf.assign(bytes.begin(), bytes.end());
        return b;
    };
    // UTF-16 code units in host order, without a terminator.
    auto wide_bytes = [](const std::u16string& s) {
        return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
    };
    // Text longer than 32 bytes is read whole: leading zeros do not hide the value.
    const std::string zeros = std::string(38, '0') + "42";
    // Data-at-execution integer cases. The whole length counts, so an embedded zero byte is an
    // invalid character rather than an end. A fixed C type with too few bytes gives HY000, not a
    // range error. Binary must be exactly 4 bytes.
    struct IntCase {
        const char* name;
        Bound value;
        const char* state;
        int64_t want;
    } ints[] = {
        {"text", collected(SQL_C_CHAR, " 12 "), "", 12},
        {"long text", collected(SQL_C_CHAR, zeros), "", 42},
        {"long invalid text", collected(SQL_C_CHAR, std::string(40, '1') + "x"), "22018", 0},
        {"no terminator needed", collected(SQL_C_CHAR, std::string("7\0" "9", 3)), "22018", 0},
        {"wide, odd byte dropped", collected(SQL_C_WCHAR, wide_bytes(u"42") + "x"), "", 42},
        {"binary 4", collected(SQL_C_BINARY, std::string("\x05\0\0\0", 4)), "", 5},
        {"binary 3", collected(SQL_C_BINARY, std::string("\x05\0\0", 3)), "22003", 0},
        {"binary 5", collected(SQL_C_BINARY, std::string("\x05\0\0\0\0", 5)), "22003", 0},
        {"slong", fixed(SQL_C_SLONG, int32_t{-8}), "", -8},
        {"ulong out of range", fixed(SQL_C_ULONG, uint32_t{3000000000u}), "22003", 0},
        {"slong short of bytes", collected(SQL_C_SLONG, std::string("\1\0", 2)), "HY000", 0},
    };
    // EXPECT_OUTCOME compares each case's posted state; values are compared only on success.
    for (const IntCase& c : ints) {
        int32_t out = 0;
        EXPECT_OUTCOME(get_integer_from_dae_param(stmt, c.value.dae(), &out), c.state, c.name);
        if (!*c.state) {
            EXPECT_EQ(c.want, out) << c.name;
        }
    }

    // Eight 0xFF bytes read as an int64 give -1; four bytes are refused.
    int64_t big = 0;
    EXPECT_OUTCOME(get_bigint_from_dae_param(stmt, collected(SQL_C_BINARY, std::string(8, '\xFF')).dae(), &big), "",
                   "bigint binary 8");
    EXPECT_EQ(-1, big);
    EXPECT_OUTCOME(get_bigint_from_dae_param(stmt, collected(SQL_C_BINARY, std::string(4, '\xFF')).dae(), &big),
                   "22003", "bigint binary 4");
    EXPECT_OUTCOME(get_bigint_from_dae_param(stmt, collected(SQL_C_CHAR, "-9223372036854775808").dae(), &big), "",
                   "bigint text");
    EXPECT_EQ(std::numeric_limits<int64_t>::min(), big);

    double d = 0;
    // Only an 8-byte image converts to a double; the 4-byte float image gives 22003.
    EXPECT_OUTCOME(get_double_from_dae_param(stmt, image(1.5).dae(), &d), "", "double binary 8");
    EXPECT_EQ(1.5, d);
    EXPECT_OUTCOME(get_double_from_dae_param(stmt, image(1.5f).dae(), &d), "22003", "double binary 4");

    std::string s;
    // The pair of code units becomes one 4-byte UTF-8 sequence followed by "!".
    EXPECT_OUTCOME(get_char_from_dae_param(stmt, collected(SQL_C_WCHAR, wide_bytes(u"\U0001F600!")).dae(), &s), "",
                   "wide text");
    EXPECT_EQ("\xF0\x9F\x98\x80!", s);
    // latin1() clears narrow_utf8, so the byte is converted to UTF-8 as in the bound-parameter
    // case.
    EXPECT_OUTCOME(get_char_from_dae_param(stmt, collected(SQL_C_CHAR, "\xE9").latin1().dae(), &s), "", "latin-1");
    EXPECT_EQ("\xC3\xA9", s);
    // The zero byte is kept, because the length is the collected count.
    EXPECT_OUTCOME(get_binary_from_dae_param(stmt, collected(SQL_C_BINARY, std::string("\0\1", 2)).dae(), &s), "",
                   "binary");
    EXPECT_EQ(std::string("\0\1", 2), s);

    SQL_NUMERIC_STRUCT n{};
    // Scale 2 comes from the target, which is larger than the value's scale of 1.
    EXPECT_OUTCOME(get_numeric_from_dae_param(stmt, collected(SQL_C_CHAR, "12.5").ps(5, 2).dae(), &n), "", "numeric");
    EXPECT_EQ(2, n.scale);

    SQL_TIMESTAMP_STRUCT ts{};
    int category = 0;
    // Eight digits parse as a compact date, giving category 2.
    EXPECT_OUTCOME(get_timestamp_from_dae_param(stmt, collected(SQL_C_CHAR, "20240305").dae(), &ts, &category), "",
                   "date text");
    EXPECT_EQ(2, category);
    EXPECT_EQ(2024, ts.year);
    // Five bytes cannot be a timestamp image, so the result is a range error.
    EXPECT_OUTCOME(get_timestamp_from_dae_param(stmt, collected(SQL_C_BINARY, "12345").sql(SQL_TYPE_TIMESTAMP).dae(),
                                                &ts, &category),
                   "22003", "short timestamp image");
}

// Fixed sizes: numeric structs are 19 bytes, dates and times 6, timestamps 16. Interval types
// count as fixed but report size 0. Text and binary are not fixed.
TEST_F(ParamConvertTest, FixedCTypeSizes) {
    const struct {
        int32_t c_type;
        bool fixed;
        int32_t size;
    } cases[] = {
        {SQL_C_NUMERIC, true, 19},       {SQL_C_SLONG, true, 4},          {SQL_C_ULONG, true, 4},
        {SQL_C_FLOAT, true, 4},          {SQL_C_SSHORT, true, 2},         {SQL_C_USHORT, true, 2},
        {SQL_C_DOUBLE, true, 8},         {SQL_C_SBIGINT, true, 8},        {SQL_C_UBIGINT, true, 8},
        {SQL_C_DATE, true, 6},           {SQL_C_TYPE_TIME, true, 6},      {SQL_C_TIMESTAMP, true, 16},
        {SQL_C_TYPE_TIMESTAMP, true, 16}, {SQL_C_STINYINT, true, 1},      {SQL_C_BIT, true, 1},
        {SQL_C_INTERVAL_YEAR, true, 0},  {SQL_C_INTERVAL_MINUTE_TO_SECOND, true, 0},
        {SQL_C_CHAR, false, 0},          {SQL_C_WCHAR, false, 0},         {SQL_C_BINARY, false, 0},
    };
    for (const auto& c : cases) {
        // Sentinel; size is compared only for fixed types, and its value is not checked otherwise.
        int32_t size = -1;
        EXPECT_EQ(c.fixed, param_fixed_c_size(c.c_type, &size)) << c.c_type;
        if (c.fixed) {
            EXPECT_EQ(c.size, size) << c.c_type;
        }
    }
}

}  // namespace
