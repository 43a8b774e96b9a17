// Output parameters: SQLDTARD replies (captured from a Derby 10.14 server,
// and made-up ones for what Derby does not send) decoded into the bound
// buffers of the parameters, input parameters left alone, NULLs,
// truncation, LOB outputs from EXTDTA, malformed replies refused without a
// read past their bytes, descriptions beyond one FD:OCA triplet, and the
// execution's requests: OUTEXP, and the commit after the reply.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../fixtures/ddm/wire_test_util.h"
#include "drda/dss.h"
#include "drda/query_data.h"
#include "engine/exec.h"
#include "engine/out_params.h"
#include "engine/params.h"
#include "engine/sql_text.h"

namespace {

// ---- Replies of the server (SQLDTARD payloads: FDODSC, then FDODTA) -----------

// CALL ADD_INTO(5, ?, 'abc'): IN INT, OUT INT (8), IN VARCHAR.
const char* const ADD_INTO =
    "001F 0010 0C76D0 030004 030004 337FFF 0971E0540001D00001 0671F0E00000"
    "000D 147A FF 00 FF 00 00000008 FF";
// CALL INOUT_TYPES(21, NULL, 1.25, 2024-02-28 10:00:00, TRUE).
const char* const INOUT_TYPES =
    "0025 0010 1276D0 030004 337FFF 0F0702 25001D BF0001 0971E0540001D00001 0671F0E00000"
    "0031 147A FF 00 00 0000002A FF 00 0000275C 00 323032342D30322D32392D31302E30302E30302E303030303030303030 00 00";
// CALL OUT_TYPES(0, ?, ...): IN INT, then SMALLINT, INTEGER, BIGINT, REAL,
// DOUBLE, DECIMAL(7,2), CHAR(5), VARCHAR(20), LONG VARCHAR, DATE, TIME,
// TIMESTAMP, BOOLEAN, CHAR(4) FOR BIT DATA, VARCHAR(8) FOR BIT DATA.
const char* const OUT_TYPES_FDODSC =
    "0046 0010 3376D0 030004 050002 030004 170008 0D0004 0B0008 0F0702 3F7FFF 337FFF 357FBC 21000A 230008 25001D"
    " BF0001 297FFF 297FFF 0971E0540001D00001 0671F0E00000";
const char* const OUT_TYPES_FDODTA =
    "FF 00 FF 00 CFC7 00 00000007 00 8000000000000001 00 3FC00000 00 D4C492E2CA475BED 00 1234567D"
    " 00 0005 6162202020 00 000B 5A6FC3AB20E697A5E69CAC 00 0012 6C6F6E6720766172636861722076616C7565"
    " 00 323032342D30322D3239 00 31333A34353A3536 00 323032302D30312D30322D30332E30342E30352E313233343536373839"
    " 00 01 00 0004 DEAD2020 00 0003 00FF10";
// The same call with NULLS = 1: what a Java procedure can make NULL is NULL.
const char* const OUT_TYPES_NULL_FDODTA =
    "FF 00 FF 00 0000 00 00000000 00 0000000000000000 00 00000000 00 0000000000000000 FF FF FF FF FF FF FF 00 00 FF FF";
// CALL OUT_LOBS(5, ?, ?): IN INT, CLOB, BLOB as placeholders; the bytes
// follow as two EXTDTA objects, each with its null-indicator byte first.
const char* const OUT_LOBS =
    "001F 0010 0C76D0 030004 CF8004 C98004 0971E0540001D00001 0671F0E00000"
    "0011 147A FF 00 FF 00 00008004 00 00008004";
const char* const OUT_LOBS_EXTDTA[] = {"00 6162636465", "00 0001020304"};

// An FDODTA object from its bytes.
std::string fdodta(const std::string& hex_bytes) {
    const Bytes b = hex(hex_bytes);
    char head[16];
    snprintf(head, sizeof head, "%04zX 147A ", b.size() + 4);
    return head + hex_bytes;
}

// ---- The table ------------------------------------------------------------------

constexpr char UNTOUCHED[] = "-";

struct Param {
    int direction;
    int c_type;  // SQL_C_SLONG, SQL_C_CHAR or SQL_C_BINARY
    int sql_type;
    SQLLEN buffer;   // bytes of the value buffer (character and binary)
    const char* in;  // input value ("NULL"), null for none
    const char* out; // what the buffers hold afterwards: UNTOUCHED, "NULL" or the value (binary as hex)
    SQLLEN ind = 0;  // expected indicator for a value, 0: not checked
    bool indicator = true;
};

Param in_int(const char* v) { return {SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, v, UNTOUCHED}; }
Param out_int(const char* v) { return {SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, nullptr, v, 4}; }
Param out_text(int sql_type, const char* v, SQLLEN buffer = 64) {
    return {SQL_PARAM_OUTPUT, SQL_C_CHAR, sql_type, buffer, nullptr, v};
}
Param out_binary(int sql_type, const char* v) { return {SQL_PARAM_OUTPUT, SQL_C_BINARY, sql_type, 64, nullptr, v}; }

std::vector<Param> out_types(const std::vector<const char*>& texts) {
    const int types[] = {SQL_SMALLINT,  SQL_INTEGER,   SQL_BIGINT,         SQL_REAL,       SQL_DOUBLE,
                         SQL_DECIMAL,   SQL_CHAR,      SQL_VARCHAR,        SQL_LONGVARCHAR, SQL_TYPE_DATE,
                         SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_BIT,       SQL_BINARY,     SQL_VARBINARY};
    std::vector<Param> p = {in_int("0")};
    for (size_t i = 0; i < texts.size(); ++i) p.push_back(out_text(types[i], texts[i]));
    return p;
}

struct Case {
    const char* name;
    std::string payload;  // SQLDTARD payload (hex)
    std::vector<Param> params;
    int rc;
    const char* state = "";    // newest diagnostic's SQLSTATE ("" none)
    const char* message = "";  // ... and a part of its text
    std::vector<const char*> extdta = {};
};

const std::vector<const char*> OUT_TYPES_TEXT = {
    "-12345",     "7",        "-9223372036854775807",          "1.5", "-2.25E+100", "-12345.67", "ab   ",
    "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac", "long varchar value", "2024-02-29", "13:45:56",
    "2020-01-02 03:04:05.123456789", "1", "DEAD2020", "00FF10"};

std::vector<Case> cases() {
    const std::string gda1 = "000A 0010 0676D0 030004";  // one INTEGER
    const std::string gda2 = "000D 0010 0976D0 030004 030004";
    std::vector<Case> c = {
        {"one INTEGER output, 7", gda1 + fdodta("FF 00 00 00000007"), {out_int("7")}, SQL_SUCCESS},
        {"an output between two inputs", ADD_INTO,
         {in_int("5"), out_int("8"), {SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 11, "abc", UNTOUCHED}},
         SQL_SUCCESS},
        {"an input marked 0x80 is left alone", gda2 + fdodta("FF 00 80 00 00000009"), {in_int("5"), out_int("9")},
         SQL_SUCCESS},
        {"INOUT values, a NULL VARCHAR comes back NULL", INOUT_TYPES,
         {{SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, "21", "42", 4},
          {SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 21, "NULL", "NULL"},
          {SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_DECIMAL, 16, "1.25", "2.75", 4},
          {SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 40, "2024-02-28 10:00:00",
           "2024-02-29 10:00:00.000000"},
          {SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_BIT, 0, "1", "0", 4}},
         SQL_SUCCESS},
        {"every type as text, DECIMAL(7,2) with its two fraction digits", OUT_TYPES_FDODSC + fdodta(OUT_TYPES_FDODTA),
         out_types(OUT_TYPES_TEXT), SQL_SUCCESS},
        {"NULL outputs", OUT_TYPES_FDODSC + fdodta(OUT_TYPES_NULL_FDODTA),
         out_types({"0", "0", "0", "0", "0", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "0", "NULL",
                    "NULL"}),
         SQL_SUCCESS},
        {"CLOB and BLOB from EXTDTA", OUT_LOBS,
         {in_int("5"), out_text(SQL_LONGVARCHAR, "abcde"), out_binary(SQL_LONGVARBINARY, "0001020304")},
         SQL_SUCCESS, "", "", {OUT_LOBS_EXTDTA[0], OUT_LOBS_EXTDTA[1]}},
        {"a LOB without its EXTDTA", OUT_LOBS,
         {in_int("5"), out_text(SQL_LONGVARCHAR, UNTOUCHED), out_binary(SQL_LONGVARBINARY, UNTOUCHED)}, SQL_ERROR,
         "HY000", "extdta missing"},
        {"an SQLCA warning in front of the values",
         gda1 + fdodta("00 00002710 3031303030 4353533130313430 00 000000000000000000000000000000000000000000000000"
                       " 2020202020202020202020 0000 0000 0000 FF 00 00 00000007"),
         {out_int("7")}, SQL_SUCCESS_WITH_INFO, "01000"},
        {"an SQLCA error instead of the values",
         gda1 + fdodta("00 FFFFB1DF 3232303132 4353533130313430 00 000000000000000000000000000000000000000000000000"
                       " 2020202020202020202020 0000 0005 3232303132 0000 FF 00 00 00000007"),
         {out_int(UNTOUCHED)}, SQL_ERROR, "22012"},
        {"bad SQLCA indicator", gda1 + fdodta("01 00 00 00000007"), {out_int(UNTOUCHED)}, SQL_ERROR, "08S01",
         "unexpected byte"},
        {"bad data group indicator", gda1 + fdodta("FF 01 00 00000007"), {out_int(UNTOUCHED)}, SQL_ERROR, "08S01",
         "unexpected byte"},
        {"unknown object in the SQLDTARD", gda1 + "0005 2408 FF", {out_int(UNTOUCHED)}, SQL_ERROR, "HY000",
         "unexpected data in SQLDTARD"},
        {"unknown FD:OCA type", "000A 0010 0676D0 990004" + fdodta("FF 00 00 00000007"), {out_int(UNTOUCHED)},
         SQL_ERROR, "HY000", "unexpected type"},
        {"bad sign nibble", "000A 0010 0676D0 0F0702" + fdodta("FF 00 00 12345671"),
         {out_text(SQL_DECIMAL, UNTOUCHED)}, SQL_ERROR, "HY000", "unexpected numeric sign nibble"},
        {"a value cut short", gda1 + fdodta("FF 00 00 0000"), {out_int(UNTOUCHED)}, SQL_ERROR, "HY000",
         "output value cut short"},
        {"a text longer than the FDODTA", "000A 0010 0676D0 337FFF" + fdodta("FF 00 00 0010 616263"),
         {out_text(SQL_VARCHAR, UNTOUCHED)}, SQL_ERROR, "HY000", "output value cut short"},
        {"a value without a description", gda1 + fdodta("FF 00 00 00000007 00 00000008"),
         {out_int("7"), out_int(UNTOUCHED)}, SQL_ERROR, "HY000", "without a description"},
        {"an FDODSC triplet running past its object", "000A 0010 0976D0 030004" + fdodta("FF 00 00 00000007"),
         {out_int(UNTOUCHED)}, SQL_ERROR, "HY000", "triplet length"},
        {"an object running past the SQLDTARD", gda1 + "0020 147A FF 00 00 00000007", {out_int(UNTOUCHED)},
         SQL_ERROR, "HY000", "object length"},
        {"a VARCHAR truncated: 01004, the whole length in the indicator", std::string(OUT_TYPES_FDODSC) + fdodta(OUT_TYPES_FDODTA),
         {}, SQL_SUCCESS_WITH_INFO, "01004"},
        {"a NULL output without an indicator", OUT_TYPES_FDODSC + fdodta(OUT_TYPES_NULL_FDODTA), {},
         SQL_SUCCESS_WITH_INFO, "22002"},
    };
    // The VARCHAR (parameter 9) into 6 bytes; the others still arrive.
    c[c.size() - 2].params = out_types(OUT_TYPES_TEXT);
    c[c.size() - 2].params[8] = {SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 6, nullptr, "Zo\xc3\xab ", 11};
    // The DECIMAL (parameter 7) without an indicator.
    c.back().params = out_types({"0", "0", "0", "0", "0", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
                                 "0", "NULL", "NULL"});
    c.back().params[6].indicator = false;
    c.back().params[6].out = UNTOUCHED;
    return c;
}

// ---- Fixture ----------------------------------------------------------------------

constexpr unsigned char FILL = 0xCC;
constexpr size_t GUARD = 8;
constexpr SQLLEN IND_FILL = -12345;

struct Bound {
    std::vector<unsigned char> value;  // buffer + guard
    SQLLEN ind = IND_FILL;
    std::vector<unsigned char> value_before;
    SQLLEN ind_before = IND_FILL;
};

class OutParamDecoding : public ::testing::Test {
protected:
    DrdaEnvironment* env = nullptr;
    DrdaConnection* conn = nullptr;
    DrdaStatement* stmt = nullptr;

    void SetUp() override {
        env = drda_alloc_env();
        env->odbc_version = 3;
        conn = drda_alloc_conn(env, 3);
        stmt = drda_alloc_stmt(conn);
        ASSERT_NE(stmt, nullptr);
        ASSERT_NE(drda_state(stmt), nullptr);
    }
    void TearDown() override { drda_free_env(env); }

    std::string newest(bool message = false) {
        const DiagRecord* r = drda_get_error(stmt, 1);
        if (!r) return "";
        return text_of(message ? r->message : r->sqlstate);
    }

    // Binds the parameters into `bound` as the case says.
    void bind(const std::vector<Param>& params, std::vector<Bound>& bound) {
        bound.assign(params.size(), Bound{});
        stmt->sql.param_count = static_cast<int32_t>(params.size());
        stmt->sql.param_offset = 0;
        for (size_t i = 0; i < params.size(); ++i) {
            const Param& p = params[i];
            Bound& b = bound[i];
            const size_t size = p.c_type == SQL_C_SLONG ? sizeof(SQLINTEGER) : static_cast<size_t>(p.buffer);
            b.value.assign(size + GUARD, FILL);
            if (p.in && std::string(p.in) == "NULL") {
                b.ind = SQL_NULL_DATA;
            } else if (p.in && p.c_type == SQL_C_SLONG) {
                const SQLINTEGER v = std::stoi(p.in);
                std::memcpy(b.value.data(), &v, sizeof v);
                b.ind = 4;
            } else if (p.in) {
                std::memcpy(b.value.data(), p.in, strlen(p.in) + 1);
                b.ind = SQL_NTS;
            }
            const bool decimal = p.sql_type == SQL_DECIMAL;
            ASSERT_EQ(SQL_SUCCESS, drda_bind_parameter(stmt, static_cast<int32_t>(i + 1), p.direction, p.c_type,
                                                       p.sql_type, decimal ? 7 : 20, decimal ? 2 : 0, b.value.data(),
                                                       p.buffer, p.indicator ? &b.ind : nullptr));
            b.value_before = b.value;
            b.ind_before = b.ind;
        }
    }

    int decode(const std::string& payload_hex, int correlation = 1) {
        const Bytes payload = hex(payload_hex);
        DdmObject* o = ddm_object_new(CP_SQLDTARD, correlation);
        ddm_add_param(o, ddm_param_bytes(CP_SQLDTARD, payload.data(), payload.size()));
        const int rc = drda_decode_sqldtard(stmt, o);
        ddm_object_free(o);
        return rc;
    }

    // What the buffers of a parameter hold.
    static std::string held(const Param& p, const Bound& b) {
        if (p.direction != SQL_PARAM_INPUT && p.indicator && b.ind == SQL_NULL_DATA) return "NULL";
        if (b.value == b.value_before && b.ind == b.ind_before) return UNTOUCHED;
        if (p.c_type == SQL_C_SLONG) {
            SQLINTEGER v;
            std::memcpy(&v, b.value.data(), sizeof v);
            return std::to_string(v);
        }
        const size_t n = std::min(static_cast<size_t>(b.ind >= 0 ? b.ind : 0), static_cast<size_t>(p.buffer));
        if (p.c_type == SQL_C_BINARY) {
            std::string out;
            char x[3];
            for (size_t i = 0; i < n; ++i) {
                snprintf(x, sizeof x, "%02X", b.value[i]);
                out += x;
            }
            return out;
        }
        return std::string(reinterpret_cast<const char*>(b.value.data()),
                           strnlen(reinterpret_cast<const char*>(b.value.data()), static_cast<size_t>(p.buffer)));
    }
};

TEST_F(OutParamDecoding, RepliesIntoTheBoundBuffers) {
    for (const Case& k : cases()) {
        SCOPED_TRACE(k.name);
        drda_clear_extdta(&stmt->state->rows);
        for (const char* e : k.extdta) {
            const Bytes b = hex(e);
            ASSERT_EQ(0, drda_decode_extdata_bytes(stmt, &stmt->state->rows, b.data(), b.size()));
        }
        std::vector<Bound> bound;
        bind(k.params, bound);
        drda_clear_errors(stmt);
        EXPECT_EQ(k.rc, decode(k.payload)) << newest(true);
        EXPECT_EQ(k.state, newest()) << newest(true);
        EXPECT_NE(std::string::npos, newest(true).find(k.message)) << newest(true);
        for (size_t i = 0; i < k.params.size(); ++i) {
            const Param& p = k.params[i];
            const Bound& b = bound[i];
            EXPECT_EQ(p.out, held(p, b)) << "parameter " << i + 1;
            if (p.ind && std::string(p.out) != UNTOUCHED && std::string(p.out) != "NULL") {
                EXPECT_EQ(p.ind, b.ind) << "parameter " << i + 1;
            }
            const size_t size = b.value.size() - GUARD;
            for (size_t g = size; g < b.value.size(); ++g)
                ASSERT_EQ(FILL, b.value[g]) << "written past the buffer of parameter " << i + 1;
            // Text is terminated within the buffer.
            if (p.c_type == SQL_C_CHAR && std::string(p.out) != UNTOUCHED && std::string(p.out) != "NULL") {
                EXPECT_NE(nullptr, memchr(b.value.data(), 0, size)) << "parameter " << i + 1;
            }
        }
        stmt->sql.param_count = 0;
        shrink_records(stmt->apd, 0);
    }
}

// Every prefix of a real FDODTA: decoded as far as it goes, or refused,
// never read past (the payload is an allocation of its exact size).
TEST_F(OutParamDecoding, CutRepliesAreRefusedNotOverread) {
    const Bytes row = hex(OUT_TYPES_FDODTA);
    std::vector<Bound> bound;
    bind(out_types(OUT_TYPES_TEXT), bound);
    std::string hex_row;
    for (unsigned char c : row) {
        char x[3];
        snprintf(x, sizeof x, "%02X", c);
        hex_row += x;
    }
    for (size_t cut = 0; cut < row.size(); ++cut) {
        SCOPED_TRACE(cut);
        drda_clear_errors(stmt);
        const int rc = decode(OUT_TYPES_FDODSC + fdodta(hex_row.substr(0, 2 * cut)));
        if (rc < 0) {
            EXPECT_EQ(1, drda_error_count(stmt));
        } else {
            EXPECT_EQ(0, drda_error_count(stmt));
        }
    }
    // And the SQLDTARD itself cut anywhere inside its objects (at the end of
    // the FDODSC it is whole: a description without values).
    const Bytes whole = hex(OUT_TYPES_FDODSC + fdodta(OUT_TYPES_FDODTA));
    const size_t fdodsc = hex(OUT_TYPES_FDODSC).size();
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        if (cut == fdodsc) continue;
        drda_clear_errors(stmt);
        DdmObject* o = ddm_object_new(CP_SQLDTARD, 1);
        ddm_add_param(o, ddm_param_bytes(CP_SQLDTARD, whole.data(), cut));
        const int rc = drda_decode_sqldtard(stmt, o);
        ddm_object_free(o);
        EXPECT_EQ(-1, rc) << cut;
        EXPECT_EQ("HY000", newest()) << cut;
    }
}

// Derby describes at most 84 values in one FD:OCA triplet; the rest come in
// continuation triplets.
TEST_F(OutParamDecoding, DescriptionsBeyondOneTriplet) {
    constexpr int N = 90;
    std::string first = "FF76D0", more = "157F00", values = "FF 00";
    for (int i = 1; i <= N; ++i) {
        (i <= 84 ? first : more) += "030004";
        char v[16];
        snprintf(v, sizeof v, "00 %08X ", i * 3);
        values += v;
    }
    const std::string rlo = "0971E0540001D00001 0671F0E00000";
    char head[16];
    snprintf(head, sizeof head, "%04zX 0010 ", hex(first + more + rlo).size() + 4);
    std::vector<Param> params(N, out_int(""));
    std::vector<Bound> bound;
    bind(params, bound);
    ASSERT_EQ(SQL_SUCCESS, decode(head + first + more + rlo + fdodta(values))) << newest(true);
    for (int i = 0; i < N; ++i) EXPECT_EQ(std::to_string((i + 1) * 3), held(params[0], bound[static_cast<size_t>(i)]));
}

// A statement with output parameters asks for their values (OUTEXP on its
// EXCSQLSTT) and, under autocommit, commits once the reply is read (Derby
// answers a commit chained behind output values sent as EXTDTA under the
// wrong correlation id). The replies are the server's own.
TEST(OutParamRequests, ExecutionAsksForOutputsAndCommitsAfterTheReply) {
    WirePair w;
    w.conn->connected = 1;
    DrdaStatement* stmt = drda_alloc_stmt(w.conn);
    ASSERT_NE(stmt, nullptr);
    ASSERT_NE(drda_state(stmt), nullptr);
    TextValue* t = text_from_utf8("CALL ADD_INTO(?, ?, ?)");
    TextValue* sql = drda_process_sql(stmt, t);
    text_free(t);
    SQLINTEGER a = 5, total = 0;
    char b[11] = "abc";
    SQLLEN total_ind = 0, b_ind = SQL_NTS;
    ASSERT_EQ(SQL_SUCCESS, drda_bind_parameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS,
              drda_bind_parameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &total, 0, &total_ind));
    ASSERT_EQ(SQL_SUCCESS, drda_bind_parameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, b, 11, &b_ind));
    // PRPSQLSTT's SQLDARD and the SQLDTARD; then the commit's reply.
    w.feed(hex("005CD04300010056241100000000002020202020435353313031343000000000000000000000000000000000000000000000"
               "0000002020202020202020202020000000000000FF0000010000000000000000000000000000000000000036D00300020030"
               "2413001F00100C76D0030004030004337FFF0971E0540001D000010671F0E00000000D147AFF00FF0000000008FF0015D052"
               "0001000F220C00061149000400052115010047D0030001004124080000000000202020202043535331303134300000000000"
               "00000000000000000000000000000000000000002020202020202020202020000000000000FF"));
    EXPECT_EQ(SQL_SUCCESS, prepare_and_execute(stmt, sql, 0, 0)) << text_of(drda_get_error(stmt, 1)->message);
    EXPECT_EQ(8, total);
    EXPECT_EQ(4, total_ind);
    EXPECT_EQ(0, w.conn->in_unit_of_work);
    const Bytes sent = w.drain();
    const Bytes outexp = hex("0005 2111 F1");
    const Bytes commit_alone = hex("000A D001 0001 0004 200E");
    EXPECT_NE(sent.end(), std::search(sent.begin(), sent.end(), outexp.begin(), outexp.end()));
    ASSERT_GE(sent.size(), commit_alone.size());
    EXPECT_TRUE(std::equal(commit_alone.begin(), commit_alone.end(), sent.end() - commit_alone.size()));
    // Only the one commit, at the end.
    const Bytes rdbcmm = hex("0004 200E");
    EXPECT_EQ(sent.end() - rdbcmm.size(), std::search(sent.begin(), sent.end(), rdbcmm.begin(), rdbcmm.end()));
    text_free(sql);
}

}  // namespace
