// Descriptor type rules, the consistency check, column binding and the
// descriptor field and record calls, called directly on the entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "engine/descriptor.h"
#include "drda/query_data.h"
#include "odbc/odbc_entry.h"

namespace {

// Converts descriptor text to a std::string for comparison. A null pointer becomes the literal
// "<null>", so table rows can require a field to be absent. The buffer from text_to_utf8 is
// released with free, and a null conversion result becomes "".
std::string utf8(const TextValue* t) {
    if (!t) return "<null>";
    char* s = text_to_utf8(t);
    std::string out = s ? s : "";
    free(s);
    return out;
}

// SQLSTATE and message of the newest diagnostic, "" when there is none.
std::string diag(SQLSMALLINT type, SQLHANDLE h, std::string* message = nullptr, int rec = 1) {
    SQLCHAR st[6] = {0};
    SQLCHAR msg[1100] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    // Any result other than SQL_SUCCESS gives "", including truncation with info or no record at
    // rec. A test that expects a state then fails with an empty string rather than reading stale
    // buffers.
    if (SQLGetDiagRec(type, h, rec, st, &native, msg, sizeof msg, &len) != SQL_SUCCESS) return "";
    if (message) *message = reinterpret_cast<char*>(msg);
    return reinterpret_cast<char*>(st);
}

// ---- Type rules -------------------------------------------------------------

struct TypeRow {
    // Only concise is an input. Every other field is the value that tds_update_desc_type must
    // leave in the record, checked in the same order as the loop below.
    int32_t concise;
    int32_t code, type;
    int64_t octet, display, length;
    int32_t precision, radix;
    // The three names are compared through utf8, so "<null>" in a row means the field must be null
    // after the call.
    const char* name;
    const char* local_name;
    const char* prefix;
};

// A record holding a value (an output parameter's) releases it with the
// record; the leak checker of the sanitizer build sees a value left behind.
TEST(DescRecords, FreeingARecordReleasesItsValue) {
    DescRecord r;
    desc_record_init(&r);
    // The value is allocated with new and handed to the record. desc_record_free must both release
    // it and reset value_state to null, or the 64 KiB buffer shows up as a leak.
    auto* v = new column_value;
    v->buffer.assign(1 << 16, 'x');
    v->held_type = SQL_CHAR;
    r.value_state = v;
    desc_record_free(&r);
    EXPECT_EQ(r.value_state, nullptr);
}

// Each row starts from a fresh record with octet length 40 and a stale literal prefix, so the
// table shows which fields the concise type recomputes. For example, CHARACTER keeps octet length
// 40 and takes length 50 from the argument, while INTEGER gets octet 4 and length 10 whatever was
// passed. The stale prefix must be replaced, becoming "<null>" for the numeric types.
TEST(TypeRules, DerivedFieldsPerConciseType) {
    // Mode 0 with a given length of 50 on a record whose octet length is 40.
    const TypeRow rows[] = {
        {1, 0, 1, 40, 0, 50, 0, 0, "CHARACTER", "CHARACTER", "'"},
        {2, 0, 2, 19, 0, 38, 38, 10, "NUMERIC", "NUMERIC", "<null>"},
        {-16, 0, -16, 4, 10, 10, 0, 0, "INTEGER", "INTEGER", "<null>"},
        {-17, 0, -17, 2, 5, 5, 0, 0, "SMALLINT", "SMALLINT", "<null>"},
        {7, 0, 7, 4, 15, 15, 24, 2, "REAL", "REAL", "<null>"},
        {8, 0, 8, 8, 15, 15, 53, 2, "DOUBLE", "DOUBLE", "<null>"},
        {9, 1, 9, 6, 10, 10, 0, 0, "DATE", "DATE", "{d '"},
        {92, 2, 9, 6, 8, 8, 0, 0, "TIME", "TIME", "{t '"},
        {93, 3, 9, 16, 23, 23, 3, 0, "TIMESTAMP", "TIMESTAMP", "{ts '"},
        {107, 0, 10, 40, 23, 40, 0, 0, "INTERVAL YEAR TO MONTH", "INTERVAL YEAR TO MONTH", "{INTERVAL '"},
        {110, 0, 10, 40, 23, 40, 0, 0, "INTERVAL DAY TO SECOND", "INTERVAL DAY TO SECOND", "{INTERVAL '"},
        {-7, 0, -7, 1, 1, 1, 0, 0, "TINYINT", "TINYINT", "<null>"},
        {-25, 0, -25, 8, 20, 20, 0, 0, "BIGINT", "BIGINT", "<null>"},
        {-8, 0, -8, 40, 20, 50, 0, 0, "NATIONAL CHARACTER", "NATIONAL CHARACTER", "'"},
        {-2, 0, -2, 40, 82, 40, 0, 0, "VARBINARY", "GRAPHIC", "'"},
    };
    for (const TypeRow& row : rows) {
        SCOPED_TRACE(row.concise);
        DescRecord r;
        desc_record_init(&r);
        r.concise_type = row.concise;
        r.octet_length = 40;
        r.literal_prefix = text_from_utf8("stale");
        // A null connection is passed; every row is expected to succeed, so nothing has to be
        // reported on a handle.
        ASSERT_EQ(0, tds_update_desc_type(nullptr, &r, DESC_MODE_FROM_CONCISE, 50));
        EXPECT_EQ(row.code, r.datetime_interval_code);
        EXPECT_EQ(row.type, r.type);
        EXPECT_EQ(row.octet, r.octet_length);
        EXPECT_EQ(row.display, r.display_size);
        EXPECT_EQ(row.length, r.length);
        EXPECT_EQ(row.precision, r.precision);
        EXPECT_EQ(row.radix, r.num_prec_radix);
        EXPECT_EQ(row.name, utf8(r.type_name));
        EXPECT_EQ(row.local_name, utf8(r.local_type_name));
        EXPECT_EQ(row.prefix, utf8(r.literal_prefix));
        desc_record_free(&r);
    }
}

TEST(TypeRules, ModesAndFailures) {
    DrdaEnvironment* env = drda_alloc_env();
    DrdaConnection* conn = drda_alloc_conn(env, 3);
    DescRecord r;
    desc_record_init(&r);

    r.datetime_interval_code = 2;  // mode 1: the concise type follows the code
    ASSERT_EQ(0, tds_update_desc_type(conn, &r, DESC_MODE_FROM_INTERVAL, 0));
    EXPECT_EQ(92, r.concise_type);
    EXPECT_EQ("TIME", utf8(r.type_name));

    // Interval code 4 has no matching concise type in mode 1, so the call fails and posts HY021 on
    // the connection.
    r.datetime_interval_code = 4;
    EXPECT_EQ(-1, tds_update_desc_type(conn, &r, DESC_MODE_FROM_INTERVAL, 0));
    EXPECT_EQ("HY021", diag(SQL_HANDLE_DBC, conn));

    r.concise_type = 1;  // mode 2 leaves both the code and the verbose type alone
    r.type = 12;
    r.datetime_interval_code = 0;
    ASSERT_EQ(0, tds_update_desc_type(conn, &r, DESC_MODE_DEFAULTS, 7));
    EXPECT_EQ(12, r.type);
    EXPECT_EQ(7, r.length);

    // None of these values is a concise type the derivation knows. Errors are cleared each round,
    // so diag reads this value's own HY003 rather than one left from the previous value.
    for (int32_t bad : {0, 3, 12, 99, -1, 114}) {
        r.concise_type = bad;
        drda_clear_errors(conn);
        EXPECT_EQ(-1, tds_update_desc_type(conn, &r, DESC_MODE_FROM_CONCISE, 0)) << bad;
        EXPECT_EQ("HY003", diag(SQL_HANDLE_DBC, conn)) << bad;
    }
    desc_record_free(&r);
    drda_free_env(env);
}

TEST(TypeRules, CheckRecord) {
    struct Case {
        int32_t concise, code, precision, scale;
        int64_t length;
        const char* detail;  // null: consistent
    } cases[] = {
        {1, 0, 0, 0, 0, nullptr},
        {93, 3, 3, 0, 0, nullptr},
        {93, 0, 3, 0, 0, ""},  // date/time without its interval code
        {9, 4, 0, 0, 0, ""},
        {2, 0, 0, 0, 10, "Invalid precision value"},
        {3, 0, 10, -1, 10, "Negative scale value"},
        {4, 0, -1, 0, 0, "Negative precision value"},
        {-8, 0, 0, 0, 0, "Invalid length value"},
        {12, 0, 0, 0, 0, "Invalid length value"},
        {-2, 0, 0, 0, 0, nullptr},  // binary may have length 0
        {99, 0, 0, 0, 0, ""},       // SQL_C_DEFAULT is no concrete type
        {-11, 0, 0, 0, 0, ""},
    };
    // A null detail means check_record returns 0. Otherwise it must return -1 and post HY021 on
    // the environment, and a non-empty detail must follow the fixed prefix in the message. For
    // example, NUMERIC with precision 0 and length 10 reports "Invalid precision value".
    DrdaEnvironment* env = drda_alloc_env();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.concise);
        DescRecord r;
        desc_record_init(&r);
        r.concise_type = c.concise;
        r.datetime_interval_code = c.code;
        r.precision = c.precision;
        r.scale = c.scale;
        r.length = c.length;
        // Clearing first makes record 1 the diagnostic from this case only.
        drda_clear_errors(env);
        if (!c.detail) {
            EXPECT_EQ(0, check_record(env, &r));
            continue;
        }
        EXPECT_EQ(-1, check_record(env, &r));
        std::string msg;
        EXPECT_EQ("HY021", diag(SQL_HANDLE_ENV, env, &msg));
        if (*c.detail) {
            EXPECT_NE(std::string::npos, msg.find(std::string("Inconsistent descriptor information: ") + c.detail))
                << msg;
        }
    }
    drda_free_env(env);
}

TEST(TypeRules, DefaultCTypeAndTypeSets) {
    struct Case {
        int32_t sql;
        bool num_char, wide_char;
        int32_t c;
    } cases[] = {
        {3, true, false, 1},   {2, false, false, 2}, {4, false, false, -16}, {5, false, false, -15},
        {6, false, false, 8},  {7, false, false, 7}, {91, false, false, 9},  {93, false, false, 11},
        {105, false, false, 105}, {-6, false, false, -26}, {-9, false, false, -8}, {-9, false, true, 1},
        {-4, false, false, -2}, {-5, false, false, 1}, {12, false, false, 1}, {-7, false, false, -7},
    };
    // The two flags change the mapping for some SQL types. For example, 3 maps to 1 with num_char
    // set, and -9 maps to -8 normally but to 1 when wide_char is set.
    for (const Case& c : cases) EXPECT_EQ(c.c, default_c_type(c.sql, c.num_char, c.wide_char)) << c.sql;

    // The accepted and refused lists pair neighbours, such as 93 and 94, or 113 and 114, so the
    // edges of each accepted range are pinned on both sides.
    for (int32_t t : {1, 2, 4, 5, 7, 11, 91, 93, 99, 101, 113, -28, -25, -18, -15, -8, -6, -2}) {
        EXPECT_TRUE(is_valid_c_type(t)) << t;
    }
    for (int32_t t : {0, 3, 6, 12, 90, 94, 100, 114, -1, -3, -5, -9, -14, -19, -24, -29}) {
        EXPECT_FALSE(is_valid_c_type(t)) << t;
    }
    // The SQL type set differs from the C type set: 12 and -1 are accepted here but refused as C
    // types, and 99 the other way round.
    for (int32_t t : {1, 12, 91, 93, 101, 113, -28, -25, -18, -15, -10, -1}) EXPECT_TRUE(is_valid_sql_type(t)) << t;
    for (int32_t t : {0, 13, 90, 94, 100, 114, -11, -14, -19, -24, -29, 99}) EXPECT_FALSE(is_valid_sql_type(t)) << t;
}

// ---- Fixture: one statement on an unconnected connection -------------------

struct Desc : ::testing::Test {
    // Handles are kept as ODBC handles; stmt is the same statement cast to the driver's struct, so
    // tests can read its descriptors directly.
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT hstmt = nullptr;
    DrdaStatement* stmt = nullptr;
    void SetUp() override {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env));
        // The ODBC version is written straight into the environment object before the connection
        // is allocated, instead of going through an attribute call.
        static_cast<DrdaEnvironment*>(env)->odbc_version = SQL_OV_ODBC3;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &hstmt));
        stmt = static_cast<DrdaStatement*>(hstmt);
    }
    // Only the environment is freed. Expecting SQL_SUCCESS makes every test also check that an
    // environment can be released while its connection and statement are still allocated.
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env)); }

    // Fills the IRD as a description of the result would.
    void describe(std::initializer_list<int32_t> concise_types) {
        DrdaDescriptor* ird = stmt->ird;
        // The IRD is grown to the number of listed types. Record numbers start at 1, matching
        // desc_record's indexing in the loop below.
        ASSERT_TRUE(grow_records(ird, static_cast<int32_t>(concise_types.size())));
        int32_t i = 1;
        for (int32_t t : concise_types) {
            DescRecord* r = desc_record(ird, i++);
            r->concise_type = t;
            r->type = t;
            // Every described column gets the same precision 10, scale 2 and length 12; later
            // tests check these values when they are copied into bound records.
            r->precision = 10;
            r->scale = 2;
            r->length = 12;
        }
        // Setting populated marks the result as described. Reading the IRD count and resolving
        // SQL_C_DEFAULT both depend on it.
        ird->populated = 1;
    }
    SQLHDESC ard() { return stmt->ard; }
    SQLHDESC ird() { return stmt->ird; }
    SQLHDESC ipd() { return stmt->ipd; }
    SQLHDESC apd() { return stmt->apd; }
    // rec lets a test read the second diagnostic, where the detail follows the main state.
    std::string sdiag(std::string* msg = nullptr, int rec = 1) { return diag(SQL_HANDLE_STMT, hstmt, msg, rec); }
    std::string ddiag(SQLHDESC d, std::string* msg = nullptr) { return diag(SQL_HANDLE_DESC, d, msg); }
    SQLSMALLINT get_small(SQLHDESC d, int rec, int field) {
        // The -999 sentinel makes a value the call failed to write stand out in the comparison.
        SQLSMALLINT v = -999;
        EXPECT_EQ(SQL_SUCCESS, SQLGetDescField(d, rec, field, &v, 0, nullptr)) << field << " " << ddiag(d);
        return v;
    }
    std::string get_text(SQLHDESC d, int rec, int field) {
        // The buffer starts as "x", so a read that writes nothing returns "x" instead of an empty
        // string.
        char buf[100] = "x";
        SQLINTEGER len = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLGetDescField(d, rec, field, buf, sizeof buf, &len)) << field;
        return buf;
    }
};

// ---- SQLBindCol ---------------------------------------------------------------

TEST_F(Desc, BindColBindsAndUnbindsFromTheEnd) {
    char a[20], c[20];
    SQLLEN ia = 0, ic = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 1, SQL_C_CHAR, a, sizeof a, &ia));
    // SLONG gets octet length 4 from its type even though the buffer length passed is 0. Binding
    // column 3 grows the ARD to 3 and leaves record 2 unbound.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 3, SQL_C_SLONG, c, 0, &ic));
    DrdaDescriptor* d = stmt->ard;
    ASSERT_EQ(3, d->count);
    DescRecord* r1 = desc_record(d, 1);
    EXPECT_EQ(SQL_C_CHAR, r1->concise_type);
    // For SQL_C_CHAR, the octet length is the buffer length passed, sizeof a = 20.
    EXPECT_EQ(20, r1->octet_length);
    EXPECT_EQ(a, r1->data_ptr);
    EXPECT_EQ(&ia, r1->indicator_ptr);
    // The one indicator argument fills both the indicator pointer and the octet length pointer.
    EXPECT_EQ(&ia, r1->octet_length_ptr);
    DescRecord* r3 = desc_record(d, 3);
    EXPECT_EQ(SQL_C_SLONG, r3->bound_type);
    EXPECT_EQ(4, r3->octet_length);
    EXPECT_EQ(nullptr, desc_record(d, 2)->data_ptr);

    // Unbinding a column past the count is accepted and changes nothing.
    EXPECT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 5, SQL_C_CHAR, nullptr, 0, nullptr));  // past the end
    EXPECT_EQ(3, d->count);
    // Unbinding the last record trims every trailing unbound record. Record 3 goes, and record 2,
    // never bound, goes with it, so the count drops from 3 to 1.
    EXPECT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 3, SQL_C_CHAR, nullptr, 0, nullptr));
    EXPECT_EQ(1, d->count);  // record 2 was never bound
    EXPECT_EQ(a, desc_record(d, 1)->data_ptr);
    // Unbinding the only remaining record empties the descriptor and frees the record array,
    // leaving records null.
    EXPECT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 1, SQL_C_CHAR, nullptr, 0, nullptr));
    EXPECT_EQ(0, d->count);
    EXPECT_EQ(nullptr, d->records);
}

TEST_F(Desc, BindColUnbindInTheMiddleKeepsTheCount) {
    char a[4], b[4];
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 1, SQL_C_CHAR, a, 4, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 2, SQL_C_CHAR, b, 4, nullptr));
    // Unbinding a record that is not last only clears its data pointer; the count stays 2 because
    // record 2 is still bound.
    EXPECT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 1, SQL_C_CHAR, nullptr, 0, nullptr));
    EXPECT_EQ(2, stmt->ard->count);
    EXPECT_EQ(nullptr, desc_record(stmt->ard, 1)->data_ptr);
}

TEST_F(Desc, BindColBookmarkColumn) {
    char bm[8];
    // Column 0 is the bookmark. A character type is refused with 07006 and nothing is stored.
    EXPECT_EQ(SQL_ERROR, SQLBindCol(hstmt, 0, SQL_C_CHAR, bm, 8, nullptr));
    EXPECT_EQ("07006", sdiag());
    EXPECT_EQ(nullptr, stmt->ard->bookmark.data_ptr);
    // The bookmark binding lives in the descriptor's own bookmark record, so the record count
    // stays 0. Unbinding it clears that record alone.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 0, SQL_C_VARBOOKMARK, bm, 8, nullptr));
    EXPECT_EQ(bm, stmt->ard->bookmark.data_ptr);
    EXPECT_EQ(0, stmt->ard->count);
    EXPECT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 0, SQL_C_VARBOOKMARK, nullptr, 0, nullptr));
    EXPECT_EQ(nullptr, stmt->ard->bookmark.data_ptr);
}

TEST_F(Desc, BindColRefusalLeavesNothingBound) {
    char a[8], b[8];
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 1, SQL_C_CHAR, a, 8, nullptr));
    // An unknown type on a new column: the array is not left grown.
    EXPECT_EQ(SQL_ERROR, SQLBindCol(hstmt, 4, 1234, b, 8, nullptr));
    // An unknown type is refused with HY003 before the record array is grown, so the count stays
    // at 1.
    EXPECT_EQ("HY003", sdiag());
    EXPECT_EQ(1, stmt->ard->count);
    // A refused rebinding of a bound column leaves it unbound, never half bound.
    EXPECT_EQ(SQL_ERROR, SQLBindCol(hstmt, 1, SQL_C_WCHAR, b, 0, nullptr));
    // A wide character type with buffer length 0 fails the consistency check with HY021, like the
    // zero-length cases in CheckRecord.
    EXPECT_EQ("HY021", sdiag());
    EXPECT_EQ(nullptr, desc_record(stmt->ard, 1)->data_ptr);
    // Column numbers beyond what a descriptor can count.
    EXPECT_EQ(SQL_ERROR, SQLBindCol(hstmt, 40000, SQL_C_CHAR, b, 8, nullptr));
    EXPECT_EQ("07009", sdiag());
}

TEST_F(Desc, BindColDefaultType) {
    char buf[8];
    // With nothing described, SQL_C_DEFAULT cannot be resolved. The call posts HY003 and a second
    // HY000 record whose message explains why.
    EXPECT_EQ(SQL_ERROR, SQLBindCol(hstmt, 1, SQL_C_DEFAULT, buf, 8, nullptr));
    std::string msg;
    EXPECT_EQ("HY003", sdiag());
    EXPECT_EQ("HY000", sdiag(&msg, 2));
    EXPECT_NE(std::string::npos, msg.find("No prepared sql")) << msg;

    describe({SQL_DECIMAL, SQL_WVARCHAR});
    // After describe, SQL_C_DEFAULT resolves from the IRD column: a decimal column becomes
    // SQL_C_CHAR. bound_type keeps SQL_C_DEFAULT, and precision and scale are copied from the
    // column.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 1, SQL_C_DEFAULT, buf, 8, nullptr));
    DescRecord* r = desc_record(stmt->ard, 1);
    EXPECT_EQ(SQL_C_CHAR, r->concise_type);
    EXPECT_EQ(SQL_C_DEFAULT, r->bound_type);
    EXPECT_EQ(10, r->precision);  // taken from the column
    EXPECT_EQ(2, r->scale);
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 2, SQL_C_DEFAULT, buf, 8, nullptr));
    EXPECT_EQ(SQL_C_WCHAR, desc_record(stmt->ard, 2)->concise_type);

    // Column 3 is beyond the two described columns, so the default type has no column to follow
    // and the call fails.
    EXPECT_EQ(SQL_ERROR, SQLBindCol(hstmt, 3, SQL_C_DEFAULT, buf, 8, nullptr));
    EXPECT_EQ("HY000", sdiag(&msg, 2));
    EXPECT_NE(std::string::npos, msg.find("No prepared with target column")) << msg;
}

TEST_F(Desc, BindColNumericBeforeDescription) {
    SQL_NUMERIC_STRUCT n;
    // Bound before any description, SQL_C_NUMERIC takes precision 38 and octet length 19, the same
    // values as the NUMERIC row of the type table.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 1, SQL_C_NUMERIC, &n, sizeof n, nullptr)) << sdiag();
    EXPECT_EQ(38, desc_record(stmt->ard, 1)->precision);
    EXPECT_EQ(19, desc_record(stmt->ard, 1)->octet_length);
}

TEST_F(Desc, BindColRefusedWhileAsyncOperationRuns) {
    char a[4];
    // Any nonzero async_op refuses the bind with HY010 and grows nothing. The field is reset
    // afterwards, before TearDown frees the handles.
    stmt->async_op = SQL_API_SQLEXECDIRECT;
    EXPECT_EQ(SQL_ERROR, SQLBindCol(hstmt, 1, SQL_C_CHAR, a, 4, nullptr));
    EXPECT_EQ("HY010", sdiag());
    EXPECT_EQ(0, stmt->ard->count);
    stmt->async_op = 0;
}

TEST_F(Desc, BindColTraceLines) {
    char path[] = "/tmp/orvik-desc-trace-XXXXXX";
    // mkstemp creates a unique file that is closed at once. Only its path is used, copied into the
    // connection's log path, and the file is removed after reading.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    auto* conn = static_cast<DrdaConnection*>(dbc);
    snprintf(conn->log_path, sizeof conn->log_path, "%s", path);
    char a[4], b[4];
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 1, SQL_C_CHAR, a, 4, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 3, SQL_C_CHAR, b, 4, nullptr));
    // Log flags are set only around the unbinding call, so the two binds above write no lines to
    // the file.
    stmt->hdr.log_flags = LOG_ENTRY | LOG_EXIT | LOG_DETAIL;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 3, SQL_C_CHAR, nullptr, 4, nullptr));
    stmt->hdr.log_flags = 0;
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    unlink(path);
    std::string text = ss.str();
    const char* expected[] = {
        "SQLBindCol: statement_handle=", "column_number=3, target_type = 1, value=",
        "unbinding binding columns 3", "check if cleaup can be done 3, 3", "truncating ard list at 3",
        "checking ard 3 (", "checking ard 2 (", "checking ard 1 (", "stopping at 1", "truncating ard list to 1",
        "SQLBindCol: return value=0",
    };
    size_t pos = 0;
    // Fragments must appear in the listed order. Each search starts at the previous match, so the
    // trace must walk records 3, 2, 1 downwards and stop at record 1, the first one still bound.
    for (const char* e : expected) {
        size_t at = text.find(e, pos);
        ASSERT_NE(std::string::npos, at) << e << "\n" << text;
        pos = at;
    }
    // Only column 3 was unbound, so the trace must not report unbinding every column.
    EXPECT_EQ(std::string::npos, text.find("unbinding all"));
}

// ---- SQLSetDescField / SQLGetDescField -------------------------------------------

TEST_F(Desc, SetConciseTypeDerivesFields) {
    // Setting the concise type on record 1 of the empty ARD grows the count to 1. It also derives
    // interval code 3, verbose type SQL_DATETIME, the name and prefix, and octet length 16, as in
    // the TIMESTAMP row of the type table.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard(), 1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_TYPE_TIMESTAMP, 0));
    EXPECT_EQ(1, get_small(ard(), 0, SQL_DESC_COUNT));
    EXPECT_EQ(3, get_small(ard(), 1, SQL_DESC_DATETIME_INTERVAL_CODE));
    EXPECT_EQ(SQL_DATETIME, get_small(ard(), 1, SQL_DESC_TYPE));
    EXPECT_EQ("TIMESTAMP", get_text(ard(), 1, SQL_DESC_TYPE_NAME));
    EXPECT_EQ("{ts '", get_text(ard(), 1, SQL_DESC_LITERAL_PREFIX));
    SQLLEN octet = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ard(), 1, SQL_DESC_OCTET_LENGTH, &octet, 0, nullptr));
    EXPECT_EQ(16, octet);

    // Code 4 has no date/time type, so it is refused with HY021. Code 1 is accepted and rewrites
    // the concise type to the date type.
    EXPECT_EQ(SQL_ERROR, SQLSetDescField(ard(), 1, SQL_DESC_DATETIME_INTERVAL_CODE, (SQLPOINTER)4, 0));
    EXPECT_EQ("HY021", ddiag(ard()));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard(), 1, SQL_DESC_DATETIME_INTERVAL_CODE, (SQLPOINTER)1, 0));
    EXPECT_EQ(SQL_C_TYPE_DATE, get_small(ard(), 1, SQL_DESC_CONCISE_TYPE));
}

TEST_F(Desc, DataPointerRunsTheConsistencyCheck) {
    char buf[8];
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard(), 1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_NUMERIC, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard(), 1, SQL_DESC_PRECISION, (SQLPOINTER)0, 0));
    // Setting the data pointer runs check_record on the record. NUMERIC with precision 0 is
    // refused with the precision detail, and the pointer is not stored.
    EXPECT_EQ(SQL_ERROR, SQLSetDescField(ard(), 1, SQL_DESC_DATA_PTR, buf, 0));
    std::string msg;
    EXPECT_EQ("HY021", ddiag(ard(), &msg));
    EXPECT_NE(std::string::npos, msg.find("Invalid precision value")) << msg;
    EXPECT_EQ(nullptr, desc_record(stmt->ard, 1)->data_ptr);  // refused: not bound

    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard(), 1, SQL_DESC_PRECISION, (SQLPOINTER)10, 0));
    // Once precision is 10 the same pointer is accepted and reads back unchanged.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard(), 1, SQL_DESC_DATA_PTR, buf, 0));
    SQLPOINTER p = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ard(), 1, SQL_DESC_DATA_PTR, &p, 0, nullptr));
    EXPECT_EQ(buf, p);
}

TEST_F(Desc, SettingAnotherFieldUnbindsOnlyTheData) {
    char buf[8];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind));
    // Setting any other record field after a bind clears only the data pointer. The indicator and
    // octet length pointers from SQLBindCol stay.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard(), 1, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)4, 0));
    DescRecord* r = desc_record(stmt->ard, 1);
    EXPECT_EQ(nullptr, r->data_ptr);
    EXPECT_EQ(&ind, r->indicator_ptr);
    EXPECT_EQ(&ind, r->octet_length_ptr);
}

TEST_F(Desc, HeaderFields) {
    SQLUINTEGER rows = 0;
    SQLUSMALLINT status[4];
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard(), 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)4, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ird(), 0, SQL_DESC_ROWS_PROCESSED_PTR, &rows, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ird(), 0, SQL_DESC_ARRAY_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard(), 1, SQL_DESC_NUM_PREC_RADIX, (SQLPOINTER)10, 0));
    SQLULEN size = 0;
    SQLINTEGER len = 0;
    // The array size reads back as 4, and the reported length is 8 bytes.
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ard(), 0, SQL_DESC_ARRAY_SIZE, &size, 0, &len));
    EXPECT_EQ(4u, size);
    EXPECT_EQ(8, len);
    EXPECT_EQ(&rows, stmt->ird->rows_processed_ptr);
    // An array size of 0 is refused with HY024.
    EXPECT_EQ(SQL_ERROR, SQLSetDescField(ard(), 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)0, 0));
    EXPECT_EQ("HY024", ddiag(ard()));

    // Descriptors owned by the statement report automatic allocation; one allocated on the
    // connection reports user allocation.
    EXPECT_EQ(SQL_DESC_ALLOC_AUTO, get_small(ard(), 0, SQL_DESC_ALLOC_TYPE));
    SQLHDESC explicit_desc = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicit_desc));
    EXPECT_EQ(SQL_DESC_ALLOC_USER, get_small(explicit_desc, 0, SQL_DESC_ALLOC_TYPE));
    // A descriptor being prepared for a statement takes the application fields.
    EXPECT_EQ(SQL_SUCCESS, SQLSetDescField(explicit_desc, 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)10, 0));
    EXPECT_EQ(SQL_SUCCESS, SQLSetDescField(explicit_desc, 0, SQL_DESC_COUNT, (SQLPOINTER)2, 0));
    EXPECT_EQ(2, get_small(explicit_desc, 0, SQL_DESC_COUNT));
    // The allocation type is read only, so any attempt to set it gives HY091.
    EXPECT_EQ(SQL_ERROR, SQLSetDescField(explicit_desc, 0, SQL_DESC_ALLOC_TYPE, (SQLPOINTER)1, 0));
    EXPECT_EQ("HY091", ddiag(explicit_desc));
}

TEST_F(Desc, CountGrowsAndShrinksWithFreshRecords) {
    // Raising the count adds empty records, so record 3 can be set at once.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(apd(), 0, SQL_DESC_COUNT, (SQLPOINTER)3, 0));
    EXPECT_EQ(3, stmt->apd->count);
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(apd(), 3, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_SLONG, 0));
    // Shrinking to 1 discards records 2 and 3. Growing back to 3 gives fresh records: concise type
    // 0 and parameter type SQL_PARAM_INPUT, not the SLONG set before.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(apd(), 0, SQL_DESC_COUNT, (SQLPOINTER)1, 0));
    EXPECT_EQ(1, stmt->apd->count);
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(apd(), 0, SQL_DESC_COUNT, (SQLPOINTER)3, 0));
    EXPECT_EQ(0, get_small(apd(), 3, SQL_DESC_CONCISE_TYPE));  // not the old record 3
    EXPECT_EQ(SQL_PARAM_INPUT, get_small(apd(), 3, SQL_DESC_PARAMETER_TYPE));
    // A negative count and one beyond what a descriptor can hold both give 07009, and the count
    // stays 3.
    for (intptr_t bad : {-1, 40000}) {
        EXPECT_EQ(SQL_ERROR, SQLSetDescField(apd(), 0, SQL_DESC_COUNT, (SQLPOINTER)bad, 0));
        EXPECT_EQ("07009", ddiag(apd()));
    }
    EXPECT_EQ(3, stmt->apd->count);
}

TEST_F(Desc, Refusals) {
    describe({SQL_INTEGER});
    struct Case {
        // A pointer to member function picks which of the statement's four descriptors each case
        // writes to.
        SQLHDESC (Desc::*desc)();
        int rec, field;
        intptr_t value;
        const char* state;
    } cases[] = {
        {&Desc::ird, 0, SQL_DESC_ARRAY_SIZE, 2, "HY016"},
        {&Desc::ird, 0, SQL_DESC_BIND_TYPE, 0, "HY016"},
        {&Desc::ird, 0, SQL_DESC_COUNT, 2, "HY016"},
        {&Desc::ird, 1, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR, "HY016"},
        {&Desc::ipd, 0, SQL_DESC_BIND_OFFSET_PTR, 0, "HY016"},
        {&Desc::ipd, 0, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR, "07009"},
        {&Desc::ipd, 1, SQL_DESC_PARAMETER_TYPE, 3, "HY105"},
        {&Desc::ipd, 1, SQL_DESC_UNNAMED, SQL_NAMED, "HY092"},
        {&Desc::ipd, 1, SQL_DESC_NULLABLE, 1, "HY091"},
        {&Desc::ard, -1, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR, "07009"},
        {&Desc::ard, 1, 999, 0, "HY091"},
        {&Desc::ard, 1, SQL_DESC_MAXIMUM_SCALE, 0, "HY091"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " rec " << c.rec);
        SQLHDESC d = (this->*c.desc)();
        EXPECT_EQ(SQL_ERROR, SQLSetDescField(d, c.rec, c.field, (SQLPOINTER)c.value, 0));
        EXPECT_EQ(c.state, ddiag(d));
    }
    // Neither the unknown field 999 nor the refused maximum scale on ARD record 1 grew the ARD.
    EXPECT_EQ(0, stmt->ard->count);  // an unknown field grew nothing
    // Fields the application may set but that mean nothing to the driver.
    EXPECT_EQ(SQL_SUCCESS, SQLSetDescField(ard(), 1, SQL_DESC_NULLABLE, (SQLPOINTER)1, 0));
    EXPECT_EQ(SQL_SUCCESS, SQLSetDescField(ard(), 1, SQL_DESC_PARAMETER_TYPE, (SQLPOINTER)3, 0));

    SQLSMALLINT v = 0;
    // Record 2 is past the single described column, giving 07009. Record 0 of the APD has no
    // concise type to read, and the minimum scale is refused on the ARD with HY091.
    EXPECT_EQ(SQL_ERROR, SQLGetDescField(ird(), 2, SQL_DESC_CONCISE_TYPE, &v, 0, nullptr));
    EXPECT_EQ("07009", ddiag(ird()));
    EXPECT_EQ(SQL_ERROR, SQLGetDescField(apd(), 0, SQL_DESC_CONCISE_TYPE, &v, 0, nullptr));
    EXPECT_EQ("07009", ddiag(apd()));
    EXPECT_EQ(SQL_ERROR, SQLGetDescField(ard(), 0, SQL_DESC_MINIMUM_SCALE, &v, 0, nullptr));
    EXPECT_EQ("HY091", ddiag(ard()));
}

TEST_F(Desc, ImplementationRowDescriptorReads) {
    SQLSMALLINT count = -1;
    // Before description the IRD count cannot be read: the call gives HY007 and leaves the output
    // at -1.
    EXPECT_EQ(SQL_ERROR, SQLGetDescField(ird(), 0, SQL_DESC_COUNT, &count, 0, nullptr));
    EXPECT_EQ("HY007", ddiag(ird()));
    EXPECT_EQ(-1, count);

    describe({SQL_INTEGER, SQL_VARCHAR});
    EXPECT_EQ(2, get_small(ird(), 0, SQL_DESC_COUNT));
    EXPECT_EQ(SQL_VARCHAR, get_small(ird(), 2, SQL_DESC_CONCISE_TYPE));
    desc_record(stmt->ird, 2)->display_size = 5;
    SQLLEN display;  // all 8 bytes are written
    // The 0xFF fill means a write narrower than SQLLEN would leave high bytes set and fail the
    // comparison with 5. len must report the full sizeof(SQLLEN).
    memset(&display, 0xFF, sizeof display);
    SQLINTEGER len = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ird(), 2, SQL_DESC_DISPLAY_SIZE, &display, 0, &len));
    EXPECT_EQ(5, display);
    EXPECT_EQ(static_cast<SQLINTEGER>(sizeof(SQLLEN)), len);
    // The bookmark record of the IRD is the variable bookmark template.
    EXPECT_EQ(SQL_VARBINARY, get_small(ird(), 0, SQL_DESC_CONCISE_TYPE));
    EXPECT_EQ(SQL_UNNAMED, get_small(ird(), 1, SQL_DESC_UNNAMED));
}

TEST_F(Desc, ParameterNamesNarrowAndWide) {
    // The IRD is marked populated without any records, which is enough for the IPD to accept a
    // name.
    stmt->ird->populated = 1;  // the statement counts as prepared
    // The name is passed with byte 0xFC as a single Latin-1 character. Setting a name also turns
    // the unnamed field to SQL_NAMED.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ipd(), 1, SQL_DESC_NAME, (SQLPOINTER) "Z\xfcrich_col", SQL_NTS));
    EXPECT_EQ(SQL_NAMED, get_small(ipd(), 1, SQL_DESC_UNNAMED));

    char narrow[64];
    SQLINTEGER len = 0;
    // Read narrow, 0xFC comes back as two UTF-8 bytes, 11 bytes in all. len counts the 10
    // characters, not the bytes.
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ipd(), 1, SQL_DESC_NAME, narrow, sizeof narrow, &len));
    EXPECT_STREQ("Z\xc3\xbcrich_col", narrow);  // Latin-1 in, UTF-8 out
    EXPECT_EQ(10, len);                         // characters
    // A 4-byte buffer holds "Z", the two bytes of the second character and the terminator. The
    // call returns SUCCESS_WITH_INFO with 01004, and len still reports the full 10.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetDescField(ipd(), 1, SQL_DESC_NAME, narrow, 4, &len));
    EXPECT_STREQ("Z\xc3\xbc", narrow);
    EXPECT_EQ(10, len);
    EXPECT_EQ("01004", ddiag(ipd()));

    SQLWCHAR wide[64];
    // The wide read reports 20 bytes for 10 units, puts 0xFC in unit 1 and terminates at unit 10.
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescFieldW(ipd(), 1, SQL_DESC_NAME, wide, sizeof wide, &len));
    EXPECT_EQ(20, len);  // bytes
    EXPECT_EQ(0xFC, wide[1]);
    EXPECT_EQ(0, wide[10]);
    // A 7-byte buffer fits three whole units, 6 bytes: two characters and the terminator. The odd
    // byte is left unused, and len still reports the full 20.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetDescFieldW(ipd(), 1, SQL_DESC_NAME, wide, 7, &len));
    EXPECT_EQ('Z', wide[0]);
    EXPECT_EQ(0xFC, wide[1]);
    EXPECT_EQ(0, wide[2]);  // 7 bytes hold two units and the terminator
    EXPECT_EQ(20, len);

    // Wide input, then a record without a name.
    const SQLWCHAR p2[] = {'p', '2', 0};
    // A wide name set through the W entry point reads back narrow as plain "p2".
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescFieldW(ipd(), 2, SQL_DESC_NAME, (SQLPOINTER)p2, SQL_NTS));
    EXPECT_EQ("p2", get_text(ipd(), 2, SQL_DESC_NAME));
    // Marking the record unnamed makes its name read back empty with length 0, overwriting the 'x'
    // fill.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ipd(), 2, SQL_DESC_UNNAMED, (SQLPOINTER)SQL_UNNAMED, 0));
    memset(narrow, 'x', sizeof narrow);
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ipd(), 2, SQL_DESC_NAME, narrow, sizeof narrow, &len));
    EXPECT_STREQ("", narrow);
    EXPECT_EQ(0, len);
}

// ---- SQLGetDescRec / SQLSetDescRec -----------------------------------------------

TEST_F(Desc, DescRecRoundTrip) {
    SQLINTEGER buf = 0;
    SQLLEN ind = 0;
    // The type of a record is set through its concise type first.
    EXPECT_EQ(SQL_ERROR, SQLSetDescRec(ard(), 1, SQL_C_SLONG, 0, 4, 0, 0, &buf, &ind, &ind));
    EXPECT_EQ("HY003", ddiag(ard()));
    EXPECT_EQ(nullptr, desc_record(stmt->ard, 1)->data_ptr);

    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard(), 1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_SLONG, 0));
    // With the concise type set first, the same call binds the data, indicator and octet length
    // pointers.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescRec(ard(), 1, SQL_C_SLONG, 0, 4, 0, 0, &buf, &ind, &ind)) << ddiag(ard());
    DescRecord* r = desc_record(stmt->ard, 1);
    EXPECT_EQ(&buf, r->data_ptr);
    EXPECT_EQ(&ind, r->indicator_ptr);

    SQLCHAR name[8] = "x";
    SQLSMALLINT name_len = -1, type = 0, sub = -1, prec = -1, scale = -1, nullable = -1;
    SQLLEN length = 0;
    // The record has no name, so it reads back as an empty string with length 0. The subtype is 0
    // and the length is 4, as set above.
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescRec(ard(), 1, name, sizeof name, &name_len, &type, &sub, &length, &prec, &scale,
                                         &nullable));
    EXPECT_STREQ("", reinterpret_cast<char*>(name));
    EXPECT_EQ(0, name_len);
    EXPECT_EQ(SQL_C_SLONG, type);
    EXPECT_EQ(0, sub);
    EXPECT_EQ(4, length);

    // The ARD has one record, so record 2 gives 07009 even though every other output is null.
    EXPECT_EQ(SQL_ERROR, SQLGetDescRec(ard(), 2, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr));
    EXPECT_EQ("07009", ddiag(ard()));
    describe({SQL_INTEGER});
    // The IRD refuses SQLSetDescRec with HY016 once described, and the IPD refuses record 0 with
    // 07009.
    EXPECT_EQ(SQL_ERROR, SQLSetDescRec(ird(), 1, SQL_C_SLONG, 0, 4, 0, 0, &buf, &ind, &ind));
    EXPECT_EQ("HY016", ddiag(ird()));
    EXPECT_EQ(SQL_ERROR, SQLSetDescRec(ipd(), 0, SQL_C_SLONG, 0, 4, 0, 0, &buf, &ind, &ind));
    EXPECT_EQ("07009", ddiag(ipd()));
}

TEST_F(Desc, DescRecNameTruncation) {
    describe({SQL_INTEGER});
    // The name is written directly into the IRD record, bypassing any set call.
    desc_record(stmt->ird, 1)->name = text_from_utf8("AMOUNT");
    SQLCHAR narrow[4];
    SQLSMALLINT len = 0;
    // A 4-byte narrow buffer holds "AMO" and the terminator. len reports all 6 characters, and the
    // truncation posts 01004 on the IRD.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO,
              SQLGetDescRec(ird(), 1, narrow, sizeof narrow, &len, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("AMO", reinterpret_cast<char*>(narrow));
    EXPECT_EQ(6, len);
    EXPECT_EQ("01004", ddiag(ird()));
    SQLWCHAR wide[7];  // the wide form counts characters
    // The wide length is in characters, so 7 holds all six letters and the terminator and the call
    // succeeds without truncation.
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescRecW(ird(), 1, wide, 7, &len, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(6, len);
    EXPECT_EQ('T', wide[5]);
    EXPECT_EQ(0, wide[6]);
}

// ---- SQLCopyDesc ----------------------------------------------------------------

TEST_F(Desc, CopyDescDeepCopiesRecords) {
    char buf[16];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt, 2, SQL_C_CHAR, buf, sizeof buf, &ind));
    SQLHDESC copy = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &copy));
    // The target's preset count of 5 is replaced by the source count of 2.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(copy, 0, SQL_DESC_COUNT, (SQLPOINTER)5, 0));
    // Pointers are copied as they are, so the copy points at the same buffer and indicator.
    ASSERT_EQ(SQL_SUCCESS, SQLCopyDesc(ard(), copy));
    auto* d = static_cast<DrdaDescriptor*>(copy);
    ASSERT_EQ(2, d->count);
    DescRecord* r = desc_record(d, 2);
    EXPECT_EQ(buf, r->data_ptr);
    EXPECT_EQ(&ind, r->indicator_ptr);
    // Type name text is copied into its own allocation, so the two records hold different
    // pointers.
    EXPECT_NE(desc_record(stmt->ard, 2)->type_name, r->type_name);  // its own text
    EXPECT_EQ("CHARACTER", get_text(copy, 2, SQL_DESC_TYPE_NAME));
    // The copy keeps its own allocation type rather than taking the source's automatic one.
    EXPECT_EQ(SQL_DESC_ALLOC_USER, get_small(copy, 0, SQL_DESC_ALLOC_TYPE));

    // After the statement's columns are unbound, the copy still reads its type name, so it depends
    // on nothing the ARD owned.
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(hstmt, SQL_UNBIND));
    EXPECT_EQ("CHARACTER", get_text(copy, 2, SQL_DESC_TYPE_NAME));

    // The IRD cannot be a copy target, giving HY016. As a source it must be described first,
    // giving HY007; each diagnostic is posted on the target descriptor's handle.
    EXPECT_EQ(SQL_ERROR, SQLCopyDesc(copy, ird()));
    EXPECT_EQ("HY016", ddiag(ird()));
    EXPECT_EQ(SQL_ERROR, SQLCopyDesc(ird(), copy));  // nothing described yet
    EXPECT_EQ("HY007", ddiag(copy));
}

}  // namespace
