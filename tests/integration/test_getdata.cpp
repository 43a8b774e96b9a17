// SQLGetData through the unixODBC Driver Manager against the real Derby
// server: every column type read into each sensible C type, NULLs, long
// character and LOB values read piecewise, and a character outside the BMP
// read back as UTF-8 and as UTF-16.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stmt_util.h"

namespace {

// Registered globally, so it runs once before any test. It stops the run when the test environment
// did not load or could not be applied.
class GetDataEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
        ASSERT_TRUE(testenv_apply());
    }
};
const auto* const getdata_environment = ::testing::AddGlobalTestEnvironment(new GetDataEnvironment);

// Returns the raw bytes of x, including any padding, so a buffer filled by SQLGetData can be
// compared byte for byte with a struct built in the test.
template <class T>
std::string image(const T& x)
{
    return std::string(reinterpret_cast<const char*>(&x), sizeof x);
}
// Returns the UTF-16 units in native byte order, two bytes each, with no terminator.
std::string u16bytes(const std::u16string& s)
{
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// The magnitude goes into val least significant byte first, and value initialisation zeroes the
// other eight bytes. For example, 12500 is 0x30D4, giving val[0] = 0xD4 and val[1] = 0x30. A sign
// of 1 means positive.
SQL_NUMERIC_STRUCT numeric(int precision, int scale, int sign, uint64_t magnitude)
{
    SQL_NUMERIC_STRUCT n{};
    n.precision = static_cast<SQLCHAR>(precision);
    n.scale = static_cast<SQLSCHAR>(scale);
    n.sign = static_cast<SQLCHAR>(sign);
    for (int i = 0; i < 8; ++i)
        n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
    return n;
}

class GetData : public ::testing::Test {
protected:
    Session c;

    // Each test opens its own session. A failed connect aborts the test and prints the
    // diagnostics.
    void SetUp() override { ASSERT_TRUE(dm_ok(c.connect())) << c.diags(); }

    void run(const std::string& sql)
    {
        Stmt s(c.dbc);
        SQLRETURN rc = exec(s, sql);
        // SQL_NO_DATA is accepted, since a searched statement that touches no rows returns it.
        ASSERT_TRUE(dm_ok(rc) || rc == SQL_NO_DATA) << sql << "\n" << s.diags();
    }
    void run_wide(const std::u16string& sql)
    {
        Stmt s(c.dbc);
        // Statements with characters outside ASCII go through the wide entry point, so the text
        // reaches the driver as UTF-16.
        SQLRETURN rc = SQLExecDirectW(s, (SQLWCHAR*)sql.c_str(), SQL_NTS);
        ASSERT_TRUE(dm_ok(rc)) << s.diags();
    }

    // The types table: row 1 holds values, row 2 NULLs.
    void types_table()
    {
        // The drop may fail when the table does not exist yet, so its result is not checked.
        exec_quietly(c.dbc, "DROP TABLE GD_TYPES");
        run("CREATE TABLE GD_TYPES (ID INT NOT NULL, C_SMALLINT SMALLINT, C_INT INT, C_BIGINT BIGINT, C_REAL REAL, "
            "C_DOUBLE DOUBLE, C_DECIMAL DECIMAL(10,3), C_CHAR CHAR(5), C_VARCHAR VARCHAR(20), "
            "C_LONGVARCHAR LONG VARCHAR, C_CHARBIT CHAR(4) FOR BIT DATA, C_VARCHARBIT VARCHAR(8) FOR BIT DATA, "
            "C_DATE DATE, C_TIME TIME, C_TIMESTAMP TIMESTAMP, C_BOOLEAN BOOLEAN, C_CLOB CLOB(1K), C_BLOB BLOB(1K))");
        run("INSERT INTO GD_TYPES VALUES (1, -7, 123456, 5000000000, 2.5, 1234.5678901, 12.5, 'ab', 'hello', "
            "'long text', X'0AFF0102', X'DEAD', '2024-02-29', '13:45:56', '2024-02-29 13:45:56.123456789', TRUE, "
            "'clob text', CAST(X'CAFE' AS BLOB))");
        // Row 2 sets only ID, which leaves the other 17 columns NULL.
        run("INSERT INTO GD_TYPES (ID) VALUES (2)");
    }
};

struct TypeCase {
    const char* column;
    SQLSMALLINT c_type;
    // Zero for the fixed-size C types. For character and binary types it is the byte size of the
    // buffer, including the terminator.
    SQLLEN buffer_length;
    SQLRETURN rc;
    const char* state;  // first diagnostic, "" for none
    SQLLEN ind;
    std::string data;  // expected leading bytes of the buffer
};

// Appends the terminator that SQL_C_CHAR writes, so the test also checks that the terminator is
// placed right after the data.
std::string z(const std::string& s) { return s + std::string(1, '\0'); }
// Appends the two zero bytes of a wide terminator.
std::string wz(const std::u16string& s) { return u16bytes(s) + std::string(2, '\0'); }

TEST_F(GetData, EveryColumnTypeIntoEachSensibleCType)
{
    types_table();
    const SQL_DATE_STRUCT d0{2024, 2, 29};
    const SQL_TIME_STRUCT t0{13, 45, 56};
    const SQL_TIMESTAMP_STRUCT ts0{2024, 2, 29, 13, 45, 56, 123456789};
    const SQL_TIMESTAMP_STRUCT ts_date{2024, 2, 29, 0, 0, 0, 0};
    // Some entries worked through. 123456 into a 4-byte character buffer gives "123", state 01004
    // and the full length 6. 2.5 into SLONG gives 2 with 01S07. 1234.5678901 at scale 6 has the
    // magnitude 1234567890. Binary read as character becomes two hex characters per byte, so 4
    // bytes give an indicator of 8.
    const TypeCase cases[] = {
        {"C_SMALLINT", SQL_C_SSHORT, 0, SQL_SUCCESS, "", 2, image(int16_t{-7})},
        {"C_SMALLINT", SQL_C_SLONG, 0, SQL_SUCCESS, "", 4, image(int32_t{-7})},
        {"C_SMALLINT", SQL_C_CHAR, 10, SQL_SUCCESS, "", 2, z("-7")},
        {"C_SMALLINT", SQL_C_DEFAULT, 0, SQL_SUCCESS, "", 2, image(int16_t{-7})},
        {"C_SMALLINT", SQL_C_UTINYINT, 0, SQL_ERROR, "22003", 0, ""},
        {"C_INT", SQL_C_SLONG, 0, SQL_SUCCESS, "", 4, image(int32_t{123456})},
        {"C_INT", SQL_C_CHAR, 10, SQL_SUCCESS, "", 6, z("123456")},
        {"C_INT", SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "01004", 6, z("123")},
        {"C_INT", SQL_C_WCHAR, 20, SQL_SUCCESS, "", 12, wz(u"123456")},
        {"C_INT", SQL_C_SBIGINT, 0, SQL_SUCCESS, "", 8, image(int64_t{123456})},
        {"C_INT", SQL_C_DOUBLE, 0, SQL_SUCCESS, "", 8, image(123456.0)},
        {"C_INT", SQL_C_NUMERIC, 0, SQL_SUCCESS, "", 19, image(numeric(19, 0, 1, 123456))},
        {"C_INT", SQL_C_SSHORT, 0, SQL_ERROR, "22003", 0, ""},
        {"C_INT", SQL_C_TYPE_DATE, 0, SQL_ERROR, "07006", 0, ""},
        {"C_BIGINT", SQL_C_SBIGINT, 0, SQL_SUCCESS, "", 8, image(int64_t{5000000000})},
        {"C_BIGINT", SQL_C_CHAR, 20, SQL_SUCCESS, "", 10, z("5000000000")},
        {"C_BIGINT", SQL_C_SLONG, 0, SQL_ERROR, "22003", 0, ""},
        {"C_BIGINT", SQL_C_DEFAULT, 20, SQL_SUCCESS, "", 10, z("5000000000")},
        {"C_REAL", SQL_C_FLOAT, 0, SQL_SUCCESS, "", 4, image(2.5f)},
        {"C_REAL", SQL_C_DOUBLE, 0, SQL_SUCCESS, "", 8, image(2.5)},
        {"C_REAL", SQL_C_CHAR, 10, SQL_SUCCESS, "", 3, z("2.5")},
        {"C_REAL", SQL_C_SLONG, 0, SQL_SUCCESS_WITH_INFO, "01S07", 4, image(int32_t{2})},
        {"C_DOUBLE", SQL_C_DOUBLE, 0, SQL_SUCCESS, "", 8, image(1234.5678901)},
        {"C_DOUBLE", SQL_C_CHAR, 20, SQL_SUCCESS, "", 12, z("1234.5678901")},
        {"C_DOUBLE", SQL_C_SLONG, 0, SQL_SUCCESS_WITH_INFO, "01S07", 4, image(int32_t{1234})},
        {"C_DOUBLE", SQL_C_NUMERIC, 0, SQL_SUCCESS, "", 19, image(numeric(19, 6, 1, 1234567890))},
        {"C_DECIMAL", SQL_C_CHAR, 20, SQL_SUCCESS, "", 6, z("12.500")},
        {"C_DECIMAL", SQL_C_DEFAULT, 20, SQL_SUCCESS, "", 6, z("12.500")},
        {"C_DECIMAL", SQL_C_DOUBLE, 0, SQL_SUCCESS, "", 8, image(12.5)},
        {"C_DECIMAL", SQL_C_SLONG, 0, SQL_SUCCESS, "", 4, image(int32_t{12})},
        {"C_DECIMAL", SQL_C_NUMERIC, 0, SQL_SUCCESS, "", 19, image(numeric(10, 3, 1, 12500))},
        {"C_CHAR", SQL_C_CHAR, 10, SQL_SUCCESS, "", 5, z("ab   ")},
        {"C_CHAR", SQL_C_WCHAR, 20, SQL_SUCCESS, "", 10, wz(u"ab   ")},
        {"C_VARCHAR", SQL_C_CHAR, 20, SQL_SUCCESS, "", 5, z("hello")},
        {"C_VARCHAR", SQL_C_WCHAR, 20, SQL_SUCCESS, "", 10, wz(u"hello")},
        {"C_VARCHAR", SQL_C_BINARY, 20, SQL_SUCCESS, "", 5, "hello"},
        {"C_VARCHAR", SQL_C_SLONG, 0, SQL_ERROR, "22018", 0, ""},
        {"C_LONGVARCHAR", SQL_C_CHAR, 20, SQL_SUCCESS, "", 9, z("long text")},
        {"C_CHARBIT", SQL_C_BINARY, 10, SQL_SUCCESS, "", 4, std::string("\x0A\xFF\x01\x02", 4)},
        {"C_CHARBIT", SQL_C_CHAR, 10, SQL_SUCCESS, "", 8, z("0AFF0102")},
        {"C_CHARBIT", SQL_C_DEFAULT, 10, SQL_SUCCESS, "", 4, std::string("\x0A\xFF\x01\x02", 4)},
        {"C_VARCHARBIT", SQL_C_BINARY, 10, SQL_SUCCESS, "", 2, "\xDE\xAD"},
        {"C_VARCHARBIT", SQL_C_WCHAR, 10, SQL_SUCCESS, "", 8, wz(u"DEAD")},
        {"C_VARCHARBIT", SQL_C_SLONG, 0, SQL_ERROR, "07006", 0, ""},
        {"C_DATE", SQL_C_TYPE_DATE, 0, SQL_SUCCESS, "", 6, image(d0)},
        {"C_DATE", SQL_C_DEFAULT, 0, SQL_SUCCESS, "", 6, image(d0)},
        {"C_DATE", SQL_C_CHAR, 11, SQL_SUCCESS, "", 10, z("2024-02-29")},
        {"C_DATE", SQL_C_TYPE_TIMESTAMP, 0, SQL_SUCCESS, "", 16, image(ts_date)},
        {"C_TIME", SQL_C_TYPE_TIME, 0, SQL_SUCCESS, "", 6, image(t0)},
        {"C_TIME", SQL_C_CHAR, 9, SQL_SUCCESS, "", 8, z("13:45:56")},
        {"C_TIMESTAMP", SQL_C_TYPE_TIMESTAMP, 0, SQL_SUCCESS, "", 16, image(ts0)},
        {"C_TIMESTAMP", SQL_C_CHAR, 40, SQL_SUCCESS, "", 29, z("2024-02-29 13:45:56.123456789")},
        {"C_TIMESTAMP", SQL_C_TYPE_DATE, 0, SQL_SUCCESS_WITH_INFO, "01S07", 6, image(d0)},
        {"C_TIMESTAMP", SQL_C_TYPE_TIME, 0, SQL_SUCCESS_WITH_INFO, "01S07", 6, image(t0)},
        {"C_BOOLEAN", SQL_C_BIT, 0, SQL_SUCCESS, "", 1, std::string(1, '\1')},
        {"C_BOOLEAN", SQL_C_SLONG, 0, SQL_SUCCESS, "", 4, image(int32_t{1})},
        {"C_CLOB", SQL_C_CHAR, 20, SQL_SUCCESS, "", 9, z("clob text")},
        {"C_CLOB", SQL_C_WCHAR, 40, SQL_SUCCESS, "", 18, wz(u"clob text")},
        {"C_BLOB", SQL_C_BINARY, 10, SQL_SUCCESS, "", 2, "\xCA\xFE"},
        {"C_BLOB", SQL_C_CHAR, 10, SQL_SUCCESS, "", 4, z("CAFE")},
    };
    for (const TypeCase& tc : cases) {
        SCOPED_TRACE(std::string(tc.column) + " as C type " + std::to_string(tc.c_type));
        Stmt s(c.dbc);
        ASSERT_TRUE(dm_ok(exec(s, std::string("SELECT ") + tc.column + " FROM GD_TYPES WHERE ID = 1"))) << s.diags();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
        unsigned char buf[64];
        // The 0xCC fill shows whether the driver wrote past buffer_length.
        std::memset(buf, 0xCC, sizeof buf);
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(s, 1, tc.c_type, buf, tc.buffer_length, &ind);
        EXPECT_EQ(tc.rc, rc) << s.diags();
        EXPECT_EQ(std::string(tc.state), first_state(s));
        if (dm_ok(rc)) {
            EXPECT_EQ(tc.ind, ind);
            EXPECT_EQ(tc.data, std::string(reinterpret_cast<char*>(buf), tc.data.size()));
            // The check is skipped for fixed-size types, whose buffer length is 0 and ignored.
            if (tc.buffer_length > 0) {
                EXPECT_EQ(0xCC, buf[tc.buffer_length]) << "written past the buffer";
            }
            // Read completely: the next call has nothing more.
            if (rc == SQL_SUCCESS) {
                EXPECT_EQ(SQL_NO_DATA, SQLGetData(s, 1, tc.c_type, buf, tc.buffer_length, &ind));
            }
        }
    }
}

TEST_F(GetData, NullsOfEveryType)
{
    types_table();
    Stmt s(c.dbc);
    ASSERT_TRUE(dm_ok(exec(s, "SELECT * FROM GD_TYPES WHERE ID = 2"))) << s.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
    const SQLSMALLINT n = result_cols(s);
    // GD_TYPES has 18 columns. The loop starts at 2 because ID is NOT NULL.
    ASSERT_EQ(18, n);
    for (SQLUSMALLINT col = 2; col <= n; ++col) {
        SCOPED_TRACE(col);
        char buf[64];
        SQLLEN ind = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(s, col, SQL_C_CHAR, buf, sizeof buf, &ind)) << s.diags();
        EXPECT_EQ(SQL_NULL_DATA, ind);
    }
    // Without an indicator a NULL is reported as 22002.
    Stmt t(c.dbc);
    ASSERT_TRUE(dm_ok(exec(t, "SELECT C_INT FROM GD_TYPES WHERE ID = 2"))) << t.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(t)) << t.diags();
    SQLINTEGER x = 0;
    // Without an indicator pointer, reading a NULL is expected to return SQL_SUCCESS_WITH_INFO
    // with state 22002.
    SQLRETURN rc = SQLGetData(t, 1, SQL_C_SLONG, &x, 0, nullptr);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc);
    EXPECT_EQ("22002", first_state(t));
}

TEST_F(GetData, ErrorsOfTheCall)
{
    types_table();
    Stmt s(c.dbc);
    SQLINTEGER x = 0;
    SQLLEN ind = 0;
    ASSERT_TRUE(dm_ok(exec(s, "SELECT C_INT, C_VARCHAR FROM GD_TYPES WHERE ID = 1"))) << s.diags();
    // Before the first fetch there is no current row (the Driver Manager
    // answers this one itself from the statement's state).
    EXPECT_EQ(SQL_ERROR, SQLGetData(s, 1, SQL_C_SLONG, &x, 0, &ind));
    EXPECT_EQ("24000", first_state(s));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
    // The result has only two columns, so column 3 gives 07009.
    EXPECT_EQ(SQL_ERROR, SQLGetData(s, 3, SQL_C_SLONG, &x, 0, &ind));
    EXPECT_EQ("07009", first_state(s));
    // 12345 is not a C type, so the call is refused with HY003.
    EXPECT_EQ(SQL_ERROR, SQLGetData(s, 1, 12345, &x, 0, &ind));
    EXPECT_EQ("HY003", first_state(s));  // refused by the Driver Manager before the driver
    // Column 0 without bookmarks.
    EXPECT_EQ(SQL_ERROR, SQLGetData(s, 0, SQL_C_UBIGINT, &x, 0, &ind));
    EXPECT_EQ("07009", first_state(s));
    // After these failures the statement still returns column 1 of the current row.
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_SLONG, &x, 0, &ind)) << s.diags();
    EXPECT_EQ(123456, x);
}

// Reads column 1 of the current row piecewise into buffers of `chunk` bytes
// and returns the concatenation (terminators removed). Checks the return
// codes and lengths on the way.
std::string read_pieces(SQLHSTMT s, SQLSMALLINT c_type, SQLLEN chunk, size_t expected_total, int* calls)
{
    // Only SQL_C_CHAR uses a 1-byte terminator. Binary data has none, and wide text is handled in
    // the piece size below.
    const size_t term = c_type == SQL_C_CHAR ? 1 : 0;
    // The 8 extra bytes keep the 0xCC fill past the buffer, so an overrun can be detected.
    std::vector<unsigned char> buf(static_cast<size_t>(chunk) + 8, 0xCC);
    std::string all;
    *calls = 0;
    for (;;) {
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(s, 1, c_type, buf.data(), chunk, &ind);
        if (rc == SQL_NO_DATA)
            break;
        ++*calls;
        EXPECT_TRUE(dm_ok(rc)) << dm_diag_dump(SQL_HANDLE_STMT, s);
        if (!dm_ok(rc))
            break;
        EXPECT_EQ(0xCC, buf[static_cast<size_t>(chunk)]) << "written past the buffer";
        // Every call reports the bytes still remaining: the expected total minus what has been
        // appended so far.
        EXPECT_EQ(static_cast<SQLLEN>(expected_total - all.size()), ind);
        if (rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ("01004", first_state(s));
            // A full piece: the buffer less the terminator, whole units for wide text.
            const size_t piece = c_type == SQL_C_WCHAR ? (static_cast<size_t>(chunk) / 2 - 1) * 2
                                                       : static_cast<size_t>(chunk) - term;
            all.append(reinterpret_cast<char*>(buf.data()), piece);
        } else {
            // The last piece fits, and the indicator gives its exact length.
            all.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(ind));
        }
        // Stops the loop if the driver never returns SQL_NO_DATA.
        if (*calls > 100000)
            break;
    }
    return all;
}

TEST_F(GetData, LongVarcharPiecewise)
{
    exec_quietly(c.dbc, "DROP TABLE GD_LONG");
    run("CREATE TABLE GD_LONG (V VARCHAR(32000))");
    const std::string seed = "abcdefghij0123456789";
    run("INSERT INTO GD_LONG VALUES ('" + seed + "')");
    std::string expected = seed;
    for (int i = 0; i < 10; ++i) {
        run("UPDATE GD_LONG SET V = V || V");
        expected += expected;
    }
    ASSERT_EQ(20480u, expected.size());
    Stmt s(c.dbc);
    ASSERT_TRUE(dm_ok(exec(s, "SELECT V FROM GD_LONG"))) << s.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
    int calls = 0;
    EXPECT_TRUE(expected == read_pieces(s, SQL_C_CHAR, 1000, expected.size(), &calls));
    // 20480 bytes at 999 a piece take 20 full pieces plus 500 bytes, which is 21 calls.
    EXPECT_EQ(21, calls);  // 999 bytes a piece

    Stmt w(c.dbc);
    ASSERT_TRUE(dm_ok(exec(w, "SELECT V FROM GD_LONG"))) << w.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(w)) << w.diags();
    std::u16string wide(expected.begin(), expected.end());
    EXPECT_TRUE(u16bytes(wide) == read_pieces(w, SQL_C_WCHAR, 1001, wide.size() * 2, &calls));
    // 40960 bytes at 998 a piece take 41 full pieces plus 42 bytes, which is 42 calls.
    EXPECT_EQ(42, calls);  // 499 units (998 bytes) a piece of an odd-sized buffer
}

TEST_F(GetData, ClobAndBlobOf100KBPiecewise)
{
    exec_quietly(c.dbc, "DROP TABLE GD_LOB");
    run("CREATE TABLE GD_LOB (ID INT, C CLOB(1M), B BLOB(1M))");
    std::string seed;
    for (int i = 0; i < 100; ++i)
        seed += static_cast<char>('A' + i % 26);
    std::string seed_hex;
    std::string seed_bytes;
    for (int i = 0; i < 100; ++i) {
        static const char* hex = "0123456789ABCDEF";
        // The seed bytes are generated and hex-encoded here, so the same bytes can be written as
        // an X'' literal and compared after reading.
        const unsigned char b = static_cast<unsigned char>(i * 7 + 1);
        seed_hex += hex[b >> 4];
        seed_hex += hex[b & 15];
        seed_bytes += static_cast<char>(b);
    }
    run("INSERT INTO GD_LOB VALUES (1, '" + seed + "', CAST(X'" + seed_hex + "' AS BLOB))");
    std::string text = seed, bytes = seed_bytes;
    for (int i = 0; i < 10; ++i) {
        run("UPDATE GD_LOB SET C = C || C, B = B || B");
        text += text;
        bytes += bytes;
    }
    // Ten doublings give 100 * 1024 = 102400 characters.
    ASSERT_EQ(102400u, text.size());

    int calls = 0;
    {
        Stmt s(c.dbc);
        ASSERT_TRUE(dm_ok(exec(s, "SELECT C FROM GD_LOB"))) << s.diags();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
        EXPECT_TRUE(text == read_pieces(s, SQL_C_CHAR, 4096, text.size(), &calls));
        // 102400 bytes at 4095 a piece take 25 full pieces plus 25 bytes, which is 26 calls.
        EXPECT_EQ(26, calls);  // 4095 bytes a piece
    }
    {
        Stmt s(c.dbc);
        ASSERT_TRUE(dm_ok(exec(s, "SELECT C FROM GD_LOB"))) << s.diags();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
        std::u16string wide(text.begin(), text.end());
        // An 8192-byte buffer holds 4095 UTF-16 units of data per piece.
        EXPECT_TRUE(u16bytes(wide) == read_pieces(s, SQL_C_WCHAR, 8192, wide.size() * 2, &calls));
    }
    {
        Stmt s(c.dbc);
        ASSERT_TRUE(dm_ok(exec(s, "SELECT B FROM GD_LOB"))) << s.diags();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
        EXPECT_TRUE(bytes == read_pieces(s, SQL_C_BINARY, 5000, bytes.size(), &calls));
        // 102400 bytes at 5000 a piece take 20 full pieces plus 2400 bytes, which is 21 calls.
        EXPECT_EQ(21, calls);
    }
    {
        // Hex text of the BLOB: two characters per byte.
        Stmt s(c.dbc);
        ASSERT_TRUE(dm_ok(exec(s, "SELECT B FROM GD_LOB"))) << s.diags();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
        std::string hex_all;
        // The BLOB holds 1024 copies of the seed, so its hex text is 1024 copies of seed_hex:
        // 204800 characters.
        for (int i = 0; i < 1024; ++i)
            hex_all += seed_hex;
        EXPECT_TRUE(hex_all == read_pieces(s, SQL_C_CHAR, 8001, hex_all.size(), &calls));
    }
}

TEST_F(GetData, EmojiSurvivesAsUtf8AndUtf16)
{
    exec_quietly(c.dbc, "DROP TABLE GD_EMOJI");
    run("CREATE TABLE GD_EMOJI (V VARCHAR(20), C CLOB(1K))");
    run_wide(u"INSERT INTO GD_EMOJI VALUES ('a\U0001F600b', 'x\U0001F600')");
    // In UTF-8, 'a' and 'b' take one byte each and the emoji takes four, so the length is 6.
    const std::string utf8 = "a\xF0\x9F\x98\x80" "b";
    const std::u16string utf16 = u"a\U0001F600b";

    {
        Stmt s(c.dbc);
        ASSERT_TRUE(dm_ok(exec(s, "SELECT V FROM GD_EMOJI"))) << s.diags();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
        char buf[32];
        SQLLEN ind = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind)) << s.diags();
        EXPECT_EQ(static_cast<SQLLEN>(utf8.size()), ind);
        EXPECT_EQ(utf8, std::string(buf));
    }
    {
        Stmt s(c.dbc);
        ASSERT_TRUE(dm_ok(exec(s, "SELECT V FROM GD_EMOJI"))) << s.diags();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
        SQLWCHAR buf[16];
        SQLLEN ind = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_WCHAR, buf, sizeof buf, &ind)) << s.diags();
        // In UTF-16 the emoji is a surrogate pair, so there are 4 units and the indicator is 8
        // bytes.
        EXPECT_EQ(static_cast<SQLLEN>(utf16.size() * 2), ind);
        EXPECT_EQ(u16bytes(utf16), std::string(reinterpret_cast<char*>(buf), utf16.size() * 2));
    }
    {
        // Piecewise into 6-byte buffers (two units and the terminator): each
        // piece fills the buffer, the pair split between pieces.
        Stmt s(c.dbc);
        ASSERT_TRUE(dm_ok(exec(s, "SELECT V FROM GD_EMOJI"))) << s.diags();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
        const struct {
            SQLRETURN rc;
            SQLLEN ind;
            std::u16string piece;
        } pieces[] = {{SQL_SUCCESS_WITH_INFO, 8, u"a\xD83D"}, {SQL_SUCCESS, 4, u"\xDE00" u"b"}};
        for (const auto& p : pieces) {
            SQLWCHAR buf[3];
            SQLLEN ind = 0;
            EXPECT_EQ(p.rc, SQLGetData(s, 1, SQL_C_WCHAR, buf, sizeof buf, &ind)) << s.diags();
            EXPECT_EQ(p.ind, ind);
            EXPECT_EQ(u16bytes(p.piece) + std::string(2, '\0'),
                      std::string(reinterpret_cast<char*>(buf), p.piece.size() * 2 + 2));
        }
        SQLWCHAR buf[3];
        SQLLEN ind = 0;
        // Both pieces have been read, so a further call finds nothing.
        EXPECT_EQ(SQL_NO_DATA, SQLGetData(s, 1, SQL_C_WCHAR, buf, sizeof buf, &ind));
    }
    {
        Stmt s(c.dbc);
        ASSERT_TRUE(dm_ok(exec(s, "SELECT C FROM GD_EMOJI"))) << s.diags();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
        SQLWCHAR buf[16];
        SQLLEN ind = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_WCHAR, buf, sizeof buf, &ind)) << s.diags();
        // The CLOB holds 'x' and the pair: 3 units, or 6 bytes. Only ind bytes are compared.
        EXPECT_EQ(u16bytes(u"x\U0001F600"), std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(ind)));
    }
}

}  // namespace
