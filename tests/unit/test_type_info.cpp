// SQLGetTypeInfo: the locally built result is decoded by the ordinary row
// decoder and must give the Derby type rows exactly, in ODBC's order, for
// both ODBC behaviours, single types, unknown types, LimitVarchar and older
// servers; the result is a finished query that never asks the server for
// more.
#include <gtest/gtest.h>

#include <sqlext.h>
#include <sqlucode.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/type_info.h"
#include "drda/query_data.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "odbc/odbc_entry.h"

namespace {

// The type rows, fields separated by '|', with the all-types list that
// holds each: B both, 3 ODBC 3 only, 2 ODBC 2 only.
struct Expected {
    // Holds one row's 19 fields in column order, with NULL marking a null value. No literal prefix
    // or suffix contains '|', so splitting on it gives the columns back.
    const char* fields;
    char list;
};
// Rows follow ODBC's DATA_TYPE order. The ODBC 2 date and time rows (9, 10, 11) sit before VARCHAR
// and the ODBC 3 ones (91, 92, 93) after it, so filtering either set out keeps the list sorted.
// Each behaviour gets the 17 'B' rows plus its own 3, giving 20.
const Expected kRows[] = {
    {"BOOLEAN|-7|1|NULL|NULL|NULL|1|0|2|NULL|0|NULL|NULL|NULL|NULL|-7|NULL|NULL|NULL", 'B'},
    {"BIGINT|-5|19|NULL|NULL|NULL|1|0|2|0|1|0|NULL|0|0|-5|NULL|10|NULL", 'B'},
    {"BLOB|-4|2147483647|CAST(X'|' AS BLOB)|length|1|0|0|NULL|0|NULL|NULL|NULL|NULL|-4|NULL|NULL|NULL", 'B'},
    {"LONG VARCHAR FOR BIT DATA|-4|32700|X'|'|NULL|1|0|0|NULL|0|NULL|NULL|NULL|NULL|-4|NULL|NULL|NULL", 'B'},
    {"VARCHAR () FOR BIT DATA|-3|32672|X'|'|max length|1|0|2|NULL|0|NULL|NULL|NULL|NULL|-3|NULL|NULL|NULL", 'B'},
    {"CHAR () FOR BIT DATA|-2|254|X'|'|length|1|0|2|NULL|0|NULL|NULL|NULL|NULL|-2|NULL|NULL|NULL", 'B'},
    {"CLOB|-1|2147483647|'|'|length|1|1|1|NULL|0|NULL|NULL|NULL|NULL|-1|NULL|NULL|NULL", 'B'},
    {"LONG VARCHAR|-1|32700|'|'|NULL|1|1|1|NULL|0|NULL|NULL|NULL|NULL|-1|NULL|NULL|NULL", 'B'},
    {"CHAR|1|254|'|'|length|1|1|3|NULL|0|NULL|NULL|NULL|NULL|1|NULL|NULL|NULL", 'B'},
    {"NUMERIC|2|31|NULL|NULL|precision,scale|1|0|2|0|0|0|NULL|0|31|2|NULL|10|NULL", 'B'},
    {"DECIMAL|3|31|NULL|NULL|precision,scale|1|0|2|0|0|0|NULL|0|31|3|NULL|10|NULL", 'B'},
    {"INTEGER|4|10|NULL|NULL|NULL|1|0|2|0|1|0|NULL|0|0|4|NULL|10|NULL", 'B'},
    {"SMALLINT|5|5|NULL|NULL|NULL|1|0|2|0|1|0|NULL|0|0|5|NULL|10|NULL", 'B'},
    {"FLOAT|6|52|NULL|NULL|precision|1|0|2|0|0|0|NULL|NULL|NULL|6|NULL|2|NULL", 'B'},
    {"REAL|7|24|NULL|NULL|NULL|1|0|2|0|0|0|NULL|NULL|NULL|7|NULL|2|NULL", 'B'},
    {"DOUBLE|8|53|NULL|NULL|NULL|1|0|2|0|0|0|NULL|NULL|NULL|8|NULL|2|NULL", 'B'},
    {"DATE|9|10|'|'|NULL|1|0|2|NULL|0|NULL|NULL|NULL|NULL|9|1|NULL|NULL", '2'},
    {"TIME|10|8|'|'|NULL|1|0|2|NULL|0|NULL|NULL|0|0|9|2|NULL|NULL", '2'},
    {"TIMESTAMP|11|29|'|'|NULL|1|0|2|NULL|0|NULL|NULL|0|9|9|3|NULL|NULL", '2'},
    {"VARCHAR|12|32672|'|'|max length|1|1|3|NULL|0|NULL|NULL|NULL|NULL|12|NULL|NULL|NULL", 'B'},
    {"DATE|91|10|'|'|NULL|1|0|2|NULL|0|NULL|NULL|NULL|NULL|9|1|NULL|NULL", '3'},
    {"TIME|92|8|'|'|NULL|1|0|2|NULL|0|NULL|NULL|0|0|9|2|NULL|NULL", '3'},
    {"TIMESTAMP|93|29|'|'|NULL|1|0|2|NULL|0|NULL|NULL|0|9|9|3|NULL|NULL", '3'},
};

// Splits on every '|' and keeps empty fields: n separators give n + 1 fields, and an empty string
// gives one empty field.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == '|') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// The expected rows of one request, as field lists.
std::vector<std::vector<std::string>> expected_all(int behaviour) {
    std::vector<std::vector<std::string>> out;
    // Behaviour 3 drops the ODBC 2-only rows; any other value drops the ODBC 3-only rows.
    const char skip = behaviour == 3 ? '2' : '3';
    for (const Expected& e : kRows)
        if (e.list != skip) out.push_back(split(e.fields));
    return out;
}

// Renders a decoded value the way kRows writes it. Character data uses its stored length, since it
// need not end in NUL, and integers are printed in decimal. Any other held type yields a marker
// that cannot match an expected field.
std::string value_text(const column_value& v) {
    if (v.is_null) return "NULL";
    switch (v.held_type) {
    case SQL_CHAR: return std::string(v.data() ? reinterpret_cast<const char*>(v.data()) : "", v.length);
    case SQL_INTEGER: return std::to_string(v.v.i32);
    default: return "<held type " + std::to_string(v.held_type) + ">";
    }
}

class TypeInfoTest : public ::testing::Test {
protected:
    DrdaEnvironment* env = nullptr;
    DrdaConnection* conn = nullptr;
    DrdaStatement* stmt = nullptr;
    // Static because decode is static; tests also call decode directly on other statements, and
    // SetUp resets the count.
    static int continuations;

    // The next row; a result that would ask the server for more counts a
    // continuation and ends.
    static int decode(DrdaStatement* s, RowData* rows) {
        const int rc = drda_fetch_row_from_data(s, rows);
        if (rc != DRDA_ROW_INCOMPLETE) return rc;
        ++continuations;
        // 100 is the end code that fetch_all stops on, so an incomplete result ends the fetch
        // instead of being read further.
        return 100;
    }

    void SetUp() override {
        env = drda_alloc_env();
        ASSERT_NE(env, nullptr);
        env->odbc_version = SQL_OV_ODBC3;
        conn = drda_alloc_conn(env, 3);
        ASSERT_NE(conn, nullptr);
        stmt = drda_alloc_stmt(conn);
        ASSERT_NE(stmt, nullptr);
        continuations = 0;
        // Defaults to release 10.14, which is new enough for every row in kRows; OlderServers
        // lowers it.
        server_release(10, 14);
    }

    void server_release(int major, int minor) {
        int32_t* r = conn->session.server.release;
        // All five release parts are cleared first, so a patch level set by an earlier case does
        // not carry over.
        std::fill(r, r + 5, 0);
        r[0] = major;
        r[1] = minor;
    }
    void TearDown() override { drda_free_env(env); }

    void behaviour(int b) {
        conn->odbc_behaviour = b;
        // Sets both the connection's behaviour and the environment's ODBC version, keeping the two
        // in step for each case.
        env->odbc_version = b == 2 ? SQL_OV_ODBC2 : SQL_OV_ODBC3;
    }

    // Runs SQLGetTypeInfo; any request for more data from the server is counted.
    void request(SQLSMALLINT type) {
        ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(stmt, type));
        // A result must exist after the call, because the fetch helpers read stmt->state->rows
        // directly.
        ASSERT_NE(stmt->state, nullptr);
    }

    // Every row of the result, decoded by the row decoder, as field lists.
    std::vector<std::vector<std::string>> fetch_all() {
        std::vector<std::vector<std::string>> out;
        RowData* rows = &stmt->state->rows;
        // The guard bounds the loop at 100 rows in case the decoder never reports the end.
        for (int guard = 0; guard < 100; ++guard) {
            const int rc = decode(stmt, rows);
            if (rc == 100) break;
            EXPECT_EQ(0, rc) << "row " << out.size();
            if (rc != 0) break;
            fetched_row* row = drda_current_row(rows);
            EXPECT_NE(row, nullptr);
            if (!row) break;
            // Every row, whatever the request, carries all TYPE_INFO_COLUMN_COUNT columns.
            EXPECT_EQ(TYPE_INFO_COLUMN_COUNT, row->column_count);
            std::vector<std::string> fields;
            for (int c = 1; c <= row->column_count; ++c) fields.push_back(value_text(*row->column(c)));
            out.push_back(fields);
        }
        // A further decode past the end must report the end again rather than return a row.
        EXPECT_EQ(100, decode(stmt, rows)) << "fetching past the end";
        EXPECT_EQ(0, continuations) << "the result asked the server for more rows";
        return out;
    }

    std::string column_name(SQLUSMALLINT n) {
        SQLCHAR name[64] = {};
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, n, name, sizeof name, &len, &type, &size, &digits, &nullable));
        // The name buffer starts zeroed, so even a failed call returns a terminated string.
        return reinterpret_cast<char*>(name);
    }
};

int TypeInfoTest::continuations = 0;

TEST_F(TypeInfoTest, AllTypesGiveEveryRowOfTheBehavioursList) {
    struct Case {
        int behaviour;
        size_t rows;
        const char* col3;
        const char* col11;
        const char* col12;
    };
    // Only the column headers differ between the behaviours. ODBC 3 names COLUMN_SIZE,
    // FIXED_PREC_SCALE and AUTO_UNIQUE_VALUE where ODBC 2 names PRECISION, MONEY and
    // AUTO_INCREMENT.
    for (const Case& c : {Case{3, 20, "COLUMN_SIZE", "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE"},
                          Case{2, 20, "PRECISION", "MONEY", "AUTO_INCREMENT"}}) {
        SCOPED_TRACE("ODBC " + std::to_string(c.behaviour));
        behaviour(c.behaviour);
        request(SQL_ALL_TYPES);
        SQLSMALLINT count = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &count));
        EXPECT_EQ(19, count);
        EXPECT_EQ("TYPE_NAME", column_name(1));
        EXPECT_EQ(c.col3, column_name(3));
        EXPECT_EQ(c.col11, column_name(11));
        EXPECT_EQ(c.col12, column_name(12));
        EXPECT_EQ("INTERVAL_PRECISION", column_name(19));

        const auto got = fetch_all();
        const auto want = expected_all(c.behaviour);
        // Checks the expected list before comparing, so a filtering mistake shows up as a wrong
        // count rather than as a run of row mismatches.
        ASSERT_EQ(c.rows, want.size());
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], got[i]) << "row " << i + 1 << " " << want[i][0];
        // ODBC's order: by DATA_TYPE (the ODBC 2 date and time codes sort
        // before VARCHAR's 12).
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_LE(std::stoi(got[i - 1][1]), std::stoi(got[i][1])) << got[i - 1][0] << " before " << got[i][0];
    }
}

TEST_F(TypeInfoTest, ResultDescriptionAndStatementState) {
    request(SQL_ALL_TYPES);
    const DrdaDescriptor* ird = stmt->ird;
    // The result is described through the statement's implicit IRD, which is already populated
    // when SQLGetTypeInfo returns, so the columns can be described before any fetch.
    ASSERT_EQ(stmt->implicit_ird, ird);
    EXPECT_EQ(19, ird->count);
    EXPECT_EQ(1, ird->populated);
    EXPECT_EQ(1, ird->extended_info);
    struct Col {
        int n;
        SQLSMALLINT type;
        SQLSMALLINT nullable;
    };
    // TYPE_NAME and DATA_TYPE are never null; the other listed columns can be, as the NULL fields
    // in kRows show.
    for (const Col& c : {Col{1, SQL_LONGVARCHAR, SQL_NO_NULLS}, Col{2, SQL_SMALLINT, SQL_NO_NULLS},
                         Col{3, SQL_INTEGER, SQL_NULLABLE}, Col{4, SQL_LONGVARCHAR, SQL_NULLABLE},
                         Col{7, SQL_SMALLINT, SQL_NULLABLE}, Col{18, SQL_INTEGER, SQL_NULLABLE}}) {
        SQLCHAR name[64];
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(c.n), name, sizeof name, &len, &type,
                                              &size, &digits, &nullable));
        EXPECT_EQ(c.type, type) << "column " << c.n;
        EXPECT_EQ(c.nullable, nullable) << "column " << c.n;
    }
    const StatementState* st = stmt->state;
    EXPECT_EQ(2, st->catalog_kind);
    EXPECT_EQ(1, st->described);
    // The query is marked ended and not open: the whole result is already held locally, so nothing
    // remains to fetch.
    EXPECT_EQ(1, st->query_ended);
    EXPECT_EQ(0, stmt->query_open);
}

TEST_F(TypeInfoTest, SingleTypesAndUnknownTypes) {
    struct Case {
        int behaviour;
        SQLSMALLINT type;
        const char* row;  // TYPE_NAME|DATA_TYPE|COLUMN_SIZE, or "" for no row
    };
    // Single-type requests follow the table rather than the behaviour: SQL_DATE returns the ODBC 2
    // row under ODBC 3, and SQL_TYPE_TIMESTAMP returns the ODBC 3 row under ODBC 2. Types with no
    // row, such as SQL_WCHAR and SQL_TINYINT, give an empty result.
    const Case cases[] = {
        {3, SQL_TYPE_DATE, "DATE|91|10"},
        {3, SQL_DATE, "DATE|9|10"},           // the ODBC 2 row, whatever the behaviour
        {2, SQL_TYPE_TIMESTAMP, "TIMESTAMP|93|29"},
        {2, SQL_TIME, "TIME|10|8"},
        {3, SQL_VARCHAR, "VARCHAR|12|32672"},
        {3, SQL_BIT, "BOOLEAN|-7|1"},         // the first row of the table
        {3, SQL_TYPE_TIMESTAMP, "TIMESTAMP|93|29"},  // the last
        // Every row of the type, the closest match first.
        {3, SQL_LONGVARCHAR, "CLOB|-1|2147483647,LONG VARCHAR|-1|32700"},
        {2, SQL_LONGVARBINARY, "BLOB|-4|2147483647,LONG VARCHAR FOR BIT DATA|-4|32700"},
        {3, SQL_WCHAR, ""},
        {3, SQL_TINYINT, ""},
        {3, -99, ""},
        {3, -98, ""},
        {3, -95, ""},
        {2, 2004, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", ODBC " + std::to_string(c.behaviour));
        behaviour(c.behaviour);
        request(c.type);
        const auto got = fetch_all();
        if (!*c.row) {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(19, stmt->ird->count);  // an empty result still has its columns
            continue;
        }
        std::string rows;
        // Rows are joined as TYPE_NAME|DATA_TYPE|COLUMN_SIZE with commas between them, for example
        // "CLOB|-1|2147483647,LONG VARCHAR|-1|32700".
        for (const auto& r : got) rows += (rows.empty() ? "" : ",") + r[0] + "|" + r[1] + "|" + r[2];
        EXPECT_EQ(c.row, rows);
    }
}

TEST_F(TypeInfoTest, LimitVarcharReplacesTheVariableLengthSizes) {
    conn->settings.limit_varchar = 255;
    request(SQL_ALL_TYPES);
    const auto got = fetch_all();
    const auto want = expected_all(3);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const std::string& name = got[i][0];
        // Only the VARCHAR and LONG VARCHAR types, with and without FOR BIT DATA, take the limit.
        // CHAR, CLOB and BLOB keep their table sizes.
        const bool limited = name == "LONG VARCHAR FOR BIT DATA" || name == "VARCHAR () FOR BIT DATA" ||
                             name == "LONG VARCHAR" || name == "VARCHAR";
        EXPECT_EQ(limited ? "255" : want[i][2], got[i][2]) << name;
        // Nothing else of the row changes.
        auto a = got[i], b = want[i];
        // COLUMN_SIZE is blanked in both copies so the comparison covers every other field.
        a[2] = b[2] = "";
        EXPECT_EQ(b, a) << name;
    }

    // The limit belongs to the connection: another one reports the table value.
    DrdaConnection* other = drda_alloc_conn(env, 3);
    ASSERT_NE(other, nullptr);
    DrdaStatement* s2 = drda_alloc_stmt(other);
    ASSERT_NE(s2, nullptr);
    for (DrdaStatement* s : {stmt, s2}) {
        ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s, SQL_VARCHAR));
        ASSERT_EQ(0, decode(s, &s->state->rows));
        // column(3) is COLUMN_SIZE. The statement on the second connection, which has no limit,
        // reports VARCHAR's table value of 32672.
        EXPECT_EQ(s == stmt ? 255 : 32672, drda_current_row(&s->state->rows)->column(3)->v.i32);
    }
}

// A server before 10.7 has no BOOLEAN, one before 10.6.1 six fraction
// digits in a timestamp.
TEST_F(TypeInfoTest, OlderServersGetTheirOwnTypes) {
    struct Case {
        int minor;
        size_t rows;
        const char* boolean;    // the SQL_BIT request
        const char* timestamp;  // TYPE_NAME|COLUMN_SIZE|MAXIMUM_SCALE
    };
    // Release 10.7 gets all 20 rows. Release 10.6.1 loses BOOLEAN but keeps nine fraction digits,
    // so the size is 29 = 19 + 1 + 9. Release 10.5 has six digits, so the size is 26 and
    // MAXIMUM_SCALE is 6.
    for (const Case& c : {Case{7, 20, "BOOLEAN", "TIMESTAMP|29|9"}, Case{6, 19, "", "TIMESTAMP|29|9"},
                          Case{5, 19, "", "TIMESTAMP|26|6"}}) {
        SCOPED_TRACE("10." + std::to_string(c.minor));
        server_release(10, c.minor);
        // 10.6.1 is the exact boundary, so the third release part is set to 1.
        if (c.minor == 6) conn->session.server.release[2] = 1;
        request(SQL_ALL_TYPES);
        auto got = fetch_all();
        EXPECT_EQ(c.rows, got.size());
        request(SQL_BIT);
        got = fetch_all();
        EXPECT_EQ(c.boolean, got.empty() ? "" : got[0][0]);
        request(SQL_TYPE_TIMESTAMP);
        got = fetch_all();
        ASSERT_EQ(1u, got.size());
        // Field 14, counting from 0, is MAXIMUM_SCALE.
        EXPECT_EQ(c.timestamp, got[0][0] + "|" + got[0][2] + "|" + got[0][14]);
    }
}

TEST_F(TypeInfoTest, NewRequestReplacesAResultPartlyRead) {
    request(SQL_ALL_TYPES);
    RowData* rows = &stmt->state->rows;
    // Two rows are consumed, leaving the all-types result partly read when the next request
    // arrives.
    ASSERT_EQ(0, decode(stmt, rows));
    ASSERT_EQ(0, decode(stmt, rows));
    request(SQL_INTEGER);
    const auto got = fetch_all();
    ASSERT_EQ(1u, got.size());
    // kRows[11] is the INTEGER row.
    EXPECT_EQ(split(kRows[11].fields), got[0]);

    // Closing discards the result without server traffic; fetching then
    // finds nothing.
    request(SQL_ALL_TYPES);
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    EXPECT_EQ(100, decode(stmt, &stmt->state->rows));
}

TEST_F(TypeInfoTest, RefusedWhileAnotherOperationRuns) {
    // A null handle and a connection handle passed as a statement are both rejected as invalid
    // handles.
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLGetTypeInfo(nullptr, SQL_ALL_TYPES));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLGetTypeInfoW(conn, SQL_ALL_TYPES));
    stmt->async_op = SQL_API_SQLEXECDIRECT;
    // While async_op records another call in progress, the request fails and posts SQLSTATE HY010.
    EXPECT_EQ(SQL_ERROR, SQLGetTypeInfoW(stmt, SQL_ALL_TYPES));
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[256];
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &len));
    EXPECT_STREQ("HY010", reinterpret_cast<char*>(state));
    // Cleared so the statement accepts calls again.
    stmt->async_op = 0;
}

TEST_F(TypeInfoTest, BlockIsTracedAsCreated) {
    // Unlike in the Traced fixture, the temporary file still exists when tracing starts.
    char path[] = "/tmp/orvik-typeinfo-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    snprintf(conn->log_path, sizeof conn->log_path, "%s", path);
    // Only the statement's flags are set. The trace must show the entry, the requested type -5,
    // the created block with a dump whose bytes include the type name, and the return value.
    stmt->hdr.log_flags = LOG_DETAIL | LOG_PKTDUMP | LOG_ENTRY | LOG_EXIT;
    request(SQL_BIGINT);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    unlink(path);
    EXPECT_NE(std::string::npos, text.find("SQLGetTypeInfo: statement_handle=")) << text;
    EXPECT_NE(std::string::npos, text.find("data_type=-5")) << text;
    EXPECT_NE(std::string::npos, text.find("created data block")) << text;
    EXPECT_NE(std::string::npos, text.find("BIGINT")) << "the dump shows the row's bytes\n" << text;
    EXPECT_NE(std::string::npos, text.find("SQLGetTypeInfo: return value=0")) << text;
}

}  // namespace
