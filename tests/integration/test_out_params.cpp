// Output parameters through the unixODBC Driver Manager against a real
// Derby server: OUT and INOUT parameters of every main type in their native
// C types and as text, NULL outputs (with and without an indicator),
// truncation, CLOB and BLOB outputs, a function's return value, a procedure
// with outputs and a result set (the outputs stay in their buffers through
// SQLMoreResults), parameter arrays whose rows get their own outputs, and
// Perl DBI's bind_param_inout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm_util.h"
#include "stmt_util.h"
#include "testenv.h"

namespace {

// Global gtest environment: its SetUp runs once before any test, and an ASSERT failure here aborts
// the run before tests touch the server.
class OutParamsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        // The test environment must have loaded; env.error says why it did not.
        ASSERT_TRUE(env.loaded) << env.error;
        // testenv_apply must succeed before any Session is opened.
        ASSERT_TRUE(testenv_apply());
    }
};

// Registering at static initialisation is what makes gtest know about the environment. gtest takes
// ownership of the object; the pointer is kept only so the call runs.
const auto* const out_params_environment = ::testing::AddGlobalTestEnvironment(new OutParamsEnvironment);

// The procedures of tests/fixtures/procs/OrvikProcs.java that return values
// through parameters (once per process). "" when they are ready, else why
// not.
std::string install_out_procedures()
{
    // The static lambda runs on the first call only, so every later test gets the same cached
    // outcome, whether success or failure, without touching the server again.
    static const std::string result = []() -> std::string {
        // A non-empty string from stmt_install_procedures is its failure reason, passed on
        // unchanged.
        const std::string jar = stmt_install_procedures();
        if (!jar.empty())
            return jar;
        Session c;
        if (!dm_ok(c.connect()))
            return "connect failed: " + c.diags();
        const char* ddl[] = {
            "CREATE PROCEDURE OUT_TYPES(IN NULLS INT, OUT SI SMALLINT, OUT I INT, OUT BI BIGINT, OUT R REAL, "
            "OUT D DOUBLE, OUT DE DECIMAL(7,2), OUT C CHAR(5), OUT VC VARCHAR(20), OUT LVC LONG VARCHAR, "
            "OUT DT DATE, OUT TM TIME, OUT TS TIMESTAMP, OUT B BOOLEAN, OUT CB CHAR(4) FOR BIT DATA, "
            "OUT VB VARCHAR(8) FOR BIT DATA) LANGUAGE JAVA PARAMETER STYLE JAVA NO SQL "
            "EXTERNAL NAME 'OrvikProcs.outTypes'",
            "CREATE PROCEDURE OUT_LOBS(IN N INT, OUT C CLOB(1M), OUT B BLOB(1M)) LANGUAGE JAVA PARAMETER STYLE JAVA "
            "READS SQL DATA EXTERNAL NAME 'OrvikProcs.outLobs'",
            "CREATE PROCEDURE LONG_TEXTS(IN N INT, OUT A LONG VARCHAR, OUT B VARCHAR(32672)) LANGUAGE JAVA "
            "PARAMETER STYLE JAVA NO SQL EXTERNAL NAME 'OrvikProcs.longTexts'",
            "CREATE PROCEDURE INOUT_TYPES(INOUT I INT, INOUT VC VARCHAR(20), INOUT DE DECIMAL(7,2), "
            "INOUT TS TIMESTAMP, INOUT B BOOLEAN) LANGUAGE JAVA PARAMETER STYLE JAVA NO SQL "
            "EXTERNAL NAME 'OrvikProcs.inoutTypes'",
            "CREATE PROCEDURE ADD_INTO(IN A INT, OUT TOTAL INT, IN B VARCHAR(10)) LANGUAGE JAVA "
            "PARAMETER STYLE JAVA NO SQL EXTERNAL NAME 'OrvikProcs.addInto'",
            "CREATE PROCEDURE OUT_AND_SET(IN N INT, OUT TOTAL INT, OUT LABEL VARCHAR(40)) LANGUAGE JAVA "
            "PARAMETER STYLE JAVA READS SQL DATA DYNAMIC RESULT SETS 1 EXTERNAL NAME 'OrvikProcs.outAndSet'",
            "CREATE FUNCTION ADD_ONE(X INT) RETURNS INT LANGUAGE JAVA PARAMETER STYLE JAVA NO SQL "
            "RETURNS NULL ON NULL INPUT EXTERNAL NAME 'OrvikProcs.addOne'",
            "CREATE FUNCTION GREET(NAME VARCHAR(20)) RETURNS VARCHAR(40) LANGUAGE JAVA PARAMETER STYLE JAVA "
            "NO SQL EXTERNAL NAME 'OrvikProcs.greet'",
        };
        // Each routine is dropped first, ignoring errors, so a database left from an earlier run
        // gets fresh definitions. A first run simply has nothing to drop.
        for (const char* drop : {"DROP PROCEDURE OUT_TYPES", "DROP PROCEDURE OUT_LOBS", "DROP PROCEDURE LONG_TEXTS",
                                 "DROP PROCEDURE INOUT_TYPES", "DROP PROCEDURE ADD_INTO",
                                 "DROP PROCEDURE OUT_AND_SET", "DROP FUNCTION ADD_ONE", "DROP FUNCTION GREET"})
            exec_quietly(c.dbc, drop);
        Stmt s(c.dbc);
        // The first failing CREATE stops the loop and reports its own DDL with the statement's
        // diagnostics. Later routines are not attempted.
        for (const char* d : ddl) {
            if (!dm_ok(exec(s, d)))
                return std::string("creating a procedure failed: ") + d + "\n" + s.diags();
        }
        return "";
    }();
    return result;
}

// Narrow text of these sessions is UTF-8.
class OutParams : public ::testing::Test {
protected:
    // One connection per test, opened in SetUp.
    Session c;
    void SetUp() override
    {
        // Every test needs the routines, so a failed install fails each test with the cached
        // reason.
        ASSERT_EQ("", install_out_procedures());
        // SBUTF8=yes is what makes the narrow-text expectations below UTF-8 bytes.
        const std::string in = "DSN=" + testenv().dsn + ";SBUTF8=yes";
        SQLCHAR out[1024];
        SQLSMALLINT out_len = 0;
        // The completed connection string in out is not used; the buffer only satisfies the call.
        ASSERT_TRUE(dm_ok(SQLDriverConnect(c.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &out_len,
                                           SQL_DRIVER_NOPROMPT)))
            << c.diags();
        c.connected = true;
    }
};

// Thin forwarder to SQLBindParameter that keeps the argument order of the many calls below
// readable.
SQLRETURN bind(SQLHSTMT s, SQLUSMALLINT n, SQLSMALLINT direction, SQLSMALLINT c_type, SQLSMALLINT sql_type,
               SQLULEN size, SQLSMALLINT digits, void* value, SQLLEN length, SQLLEN* ind)
{
    return SQLBindParameter(s, n, direction, c_type, sql_type, size, digits, value, length, ind);
}

// Renders an output for comparison. SQL_NULL_DATA becomes "NULL", and any other negative indicator
// becomes "?".
std::string text(const std::vector<char>& buf, SQLLEN ind)
{
    if (ind == SQL_NULL_DATA)
        return "NULL";
    if (ind < 0)
        return "?";
    // The length is clamped to the buffer. After truncation the indicator holds the full length,
    // for example 11 bytes of VARCHAR in a 6-byte buffer, and must not read past the end.
    return std::string(buf.data(), std::min<size_t>(static_cast<size_t>(ind), buf.size()));
}

// OUT_TYPES's outputs as text and in their own C types.
struct OutTypesCase {
    // SQL type of the matching OUT parameter, in declaration order of OUT_TYPES after its IN NULLS
    // argument.
    SQLSMALLINT sql_type;
    // Column size passed to SQLBindParameter; for DECIMAL(7,2) it is 7, with digits 2.
    SQLULEN size;
    SQLSMALLINT digits;
    // Binary outputs appear as hex digits, so four bytes of CHAR(4) FOR BIT DATA read as eight
    // characters.
    const char* as_text;  // the value bound as SQL_C_CHAR
};
const OutTypesCase out_types[] = {
    {SQL_SMALLINT, 5, 0, "-12345"},
    {SQL_INTEGER, 10, 0, "7"},
    {SQL_BIGINT, 19, 0, "-9223372036854775807"},
    {SQL_REAL, 7, 0, "1.5"},
    {SQL_DOUBLE, 15, 0, "-2.25E+100"},
    {SQL_DECIMAL, 7, 2, "-12345.67"},
    {SQL_CHAR, 5, 0, "ab   "},
    {SQL_VARCHAR, 20, 0, "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac"},
    {SQL_LONGVARCHAR, 32700, 0, "long varchar value"},
    {SQL_TYPE_DATE, 10, 0, "2024-02-29"},
    {SQL_TYPE_TIME, 8, 0, "13:45:56"},
    {SQL_TYPE_TIMESTAMP, 29, 9, "2020-01-02 03:04:05.123456789"},
    {SQL_BIT, 1, 0, "1"},
    {SQL_BINARY, 4, 0, "DEAD2020"},
    {SQL_VARBINARY, 8, 0, "00FF10"},
};
// 15 entries, one per OUT parameter. Output k is parameter k + 2, because parameter 1 is the IN
// argument.
constexpr size_t OUT_TYPES_COUNT = sizeof out_types / sizeof out_types[0];
// 16 markers: the NULLS input followed by the 15 outputs.
const char* const OUT_TYPES_CALL = "CALL OUT_TYPES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

TEST_F(OutParams, EveryMainTypeAsText)
{
    Stmt s(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, prepare(s, OUT_TYPES_CALL)) << s.diags();
    SQLINTEGER nulls = 0;
    // nulls = 0 asks for non-NULL outputs. NullOutputs passes 1.
    ASSERT_EQ(SQL_SUCCESS, bind(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &nulls, 0, nullptr));
    // Buffers are pre-filled with 'x' so the terminator check below proves the driver wrote a NUL
    // right after the data.
    std::vector<std::vector<char>> bufs(OUT_TYPES_COUNT, std::vector<char>(64, 'x'));
    // Indicators start at 12345, a value no output produces, so a stale indicator cannot pass.
    std::vector<SQLLEN> inds(OUT_TYPES_COUNT, 12345);
    for (size_t i = 0; i < OUT_TYPES_COUNT; ++i)
        ASSERT_EQ(SQL_SUCCESS, bind(s, static_cast<SQLUSMALLINT>(i + 2), SQL_PARAM_OUTPUT, SQL_C_CHAR,
                                    out_types[i].sql_type, out_types[i].size, out_types[i].digits, bufs[i].data(),
                                    64, &inds[i]))
            << s.diags();
    // Twice: the second execution's values replace the first's.
    for (int run = 0; run < 2; ++run) {
        for (auto& b : bufs)
            std::fill(b.begin(), b.end(), 'x');
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(s)) << s.diags();
        for (size_t i = 0; i < OUT_TYPES_COUNT; ++i) {
            SCOPED_TRACE(i + 2);
            EXPECT_EQ(out_types[i].as_text, text(bufs[i], inds[i]));
            // std::max keeps the index valid if an indicator is negative. The NUL must sit exactly
            // at the returned byte length.
            EXPECT_EQ('\0', bufs[i][static_cast<size_t>(std::max<SQLLEN>(inds[i], 0))]);
        }
    }
}

TEST_F(OutParams, EveryMainTypeInItsOwnCType)
{
    Stmt s(c.dbc);
    SQLINTEGER nulls = 0;
    SQLSMALLINT si = 0;
    SQLINTEGER i = 0;
    SQLBIGINT bi = 0;
    SQLREAL r = 0;
    SQLDOUBLE d = 0;
    SQL_NUMERIC_STRUCT de{};
    SQLWCHAR wc[8] = {0};
    SQLWCHAR vc[24] = {0};
    SQLCHAR lvc[64] = {0};
    SQL_DATE_STRUCT dt{};
    SQL_TIME_STRUCT tm{};
    SQL_TIMESTAMP_STRUCT ts{};
    // 9 is not a BIT value, so reading 1 afterwards proves the output was written.
    unsigned char b = 9;
    unsigned char cb[8] = {0}, vb[8] = {0};
    // 17 slots so that ind[k] matches parameter number k. Slots 0 and 1 are unused.
    SQLLEN ind[17];
    std::fill(std::begin(ind), std::end(ind), 12345);
    ASSERT_EQ(SQL_SUCCESS, bind(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &nulls, 0, nullptr));
    // Per-output C type, target and buffer length. Fixed-size C types pass length 0.
    struct Out {
        SQLSMALLINT c_type;
        void* value;
        SQLLEN length;
    };
    const Out outs[] = {
        {SQL_C_SSHORT, &si, 0},       {SQL_C_SLONG, &i, 0},          {SQL_C_SBIGINT, &bi, 0},
        {SQL_C_FLOAT, &r, 0},         {SQL_C_DOUBLE, &d, 0},         {SQL_C_NUMERIC, &de, sizeof de},
        {SQL_C_WCHAR, wc, sizeof wc}, {SQL_C_WCHAR, vc, sizeof vc},  {SQL_C_CHAR, lvc, sizeof lvc},
        {SQL_C_TYPE_DATE, &dt, 0},    {SQL_C_TYPE_TIME, &tm, 0},     {SQL_C_TYPE_TIMESTAMP, &ts, 0},
        {SQL_C_BIT, &b, 0},           {SQL_C_BINARY, cb, sizeof cb}, {SQL_C_BINARY, vb, sizeof vb},
    };
    // outs[k] lines up with out_types[k], pairing each SQL type with its native C type.
    for (size_t k = 0; k < OUT_TYPES_COUNT; ++k)
        ASSERT_EQ(SQL_SUCCESS, bind(s, static_cast<SQLUSMALLINT>(k + 2), SQL_PARAM_OUTPUT, outs[k].c_type,
                                    out_types[k].sql_type, out_types[k].size, out_types[k].digits, outs[k].value,
                                    outs[k].length, &ind[k + 2]))
            << s.diags();
    ASSERT_EQ(SQL_SUCCESS, exec(s, OUT_TYPES_CALL)) << s.diags();
    EXPECT_EQ(-12345, si);
    EXPECT_EQ(7, i);
    EXPECT_EQ(-9223372036854775807LL, bi);
    EXPECT_EQ(1.5f, r);
    EXPECT_EQ(-2.25e100, d);
    // In SQL_NUMERIC_STRUCT sign 0 means negative. With scale 2, the little-endian magnitude
    // 1234567 is -12345.67.
    EXPECT_EQ(0, de.sign);
    EXPECT_EQ(2, de.scale);
    EXPECT_EQ(1234567u, de.val[0] | de.val[1] << 8u | de.val[2] << 16u);
    EXPECT_EQ(std::u16string(u"ab   "), std::u16string(reinterpret_cast<char16_t*>(wc)));
    // Wide indicators count bytes. "ab   " is 5 UTF-16 units, so 10 bytes.
    EXPECT_EQ(10, ind[8]);
    EXPECT_EQ(std::u16string(u"Zo\u00eb \u65e5\u672c"), std::u16string(reinterpret_cast<char16_t*>(vc)));
    // Six UTF-16 units for the six characters: 12 bytes.
    EXPECT_EQ(12, ind[9]);
    EXPECT_STREQ("long varchar value", reinterpret_cast<char*>(lvc));
    EXPECT_EQ(2024, dt.year);
    EXPECT_EQ(2, dt.month);
    EXPECT_EQ(29, dt.day);
    EXPECT_EQ(13, tm.hour);
    EXPECT_EQ(45, tm.minute);
    EXPECT_EQ(56, tm.second);
    EXPECT_EQ(2020, ts.year);
    EXPECT_EQ(5, ts.second);
    EXPECT_EQ(123456789u, ts.fraction);
    EXPECT_EQ(1, b);
    // The fixed CHAR(4) FOR BIT DATA returns all 4 bytes, padding included.
    EXPECT_EQ(4, ind[15]);
    EXPECT_EQ(0, std::memcmp(cb, "\xDE\xAD  ", 4));
    // The VARCHAR FOR BIT DATA returns only its 3 stored bytes.
    EXPECT_EQ(3, ind[16]);
    EXPECT_EQ(0, std::memcmp(vb, "\x00\xFF\x10", 3));
}

TEST_F(OutParams, NullOutputs)
{
    // Every output that a Java procedure can make NULL (its numbers and
    // booleans are primitives, 0 and false).
    Stmt s(c.dbc);
    // Parameter 1 is 1 here, asking the procedure for NULL outputs.
    ASSERT_EQ(SQL_SUCCESS, prepare(s, OUT_TYPES_CALL)) << s.diags();
    SQLINTEGER nulls = 1;
    ASSERT_EQ(SQL_SUCCESS, bind(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &nulls, 0, nullptr));
    std::vector<std::vector<char>> bufs(OUT_TYPES_COUNT, std::vector<char>(64, 'x'));
    std::vector<SQLLEN> inds(OUT_TYPES_COUNT, 12345);
    for (size_t i = 0; i < OUT_TYPES_COUNT; ++i)
        ASSERT_EQ(SQL_SUCCESS, bind(s, static_cast<SQLUSMALLINT>(i + 2), SQL_PARAM_OUTPUT, SQL_C_CHAR,
                                    out_types[i].sql_type, out_types[i].size, out_types[i].digits, bufs[i].data(),
                                    64, &inds[i]));
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(s)) << s.diags();
    // Order follows out_types. SMALLINT through DOUBLE and BOOLEAN give "0", the other ten give
    // NULL.
    const char* expected[] = {"0",    "0",    "0",    "0",    "0",    "NULL", "NULL", "NULL",
                              "NULL", "NULL", "NULL", "NULL", "0",    "NULL", "NULL"};
    for (size_t i = 0; i < OUT_TYPES_COUNT; ++i)
        EXPECT_EQ(expected[i], text(bufs[i], inds[i])) << "parameter " << i + 2;

    // A NULL output without an indicator: 22002, and the other outputs
    // still arrive.
    ASSERT_EQ(SQL_SUCCESS,
              bind(s, 9, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, bufs[7].data(), 64, nullptr));
    // inds[11] is parameter 13, the TIMESTAMP. Resetting it shows this execution still delivered
    // its NULL.
    inds[11] = 12345;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLExecute(s));
    EXPECT_EQ("22002", first_state(s)) << s.diags();
    EXPECT_EQ(SQL_NULL_DATA, inds[11]);
}

TEST_F(OutParams, TruncationAndConversionErrors)
{
    Stmt s(c.dbc);
    SQLINTEGER nulls = 0;
    ASSERT_EQ(SQL_SUCCESS, bind(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &nulls, 0, nullptr));
    std::vector<std::vector<char>> bufs(OUT_TYPES_COUNT, std::vector<char>(64, 'x'));
    // Indicators start at 0 here; the checks below read only values the execution must write.
    std::vector<SQLLEN> inds(OUT_TYPES_COUNT, 0);
    for (size_t i = 0; i < OUT_TYPES_COUNT; ++i)
        ASSERT_EQ(SQL_SUCCESS, bind(s, static_cast<SQLUSMALLINT>(i + 2), SQL_PARAM_OUTPUT, SQL_C_CHAR,
                                    out_types[i].sql_type, out_types[i].size, out_types[i].digits, bufs[i].data(),
                                    64, &inds[i]));
    // VARCHAR into 6 bytes: 01004, the whole length in the indicator.
    ASSERT_EQ(SQL_SUCCESS, bind(s, 9, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, bufs[7].data(), 6, &inds[7]));
    // exec prepares and runs the call on the spot with the bindings already in place.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, exec(s, OUT_TYPES_CALL)) << s.diags();
    EXPECT_EQ("01004", first_state(s)) << s.diags();
    EXPECT_EQ(11, inds[7]);
    EXPECT_EQ(0, std::memcmp(bufs[7].data(), "Zo\xc3\xab ", 5));
    EXPECT_EQ("7", text(bufs[1], inds[1]));  // the others arrive whole
    EXPECT_EQ("00FF10", text(bufs[14], inds[14]));

    // BIGINT into a SMALLINT: out of range, the execution fails.
    SQLSMALLINT small = 0;
    // Parameter 4 (inds[2]) now targets a 16-bit integer, which cannot hold -9223372036854775807.
    ASSERT_EQ(SQL_SUCCESS, bind(s, 4, SQL_PARAM_OUTPUT, SQL_C_SSHORT, SQL_BIGINT, 19, 0, &small, 0, &inds[2]));
    EXPECT_EQ(SQL_ERROR, exec(s, OUT_TYPES_CALL));
    EXPECT_EQ("22003", first_state(s)) << s.diags();
    // The statement and the connection go on.
    ASSERT_EQ(SQL_SUCCESS, bind(s, 4, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_BIGINT, 19, 0, bufs[2].data(), 64, &inds[2]));
    // Still SUCCESS_WITH_INFO rather than SUCCESS, because parameter 9 keeps its 6-byte buffer and
    // truncates again.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, exec(s, OUT_TYPES_CALL)) << s.diags();
    EXPECT_EQ("-9223372036854775807", text(bufs[2], inds[2]));
}

TEST_F(OutParams, InputOutputParameters)
{
    Stmt s(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, prepare(s, "CALL INOUT_TYPES(?, ?, ?, ?, ?)")) << s.diags();
    SQLINTEGER i = 21;
    char vc[32] = "x";
    char de[16] = "1.25";
    SQL_TIMESTAMP_STRUCT ts{2024, 2, 28, 10, 0, 0, 500000000};
    unsigned char b = 1;
    // The two text inputs are NUL-terminated (SQL_NTS). The fixed-size inputs use 0, which
    // SQLBindParameter ignores for fixed-length C types.
    SQLLEN ind[5] = {0, SQL_NTS, SQL_NTS, 0, 0};
    // Each buffer is both read as input and overwritten as output, so its size must fit the
    // longest output: vc holds 32 bytes for a VARCHAR(20).
    ASSERT_EQ(SQL_SUCCESS, bind(s, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, &ind[0]));
    ASSERT_EQ(SQL_SUCCESS,
              bind(s, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, vc, sizeof vc, &ind[1]));
    ASSERT_EQ(SQL_SUCCESS,
              bind(s, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_DECIMAL, 7, 2, de, sizeof de, &ind[2]));
    ASSERT_EQ(SQL_SUCCESS,
              bind(s, 4, SQL_PARAM_INPUT_OUTPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, &ts, 0, &ind[3]));
    ASSERT_EQ(SQL_SUCCESS, bind(s, 5, SQL_PARAM_INPUT_OUTPUT, SQL_C_BIT, SQL_BIT, 1, 0, &b, 0, &ind[4]));
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(s)) << s.diags();
    // 21 comes back as 42, and 42 as 84 on the second run.
    EXPECT_EQ(42, i);
    EXPECT_STREQ("<x>", vc);
    EXPECT_EQ(3, ind[1]);
    EXPECT_STREQ("2.75", de);
    // The timestamp comes back one day later (28 to 29) with hour and fraction unchanged.
    EXPECT_EQ(29, ts.day);
    EXPECT_EQ(10, ts.hour);
    EXPECT_EQ(500000000u, ts.fraction);
    // The boolean comes back flipped: 1 gives 0, and 0 gives 1 on the second run.
    EXPECT_EQ(0, b);

    // The outputs went back in as the next execution's inputs; a NULL
    // text, decimal and timestamp stay NULL.
    ind[1] = ind[2] = ind[3] = SQL_NULL_DATA;
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(s)) << s.diags();
    EXPECT_EQ(84, i);
    EXPECT_EQ(SQL_NULL_DATA, ind[1]);
    EXPECT_EQ(SQL_NULL_DATA, ind[2]);
    EXPECT_EQ(SQL_NULL_DATA, ind[3]);
    EXPECT_EQ(1, b);
}

TEST_F(OutParams, InputParametersAreLeftAlone)
{
    Stmt s(c.dbc);
    SQLINTEGER a = 5, total = 0;
    char b[11] = "abc";
    // a_ind = 4 with a fixed-size input; the test checks that executing leaves it and the inputs
    // untouched.
    SQLLEN a_ind = 4, total_ind = 0, b_ind = SQL_NTS;
    ASSERT_EQ(SQL_SUCCESS, bind(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &a_ind));
    ASSERT_EQ(SQL_SUCCESS, bind(s, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &total, 0, &total_ind));
    ASSERT_EQ(SQL_SUCCESS, bind(s, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, b, sizeof b, &b_ind));
    // Both the plain CALL and the ODBC escape form must map the same three parameters.
    for (const char* call : {"CALL ADD_INTO(?, ?, ?)", "{call ADD_INTO(?, ?, ?)}"}) {
        SCOPED_TRACE(call);
        // Reset so each spelling has to produce its own total.
        total = 0;
        ASSERT_EQ(SQL_SUCCESS, exec(s, call)) << s.diags();
        // 8 corresponds to a = 5 and the three-byte "abc"; the parameter-array test gives totals
        // in line with the same pattern.
        EXPECT_EQ(8, total);
        // For SQL_C_SLONG the output indicator is sizeof(SQLINTEGER), 4.
        EXPECT_EQ(4, total_ind);
        EXPECT_EQ(5, a);
        EXPECT_EQ(4, a_ind);
        EXPECT_STREQ("abc", b);
        EXPECT_EQ(SQL_NTS, b_ind);
    }
}

// The CLOB and BLOB outputs come as EXTDTA objects after the SQLDTARD.
TEST_F(OutParams, LobOutputs)
{
    Stmt s(c.dbc);
    SQLINTEGER n = 0;
    // 300000 bytes is larger than the longest expected CLOB, 101000 bytes plus its NUL.
    std::vector<char> clob(300000, 'x');
    std::vector<unsigned char> blob(300000, 0xEE);
    SQLLEN clob_ind = 0, blob_ind = 0;
    ASSERT_EQ(SQL_SUCCESS, prepare(s, "CALL OUT_LOBS(?, ?, ?)")) << s.diags();
    ASSERT_EQ(SQL_SUCCESS, bind(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, bind(s, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 1048576, 0, clob.data(),
                                static_cast<SQLLEN>(clob.size()), &clob_ind));
    ASSERT_EQ(SQL_SUCCESS, bind(s, 3, SQL_PARAM_OUTPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 1048576, 0, blob.data(),
                                static_cast<SQLLEN>(blob.size()), &blob_ind));
    // n is the length asked of OUT_LOBS: a short value, an empty one, one of 100000, and -1, which
    // yields NULL for both.
    for (int length : {5, 0, 100000, -1}) {
        SCOPED_TRACE(length);
        n = length;
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(s)) << s.diags();
        if (length < 0) {
            EXPECT_EQ(SQL_NULL_DATA, clob_ind);
            EXPECT_EQ(SQL_NULL_DATA, blob_ind);
            continue;
        }
        std::string text;
        std::vector<unsigned char> bytes;
        // Expected content: letters cycling a to z, with every hundredth character a two-byte
        // UTF-8 sequence, and BLOB bytes k % 251.
        for (int k = 0; k < length; ++k) {
            if (k % 100 == 99)
                text += "\xc3\xa9";
            else
                text += static_cast<char>('a' + k % 26);
            bytes.push_back(static_cast<unsigned char>(k % 251));
        }
        // The CLOB indicator counts bytes, not characters, so it can exceed length by one per
        // hundred.
        ASSERT_EQ(static_cast<SQLLEN>(text.size()), clob_ind);
        EXPECT_EQ(text, std::string(clob.data(), text.size()));
        // The empty case (length 0) still needs a NUL at clob[0].
        EXPECT_EQ('\0', clob[text.size()]);
        ASSERT_EQ(length, blob_ind);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), blob.begin()));
    }
    // A buffer too short for the CLOB: its start, 01004 and the whole length.
    n = 100000;
    // Only parameter 2 is rebound with an 11-byte buffer. The BLOB keeps its full buffer and is
    // not checked here.
    ASSERT_EQ(SQL_SUCCESS, bind(s, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 1048576, 0, clob.data(), 11,
                                &clob_ind));
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLExecute(s)) << s.diags();
    EXPECT_EQ("01004", first_state(s));
    // 100000 characters, 1000 of them two bytes wide: 101000 bytes.
    EXPECT_EQ(101000, clob_ind);
    // 11 bytes fit 10 characters plus the terminator.
    EXPECT_STREQ("abcdefghij", clob.data());
}

// Outputs longer than a DDM object's short length (the FDODTA takes an
// extended length).
TEST_F(OutParams, LongTextOutputs)
{
    Stmt s(c.dbc);
    SQLINTEGER n = 20000;
    // 32701 bytes fits the largest declared size, 32700, plus a NUL.
    std::vector<char> a(32701, 'x'), b(32701, 'x');
    SQLLEN a_ind = 0, b_ind = 0;
    ASSERT_EQ(SQL_SUCCESS, bind(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, bind(s, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 32700, 0, a.data(),
                                static_cast<SQLLEN>(a.size()), &a_ind));
    ASSERT_EQ(SQL_SUCCESS, bind(s, 3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 32672, 0, b.data(),
                                static_cast<SQLLEN>(b.size()), &b_ind));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "CALL LONG_TEXTS(?, ?, ?)")) << s.diags();
    // Both outputs are 20000 bytes, which must arrive whole into the large buffers.
    ASSERT_EQ(20000, a_ind);
    ASSERT_EQ(20000, b_ind);
    for (int k = 0; k < 20000; ++k) {
        // a cycles through the alphabet, and b is all 'B'. ASSERT stops at the first bad byte
        // instead of reporting thousands.
        ASSERT_EQ('a' + k % 26, a[static_cast<size_t>(k)]) << k;
        ASSERT_EQ('B', b[static_cast<size_t>(k)]) << k;
    }
}

// "? = CALL f(...)": Derby describes the return value as parameter 1.
TEST_F(OutParams, FunctionReturnValue)
{
    // The same call in bare and escape syntax, with and without spaces around "=". Each must make
    // parameter 1 the return value.
    for (const char* call :
         {"?=CALL ADD_ONE(?)", "? = CALL ADD_ONE(?)", "{?=call ADD_ONE(?)}", "{ ? = call ADD_ONE(?) }"}) {
        SCOPED_TRACE(call);
        // A new statement per spelling, so no preparation carries over between them.
        Stmt s(c.dbc);
        SQLINTEGER ret = 0, x = 41;
        SQLLEN ret_ind = 0, x_ind = 0;
        ASSERT_EQ(SQL_SUCCESS, bind(s, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ret, 0, &ret_ind));
        ASSERT_EQ(SQL_SUCCESS, bind(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &x, 0, &x_ind));
        ASSERT_EQ(SQL_SUCCESS, exec(s, call)) << s.diags();
        EXPECT_EQ(42, ret);
        EXPECT_EQ(4, ret_ind);
        // ADD_ONE is RETURNS NULL ON NULL INPUT, so a NULL argument must yield a NULL return
        // indicator.
        x_ind = SQL_NULL_DATA;
        ASSERT_EQ(SQL_SUCCESS, exec(s, call)) << s.diags();
        EXPECT_EQ(SQL_NULL_DATA, ret_ind);
    }
    Stmt s(c.dbc);
    char greeting[16] = {0}, name[8] = "you";
    SQLLEN greeting_ind = 0, name_ind = SQL_NTS;
    ASSERT_EQ(SQL_SUCCESS,
              bind(s, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, greeting, sizeof greeting, &greeting_ind));
    // The input buffer length 0 is fine because name_ind = SQL_NTS gives the length from the
    // terminator.
    ASSERT_EQ(SQL_SUCCESS, bind(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, 0, &name_ind));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "?=CALL GREET(?)")) << s.diags();
    EXPECT_STREQ("hello you", greeting);
    // "hello you" is 9 bytes, and greeting holds 16.
    EXPECT_EQ(9, greeting_ind);

    // The return value is described as what the function returns, and the
    // arguments keep their own descriptions.
    Stmt d(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(d, (SQLCHAR*)"{?=call GREET(?)}", SQL_NTS)) << d.diags();
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumParams(d, &count)) << d.diags();
    // The return value counts as a parameter, so two markers are reported.
    EXPECT_EQ(2, count);
    for (SQLUSMALLINT k = 1; k <= 2; ++k) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(d, k, &type, &size, &digits, &nullable)) << d.diags();
        // GREET returns VARCHAR and takes VARCHAR, so both markers describe as SQL_VARCHAR.
        EXPECT_EQ(SQL_VARCHAR, type) << k;
    }
}

// ODBC promises the outputs once SQLMoreResults has said there is no
// further result; Derby sends them ahead of the result sets, and they stay.
TEST_F(OutParams, OutputsWithAResultSet)
{
    Stmt s(c.dbc);
    // row receives the single result column of each fetched row.
    SQLINTEGER n = 3, total = 0, row = 0;
    char label[41] = {0};
    SQLLEN total_ind = 0, label_ind = 0, row_ind = 0;
    ASSERT_EQ(SQL_SUCCESS, bind(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, bind(s, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &total, 0, &total_ind));
    ASSERT_EQ(SQL_SUCCESS,
              bind(s, 3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, label, sizeof label, &label_ind));
    for (SQLINTEGER count : {3, 4}) {
        SCOPED_TRACE(count);
        n = count;
        // Sentinels, so the outputs must be rewritten by each execution.
        total = -1;
        label[0] = 0;
        ASSERT_EQ(SQL_SUCCESS, exec(s, "CALL OUT_AND_SET(?, ?, ?)")) << s.diags();
        ASSERT_EQ(1, result_cols(s));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 1, SQL_C_SLONG, &row, 0, &row_ind));
        std::vector<int> rows;
        // Any return other than SQL_SUCCESS, normally SQL_NO_DATA, ends the loop.
        while (SQLFetch(s) == SQL_SUCCESS)
            rows.push_back(row);
        EXPECT_EQ(static_cast<size_t>(count), rows.size());
        // The outputs are read only after SQLMoreResults reports no further result.
        ASSERT_EQ(SQL_NO_DATA, SQLMoreResults(s)) << s.diags();
        // The total is 1 + ... + n: 6 for 3, 10 for 4.
        EXPECT_EQ(count * (count + 1) / 2, total);
        EXPECT_EQ(4, total_ind);
        EXPECT_EQ("n was " + std::to_string(count), std::string(label));
        // "n was 3" and "n was 4" are 7 bytes each.
        EXPECT_EQ(7, label_ind);
        // SQL_UNBIND drops only the column binding; the parameter bindings stay for the next pass,
        // which binds the column again.
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(s, SQL_UNBIND));
    }
}

// A parameter array: each row's outputs go to that row of the bound arrays.
TEST_F(OutParams, ParameterArrayRowsGetTheirOwnOutputs)
{
    Stmt s(c.dbc);
    // Four parameter rows, bound column-wise: element k of each array belongs to row k.
    constexpr SQLULEN ROWS = 4;
    SQLINTEGER a[ROWS] = {1, 2, 3, 4}, total[ROWS] = {0, 0, 0, 0};
    char b[ROWS][11] = {"a", "bb", "ccc", "dddd"};
    SQLLEN total_ind[ROWS] = {0, 0, 0, 0}, b_ind[ROWS] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
    // Row 1 is marked SQL_PARAM_IGNORE, so it must neither run nor receive outputs.
    SQLUSMALLINT status[ROWS] = {0}, ops[ROWS] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED,
                                                  SQL_PARAM_PROCEED};
    SQLULEN processed = 0;
    // The paramset size is passed as an integer cast to SQLPOINTER, as SQLSetStmtAttr expects for
    // this attribute.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(ROWS), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_PARAM_OPERATION_PTR, ops, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    ASSERT_EQ(SQL_SUCCESS, bind(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, a, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, bind(s, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, total, 0, total_ind));
    // 11 is the stride between rows of b, the size of one char[11].
    ASSERT_EQ(SQL_SUCCESS, bind(s, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, b, 11, b_ind));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "CALL ADD_INTO(?, ?, ?)")) << s.diags();
    EXPECT_EQ(2, total[0]);
    // Row 1 keeps its initial 0 in total and total_ind because it was skipped.
    EXPECT_EQ(0, total[1]);  // ignored
    EXPECT_EQ(6, total[2]);
    EXPECT_EQ(8, total[3]);
    EXPECT_EQ(4, total_ind[0]);
    EXPECT_EQ(0, total_ind[1]);
    EXPECT_EQ(4, total_ind[3]);
    EXPECT_EQ(SQL_PARAM_SUCCESS, status[0]);
    EXPECT_EQ(SQL_PARAM_UNUSED, status[1]);
    EXPECT_EQ(SQL_PARAM_SUCCESS, status[3]);
    // Only the three processed rows are counted; the ignored row is not.
    EXPECT_EQ(3u, processed);
}

// Perl DBI's bind_param_inout (DBD::ODBC) as an application.
TEST_F(OutParams, PerlDbiBindParamInout)
{
    const TestEnv& env = testenv();
    // ORVIK_SOURCE_DIR is a compile-time path to the source tree, where the Perl script lives.
    const std::string script = std::string(ORVIK_SOURCE_DIR) + "/tests/integration/scripts/dbi_out_params.pl";
    std::string out;
    // timeout bounds a hung script to 120 seconds. 2>&1 folds stderr into out so any failure
    // message is shown.
    int rc = testenv_run("timeout 120 perl " + shell_quote(script) + " " + shell_quote(env.dsn) + " 2>&1", out);
    EXPECT_EQ(0, rc) << out;
    // A zero exit status alone is not enough; the script must also print its success line.
    EXPECT_NE(std::string::npos, out.find("dbi out params ok")) << out;
}

}  // namespace
