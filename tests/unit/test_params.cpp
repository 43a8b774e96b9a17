// Parameter binding and the SQLDTA of a parameter-set row: the FDODSC and
// FDODTA bytes of each SQL type, the inline/EXTDTA boundary of text, NULLs,
// ignored rows, array addressing, packed decimals and the checks of
// SQLBindParameter.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "../fixtures/ddm/wire_test_util.h"
#include "drda/dss.h"
#include "drda/logon.h"
#include "engine/exec.h"
#include "engine/params.h"
#include "engine/sql_text.h"

int drda_parse_server_release_for_test(DrdaSession* session, const char* text);

namespace {

class Sqldta : public ::testing::Test {
protected:
    WirePair w;
    DrdaStatement* stmt = nullptr;

    void SetUp() override {
        w.conn->connected = 1;
        w.conn->sbutf8 = 1;
        drda_parse_server_release_for_test(&w.conn->session, "CSS10140/10.14.2.0");
        stmt = drda_alloc_stmt(w.conn);
        ASSERT_NE(stmt, nullptr);
        ASSERT_NE(drda_state(stmt), nullptr);
    }

    void sql(const char* text) {
        TextValue* t = text_from_utf8(text);
        TextValue* p = drda_process_sql(stmt, t);
        text_free(t);
        text_free(stmt->sql.prepared_sql);
        stmt->sql.prepared_sql = p;
    }

    // The FDODSC and FDODTA payloads of the SQLDTA built for `row`; the
    // return value of the builder in *rc.
    struct Built {
        int rc = -9;
        Bytes dsc, dta;
        size_t lobs = 0;
    };
    Built build(int row = 0) {
        Built b;
        drda_state(stmt)->param_set_index = row;
        DdmObject* o = nullptr;
        b.rc = drda_create_sqldta(stmt, &o, 0);
        if (o) {
            // The object's data: the FDODSC and the FDODTA, each with its
            // length and codepoint.
            EXPECT_EQ(o->codepoint, CP_SQLDTA);
            const DdmParam* p = o->params;
            Bytes all;
            if (p && p->entries) {
                for (const DdmEntry* e = p->entries; e; e = e->next) {
                    Bytes head = {static_cast<unsigned char>((e->length + 4) >> 8),
                                  static_cast<unsigned char>(e->length + 4), static_cast<unsigned char>(e->codepoint >> 8),
                                  static_cast<unsigned char>(e->codepoint)};
                    all = all + head + Bytes(e->data, e->data + e->length);
                }
            } else if (p) {
                all.assign(p->data, p->data + p->length);
            }
            size_t at = 0;
            for (Bytes* part : {&b.dsc, &b.dta}) {
                if (at + 4 > all.size()) break;
                size_t len = static_cast<size_t>(all[at] << 8 | all[at + 1]);
                uint16_t cp = static_cast<uint16_t>(all[at + 2] << 8 | all[at + 3]);
                EXPECT_EQ(cp, part == &b.dsc ? 0x0010 : 0x147A);
                part->assign(all.begin() + static_cast<long>(at) + 4, all.begin() + static_cast<long>(at + len));
                at += len;
            }
            ddm_object_free(o);
        }
        b.lobs = drda_state(stmt)->sqldta.lobs.size();
        return b;
    }

    int bind(int n, int c_type, int sql_type, void* value, SQLLEN* ind, SQLULEN size = 0, int digits = 0,
             SQLLEN buffer_length = 0) {
        return drda_bind_parameter(stmt, n, SQL_PARAM_INPUT, c_type, sql_type, size, digits, value, buffer_length,
                                   ind);
    }
};

TEST_F(Sqldta, TwoIntegersGiveTheDocumentedBytes) {
    sql("INSERT INTO T VALUES (?, ?)");
    SQLINTEGER a = 1, b = -2;
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, &a, nullptr), SQL_SUCCESS);
    ASSERT_EQ(bind(2, SQL_C_SLONG, SQL_INTEGER, &b, nullptr), SQL_SUCCESS);
    Built x = build();
    ASSERT_EQ(x.rc, 0);
    EXPECT_EQ(x.dsc, hex("09 76 D0 03 00 04 03 00 04 06 71 E4 D0 00 01"));
    EXPECT_EQ(x.dta, hex("00 00 01 00 00 00 00 FE FF FF FF"));
}

// Each SQL type's FD:OCA description and field.
TEST_F(Sqldta, EachSqlTypeHasItsFieldForm) {
    sql("VALUES ?");
    struct Case {
        const char* name;
        int c_type, sql_type;
        std::string value;  // the bound bytes
        SQLULEN size;
        int digits;
        std::string dsc_field, dta;
    };
    auto le = [](const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); };
    SQLSMALLINT si = -3;
    SQLINTEGER three = -3;
    SQLBIGINT bi = 0x0102030405060708LL;
    double d = 1.5;
    unsigned char bit = 1;
    SQL_TIMESTAMP_STRUCT ts{2024, 2, 29, 13, 45, 56, 123456789};
    SQL_DATE_STRUCT date{2024, 2, 29};
    std::vector<Case> cases = {
        {"smallint", SQL_C_SSHORT, SQL_SMALLINT, le(&si, 2), 0, 0, "05 0002", "00 00 FDFF"},
        {"bigint", SQL_C_SBIGINT, SQL_BIGINT, le(&bi, 8), 0, 0, "17 0008", "00 00 0807060504030201"},
        {"double", SQL_C_DOUBLE, SQL_DOUBLE, le(&d, 8), 0, 0, "0B 0008", "00 00 000000000000F83F"},
        {"real goes as a double", SQL_C_DOUBLE, SQL_REAL, le(&d, 8), 0, 0, "0B 0008", "00 00 000000000000F83F"},
        {"decimal", SQL_C_CHAR, SQL_DECIMAL, std::string("-12.5\0", 6), 5, 2, "0F 0502", "00 00 01250D"},
        {"bit is a boolean", SQL_C_BIT, SQL_BIT, le(&bit, 1), 0, 0, "BF 0001", "00 00 01"},
        {"tinyint goes as a smallint", SQL_C_SLONG, SQL_TINYINT, le(&three, 4), 0, 0, "05 0002", "00 00 FDFF"},
        {"timestamp keeps nanoseconds", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, le(&ts, sizeof ts), 0, 0, "25 001D",
         "00 00 323032342D30322D32392D31332E34352E35362E313233343536373839"},
        {"date has no time", SQL_C_TYPE_DATE, SQL_TYPE_DATE, le(&date, sizeof date), 0, 0, "25 001D",
         "00 00 323032342D30322D32392D30302E30302E30302E303030303030303030"},
        {"varchar inline", SQL_C_CHAR, SQL_VARCHAR, std::string("ab\0", 3), 10, 0, "3F 7FFF", "00 00 0002 6162"},
        {"empty binary", SQL_C_BINARY, SQL_VARBINARY, "", 4, 0, "29 7FFF", "00 00 0000"},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string buf = k.value;
        buf.resize(std::max<size_t>(buf.size(), 32));
        SQLLEN ind = k.c_type == SQL_C_CHAR ? SQL_NTS : static_cast<SQLLEN>(k.value.size());
        ASSERT_EQ(bind(1, k.c_type, k.sql_type, buf.data(), &ind, k.size, k.digits, 32), SQL_SUCCESS);
        Built x = build();
        ASSERT_EQ(x.rc, 0);
        EXPECT_EQ(x.dsc, hex("06 76 D0 " + k.dsc_field + " 06 71 E4 D0 00 01"));
        EXPECT_EQ(x.dta, hex(k.dta));
        EXPECT_EQ(x.lobs, 0u);
    }
    // A NULL writes only its indicator, in any type.
    SQLLEN null = SQL_NULL_DATA;
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, nullptr, &null), SQL_SUCCESS);
    Built x = build();
    EXPECT_EQ(x.dsc, hex("06 76 D0 03 0004 06 71 E4 D0 00 01"));
    EXPECT_EQ(x.dta, hex("00 FF"));
}

// Text up to 2048 bytes goes inline; longer text in LOB form with its bytes
// as EXTDTA, and the description always follows the value sent (an SQL_NTS
// text of 2049 bytes as well as one with its length given).
TEST_F(Sqldta, LongTextGoesAsExtdtaAndIsDescribedSo) {
    sql("VALUES ?");
    for (SQLLEN n : {2048, 2049}) {
        for (bool nts : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (nts ? " NTS" : " counted"));
            std::string text(static_cast<size_t>(n), 'q');
            text.push_back('\0');
            SQLLEN ind = nts ? SQL_NTS : n;
            ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_VARCHAR, text.data(), &ind, 5000, 0, n + 1), SQL_SUCCESS);
            Built x = build();
            ASSERT_EQ(x.rc, 0);
            if (n <= 2048) {
                EXPECT_EQ(x.dsc[3], 0x3F);
                EXPECT_EQ(x.lobs, 0u);
                EXPECT_EQ(x.dta.size(), 2u + 2u + static_cast<size_t>(n));
            } else {
                EXPECT_EQ(x.dsc[3], 0xCF);
                EXPECT_EQ(x.dsc[4], 0x80);
                EXPECT_EQ(x.dsc[5], 0x08);
                EXPECT_EQ(x.dta, hex("00 00 0000000000000801"));
                EXPECT_EQ(x.lobs, 1u);
            }
        }
    }
    // A long character type with data always goes in LOB form, an empty one
    // inline.
    char empty[1] = "";
    SQLLEN nts = SQL_NTS;
    ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_LONGVARCHAR, empty, &nts, 10, 0, 1), SQL_SUCCESS);
    Built x = build();
    EXPECT_EQ(x.dsc[3], 0x3F);
    EXPECT_EQ(x.dta, hex("00 00 0000"));
}

TEST_F(Sqldta, IgnoredRowsAndArrayAddressing) {
    sql("INSERT INTO T VALUES (?)");
    SQLINTEGER values[3] = {7, 8, 9};
    SQLUSMALLINT ops[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    SQLUSMALLINT status[3] = {99, 99, 99};
    SQLULEN processed = 42;
    stmt->apd->array_size = 3;
    stmt->apd->array_status_ptr = ops;
    stmt->ipd->array_status_ptr = status;
    stmt->ipd->rows_processed_ptr = &processed;
    // A fixed-size C type's array elements are that type's size, whatever
    // buffer length came with it.
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, values, nullptr, 0, 0, 0), SQL_SUCCESS);
    Built r0 = build(0);
    EXPECT_EQ(r0.dta, hex("00 00 07000000"));
    // An ignored row has no data the server would take: NULLs stand in.
    Built r1 = build(1);
    EXPECT_EQ(r1.dta, hex("00 FF"));
    EXPECT_EQ(r1.dsc, hex("06 76 D0 03 0004 06 71 E4 D0 00 01"));
    Built r2 = build(2);
    EXPECT_EQ(r2.dta, hex("00 00 09000000"));
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
    EXPECT_EQ(processed, 2u);
}

TEST(PackDecimal, DigitsSignAndScale) {
    struct Case {
        const char* text;
        int precision, scale;
        const char* packed;  // "" when it does not fit
    };
    const Case cases[] = {
        {"-12.5", 5, 2, "01 25 0D"},
        {"12.50", 5, 2, "01 25 0C"},
        {"-123.4", 4, 1, "01 23 4D"},
        {"0", 3, 0, "00 0C"},
        {"-0.001", 5, 2, "00 00 0C"},      // nothing left after the scale: no negative zero
        {"1.239", 5, 2, "00 12 3C"},        // extra fraction digits are dropped
        {"-1.235", 5, 2, "00 12 3D"},
        {"999.99", 5, 2, "99 99 9C"},
        {"1000", 5, 2, ""},
        {"1234567890123456789012345678901", 31, 0, "12 34 56 78 90 12 34 56 78 90 12 34 56 78 90 1C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[16];
        bool ok = pack_decimal(c.text, c.precision, c.scale, out);
        if (!*c.packed) {
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(Bytes(out, out + c.precision / 2 + 1), hex(c.packed));
    }
}

TEST_F(Sqldta, BindParameterChecksItsArguments) {
    SQLINTEGER v = 1;
    struct Case {
        int direction, c_type, sql_type;
        SQLULEN size;
        const char* state;
    };
    const Case cases[] = {
        {SQL_PARAM_INPUT, 9999, SQL_INTEGER, 0, "HY003"},
        {SQL_PARAM_INPUT, SQL_C_SLONG, 9999, 0, "HY004"},
        {7, SQL_C_SLONG, SQL_INTEGER, 0, "HY105"},
        {SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_DEFAULT, 0, "HY000"},
        {SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 0, "HY104"},
        {SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, "HY104"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        drda_clear_errors(stmt);
        EXPECT_EQ(drda_bind_parameter(stmt, 1, c.direction, c.c_type, c.sql_type, c.size, 0, &v, 4, nullptr),
                  SQL_ERROR);
        auto d = diags(stmt);
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d[0].state, c.state);
    }
    // Defaults: a default SQL type follows the C type and the other way round.
    ASSERT_EQ(drda_bind_parameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_DEFAULT, 0, 0, &v, 8, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(stmt->apd->records[0].bound_type, SQL_BIGINT);
    ASSERT_EQ(drda_bind_parameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_INTEGER, 0, 0, &v, 4, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(stmt->apd->records[2].concise_type, SQL_C_SLONG);
    EXPECT_EQ(stmt->apd->count, 3);
    // A successful bind leaves no record behind, whatever the SQL type.
    for (int sql_type : {SQL_VARCHAR, SQL_LONGVARCHAR, SQL_DECIMAL, SQL_BIT, SQL_VARBINARY, SQL_TYPE_TIMESTAMP}) {
        drda_clear_errors(stmt);
        char text[8] = "1";
        ASSERT_EQ(drda_bind_parameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, sql_type, 10, 2, text, 8, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(drda_error_count(stmt), 0) << sql_type;
    }
    // Unbinding the last bound parameter shrinks the list to the last one
    // still bound; unbinding that one empties it.
    ASSERT_EQ(drda_bind_parameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, nullptr, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(stmt->apd->count, 1);
    ASSERT_EQ(drda_bind_parameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, nullptr, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(stmt->apd->count, 0);
}

}  // namespace
