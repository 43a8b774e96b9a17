// Column description: the type table, LimitVarchar, names and flags of the
// descriptor records, and SQLDescribeCol / SQLColAttribute / SQLColAttributes
// over a result described by a real Derby SQLDARD.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/column_description.h"
#include "engine/descriptor.h"
#include "drda/dss.h"
#include "../fixtures/hex_fixture.h"
#include "drda/sqlca.h"
#include "engine/describe.h"
#include "odbc/odbc_entry.h"

namespace {

// Reads a hex-encoded fixture from the sqlca directory as raw bytes; for example
// fixture("select_types") loads "sqlca/select_types.hex".
Bytes fixture(const std::string& name) { return hex_fixture("sqlca/" + name + ".hex"); }

// Turns a descriptor text field into a std::string for comparison. A null field gives the marker
// "<null>", so a test can tell an absent field from an empty one. A failed conversion gives an
// empty string.
std::string utf8(const TextValue* t) {
    if (!t) return "<null>";
    char* s = text_to_utf8(t);
    std::string out = s ? s : "";
    // text_to_utf8 returns a malloc-style buffer, which is released here once its contents are
    // copied into out.
    free(s);
    return out;
}

// Builds a ColumnDescription that sets only the fields the type table varies. The defaults are
// CCSID 0, precision 0, scale 0 and the name "C", so each row spells out only what differs.
ColumnDescription column(int32_t type, int64_t length, uint16_t ccsid = 0, int32_t precision = 0,
                         int32_t scale = 0, const char* name = "C") {
    ColumnDescription c;
    c.sql_type = type;
    c.length = length;
    c.ccsid = ccsid;
    c.precision = precision;
    c.scale = scale;
    // The name must fit name_m with its terminator; every name passed in this file is a few
    // characters long.
    strcpy(c.name_m, name);
    return c;
}

// Each test gets a fresh environment, an ODBC 3 connection and one statement. TearDown frees only
// the environment handle.
struct Env : ::testing::Test {
    DrdaEnvironment* env = nullptr;
    DrdaConnection* conn = nullptr;
    DrdaStatement* stmt = nullptr;
    void SetUp() override {
        env = drda_alloc_env();
        ASSERT_NE(env, nullptr);
        // The version is set before the connection is allocated. A test may still change it later,
        // as DateTimeCodesFollowTheOdbcVersionAndPrefixes does.
        env->odbc_version = SQL_OV_ODBC3;
        conn = drda_alloc_conn(env, 3);
        ASSERT_NE(conn, nullptr);
        stmt = drda_alloc_stmt(conn);
        ASSERT_NE(stmt, nullptr);
    }
    void TearDown() override { drda_free_env(env); }

    // Every call describes into record 1 of the implicit IRD, so each call overwrites the column
    // described before. NamesAndExtendedInformation relies on this to check that nothing stale is
    // left behind.
    DescRecord* describe(const ColumnDescription& c, int limit = 0) {
        // limit is stored as the connection's LimitVarchar on every call, so one row's limit
        // cannot carry over into the next row.
        conn->settings.limit_varchar = limit;
        // Makes sure record 1 exists before drda_describe_column writes it. A return of 0 from the
        // describe means success.
        EXPECT_TRUE(grow_records(stmt->implicit_ird, 1));
        EXPECT_EQ(0, drda_describe_column(stmt, stmt->implicit_ird, 1, c));
        return desc_record(stmt->implicit_ird, 1);
    }
    std::string state(SQLHANDLE h = nullptr) {
        // Holds five state characters and a terminator. It is zeroed so the result is a terminated
        // string even if fewer characters are written.
        SQLCHAR st[6] = {0};
        SQLCHAR msg[1100];
        SQLINTEGER native;
        SQLSMALLINT len;
        if (SQLGetDiagRec(SQL_HANDLE_STMT, h ? h : stmt, 1, st, &native, msg, sizeof msg, &len) == SQL_NO_DATA)
            return "<none>";
        return reinterpret_cast<char*>(st);
    }
    // The statement described by a real SQLDARD of every column type.
    void describe_types() {
        Bytes b = fixture("select_types");
        // Wraps the fixture bytes as the single parameter of an SQLDARD object, the form
        // drda_decode_sqldard takes.
        DdmObject* o = ddm_object_new(CP_SQLDARD, 1);
        ddm_add_param(o, ddm_param_bytes(CP_SQLDARD, b.data(), b.size()));
        // The Columns target makes the decoded SQLDA describe the statement's result columns.
        // Later tests find 21 of them, with column 10 aliased ALIAS_V.
        ASSERT_EQ(0, drda_decode_sqldard(stmt, o, SqldaTarget::Columns, nullptr));
        // The object is freed right after decoding; afterwards the tests read only the statement's
        // records.
        ddm_object_free(o);
    }
};

// ---------------------------------------------------------------------------
// The type table

struct Row {
    // Each row gives the input column and its LimitVarchar, then the expected descriptor fields in
    // the order the loop checks them.
    const char* what;
    ColumnDescription col;
    int limit;
    int32_t concise, type;
    int64_t display;
    int32_t precision, scale;
    int64_t length, octet;
    const char* type_name;
    const char* local_name;
    int32_t nullable, searchable, radix;
};

TEST_F(Env, TypeTable) {
    // Worked cases from the rows below. DECIMAL(10,2) is passed with length 10*256+2, which puts
    // the precision in the high byte and the scale in the low byte. The row "sized by SQLLENGTH"
    // passes precision 0 and still expects 10 and 2. Its display of 12 is 10 digits plus sign and
    // point. Binary columns display twice their length, for example CHAR(4) FOR BIT DATA shows 8.
    // LimitVarchar 40 cuts VARCHAR(100) to 40, while 200 leaves it at 100. In every row the odd
    // type codes (453, 497, 2437) are the nullable ones.
    const Row rows[] = {
        {"CHAR(10)", column(453, 10, 1208), 0, 1, 1, 10, 10, 0, 10, 10, "CHAR", "CHAR", 1, 3, 0},
        {"CHAR(4) FOR BIT DATA", column(452, 4, 0), 0, -2, -2, 8, 4, 0, 4, 4, "CHAR () FOR BIT DATA", "BINARY", 0, 2,
         0},
        {"CHAR CCSID 65535", column(452, 4, 65535), 0, -2, -2, 8, 4, 0, 4, 4, "CHAR () FOR BIT DATA", "BINARY", 0, 2,
         0},
        {"VARCHAR(100)", column(449, 100, 1208, 31), 0, 12, 12, 100, 100, 0, 100, 100, "VARCHAR", "VARCHAR", 1, 3, 0},
        {"VARCHAR(100) limit 40", column(449, 100, 1208), 40, 12, 12, 40, 40, 0, 40, 40, "VARCHAR", "VARCHAR", 1, 3,
         0},
        {"VARCHAR(100) limit 200", column(449, 100, 1208), 200, 12, 12, 100, 100, 0, 100, 100, "VARCHAR", "VARCHAR",
         1, 3, 0},
        {"VARCHAR(8) FOR BIT DATA", column(449, 8, 0), 0, -3, -3, 16, 8, 0, 8, 8, "VARCHAR () FOR BIT DATA",
         "VARBINARY", 1, 2, 0},
        {"VARCHAR(8) FOR BIT DATA limit 4", column(449, 8, 0), 4, -3, -3, 8, 4, 0, 4, 4, "VARCHAR () FOR BIT DATA",
         "VARBINARY", 1, 2, 0},
        {"LONG VARCHAR", column(457, 32700, 1208), 0, -1, -1, 32700, 32700, 0, 32700, 32700, "LONG VARCHAR",
         "LONG VARCHAR", 1, 1, 0},
        {"LONG VARCHAR limit above n", column(457, 32700, 1208), 50000, -1, -1, 50000, 50000, 0, 50000, 50000,
         "LONG VARCHAR", "LONG VARCHAR", 1, 1, 0},
        {"LONG VARCHAR FOR BIT DATA", column(456, 32700, 0), 0, -4, -4, 65400, 32700, 0, 32700, 32700,
         "LONG VARCHAR FOR BIT DATA", "LONG VARCHAR FOR BIT DATA", 0, 0, 0},
        {"DECIMAL(10,2)", column(485, 10 * 256 + 2, 0, 10, 2), 0, 3, 3, 12, 10, 2, 12, 12, "DECIMAL", "DECIMAL", 1, 2,
         10},
        {"DECIMAL(5,0)", column(484, 5 * 256, 0, 5, 0), 0, 3, 3, 6, 5, 0, 6, 6, "DECIMAL", "DECIMAL", 0, 2, 10},
        {"DECIMAL(31,5)", column(485, 31 * 256 + 5, 0, 31, 5), 0, 3, 3, 33, 31, 5, 33, 33, "DECIMAL", "DECIMAL", 1, 2,
         10},
        {"DECIMAL sized by SQLLENGTH", column(485, 10 * 256 + 2, 0, 0, 0), 0, 3, 3, 12, 10, 2, 12, 12, "DECIMAL",
         "DECIMAL", 1, 2, 10},
        // Dates and times: the length is the column size, the precision the
        // digits of the seconds' fraction.
        {"TIMESTAMP", column(393, 29, 0, 29, 9), 0, 93, 9, 29, 9, 9, 29, 16, "TIMESTAMP", "TIMESTAMP", 1, 2, 0},
        {"TIMESTAMP of a server before 10.6", column(393, 26, 0, 26, 6), 0, 93, 9, 26, 6, 6, 26, 16, "TIMESTAMP",
         "TIMESTAMP", 1, 2, 0},
        {"DATE", column(385, 10), 0, 91, 9, 10, 0, 0, 10, 6, "DATE", "DATE", 1, 2, 0},
        {"TIME NOT NULL", column(388, 8), 0, 92, 9, 8, 0, 0, 8, 6, "TIME", "TIME", 0, 2, 0},
        {"BOOLEAN", column(2437, 1), 0, -7, -7, 1, 1, 0, 1, 1, "BOOLEAN", "BOOLEAN", 1, 2, 0},
        {"BOOLEAN NOT NULL", column(2436, 1), 0, -7, -7, 1, 1, 0, 1, 1, "BOOLEAN", "BOOLEAN", 0, 2, 0},
        {"INTEGER NOT NULL", column(496, 4), 0, 4, 4, 11, 10, 0, 11, 4, "INTEGER", "INTEGER", 0, 2, 10},
        {"INTEGER length 8", column(497, 8), 0, -5, -5, 19, 18, 0, 18, 8, "BIGINT", "INTEGER", 1, 2, 10},
        {"SMALLINT", column(501, 2), 0, 5, 5, 6, 5, 0, 5, 2, "SMALLINT", "SMALLINT", 1, 2, 10},
        {"BIGINT", column(493, 8), 0, -5, -5, 20, 19, 0, 20, 8, "BIGINT", "BIGINT", 1, 2, 10},
        {"REAL", column(481, 4), 0, 7, 7, 14, 24, 0, 24, 4, "real", "real", 1, 2, 2},
        {"DOUBLE", column(481, 8), 0, 8, 8, 24, 53, 0, 53, 8, "DOUBLE", "DOUBLE", 1, 2, 2},
        // LOBs: sized by their declared length.
        {"CLOB(1K)", column(409, 1024, 1208), 0, -1, -1, 1024, 1024, 0, 1024, 1024, "CLOB", "CLOB", 1, 1, 0},
        {"CLOB", column(409, 2147483647, 1208), 0, -1, -1, 2147483647, 2147483647, 0, 2147483647, 2147483647, "CLOB",
         "CLOB", 1, 1, 0},
        {"BLOB", column(405, 2147483647), 0, -4, -4, 4294967294, 2147483647, 0, 2147483647, 2147483647, "BLOB",
         "BLOB", 1, 0, 0},
        {"BLOB(1M) NOT NULL", column(404, 1048576), 0, -4, -4, 2097152, 1048576, 0, 1048576, 1048576, "BLOB", "BLOB",
         0, 0, 0},
        {"user-defined type", column(2001, 0), 0, -4, -4, 2097152, 255, 0, 1048576, 1048576, "LONG VARBINARY",
         "LONG VARBINARY", 1, 0, 0},
    };
    // SCOPED_TRACE prints the row's label with any failure, since the rows share the one loop.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Row and limit go through the fixture's describe, so every row overwrites the same record
        // 1.
        DescRecord* d = describe(r.col, r.limit);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(r.col.sql_type, d->server_type);
        EXPECT_EQ(r.concise, d->concise_type);
        EXPECT_EQ(r.type, d->type);
        EXPECT_EQ(r.display, d->display_size);
        EXPECT_EQ(r.precision, d->precision);
        EXPECT_EQ(r.scale, d->scale);
        EXPECT_EQ(r.length, d->length);
        EXPECT_EQ(r.octet, d->octet_length);
        EXPECT_EQ(r.type_name, utf8(d->type_name));
        EXPECT_EQ(r.local_name, utf8(d->local_type_name));
        EXPECT_EQ(r.nullable, d->nullable);
        EXPECT_EQ(r.searchable, d->searchable);
        EXPECT_EQ(r.radix, d->num_prec_radix);
        // server_length is the column length clamped to INT32_MAX. The unlimited CLOB and BLOB
        // rows sit exactly at that cap. The BLOB's display of 4294967294, twice that cap, only
        // fits because display_size is 64-bit.
        EXPECT_EQ(static_cast<int32_t>(r.col.length > INT32_MAX ? INT32_MAX : r.col.length), d->server_length);
        EXPECT_EQ(r.col.ccsid, d->ccsid);
    }
    // No row, including the user-defined type, posts a diagnostic, so the error count stays at
    // zero.
    EXPECT_EQ(0, drda_error_count(stmt));
}

TEST_F(Env, DateTimeCodesFollowTheOdbcVersionAndPrefixes) {
    // The environment is switched after allocation, and the change still affects these describes.
    // So the ODBC version is read when each column is described.
    env->odbc_version = SQL_OV_ODBC2;
    EXPECT_EQ(SQL_DATE, describe(column(385, 10))->concise_type);
    // Both 388 and 389 map to TIME; the odd code is the nullable variant, as in the type table.
    EXPECT_EQ(SQL_TIME, describe(column(389, 8))->concise_type);
    DescRecord* ts = describe(column(393, 29, 0, 29, 9));
    EXPECT_EQ(SQL_TIMESTAMP, ts->concise_type);
    EXPECT_EQ(SQL_CODE_TIMESTAMP, ts->datetime_interval_code);
    // With ODBC 2 the timestamp's literal prefix and suffix use the escape-clause form.
    EXPECT_EQ("{ts '", utf8(ts->literal_prefix));
    EXPECT_EQ("'}", utf8(ts->literal_suffix));
}

TEST_F(Env, UnsupportedTypeAndOddIntegerLength) {
    EXPECT_TRUE(grow_records(stmt->implicit_ird, 1));
    // An unknown server type code makes the describe return -6. It also posts 08S01 with the code
    // in the message text.
    EXPECT_EQ(-6, drda_describe_column(stmt, stmt->implicit_ird, 1, column(999, 4)));
    EXPECT_EQ("08S01", state());
    DiagRecord* r = drda_get_error(stmt, 1);
    EXPECT_NE(std::string::npos, utf8(r->message).find("type not supported (999)"));
    // Integer family with a length the table does not know: common settings only.
    DescRecord* d = describe(column(497, 3));
    EXPECT_EQ(0, d->concise_type);
    EXPECT_EQ(1, d->nullable);
    EXPECT_EQ(nullptr, d->type_name);
}

TEST_F(Env, NamesAndExtendedInformation) {
    ColumnDescription c = column(449, 20, 1208, 0, 0, "ALIAS");
    // has_extended turns on the correlation, base table, schema, server name and updatable fields.
    // Without it, as in the last describe below, those fields are cleared.
    c.has_extended = 1;
    strcpy(c.correlation_m, "X");
    strcpy(c.base_name_m, "T1");
    strcpy(c.schema_m, "APP");
    strcpy(c.server_name, "TESTDB");
    c.updatable = 1;
    DescRecord* d = describe(c);
    EXPECT_EQ("ALIAS", utf8(d->name));
    EXPECT_EQ(SQL_NAMED, d->unnamed);
    // The table name is taken from the correlation name X rather than the base table T1 when a
    // correlation name is present.
    EXPECT_EQ("X", utf8(d->table_name));
    EXPECT_EQ("T1", utf8(d->base_table_name));
    EXPECT_EQ("APP", utf8(d->schema_name));
    // The catalog name comes from server_name.
    EXPECT_EQ("TESTDB", utf8(d->catalog_name));
    EXPECT_EQ(SQL_ATTR_WRITE, d->updatable);

    // Clearing the correlation name makes the table name fall back to the base table name, and
    // updatable 0 reports read-only.
    c.correlation_m[0] = 0;
    c.updatable = 0;
    d = describe(c);
    EXPECT_EQ("T1", utf8(d->table_name));
    EXPECT_EQ(SQL_ATTR_READONLY, d->updatable);

    // Re-described without extended information and without a name: nothing
    // of the earlier description is left behind.
    d = describe(column(497, 4, 0, 0, 0, ""));
    EXPECT_EQ(nullptr, d->name);
    EXPECT_EQ(SQL_UNNAMED, d->unnamed);
    EXPECT_EQ(nullptr, d->table_name);
    EXPECT_EQ(nullptr, d->base_table_name);
    EXPECT_EQ(nullptr, d->literal_prefix);
    EXPECT_EQ(SQL_ATTR_READWRITE_UNKNOWN, d->updatable);
    EXPECT_EQ(0, d->case_sensitive);
}

// ---------------------------------------------------------------------------
// SQLDescribeCol

TEST_F(Env, DescribeColOverRealDescription) {
    describe_types();
    struct Col {
        int n;
        const char* name;
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
        SQLSMALLINT nullable;
    };
    // Column numbers index the select_types fixture. For DECIMAL the size is the precision and the
    // digits the scale. For TIMESTAMP the size is 29 characters and the digits are the 9 fraction
    // digits. INTEGER reports size 11, as in the type table.
    const Col cols[] = {
        {1, "ID", SQL_INTEGER, 11, 0, SQL_NO_NULLS},
        {6, "C_DEC", SQL_DECIMAL, 10, 2, SQL_NULLABLE},
        {7, "C_DEC31", SQL_DECIMAL, 31, 5, SQL_NULLABLE},
        {9, "C_CHAR", SQL_CHAR, 10, 0, SQL_NULLABLE},
        {10, "ALIAS_V", SQL_VARCHAR, 100, 0, SQL_NULLABLE},
        {11, "C_LVC", SQL_LONGVARCHAR, 32700, 0, SQL_NULLABLE},
        {12, "C_CHARBIT", SQL_BINARY, 4, 0, SQL_NULLABLE},
        {13, "C_VCBIT", SQL_VARBINARY, 8, 0, SQL_NULLABLE},
        {14, "C_LVCBIT", SQL_LONGVARBINARY, 32700, 0, SQL_NULLABLE},
        {15, "C_CLOB", SQL_LONGVARCHAR, 1024, 0, SQL_NULLABLE},
        {16, "C_BLOB", SQL_LONGVARBINARY, 1048576, 0, SQL_NULLABLE},
        {17, "C_DATE", SQL_TYPE_DATE, 10, 0, SQL_NULLABLE},
        {18, "C_TIME", SQL_TYPE_TIME, 8, 0, SQL_NULLABLE},
        {19, "C_TS", SQL_TYPE_TIMESTAMP, 29, 9, SQL_NULLABLE},
        {20, "C_BOOL", SQL_BIT, 1, 0, SQL_NULLABLE},
    };
    for (const Col& c : cols) {
        SCOPED_TRACE(c.name);
        SQLCHAR name[64];
        // The outputs start at sentinel values, so an output the call leaves unwritten fails its
        // check.
        SQLSMALLINT len = -1, type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(c.n), name, sizeof name, &len, &type,
                                              &size, &digits, &nullable));
        EXPECT_STREQ(c.name, reinterpret_cast<char*>(name));
        EXPECT_EQ(static_cast<SQLSMALLINT>(strlen(c.name)), len);
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.size, size);
        EXPECT_EQ(c.digits, digits);
        EXPECT_EQ(c.nullable, nullable);
    }
}

TEST_F(Env, DescribeColNameTruncationNarrowAndWide) {
    describe_types();
    SQLCHAR name[4];
    SQLSMALLINT len = 0;
    // Four bytes hold "ALI" and the terminator. len still gives the full 7 of ALIAS_V, and 01004
    // reports the cut.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLDescribeCol(stmt, 10, name, sizeof name, &len, nullptr, nullptr, nullptr,
                                                    nullptr));
    EXPECT_STREQ("ALI", reinterpret_cast<char*>(name));
    EXPECT_EQ(7, len);
    EXPECT_EQ("01004", state());

    SQLWCHAR wname[4];
    // The wide buffer length is counted in characters. Four characters give three letters and a
    // terminator, and len again reports 7 characters.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLDescribeColW(stmt, 10, wname, 4, &len, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ('A', wname[0]);
    EXPECT_EQ('I', wname[2]);
    EXPECT_EQ(0, wname[3]);
    EXPECT_EQ(7, len);  // characters
    SQLWCHAR wfull[16];
    EXPECT_EQ(SQL_SUCCESS, SQLDescribeColW(stmt, 10, wfull, 16, &len, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(7, len);

    // A name the narrow buffer holds in characters but not in UTF-8 bytes:
    // the narrow length counts bytes and the cut is reported.
    ColumnDescription c = column(449, 10, 1208, 0, 0, "\xC3\xA9\xC3\xA9\xC3\xA9");  // three e-acute
    // Column 1 of the fixture description is re-described with a name of six UTF-8 bytes but only
    // three characters.
    DescRecord* d = desc_record(stmt->ird, 1);
    ASSERT_EQ(0, drda_describe_column(stmt, stmt->ird, 1, c));
    ASSERT_NE(d, nullptr);
    SQLCHAR small[5];
    // The 5-byte buffer keeps 4 bytes and the terminator, here two whole characters. len reports
    // all 6 bytes, so the narrow form counts bytes.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLDescribeCol(stmt, 1, small, sizeof small, &len, nullptr, nullptr, nullptr,
                                                    nullptr));
    EXPECT_EQ(6, len);
    EXPECT_STREQ("\xC3\xA9\xC3\xA9", reinterpret_cast<char*>(small));
    EXPECT_EQ(SQL_SUCCESS, SQLDescribeColW(stmt, 1, wfull, 16, &len, nullptr, nullptr, nullptr, nullptr));
    // The wide form counts the same name as 3 characters.
    EXPECT_EQ(3, len);
}

TEST_F(Env, DescribeColIndexesAndSequence) {
    // Nothing prepared or described.
    SQLSMALLINT type = 0;
    // Before anything is described, the call fails with HY000 rather than the bad-index 07009.
    EXPECT_EQ(SQL_ERROR, SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr));
    EXPECT_EQ("HY000", state());
    SQLLEN n = 0;
    EXPECT_EQ(SQL_ERROR, SQLColAttribute(stmt, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &n));
    EXPECT_EQ("HY000", state());

    describe_types();
    // Valid columns run from 1 to 21. Column 0 without bookmarks and column 22 both give 07009,
    // while 21 succeeds.
    EXPECT_EQ(SQL_ERROR, SQLDescribeCol(stmt, 0, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr));
    EXPECT_EQ("07009", state());
    EXPECT_EQ(SQL_ERROR, SQLDescribeCol(stmt, 22, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr));
    EXPECT_EQ("07009", state());
    EXPECT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 21, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr));

    // Column 0 with bookmarks on.
    stmt->attrs.use_bookmarks = SQL_UB_ON;
    SQLULEN size = 0;
    SQLSMALLINT len = -1;
    SQLCHAR name[8] = "x";
    EXPECT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 0, name, sizeof name, &len, &type, &size, nullptr, nullptr));
    EXPECT_EQ(SQL_INTEGER, type);
    EXPECT_EQ(10u, size);
    EXPECT_EQ(0, len);
    EXPECT_STREQ("", reinterpret_cast<char*>(name));
    // Variable bookmarks describe column 0 as VARBINARY.
    stmt->attrs.use_bookmarks = SQL_UB_VARIABLE;
    EXPECT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 0, nullptr, 0, nullptr, &type, &size, nullptr, nullptr));
    EXPECT_EQ(SQL_VARBINARY, type);
    EXPECT_EQ(8u, size);  // no precision: the length

    // Another operation in progress.
    stmt->async_op = SQL_API_SQLEXECDIRECT;
    EXPECT_EQ(SQL_ERROR, SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr));
    EXPECT_EQ("HY010", state());
    stmt->async_op = 0;
}

// ---------------------------------------------------------------------------
// SQLColAttribute(s)

TEST_F(Env, ColAttributeNumbersAndStrings) {
    describe_types();
    struct Num {
        SQLUSMALLINT col, field;
        SQLLEN value;
        SQLSMALLINT width;
    };
    // w receives the byte width of the numeric result: 8 for the SQLLEN-sized display size and
    // lengths, and 4 for the rest. The count of 21 is read through column 1. For DECIMAL(10,2),
    // the length, octet length and display size are all 12.
    const Num nums[] = {
        {1, SQL_DESC_COUNT, 21, 4},
        {6, SQL_DESC_CONCISE_TYPE, SQL_DECIMAL, 4},
        {6, SQL_DESC_PRECISION, 10, 4},
        {6, SQL_DESC_SCALE, 2, 4},
        {6, SQL_DESC_DISPLAY_SIZE, 12, 8},
        {6, SQL_DESC_LENGTH, 12, 8},
        {6, SQL_DESC_OCTET_LENGTH, 12, 8},
        {6, SQL_DESC_NUM_PREC_RADIX, 10, 4},
        {1, SQL_DESC_NULLABLE, SQL_NO_NULLS, 4},
        {17, SQL_DESC_TYPE, SQL_DATETIME, 4},
        {17, SQL_DESC_CONCISE_TYPE, SQL_TYPE_DATE, 4},
        {10, SQL_DESC_UNNAMED, SQL_NAMED, 4},
        {10, SQL_DESC_CASE_SENSITIVE, SQL_TRUE, 4},
        {10, SQL_DESC_UPDATABLE, SQL_ATTR_READONLY, 4},
        {10, SQL_DESC_SEARCHABLE, 3, 4},
    };
    for (const Num& c : nums) {
        SCOPED_TRACE(c.field);
        // -12345 marks a value the call never writes.
        SQLLEN v = -12345;
        SQLSMALLINT w = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, c.col, c.field, nullptr, 0, &w, &v));
        EXPECT_EQ(c.value, v);
        EXPECT_EQ(c.width, w);
    }
    struct Str {
        SQLUSMALLINT col, field;
        const char* value;
    };
    // The table and base table names are both TYPES_T. The catalog name is empty. VARCHAR's
    // literal prefix is a quote, while DECIMAL's is empty. Column 4's type name is the lowercase
    // "real" from the type table.
    const Str strs[] = {
        {10, SQL_DESC_NAME, "ALIAS_V"},         {10, SQL_DESC_LABEL, "ALIAS_V"},
        {10, SQL_DESC_TABLE_NAME, "TYPES_T"},   {10, SQL_DESC_BASE_TABLE_NAME, "TYPES_T"},
        {10, SQL_DESC_SCHEMA_NAME, "APP"},      {10, SQL_DESC_CATALOG_NAME, ""},
        {10, SQL_DESC_LITERAL_PREFIX, "'"},     {6, SQL_DESC_LITERAL_PREFIX, ""},
        {4, SQL_DESC_TYPE_NAME, "real"},        {19, SQL_DESC_LOCAL_TYPE_NAME, "TIMESTAMP"},
    };
    for (const Str& c : strs) {
        SCOPED_TRACE(c.field);
        char buf[64];
        // Filling with 'x' makes a missing terminator show up in the EXPECT_STREQ.
        memset(buf, 'x', sizeof buf);
        SQLSMALLINT len = -1;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, c.col, c.field, buf, sizeof buf, &len, nullptr));
        EXPECT_STREQ(c.value, buf);
        EXPECT_EQ(static_cast<SQLSMALLINT>(strlen(c.value)), len);

        // The wide form counts bytes.
        SQLWCHAR wbuf[64];
        ASSERT_EQ(SQL_SUCCESS, SQLColAttributeW(stmt, c.col, c.field, wbuf, sizeof wbuf, &len, nullptr));
        // The length is twice the character count, since each SQLWCHAR takes two bytes.
        EXPECT_EQ(static_cast<SQLSMALLINT>(2 * strlen(c.value)), len);
        if (*c.value) {
            EXPECT_EQ(static_cast<SQLWCHAR>(c.value[0]), wbuf[0]);
        }
    }
}

TEST_F(Env, ColAttributeTruncationAndErrors) {
    describe_types();
    char buf[4];
    SQLSMALLINT len = 0;
    // SQLColAttribute cuts a name the same way as SQLDescribeCol: "ALI" with the full length of 7
    // and 01004.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLColAttribute(stmt, 10, SQL_DESC_NAME, buf, sizeof buf, &len, nullptr));
    EXPECT_STREQ("ALI", buf);
    EXPECT_EQ(7, len);
    EXPECT_EQ("01004", state());
    SQLWCHAR wbuf[4];  // 8 bytes: three characters and the terminator
    // The wide form reports 14 bytes for the 7 characters and terminates at wbuf[3].
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLColAttributeW(stmt, 10, SQL_DESC_NAME, wbuf, sizeof wbuf, &len, nullptr));
    EXPECT_EQ(14, len);
    EXPECT_EQ(0, wbuf[3]);

    SQLLEN v = 0;
    // An unknown field identifier gives HY091.
    EXPECT_EQ(SQL_ERROR, SQLColAttribute(stmt, 1, 9999, nullptr, 0, nullptr, &v));
    EXPECT_EQ("HY091", state());
    // Column 0 without bookmarks and column 22, one past the count, both give 07009.
    EXPECT_EQ(SQL_ERROR, SQLColAttribute(stmt, 0, SQL_DESC_TYPE, nullptr, 0, nullptr, &v));
    EXPECT_EQ("07009", state());
    EXPECT_EQ(SQL_ERROR, SQLColAttribute(stmt, 22, SQL_DESC_TYPE, nullptr, 0, nullptr, &v));
    EXPECT_EQ("07009", state());
    // The count needs no existing column.
    EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 0, SQL_DESC_COUNT, nullptr, 0, nullptr, &v));
    EXPECT_EQ(21, v);
    stmt->attrs.use_bookmarks = SQL_UB_ON;
    // With bookmarks on, column 0 exists and reports itself as unsigned.
    EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 0, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &v));
    EXPECT_EQ(1, v);
}

TEST_F(Env, ColAttributesOdbc2Differences) {
    describe_types();
    // odbc_behaviour 2 makes SQLColAttributes return the ODBC 2 date and time codes. DECIMAL is
    // the same under both behaviours.
    conn->odbc_behaviour = 2;
    SQLLEN v = 0;
    const struct {
        SQLUSMALLINT col;
        SQLLEN type;
    } dates[] = {{17, SQL_DATE}, {18, SQL_TIME}, {19, SQL_TIMESTAMP}, {6, SQL_DECIMAL}};
    for (const auto& d : dates) {
        ASSERT_EQ(SQL_SUCCESS, SQLColAttributes(stmt, d.col, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &v));
        EXPECT_EQ(d.type, v);
    }
    conn->odbc_behaviour = 3;
    // Under behaviour 3 the same field reports the verbose type SQL_DATETIME for DATE.
    ASSERT_EQ(SQL_SUCCESS, SQLColAttributes(stmt, 17, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &v));
    EXPECT_EQ(SQL_DATETIME, v);
    // SQL_COLUMN_MONEY is 0, the qualifier an empty string.
    ASSERT_EQ(SQL_SUCCESS, SQLColAttributes(stmt, 6, SQL_COLUMN_MONEY, nullptr, 0, nullptr, &v));
    EXPECT_EQ(0, v);
    char buf[8] = "x";
    SQLSMALLINT len = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLColAttributes(stmt, 6, SQL_COLUMN_QUALIFIER_NAME, buf, sizeof buf, &len, nullptr));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(0, len);
    // Precision of floating types: display size in the narrow form only.
    ASSERT_EQ(SQL_SUCCESS, SQLColAttributes(stmt, 5, SQL_COLUMN_PRECISION, nullptr, 0, nullptr, &v));
    EXPECT_EQ(24, v);
    ASSERT_EQ(SQL_SUCCESS, SQLColAttributesW(stmt, 5, SQL_COLUMN_PRECISION, nullptr, 0, nullptr, &v));
    EXPECT_EQ(53, v);
}

// ODBC 2's precision of a date or time is its column size and its length
// the transfer size; ODBC 3 keeps the column size in the length and the
// fraction digits in the precision. LOBs are sized by their declared length
// (the SQLSMALLINT of SQL_DESC_PRECISION saturates instead of wrapping), a
// BOOLEAN as one bit.
TEST_F(Env, PrecisionAndLengthOfDatesLobsAndBooleans) {
    describe_types();
    struct Case {
        SQLUSMALLINT col;
        const char* what;
        SQLLEN odbc2_precision, odbc2_length, precision, length, octet, display;
        SQLSMALLINT desc_precision;  // SQLGetDescField and SQLGetDescRec
    };
    // The ODBC 2 lengths of 6 and 16 are the byte sizes of the date, time and timestamp
    // structures. For BLOB(1M), 1048576 does not fit the SQLSMALLINT of desc_precision, so it is
    // read as SHRT_MAX. The display is double the length, at 2097152.
    const Case cases[] = {
        {17, "DATE", 10, 6, 0, 10, 6, 10, 0},
        {18, "TIME", 8, 6, 0, 8, 6, 8, 0},
        {19, "TIMESTAMP", 29, 16, 9, 29, 16, 29, 9},
        {15, "CLOB(1K)", 1024, 1024, 1024, 1024, 1024, 1024, 1024},
        {16, "BLOB(1M)", 1048576, 1048576, 1048576, 1048576, 1048576, 2097152, SHRT_MAX},
        {11, "LONG VARCHAR", 32700, 32700, 32700, 32700, 32700, 32700, 32700},
        {20, "BOOLEAN", 1, 1, 1, 1, 1, 1, 1},
    };
    // Picks SQLColAttributes or its wide form when odbc2 is set, and SQLColAttribute otherwise. It
    // returns whatever the call wrote into the -12345 sentinel.
    auto attr = [&](SQLUSMALLINT col, SQLUSMALLINT field, bool odbc2, bool wide = false) {
        SQLLEN v = -12345;
        const SQLRETURN rc = odbc2 ? (wide ? SQLColAttributesW(stmt, col, field, nullptr, 0, nullptr, &v)
                                           : SQLColAttributes(stmt, col, field, nullptr, 0, nullptr, &v))
                                   : SQLColAttribute(stmt, col, field, nullptr, 0, nullptr, &v);
        EXPECT_EQ(SQL_SUCCESS, rc) << "field " << field;
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Unlike the floating types, these columns give the same ODBC 2 precision and length
        // through the narrow and wide forms.
        for (bool wide : {false, true}) {
            EXPECT_EQ(c.odbc2_precision, attr(c.col, SQL_COLUMN_PRECISION, true, wide));
            EXPECT_EQ(c.odbc2_length, attr(c.col, SQL_COLUMN_LENGTH, true, wide));
        }
        // The ODBC 2 identifiers mean the same through SQLColAttribute.
        EXPECT_EQ(c.odbc2_precision, attr(c.col, SQL_COLUMN_PRECISION, false));
        EXPECT_EQ(c.odbc2_length, attr(c.col, SQL_COLUMN_LENGTH, false));
        EXPECT_EQ(c.precision, attr(c.col, SQL_DESC_PRECISION, false));
        EXPECT_EQ(c.length, attr(c.col, SQL_DESC_LENGTH, false));
        EXPECT_EQ(c.octet, attr(c.col, SQL_DESC_OCTET_LENGTH, false));
        EXPECT_EQ(c.display, attr(c.col, SQL_DESC_DISPLAY_SIZE, false));

        SQLSMALLINT precision = -1;
        SQLLEN length = -1;
        // SQL_DESC_PRECISION is read into an SQLSMALLINT, which is why BLOB(1M) yields SHRT_MAX
        // here.
        EXPECT_EQ(SQL_SUCCESS, SQLGetDescField(stmt->ird, static_cast<SQLSMALLINT>(c.col), SQL_DESC_PRECISION,
                                               &precision, 0, nullptr));
        EXPECT_EQ(c.desc_precision, precision);
        EXPECT_EQ(SQL_SUCCESS, SQLGetDescField(stmt->ird, static_cast<SQLSMALLINT>(c.col), SQL_DESC_LENGTH, &length,
                                               0, nullptr));
        EXPECT_EQ(c.length, length);
        precision = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLGetDescRec(stmt->ird, static_cast<SQLSMALLINT>(c.col), nullptr, 0, nullptr, nullptr,
                                             nullptr, &length, &precision, nullptr, nullptr));
        EXPECT_EQ(c.desc_precision, precision);
        EXPECT_EQ(c.octet, length);  // SQLGetDescRec's length is the octet length
    }
}

}  // namespace
