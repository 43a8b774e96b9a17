// SQLGetInfo answers, their widths and string delivery, and the
// SQLGetFunctions bitmaps, called directly on the entry points.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/driver_info.h"
#include "odbc/odbc_entry.h"

namespace {

// Returns the SQLSTATE of record rec, or "" when SQLGetDiagRec returns anything but SQL_SUCCESS.
// That covers a missing record, and also a message too long for the 1100-byte buffer.
std::string diag(SQLSMALLINT type, SQLHANDLE h, int rec = 1) {
    SQLCHAR st[6] = {0};
    SQLCHAR msg[1100] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRec(type, h, rec, st, &native, msg, sizeof msg, &len) != SQL_SUCCESS) return "";
    return reinterpret_cast<char*>(st);
}

// Widens each byte to one char16_t, which matches UTF-16 only for ASCII input; the tests use it
// only on ASCII texts.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Handles come from the public entry points. Freeing the environment in TearDown is expected to
// succeed with the connection still allocated under it.
struct Info : ::testing::Test {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    void SetUp() override {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    }
    void TearDown() override {
        // The texts put into the records by the tests are released here.
        DrdaConnection* c = conn();
        for (TextValue** t : {&c->settings.dsn, &c->settings.server, &c->settings.user, &c->settings.database,
                              &c->session.server.dbms_name, &c->session.server.dbms_version}) {
            text_free(*t);
            *t = nullptr;
        }
        EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
    }
    // The SQLHDBC handle is the DrdaConnection itself, so a plain cast reaches its settings and
    // session.
    DrdaConnection* conn() { return static_cast<DrdaConnection*>(dbc); }
    // Frees the old value first, so a field set twice in one test does not leak.
    static void set_text(TextValue*& field, const char* utf8) {
        text_free(field);
        field = text_from_utf8(utf8);
    }

    // Narrow string answer with a generous buffer.
    std::string narrow(SQLUSMALLINT type, SQLSMALLINT* len_out = nullptr) {
        char buf[4096];
        // The 'x' fill means the returned string depends on SQLGetInfo writing a terminator;
        // without one the copy would run into the fill.
        std::memset(buf, 'x', sizeof buf);
        SQLSMALLINT len = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, type, buf, sizeof buf, &len)) << type;
        if (len_out) *len_out = len;
        return buf;
    }
    std::u16string wide(SQLUSMALLINT type, SQLSMALLINT* len_out = nullptr) {
        std::vector<char16_t> buf(2048, u'x');
        SQLSMALLINT len = -1;
        // The length passed is in bytes: 2048 units times 2 is 4096.
        EXPECT_EQ(SQL_SUCCESS, SQLGetInfoW(dbc, type, buf.data(), static_cast<SQLSMALLINT>(buf.size() * 2), &len))
            << type;
        if (len_out) *len_out = len;
        return buf.data();
    }
};

// ---- Numeric answers ----------------------------------------------------------

struct NumRow {
    // The information type number passed to SQLGetInfo.
    int type;
    // The expected answer, widened to 32 bits for comparison.
    uint32_t value;
};

// Information types answered as 2-byte values, with their expected values.
const NumRow SIXTEEN_BIT[] = {
    {0, 0}, {1, 0}, {12, 0}, {22, 0}, {34, 0}, {84, 0}, {85, 0}, {106, 0}, {116, 0},
    {15, 1}, {24, 1}, {28, 1}, {75, 1}, {114, 1},
    {9, 2}, {23, 2}, {46, 2}, {74, 2}, {88, 2}, {1024, 2},
    {93, 3}, {107, 8}, {98, 16},
    {30, 128}, {31, 128}, {32, 128}, {33, 128}, {35, 128}, {10005, 128},
    {97, 1012}, {99, 1012}, {100, 1012}, {101, 1012},
};

// Information types answered as 4-byte values, with their expected values.
const NumRow THIRTY_TWO_BIT[] = {
    // SQL_CURSOR_SENSITIVITY is an SQLUINTEGER: all four bytes are written.
    {10001, 0},
    {92, 0}, {105, 0}, {117, 0}, {119, 0}, {123, 0}, {124, 0}, {127, 0}, {128, 0}, {129, 0}, {130, 0}, {133, 0},
    {136, 0}, {137, 0}, {138, 0}, {139, 0}, {142, 0}, {144, 0}, {145, 0}, {149, 0}, {159, 0}, {164, 0}, {1029, 0},
    {78, 1}, {118, 1}, {141, 1}, {143, 1}, {166, 1}, {10022, 1},
    {26, 2}, {152, 2}, {153, 2}, {157, 2}, {10021, 2}, {1199, 2}, {8196, 2},
    {48, 3}, {96, 3}, {131, 3}, {140, 3}, {148, 3}, {154, 3}, {170, 3},
    {120, 4}, {83, 5},
    {51, 7}, {80, 7}, {81, 7}, {121, 7}, {155, 7}, {172, 7},
    {156, 11}, {163, 11},
    {43, 15}, {72, 15}, {134, 15}, {165, 15}, {167, 15},
    {44, 19}, {82, 26}, {79, 31}, {91, 31}, {95, 31}, {169, 64}, {115, 127}, {65003, 127}, {8, 191}, {161, 380},
    {109, 511}, {110, 511}, {102, 1024}, {147, 3971}, {168, 3971}, {112, 4000}, {158, 8048}, {132, 9729},
    {162, 13696}, {160, 15879}, {151, 16395}, {108, 32672}, {104, 32677}, {146, 57345}, {86, 0xF869},
    {150, 0xF1E4F},
    // Scalar functions and CONVERT: what runs on Derby 10.14 (each bit is run
    // against the server by the integration test of the escapes).
    {50, 0xB11C79}, {49, 0x2FFFFF}, {52, 0x1FFF6F},
    // From CHAR and VARCHAR: character, boolean, numeric and datetime targets.
    {56, 0x3D3FF}, {70, 0x3D3FF},
    {62, 0x1301}, {55, 0x1301},
    // From the numbers: CHAR and the numbers (Derby has no number to VARCHAR).
    {53, 0x40FF}, {58, 0x40FF}, {59, 0x40FF}, {60, 0x40FF}, {61, 0x40FF}, {63, 0x40FF}, {64, 0x40FF}, {65, 0x40FF},
    {54, 0x40800}, {69, 0x40800}, {71, 0x40000},
    {57, 0x28101}, {66, 0x30101}, {67, 0x38101},
    // Types Derby does not have convert to nothing.
    {68, 0}, {122, 0}, {125, 0}, {126, 0},
};

TEST_F(Info, NumericAnswersHaveTheirWidthAndValue) {
    // Fills 8 bytes with 0xAB and asks through the narrow or the wide entry point. It expects the
    // reported length to equal the width, reads the value at that width, and requires buf[width]
    // to still be 0xAB, so no answer writes past its size.
    auto check = [&](const NumRow& r, int width, bool use_wide) {
        unsigned char buf[8];
        std::memset(buf, 0xAB, sizeof buf);
        SQLSMALLINT len = -1;
        SQLRETURN rc = use_wide ? SQLGetInfoW(dbc, static_cast<SQLUSMALLINT>(r.type), buf, sizeof buf, &len)
                                : SQLGetInfo(dbc, static_cast<SQLUSMALLINT>(r.type), buf, sizeof buf, &len);
        ASSERT_EQ(SQL_SUCCESS, rc) << r.type;
        EXPECT_EQ(width, len) << r.type;
        uint32_t v = 0;
        if (width == 2) {
            uint16_t v16;
            // memcpy reads the value from the unsigned char buffer without assuming its alignment.
            std::memcpy(&v16, buf, 2);
            v = v16;
        } else {
            std::memcpy(&v, buf, 4);
        }
        EXPECT_EQ(r.value, v) << "information type " << r.type;
        EXPECT_EQ(0xAB, buf[width]) << "information type " << r.type << " wrote past its width";
    };
    // Every type is checked through both SQLGetInfo and SQLGetInfoW; numeric answers must not
    // differ between the two.
    for (const NumRow& r : SIXTEEN_BIT) {
        check(r, 2, false);
        check(r, 2, true);
    }
    for (const NumRow& r : THIRTY_TWO_BIT) {
        check(r, 4, false);
        check(r, 4, true);
    }
    // A null value pointer still reports the width.
    SQLSMALLINT len = 0;
    // A null value pointer with length 0 still returns SQL_SUCCESS and the 2-byte width.
    EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_MAX_COLUMN_NAME_LEN, nullptr, 0, &len));
    EXPECT_EQ(2, len);
}

TEST_F(Info, UnknownInformationTypes) {
    // Handle-valued types, the manager version type and numbers outside the table all give
    // SQL_ERROR with HY096 posted on the connection, through both entry points.
    for (int type : {SQL_DRIVER_HDBC, SQL_DRIVER_HENV, SQL_DRIVER_HSTMT, SQL_DRIVER_HLIB, SQL_DRIVER_HDESC, SQL_DM_VER,
                     3, 9999, 65535}) {
        int32_t v = 0;
        EXPECT_EQ(SQL_ERROR, SQLGetInfo(dbc, static_cast<SQLUSMALLINT>(type), &v, sizeof v, nullptr)) << type;
        EXPECT_EQ("HY096", diag(SQL_HANDLE_DBC, dbc)) << type;
        EXPECT_EQ(SQL_ERROR, SQLGetInfoW(dbc, static_cast<SQLUSMALLINT>(type), &v, sizeof v, nullptr)) << type;
    }
}

// ---- String answers -------------------------------------------------------------

TEST_F(Info, FixedStrings) {
    struct Row {
        int type;
        std::string text;
    } rows[] = {
        {6, "liborvik.so"}, {7, "01.01.0000"}, {10, "03.52.0000"}, {11, "N"}, {14, ""}, {19, "N"}, {20, "N"},
        {21, "Y"}, {25, "N"}, {27, "Y"}, {29, "\""}, {36, "Y"}, {37, "Y"}, {38, "F"}, {39, "schema"},
        {40, "stored procedure"}, {41, "."}, {42, ""}, {45, "table"}, {73, "Y"}, {77, "03.52"}, {87, "Y"},
        {90, "N"}, {94, "@#"}, {103, "N"}, {111, "N"}, {113, "Y"}, {10000, "1995"}, {10002, "Y"}, {10003, "N"},
        {10004, ""},
    };
    for (const Row& r : rows) {
        SQLSMALLINT len = -1;
        // The narrow length is the byte count of the text and the wide length is twice that, so ""
        // reports 0 in both.
        EXPECT_EQ(r.text, narrow(static_cast<SQLUSMALLINT>(r.type), &len)) << r.type;
        EXPECT_EQ(static_cast<SQLSMALLINT>(r.text.size()), len) << r.type;
        EXPECT_EQ(u16(r.text), wide(static_cast<SQLUSMALLINT>(r.type), &len)) << r.type;
        EXPECT_EQ(static_cast<SQLSMALLINT>(2 * r.text.size()), len) << r.type;
    }
    SQLSMALLINT len = -1;
    std::string keywords = narrow(SQL_KEYWORDS, &len);
    EXPECT_EQ(static_cast<SQLSMALLINT>(keywords.size()), len);
    // The keyword list is 1383 bytes. It starts with ALIAS, and its last entry YEARS has no
    // trailing comma, which the rfind position checks.
    EXPECT_EQ(1383, len);
    EXPECT_EQ(0u, keywords.find("ALIAS,ALLOW,APPLICATION,"));
    EXPECT_NE(std::string::npos, keywords.find(",END-EXEC1,ERASE,"));
    EXPECT_NE(std::string::npos, keywords.find(",RESULT_SET_LOCATOR,"));
    const std::string tail = ",VOLUMES,WHILE,WLM,YEARS";
    EXPECT_EQ(keywords.size() - tail.size(), keywords.rfind(tail));
    // 174 commas separate 175 keywords.
    EXPECT_EQ(175, std::count(keywords.begin(), keywords.end(), ',') + 1);
    EXPECT_EQ(u16(keywords), wide(SQL_KEYWORDS));
}

TEST_F(Info, StringsFromTheConnection) {
    DrdaConnection* c = conn();
    // Absent texts: length 0 and an empty string.
    for (int type : {SQL_DATA_SOURCE_NAME, SQL_SERVER_NAME, SQL_USER_NAME, SQL_DATABASE_NAME, SQL_DBMS_NAME,
                     SQL_DBMS_VER}) {
        SQLSMALLINT len = -1;
        EXPECT_EQ("", narrow(static_cast<SQLUSMALLINT>(type), &len)) << type;
        EXPECT_EQ(0, len) << type;
        EXPECT_EQ(u"", wide(static_cast<SQLUSMALLINT>(type), &len)) << type;
    }
    set_text(c->settings.dsn, "orvik_demo");
    set_text(c->settings.server, "db1.example.org");
    set_text(c->settings.user, "Zoë");
    set_text(c->settings.database, "sampledb");
    set_text(c->session.server.dbms_name, "Apache Derby");
    EXPECT_EQ("orvik_demo", narrow(SQL_DATA_SOURCE_NAME));
    EXPECT_EQ("db1.example.org", narrow(SQL_SERVER_NAME));
    EXPECT_EQ("sampledb", narrow(SQL_DATABASE_NAME));
    EXPECT_EQ("Apache Derby", narrow(SQL_DBMS_NAME));
    // Narrow lengths count the bytes of the UTF-8 form, wide ones the bytes of UTF-16.
    SQLSMALLINT len = -1;
    EXPECT_EQ("Zo\xc3\xab", narrow(SQL_USER_NAME, &len));
    // Narrow gives 4: two ASCII bytes plus a two-byte UTF-8 character. Wide gives 6: three UTF-16
    // units of two bytes each.
    EXPECT_EQ(4, len);
    EXPECT_EQ(u"Zo\u00eb", wide(SQL_USER_NAME, &len));
    EXPECT_EQ(6, len);
}

TEST_F(Info, DbmsVersionFromTheServerRelease) {
    DrdaConnection* c = conn();
    struct Case {
        int32_t release[4];
        const char* text;
        std::string expected;
    } cases[] = {
        {{10, 9, 1, 0}, "CSS10090/10.9.1.0 - (1344872)", "10.9.1.0"},
        {{10, 14, 2, 0}, "CSS10140/10.14.2.0 - (1828579)", "10.14.2.0"},
        {{0, 0, 0, 0}, "CSS10140/garbled", "CSS10140/garbled"},
        {{0, 0, 0, 0}, nullptr, ""},
    };
    for (const Case& k : cases) {
        // Copies the four int32 parts into the session's release array.
        std::memcpy(c->session.server.release, k.release, sizeof k.release);
        text_free(c->session.server.dbms_version);
        // The previous version text is freed before it is replaced, and a null text leaves the
        // field empty.
        c->session.server.dbms_version = k.text ? text_from_utf8(k.text) : nullptr;
        EXPECT_EQ(k.expected, narrow(SQL_DBMS_VER)) << k.expected;
        EXPECT_EQ(u16(k.expected), wide(SQL_DBMS_VER)) << k.expected;
    }
}

TEST_F(Info, NarrowAndWideTruncation) {
    struct Case {
        bool use_wide;
        SQLSMALLINT buffer_length;
        SQLRETURN rc;
        std::string text;  // what the buffer holds afterwards
    } cases[] = {
        {false, 3, SQL_SUCCESS_WITH_INFO, "03"},
        {false, 5, SQL_SUCCESS_WITH_INFO, "03.5"},
        {false, 6, SQL_SUCCESS, "03.52"},
        {false, 1, SQL_SUCCESS_WITH_INFO, ""},
        {true, 6, SQL_SUCCESS_WITH_INFO, "03"},
        {true, 7, SQL_SUCCESS_WITH_INFO, "03"},  // an odd byte count holds three units
        {true, 10, SQL_SUCCESS_WITH_INFO, "03.5"},
        {true, 12, SQL_SUCCESS, "03.52"},
        {true, 2, SQL_SUCCESS_WITH_INFO, ""},
    };
    for (const Case& c : cases) {
        char16_t buf[16];
        // The 0x7F fill shows whether anything was written past BufferLength.
        std::memset(buf, 0x7F, sizeof buf);
        SQLSMALLINT len = -1;
        SQLRETURN rc = c.use_wide ? SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, buf, c.buffer_length, &len)
                                  : SQLGetInfo(dbc, SQL_DRIVER_ODBC_VER, buf, c.buffer_length, &len);
        EXPECT_EQ(c.rc, rc) << c.use_wide << " " << c.buffer_length;
        EXPECT_EQ(c.use_wide ? 10 : 5, len);
        // A truncated answer posts 01004. A successful call leaves no record 1, so diag gives "".
        EXPECT_EQ(c.rc == SQL_SUCCESS ? "" : "01004", diag(SQL_HANDLE_DBC, dbc)) << c.buffer_length;
        if (c.use_wide) {
            EXPECT_EQ(u16(c.text), std::u16string(buf)) << c.buffer_length;
            // Nothing beyond the buffer was touched.
            EXPECT_EQ(0x7F7F, static_cast<uint16_t>(buf[c.buffer_length / 2])) << c.buffer_length;
        } else {
            const char* b = reinterpret_cast<const char*>(buf);
            EXPECT_EQ(c.text, std::string(b)) << c.buffer_length;
            EXPECT_EQ(0x7F, b[c.buffer_length]) << c.buffer_length;
        }
    }
    // No room at all: nothing written. A null pointer asks for the length only.
    char b = 'x';
    SQLSMALLINT len = -1;
    // A non-null pointer with length 0 gets nothing written and SQL_SUCCESS_WITH_INFO.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetInfo(dbc, SQL_DRIVER_ODBC_VER, &b, 0, &len));
    EXPECT_EQ('x', b);
    // A null pointer returns SQL_SUCCESS and the full length: the keywords' byte count, and 10
    // bytes for the wide version string.
    EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_KEYWORDS, nullptr, 0, &len));
    EXPECT_GT(len, 1000);
    EXPECT_EQ(SQL_SUCCESS, SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, nullptr, 0, &len));
    EXPECT_EQ(10, len);

    // A multi-byte character is never split.
    set_text(conn()->settings.user, "Zoë");
    char u[8];
    std::memset(u, 0x7F, sizeof u);
    // Four bytes cannot hold the two ASCII bytes, the two-byte character and a terminator, so the
    // character is dropped whole. Five bytes fit everything.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetInfo(dbc, SQL_USER_NAME, u, 4, &len));
    EXPECT_STREQ("Zo", u);
    EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_USER_NAME, u, 5, &len));
    EXPECT_STREQ("Zo\xc3\xab", u);
}

// ---- Supported functions ------------------------------------------------------------

// The identifiers reported, in the driver's order.
const uint16_t REPORTED[] = {
    1001, 4, 55, 72, 24, 5, 1003, 6, 56, 40, 7, 1004, 55, 41, 8, 58, 9, 1005, 11, 12, 13, 1021, 60, 1006, 16,
    1007, 17, 43, 1008, 1009, 1010, 1011, 1012, 44, 45, 1014, 47, 61, 62, 63, 18, 67, 66, 48, 49, 19, 65, 20,
    1017, 1018, 1016, 21, 1019, 1020, 68, 52, 53, 70, 54, 2, 1, 3, 15, 14, 1002, 10, 59, 42, 46, 50, 64, 22, 69,
    51, 23,
};

TEST_F(Info, SupportedFunctionListAndSingleAnswers) {
    // supported_functions must match REPORTED entry by entry, in order and including the repeated
    // 55, so the two lists change together.
    ASSERT_EQ(std::size(REPORTED), supported_functions_count);
    for (size_t i = 0; i < supported_functions_count; ++i) EXPECT_EQ(REPORTED[i], supported_functions[i]) << i;

    // A function is reported when it is in the list and its entry point is
    // part of this build (SQLSetPos never is).
    EXPECT_TRUE(driver_function_linked(SQL_API_SQLALLOCHANDLE));
    EXPECT_FALSE(driver_function_linked(SQL_API_SQLSETPOS));
    struct Case {
        SQLUSMALLINT id;
        SQLUSMALLINT supported;  // in the list
    } cases[] = {
        {SQL_API_SQLSETPOS, 1},       {SQL_API_SQLDATASOURCES, 0}, {SQL_API_SQLDRIVERS, 0},
        {SQL_API_SQLFETCHSCROLL, 1},  {SQL_API_SQLGETFUNCTIONS, 1}, {SQL_API_SQLBROWSECONNECT, 1},
        {SQL_API_SQLCOLATTRIBUTE, 1}, {SQL_API_SQLTRANSACT, 1},    {SQL_API_SQLALLOCHANDLESTD, 0},
        {1013, 0},                    {1015, 0},                   {0xFFFF, 0},
    };
    // A single answer is 1 only when the id is in the list and its entry point is linked.
    // SQLSetPos is in the list but not linked, so it answers 0. v starts at 7, so an answer left
    // unwritten would fail.
    for (const Case& c : cases) {
        SQLUSMALLINT v = 7;
        EXPECT_EQ(SQL_SUCCESS, SQLGetFunctions(dbc, c.id, &v));
        EXPECT_EQ(c.supported && driver_function_linked(c.id) ? 1 : 0, v) << c.id;
    }
    // An environment handle is rejected outright. A null output pointer on a connection is
    // SQL_ERROR with HY009 posted.
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLGetFunctions(env, SQL_API_SQLFETCH, nullptr));
    EXPECT_EQ(SQL_ERROR, SQLGetFunctions(dbc, SQL_API_SQLFETCH, nullptr));
    EXPECT_EQ("HY009", diag(SQL_HANDLE_DBC, dbc));
}

TEST_F(Info, FunctionBitmapsAgreeWithSingleAnswers) {
    // Each bitmap has one extra element holding 0xFFFF, which must survive to show nothing was
    // written past the bitmap.
    SQLUSMALLINT odbc3[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE + 1];
    SQLUSMALLINT odbc2[101];
    std::memset(odbc3, 0xFF, sizeof odbc3);
    std::memset(odbc2, 0xFF, sizeof odbc2);
    ASSERT_EQ(SQL_SUCCESS, SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, odbc3));
    ASSERT_EQ(SQL_SUCCESS, SQLGetFunctions(dbc, SQL_API_ALL_FUNCTIONS, odbc2));
    EXPECT_EQ(0xFFFF, odbc3[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE]);
    EXPECT_EQ(0xFFFF, odbc2[100]);
    // Id 1008 is word 63, bit 0 (1008 = 63 * 16 + 0). Id 68 is word 4, bit 4 (68 = 4 * 16 + 4).
    EXPECT_TRUE(odbc3[63] & (1u << 0));   // SQLGetDescField, 1008
    EXPECT_FALSE(odbc3[4] & (1u << 4));   // SQLSetPos, 68: not built
    for (SQLUSMALLINT id = 1; id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++id) {
        // Asking for the ODBC 3 all-functions id would write a whole bitmap into the single
        // SQLUSMALLINT, so that id is skipped.
        if (id == SQL_API_ODBC3_ALL_FUNCTIONS) continue;
        SQLUSMALLINT single = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetFunctions(dbc, id, &single));
        EXPECT_EQ(single, SQL_FUNC_EXISTS(odbc3, id)) << id;
        // The ODBC 2 form is one element per id, so ids below 100 must match it as well.
        if (id < 100) {
            EXPECT_EQ(single, odbc2[id]) << id;
        }
    }
}

// Every exported ODBC function of the built library is reported as supported.
TEST_F(Info, ExportedFunctionsAreReported) {
    char exe[PATH_MAX] = {0};
    // readlink does not add a terminator, so the path is built from the n bytes it returns.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string dir(exe, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    // The library is looked up in lib, next to the directory that holds the test executable.
    std::string lib = dir + "/../lib/liborvik.so";
    void* h = dlopen(lib.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!h) GTEST_SKIP() << "no built library at " << lib;
    // Ids paired with exported names; id 6 is listed under two names.
    struct Fn {
        uint16_t id;
        const char* name;
    } fns[] = {
        {1, "SQLAllocConnect"}, {2, "SQLAllocEnv"}, {3, "SQLAllocStmt"}, {4, "SQLBindCol"}, {5, "SQLCancel"},
        {6, "SQLColAttribute"}, {6, "SQLColAttributes"}, {7, "SQLConnect"}, {8, "SQLDescribeCol"},
        {9, "SQLDisconnect"}, {10, "SQLError"}, {11, "SQLExecDirect"}, {12, "SQLExecute"}, {13, "SQLFetch"},
        {14, "SQLFreeConnect"}, {15, "SQLFreeEnv"}, {16, "SQLFreeStmt"}, {17, "SQLGetCursorName"},
        {18, "SQLNumResultCols"}, {19, "SQLPrepare"}, {20, "SQLRowCount"}, {21, "SQLSetCursorName"},
        {22, "SQLSetParam"}, {23, "SQLTransact"}, {24, "SQLBulkOperations"}, {40, "SQLColumns"},
        {41, "SQLDriverConnect"}, {42, "SQLGetConnectOption"}, {43, "SQLGetData"}, {44, "SQLGetFunctions"},
        {45, "SQLGetInfo"}, {46, "SQLGetStmtOption"}, {47, "SQLGetTypeInfo"}, {48, "SQLParamData"},
        {49, "SQLPutData"}, {50, "SQLSetConnectOption"}, {51, "SQLSetStmtOption"}, {52, "SQLSpecialColumns"},
        {53, "SQLStatistics"}, {54, "SQLTables"}, {55, "SQLBrowseConnect"}, {56, "SQLColumnPrivileges"},
        {57, "SQLDataSources"}, {58, "SQLDescribeParam"}, {59, "SQLExtendedFetch"}, {60, "SQLForeignKeys"},
        {61, "SQLMoreResults"}, {62, "SQLNativeSql"}, {63, "SQLNumParams"}, {64, "SQLParamOptions"},
        {65, "SQLPrimaryKeys"}, {66, "SQLProcedureColumns"}, {67, "SQLProcedures"}, {68, "SQLSetPos"},
        {69, "SQLSetScrollOptions"}, {70, "SQLTablePrivileges"}, {71, "SQLDrivers"}, {72, "SQLBindParameter"},
        {1001, "SQLAllocHandle"}, {1002, "SQLBindParam"}, {1003, "SQLCloseCursor"}, {1004, "SQLCopyDesc"},
        {1005, "SQLEndTran"}, {1006, "SQLFreeHandle"}, {1007, "SQLGetConnectAttr"}, {1008, "SQLGetDescField"},
        {1009, "SQLGetDescRec"}, {1010, "SQLGetDiagField"}, {1011, "SQLGetDiagRec"}, {1012, "SQLGetEnvAttr"},
        {1014, "SQLGetStmtAttr"}, {1016, "SQLSetConnectAttr"}, {1017, "SQLSetDescField"},
        {1018, "SQLSetDescRec"}, {1019, "SQLSetEnvAttr"}, {1020, "SQLSetStmtAttr"}, {1021, "SQLFetchScroll"},
    };
    // Only names that dlsym finds in the library are checked, and each of them must report
    // SQL_TRUE.
    for (const Fn& f : fns) {
        if (!dlsym(h, f.name)) continue;
        SQLUSMALLINT v = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetFunctions(dbc, f.id, &v));
        EXPECT_EQ(SQL_TRUE, v) << f.name << " is exported but not reported";
    }
    dlclose(h);
}

}  // namespace
