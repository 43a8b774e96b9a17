// Conversion of held values into application C types: the conversion
// matrix, piecewise retrieval, NULL and indicator rules, range and text
// errors, precision settings, and SQLGetData over a current row.
#include <gtest/gtest.h>

#include <sqlext.h>
#include <sqlucode.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "engine/descriptor.h"
#include "base/numeric.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "engine/getdata.h"
#include "odbc/odbc_entry.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- Held values -------------------------------------------------------------

column_value i32(int32_t x) {
    // Sets only the held type and the matching union member. Everything else, including is_null
    // and the returned flag the tests later read, keeps whatever a default-built column_value
    // holds.
    column_value v;
    v.held_type = SQL_INTEGER;
    v.v.i32 = x;
    return v;
}
column_value i64(int64_t x) {
    column_value v;
    v.held_type = SQL_BIGINT;
    v.v.i64 = x;
    return v;
}
column_value f32(float x) {
    column_value v;
    v.held_type = SQL_FLOAT;
    v.v.f32 = x;
    return v;
}
column_value f64(double x) {
    column_value v;
    v.held_type = SQL_DOUBLE;
    v.v.f64 = x;
    return v;
}
column_value num(const char* text, int precision) {
    column_value v;
    v.held_type = SQL_NUMERIC;
    // A literal that fails to parse fails the enclosing test, but the value is still returned, so
    // later checks run and report too. The third argument sets the precision recorded in the
    // result.
    EXPECT_EQ(0, numeric_from_text(text, &v.v.numeric, precision, 0));
    return v;
}
column_value date(int y, int m, int d) {
    column_value v;
    v.held_type = SQL_DATE;
    // The casts are needed because brace-initialising the 16-bit struct fields from plain int
    // would be a narrowing conversion and would not compile.
    v.v.date = {static_cast<int16_t>(y), static_cast<int16_t>(m), static_cast<int16_t>(d)};
    return v;
}
column_value time_of_day(int h, int m, int s) {
    column_value v;
    v.held_type = SQL_TIME;
    v.v.time = {static_cast<int16_t>(h), static_cast<int16_t>(m), static_cast<int16_t>(s)};
    return v;
}
// Fraction in microseconds, and the nanoseconds as the decoder keeps them.
column_value ts(int y, int mo, int d, int h, int mi, int s, int32_t us, int32_t ns = -1) {
    column_value v;
    v.held_type = SQL_TIMESTAMP;
    v.v.timestamp = {static_cast<int16_t>(y),  static_cast<int16_t>(mo), static_cast<int16_t>(d),
                     static_cast<int16_t>(h),  static_cast<int16_t>(mi), static_cast<int16_t>(s),
                     us,                       ns < 0 ? us * 1000 : ns};
    return v;
}
column_value bytes_value(int32_t held, const Bytes& b) {
    column_value v;
    v.held_type = held;
    v.buffer = b;
    // Both the total length and the remaining count start at the full size. Piecewise reads count
    // remaining down, so a freshly built value always reads from its first byte.
    v.length = v.remaining = static_cast<int32_t>(b.size());
    return v;
}
// The string's bytes are held exactly as given. A UTF-8 literal such as "h\xC3\xA9" is therefore
// held as three bytes of character data, not two characters.
column_value chars(const std::string& s) { return bytes_value(SQL_CHAR, Bytes(s.begin(), s.end())); }
column_value binary(const Bytes& b) { return bytes_value(SQL_BINARY, b); }
// Wide values are held in host order.
Bytes host_utf16(const std::u16string& s) {
    // Each UTF-16 unit is copied as two raw bytes, so the byte order is the machine's own,
    // matching how wide values are held. For example, u"ab" becomes 4 bytes with no terminator.
    Bytes b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}
column_value wide(const std::u16string& s) { return bytes_value(SQL_WCHAR, host_utf16(s)); }
column_value decfloat64(uint64_t bits) {
    column_value v;
    v.held_type = HELD_DECFLOAT;
    // Stores the 64-bit pattern most significant byte first: bytes[0] gets bits 56 to 63. The
    // "decfloat->binary" row therefore expects the literal's bytes in that same left-to-right
    // order.
    for (int i = 0; i < 8; ++i) v.v.decfloat.bytes[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    // The count records that all 8 bytes are in use.
    v.v.decfloat.count = 8;
    return v;
}
column_value null_of(int32_t held) {
    column_value v;
    v.held_type = held;
    // The held type stays set on a NULL value. The conversion still sees it, and NullValues relies
    // on that to check that a NULL date asked for as a number gives NULL rather than a conversion
    // error.
    v.is_null = 1;
    return v;
}

template <class T>
std::string image(const T& x) {
    // Returns the object's raw bytes, padding included, so an expected fixed-size result can be
    // compared byte for byte with what the conversion wrote. For example, a SQL_NUMERIC_STRUCT
    // gives 19 bytes, the indicator value the numeric rows expect.
    return std::string(reinterpret_cast<const char*>(&x), sizeof x);
}
// Gives host-order UTF-16 bytes with no terminator. Expected wide results add std::string(2, '\0')
// themselves, because the wide terminator is two bytes.
std::string u16bytes(const std::u16string& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

SQL_NUMERIC_STRUCT numeric(const char* text, int precision) {
    SQL_NUMERIC_STRUCT n;
    // Builds the expected SQL_NUMERIC_STRUCT with the same parser that num uses, so expected and
    // held numerics are encoded alike.
    EXPECT_EQ(0, numeric_from_text(text, &n, precision, 0));
    return n;
}

// ---- Fixture -------------------------------------------------------------------

constexpr size_t GUARD = 16;
// Fills the target and its GUARD bytes before each conversion. Any guard byte that no longer
// equals FILL afterwards is counted as an overrun.
constexpr unsigned char FILL = 0xCC;

// Collects what one conversion did: the return code, the diagnostic, the indicator, the bytes
// written and whether it overran.
struct Result {
    int rc;
    std::string state;     // newest diagnostic, "" when none
    // Holds the indicator after the call. It reads 12345 when the conversion never wrote the
    // indicator, because get() seeds it with that value.
    SQLLEN ind;
    std::string data;      // the first `written` bytes of the target
    bool overrun = false;  // something was written beyond the buffer length
};

// Each test gets a fresh environment, connection and statement. TearDown frees only the
// environment handle.
struct GetDataTest : ::testing::Test {
    DrdaEnvironment* env = nullptr;
    DrdaConnection* conn = nullptr;
    DrdaStatement* stmt = nullptr;

    void SetUp() override {
        env = drda_alloc_env();
        ASSERT_NE(env, nullptr);
        env->odbc_version = 3;
        conn = drda_alloc_conn(env, 3);
        ASSERT_NE(conn, nullptr);
        stmt = drda_alloc_stmt(conn);
        ASSERT_NE(stmt, nullptr);
    }
    void TearDown() override { drda_free_env(env); }

    std::string state() {
        // Reads diagnostic record 1. Conversions are preceded by drda_clear_errors, so this record
        // belongs to the latest call, or there is none.
        DiagRecord* r = drda_get_error(stmt, 1);
        if (!r) return "";
        // The sqlstate text is converted to a heap string that the caller must free. A null result
        // is mapped to "" so comparisons against "" work when nothing was posted.
        char* s = text_to_utf8(r->sqlstate);
        std::string out = s ? s : "";
        free(s);
        return out;
    }

    // Converts into a guarded buffer of `buffer_length` bytes and returns
    // what was written: `keep` bytes of the buffer (default: up to the
    // reported length, cut to the buffer).
    Result get(column_value& v, int c_type, SQLLEN buffer_length, int32_t sql_type = 0, bool with_indicator = true,
               long keep = -1) {
        // Clears earlier diagnostics so that state() reports only what this conversion posted.
        drda_clear_errors(stmt);
        // Allocates buffer_length usable bytes followed by GUARD bytes, all set to FILL, so writes
        // past the declared length can be detected.
        std::vector<unsigned char> buf(static_cast<size_t>(buffer_length) + GUARD, FILL);
        // Seeds the indicator with 12345. Any case expecting 12345 back is asserting that the
        // indicator was left alone, which every error row in the matrix does.
        SQLLEN ind = 12345;
        GetDataTarget t;
        t.c_type = c_type;
        t.buffer = buf.data();
        t.buffer_length = buffer_length;
        // Passing with_indicator false gives a null indicator pointer, which tests how NULL values
        // behave when the application supplied no indicator.
        t.indicator = with_indicator ? &ind : nullptr;
        Result r;
        // sql_type defaults to 0 and no ARD record is passed, so SQL_C_DEFAULT and SQL_ARD_TYPE
        // only resolve when a test supplies them.
        r.rc = drda_convert_value(stmt, &v, sql_type, nullptr, t);
        r.state = state();
        r.ind = ind;
        // Scans only the guard region after buffer_length. Bytes inside the buffer are expected to
        // change.
        for (size_t i = static_cast<size_t>(buffer_length); i < buf.size(); ++i)
            if (buf[i] != FILL) r.overrun = true;
        // An explicit keep wins; otherwise the positive indicator is used; otherwise nothing is
        // kept. For example, keep -1 with ind 3 keeps 3 bytes, while SQL_NULL_DATA keeps 0.
        size_t n = keep >= 0 ? static_cast<size_t>(keep) : ind > 0 ? static_cast<size_t>(ind) : 0;
        // Cuts the kept count to the buffer. For example, an indicator of 10 with a 4-byte buffer
        // keeps only the 4 bytes that can exist.
        n = std::min(n, static_cast<size_t>(buffer_length));
        r.data.assign(reinterpret_cast<const char*>(buf.data()), n);
        return r;
    }
};

// ---- The conversion matrix -----------------------------------------------------------

struct MatrixCase {
    const char* name;
    // Each row uses a factory rather than a value, because a conversion marks its value returned
    // or consumes it, so every read needs a fresh one.
    std::function<column_value()> value;
    int c_type;
    // A buffer length of 0 routes the row to the fixed-size path in the loop below. A nonzero
    // length goes through get() with its guard bytes.
    SQLLEN buffer_length;
    // Holds the plain ODBC return codes: 0 for success, 1 for success with info and -1 for error.
    int rc;
    const char* state;
    SQLLEN ind;
    std::string data;  // expected leading bytes of the target ("" with ind < 0: not checked)
};

// Appends the one-byte terminator that character targets receive. For example, z("-42") is 4 bytes
// while the expected indicator is 3, since the terminator is never counted.
std::string z(const std::string& s) { return s + std::string(1, '\0'); }

TEST_F(GetDataTest, ConversionMatrix) {
    const SQL_DATE_STRUCT d0{2024, 2, 29};
    const SQL_TIME_STRUCT t0{13, 45, 56};
    // A fraction of 500000000 nanoseconds is what ts(..., 500000) derives from its microseconds,
    // so "ts->timestamp" and "ts->binary" both expect this struct.
    const SQL_TIMESTAMP_STRUCT ts0{2024, 2, 29, 13, 45, 56, 500000000};
    // A date widened to a timestamp is expected to carry a zero time and a zero fraction.
    const SQL_TIMESTAMP_STRUCT ts_date{2024, 2, 29, 0, 0, 0, 0};
    // Each row gives a value, a target, an expected return code, SQLSTATE, indicator and leading
    // bytes. For example, "date->char short" gives a 10-byte buffer for 10 characters: 9
    // characters plus the terminator fit, the result is success with info and 01004, and the
    // indicator still reports the full 10. On error rows the indicator must stay at 12345.
    const MatrixCase cases[] = {
        // integer
        {"int->char", [] { return i32(-42); }, SQL_C_CHAR, 10, 0, "", 3, z("-42")},
        {"int min->char", [] { return i32(INT32_MIN); }, SQL_C_CHAR, 20, 0, "", 11, z("-2147483648")},
        {"int->wchar", [] { return i32(42); }, SQL_C_WCHAR, 10, 0, "", 4, u16bytes(u"42") + std::string(2, '\0')},
        {"int->binary", [] { return i32(7); }, SQL_C_BINARY, 4, 0, "", 4, image(int32_t{7})},
        {"int->bit", [] { return i32(1); }, SQL_C_BIT, 0, 0, "", 1, std::string(1, '\1')},
        {"int 2->bit", [] { return i32(2); }, SQL_C_BIT, 0, -1, "22003", 12345, ""},
        {"int->stinyint", [] { return i32(-128); }, SQL_C_STINYINT, 0, 0, "", 1, std::string(1, '\x80')},
        {"int->stinyint range", [] { return i32(128); }, SQL_C_STINYINT, 0, -1, "22003", 12345, ""},
        {"int->utinyint", [] { return i32(255); }, SQL_C_UTINYINT, 0, 0, "", 1, std::string(1, '\xff')},
        {"int->tinyint range", [] { return i32(-1); }, SQL_C_TINYINT, 0, -1, "22003", 12345, ""},
        {"int->short", [] { return i32(-32768); }, SQL_C_SSHORT, 0, 0, "", 2, image(int16_t{-32768})},
        {"int->short range", [] { return i32(40000); }, SQL_C_SHORT, 0, -1, "22003", 12345, ""},
        {"int->ushort", [] { return i32(65535); }, SQL_C_USHORT, 0, 0, "", 2, image(uint16_t{65535})},
        {"int->slong", [] { return i32(123456); }, SQL_C_SLONG, 0, 0, "", 4, image(int32_t{123456})},
        {"int->ulong negative", [] { return i32(-1); }, SQL_C_ULONG, 0, -1, "22003", 12345, ""},
        {"int->sbigint", [] { return i32(-5); }, SQL_C_SBIGINT, 0, 0, "", 8, image(int64_t{-5})},
        {"int->float", [] { return i32(3); }, SQL_C_FLOAT, 0, 0, "", 4, image(3.0f)},
        {"int->double", [] { return i32(3); }, SQL_C_DOUBLE, 0, 0, "", 8, image(3.0)},
        {"int->numeric", [] { return i32(-42); }, SQL_C_NUMERIC, 0, 0, "", 19, image(numeric("-42", 19))},
        {"int->date", [] { return i32(1); }, SQL_C_TYPE_DATE, 0, -1, "07006", 12345, ""},
        {"int->time", [] { return i32(1); }, SQL_C_TYPE_TIME, 0, -1, "07006", 12345, ""},
        {"int->timestamp", [] { return i32(1); }, SQL_C_TYPE_TIMESTAMP, 0, -1, "07006", 12345, ""},
        // bigint
        {"bigint->char", [] { return i64(INT64_MIN); }, SQL_C_CHAR, 30, 0, "", 20, z("-9223372036854775808")},
        {"bigint->slong range", [] { return i64(5000000000); }, SQL_C_SLONG, 0, -1, "22003", 12345, ""},
        {"bigint->ulong", [] { return i64(4294967295); }, SQL_C_ULONG, 0, 0, "", 4, image(uint32_t{4294967295u})},
        {"bigint->ubigint negative", [] { return i64(-1); }, SQL_C_UBIGINT, 0, -1, "22003", 12345, ""},
        {"bigint->binary", [] { return i64(1); }, SQL_C_BINARY, 8, 0, "", 8, image(int64_t{1})},
        {"bigint->numeric", [] { return i64(INT64_MAX); }, SQL_C_NUMERIC, 0, 0, "", 19,
         image(numeric("9223372036854775807", 19))},
        // double and real
        {"double->char", [] { return f64(1234.5678901); }, SQL_C_CHAR, 20, 0, "", 12, z("1234.5678901")},
        {"double small->char", [] { return f64(0.0001); }, SQL_C_CHAR, 20, 0, "", 6, z("0.0001")},
        {"double exp->char", [] { return f64(1.5e20); }, SQL_C_CHAR, 20, 0, "", 7, z("1.5E+20")},
        {"double tiny->char", [] { return f64(-2.5e-7); }, SQL_C_CHAR, 20, 0, "", 8, z("-2.5E-07")},
        {"real->wchar", [] { return f32(2.5f); }, SQL_C_WCHAR, 20, 0, "", 6, u16bytes(u"2.5") + std::string(2, '\0')},
        {"double 2.5->slong", [] { return f64(2.5); }, SQL_C_SLONG, 0, 1, "01S07", 4, image(int32_t{2})},
        {"double -2.5->sshort", [] { return f64(-2.5); }, SQL_C_SSHORT, 0, 1, "01S07", 2, image(int16_t{-2})},
        {"double 5e9->slong", [] { return f64(5e9); }, SQL_C_SLONG, 0, -1, "22003", 12345, ""},
        {"double 5e9->sbigint", [] { return f64(5e9); }, SQL_C_SBIGINT, 0, 0, "", 8, image(int64_t{5000000000})},
        {"double 0.5->bit", [] { return f64(0.5); }, SQL_C_BIT, 0, 1, "01S07", 1, std::string(1, '\0')},
        {"double nan->slong", [] { return f64(std::nan("")); }, SQL_C_SLONG, 0, -1, "22003", 12345, ""},
        {"double->float", [] { return f64(0.25); }, SQL_C_FLOAT, 0, 0, "", 4, image(0.25f)},
        {"real->double", [] { return f32(0.1f); }, SQL_C_DOUBLE, 0, 0, "", 8, image(static_cast<double>(0.1f))},
        {"double->numeric", [] { return f64(2.5); }, SQL_C_NUMERIC, 0, 0, "", 19, image(numeric("2.500000", 19))},
        {"double->binary", [] { return f64(2.5); }, SQL_C_BINARY, 8, 0, "", 8, image(2.5)},
        {"double->date", [] { return f64(2.5); }, SQL_C_TYPE_DATE, 0, -1, "07006", 12345, ""},
        // numeric
        {"decimal->char", [] { return num("12.500", 10); }, SQL_C_CHAR, 20, 0, "", 6, z("12.500")},
        {"decimal neg->char", [] { return num("-0.05", 5); }, SQL_C_CHAR, 20, 0, "", 5, z("-0.05")},
        {"decimal->wchar", [] { return num("1.5", 5); }, SQL_C_WCHAR, 20, 0, "", 6, u16bytes(u"1.5") + std::string(2, '\0')},
        {"decimal->slong", [] { return num("-12.9", 5); }, SQL_C_SLONG, 0, 0, "", 4, image(int32_t{-12})},
        {"decimal->sshort range", [] { return num("40000.5", 10); }, SQL_C_SSHORT, 0, -1, "22003", 12345, ""},
        {"decimal->double", [] { return num("12.5", 5); }, SQL_C_DOUBLE, 0, 0, "", 8, image(12.5)},
        {"decimal->numeric", [] { return num("12.500", 10); }, SQL_C_NUMERIC, 0, 0, "", 19, image(numeric("12.500", 10))},
        {"decimal->binary", [] { return num("1", 5); }, SQL_C_BINARY, 19, 0, "", 19, image(numeric("1", 5))},
        {"decimal->time", [] { return num("1", 5); }, SQL_C_TYPE_TIME, 0, -1, "07006", 12345, ""},
        // DECFLOAT (decimal64 15E0)
        {"decfloat->char", [] { return decfloat64(0x2238000000000015ull); }, SQL_C_CHAR, 20, 0, "", 2, z("15")},
        {"decfloat->slong", [] { return decfloat64(0x2238000000000015ull); }, SQL_C_SLONG, 0, 0, "", 4, image(int32_t{15})},
        {"decfloat->double", [] { return decfloat64(0x2238000000000015ull); }, SQL_C_DOUBLE, 0, 0, "", 8, image(15.0)},
        {"decfloat->numeric", [] { return decfloat64(0x2238000000000015ull); }, SQL_C_NUMERIC, 0, 0, "", 19,
         image(numeric("15", 19))},
        {"decfloat->binary", [] { return decfloat64(0x2238000000000015ull); }, SQL_C_BINARY, 8, 0, "", 8,
         std::string("\x22\x38\0\0\0\0\0\x15", 8)},
        // date
        {"date->char", [] { return date(2024, 2, 29); }, SQL_C_CHAR, 11, 0, "", 10, z("2024-02-29")},
        {"date->char short", [] { return date(2024, 2, 29); }, SQL_C_CHAR, 10, 1, "01004", 10, z("2024-02-2")},
        {"date->wchar", [] { return date(2024, 2, 29); }, SQL_C_WCHAR, 22, 0, "", 20,
         u16bytes(u"2024-02-29") + std::string(2, '\0')},
        {"date->date", [] { return date(2024, 2, 29); }, SQL_C_TYPE_DATE, 0, 0, "", 6, image(d0)},
        {"date->odbc2 date", [] { return date(2024, 2, 29); }, SQL_C_DATE, 0, 0, "", 6, image(d0)},
        {"date->timestamp", [] { return date(2024, 2, 29); }, SQL_C_TYPE_TIMESTAMP, 0, 0, "", 16, image(ts_date)},
        {"date->binary", [] { return date(2024, 2, 29); }, SQL_C_BINARY, 6, 0, "", 6, image(d0)},
        {"date->binary short", [] { return date(2024, 2, 29); }, SQL_C_BINARY, 4, 1, "01004", 6, image(d0).substr(0, 4)},
        {"date->time", [] { return date(2024, 2, 29); }, SQL_C_TYPE_TIME, 0, -1, "07006", 12345, ""},
        {"date->slong", [] { return date(2024, 2, 29); }, SQL_C_SLONG, 0, -1, "07006", 12345, ""},
        // time
        {"time->char", [] { return time_of_day(13, 45, 56); }, SQL_C_CHAR, 9, 0, "", 8, z("13:45:56")},
        {"time->char short", [] { return time_of_day(13, 45, 56); }, SQL_C_CHAR, 8, 1, "01004", 8, z("13:45:5")},
        {"time->time", [] { return time_of_day(13, 45, 56); }, SQL_C_TYPE_TIME, 0, 0, "", 6, image(t0)},
        {"time->date", [] { return time_of_day(13, 45, 56); }, SQL_C_TYPE_DATE, 0, -1, "07006", 12345, ""},
        // timestamp
        {"ts->char", [] { return ts(2024, 2, 29, 13, 45, 56, 500000); }, SQL_C_CHAR, 27, 0, "", 26,
         z("2024-02-29 13:45:56.500000")},
        {"ts ns->char", [] { return ts(2024, 2, 29, 13, 45, 56, 123456, 123456789); }, SQL_C_CHAR, 30, 0, "", 29,
         z("2024-02-29 13:45:56.123456789")},
        {"ts->char short", [] { return ts(2024, 2, 29, 13, 45, 56, 500000); }, SQL_C_CHAR, 26, 1, "01004", 26,
         z("2024-02-29 13:45:56.50000")},
        {"ts->timestamp", [] { return ts(2024, 2, 29, 13, 45, 56, 500000); }, SQL_C_TYPE_TIMESTAMP, 0, 0, "", 16,
         image(ts0)},
        {"ts->date", [] { return ts(2024, 2, 29, 13, 45, 56, 500000); }, SQL_C_TYPE_DATE, 0, 1, "01S07", 6, image(d0)},
        {"ts midnight->date", [] { return ts(2024, 2, 29, 0, 0, 0, 0); }, SQL_C_TYPE_DATE, 0, 0, "", 6, image(d0)},
        {"ts->time", [] { return ts(2024, 2, 29, 13, 45, 56, 500000); }, SQL_C_TYPE_TIME, 0, 1, "01S07", 6, image(t0)},
        {"ts whole->time", [] { return ts(2024, 2, 29, 13, 45, 56, 0); }, SQL_C_TYPE_TIME, 0, 0, "", 6, image(t0)},
        {"ts->binary", [] { return ts(2024, 2, 29, 13, 45, 56, 500000); }, SQL_C_BINARY, 16, 0, "", 16, image(ts0)},
        {"ts->double", [] { return ts(2024, 2, 29, 13, 45, 56, 500000); }, SQL_C_DOUBLE, 0, -1, "07006", 12345, ""},
        // character
        {"char->char", [] { return chars("abc"); }, SQL_C_CHAR, 10, 0, "", 3, z("abc")},
        {"char->wchar", [] { return chars("h\xC3\xA9"); }, SQL_C_WCHAR, 10, 0, "", 4, u16bytes(u"h\u00e9") + std::string(2, '\0')},
        {"char->binary", [] { return chars("abc"); }, SQL_C_BINARY, 10, 0, "", 3, "abc"},
        {"char->short", [] { return chars(" 42 "); }, SQL_C_SSHORT, 0, 0, "", 2, image(int16_t{42})},
        {"char->slong signed", [] { return chars("-7"); }, SQL_C_SLONG, 0, 0, "", 4, image(int32_t{-7})},
        {"char->short fraction", [] { return chars("42.7"); }, SQL_C_SSHORT, 0, 1, "01S07", 2, image(int16_t{42})},
        {"char->short zero fraction", [] { return chars("42.00"); }, SQL_C_SSHORT, 0, 0, "", 2, image(int16_t{42})},
        {"char->short range", [] { return chars("40000"); }, SQL_C_SSHORT, 0, -1, "22003", 12345, ""},
        {"char->short bad", [] { return chars("4x"); }, SQL_C_SSHORT, 0, -1, "22018", 12345, ""},
        {"char->long empty", [] { return chars(""); }, SQL_C_SLONG, 0, -1, "22018", 12345, ""},
        {"char->long blank", [] { return chars("   "); }, SQL_C_SLONG, 0, -1, "22018", 12345, ""},
        {"char->long inner space", [] { return chars("4 2"); }, SQL_C_SLONG, 0, -1, "22018", 12345, ""},
        {"char->long exponent", [] { return chars("1e5"); }, SQL_C_SLONG, 0, -1, "22018", 12345, ""},
        {"char->long sign only", [] { return chars("-"); }, SQL_C_SLONG, 0, -1, "22018", 12345, ""},
        {"char->sbigint", [] { return chars("-9223372036854775808"); }, SQL_C_SBIGINT, 0, 0, "", 8, image(INT64_MIN)},
        {"char->sbigint range", [] { return chars("9223372036854775808"); }, SQL_C_SBIGINT, 0, -1, "22003", 12345, ""},
        {"char->ubigint", [] { return chars("18446744073709551615"); }, SQL_C_UBIGINT, 0, 0, "", 8, image(UINT64_MAX)},
        {"char->ubigint huge", [] { return chars("99999999999999999999999"); }, SQL_C_UBIGINT, 0, -1, "22003", 12345, ""},
        {"char->double", [] { return chars(" -1.25 "); }, SQL_C_DOUBLE, 0, 0, "", 8, image(-1.25)},
        {"char->double point first", [] { return chars(".5"); }, SQL_C_DOUBLE, 0, 0, "", 8, image(0.5)},
        {"char->double point last", [] { return chars("5."); }, SQL_C_DOUBLE, 0, 0, "", 8, image(5.0)},
        {"char->float", [] { return chars("+2.5"); }, SQL_C_FLOAT, 0, 0, "", 4, image(2.5f)},
        {"char->numeric", [] { return chars(" -12.50 "); }, SQL_C_NUMERIC, 0, 0, "", 19, image(numeric("-12.50", 4))},
        {"char->bit", [] { return chars("1"); }, SQL_C_BIT, 0, 0, "", 1, std::string(1, '\1')},
        {"char padded->slong", [] { return chars("7" + std::string(200, ' ')); }, SQL_C_SLONG, 0, 0, "", 4, image(int32_t{7})},
        {"char->date", [] { return chars("2024-02-29"); }, SQL_C_TYPE_DATE, 0, -1, "07006", 12345, ""},
        // wide
        {"wide->char", [] { return wide(u"h\u00e9"); }, SQL_C_CHAR, 10, 0, "", 3, z("h\xC3\xA9")},
        {"wide->wchar", [] { return wide(u"ab"); }, SQL_C_WCHAR, 10, 0, "", 4, u16bytes(u"ab") + std::string(2, '\0')},
        {"wide->binary", [] { return wide(u"a"); }, SQL_C_BINARY, 10, 0, "", 2, u16bytes(u"a")},
        {"wide->slong", [] { return wide(u" 12 "); }, SQL_C_SLONG, 0, 0, "", 4, image(int32_t{12})},
        {"wide non-ascii->slong", [] { return wide(u"\uff11"); }, SQL_C_SLONG, 0, -1, "22018", 12345, ""},
        {"wide->time", [] { return wide(u"12:00:00"); }, SQL_C_TYPE_TIME, 0, -1, "07006", 12345, ""},
        // binary
        {"binary->char", [] { return binary({0x0A, 0xFF}); }, SQL_C_CHAR, 10, 0, "", 4, z("0AFF")},
        {"binary->wchar", [] { return binary({0x0A, 0xFF}); }, SQL_C_WCHAR, 10, 0, "", 8,
         u16bytes(u"0AFF") + std::string(2, '\0')},
        {"binary->binary", [] { return binary({0x00, 0x01}); }, SQL_C_BINARY, 10, 0, "", 2, std::string("\0\1", 2)},
        {"binary->slong", [] { return binary({0x01}); }, SQL_C_SLONG, 0, -1, "07006", 12345, ""},
        {"binary->double", [] { return binary({0x01}); }, SQL_C_DOUBLE, 0, -1, "07006", 12345, ""},
        {"binary->numeric", [] { return binary({0x01}); }, SQL_C_NUMERIC, 0, -1, "07006", 12345, ""},
        // unknown target types
        {"unknown C type", [] { return i32(1); }, 12345, 0, -1, "07006", 12345, ""},
        {"interval C type", [] { return i32(1); }, SQL_C_INTERVAL_DAY, 0, -1, "07006", 12345, ""},
    };
    for (const MatrixCase& c : cases) {
        SCOPED_TRACE(c.name);
        column_value v = c.value();
        Result r;
        // Keeps exactly as many bytes as the expected data has, so terminators and bytes beyond
        // the reported length are compared too.
        if (c.buffer_length != 0) {
            r = get(v, c.c_type, c.buffer_length, 0, true, static_cast<long>(c.data.size()));
        } else {
            // Fixed-size targets ignore the buffer length: use a real buffer.
            drda_clear_errors(stmt);
            column_value w = c.value();
            // 32 bytes exceed the largest fixed target in the table, the 16-byte timestamp struct,
            // and the guard follows as in get().
            unsigned char buf[32 + GUARD];
            std::memset(buf, FILL, sizeof buf);
            SQLLEN ind = 12345;
            GetDataTarget t;
            t.c_type = c.c_type;
            t.buffer = buf;
            // Passing buffer length 0 on purpose checks that fixed-size targets write their full
            // size whatever length is declared.
            t.buffer_length = 0;
            t.indicator = &ind;
            r.rc = drda_convert_value(stmt, &w, 0, nullptr, t);
            r.state = state();
            r.ind = ind;
            r.data.assign(reinterpret_cast<const char*>(buf), c.data.size());
            // Only the single byte just after the reported length is checked, and only when that
            // length fits inside the 32 bytes.
            r.overrun = ind > 0 && ind <= 32 && buf[ind] != FILL;
        }
        EXPECT_EQ(c.rc, r.rc);
        EXPECT_EQ(std::string(c.state), r.state);
        EXPECT_EQ(c.ind, r.ind);
        // Error rows are skipped here because nothing is expected in the buffer.
        if (c.rc >= 0) {
            EXPECT_EQ(c.data, r.data);
        }
        EXPECT_FALSE(r.overrun);
    }
}

TEST_F(GetDataTest, TimeAsTimestampTakesTodaysLocalDate) {
    column_value v = time_of_day(13, 45, 56);
    SQL_TIMESTAMP_STRUCT out{};
    SQLLEN ind = 0;
    // The initialiser order is C type, buffer, buffer length, indicator, octet-length pointer, as
    // the other brace-initialised targets in this file also show.
    GetDataTarget t{SQL_C_TYPE_TIMESTAMP, &out, 0, &ind, nullptr};
    // Takes the local date just before converting, so the expected year, month and day are those
    // the conversion should pick up for a bare time.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    ASSERT_EQ(SQL_SUCCESS, drda_convert_value(stmt, &v, SQL_TYPE_TIME, nullptr, t));
    EXPECT_EQ(local.tm_year + 1900, out.year);
    EXPECT_EQ(local.tm_mon + 1, out.month);
    EXPECT_EQ(local.tm_mday, out.day);
    EXPECT_EQ(13, out.hour);
    EXPECT_EQ(56, out.second);
    // A time value has no fraction, so the widened timestamp carries 0.
    EXPECT_EQ(0u, out.fraction);
    EXPECT_EQ(16, ind);
}

TEST_F(GetDataTest, TimestampKeepsNanoseconds) {
    column_value v = ts(2024, 2, 29, 13, 45, 56, 123456, 123456789);
    Result r = get(v, SQL_C_TYPE_TIMESTAMP, 16);
    SQL_TIMESTAMP_STRUCT out;
    std::memcpy(&out, r.data.data(), sizeof out);
    // The fraction comes from the held nanoseconds, not from microseconds times 1000, which would
    // give 123456000.
    EXPECT_EQ(123456789u, out.fraction);
    // The date alone drops a fraction that only nanoseconds show.
    column_value w = ts(2024, 2, 29, 0, 0, 0, 0, 7);
    EXPECT_EQ("01S07", get(w, SQL_C_TYPE_DATE, 6).state);
}

// ---- Precision settings ------------------------------------------------------------------

TEST_F(GetDataTest, DprecAndFprecSetSignificantDigits) {
    const struct {
        int dprec, fprec;
        column_value (*value)();
        const char* text;
    } cases[] = {
        {7, 7, [] { return f64(1234.5678901); }, "1234.568"},
        {3, 7, [] { return f64(1234.5678901); }, "1.23E+03"},
        {12, 7, [] { return f64(1234.5678901); }, "1234.5678901"},
        {17, 7, [] { return f64(0.1); }, "0.10000000000000001"},
        {30, 7, [] { return f64(0.1); }, "0.10000000000000001"},  // more than 17 digits say nothing more
        // 0, no precision chosen: the shortest text that reads back exactly.
        {0, 0, [] { return f64(1234.5678901); }, "1234.5678901"},
        {0, 0, [] { return f64(123456789.125); }, "123456789.125"},
        {0, 0, [] { return f64(3.141592653589793); }, "3.141592653589793"},
        {0, 0, [] { return f64(0.1); }, "0.1"},
        {0, 0, [] { return f64(1e300); }, "1E+300"},
        {0, 0, [] { return f64(-0.0); }, "-0"},
        {0, 0, [] { return f64(1.7976931348623157e308); }, "1.7976931348623157E+308"},
        {0, 0, [] { return f64(-2.2250738585072014e-308); }, "-2.2250738585072014E-308"},
        {0, 0, [] { return f64(4.9e-324); }, "5E-324"},
        {0, 0, [] { return f32(3.14159f); }, "3.14159"},
        {0, 0, [] { return f32(0.1f); }, "0.1"},
        {0, 0, [] { return f32(3.4028235e38f); }, "3.4028235E+38"},
        {0, 0, [] { return f64(100.0); }, "100"},
        {0, 0, [] { return f64(0.0001); }, "0.0001"},
        {0, 0, [] { return f64(0.00001); }, "1E-05"},
        {0, 0, [] { return f64(1e16); }, "10000000000000000"},
        {0, 0, [] { return f64(1e17); }, "1E+17"},
        {0, 0, [] { return f64(-0.00012345678901234567); }, "-0.00012345678901234567"},
        {0, 0, [] { return f32(-0.000123456789f); }, "-0.00012345679"},
        {0, 0, [] { return f32(123456789.0f); }, "123456792"},
        {7, 3, [] { return f32(3.14159f); }, "3.14"},
        {3, 9, [] { return f32(3.14159f); }, "3.14159012"},
        {7, 7, [] { return f64(100.0); }, "100"},
        {2, 7, [] { return f64(100.0); }, "1E+02"},
    };
    // The cases show that dprec governs doubles and fprec governs reals. For example, {7, 3} on
    // 3.14159f gives "3.14", while {3, 9} gives "3.14159012". Both settings are reassigned on each
    // pass because they persist on the connection.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        conn->settings.dprec = c.dprec;
        conn->settings.fprec = c.fprec;
        column_value v = c.value();
        // A 40-byte buffer holds the longest expected text here with room left over, so no case is
        // cut short.
        Result r = get(v, SQL_C_CHAR, 40);
        EXPECT_EQ(SQL_SUCCESS, r.rc);
        EXPECT_EQ(std::string(c.text), r.data);
    }
}

TEST_F(GetDataTest, IntegerAndDoubleFormattingMatchTheCLibrary) {
    const int64_t ints[] = {0, 1, -1, 9, 10, 99, 100, 12345, INT64_MAX, INT64_MIN, -1000000};
    for (int64_t x : ints) {
        char mine[32], ref[32];
        // Compares against snprintf with %lld, including INT64_MIN, where negating the value would
        // not fit in 64 bits.
        drda_format_int64(x, mine);
        std::snprintf(ref, sizeof ref, "%lld", static_cast<long long>(x));
        EXPECT_STREQ(ref, mine);
    }
    const double doubles[] = {0.0, -0.0, 1.0, 0.5, 123456.7, 1234567.0, 12345678.0, 1e-5, 1.5e-4, 9.9999999e6,
                              1e100, -3.25e-300, 2.0 / 3.0};
    for (double d : doubles) {
        for (int digits : {1, 3, 6, 7, 15, 17}) {
            char mine[40], ref[40];
            drda_format_double_g(d, digits, mine);
            // %.*G is the reference, so exponent form, the E+NN spelling and dropped trailing
            // zeros must all match the C library for each digit count.
            std::snprintf(ref, sizeof ref, "%.*G", digits, d);
            EXPECT_STREQ(ref, mine) << d << " digits " << digits;
        }
    }
}

// ---- NULL, indicators, returned values ----------------------------------------------------

TEST_F(GetDataTest, NullValues) {
    column_value v = null_of(SQL_INTEGER);
    Result r = get(v, SQL_C_SLONG, 4);
    EXPECT_EQ(SQL_SUCCESS, r.rc);
    // NULL with an indicator succeeds, writes SQL_NULL_DATA, and leaves the buffer without data.
    EXPECT_EQ(SQL_NULL_DATA, r.ind);

    // Without an indicator: 22002; the octet length still receives 0.
    column_value w = null_of(SQL_CHAR);
    drda_clear_errors(stmt);
    char buf[8];
    SQLLEN octet = 99;
    // Only an octet-length pointer is given. That shows the octet length is written separately
    // even when the missing indicator turns a NULL into 22002.
    GetDataTarget t{SQL_C_CHAR, buf, sizeof buf, nullptr, &octet};
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, drda_convert_value(stmt, &w, SQL_VARCHAR, nullptr, t));
    EXPECT_EQ("22002", state());
    EXPECT_EQ(0, octet);

    // NULL date as a number: still NULL, not a conversion error.
    column_value d = null_of(SQL_DATE);
    // The held type is SQL_DATE and the target is numeric, a pair that gives 07006 for a non-NULL
    // value. For NULL the indicator is set instead.
    EXPECT_EQ(SQL_NULL_DATA, get(d, SQL_C_SLONG, 4).ind);
    // An unknown C type is refused even for NULL.
    column_value n = null_of(SQL_INTEGER);
    EXPECT_EQ("07006", get(n, 12345, 4).state);
}

// Decimal text is written by a shortcut for magnitudes within 64 bits; it
// must be the general rendering byte for byte on both sides of that limit.
TEST_F(GetDataTest, DecimalTextMatchesTheGeneralRendering) {
    struct Case {
        // low and high are copied in host byte order into val[0..7] and val[8..15]. A high word of
        // 1 therefore gives a magnitude just past 64 bits, the other side of the shortcut's limit.
        uint64_t low, high;
        int scale;
        // Uses the ODBC sign convention, where 1 is positive and 0 is negative. The cases include
        // a negative zero at scale 2 and a negative scale of -2.
        int sign;
    };
    const Case cases[] = {
        {0, 0, 0, 1},           {0, 0, 2, 0},  {5, 0, 2, 0},   {1234, 0, 2, 1},   {1234, 0, 4, 0},
        {1234, 0, 6, 1},        {99, 0, 0, 0}, {100, 0, 1, 1}, {UINT64_MAX, 0, 0, 0}, {UINT64_MAX, 0, 19, 1},
        {UINT64_MAX, 0, 25, 1}, {0, 1, 0, 1},  {7, 1, 3, 0},   {12345, 0, -2, 1}, {9, 0, 38, 0},
    };
    for (const Case& k : cases) {
        column_value v;
        v.held_type = SQL_NUMERIC;
        v.v.numeric.precision = 38;
        v.v.numeric.scale = static_cast<SQLSCHAR>(k.scale);
        v.v.numeric.sign = static_cast<SQLCHAR>(k.sign);
        std::memcpy(v.v.numeric.val, &k.low, 8);
        std::memcpy(v.v.numeric.val + 8, &k.high, 8);
        char want[NUMERIC_TEXT_MAX];
        size_t n = 0;
        // numeric_to_text gives the reference text, and n is its length, which the conversion's
        // indicator must equal.
        ASSERT_EQ(0, numeric_to_text(&v.v.numeric, want, sizeof want, &n));
        // The 100-byte target is large enough for any of these renderings, so no case is cut
        // short.
        Result r = get(v, SQL_C_CHAR, 100);
        SCOPED_TRACE(want);
        EXPECT_EQ(SQL_SUCCESS, r.rc);
        EXPECT_EQ(static_cast<SQLLEN>(n), r.ind);
        EXPECT_EQ(std::string(want), r.data);
    }
}

// The bound-column shortcut either does exactly what the general conversion
// does (buffer, indicator, octet length, returned flag) or leaves everything
// alone.
TEST_F(GetDataTest, BoundShortcutMatchesTheGeneralConversion) {
    struct Case {
        const char* name;
        std::function<column_value()> value;
        int c_type;
        SQLLEN buffer_length;
        bool indicator;
    };
    const Case cases[] = {
        {"int->slong", [] { return i32(-7); }, SQL_C_SLONG, 0, true},
        {"int->sbigint", [] { return i32(7); }, SQL_C_SBIGINT, 0, true},
        {"bigint->double", [] { return i64(1ll << 40); }, SQL_C_DOUBLE, 0, true},
        {"double->double", [] { return f64(0.5); }, SQL_C_DOUBLE, 0, false},
        {"decimal->char", [] { return num("-123.45", 12); }, SQL_C_CHAR, 16, true},
        {"decimal->char short", [] { return num("-123.45", 12); }, SQL_C_CHAR, 5, true},
        {"char->char", [] { return chars("abc"); }, SQL_C_CHAR, 8, true},
        {"char->char cut", [] { return chars("abcdef"); }, SQL_C_CHAR, 4, true},
        {"int->char", [] { return i32(42); }, SQL_C_CHAR, 8, true},
        {"null->slong", [] { return null_of(SQL_INTEGER); }, SQL_C_SLONG, 0, true},
        {"null no indicator", [] { return null_of(SQL_INTEGER); }, SQL_C_SLONG, 0, false},
        {"null->default", [] { return null_of(SQL_INTEGER); }, SQL_C_DEFAULT, 0, true},
        {"int->default", [] { return i32(1); }, SQL_C_DEFAULT, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Two identical values are built, one per path, because each conversion changes the value
        // it reads.
        column_value a = k.value(), b = k.value();
        unsigned char buf_a[32], buf_b[32];
        // Fills both buffers with 0x5A, and seeds the indicators with 99 and the octet lengths
        // with 77. A path that declines to act must leave all of these as they were.
        std::memset(buf_a, 0x5A, sizeof buf_a);
        std::memset(buf_b, 0x5A, sizeof buf_b);
        SQLLEN ind_a = 99, ind_b = 99, oct_a = 77, oct_b = 77;
        // Fixed-size cases get 8 bytes, enough for the largest such target in this table, a 64-bit
        // integer or a double.
        const SQLLEN len = k.buffer_length ? k.buffer_length : 8;
        GetDataTarget ta{k.c_type, buf_a, len, k.indicator ? &ind_a : nullptr, &oct_a};
        GetDataTarget tb{k.c_type, buf_b, len, k.indicator ? &ind_b : nullptr, &oct_b};
        const int fast = drda_convert_bound_fast(&a, ta);
        if (fast == DRDA_CONVERT_NOT_HANDLED) {
            // When the shortcut declines, nothing may be written and the returned flag must stay
            // 0, so the general path can still take the value fresh.
            EXPECT_EQ(0, std::memcmp(buf_a, std::string(32, '\x5A').data(), 32));
            EXPECT_EQ(99, ind_a);
            EXPECT_EQ(77, oct_a);
            EXPECT_EQ(0, a.returned);
            continue;
        }
        drda_clear_errors(stmt);
        // SQL_INTEGER is passed as the SQL type so that the SQL_C_DEFAULT rows resolve the same
        // way on both paths. Every default row holds an integer.
        const int general = drda_convert_value(stmt, &b, SQL_INTEGER, nullptr, tb);
        EXPECT_EQ(general, fast);
        // Compares all 32 bytes, so any stray write past what the general path wrote would also
        // differ.
        EXPECT_EQ(0, std::memcmp(buf_a, buf_b, sizeof buf_a));
        EXPECT_EQ(ind_b, ind_a);
        EXPECT_EQ(oct_b, oct_a);
        EXPECT_EQ(b.returned, a.returned);
        // Offset and remaining must also agree, so a later piecewise read continues identically
        // after either path.
        EXPECT_EQ(b.offset, a.offset);
        EXPECT_EQ(b.remaining, a.remaining);
    }
}

TEST_F(GetDataTest, IndicatorAndOctetLength) {
    column_value v = chars("hello");
    char buf[16];
    SQLLEN ind = 0, octet = 0;
    GetDataTarget t{SQL_C_CHAR, buf, sizeof buf, &ind, &octet};
    EXPECT_EQ(SQL_SUCCESS, drda_convert_value(stmt, &v, SQL_VARCHAR, nullptr, t));
    // For a character value the indicator and the octet length both get the byte count without the
    // terminator: 5 for "hello".
    EXPECT_EQ(5, ind);
    EXPECT_EQ(5, octet);
    // The same address is written once, with the length.
    column_value w = chars("hello");
    SQLLEN both = 0;
    // The indicator and the octet length point at the same SQLLEN, and it must end holding the
    // length rather than some other value written second.
    GetDataTarget u{SQL_C_CHAR, buf, sizeof buf, &both, &both};
    EXPECT_EQ(SQL_SUCCESS, drda_convert_value(stmt, &w, SQL_VARCHAR, nullptr, u));
    EXPECT_EQ(5, both);
}

TEST_F(GetDataTest, ValueIsReturnedOnce) {
    column_value v = i32(5);
    EXPECT_EQ(SQL_SUCCESS, get(v, SQL_C_SLONG, 4).rc);
    // The value was marked returned by the first read, so the second gives SQL_NO_DATA.
    EXPECT_EQ(SQL_NO_DATA, get(v, SQL_C_SLONG, 4).rc);
    // A truncated formatted value is returned once as well.
    column_value w = i32(12345);
    // Five digits into a 3-byte buffer: "12" plus the terminator, with success with info.
    Result r = get(w, SQL_C_CHAR, 3);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, r.rc);
    EXPECT_EQ("12", r.data.substr(0, 2));
    // Even with a large enough buffer, the rest of a cut formatted number is not delivered. The
    // value counts as returned after the first piece.
    EXPECT_EQ(SQL_NO_DATA, get(w, SQL_C_CHAR, 10).rc);
}

TEST_F(GetDataTest, LengthProbeLeavesTheValueReadable) {
    // Asking for the length (no buffer, or a buffer length of 0) moves no
    // data: the value must still be there for the real read.
    column_value v = i32(12345);
    Result probe = get(v, SQL_C_CHAR, 0);
    EXPECT_EQ(SQL_SUCCESS, probe.rc);
    // A probe reports the five characters of "12345" without posting a diagnostic and without
    // marking the value returned.
    EXPECT_EQ(5, probe.ind);
    EXPECT_EQ("", probe.state);
    Result r = get(v, SQL_C_CHAR, 6);
    EXPECT_EQ(SQL_SUCCESS, r.rc);
    // r.data holds the 5 bytes the indicator covers, so a terminator is added before comparing
    // with z.
    EXPECT_EQ(z("12345"), r.data + std::string(1, '\0'));

    column_value w = f64(2.5);
    SQLLEN ind = 0;
    // Uses a null buffer with a fixed target. The indicator gets 4, the size of SQL_C_SLONG, and
    // the result is plain success because no fraction was dropped yet.
    GetDataTarget t{SQL_C_SLONG, nullptr, 0, &ind, nullptr};
    EXPECT_EQ(SQL_SUCCESS, drda_convert_value(stmt, &w, SQL_DOUBLE, nullptr, t));
    EXPECT_EQ(4, ind);
    // The real read then drops the .5 of 2.5 and reports success with info.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, get(w, SQL_C_SLONG, 4).rc);
}

TEST_F(GetDataTest, FixedTargetsIgnoreBufferLength) {
    // SQLBindCol(..., SQL_C_SLONG, &x, 0, &ind) is common: the value must
    // arrive all the same.
    column_value v = i32(77);
    int32_t x = 0;
    SQLLEN ind = 0;
    GetDataTarget t{SQL_C_SLONG, &x, 0, &ind, nullptr};
    // Buffer length 0 is ignored for SQL_C_SLONG, so all 4 bytes arrive.
    EXPECT_EQ(SQL_SUCCESS, drda_convert_value(stmt, &v, SQL_INTEGER, nullptr, t));
    EXPECT_EQ(77, x);
    EXPECT_EQ(4, ind);
}

TEST_F(GetDataTest, NothingReceivedForTheValue) {
    column_value v;  // held type 0: the server sent no data for it
    EXPECT_EQ(SQL_ERROR, get(v, SQL_C_CHAR, 10).rc);
    // The value was never filled in, which is reported as general error HY000 rather than as a
    // conversion state.
    EXPECT_EQ("HY000", state());
}

// ---- SQL_C_DEFAULT and SQL_ARD_TYPE ----------------------------------------------------------

TEST_F(GetDataTest, DefaultTargetFollowsTheSqlType) {
    // wchar_default_c is a connection setting. With 0, a SQL_WVARCHAR column defaults to UTF-16,
    // giving 4 bytes for "ab". With 1 it defaults to narrow text, giving 2 bytes.
    const struct {
        int32_t sql_type;
        std::function<column_value()> value;
        int wchar_default_c;
        SQLLEN ind;
        std::string data;
    } cases[] = {
        {SQL_INTEGER, [] { return i32(7); }, 0, 4, image(int32_t{7})},
        {SQL_SMALLINT, [] { return i32(-2); }, 0, 2, image(int16_t{-2})},
        {SQL_BIGINT, [] { return i64(42); }, 0, 2, "42"},
        {SQL_DOUBLE, [] { return f64(0.5); }, 0, 8, image(0.5)},
        {SQL_REAL, [] { return f32(0.5f); }, 0, 4, image(0.5f)},
        {SQL_DECIMAL, [] { return num("1.50", 5); }, 0, 4, "1.50"},
        {SQL_TYPE_DATE, [] { return date(2024, 1, 2); }, 0, 6, image(SQL_DATE_STRUCT{2024, 1, 2})},
        {SQL_VARCHAR, [] { return chars("ab"); }, 0, 2, "ab"},
        {SQL_WVARCHAR, [] { return wide(u"ab"); }, 0, 4, u16bytes(u"ab")},
        {SQL_WVARCHAR, [] { return wide(u"ab"); }, 1, 2, "ab"},
        {SQL_VARBINARY, [] { return binary({1, 2}); }, 0, 2, std::string("\1\2", 2)},
        {SQL_BIT, [] { return i32(1); }, 0, 1, std::string(1, '\1')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql_type);
        // The setting stays on the connection, so each row sets it explicitly.
        conn->wchar_default_c = c.wchar_default_c;
        column_value v = c.value();
        // The SQL type is what SQL_C_DEFAULT resolves against, so it is passed with each row.
        Result r = get(v, SQL_C_DEFAULT, 32, c.sql_type, true, static_cast<long>(c.data.size()));
        EXPECT_EQ(SQL_SUCCESS, r.rc);
        EXPECT_EQ(c.ind, r.ind);
        EXPECT_EQ(c.data, r.data);
    }
}

TEST_F(GetDataTest, ArdTypeUsesTheArdRecord) {
    DescRecord rec;
    desc_record_init(&rec);
    // The record's concise type is what SQL_ARD_TYPE resolves to here: the integer 3 arrives as a
    // double.
    rec.concise_type = SQL_C_DOUBLE;
    column_value v = i32(3);
    double d = 0;
    SQLLEN ind = 0;
    GetDataTarget t{SQL_ARD_TYPE, &d, 8, &ind, nullptr};
    EXPECT_EQ(SQL_SUCCESS, drda_convert_value(stmt, &v, SQL_INTEGER, &rec, t));
    EXPECT_EQ(3.0, d);
    column_value w = i32(3);
    // With SQL_ARD_TYPE and no ARD record, a fresh value gives SQL_NO_DATA.
    EXPECT_EQ(SQL_NO_DATA, drda_convert_value(stmt, &w, SQL_INTEGER, nullptr, t));
}

// ---- Piecewise retrieval -----------------------------------------------------------------------

struct Piece {
    SQLLEN buffer_length;
    int rc;
    SQLLEN ind;
    // An empty string here, together with ind 0 and success, is the expectation for a length
    // probe.
    std::string data;  // including the terminator for character and wide targets
};

void run_pieces(GetDataTest& f, column_value& v, int c_type, const std::vector<Piece>& pieces) {
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        const Piece& p = pieces[i];
        // Every piece uses the same value, so each call continues where the previous one stopped.
        // Keeping the expected size compares the terminator as well.
        Result r = f.get(v, c_type, p.buffer_length, 0, true, static_cast<long>(p.data.size()));
        EXPECT_EQ(p.rc, r.rc);
        if (p.rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ("01004", r.state);
        }
        // After SQL_NO_DATA, neither the indicator nor the buffer is checked.
        if (p.rc != SQL_NO_DATA) {
            EXPECT_EQ(p.ind, r.ind);
            EXPECT_EQ(p.data, r.data);
        }
        EXPECT_FALSE(r.overrun);
    }
}

TEST_F(GetDataTest, PiecewiseCharacter) {
    column_value v = chars("0123456789");
    // Ten characters with 4-byte buffers: each piece holds 3 characters and the terminator. The
    // indicator reports what was left before the piece: 10, 7, 4 and then 1. The first,
    // zero-length call only probes and moves nothing.
    run_pieces(*this, v, SQL_C_CHAR,
               {{0, SQL_SUCCESS, 10, ""},
                {4, SQL_SUCCESS_WITH_INFO, 10, z("012")},
                {4, SQL_SUCCESS_WITH_INFO, 7, z("345")},
                {4, SQL_SUCCESS_WITH_INFO, 4, z("678")},
                {4, SQL_SUCCESS, 1, z("9")},
                {4, SQL_NO_DATA, 0, ""}});
    // A buffer of one byte holds only the terminator.
    column_value w = chars("ab");
    // A 1-byte buffer takes only the terminator, and the full 2 stays owed for the next call.
    run_pieces(*this, w, SQL_C_CHAR, {{1, SQL_SUCCESS_WITH_INFO, 2, z("")}, {3, SQL_SUCCESS, 2, z("ab")}});
    // An empty value: one empty piece, then no data.
    column_value e = chars("");
    // An empty value still gives one successful read with indicator 0 before SQL_NO_DATA.
    run_pieces(*this, e, SQL_C_CHAR, {{4, SQL_SUCCESS, 0, z("")}, {4, SQL_NO_DATA, 0, ""}});
}

// A piece that does not hold the rest fills the buffer, even when that cuts
// a character: applications (pyodbc among them) add up the pieces counting
// on full buffers; a piece cut short made them count bytes never written.
TEST_F(GetDataTest, PiecewiseUtf8FillsTheBuffer) {
    // These 4 UTF-8 bytes form one character.
    const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
    column_value v = chars("ab" + grin + "c");
    // "ab" plus 4 bytes plus "c" is 7 bytes. A 5-byte buffer takes 4 bytes and the terminator,
    // splitting the character after two bytes. The remaining 3 bytes come next.
    run_pieces(*this, v, SQL_C_CHAR,
               {{5, SQL_SUCCESS_WITH_INFO, 7, z("ab" + grin.substr(0, 2))},
                {5, SQL_SUCCESS, 3, z(grin.substr(2) + "c")},
                {5, SQL_NO_DATA, 0, ""}});
    column_value w = chars(grin);
    // Three bytes hold 2 data bytes and the terminator, so the 4-byte character is split evenly
    // across two pieces.
    run_pieces(*this, w, SQL_C_CHAR,
               {{3, SQL_SUCCESS_WITH_INFO, 4, z(grin.substr(0, 2))}, {3, SQL_SUCCESS, 2, z(grin.substr(2))}});
}

TEST_F(GetDataTest, PiecewiseWide) {
    // UTF-8 held, wide target: every piece fills the buffer; a surrogate
    // pair that does not fit whole is split, its low half coming first in
    // the next piece (the length counts it).
    column_value v = chars("a\xF0\x9F\x98\x80" "b");
    const std::u16string grin = u"\U0001F600";
    // The high surrogate is the first unit and the low surrogate the second.
    const std::u16string high = grin.substr(0, 1), low = grin.substr(1);
    // "a", the pair and "b" make 4 units, or 8 bytes. A 6-byte buffer holds 2 units and the
    // terminator, so "a" and the high half come first, followed by the low half and "b".
    run_pieces(*this, v, SQL_C_WCHAR,
               {{6, SQL_SUCCESS_WITH_INFO, 8, u16bytes(u"a" + high) + std::string(2, '\0')},
                {6, SQL_SUCCESS, 4, u16bytes(low + u"b") + std::string(2, '\0')},
                {6, SQL_NO_DATA, 0, ""}});
    // A buffer with room for one unit: one unit a piece, the owed half too.
    column_value one = chars("\xF0\x9F\x98\x80");
    // The 2-byte piece holds only the terminator, while the indicator still reports the owed low
    // half as 2 bytes.
    run_pieces(*this, one, SQL_C_WCHAR,
               {{4, SQL_SUCCESS_WITH_INFO, 4, u16bytes(high) + std::string(2, '\0')},
                {2, SQL_SUCCESS_WITH_INFO, 2, std::string(2, '\0')},
                {4, SQL_SUCCESS, 2, u16bytes(low) + std::string(2, '\0')},
                {4, SQL_NO_DATA, 0, ""}});
    // Odd buffer lengths: never a byte beyond them.
    column_value w = wide(u"abcdef");
    // A 7-byte buffer takes 2 units and the terminator, leaving its last byte unwritten. A 1-byte
    // buffer cannot hold the 2-byte terminator, so nothing is written and 8 bytes stay owed.
    run_pieces(*this, w, SQL_C_WCHAR,
               {{7, SQL_SUCCESS_WITH_INFO, 12, u16bytes(u"ab") + std::string(2, '\0')},
                {1, SQL_SUCCESS_WITH_INFO, 8, ""},
                {9, SQL_SUCCESS_WITH_INFO, 8, u16bytes(u"cde") + std::string(2, '\0')},
                {9, SQL_SUCCESS, 2, u16bytes(u"f") + std::string(2, '\0')}});
    // Wide held, wide target: unit for unit, the pair split between pieces.
    column_value p = wide(u"x" + grin);
    // For held UTF-16, a 6-byte buffer splits the pair the same way as for UTF-8 held text.
    run_pieces(*this, p, SQL_C_WCHAR,
               {{6, SQL_SUCCESS_WITH_INFO, 6, u16bytes(u"x" + high) + std::string(2, '\0')},
                {6, SQL_SUCCESS, 2, u16bytes(low) + std::string(2, '\0')}});
    // Wide held, character target: UTF-8 of the pair, whole characters per piece.
    column_value q = wide(u"\u00e9" + grin);
    // The 4-byte buffer takes é and the terminator. The 4-byte character does not fit in the
    // single byte left, so it waits whole for the next piece.
    run_pieces(*this, q, SQL_C_CHAR,
               {{4, SQL_SUCCESS_WITH_INFO, 6, z("\xC3\xA9")},
                {5, SQL_SUCCESS, 4, z("\xF0\x9F\x98\x80")},
                {5, SQL_NO_DATA, 0, ""}});
}

TEST_F(GetDataTest, PiecewiseBinaryAndHex) {
    column_value v = binary({1, 2, 3, 4, 5});
    // Binary pieces carry no terminator, so each 2-byte buffer takes 2 bytes. The indicator counts
    // down 5, 3, 1.
    run_pieces(*this, v, SQL_C_BINARY,
               {{2, SQL_SUCCESS_WITH_INFO, 5, std::string("\1\2", 2)},
                {2, SQL_SUCCESS_WITH_INFO, 3, std::string("\3\4", 2)},
                {2, SQL_SUCCESS, 1, std::string("\5", 1)},
                {2, SQL_NO_DATA, 0, ""}});
    column_value h = binary({0x0A, 0xFF, 0x01});
    // Each byte becomes two hex digits, so 3 bytes report 6. A 4-byte buffer gets one byte's two
    // digits and the terminator.
    run_pieces(*this, h, SQL_C_CHAR,
               {{4, SQL_SUCCESS_WITH_INFO, 6, z("0A")},
                {4, SQL_SUCCESS_WITH_INFO, 4, z("FF")},
                {4, SQL_SUCCESS, 2, z("01")},
                {4, SQL_NO_DATA, 0, ""}});
    column_value w = binary({0xAB, 0xCD});
    // Seven bytes hold 3 UTF-16 units. After the terminator, two hex digits fit, and the indicator
    // counts 4 units, or 8 bytes.
    run_pieces(*this, w, SQL_C_WCHAR,
               {{7, SQL_SUCCESS_WITH_INFO, 8, u16bytes(u"AB") + std::string(2, '\0')},
                {10, SQL_SUCCESS, 4, u16bytes(u"CD") + std::string(2, '\0')}});
}

TEST_F(GetDataTest, PiecewiseLobFromExtdta) {
    // A nullable CLOB in EXTDTA: the entry's first byte is the null indicator.
    extdta_entry e;
    const std::string text = "hello, world";
    e.data.push_back(0);
    e.data.insert(e.data.end(), text.begin(), text.end());
    e.length = static_cast<int64_t>(e.data.size());
    // The offset of 1 skips the indicator byte, so remaining counts only the 12 text bytes.
    e.offset = 1;
    e.remaining = static_cast<int64_t>(text.size());
    column_value v;
    v.held_type = SQL_LONGVARCHAR;
    v.lob_storage = LOB_STORAGE_EXTDTA;
    v.extdta = &e;
    v.lob_total = v.lob_remaining = e.remaining;
    run_pieces(*this, v, SQL_C_CHAR,
               {{6, SQL_SUCCESS_WITH_INFO, 12, z("hello")},
                {6, SQL_SUCCESS_WITH_INFO, 7, z(", wor")},
                {6, SQL_SUCCESS, 2, z("ld")},
                {6, SQL_NO_DATA, 0, ""}});
    // Consumption is tracked both in the entry and on the value, and both must reach zero.
    EXPECT_EQ(0, e.remaining);
    EXPECT_EQ(0, v.lob_remaining);

    // A BLOB as hex and a DBCLOB (host-order UTF-16) as UTF-8.
    extdta_entry b;
    b.data = {0xDE, 0xAD, 0xBE, 0xEF};
    b.length = b.remaining = 4;
    column_value blob;
    blob.held_type = SQL_LONGVARBINARY;
    blob.lob_storage = LOB_STORAGE_EXTDTA;
    blob.extdta = &b;
    blob.lob_total = blob.lob_remaining = 4;
    // Four bytes become 8 hex digits. A 5-byte buffer carries 4 digits and the terminator a piece.
    run_pieces(*this, blob, SQL_C_CHAR, {{5, SQL_SUCCESS_WITH_INFO, 8, z("DEAD")}, {5, SQL_SUCCESS, 4, z("BEEF")}});

    extdta_entry d;
    d.data = host_utf16(u"\u00e9t\u00e9");
    d.length = d.remaining = static_cast<int64_t>(d.data.size());
    column_value dbclob;
    dbclob.held_type = SQL_WLONGVARCHAR;
    dbclob.lob_storage = LOB_STORAGE_EXTDTA;
    dbclob.extdta = &d;
    dbclob.lob_total = dbclob.lob_remaining = d.remaining;
    // Three UTF-16 units become 5 UTF-8 bytes. The 4-byte buffer takes é, t and the terminator,
    // leaving é's 2 bytes.
    run_pieces(*this, dbclob, SQL_C_CHAR, {{4, SQL_SUCCESS_WITH_INFO, 5, z("\xC3\xA9t")}, {4, SQL_SUCCESS, 2, z("\xC3\xA9")}});
}

// A locator whose LOB cannot be opened (here: no LOB statements on the
// connection) fails cleanly, and the value keeps no handle.
TEST_F(GetDataTest, LocatorThatCannotBeOpenedFails) {
    column_value v;
    v.held_type = SQL_LONGVARCHAR;
    v.lob_storage = LOB_STORAGE_LOCATOR;
    v.lob_locator = 7;
    v.lob_sql_type = 409;
    EXPECT_EQ(SQL_ERROR, get(v, SQL_C_CHAR, 10).rc);
    EXPECT_EQ("HY000", state());
    // After the failed open, no LOB handle may remain on the value.
    EXPECT_EQ(nullptr, v.lob_handle);
}

// ---- SQLGetData over a statement's current row ------------------------------------------------

struct CurrentRowTest : GetDataTest {
    // Builds a current row directly in the statement's query data block: an IRD of two records and
    // a bookmark. No server is involved.
    void SetUp() override {
        GetDataTest::SetUp();
        StatementState* st = drda_state(stmt);
        ASSERT_NE(st, nullptr);
        ASSERT_TRUE(grow_records(stmt->ird, 2));
        stmt->ird->records[0].concise_type = SQL_INTEGER;
        stmt->ird->records[1].concise_type = SQL_VARCHAR;
        query_data_block& b = st->rows.block;
        // Both flags are set here. NoCurrentRow clears has_row alone to get HY010.
        b.active = true;
        b.has_row = true;
        b.current_row.column_count = 2;
        b.current_row.columns.resize(2);
        b.current_row.columns[0] = i32(42);
        b.current_row.columns[1] = chars("xyz");
        // Column 0 reads this bookmark value when bookmarks are enabled.
        b.current_row.bookmark = i64(9);
    }
};

TEST_F(CurrentRowTest, SQLGetDataReadsTheCurrentRow) {
    int32_t x = 0;
    SQLLEN ind = 0;
    // SQL_C_DEFAULT follows the IRD type SQL_INTEGER, so a 4-byte integer arrives even with buffer
    // length 0.
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_DEFAULT, &x, 0, &ind));
    EXPECT_EQ(42, x);
    char buf[8];
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_STREQ("xyz", buf);
    // Column 2 was already read whole, so asking again gives SQL_NO_DATA.
    EXPECT_EQ(SQL_NO_DATA, SQLGetData(stmt, 2, SQL_C_CHAR, buf, sizeof buf, &ind));

    // Column errors.
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 3, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_EQ("07009", state());
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 0, SQL_C_UBIGINT, buf, sizeof buf, &ind));  // bookmarks off
    EXPECT_EQ("07009", state());
    // Once variable bookmarks are on, column 0 is valid, but a 4-byte target is refused with
    // HY003.
    stmt->attrs.use_bookmarks = SQL_UB_VARIABLE;
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 0, SQL_C_SLONG, buf, sizeof buf, &ind));
    EXPECT_EQ("HY003", state());
    uint64_t bm = 0;
    // An 8-byte unsigned target receives the bookmark 9 held as a bigint.
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 0, SQL_C_UBIGINT, &bm, 8, &ind));
    EXPECT_EQ(9u, bm);
}

TEST_F(CurrentRowTest, ArdTypeThroughGetData) {
    // Only ARD record 1 exists, so column 2 has no record to resolve SQL_ARD_TYPE against.
    ASSERT_TRUE(grow_records(stmt->ard, 1));
    stmt->ard->records[0].concise_type = SQL_C_DOUBLE;
    double d = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_ARD_TYPE, &d, 8, &ind));
    EXPECT_EQ(42.0, d);
    char buf[8];
    EXPECT_EQ(SQL_NO_DATA, SQLGetData(stmt, 2, SQL_ARD_TYPE, buf, sizeof buf, &ind));  // no ARD record 2
}

TEST_F(CurrentRowTest, NoCurrentRow) {
    stmt->state->rows.block.has_row = false;
    int32_t x = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 1, SQL_C_SLONG, &x, 0, &ind));
    // Without a current row the call is a sequence error, HY010.
    EXPECT_EQ("HY010", state());
}

TEST_F(GetDataTest, OutputParameterValueIsReadWhole) {
    ASSERT_TRUE(grow_records(stmt->ipd, 1));
    column_value v = chars("abcdef");
    stmt->ipd->records[0].concise_type = SQL_VARCHAR;
    // The IPD record points at a local column_value, which drda_get_param_data converts from.
    stmt->ipd->records[0].value_state = &v;
    char buf[4];
    SQLLEN ind = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, drda_get_param_data(stmt, 1, SQL_C_CHAR, buf, 4, &ind, nullptr, stmt->ipd, nullptr));
    EXPECT_STREQ("abc", buf);
    // The 4-byte buffer holds "abc" and the terminator, while the indicator reports all 6 bytes.
    EXPECT_EQ(6, ind);
    // Repeating the read gives the same cut text again rather than the next piece or SQL_NO_DATA.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, drda_get_param_data(stmt, 1, SQL_C_CHAR, buf, 4, &ind, nullptr, stmt->ipd, nullptr));
    EXPECT_STREQ("abc", buf);
    column_value b = i64(-3);
    stmt->ipd->records[0].value_state = &b;
    int64_t x = 0;
    // An 8-byte target receives the bigint -3.
    EXPECT_EQ(SQL_SUCCESS, drda_get_param_data(stmt, 1, SQL_BIGINT, &x, 8, &ind, nullptr, stmt->ipd, nullptr));
    EXPECT_EQ(-3, x);
    // Clears the pointer before v and b go out of scope, so the IPD record points at no dead
    // local.
    stmt->ipd->records[0].value_state = nullptr;
}

}  // namespace
