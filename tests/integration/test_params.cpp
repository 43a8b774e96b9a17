// Parameters through the unixODBC Driver Manager against a real Derby
// server: bound values of the C types into every main column type and back
// through the fetch path, NULLs, long values that go as EXTDTA, conversion
// errors that send nothing, parameter arrays with their status arrays,
// SELECT and CALL with parameters, and SQLDescribeParam.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "dm_util.h"
#include "stmt_util.h"
#include "testenv.h"

namespace {

// Global setup that runs once before any test: it stops with env.error when the test environment
// did not load, and stops again if testenv_apply() reports failure.
class ParamsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
        ASSERT_TRUE(testenv_apply());
    }
};

// The pointer is kept only so that the registration runs during static initialization, before the
// tests start; gtest owns the environment object from then on.
const auto* const params_environment = ::testing::AddGlobalTestEnvironment(new ParamsEnvironment);

// Narrow text of these sessions is UTF-8, as on any UTF-8 system.
class Params : public ::testing::Test {
protected:
    Session c;
    // Each test gets a fresh connection in its own Session; c.connected is set only after
    // SQLDriverConnect succeeds.
    void SetUp() override
    {
        const std::string in = "DSN=" + testenv().dsn + ";SBUTF8=yes";
        SQLCHAR out[1024];
        SQLSMALLINT out_len = 0;
        // With SQL_DRIVER_NOPROMPT and no window handle, a connection string the driver cannot use
        // fails here with its diagnostics instead of prompting; the completed string in out is not
        // checked.
        ASSERT_TRUE(dm_ok(SQLDriverConnect(c.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &out_len,
                                           SQL_DRIVER_NOPROMPT)))
            << c.diags();
        c.connected = true;
    }

    // The single value of a one-row query, as text ("NULL" for SQL NULL);
    // floating-point columns in their shortest exact form.
    std::string fetch_text(const std::string& sql)
    {
        // The statement lives only for this call, so every lookup runs on its own handle and
        // leaves no cursor open on the caller's statements.
        Stmt s(c.dbc);
        // Failures come back as text with a prefix ("ERROR", "NO ROW", "GETDATA"), so a mismatch
        // in EXPECT_EQ shows which step failed along with the diagnostics.
        if (!dm_ok(exec(s, sql)))
            return "ERROR " + s.diags();
        if (SQLFetch(s) != SQL_SUCCESS)
            return "NO ROW " + s.diags();
        SQLSMALLINT type = 0;
        // Only the SQL type of column 1 is needed; it decides whether the value is read as a
        // double or as text.
        SQLDescribeCol(s, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
        if (type == SQL_DOUBLE || type == SQL_REAL || type == SQL_FLOAT) {
            double d = 0;
            SQLLEN ind = 0;
            if (!dm_ok(SQLGetData(s, 1, SQL_C_DOUBLE, &d, 0, &ind)))
                return "GETDATA " + s.diags();
            if (ind == SQL_NULL_DATA)
                return "NULL";
            char b[64];
            // std::to_chars without a precision gives the shortest text that reads back to the
            // same double, choosing fixed or scientific by length: 0.25 gives "0.25", and
            // 6.02214076e23 gives "6.02214076e+23" because that is shorter than the 24-digit fixed
            // form.
            auto r = std::to_chars(b, b + sizeof b, d);
            return std::string(b, r.ptr);
        }
        std::string out;
        char buf[4096];
        SQLLEN ind = 0;
        SQLRETURN rc;
        // Text is read in 4096-byte pieces, each NUL-terminated, so out += buf appends up to the
        // terminator. SQL_SUCCESS_WITH_INFO means more data remains, and SQL_SUCCESS means this
        // was the last piece. A 5000-byte value comes in two calls: 4095 bytes with info, then 905
        // bytes with success.
        while ((rc = SQLGetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind)) != SQL_NO_DATA) {
            if (!dm_ok(rc))
                return "GETDATA " + s.diags();
            if (ind == SQL_NULL_DATA)
                return "NULL";
            out += buf;
            // Without this break the loop would call SQLGetData again and stop only on
            // SQL_NO_DATA.
            if (rc == SQL_SUCCESS)
                break;
        }
        return out;
    }
};

// A bound value: its C and SQL types and bytes; `length` is the indicator
// (SQL_NTS for text, SQL_NULL_DATA for NULL, the byte count otherwise).
struct Value {
    // Passed as ValueType to SQLBindParameter.
    SQLSMALLINT c_type;
    // Passed as ParameterType, the SQL type the value is declared to have.
    SQLSMALLINT sql_type;
    // The buffer the driver reads at execution. bind() hands out its address, so the Value must
    // stay alive and its vector must not reallocate until SQLExecute has run.
    std::vector<unsigned char> bytes;
    SQLLEN length;
    // Passed as ColumnSize, and digits as DecimalDigits. The DECIMAL cases set them to 12 and 3 to
    // match DE DECIMAL(12,3).
    SQLULEN column_size = 0;
    SQLSMALLINT digits = 0;
};

// Copies the object representation of v. For SQLINTEGER this gives 4 bytes with indicator 4; the
// indicator is not needed for fixed-size C types.
template <class T>
Value fixed(SQLSMALLINT c_type, SQLSMALLINT sql_type, T v, SQLULEN size = 0, SQLSMALLINT digits = 0)
{
    Value x{c_type, sql_type, std::vector<unsigned char>(sizeof v), static_cast<SQLLEN>(sizeof v), size, digits};
    std::memcpy(x.bytes.data(), &v, sizeof v);
    return x;
}

// The bytes keep a trailing NUL, so the buffer length passed by bind() is one more than the text,
// and the indicator is SQL_NTS. The column size defaults to the text length plus one: "abc" gives
// 4.
Value text(SQLSMALLINT sql_type, const std::string& s, SQLULEN size = 0, SQLSMALLINT digits = 0)
{
    Value x{SQL_C_CHAR, sql_type, std::vector<unsigned char>(s.begin(), s.end()), SQL_NTS, size ? size : s.size() + 1,
            digits};
    x.bytes.push_back(0);
    return x;
}

// The buffer holds the UTF-16 units plus a terminator, and the indicator is the byte count without
// the terminator. For grusse (11 units, since the emoji is a surrogate pair) the length is 22
// bytes, the buffer 24 bytes and the column size 12.
Value wide(SQLSMALLINT sql_type, const std::u16string& s)
{
    Value x{SQL_C_WCHAR, sql_type, std::vector<unsigned char>((s.size() + 1) * 2), static_cast<SQLLEN>(s.size() * 2),
            s.size() + 1, 0};
    std::memcpy(x.bytes.data(), s.c_str(), (s.size() + 1) * 2);
    return x;
}

Value binary(SQLSMALLINT sql_type, const std::string& s)
{
    // The buffer always exists (an empty value still has an address).
    Value x{SQL_C_BINARY, sql_type, std::vector<unsigned char>(s.begin(), s.end()), static_cast<SQLLEN>(s.size()),
            s.size() ? s.size() : 1, 0};
    // The extra zero byte is outside the indicator's count, so it is never sent. It only keeps
    // data() non-null for "", which then has length 0 and column size 1.
    x.bytes.push_back(0);
    return x;
}

SQLRETURN bind(SQLHSTMT s, SQLUSMALLINT n, Value& v)
{
    // Always an input parameter, and BufferLength is the full vector size including any added
    // terminator. Because &v.length is bound, the indicator is read at execution, not at this
    // call.
    return SQLBindParameter(s, n, SQL_PARAM_INPUT, v.c_type, v.sql_type, v.column_size, v.digits, v.bytes.data(),
                            static_cast<SQLLEN>(v.bytes.size()), &v.length);
}

SQL_TIMESTAMP_STRUCT timestamp(int y, int mo, int d, int h, int mi, int s, unsigned f)
{
    SQL_TIMESTAMP_STRUCT t{};
    t.year = static_cast<SQLSMALLINT>(y);
    t.month = static_cast<SQLUSMALLINT>(mo);
    t.day = static_cast<SQLUSMALLINT>(d);
    t.hour = static_cast<SQLUSMALLINT>(h);
    t.minute = static_cast<SQLUSMALLINT>(mi);
    t.second = static_cast<SQLUSMALLINT>(s);
    // ODBC counts fraction in nanoseconds: 123456000 is .123456 and 123456789 is .123456789.
    t.fraction = f;
    return t;
}

// std::stoull reads the string in base 10, and its value is spread little-endian over val[0..7];
// the rest of val stays zero from value-initialization. For "1234567" (0x12D687), val[0..2] =
// 0x87, 0xD6, 0x12; with scale 3 and sign 0 this is -1234.567.
SQL_NUMERIC_STRUCT numeric(const char* digits_le_hex_value, int precision, int scale, bool positive)
{
    SQL_NUMERIC_STRUCT n{};
    n.precision = static_cast<SQLCHAR>(precision);
    n.scale = static_cast<SQLSCHAR>(scale);
    // In SQL_NUMERIC_STRUCT, sign 1 means positive and 0 means negative.
    n.sign = positive ? 1 : 0;
    unsigned long long v = std::stoull(digits_le_hex_value);
    for (int i = 0; i < 8; ++i)
        n.val[i] = static_cast<SQLCHAR>((v >> (8 * i)) & 0xFF);
    return n;
}

// One column per main type. VARCHAR(6000) takes the 5000-character case, and the 1M CLOB and BLOB
// take the 100008-byte text and the 70000-byte binary values.
const char* kTable =
    "CREATE TABLE PRT (ID INT PRIMARY KEY, SI SMALLINT, I INT, BI BIGINT, DE DECIMAL(12,3), DB DOUBLE, RE REAL,"
    " CH CHAR(10), VC VARCHAR(6000), LV LONG VARCHAR, CL CLOB(1M), DT DATE, TM TIME, TS TIMESTAMP, BO BOOLEAN,"
    " VB VARCHAR(64) FOR BIT DATA, BL BLOB(1M))";

// Every main C type into every main column type, read back as text through
// the fetch path; each case runs in its own row.
TEST_F(Params, EveryCTypeReachesItsColumnAndComesBackUnchanged)
{
    // Drops any table left by an earlier run so that the CREATE below starts clean.
    exec_quietly(c.dbc, "DROP TABLE PRT");
    {
        Stmt s(c.dbc);
        EXEC_OK(s, kTable);
    }
    struct Case {
        const char* column;
        Value value;
        std::string expected;  // as the column reads back through SQL_C_CHAR
    };
    // Mixes two-byte and three-byte UTF-8 characters with an emoji outside the BMP, which takes a
    // surrogate pair in UTF-16 and four bytes in UTF-8.
    std::u16string grusse = u"Gr\u00fc\u00dfe \U0001F600 \u65e5\u672c";
    std::string long_text(5000, 'x');
    // Every seventh character is set to a letter ('a' + i % 26, so index 7 is 'h'), so a dropped,
    // repeated or shifted piece changes the text.
    for (size_t i = 0; i < long_text.size(); i += 7)
        long_text[i] = static_cast<char>('a' + i % 26);
    std::string clob_text;
    // Each repeat of "Zoë € " is 9 UTF-8 bytes, so the loop stops at 11112 repeats, 100008 bytes.
    // The value crosses the read pieces and any send block boundaries with multi-byte characters
    // in between.
    while (clob_text.size() < 100000)
        clob_text += "Zo\u00eb \u20ac ";
    std::string blob(70000, '\0');
    // The byte i*7+3 taken modulo 256 runs through every byte value, zero included: 0x03, 0x0A,
    // 0x11 and so on.
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>(i * 7 + 3);
    // A binary column read as SQL_C_CHAR comes back as uppercase hex, two characters per byte, so
    // the expected text is built the same way, 140000 characters long.
    std::string blob_hex;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char ch : blob) {
        blob_hex += hex[ch >> 4];
        blob_hex += hex[ch & 15];
    }
    // Each case names its column, the bound value and the text it reads back as. Some expected
    // texts differ from the input: a double of 2.9 into INTEGER gives "2", "0.5" into
    // DECIMAL(12,3) gives "0.500", "abc" into CHAR(10) is padded to ten characters, "07:08"
    // becomes "07:08:00", and a DATE struct into TIMESTAMP gains a midnight time.
    std::vector<Case> cases = {
        {"SI", fixed<SQLSMALLINT>(SQL_C_SSHORT, SQL_SMALLINT, -32768), "-32768"},
        {"SI", fixed<SQLINTEGER>(SQL_C_SLONG, SQL_SMALLINT, 32767), "32767"},
        {"I", fixed<SQLINTEGER>(SQL_C_SLONG, SQL_INTEGER, -2147483647 - 1), "-2147483648"},
        {"I", text(SQL_INTEGER, " 42 "), "42"},
        {"I", fixed<double>(SQL_C_DOUBLE, SQL_INTEGER, 2.9), "2"},
        {"I", fixed<SQLSCHAR>(SQL_C_STINYINT, SQL_INTEGER, -7), "-7"},
        {"BI", fixed<SQLBIGINT>(SQL_C_SBIGINT, SQL_BIGINT, 9223372036854775807LL), "9223372036854775807"},
        {"BI", text(SQL_BIGINT, "-9223372036854775808"), "-9223372036854775808"},
        {"BI", fixed<SQLUBIGINT>(SQL_C_UBIGINT, SQL_BIGINT, 4294967296ULL), "4294967296"},
        {"DE", text(SQL_DECIMAL, "-123456789.125", 12, 3), "-123456789.125"},
        {"DE", text(SQL_DECIMAL, "0.5", 12, 3), "0.500"},
        {"DE", fixed(SQL_C_NUMERIC, SQL_NUMERIC, numeric("1234567", 7, 3, false), 12, 3), "-1234.567"},
        {"DE", fixed<double>(SQL_C_DOUBLE, SQL_DECIMAL, 12.25, 12, 3), "12.250"},
        {"DB", fixed<double>(SQL_C_DOUBLE, SQL_DOUBLE, 3.141592653589793), "3.141592653589793"},
        {"DB", text(SQL_DOUBLE, "6.02214076e23"), "6.02214076e+23"},
        {"DB", fixed<float>(SQL_C_FLOAT, SQL_DOUBLE, 0.5f), "0.5"},
        {"RE", fixed<float>(SQL_C_FLOAT, SQL_REAL, 0.25f), "0.25"},
        {"CH", text(SQL_CHAR, "abc"), "abc       "},
        {"VC", wide(SQL_WVARCHAR, grusse), "Gr\u00fc\u00dfe \U0001F600 \u65e5\u672c"},
        {"VC", text(SQL_VARCHAR, "Gr\u00fc\u00dfe \U0001F600"), "Gr\u00fc\u00dfe \U0001F600"},
        {"VC", text(SQL_VARCHAR, long_text), long_text},
        {"VC", text(SQL_VARCHAR, ""), ""},
        {"VC", fixed<SQLINTEGER>(SQL_C_SLONG, SQL_VARCHAR, -17, 11), "-17"},
        {"VC", fixed(SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR, timestamp(2024, 2, 29, 13, 45, 56, 123456000), 30),
         "2024-02-29 13:45:56.123456"},
        {"LV", text(SQL_LONGVARCHAR, "long \u00e9 text"), "long \u00e9 text"},
        {"CL", text(SQL_LONGVARCHAR, clob_text), clob_text},
        {"CL", wide(SQL_WLONGVARCHAR, grusse), "Gr\u00fc\u00dfe \U0001F600 \u65e5\u672c"},
        {"DT", text(SQL_TYPE_DATE, "2024-02-29"), "2024-02-29"},
        {"DT", text(SQL_TYPE_DATE, "20240229"), "2024-02-29"},
        {"DT", text(SQL_TYPE_DATE, "{d '2023-01-31'}"), "2023-01-31"},
        {"DT", fixed(SQL_C_TYPE_DATE, SQL_TYPE_DATE, SQL_DATE_STRUCT{1999, 12, 31}), "1999-12-31"},
        {"TM", fixed(SQL_C_TYPE_TIME, SQL_TYPE_TIME, SQL_TIME_STRUCT{23, 59, 58}), "23:59:58"},
        {"TM", text(SQL_TYPE_TIME, "07:08"), "07:08:00"},
        {"TS", fixed(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, timestamp(2024, 2, 29, 13, 45, 56, 123456789)),
         "2024-02-29 13:45:56.123456789"},
        {"TS", text(SQL_TYPE_TIMESTAMP, "{ts '2001-02-03 04:05:06.5'}"), "2001-02-03 04:05:06.500000"},
        {"TS", fixed(SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, SQL_DATE_STRUCT{2020, 1, 2}), "2020-01-02 00:00:00.000000"},
        {"BO", fixed<unsigned char>(SQL_C_BIT, SQL_BIT, 1), "1"},
        {"BO", fixed<unsigned char>(SQL_C_BIT, SQL_BIT, 0), "0"},
        {"BO", fixed<SQLSMALLINT>(SQL_C_SSHORT, SQL_SMALLINT, 1), "1"},
        {"BO", fixed<SQLSMALLINT>(SQL_C_SSHORT, SQL_SMALLINT, 0), "0"},
        {"BO", fixed<SQLINTEGER>(SQL_C_SLONG, SQL_TINYINT, 1), "1"},  // a number into a BOOLEAN
        {"I", fixed<SQLINTEGER>(SQL_C_SLONG, SQL_TINYINT, -5), "-5"},
        {"VB", binary(SQL_VARBINARY, std::string("\x00\xff\x10", 3)), "00FF10"},
        {"VB", binary(SQL_VARBINARY, ""), ""},
        {"BL", binary(SQL_LONGVARBINARY, blob), blob_hex},
    };
    // IDs 1, 2, 3 and so on give each case its own row; the NULL row below uses 1000, outside that
    // range.
    int id = 0;
    for (Case& k : cases) {
        ++id;
        SCOPED_TRACE(std::string(k.column) + " case " + std::to_string(id));
        // A new statement per case, because the column in the INSERT changes.
        Stmt s(c.dbc);
        ASSERT_TRUE(dm_ok(prepare(s, std::string("INSERT INTO PRT (ID, ") + k.column + ") VALUES (?, ?)")));
        SQLINTEGER row = id;
        // A fixed-size SQL_C_SLONG needs no indicator, so nullptr is passed; row stays in scope
        // until SQLExecute.
        ASSERT_TRUE(dm_ok(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &row, 0, nullptr)));
        // k is a reference into cases, which is never resized in the loop, so the buffer addresses
        // bound here stay valid at execution.
        ASSERT_TRUE(dm_ok(bind(s, 2, k.value))) << s.diags();
        // Only a plain SQL_SUCCESS passes; a warning such as a truncation notice fails the case.
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << s.diags();
        EXPECT_EQ(row_count(s), 1);
        std::string got = fetch_text(std::string("SELECT ") + k.column + " FROM PRT WHERE ID = " + std::to_string(id));
        // Long values are compared by size and then by equality, so a mismatch does not print
        // strings of up to 140000 characters.
        if (got.size() > 200 || k.expected.size() > 200) {
            EXPECT_EQ(got.size(), k.expected.size());
            EXPECT_TRUE(got == k.expected) << "long value differs";
        } else {
            EXPECT_EQ(got, k.expected);
        }
    }
    // A NULL indicator stores NULL whatever the buffer holds, in every type.
    Stmt s(c.dbc);
    ASSERT_TRUE(dm_ok(prepare(s, "INSERT INTO PRT (ID, SI, I, BI, DE, DB, CH, VC, CL, DT, TS, BO, VB, BL) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")));
    SQLINTEGER row = 1000;
    // One indicator serves all thirteen bindings. With SQL_NULL_DATA the buffer contents, column
    // size 10 and digits 2 are ignored, so junk never reaches a column.
    SQLLEN null_ind = SQL_NULL_DATA;
    char junk[64] = "junk";
    ASSERT_TRUE(dm_ok(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &row, 0, nullptr)));
    // The order matches markers 2 to 14 of the INSERT, and the count of 13 must equal the loop
    // bound below.
    const SQLSMALLINT types[] = {SQL_SMALLINT, SQL_INTEGER, SQL_BIGINT,       SQL_DECIMAL, SQL_DOUBLE,
                                 SQL_CHAR,     SQL_VARCHAR, SQL_LONGVARCHAR, SQL_TYPE_DATE, SQL_TYPE_TIMESTAMP,
                                 SQL_BIT,      SQL_VARBINARY, SQL_LONGVARBINARY};
    for (SQLUSMALLINT i = 0; i < 13; ++i)
        ASSERT_TRUE(dm_ok(SQLBindParameter(s, i + 2, SQL_PARAM_INPUT, SQL_C_CHAR, types[i], 10, 2, junk, sizeof junk,
                                           &null_ind)));
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << s.diags();
    // The count is 1 only when row 1000 exists and every one of the thirteen columns in it is
    // NULL.
    EXPECT_EQ(fetch_text("SELECT COUNT(*) FROM PRT WHERE ID = 1000 AND SI IS NULL AND I IS NULL AND BI IS NULL AND "
                         "DE IS NULL AND DB IS NULL AND CH IS NULL AND VC IS NULL AND CL IS NULL AND DT IS NULL AND "
                         "TS IS NULL AND BO IS NULL AND VB IS NULL AND BL IS NULL"),
              "1");
    exec_quietly(c.dbc, "DROP TABLE PRT");
}

// A value the target type cannot take is refused before anything is sent:
// the row is not inserted and the state says why.
TEST_F(Params, ConversionErrorsSendNothing)
{
    exec_quietly(c.dbc, "DROP TABLE PERR");
    {
        Stmt s(c.dbc);
        EXEC_OK(s, "CREATE TABLE PERR (I INT, SI SMALLINT, BI BIGINT, DT DATE)");
    }
    struct Case {
        const char* column;
        Value value;
        const char* state;
    };
    // SQLSTATE 22018 is an invalid character value for a cast, 22003 a numeric value out of range,
    // and 22007 an invalid datetime format. 3e9 and 2147483648 are past INT's maximum of
    // 2147483647, 40000 is past SMALLINT's 32767, and the BIGINT text is one past its maximum.
    std::vector<Case> cases = {
        {"I", text(SQL_INTEGER, "abc"), "22018"},
        {"I", text(SQL_INTEGER, "99999999999"), "22003"},
        {"I", fixed<double>(SQL_C_DOUBLE, SQL_INTEGER, 3e9), "22003"},
        {"I", fixed<SQLUINTEGER>(SQL_C_ULONG, SQL_INTEGER, 2147483648u), "22003"},
        {"SI", fixed<SQLINTEGER>(SQL_C_SLONG, SQL_SMALLINT, 40000), "22003"},
        {"BI", text(SQL_BIGINT, "9223372036854775808"), "22003"},
        {"DT", text(SQL_TYPE_DATE, "2024-13-01"), "22007"},
        {"DT", fixed<SQLINTEGER>(SQL_C_SLONG, SQL_TYPE_DATE, 5), "22018"},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(std::string(k.column) + " " + k.state);
        Stmt s(c.dbc);
        // Each case uses a fresh single-column INSERT, so only the value under test can fail.
        ASSERT_TRUE(dm_ok(prepare(s, std::string("INSERT INTO PERR (") + k.column + ") VALUES (?)")));
        ASSERT_TRUE(dm_ok(bind(s, 1, k.value))) << s.diags();
        EXPECT_EQ(SQLExecute(s), SQL_ERROR);
        EXPECT_EQ(first_state(s), k.state) << s.diags();
    }
    // A count of 0 shows that none of the failing executions inserted a row.
    EXPECT_EQ(fetch_text("SELECT COUNT(*) FROM PERR"), "0");

    // An unbound marker: 07002, and the statement still works once bound.
    Stmt s(c.dbc);
    ASSERT_TRUE(dm_ok(prepare(s, "INSERT INTO PERR (I, SI) VALUES (?, ?)")));
    SQLINTEGER v = 5;
    ASSERT_TRUE(dm_ok(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, nullptr)));
    EXPECT_EQ(SQLExecute(s), SQL_ERROR);
    EXPECT_EQ(first_state(s), "07002");
    ASSERT_TRUE(dm_ok(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_SMALLINT, 0, 0, &v, 0, nullptr)));
    EXPECT_EQ(SQLExecute(s), SQL_SUCCESS) << s.diags();
    // Released bindings leave the markers unbound again.
    ASSERT_EQ(SQLFreeStmt(s, SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(s), SQL_ERROR);
    EXPECT_EQ(first_state(s), "07002");
    // Only the execution that had both markers bound inserted a row.
    EXPECT_EQ(fetch_text("SELECT COUNT(*) FROM PERR"), "1");
    exec_quietly(c.dbc, "DROP TABLE PERR");
}

// A parameter array goes in one execution; the status array tells each
// row's fate: a duplicate key fails its row only, an ignored row is unused,
// and the rows after a failed one are still inserted.
TEST_F(Params, ParameterArraysReportEveryRow)
{
    exec_quietly(c.dbc, "DROP TABLE PARR");
    {
        Stmt s(c.dbc);
        EXEC_OK(s, "CREATE TABLE PARR (ID INT PRIMARY KEY, NAME VARCHAR(20))");
    }
    // The same array runs under autocommit and under manual commit. Each pass starts from an empty
    // table, and the second pass commits the DELETE first.
    for (bool autocommit : {true, false}) {
        SCOPED_TRACE(autocommit ? "autocommit" : "manual commit");
        ASSERT_TRUE(dm_ok(c.set_autocommit(autocommit)));
        exec_quietly(c.dbc, "DELETE FROM PARR");
        if (!autocommit)
            SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT);
        Stmt s(c.dbc);
        constexpr int N = 6;
        // Row 2 repeats key 2, so it alone violates the primary key (23505). Row 4 (ID 5) gets
        // NULL through name_ind[4], and row 5 is marked SQL_PARAM_IGNORE.
        SQLINTEGER ids[N] = {1, 2, 2, 4, 5, 6};
        char names[N][21] = {"one", "two", "dup", "four", "five", "six"};
        SQLLEN name_ind[N];
        for (auto& i : name_ind)
            i = SQL_NTS;
        name_ind[4] = SQL_NULL_DATA;
        SQLUSMALLINT ops[N] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED,
                               SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE};
        // Filled in by the driver at execution, one entry per row.
        SQLUSMALLINT status[N];
        // Starts at 99 so that a count the driver never writes fails the check.
        SQLULEN processed = 99;
        // Statement attributes are set before prepare; they belong to the handle and apply to its
        // next execution.
        ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(N), 0)));
        ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, status, 0)));
        ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s, SQL_ATTR_PARAM_OPERATION_PTR, ops, 0)));
        ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0)));
        ASSERT_TRUE(dm_ok(prepare(s, "INSERT INTO PARR VALUES (?, ?)")));
        ASSERT_TRUE(dm_ok(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr)));
        // Column-wise binding: ids advance by sizeof(SQLINTEGER), and names advance by the buffer
        // length 21, the size of each row of names.
        ASSERT_TRUE(dm_ok(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names, 21,
                                           name_ind)));
        // One failed row out of several downgrades the call to SQL_SUCCESS_WITH_INFO instead of
        // failing it.
        EXPECT_EQ(SQLExecute(s), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(first_state(s), "23505") << s.diags();
        EXPECT_EQ(processed, static_cast<SQLULEN>(N - 1));  // the ignored row is not processed
        const SQLUSMALLINT want[N] = {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_ERROR,
                                      SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED};
        for (int i = 0; i < N; ++i)
            EXPECT_EQ(status[i], want[i]) << "row " << i;
        // Four rows inserted: the rows with IDs 1, 2, 4 and 5.
        EXPECT_EQ(row_count(s), 4);
        if (!autocommit) {
            ASSERT_TRUE(dm_ok(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT)));
        }
        EXPECT_EQ(fetch_text("SELECT COUNT(*) FROM PARR"), "4");
        // The first row with key 2 wins; "dup" is rejected.
        EXPECT_EQ(fetch_text("SELECT NAME FROM PARR WHERE ID = 2"), "two");
        EXPECT_EQ(fetch_text("SELECT NAME FROM PARR WHERE ID = 5"), "NULL");

        // Every row failing fails the call.
        EXPECT_EQ(SQLExecute(s), SQL_ERROR);
        // Only the first five rows are checked; the sixth is still ignored. All five now fail
        // because every one of those keys exists from the first execution.
        for (int i = 0; i < N - 1; ++i)
            EXPECT_EQ(status[i], SQL_PARAM_ERROR) << "row " << i;
        // Rolls back whatever the failed execution left pending before autocommit changes for the
        // next pass.
        if (!autocommit)
            SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK);
    }
    // Restores autocommit for the rest of the test and for the fetch_text calls.
    ASSERT_TRUE(dm_ok(c.set_autocommit(true)));

    // Row-wise binding with a bind offset.
    struct RowBuf {
        SQLINTEGER id;
        SQLLEN id_ind;
        char name[12];
        SQLLEN name_ind;
    };
    // An indicator of 0 on the fixed-size id is not SQL_NULL_DATA, so the id is sent as bound.
    RowBuf rows[3] = {{10, 0, "ten", SQL_NTS}, {11, 0, "eleven", SQL_NTS}, {12, 0, "twelve", SQL_NTS}};
    std::vector<RowBuf> shifted(4);
    std::memcpy(&shifted[1], rows, sizeof rows);
    // Row-wise binding adds *offset to every bound address, and row r uses offset + r *
    // sizeof(RowBuf). With the bindings on shifted[0] and offset one RowBuf, row r is read from
    // shifted[r + 1]. If the offset were ignored, row 0 would read the zeroed shifted[0] and
    // insert ID 0.
    SQLLEN offset = static_cast<SQLLEN>(sizeof(RowBuf));
    Stmt s(c.dbc);
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)));
    // SQL_ATTR_PARAM_BIND_TYPE set to the struct size selects row-wise binding with that stride.
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(RowBuf)), 0)));
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0)));
    ASSERT_TRUE(dm_ok(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &shifted[0].id, 0,
                                       &shifted[0].id_ind)));
    ASSERT_TRUE(dm_ok(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, shifted[0].name, 12,
                                       &shifted[0].name_ind)));
    ASSERT_EQ(exec(s, "INSERT INTO PARR VALUES (?, ?)"), SQL_SUCCESS) << s.diags();
    EXPECT_EQ(row_count(s), 3);
    EXPECT_EQ(fetch_text("SELECT NAME FROM PARR WHERE ID = 11"), "eleven");
    // 10 + 11 + 12 = 33, so exactly the three rows from shifted[1..3] were inserted.
    EXPECT_EQ(fetch_text("SELECT SUM(ID) FROM PARR WHERE ID >= 10"), "33");
    exec_quietly(c.dbc, "DROP TABLE PARR");
}

// Values supplied at execution: SQLParamData names each awaited parameter
// by its buffer address, SQLPutData brings the value in pieces (or NULL, or
// a fixed-size value in one piece), and the statement then runs.
TEST_F(Params, DataAtExecutionInPieces)
{
    exec_quietly(c.dbc, "DROP TABLE PDAE");
    {
        Stmt s(c.dbc);
        EXEC_OK(s, "CREATE TABLE PDAE (ID INT, BODY CLOB(1M), NOTE VARCHAR(100))");
    }
    Stmt s(c.dbc);
    // The bound buffers are only tokens: SQLParamData returns their addresses to name the
    // parameter it awaits, and the values come from SQLPutData.
    SQLINTEGER id_token = 0;
    char body_token[1], note_token[1];
    // at_exec is shared by the id and note markers. SQL_LEN_DATA_AT_EXEC(5000) announces the
    // body's total length as 5000 bytes.
    SQLLEN at_exec = SQL_DATA_AT_EXEC, long_at_exec = SQL_LEN_DATA_AT_EXEC(5000);
    ASSERT_TRUE(dm_ok(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id_token, 0,
                                       &at_exec)));
    ASSERT_TRUE(dm_ok(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 5000, 0, body_token, 0,
                                       &long_at_exec)));
    ASSERT_TRUE(dm_ok(SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0, note_token, 0,
                                       &at_exec)));
    // With data-at-execution markers the INSERT does not run yet; the call returns SQL_NEED_DATA.
    ASSERT_EQ(exec(s, "INSERT INTO PDAE VALUES (?, ?, ?)"), SQL_NEED_DATA) << s.diags();
    // Nothing may be put before the parameter is named.
    EXPECT_EQ(SQLPutData(s, (SQLPOINTER) "x", 1), SQL_ERROR);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA);
    // Markers are named in their order: id first, then body, then note.
    EXPECT_EQ(token, &id_token);
    SQLINTEGER id = 7;
    ASSERT_EQ(SQLPutData(s, &id, 1), SQL_SUCCESS);  // a fixed-size value takes its size
    ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA) << s.diags();
    EXPECT_EQ(token, body_token);
    // The body is sent in two pieces: b is "é€😀" (2 + 3 + 4 = 9 bytes) followed by 1991 'b's, so b
    // is 2000 bytes and a + b is 5000 bytes, the length announced at binding.
    std::string a(3000, 'a'), b = "é€😀" + std::string(1991, 'b');
    ASSERT_EQ(SQLPutData(s, a.data(), static_cast<SQLLEN>(a.size())), SQL_SUCCESS);
    ASSERT_EQ(SQLPutData(s, b.data(), static_cast<SQLLEN>(b.size())), SQL_SUCCESS);
    ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA) << s.diags();
    EXPECT_EQ(token, note_token);
    // NULL is given through SQLPutData with SQL_NULL_DATA and no buffer.
    ASSERT_EQ(SQLPutData(s, nullptr, SQL_NULL_DATA), SQL_SUCCESS);
    // The last SQLParamData runs the statement once every awaited value is in.
    ASSERT_EQ(SQLParamData(s, &token), SQL_SUCCESS) << s.diags();
    EXPECT_EQ(row_count(s), 1);
    EXPECT_EQ(fetch_text("SELECT BODY FROM PDAE WHERE ID = 7"), a + b);
    EXPECT_EQ(fetch_text("SELECT NOTE FROM PDAE WHERE ID = 7"), "NULL");

    // A piece that cannot be taken (a second one of a fixed-size value, or
    // more after NULL) fails and ends the execution, as ODBC has it.
    for (int second_piece_after_null = 0; second_piece_after_null < 2; ++second_piece_after_null) {
        // The bindings stay in place, so each pass restarts the same exchange. Pass 0 puts the
        // 4-byte id and then a second piece; pass 1 puts NULL and then a piece.
        ASSERT_EQ(exec(s, "INSERT INTO PDAE VALUES (?, ?, ?)"), SQL_NEED_DATA);
        ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA);
        ASSERT_EQ(SQLPutData(s, second_piece_after_null ? nullptr : &id, second_piece_after_null ? SQL_NULL_DATA : 4),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLPutData(s, &id, 4), SQL_ERROR);
        EXPECT_EQ(first_state(s), "HY011");
        // After the failed piece the exchange is over, so SQLParamData has nothing to resume.
        EXPECT_EQ(SQLParamData(s, &token), SQL_ERROR);
    }

    // SQLCancel ends an exchange; the statement runs again afterwards.
    ASSERT_EQ(exec(s, "INSERT INTO PDAE VALUES (?, ?, ?)"), SQL_NEED_DATA);
    ASSERT_EQ(SQLCancel(s), SQL_SUCCESS);
    EXPECT_EQ(SQLParamData(s, &token), SQL_ERROR);
    // Still only the row with ID 7: neither the failed exchanges nor the cancelled one inserted
    // anything.
    EXPECT_EQ(fetch_text("SELECT COUNT(*) FROM PDAE"), "1");

    // A parameter array whose rows 1 and 3 supply the text at execution:
    // each such row is named by its own element's address, in row order,
    // and row 2 goes with its bound value.
    {
        Stmt a(c.dbc);
        SQLINTEGER ids[3] = {21, 22, 23};
        // Rows 0 and 2 are tokens under data-at-execution, and row 1 holds the bound text. With a
        // buffer length of 8, row r's token is texts[r], the address compared below.
        char texts[3][8] = {"", "bound", ""};
        SQLLEN text_ind[3] = {SQL_DATA_AT_EXEC, SQL_NTS, SQL_DATA_AT_EXEC};
        SQLULEN processed = 0;
        // The array size and processed counter are set before prepare, as in the earlier array
        // test.
        SQLSetStmtAttr(a, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
        SQLSetStmtAttr(a, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        ASSERT_TRUE(dm_ok(SQLBindParameter(a, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr)));
        ASSERT_TRUE(dm_ok(SQLBindParameter(a, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, texts, 8,
                                           text_ind)));
        ASSERT_EQ(prepare(a, "INSERT INTO PDAE (ID, BODY) VALUES (?, ?)"), SQL_SUCCESS) << a.diags();
        ASSERT_EQ(SQLExecute(a), SQL_NEED_DATA) << a.diags();
        for (int row : {0, 2}) {
            ASSERT_EQ(SQLParamData(a, &token), SQL_NEED_DATA) << a.diags();
            EXPECT_EQ(token, texts[row]) << row;
            // Rows 0 and 2 get "at exec 1" and "at exec 3", the texts checked for IDs 21 and 23.
            const std::string piece = "at exec " + std::to_string(row + 1);
            ASSERT_EQ(SQLPutData(a, (SQLPOINTER)piece.data(), static_cast<SQLLEN>(piece.size())), SQL_SUCCESS);
        }
        ASSERT_EQ(SQLParamData(a, &token), SQL_SUCCESS) << a.diags();
        // All three rows count as processed, the bound row included.
        EXPECT_EQ(processed, 3u);
        EXPECT_EQ(row_count(a), 3);
    }
    EXPECT_EQ(fetch_text("SELECT BODY FROM PDAE WHERE ID = 21"), "at exec 1");
    EXPECT_EQ(fetch_text("SELECT BODY FROM PDAE WHERE ID = 22"), "bound");
    EXPECT_EQ(fetch_text("SELECT BODY FROM PDAE WHERE ID = 23"), "at exec 3");

    // A query resumes as well: its cursor opens once the value is in.
    {
        Stmt q(c.dbc);
        SQLINTEGER key_token = 0;
        ASSERT_TRUE(dm_ok(SQLBindParameter(q, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key_token, 0,
                                           &at_exec)));
        ASSERT_EQ(exec(q, "SELECT BODY FROM PDAE WHERE ID = ?"), SQL_NEED_DATA) << q.diags();
        ASSERT_EQ(SQLParamData(q, &token), SQL_NEED_DATA);
        SQLINTEGER key = 22;
        // For a fixed-size SQL_C_SLONG the length argument is ignored, so 0 still sends the 4-byte
        // key.
        ASSERT_EQ(SQLPutData(q, &key, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLParamData(q, &token), SQL_SUCCESS) << q.diags();
        ASSERT_EQ(SQLFetch(q), SQL_SUCCESS) << q.diags();
        // 16 bytes hold "bound" and its terminator, so SQLGetData returns plain SQL_SUCCESS.
        char body[16] = {};
        SQLLEN ind = 0;
        ASSERT_EQ(SQLGetData(q, 1, SQL_C_CHAR, body, sizeof body, &ind), SQL_SUCCESS);
        EXPECT_STREQ("bound", body);
        EXPECT_EQ(SQLFetch(q), SQL_NO_DATA);
    }
    exec_quietly(c.dbc, "DROP TABLE PDAE");
}

// Queries and procedure calls take parameters too; a SELECT run with a
// parameter array gives one result per row through SQLMoreResults.
TEST_F(Params, SelectAndCallTakeParameters)
{
    Stmt s(c.dbc);
    SQLINTEGER n = 0;
    // n stays 0, so CAST(? AS INT) = 1 is false and only the name filter selects rows. The test
    // shows a marker inside a cast taking its type from there.
    ASSERT_TRUE(dm_ok(prepare(s, "SELECT TABLENAME FROM SYS.SYSTABLES WHERE TABLENAME = ? OR CAST(? AS INT) = 1")));
    char name[32] = "SYSTABLES";
    SQLLEN name_ind = SQL_NTS;
    ASSERT_TRUE(dm_ok(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, name, 32, &name_ind)));
    ASSERT_TRUE(dm_ok(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr)));
    for (const char* t : {"SYSTABLES", "SYSCOLUMNS", "NO_SUCH"}) {
        // The name is copied into the bound buffer between executions; each SQLExecute reads the
        // buffer anew.
        std::strcpy(name, t);
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << s.diags();
        int rows = 0;
        char got[64];
        SQLLEN ind;
        while (SQLFetch(s) == SQL_SUCCESS) {
            SQLGetData(s, 1, SQL_C_CHAR, got, sizeof got, &ind);
            EXPECT_STREQ(got, t);
            ++rows;
        }
        // One row for each existing system table name, none for "NO_SUCH".
        EXPECT_EQ(rows, std::strcmp(t, "NO_SUCH") ? 1 : 0);
        // Closes the cursor so the next SQLExecute of the same statement can open it again.
        SQLFreeStmt(s, SQL_CLOSE);
    }

    Stmt q(c.dbc);
    // Unsorted IDs show that results arrive in array order: 10, 30, 20.
    SQLINTEGER ids[3] = {1, 3, 2};
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(q, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)));
    ASSERT_TRUE(dm_ok(SQLBindParameter(q, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr)));
    ASSERT_EQ(exec(q, "SELECT CAST(? AS INT) * 10 FROM SYSIBM.SYSDUMMY1"), SQL_SUCCESS) << q.diags();
    std::vector<int> seen;
    do {
        SQLINTEGER v = 0;
        while (SQLFetch(q) == SQL_SUCCESS) {
            SQLGetData(q, 1, SQL_C_SLONG, &v, 0, nullptr);
            seen.push_back(v);
        }
    } while (SQLMoreResults(q) == SQL_SUCCESS);
    EXPECT_EQ(seen, (std::vector<int>{10, 30, 20}));

    // An empty reason means the procedures are in place; any other text skips the CALL part.
    const std::string why = stmt_install_procedures();
    if (!why.empty())
        GTEST_SKIP() << why;
    Stmt p(c.dbc);
    SQLINTEGER count = 2;
    ASSERT_TRUE(dm_ok(SQLBindParameter(p, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &count, 0, nullptr)));
    // Only the first result set is read; with a count of 2 it must have two rows.
    ASSERT_TRUE(dm_ok(exec(p, "CALL TWO_SETS(?)"))) << p.diags();
    int rows = 0;
    while (SQLFetch(p) == SQL_SUCCESS)
        ++rows;
    EXPECT_EQ(rows, 2);
}

// SQLDescribeParam gives the types the server knows for the markers, with
// the sizes Derby's own client reports for them (its parameter metadata:
// precision 10 for INTEGER, 2048 for CLOB(2K), 29 and scale 9 for
// TIMESTAMP; every parameter nullable).
TEST_F(Params, DescribeParamGivesTheServersTypes)
{
    exec_quietly(c.dbc, "DROP TABLE PDESC");
    {
        Stmt s(c.dbc);
        EXEC_OK(s, "CREATE TABLE PDESC (I INT NOT NULL, D DECIMAL(10,2), V VARCHAR(100), T TIMESTAMP, B BIGINT, "
                   "C CLOB(2K), BO BOOLEAN, BL BLOB(1K), VB VARCHAR(10) FOR BIT DATA, DT DATE, SM SMALLINT, "
                   "DB DOUBLE, R REAL, CH CHAR(5))");
    }
    Stmt s(c.dbc);
    ASSERT_TRUE(dm_ok(prepare(s, "INSERT INTO PDESC VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")));
    SQLSMALLINT n = 0;
    ASSERT_TRUE(dm_ok(SQLNumParams(s, &n)));
    // One marker per column of PDESC.
    ASSERT_EQ(n, 14);
    struct Want {
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
    };
    // In table order. BOOLEAN reports as SQL_BIT with size 1; SMALLINT, BIGINT, DOUBLE and REAL
    // report precisions 5, 19, 15 and 7; DATE has size 10; and BLOB(1K) reports 1024.
    const Want want[] = {{SQL_INTEGER, 10, 0},       {SQL_DECIMAL, 10, 2},        {SQL_VARCHAR, 100, 0},
                         {SQL_TYPE_TIMESTAMP, 29, 9}, {SQL_BIGINT, 19, 0},         {SQL_LONGVARCHAR, 2048, 0},
                         {SQL_BIT, 1, 0},            {SQL_LONGVARBINARY, 1024, 0}, {SQL_VARBINARY, 10, 0},
                         {SQL_TYPE_DATE, 10, 0},     {SQL_SMALLINT, 5, 0},        {SQL_DOUBLE, 15, 0},
                         {SQL_REAL, 7, 0},           {SQL_CHAR, 5, 0}};
    for (SQLUSMALLINT i = 1; i <= 14; ++i) {
        SCOPED_TRACE("parameter " + std::to_string(i));
        // digits and nullable start at -1 so that outputs never written fail the checks.
        SQLSMALLINT type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        ASSERT_TRUE(dm_ok(SQLDescribeParam(s, i, &type, &size, &digits, &nullable))) << s.diags();
        EXPECT_EQ(type, want[i - 1].type);
        EXPECT_EQ(size, want[i - 1].size);
        EXPECT_EQ(digits, want[i - 1].digits);
        EXPECT_EQ(nullable, SQL_NULLABLE);
    }
    SQLSMALLINT type;
    // Marker 15 is one past the last. 07009 is the invalid descriptor index state, and the
    // optional outputs may be null.
    EXPECT_EQ(SQLDescribeParam(s, 15, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(first_state(s), "07009");
    exec_quietly(c.dbc, "DROP TABLE PDESC");
}

// Under autocommit a read-only query commits with its open and its held
// cursor reads on: every row still arrives, a later block included, and
// once the cursor is closed (read to the end or not) no lock of it is left
// at the server.
TEST_F(Params, QueriesCommitWithTheirOpenAndLeaveNoLocks)
{
    exec_quietly(c.dbc, "DROP TABLE PLOCK");
    {
        Stmt s(c.dbc);
        EXEC_OK(s, "CREATE TABLE PLOCK (ID INT PRIMARY KEY, FILLER VARCHAR(200))");
        // All 500 rows go in one array execution: IDs 1 to 500, each with 200 'p's and a
        // terminator in a 201-byte row.
        SQLINTEGER ids[500];
        char pads[500][201];
        SQLLEN pad_ind[500];
        for (int i = 0; i < 500; ++i) {
            ids[i] = i + 1;
            std::memset(pads[i], 'p', 200);
            pads[i][200] = 0;
            pad_ind[i] = SQL_NTS;
        }
        ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(500), 0)));
        ASSERT_TRUE(dm_ok(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr)));
        ASSERT_TRUE(dm_ok(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 200, 0, pads, 201,
                                           pad_ind)));
        ASSERT_EQ(exec(s, "INSERT INTO PLOCK VALUES (?, ?)"), SQL_SUCCESS) << s.diags();
    }
    // Counts the rows of Derby's lock diagnostic table for PLOCK. fetch_text runs this on its own
    // statement, so the count itself holds no cursor on PLOCK.
    auto locks = [&]() {
        return fetch_text("SELECT COUNT(*) FROM SYSCS_DIAG.LOCK_TABLE WHERE TABLENAME = 'PLOCK'");
    };
    Stmt s(c.dbc);
    SQLINTEGER id = 0;
    ASSERT_TRUE(dm_ok(prepare(s, "SELECT ID, FILLER FROM PLOCK WHERE ID >= ? ORDER BY ID")));
    ASSERT_TRUE(dm_ok(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr)));
    // ID >= 500 matches only the last row, while 1 and 2 leave hundreds of rows unread behind the
    // one fetched. Each case must leave no lock once closed.
    for (int lookup : {1, 2, 500}) {
        // A lookup whose row comes whole: one row read, then closed.
        id = lookup;
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << s.diags();
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
        ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
        EXPECT_EQ(locks(), "0");
    }
    // Every row over several blocks, and a cursor left after its first block.
    for (bool to_the_end : {true, false}) {
        id = 1;
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << s.diags();
        int rows = 0;
        SQLINTEGER got = 0;
        while (SQLFetch(s) == SQL_SUCCESS) {
            SQLGetData(s, 1, SQL_C_SLONG, &got, 0, nullptr);
            // Each ID must equal its position, so the rows arrive in order with none skipped or
            // repeated across blocks.
            ASSERT_EQ(got, ++rows);
            if (!to_the_end && rows == 300)
                break;
        }
        EXPECT_EQ(rows, to_the_end ? 500 : 300);
        ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS) << s.diags();
        // Checked after each close, whether the cursor was read to the end or not.
        EXPECT_EQ(locks(), "0");
    }
    exec_quietly(c.dbc, "DROP TABLE PLOCK");
}

// pyodbc and Perl DBI as applications: every main type in through
// parameters and back unchanged, executemany with and without
// fast_executemany, execute_array with a failing row (the scripts list each
// mismatch).
TEST_F(Params, PyodbcAndPerlDbiRoundTripEveryType)
{
    const TestEnv& env = testenv();
    // The scripts directory is built from the ORVIK_SOURCE_DIR macro and the source tree path.
    const std::string dir = std::string(ORVIK_SOURCE_DIR) + "/tests/integration/scripts/";
    std::string out;
    // timeout bounds each script to 180 seconds. 2>&1 merges stderr into out, so a failure message
    // appears with the assertion. The path and DSN go through shell_quote.
    int rc = testenv_run("timeout 180 /usr/bin/python3 " + shell_quote(dir + "pyodbc_params.py") + " " + shell_quote(env.dsn) +
                             " 2>&1",
                         out);
    EXPECT_EQ(0, rc) << out;
    // A pass needs both exit status 0 and the script's closing marker line, so a script that exits
    // early without an error code still fails.
    EXPECT_NE(std::string::npos, out.find("params ok")) << out;
    rc = testenv_run("timeout 180 perl " + shell_quote(dir + "dbi_params.pl") + " " + shell_quote(env.dsn) + " 2>&1", out);
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("dbi params ok")) << out;
}

}  // namespace
