// CLOB and BLOB values read through server locators, against the real
// Derby server: multi-byte text across the server's chunk boundaries,
// piecewise and whole, as UTF-8 and UTF-16; empty and NULL values; the
// locators of a row released when the next row is fetched; a LOB never read
// costs no call; under autocommit every row's LOB stays readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "stmt_util.h"

namespace {

// Runs once before the tests: the shared test settings must have loaded and then applied, or the
// setup fails with the load error.
class LobEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
        ASSERT_TRUE(testenv_apply());
    }
};
// Registered during static initialisation, before main runs the tests; Google Test takes ownership
// of the environment, and the pointer is kept only so the call can sit at namespace scope.
const auto* const lob_environment = ::testing::AddGlobalTestEnvironment(new LobEnvironment);

// UTF-8 of one code point.
std::string utf8(char32_t cp)
{
    // Callers pass valid code points. Example: U+00E9 is 0xC0|3, 0x80|0x29, giving C3 A9, and
    // U+1F600 gives F0 9F 98 80.
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

void append_utf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // A code point above the BMP becomes a surrogate pair. Example: U+1F600 minus 0x10000 is
        // 0xF600; 0xF600>>10 = 0x3D gives D83D, and 0xF600&0x3FF = 0x200 gives DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (cp >> 10));
        out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    }
}

// A text of 40,000 UTF-16 units: "x", then "a", "é", "€" and a character
// outside the BMP in turn (1 to 4 UTF-8 bytes), then "y" up to the count.
// The pairs at units 10889/10890 and 21779/21780 straddle the server's
// 10,890-character chunks.
struct Text {
    // The same text in both encodings; the UTF-16 form is in native byte order and is compared
    // through bytes_of.
    std::string u8;
    std::u16string u16;
};
Text multibyte_text()
{
    Text t;
    auto add = [&](char32_t cp) {
        t.u8 += utf8(cp);
        append_utf16(t.u16, cp);
    };
    add(U'x');
    // Each group adds 5 UTF-16 units (the last character is a surrogate pair) and 10 UTF-8 bytes.
    // After "x", 7999 groups reach 39996 units, so four "y" follow, and the UTF-8 form is 1 +
    // 79990 + 4 = 79995 bytes.
    while (t.u16.size() + 5 <= 40000) {
        add(U'a');
        add(U'\u00E9');
        add(U'\u20AC');
        add(U'\U0001F600');
    }
    while (t.u16.size() < 40000)
        add(U'y');
    return t;
}

// Reads column `col` of the current row piecewise into buffers of `chunk`
// bytes and returns the concatenation (terminators removed). Every piece
// reports the bytes still to come; a short buffer gives 01004, the last
// piece SQL_SUCCESS, the call after it SQL_NO_DATA.
std::string read_pieces(SQLHSTMT s, SQLUSMALLINT col, SQLSMALLINT c_type, SQLLEN chunk, size_t expected_total,
                        int* calls)
{
    // The terminator size depends on the type: one byte for char, two for wide and none for
    // binary. A truncated piece holds chunk - term bytes of data.
    const size_t term = c_type == SQL_C_CHAR ? 1 : c_type == SQL_C_WCHAR ? 2 : 0;
    // The 8 bytes past `chunk` are filled with 0xCC, so any write beyond the length passed to
    // SQLGetData shows up in the check below.
    std::vector<unsigned char> buf(static_cast<size_t>(chunk) + 8, 0xCC);
    std::string all;
    *calls = 0;
    for (;;) {
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(s, col, c_type, buf.data(), chunk, &ind);
        if (rc == SQL_NO_DATA)
            break;
        ++*calls;
        EXPECT_TRUE(dm_ok(rc)) << dm_diag_dump(SQL_HANDLE_STMT, s);
        if (!dm_ok(rc))
            break;
        EXPECT_EQ(0xCC, buf[static_cast<size_t>(chunk)]) << "written past the buffer";
        // The indicator must equal the whole remainder. Example: 79995 UTF-8 bytes in 10000-byte
        // buffers report 79995, then 69996, then 59997, and so on, dropping by 9999 each piece.
        EXPECT_EQ(static_cast<SQLLEN>(expected_total - all.size()), ind);
        if (rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ("01004", first_state(s));
            all.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(chunk) - term);
        } else {
            all.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(ind));
        }
        // Caps the loop, so a driver that never returns SQL_NO_DATA ends the test instead of
        // hanging it.
        if (*calls > 100000)
            break;
    }
    return all;
}

std::string bytes_of(const std::u16string& s)
{
    // Two bytes per unit in native order: 40000 units give 80000 bytes, the form SQL_C_WCHAR data
    // is expected to take.
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// Each test gets its own connection, opened in SetUp; a test whose connect fails stops there.
class LobLocators : public ::testing::Test {
protected:
    Session c;

    void SetUp() override { ASSERT_TRUE(dm_ok(c.connect())) << c.diags(); }

    void run(const std::string& sql)
    {
        Stmt s(c.dbc);
        SQLRETURN rc = exec(s, sql);
        // SQL_NO_DATA is accepted as well, since a statement that touches no row returns it in
        // ODBC 3.
        ASSERT_TRUE(dm_ok(rc) || rc == SQL_NO_DATA) << sql << "\n" << s.diags();
    }
    // INSERT with one UTF-8 CLOB parameter.
    void insert_clob(const std::string& sql, const std::string& text)
    {
        Stmt s(c.dbc);
        // `len` serves as both the buffer length and the length indicator, and it must outlive
        // exec; it does, because both live in this scope.
        SQLLEN len = static_cast<SQLLEN>(text.size());
        ASSERT_TRUE(dm_ok(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, text.size(), 0,
                                           (SQLPOINTER)text.data(), len, &len)));
        ASSERT_TRUE(dm_ok(exec(s, sql))) << s.diags();
    }
    // The locators in 1..n that the server accepts now.
    std::set<int> live_locators(int n)
    {
        std::set<int> live;
        for (int i = 1; i <= n; ++i) {
            Stmt s(c.dbc);
            // Each number gets its own statement. A number counts as live only if the length query
            // runs and returns a row, so a refused locator simply drops out.
            if (dm_ok(exec(s, "VALUES SYSIBM.CLOBGETLENGTH(" + std::to_string(i) + ")")) && SQLFetch(s) == SQL_SUCCESS)
                live.insert(i);
        }
        return live;
    }
};

TEST_F(LobLocators, MultibyteClobOf40000CharactersPiecewiseAndWhole)
{
    const Text t = multibyte_text();
    ASSERT_EQ(40000u, t.u16.size());
    exec_quietly(c.dbc, "DROP TABLE LL_TEXT");
    run("CREATE TABLE LL_TEXT (ID INT, C CLOB(1M))");
    insert_clob("INSERT INTO LL_TEXT VALUES (1, ?)", t.u8);

    struct Case {
        SQLSMALLINT c_type;
        SQLLEN chunk;
        int calls;
    } cases[] = {
        {SQL_C_CHAR, 10000, 1 + static_cast<int>(t.u8.size() / 9999)},
        {SQL_C_WCHAR, 10000, 1 + static_cast<int>(t.u16.size() / 4999)},
        {SQL_C_CHAR, 200000, 1},
        {SQL_C_WCHAR, 200000, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.c_type) + " in buffers of " + std::to_string(k.chunk));
        Stmt s(c.dbc);
        ASSERT_TRUE(dm_ok(exec(s, "SELECT C FROM LL_TEXT"))) << s.diags();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
        const std::string& want = k.c_type == SQL_C_CHAR ? t.u8 : bytes_of(t.u16);
        int calls = 0;
        const std::string got = read_pieces(s, 1, k.c_type, k.chunk, want.size(), &calls);
        EXPECT_EQ(want.size(), got.size());
        // On a mismatch, reports only the offset of the first differing byte, since the full 80 KB
        // texts would be unreadable.
        EXPECT_TRUE(want == got) << "first difference at byte " << std::mismatch(want.begin(), want.end(), got.begin()).first - want.begin();
        EXPECT_EQ(k.calls, calls);
    }
}

TEST_F(LobLocators, ClobLengthsAroundTheServersChunk)
{
    exec_quietly(c.dbc, "DROP TABLE LL_SIZES");
    run("CREATE TABLE LL_SIZES (ID INT, C CLOB(1M))");
    // One character short of one server chunk, exactly one chunk, one over, and exactly two
    // chunks.
    const int sizes[] = {1, 10889, 10890, 10891, 21780};
    std::vector<std::string> texts;
    for (int n : sizes) {
        std::string t;
        for (int i = 0; i < n; ++i)
            t += static_cast<char>('A' + (i * 7 + n) % 26);
        // The id is the text's index, so ORDER BY ID returns the rows in the order of `texts`.
        insert_clob("INSERT INTO LL_SIZES VALUES (" + std::to_string(texts.size()) + ", ?)", t);
        texts.push_back(t);
    }
    Stmt s(c.dbc);
    ASSERT_TRUE(dm_ok(exec(s, "SELECT C FROM LL_SIZES ORDER BY ID"))) << s.diags();
    // Large enough for 21780 characters plus a terminator, so each value comes whole with
    // SQL_SUCCESS.
    std::vector<char> buf(30000);
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.size());
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
        SQLLEN ind = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(buf.size()), &ind))
            << s.diags();
        EXPECT_EQ(static_cast<SQLLEN>(t.size()), ind);
        EXPECT_TRUE(t == std::string(buf.data(), t.size()));
    }
}

TEST_F(LobLocators, EmptyAndNullValues)
{
    exec_quietly(c.dbc, "DROP TABLE LL_EMPTY");
    run("CREATE TABLE LL_EMPTY (ID INT, C CLOB(1K), B BLOB(1K))");
    // Row 1 holds empty values and row 2 holds NULLs. The fetch loop below expects exactly this
    // order: indicator 0, then SQL_NULL_DATA.
    run("INSERT INTO LL_EMPTY VALUES (1, '', CAST(X'' AS BLOB)), (2, NULL, NULL)");
    struct Case {
        SQLUSMALLINT col;
        SQLSMALLINT c_type;
    } cases[] = {{1, SQL_C_CHAR}, {1, SQL_C_WCHAR}, {2, SQL_C_BINARY}, {2, SQL_C_CHAR}};
    for (const Case& k : cases) {
        SCOPED_TRACE("column " + std::to_string(k.col) + " as " + std::to_string(k.c_type));
        Stmt s(c.dbc);
        ASSERT_TRUE(dm_ok(exec(s, "SELECT C, B FROM LL_EMPTY ORDER BY ID"))) << s.diags();
        for (SQLLEN expected : {SQLLEN(0), SQLLEN(SQL_NULL_DATA)}) {
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
            char buf[16];
            // Seeded with a value that no case expects, so an indicator the call never writes is
            // caught.
            SQLLEN ind = 99;
            EXPECT_EQ(SQL_SUCCESS, SQLGetData(s, k.col, k.c_type, buf, sizeof buf, &ind)) << s.diags();
            EXPECT_EQ(expected, ind);
            // Once a column has been returned in full, whether empty or NULL, a second read of it
            // gives SQL_NO_DATA.
            EXPECT_EQ(SQL_NO_DATA, SQLGetData(s, k.col, k.c_type, buf, sizeof buf, &ind));
        }
        EXPECT_EQ(SQL_NO_DATA, SQLFetch(s));
    }
}

TEST_F(LobLocators, BlobAcrossChunksAsBinaryAndHex)
{
    // 70,000 bytes: three of the server's 32,672-byte pieces.
    std::string bytes;
    for (int i = 0; i < 70000; ++i)
        bytes += static_cast<char>((i * 7 + i / 256) & 0xFF);
    exec_quietly(c.dbc, "DROP TABLE LL_BLOB");
    run("CREATE TABLE LL_BLOB (B BLOB(1M))");
    {
        Stmt s(c.dbc);
        SQLLEN len = static_cast<SQLLEN>(bytes.size());
        ASSERT_TRUE(dm_ok(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, bytes.size(), 0,
                                           (SQLPOINTER)bytes.data(), len, &len)));
        ASSERT_TRUE(dm_ok(exec(s, "INSERT INTO LL_BLOB VALUES (?)"))) << s.diags();
    }
    static const char HEX[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : bytes) {
        // Upper-case hex digits, matching the text expected for a BLOB read as SQL_C_CHAR.
        hex += HEX[b >> 4];
        hex += HEX[b & 15];
    }
    struct Case {
        SQLSMALLINT c_type;
        SQLLEN chunk;
        const std::string* want;
    } cases[] = {{SQL_C_BINARY, 10000, &bytes}, {SQL_C_CHAR, 10001, &hex}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.c_type);
        Stmt s(c.dbc);
        ASSERT_TRUE(dm_ok(exec(s, "SELECT B FROM LL_BLOB"))) << s.diags();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
        int calls = 0;
        EXPECT_TRUE(*k.want == read_pieces(s, 1, k.c_type, k.chunk, k.want->size(), &calls));
        EXPECT_EQ(static_cast<int>((k.want->size() + 9999) / 10000), calls);
    }
}

TEST_F(LobLocators, NextRowReleasesTheLocatorsRead)
{
    // With autocommit off, the rows are read inside one transaction, so locator releases come only
    // from fetching and closing, not from commits.
    ASSERT_TRUE(dm_ok(c.set_autocommit(false)));
    exec_quietly(c.dbc, "DROP TABLE LL_ROWS");
    run("CREATE TABLE LL_ROWS (ID INT, C CLOB(1K))");
    run("INSERT INTO LL_ROWS VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    ASSERT_TRUE(dm_ok(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT)));
    Stmt s(c.dbc);
    ASSERT_TRUE(dm_ok(exec(s, "SELECT C FROM LL_ROWS ORDER BY ID"))) << s.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
    char buf[16];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind)) << s.diags();
    EXPECT_STREQ("one", buf);
    // Locators live at the server at each step; each step may add the
    // locators of rows just sent, and removes those released.
    const std::set<int> before = live_locators(40);
    ASSERT_FALSE(before.empty());
    // Counts the locators in `was` that are absent from `now`. Locators that newly appear do not
    // count, since a step may add those of rows just sent.
    auto released = [](const std::set<int>& was, const std::set<int>& now) {
        size_t n = 0;
        for (int l : was)
            n += now.count(l) ? 0 : 1;
        return n;
    };
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
    const std::set<int> second = live_locators(40);
    EXPECT_EQ(1u, released(before, second)) << "the first row's locator is released";
    // A row whose LOB was not read releases nothing.
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
    const std::set<int> third = live_locators(40);
    EXPECT_EQ(0u, released(second, third));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind)) << s.diags();
    EXPECT_STREQ("three", buf);
    ASSERT_TRUE(dm_ok(SQLCloseCursor(s)));
    EXPECT_EQ(1u, released(third, live_locators(40))) << "closing the cursor releases the last row's";
    SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT);
}

TEST_F(LobLocators, UnreadLobCostsNoCall)
{
    exec_quietly(c.dbc, "DROP TABLE LL_UNREAD");
    run("CREATE TABLE LL_UNREAD (ID INT, C CLOB(1K))");
    run("INSERT INTO LL_UNREAD VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    // A fresh log file, so the counts below cover only this connection.
    const std::string log = ::testing::TempDir() + "ll_unread.log";
    std::remove(log.c_str());
    DmConn t;
    ASSERT_TRUE(dm_ok(t.driver_connect(testenv_plain_connstr() + ";Logging=yes;LogFile=" + log))) << t.diags();
    {
        Stmt s(t.dbc);
        ASSERT_TRUE(dm_ok(exec(s, "SELECT ID, C FROM LL_UNREAD ORDER BY ID"))) << s.diags();
        int rows = 0;
        char buf[8];
        SQLLEN ind;
        while (SQLFetch(s) == SQL_SUCCESS) {
            ++rows;
            // Only row 2's CLOB is read; rows 1 and 3 are fetched but their LOBs are never
            // touched.
            if (rows == 2) {
                EXPECT_EQ(SQL_SUCCESS, SQLGetData(s, 2, SQL_C_CHAR, buf, sizeof buf, &ind)) << s.diags();
            }
        }
        EXPECT_EQ(3, rows);
    }
    // The log is read only after the disconnect.
    t.disconnect();
    std::ifstream in(log);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    auto count = [&](const std::string& what) {
        int n = 0;
        // Searching again from at + 1 counts every occurrence, including overlapping ones.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(1, count("drda_open_lob: (")) << "only the value read is opened";
    EXPECT_EQ(1, count("drda_close_lob: (")) << "and only it is released";
    std::remove(log.c_str());
}

TEST_F(LobLocators, EveryRowReadableUnderAutocommit)
{
    exec_quietly(c.dbc, "DROP TABLE LL_AUTO");
    run("CREATE TABLE LL_AUTO (ID INT, C CLOB(64K), B BLOB(1K))");
    // Row i holds 200 times the letter i mod 26 after 'a'.
    std::string insert = "INSERT INTO LL_AUTO VALUES ";
    for (int i = 1; i <= 300; ++i)
        insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", '" +
                  std::string(200, static_cast<char>('a' + i % 26)) + "', CAST(X'0102' AS BLOB))";
    run(insert);
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "direct");
        Stmt s(c.dbc);
        const std::string sql = "SELECT ID, C, B FROM LL_AUTO ORDER BY ID";
        ASSERT_TRUE(dm_ok(prepared ? prepare(s, sql) : exec(s, sql))) << s.diags();
        if (prepared) {
            ASSERT_TRUE(dm_ok(SQLExecute(s))) << s.diags();
        }
        int rows = 0;
        SQLRETURN rc;
        // The running row count stands in for ID, which is valid because ORDER BY ID returns ids 1
        // to 300 in order.
        while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
            ++rows;
            // 256 bytes hold the 200 characters plus the terminator, so each read returns
            // SQL_SUCCESS.
            char buf[256];
            SQLLEN ind = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, 2, SQL_C_CHAR, buf, sizeof buf, &ind)) << "row " << rows << s.diags();
            EXPECT_EQ(std::string(200, static_cast<char>('a' + rows % 26)), std::string(buf, 200));
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, 3, SQL_C_BINARY, buf, sizeof buf, &ind)) << "row " << rows << s.diags();
            // X'0102' is two bytes.
            EXPECT_EQ(2, ind);
        }
        EXPECT_EQ(SQL_NO_DATA, rc) << s.diags();
        EXPECT_EQ(300, rows);
        ASSERT_TRUE(dm_ok(SQLCloseCursor(s)));
    }
    // The unit of work was committed with the cursor's close: another
    // connection can drop the table.
    Session other;
    ASSERT_TRUE(dm_ok(other.connect())) << other.diags();
    Stmt d(other.dbc);
    EXPECT_TRUE(dm_ok(exec(d, "DROP TABLE LL_AUTO"))) << d.diags();
}

}  // namespace
