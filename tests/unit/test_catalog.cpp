// Catalog functions: the argument data of the procedure calls byte for byte,
// what each function sends (CALL text, arguments, defaults, options) through
// its exported entry point, the refusals, and the type codes that catalog
// results report compared with what the column description says.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "../fixtures/ddm/wire_test_util.h"
#include "drda/dss.h"
#include "drda/types.h"
#include "engine/catalog.h"
#include "engine/column_description.h"
#include "engine/descriptor.h"
#include "engine/exec.h"

namespace {

// Reads the big-endian 16-bit value at pos with no bounds check, so callers must first make sure
// pos + 1 lies inside b; the bytes 0x00 0x19 give 25.
size_t be16_at(const Bytes& b, size_t pos) { return static_cast<size_t>(b[pos] << 8 | b[pos + 1]); }

// ---- drda_create_metadata_sqldta ---------------------------------------------------

struct SqldtaEnv : ::testing::Test {
    // Only the environment is released in the destructor; the connection and statement made from
    // it are not freed on their own.
    DrdaEnvironment* env = drda_alloc_env();
    DrdaConnection* conn = drda_alloc_conn(env, 3);
    DrdaStatement* stmt = drda_alloc_stmt(conn);
    // Every TextValue handed out by text() stays here until the fixture is destroyed, so
    // MetadataArg entries can point at them for the whole test, and each is freed exactly once
    // even when two arguments share it.
    std::vector<TextValue*> texts;
    ~SqldtaEnv() override {
        for (TextValue* t : texts) text_free(t);
        drda_free_env(env);
    }
    // The vector holds pointers, so growing it never moves a TextValue that an argument already
    // refers to.
    const TextValue* text(const char* utf8) {
        texts.push_back(text_from_utf8(utf8));
        return texts.back();
    }
};

// Each letter sets how the argument at the same index is encoded: 'S' sends text, 'i' sends
// number, 's' sends chars. An argument left unset under 'S' (names[0], numbers[1]) goes out as the
// one-byte indicator 0xFF, while an empty text goes out as a zero-length value. The descriptor's
// count byte follows parse_sent's rule: four letters give 3 + 3 × 4 = 15 (0x0F), seven give 24
// (0x18), and -2 is written low byte first as FE FF.
TEST_F(SqldtaEnv, EncodesEachLetter) {
    MetadataArg numbers[7];
    numbers[0].number = 1;
    numbers[2].text = text("Gr\u00FC\u00DFe");  // sent as UTF-8
    numbers[3].text = text("");
    numbers[4].number = 0;
    numbers[5].number = -2;
    numbers[6].chars = "DATATYPE='ODBC'";
    MetadataArg names[4];
    names[1].text = text("APP");
    names[2].text = text("T1");
    names[3].chars = "DATATYPE='ODBC';";
    struct Case {
        const char* letters;
        const MetadataArg* args;
        const char* fdodsc;
        const char* fdodta;
    } cases[] = {
        {"SSSs", names, "0019 0010 0F76D0 3F7FFF 3F7FFF 3F7FFF 3F7FFF 0671E4D00001",
         "0024 147A 00 FF 00 0003 415050 00 0002 5431 00 0010 44415441545950453D274F444243273B"},
        {"iSSSiis", numbers, "0022 0010 1876D0 050002 3F7FFF 3F7FFF 3F7FFF 050002 050002 3F7FFF 0671E4D00001",
         "002E 147A 00 000100 FF 00 0007 4772C3BCC39F65 00 0000 000000 00FEFF 00 000F 44415441545950453D274F44424327"},
    };
    // The same statement serves both cases, so the empty diagnostic list after each also shows
    // that the earlier call left none behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        Bytes out;
        ASSERT_EQ(drda_create_metadata_sqldta(stmt, &out, c.letters, c.args), 0);
        EXPECT_EQ(out, hex(c.fdodsc) + hex(c.fdodta));
        EXPECT_TRUE(diags(stmt).empty());
    }
}

// out starts non-empty so that the first check shows a refused call empties it; the message counts
// parameters from 1, so the 'X' in "SX" is param 2.
TEST_F(SqldtaEnv, RefusesUnknownLettersAndOversizedArguments) {
    MetadataArg args[2];
    Bytes out = {1, 2, 3};
    EXPECT_EQ(drda_create_metadata_sqldta(stmt, &out, "SX", args), -1);
    EXPECT_TRUE(out.empty());
    std::vector<Diag> d = diags(stmt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "HY000");
    EXPECT_NE(d[0].message.find("unexpected target type X found in drda_create_metadata_sqldta for param 2"),
              std::string::npos)
        << d[0].message;

    // Every value must fit one FDODTA object with a two-byte length.
    drda_clear_errors(stmt);
    // One 32750-byte value is accepted and the same value twice is refused, so the limit applies
    // to the total of the values and not to each one alone.
    args[0].text = text(std::string(32750, 'a').c_str());
    ASSERT_EQ(drda_create_metadata_sqldta(stmt, &out, "S", args), 0);
    // Both arguments point at the same TextValue, which the fixture still frees only once.
    args[1].text = args[0].text;
    EXPECT_EQ(drda_create_metadata_sqldta(stmt, &out, "SS", args), -1);
    d = diags(stmt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "HY090");
}

// ---- What the functions send -------------------------------------------------------

// The reply of an accepted call, as far as these tests need one: a null SQLCARD.
const Bytes NULL_SQLCARD_REPLY = hex("000B D003 0001 0005 2408 FF");

// The CALL text and the arguments of one catalog call as the driver sent
// them ("NULL" for SQL NULL, numbers in decimal).
struct SentCall {
    // Stays empty when no SQLSTT object was seen, which the refusal tests use to show that no CALL
    // went out.
    std::string call;
    std::vector<std::string> args;
};

// Walks the sent bytes one DSS at a time: each starts with its two-byte length, the first object's
// codepoint sits at offset 8 and its data starts at offset 10, so only the first object of each
// DSS is examined. A DSS shorter than its 10-byte header, or one running past the end, stops the
// walk instead of reading out of range.
SentCall parse_sent(const Bytes& sent) {
    SentCall out;
    for (size_t pos = 0; pos + 10 <= sent.size();) {
        const size_t dss_len = be16_at(sent, pos);
        if (dss_len < 10 || pos + dss_len > sent.size()) break;
        const uint16_t cp = static_cast<uint16_t>(be16_at(sent, pos + 8));
        const Bytes data(sent.begin() + static_cast<long>(pos) + 10, sent.begin() + static_cast<long>(pos + dss_len));
        pos += dss_len;
        if (cp == CP_SQLSTT && data.size() >= 6) {
            // Drops five leading bytes and the final byte around the statement text.
            out.call.assign(data.begin() + 5, data.end() - 1);
        } else if (cp == CP_SQLDTA && data.size() >= 7) {
            // FDODSC: the field types; FDODTA: the values.
            const size_t dsc_len = be16_at(data, 0);
            // Byte 4 holds the length of the field-triplet group including its own 3-byte header,
            // so 0x0F gives (15 − 3) / 3 = 4 fields.
            const size_t fields = (data[4] - 3) / 3;
            // The FDODSC object's own length comes first, so the FDODTA begins at dsc_len; its
            // 2-byte length, 2-byte codepoint and one zero byte make up the 5 added. In the "SSSs"
            // sample the FDODSC is 0x19 = 25 bytes, so the first value is read at offset 30.
            size_t at = dsc_len + 5;  // past the FDODTA header and its 0x00
            for (size_t f = 0; f < fields && at < data.size(); ++f) {
                // Field f's triplet starts at 7 + 3f, past the FDODSC's 4-byte object header and
                // the group's 3-byte header; only its first byte is read.
                const unsigned char type = data[7 + 3 * f];
                // A 0xFF indicator marks a null value and takes one byte; any other indicator is
                // followed by data.
                if (data[at] == 0xFF) {
                    out.args.push_back("NULL");
                    at += 1;
                } else if (at + 3 > data.size()) {
                    break;
                } else if (type == 0x05) {
                    // Fields of type 0x05 carry two bytes read low byte first, so 00 FE FF yields
                    // -2 and 00 01 00 yields 1.
                    out.args.push_back(std::to_string(static_cast<int16_t>(data[at + 1] | data[at + 2] << 8)));
                    at += 3;
                } else {
                    // Other fields carry a big-endian byte count after the indicator; a count that
                    // runs past the data ends the parse.
                    const size_t n = be16_at(data, at + 1);
                    if (at + 3 + n > data.size()) break;
                    out.args.emplace_back(data.begin() + static_cast<long>(at) + 3,
                                          data.begin() + static_cast<long>(at + 3 + n));
                    at += 3 + n;
                }
            }
        }
    }
    return out;
}

// A connection whose peer answers one call: it sends the reply of an
// accepted call and ends its side, so that a call waiting for more fails
// instead of hanging.
struct Peer {
    WirePair w;
    DrdaStatement* stmt = nullptr;

    // A behaviour of 2 makes both the environment and the connection ODBC 2; any other value gives
    // an ODBC 3 environment.
    explicit Peer(int behaviour = 3) {
        w.conn->connected = 1;
        w.env->odbc_version = behaviour == 2 ? SQL_OV_ODBC2 : SQL_OV_ODBC3;
        w.conn->odbc_behaviour = behaviour;
        // No commit follows the call: the reply is all the peer says.
        w.conn->attrs.autocommit = SQL_AUTOCOMMIT_OFF;
        // This is the schema that catalog functions fall back to when the application passes none,
        // as the CURSCH arguments in the cases below show.
        w.conn->session.server.current_schema = text_from_utf8("CURSCH");
        stmt = drda_alloc_stmt(w.conn);
    }

    // Runs the call; returns what it sent (all of it in *bytes).
    SentCall run(const std::function<SQLRETURN(SQLHSTMT)>& call, SQLRETURN* rc = nullptr, int replies = 1,
                 Bytes* bytes = nullptr) {
        // The replies are queued and the input closed before the call runs, because the call runs
        // on this thread and would otherwise wait for an answer that never comes.
        for (int i = 0; i < replies; ++i) w.feed(NULL_SQLCARD_REPLY);
        w.end_stream();
        SQLRETURN r = call(stmt);
        if (rc) *rc = r;
        // The output is collected only after the call has returned, so it holds everything the
        // call wrote, including a close sent ahead of the CALL.
        Bytes sent = w.drain();
        if (bytes) *bytes = sent;
        return parse_sent(sent);
    }
};

// Casts away const because the narrow ODBC catalog functions take non-const SQLCHAR pointers; the
// literals are only passed as input.
SQLCHAR* s(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

// Each case calls the exported function through a fresh Peer and compares the CALL text and every
// argument, the last being the options string. In the SQLStatistics cases the unique argument goes
// out as its ODBC value (SQL_INDEX_ALL 1, SQL_INDEX_UNIQUE 0), while accuracy is inverted:
// SQL_QUICK (0) is sent as 1 and SQL_ENSURE (1) as 0.
TEST(Calls, CallTextsArgumentsAndOptions) {
    // Static so the array outlives the lambda that uses it; U+00DC is expected back as the UTF-8
    // bytes C3 9C.
    static SQLWCHAR wide_app[] = {'A', 'P', 0x00DC, 0};  // "APÜ"
    // Shared by SQLColumns and SQLProcedureColumns, which send the same options.
    const std::string col_opts =
        "DATATYPE='ODBC';GRAPHIC=1;REPORTUDTS=0;TYPEMAPPINGS=UDT:LUWUDT,ROWID:VARBINARY;SUPPORTEDNEWTYPES=XML,"
        "DECFLOAT;";
    struct Case {
        const char* name;
        std::function<SQLRETURN(SQLHSTMT)> call;
        std::string text;
        std::vector<std::string> args;
    } cases[] = {
        {"SQLTables, all null",
         [](SQLHSTMT h) { return SQLTables(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
         "CALL SYSIBM.SQLTABLES(?,?,?,?,?)",
         {"NULL", "NULL", "NULL", "NULL", "DATATYPE='ODBC';ODBCVER=3;"}},
        {"SQLTablesW has no trailing semicolon",
         [](SQLHSTMT h) { return SQLTablesW(h, nullptr, 0, wide_app, SQL_NTS, nullptr, 0, nullptr, 0); },
         "CALL SYSIBM.SQLTABLES(?,?,?,?,?)",
         {"NULL", "AP\xC3\x9C", "NULL", "NULL", "DATATYPE='ODBC';ODBCVER=3"}},
        {"SQLTables honours lengths, Latin-1 names",
         [](SQLHSTMT h) { return SQLTables(h, nullptr, 0, s("APPX"), 3, s("T\xC4%"), SQL_NTS, s("TABLE"), 5); },
         "CALL SYSIBM.SQLTABLES(?,?,?,?,?)",
         {"NULL", "APP", "T\xC3\x84%", "TABLE", "DATATYPE='ODBC';ODBCVER=3;"}},
        {"SQL_ALL_CATALOGS",
         [](SQLHSTMT h) { return SQLTables(h, s("%"), 1, s(""), 0, s(""), 0, nullptr, 0); },
         "CALL SYSIBM.SQLTABLES(?,?,?,?,?)",
         {"%", "", "", "NULL", "GETCATALOGS=1;DATATYPE='ODBC';ODBCVER=3;"}},
        {"SQL_ALL_SCHEMAS",
         [](SQLHSTMT h) { return SQLTables(h, s(""), SQL_NTS, s("%"), SQL_NTS, s(""), SQL_NTS, nullptr, 0); },
         "CALL SYSIBM.SQLTABLES(?,?,?,?,?)",
         {"", "%", "", "NULL", "GETSCHEMAS=2;DATATYPE='ODBC';ODBCVER=3;"}},
        {"SQL_ALL_TABLE_TYPES",
         [](SQLHSTMT h) { return SQLTables(h, s(""), 0, s(""), 0, s(""), 0, s("%"), 1); },
         "CALL SYSIBM.SQLTABLES(?,?,?,?,?)",
         {"", "", "", "%", "GETTABLETYPES=1;DATATYPE='ODBC';ODBCVER=3;"}},
        {"SQL_ALL_SCHEMAS without a catalog name",
         [](SQLHSTMT h) { return SQLTables(h, nullptr, 0, s("%"), SQL_NTS, s(""), SQL_NTS, nullptr, 0); },
         "CALL SYSIBM.SQLTABLES(?,?,?,?,?)",
         {"NULL", "%", "", "NULL", "GETSCHEMAS=2;DATATYPE='ODBC';ODBCVER=3;"}},
        {"all tables of every schema is no enumeration",
         [](SQLHSTMT h) { return SQLTables(h, nullptr, 0, s("%"), SQL_NTS, nullptr, 0, nullptr, 0); },
         "CALL SYSIBM.SQLTABLES(?,?,?,?,?)",
         {"NULL", "%", "NULL", "NULL", "DATATYPE='ODBC';ODBCVER=3;"}},
        {"a pattern with a table name is no enumeration",
         [](SQLHSTMT h) { return SQLTables(h, s("%"), 1, s(""), 0, s("T"), 1, nullptr, 0); },
         "CALL SYSIBM.SQLTABLES(?,?,?,?,?)",
         {"%", "", "T", "NULL", "DATATYPE='ODBC';ODBCVER=3;"}},
        {"SQLColumns",
         [](SQLHSTMT h) { return SQLColumns(h, nullptr, 0, s("APP"), 3, s("T"), 1, s("C%"), 2); },
         "CALL SYSIBM.SQLCOLUMNS(?,?,?,?,?)",
         {"NULL", "APP", "T", "C%", col_opts}},
        {"SQLPrimaryKeys defaults to the current schema",
         [](SQLHSTMT h) { return SQLPrimaryKeys(h, nullptr, 0, nullptr, 0, s("T"), SQL_NTS); },
         "CALL SYSIBM.SQLPRIMARYKEYS(?,?,?,?)",
         {"NULL", "CURSCH", "T", "DATATYPE='ODBC';"}},
        {"SQLPrimaryKeys sends an empty schema as it is",
         [](SQLHSTMT h) { return SQLPrimaryKeys(h, nullptr, 0, s(""), 0, s("T"), SQL_NTS); },
         "CALL SYSIBM.SQLPRIMARYKEYS(?,?,?,?)",
         {"NULL", "", "T", "DATATYPE='ODBC';"}},
        {"SQLForeignKeys by the primary key table",
         [](SQLHSTMT h) {
             // With only the primary-key table named, the primary-key schema defaults to the
             // current schema and EXPORTEDKEY=1 is added.
             return SQLForeignKeys(h, nullptr, 0, nullptr, 0, s("P"), 1, nullptr, 0, nullptr, 0, nullptr, 0);
         },
         "CALL SYSIBM.SQLForeignKeys(?,?,?,?,?,?,?)",
         {"NULL", "CURSCH", "P", "NULL", "NULL", "NULL", "DATATYPE='ODBC';ODBCVER=3;EXPORTEDKEY=1"}},
        {"SQLForeignKeys by the foreign key table",
         [](SQLHSTMT h) {
             // With only the foreign-key table named, the default schema goes to the foreign-key
             // side and IMPORTEDKEY=1 is added.
             return SQLForeignKeys(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, s("F"), 1);
         },
         "CALL SYSIBM.SQLForeignKeys(?,?,?,?,?,?,?)",
         {"NULL", "NULL", "NULL", "NULL", "CURSCH", "F", "DATATYPE='ODBC';ODBCVER=3;IMPORTEDKEY=1"}},
        {"SQLForeignKeys by both tables",
         [](SQLHSTMT h) {
             // With both tables named, the given primary-key schema S1 is kept, only the missing
             // foreign-key schema defaults, and neither key flag is sent.
             return SQLForeignKeys(h, nullptr, 0, s("S1"), 2, s("P"), 1, nullptr, 0, nullptr, 0, s("F"), 1);
         },
         "CALL SYSIBM.SQLForeignKeys(?,?,?,?,?,?,?)",
         {"NULL", "S1", "P", "NULL", "CURSCH", "F", "DATATYPE='ODBC';ODBCVER=3"}},
        {"SQLProcedures",
         [](SQLHSTMT h) { return SQLProcedures(h, nullptr, 0, s("APP"), 3, s("P%"), 2); },
         "CALL SYSIBM.SQLPROCEDURES(?,?,?,?)",
         {"NULL", "APP", "P%", "DATATYPE='ODBC';"}},
        {"SQLProcedureColumns",
         [](SQLHSTMT h) { return SQLProcedureColumns(h, nullptr, 0, nullptr, 0, s("P"), 1, nullptr, 0); },
         "CALL SYSIBM.SQLPROCEDURECOLS(?,?,?,?,?)",
         {"NULL", "NULL", "P", "NULL", col_opts}},
        {"SQLSpecialColumns",
         [](SQLHSTMT h) {
             // The identifier type, scope and nullable arguments go out as their ODBC values:
             // SQL_ROWVER 2, SQL_SCOPE_SESSION 2, SQL_NULLABLE 1.
             return SQLSpecialColumns(h, SQL_ROWVER, nullptr, 0, nullptr, 0, s("T"), 1, SQL_SCOPE_SESSION,
                                      SQL_NULLABLE);
         },
         "CALL SYSIBM.SQLSPECIALCOLUMNS(?,?,?,?,?,?,?)",
         {"2", "NULL", "CURSCH", "T", "2", "1", "DATATYPE='ODBC'"}},
        {"SQLStatistics, quick",
         [](SQLHSTMT h) { return SQLStatistics(h, nullptr, 0, s("S"), 1, s("T"), 1, SQL_INDEX_ALL, SQL_QUICK); },
         "CALL SYSIBM.SQLSTATISTICS(?,?,?,?,?,?)",
         {"NULL", "S", "T", "1", "1", "DATATYPE='ODBC'"}},
        {"SQLStatistics, ensure",
         [](SQLHSTMT h) { return SQLStatistics(h, nullptr, 0, nullptr, 0, s("T"), 1, SQL_INDEX_UNIQUE, SQL_ENSURE); },
         "CALL SYSIBM.SQLSTATISTICS(?,?,?,?,?,?)",
         {"NULL", "CURSCH", "T", "0", "0", "DATATYPE='ODBC'"}},
        {"SQLTablePrivileges",
         [](SQLHSTMT h) { return SQLTablePrivileges(h, nullptr, 0, nullptr, 0, s("T"), 1); },
         "CALL SYSIBM.SQLTABLEPRIVILEGES(?,?,?,?)",
         {"NULL", "CURSCH", "T", "DATATYPE='ODBC';REPORTPUBLICPRIVILEGES=0;"}},
        {"SQLColumnPrivilegesW",
         [](SQLHSTMT h) {
             // Static for the same reason as wide_app; the column name is passed with length 1 and
             // the table name with SQL_NTS, and both reach the server as one-character names.
             static SQLWCHAR t[] = {'T', 0}, c[] = {'C', 0};
             return SQLColumnPrivilegesW(h, nullptr, 0, nullptr, 0, t, SQL_NTS, c, 1);
         },
         "CALL SYSIBM.SQLCOLPRIVILEGES(?,?,?,?,?)",
         {"NULL", "CURSCH", "T", "C", "DATATYPE='ODBC';REPORTPUBLICPRIVILEGES=0;"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Peer for each case, since each one answers a single call and carries its own
        // statement state.
        Peer p;
        SQLRETURN rc = SQL_ERROR;
        SentCall sent = p.run(c.call, &rc);
        // On failure the first diagnostic's message is printed to explain it.
        EXPECT_EQ(rc, SQL_SUCCESS) << (diags(p.stmt).empty() ? "" : diags(p.stmt)[0].message);
        EXPECT_EQ(sent.call, c.text);
        EXPECT_EQ(sent.args, c.args);
    }
}

// Two peers because each answers only one call; under ODBC 2 the wide variant still sends its
// options without the trailing semicolon.
TEST(Calls, Odbc2ApplicationsGetOdbcver2) {
    Peer narrow_peer(2), wide_peer(2);
    SentCall narrow =
        narrow_peer.run([](SQLHSTMT h) { return SQLTables(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); });
    ASSERT_EQ(narrow.args.size(), 5u);
    EXPECT_EQ(narrow.args[4], "DATATYPE='ODBC';ODBCVER=2;");
    SentCall wide =
        wide_peer.run([](SQLHSTMT h) { return SQLTablesW(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); });
    ASSERT_EQ(wide.args.size(), 5u);
    EXPECT_EQ(wide.args[4], "DATATYPE='ODBC';ODBCVER=2");
}

// None of these lengths is SQL_NTS (-3), so each is a negative length that fails the call with
// HY090 before any CALL text reaches the wire.
TEST(Calls, NegativeLengthIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<SQLRETURN(SQLHSTMT)> call;
    } cases[] = {
        {"SQLTables", [](SQLHSTMT h) { return SQLTables(h, nullptr, 0, s("A"), -5, nullptr, 0, nullptr, 0); }},
        {"SQLColumnsW", [](SQLHSTMT h) { return SQLColumnsW(h, nullptr, -1, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"SQLForeignKeys",
         [](SQLHSTMT h) {
             return SQLForeignKeys(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, s("F"), -4);
         }},
        {"SQLStatistics", [](SQLHSTMT h) { return SQLStatistics(h, nullptr, 0, nullptr, 0, s("T"), -100, 0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer p;
        SQLRETURN rc = SQL_SUCCESS;
        SentCall sent = p.run(c.call, &rc);
        EXPECT_EQ(rc, SQL_ERROR);
        std::vector<Diag> d = diags(p.stmt);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].state, "HY090");
        EXPECT_TRUE(sent.call.empty());
    }
}

// A static cursor request is downgraded: the call succeeds with info, posts 01S02 and rewrites the
// statement's cursor_type attribute.
TEST(Calls, ScrollableCursorBecomesForwardOnlyWith01S02) {
    Peer p;
    p.stmt->attrs.cursor_type = SQL_CURSOR_STATIC;
    SQLRETURN rc = SQL_ERROR;
    p.run([](SQLHSTMT h) { return SQLPrimaryKeys(h, nullptr, 0, nullptr, 0, s("T"), 1); }, &rc);
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    std::vector<Diag> d = diags(p.stmt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "01S02");
    EXPECT_EQ(p.stmt->attrs.cursor_type, SQL_CURSOR_FORWARD_ONLY);
}

// With a query marked open and not ended, two replies are queued, one for the close and one for
// the CALL; byte 8 of the output is the first object's codepoint.
TEST(Calls, OpenResultIsClosedFirst) {
    Peer p;
    StatementState* st = drda_state(p.stmt);
    p.stmt->query_open = 1;
    st->query_ended = 0;
    SQLRETURN rc = SQL_ERROR;
    Bytes bytes;
    SentCall sent =
        p.run([](SQLHSTMT h) { return SQLProcedures(h, nullptr, 0, nullptr, 0, nullptr, 0); }, &rc, 2, &bytes);
    EXPECT_EQ(rc, SQL_SUCCESS);
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(be16_at(bytes, 8), CP_CLSQRY) << "the close goes first";
    EXPECT_EQ(sent.call, "CALL SYSIBM.SQLPROCEDURES(?,?,?,?)");
}

// SQLMoreResults after a catalog call: no further result, and the
// procedure's cursor, still open at the server, is closed.
TEST(Calls, MoreResultsClosesTheCatalogCursor) {
    // catalog_kind 1 together with an open, unended query stands for a catalog procedure's result
    // still held at the server.
    Peer p;
    StatementState* st = drda_state(p.stmt);
    st->catalog_kind = 1;
    p.stmt->query_open = 1;
    st->query_ended = 0;
    SQLRETURN rc = SQL_ERROR;
    Bytes bytes;
    p.run([](SQLHSTMT h) { return SQLMoreResults(h); }, &rc, 1, &bytes);
    // No second result exists, so SQL_NO_DATA comes back, yet the close is still sent and
    // query_open is cleared.
    EXPECT_EQ(rc, SQL_NO_DATA);
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(be16_at(bytes, 8), CP_CLSQRY);
    EXPECT_EQ(p.stmt->query_open, 0);
}

TEST(Calls, AsynchronousOperationInProgressIsHY010) {
    Peer p;
    // With async_op set as if SQLExecDirect were still running, SQLColumns fails with HY010 before
    // sending anything.
    p.stmt->async_op = SQL_API_SQLEXECDIRECT;
    SQLRETURN rc = SQL_SUCCESS;
    SentCall sent =
        p.run([](SQLHSTMT h) { return SQLColumns(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }, &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    std::vector<Diag> d = diags(p.stmt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "HY010");
    EXPECT_TRUE(sent.call.empty());
    // Cleared again so the statement is not left with a pending operation when the Peer is
    // destroyed.
    p.stmt->async_op = 0;
}

// ---- A result whose rows come later ----------------------------------------------

Bytes be16(size_t v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }
// The 2-byte object length counts the 4-byte header itself (length plus codepoint), so two data
// bytes give a length of 6.
Bytes item(uint16_t cp, const Bytes& data) { return be16(data.size() + 4) + be16(cp) + data; }

// One reply chain of (DSS type, codepoint, data) objects, correlation 1.
Bytes reply(const std::vector<std::tuple<int, uint16_t, Bytes>>& objects) {
    Bytes out;
    for (size_t i = 0; i < objects.size(); ++i) {
        const Bytes obj = item(std::get<1>(objects[i]), std::get<2>(objects[i]));
        const bool more = i + 1 < objects.size();
        // Each object gets a 6-byte DSS header: its length (object + 6), DSS_MAGIC, the type byte
        // with 0x40 set on every object but the last to chain it to the next, and correlation 1.
        out = out + be16(obj.size() + 6) +
              Bytes{DSS_MAGIC, static_cast<unsigned char>(std::get<0>(objects[i]) | (more ? 0x40 : 0)), 0, 1} + obj;
    }
    return out;
}

// An SQLCINRD of nullable columns: VARCHAR(8) ones, SMALLINT where `small`
// names them.
Bytes sqlcinrd(const std::vector<std::string>& names, const std::vector<std::string>& small) {
    // Starts with the null-indicator byte and the column count, then one entry per column whose
    // name is written as a 2-byte length plus its bytes.
    Bytes out = hex("FF") + be16(names.size());
    for (const std::string& n : names) {
        const bool is_small = std::find(small.begin(), small.end(), n) != small.end();
        // SMALLINT and VARCHAR(8) columns differ only in this fixed part; the rest of each entry
        // is the same for every column.
        out = out + hex(is_small ? "0005 0000 0000000000000002 01F5 0000" : "0000 0000 0000000000000008 01C9 04B8");
        out = out + hex("00 0000") + be16(n.size()) + Bytes(n.begin(), n.end()) + hex("0000 0000 0000 0000 0000 FF FF");
    }
    return out;
}

// SQLColumns shows eighteen of the procedure's columns; the rows, which here
// arrive only with the first continuation, are still read with all of them
// and their type codes are ODBC's.
TEST(Calls, RowsAfterTheCallKeepEveryColumn) {
    // Twenty columns are described although SQLColumns exposes eighteen, so the last two check
    // that rows are still split using all twenty.
    std::vector<std::string> names;
    for (int i = 1; i <= 20; ++i) names.push_back("C" + std::to_string(i));
    // Columns 5 and 14 (indexes 4 and 13) carry the type codes the driver maps, and both are
    // described as SMALLINT.
    names[4] = "DATA_TYPE";
    names[13] = "SQL_DATA_TYPE";
    // Each row starts with FF 00, then each column has a zero indicator and its value; column i
    // otherwise holds the characters 'v' and 'a' + i, so column 18 holds "vs".
    Bytes row = hex("FF 00");
    for (int i = 1; i <= 20; ++i) {
        if (i == 5)
            row = row + hex("00 0010");  // BOOLEAN's JDBC code 16
        else if (i == 14)
            row = row + hex("00 07D5");  // CLOB's 2005
        else
            row = row + hex("00 0002") + Bytes{'v', static_cast<unsigned char>('a' + i)};
    }
    const Bytes open = item(CP_QRYPRCTYP, hex("2417")) + item(CP_QRYINSID, hex("0102030405060708"));
    const Bytes end_of_data = hex("00 00000064 3032303030 4353533130313430 FF FF");

    Peer p;
    // The first reply opens the query with its description and SQLCARD but no QRYDTA, so the row
    // arrives only in the second reply.
    p.w.feed(reply({{DSS_OBJECT, CP_OPNQRYRM, open},
                    {DSS_OBJECT, CP_SQLCINRD, sqlcinrd(names, {"DATA_TYPE", "SQL_DATA_TYPE"})},
                    {DSS_OBJECT, CP_SQLCARD, hex("FF")}}));
    p.w.feed(
        reply({{DSS_OBJECT, CP_QRYDTA, row + end_of_data}, {DSS_REPLY, CP_ENDQRYRM, item(CP_SVRCOD, hex("0004"))}}));
    p.w.end_stream();
    ASSERT_EQ(SQLColumns(p.stmt, nullptr, 0, nullptr, 0, s("T"), 1, nullptr, 0), SQL_SUCCESS)
        << (diags(p.stmt).empty() ? "" : diags(p.stmt)[0].message);
    SQLSMALLINT n = 0;
    EXPECT_EQ(SQLNumResultCols(p.stmt, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 18);
    EXPECT_EQ(p.stmt->ird->count, 18);

    ASSERT_EQ(SQLFetch(p.stmt), SQL_SUCCESS) << (diags(p.stmt).empty() ? "" : diags(p.stmt)[0].message);
    SQLINTEGER data_type = 0, sql_data_type = 0;
    char text[8] = {0};
    SQLLEN ind = 0;
    // Column 5's 16 comes back as SQL_BIT and column 14's 2005 as SQL_LONGVARCHAR.
    EXPECT_EQ(SQLGetData(p.stmt, 5, SQL_C_SLONG, &data_type, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(p.stmt, 14, SQL_C_SLONG, &sql_data_type, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(p.stmt, 18, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
    EXPECT_EQ(data_type, SQL_BIT);
    EXPECT_EQ(sql_data_type, SQL_LONGVARCHAR);
    EXPECT_STREQ(text, "vs");
    // Column 19 exists in the row but lies beyond the eighteen exposed columns, so SQLGetData
    // refuses it with 07009.
    EXPECT_EQ(SQLGetData(p.stmt, 19, SQL_C_CHAR, text, sizeof text, &ind), SQL_ERROR);
    EXPECT_EQ(diags(p.stmt).back().state, "07009");
    // Only one row was sent, so the next fetch finds no data.
    EXPECT_EQ(SQLFetch(p.stmt), SQL_NO_DATA);
}

// ---- Type codes ----------------------------------------------------------------------

// The codes Derby's catalog procedures report for some types become what
// SQLDescribeCol says of a column of the type, so that tools comparing
// catalog types with result columns agree.
TEST(CatalogTypeCodes, MatchTheColumnDescription) {
    // For each type a column of it is described into record 1 of the implicit IRD, and
    // drda_catalog_odbc_type must give the same concise type for the catalog code.
    DrdaEnvironment* env = drda_alloc_env();
    env->odbc_version = SQL_OV_ODBC3;
    DrdaConnection* conn = drda_alloc_conn(env, 3);
    DrdaStatement* stmt = drda_alloc_stmt(conn);
    struct Case {
        const char* type;
        int32_t catalog_code;
        DrdaType drda;
        int64_t length;
        uint16_t ccsid;
    } cases[] = {
        {"BOOLEAN", 16, DrdaType::Boolean, 1, 0},      {"JAVA_OBJECT", 2000, DrdaType::UserDefined, 255, 0},
        {"BLOB", 2004, DrdaType::Blob, 2147483647, 0}, {"CLOB", 2005, DrdaType::Clob, 2147483647, 1208},
        {"XML", 2009, DrdaType::Xml, 0, 1208},
    };
    // Record 1 has to exist before drda_describe_column writes into it.
    ASSERT_TRUE(grow_records(stmt->implicit_ird, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ColumnDescription d;
        d.sql_type = drda_code(c.drda, true);
        d.length = c.length;
        d.ccsid = c.ccsid;
        ASSERT_EQ(drda_describe_column(stmt, stmt->implicit_ird, 1, d), 0);
        EXPECT_EQ(drda_catalog_odbc_type(c.catalog_code), desc_record(stmt->implicit_ird, 1)->concise_type);
    }
    // Codes that are already ODBC types pass through unchanged.
    for (int32_t odbc : {SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR, SQL_INTEGER, SQL_SMALLINT, SQL_BIGINT, SQL_DECIMAL,
                         SQL_DOUBLE, SQL_REAL, SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_BINARY,
                         SQL_VARBINARY, SQL_LONGVARBINARY, SQL_DATETIME})
        EXPECT_EQ(drda_catalog_odbc_type(odbc), odbc);
    // Freeing the environment is the only cleanup the test does.
    drda_free_env(env);
}

}  // namespace
