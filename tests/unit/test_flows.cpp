// Statement request flows: the exact command chains (byte fixtures), the
// reply rules (no data by ODBC version, DDM error replies, procedure result
// sets, several QRYDTA in one reply) and the unit-of-work bookkeeping.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <functional>

#include "../fixtures/ddm/wire_test_util.h"
#include "drda/dss.h"
#include "engine/exec.h"
#include "engine/params.h"
#include "engine/sql_text.h"
#include "engine/tran.h"

namespace {

// The payload bytes of a captured object (the hex after the comment lines).
Bytes fixture(const std::string& name) { return hex_fixture("sqlca/" + name); }

// Writes the low 16 bits of v big-endian, so 0x1234 becomes {0x12, 0x34}; higher bits are dropped,
// so an object over 65535 bytes would get a wrong length.
Bytes be16(size_t v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }

// One reply item: LL CP and data (parameters already encoded as LL CP data).
Bytes item(uint16_t cp, const Bytes& data) { return be16(data.size() + 4) + be16(cp) + data; }

// A reply DSS with one object; `more` chains it to the next one.
Bytes dss(int type, int corr, const Bytes& obj, bool more) {
    // The header after the length holds the magic byte, the type with 0x40 added when another DSS
    // follows, a zero byte, and the correlation. Only the correlation's low byte is kept, so ids
    // above 255 wrap.
    Bytes d = {DSS_MAGIC, static_cast<unsigned char>(type | (more ? 0x40 : 0)), 0, static_cast<unsigned char>(corr)};
    // The length counts itself, the four header bytes and the object: a 10-byte object gives 2 + 4
    // + 10 = 16.
    return be16(d.size() + obj.size() + 2) + d + obj;
}

// A reply chain from (type, codepoint, data) triples, all correlation 1.
struct ReplyItem {
    // type goes into the DSS format byte, and cp and data become the single item inside that DSS.
    int type;
    uint16_t cp;
    Bytes data;
};
// Each triple gets its own DSS. Every DSS but the last carries the chain flag, so the chain ends
// on the final item. An empty vector yields no bytes.
Bytes reply(const std::vector<ReplyItem>& items) {
    Bytes out;
    for (size_t i = 0; i < items.size(); ++i)
        out = out + dss(items[i].type, 1, item(items[i].cp, items[i].data), i + 1 < items.size());
    return out;
}

// A one-byte SQLCARD with no SQLCODE, state or counts, whereas sqlcard() begins with 0x00 and
// fills them in. It is the smallest reply a flow accepts as success.
const Bytes NULL_SQLCARD = {0xFF};

// Layout: a 0x00 lead byte, the SQLCODE, five SQLSTATE characters, a fixed eight-character id,
// 0x00, six four-byte counters, eleven 0x20 bytes and a fixed tail. Only the SQLCODE, the state
// and the third counter vary between calls.
Bytes sqlcard(int32_t sqlcode, const char* state, int32_t rows) {
    Bytes b = {0x00};
    // Shifts of 24, 16, 8 and 0 write big-endian: 100 becomes 00 00 00 64, and a negative code
    // such as -30001 is written as its two's complement.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(sqlcode >> s));
    // Exactly five characters are read, so state must be at least five long; the tests pass five
    // blanks when there is no state.
    for (int i = 0; i < 5; ++i) b.push_back(static_cast<unsigned char>(state[i]));
    for (char c : std::string("CSS10140")) b.push_back(static_cast<unsigned char>(c));
    b.push_back(0x00);  // SQLCAXGRP present
    for (int i = 0; i < 6; ++i) {
        // The row count goes only into the third of the six counters (index 2). The row-count and
        // no-data tests depend on that slot.
        int32_t v = i == 2 ? rows : 0;
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
    }
    for (int i = 0; i < 11; ++i) b.push_back(0x20);
    Bytes tail = hex("0000 0000 0000 FF");
    return b + tail;
}

// Eight bytes, matching the eight bytes the close case copies into the state and the open test
// compares against.
const Bytes QRYINSID = hex("0102030405060708");

class Flows : public ::testing::Test {
protected:
    WirePair w;
    DrdaStatement* stmt = nullptr;

    void SetUp() override {
        // With the connection marked connected, the drained output holds only the flow's own
        // commands, which is what the byte fixtures compare.
        w.conn->connected = 1;
        stmt = drda_alloc_stmt(w.conn);
        ASSERT_NE(stmt, nullptr);
        // A short package name keeps the fixtures readable.
        memcpy(stmt->section_info.package_name, "PKG1", 4);
        // The length must match the four bytes copied. The PK parameter carries the same four
        // bytes under an item length of 8 (4 header + 4 name).
        stmt->section_info.package_name_len = 4;
        // With use_active at 0 the flows send this package name. The procedure test checks that a
        // CALL switches it to 1 with the result set's name.
        stmt->section_info.use_active = 0;
        // The tests read stmt->state directly, so it has to exist before any case runs.
        ASSERT_NE(drda_state(stmt), nullptr);
    }

    // Sets the statement text as drda_process_sql would.
    TextValue* text(const char* sql) {
        // The processed text is both returned and stored as prepared_sql, replacing and freeing
        // the previous one. Callers must not free it. A null result also ends up stored, which the
        // callers assert against.
        TextValue* t = text_from_utf8(sql);
        TextValue* p = drda_process_sql(stmt, t);
        text_free(t);
        text_free(stmt->sql.prepared_sql);
        stmt->sql.prepared_sql = p;
        return p;
    }

    // Feeds the reply, runs the flow and returns what it sent.
    Bytes run(const Bytes& rep, const std::function<int()>& flow, int* rc = nullptr) {
        // The reply is fed before the flow runs because the flow reads it as part of the same
        // call. drain() then returns whatever the flow wrote.
        w.feed(rep);
        int r = flow();
        if (rc) *rc = r;
        return w.drain();
    }
};

// Every case in the chain test reads this same reply; only the bytes sent are compared there.
const Bytes CANNED = reply({{DSS_OBJECT, CP_SQLCARD, NULL_SQLCARD}});

// PKGNAMCSN "PKG1" as a parameter.
const std::string PK = "0008 2113 504B4731";

// Each case starts from autocommit on, a fresh statement state and the connection's default
// statement attributes. Then it sets the text and only after that runs its setup, so a setup's
// changes (cursor type, timeout, open query) are not undone.
TEST_F(Flows, CommandChainsMatchFixtures) {
    // The first four bytes of each DSS are its length and format: 0x1C = 28 is the 6-byte DSS
    // header plus the 0x16 = 22-byte command. The 0x40 bit in the second byte marks chaining,
    // clear only on the last DSS of each expected chain.
    const std::string prp = "001C D051 0001 0016 200D " + PK + " 0005 2116 F1 0005 2146 04";
    // An attribute string of length 0x0A followed by FF, the same shape the scroll-refusal test
    // searches for in its retry.
    const std::string attr = "001A D053 0001 0014 2450 00 0000000A 5749544820484F4C4420 FF";
    // Under autocommit a forward-only read-only query commits with its open.
    const std::string opn_commit = "0025 D041 0002 001F 200C " + PK +
                                   " 0008 2114 00007FFF 0006 2141 FFFF 0005 215D 01 000A D001 0003 0004 200E";
    const std::string sel_stt = "00000008 53454C4543542031 FF";  // SELECT 1
    const std::string ins_stt = "0000000D 44454C4554452046524F4D2054 FF";  // DELETE FROM T

    // setup runs after the text is processed; flow receives that processed text, and some flows
    // ignore it and use the stored statement.
    struct Case {
        const char* name;
        const char* sql;
        std::function<void(DrdaStatement*)> setup;
        std::function<int(DrdaStatement*, const TextValue*)> flow;
        std::string expected;
    };
    auto none = [](DrdaStatement*) {};
    // Points worth noting in the fixtures: the static cursor case ends with the open and appends
    // no commit. execute_im without autocommit ends with its statement text. With a timeout, the
    // timeout command and its text take correlation 1, pushing the execute to 2 and the commit to
    // 3.
    std::vector<Case> cases = {
        {"A prepare_rs", "SELECT 1", none, [](DrdaStatement* s, const TextValue* t) { return prepare_rs(s, t); },
         prp + attr + "0018 D003 0001 0012 2414 00" + sel_stt},
        {"B prepare_and_execute_rs", "SELECT 1", none,
         [](DrdaStatement* s, const TextValue* t) { return prepare_and_execute_rs(s, t, 0, 0); },
         prp + attr + "0018 D043 0001 0012 2414 00" + sel_stt + opn_commit},
        {"B static cursor asks for a rowset", "SELECT 1",
         [](DrdaStatement* s) { s->attrs.cursor_type = SQL_CURSOR_STATIC; },
         [](DrdaStatement* s, const TextValue* t) { return prepare_and_execute_rs(s, t, 0, 0); },
         prp + "002D D053 0001 0027 2450 00 0000001D 5343524F4C4C20494E53454E534954495645205749544820484F4C4420 FF" +
             "0018 D043 0001 0012 2414 00" + sel_stt +
             "002D D001 0002 0027 200C " + PK + " 0008 2114 00007FFF 0006 2141 FFFF 0005 215D 01 0008 2156 00000000"},
        {"C execute_rs piggybacks a describe", "SELECT 1", none,
         [](DrdaStatement* s, const TextValue*) { return execute_rs(s, 0, 0); },
         "0017 D041 0001 0011 2008 " + PK + " 0005 2146 00" + opn_commit},
        {"D prepare_and_execute with autocommit", "DELETE FROM T", none,
         [](DrdaStatement* s, const TextValue* t) { return prepare_and_execute(s, t, 0, 0); },
         prp + "001D D043 0001 0017 2414 00" + ins_stt + "0017 D041 0002 0011 200B " + PK + " 0005 2105 F1" +
             "000A D001 0003 0004 200E"},
        {"E execute_stmt", "DELETE FROM T", none, [](DrdaStatement* s, const TextValue*) { return execute_stmt(s, 0, 0); },
         "0017 D041 0001 0011 200B " + PK + " 0005 2105 F1 000A D001 0002 0004 200E"},
        {"F execute_im with autocommit", "DELETE FROM T", none,
         [](DrdaStatement* s, const TextValue* t) { return execute_im(s, t, 0, 0); },
         "0017 D051 0001 0011 200A " + PK + " 0005 2105 F1 001D D043 0001 0017 2414 00" + ins_stt +
             "000A D001 0002 0004 200E"},
        {"F execute_im without autocommit", "DELETE FROM T",
         [](DrdaStatement* s) { conn_of(s)->attrs.autocommit = SQL_AUTOCOMMIT_OFF; },
         [](DrdaStatement* s, const TextValue* t) { return execute_im(s, t, 0, 0); },
         "0017 D051 0001 0011 200A " + PK + " 0005 2105 F1 001D D003 0001 0017 2414 00" + ins_stt},
        {"F with a query timeout sets the server's statement timeout first", "DELETE FROM T",
         [](DrdaStatement* s) { s->attrs.query_timeout = 5; },
         [](DrdaStatement* s, const TextValue* t) { return execute_im(s, t, 0, 0); },
         "0012 D051 0001 000C 2014 " + PK +
             " 0027 D043 0001 0021 2414 00 00000017 5345542053544154454D454E545F54494D454F55542035 FF" +
             "0017 D051 0002 0011 200A " + PK + " 0005 2105 F1 001D D043 0002 0017 2414 00" + ins_stt +
             "000A D001 0003 0004 200E"},
        {"H describe_parameters", "DELETE FROM T", none,
         [](DrdaStatement* s, const TextValue*) { return describe_parameters(s); },
         "0012 D051 0001 000C 200D " + PK + " 001D D043 0001 0017 2414 00" + ins_stt + "0017 D001 0002 0011 2008 " +
             PK + " 0005 2146 01"},
        {"I describe_resultset", "SELECT 1", [](DrdaStatement* s) { s->state->prepared_on_server = 1; },
         [](DrdaStatement* s, const TextValue*) { return describe_resultset(s); },
         "0017 D001 0001 0011 2008 " + PK + " 0005 2146 04"},
        {"K commit", "SELECT 1", none, [](DrdaStatement* s, const TextValue*) { return commit_query(conn_of(s), 0); },
         "000A D001 0001 0004 200E"},
        {"K rollback", "SELECT 1", none, [](DrdaStatement* s, const TextValue*) { return commit_query(conn_of(s), 1); },
         "000A D001 0000 0004 200F"},
        {"L close of an open query", "SELECT 1",
         [](DrdaStatement* s) {
             // An open, unended query makes the close go out. The expected bytes end with the
             // eight QRYINSID bytes copied here.
             s->query_open = 1;
             s->state->query_ended = 0;
             memcpy(s->state->qryinsid, QRYINSID.data(), 8);
             // With no unit of work open, the expected chain is the close alone, with no commit
             // after it.
             conn_of(s)->in_unit_of_work = 0;
         },
         [](DrdaStatement* s, const TextValue*) { return drda_close_stmt(s); },
         "001E D001 0001 0018 2005 " + PK + " 000C 215B 0102030405060708"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One case turns autocommit off on the connection, which is shared, so it is restored
        // before every case.
        w.conn->attrs.autocommit = SQL_AUTOCOMMIT_ON;
        // Dropping the state clears flags such as prepared_on_server and the query id that an
        // earlier case set.
        drda_release_stmt_state(stmt);
        ASSERT_NE(drda_state(stmt), nullptr);
        // This resets the cursor type and query timeout set by earlier cases' setups.
        stmt->attrs = w.conn->stmt_defaults;
        TextValue* t = text(c.sql);
        ASSERT_NE(t, nullptr);
        c.setup(stmt);
        int rc = 0;
        Bytes sent = run(CANNED, [&] { return c.flow(stmt, t); }, &rc);
        EXPECT_EQ(sent, hex(c.expected));
        // Any non-negative code passes: the canned reply may produce success or success with info.
        EXPECT_GE(rc, 0);
    }
}

// Offset 8 is the first command's codepoint: 2 DSS length bytes, 4 header bytes and 2 command
// length bytes come before it.
TEST_F(Flows, StatementTimeoutIsResetOnceForALaterStatementWithout) {
    TextValue* t = text("DELETE FROM T");
    stmt->attrs.query_timeout = 3;
    Bytes first = run(CANNED, [&] { return execute_im(stmt, t, 0, 0); });
    EXPECT_EQ(get_u16_be(first.data() + 8), CP_EXCSQLSET);
    // Sent again with every execution: the server applies it to the next
    // statement only.
    Bytes again = run(CANNED, [&] { return execute_im(stmt, t, 0, 0); });
    EXPECT_EQ(get_u16_be(again.data() + 8), CP_EXCSQLSET);
    // The server still holds 3, so exactly one reset is expected before plain execution resumes.
    stmt->attrs.query_timeout = 0;
    Bytes reset = run(CANNED, [&] { return execute_im(stmt, t, 0, 0); });
    ASSERT_EQ(get_u16_be(reset.data() + 8), CP_EXCSQLSET);
    std::string s(reset.begin(), reset.end());
    EXPECT_NE(s.find("SET STATEMENT_TIMEOUT 0"), std::string::npos);
    // Once the reset has been sent, the chain begins directly with the immediate execute.
    Bytes plain = run(CANNED, [&] { return execute_im(stmt, t, 0, 0); });
    EXPECT_EQ(get_u16_be(plain.data() + 8), CP_EXCSQLIMM);
}

// Either 100 or 10000 with state 02000 counts as no data. With behaviour 3 and no rows in either
// card the result is SQL_NO_DATA. With behaviour 2 it is SQL_SUCCESS. With 2 rows in the second
// card it is success even under 3.
TEST_F(Flows, NoDataDependsOnOdbcVersionAndRowCount) {
    struct Case {
        int32_t sqlcode;
        int behaviour;
        int32_t rows_in_other_sqlca;
        int expected;
    };
    // Derby reports "02000" with SQLCODE +10000, DB2 servers with 100.
    const Case cases[] = {{100, 3, 0, SQL_NO_DATA}, {10000, 3, 0, SQL_NO_DATA}, {10000, 2, 0, SQL_SUCCESS},
                          {100, 3, 2, SQL_SUCCESS}};
    for (const Case& c : cases) {
        // The trace key is sqlcode * 10 + behaviour, e.g. 100 and 3 give 1003. The last case
        // shares that key with the first, so the row count tells them apart.
        SCOPED_TRACE(c.sqlcode * 10 + c.behaviour);
        w.conn->odbc_behaviour = c.behaviour;
        TextValue* t = text("UPDATE T SET A = 1 WHERE B = 2");
        // ENDUOWRM closes the unit of work, which is why in_unit_of_work is expected to be 0. The
        // 02000 card must not be recorded as an error.
        Bytes rep = reply({{DSS_REPLY, CP_RDBUPDRM, item(CP_SVRCOD, hex("0000"))},
                           {DSS_OBJECT, CP_SQLCARD, sqlcard(c.sqlcode, "02000", 0)},
                           {DSS_REPLY, CP_ENDUOWRM, item(CP_SVRCOD, hex("0004"))},
                           {DSS_OBJECT, CP_SQLCARD, sqlcard(0, "     ", c.rows_in_other_sqlca)}});
        int rc = 0;
        run(rep, [&] { return execute_im(stmt, t, 0, 0); }, &rc);
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(drda_error_count(stmt), 0);
        EXPECT_EQ(w.conn->in_unit_of_work, 0);
    }
}

TEST_F(Flows, RowCountsOfAReplyAreSummed) {
    TextValue* t = text("UPDATE T SET A = 1");
    // The expected total of 5 requires the fixture's card to report 3 rows, added to the 2 of the
    // card after ENDUOWRM.
    Bytes rep = reply({{DSS_OBJECT, CP_SQLCARD, fixture("update3.hex")},
                       {DSS_REPLY, CP_ENDUOWRM, item(CP_SVRCOD, hex("0004"))},
                       {DSS_OBJECT, CP_SQLCARD, sqlcard(0, "     ", 2)}});
    int rc = 0;
    run(rep, [&] { return execute_im(stmt, t, 0, 0); }, &rc);
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(stmt->state->row_count_valid, 1);
    EXPECT_EQ(stmt->state->row_count, 5);
}

// A parameter array goes in one chain: an EXCSQLSTT and its SQLDTA per row
// (an ignored row is left out), each with its own correlation id; the
// reply's SQLCARDs are matched to the rows by that id, a failed row is
// marked in the status array and the other rows' counts are summed.
TEST_F(Flows, ParameterArrayRowsShareOneChain) {
    TextValue* t = text("INSERT INTO T VALUES (?)");
    // With autocommit off, no commit DSS is appended, so the chain ends with the last row's
    // SQLDTA, as the expected list shows.
    w.conn->attrs.autocommit = SQL_AUTOCOMMIT_OFF;
    SQLINTEGER ids[4] = {1, 2, 3, 4};
    SQLUSMALLINT ops[4] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
    // The preset 99 shows whether the flow wrote every status entry, including the ignored row's.
    SQLUSMALLINT status[4] = {99, 99, 99, 99};
    stmt->apd->array_size = 4;
    stmt->apd->array_status_ptr = ops;
    stmt->ipd->array_status_ptr = status;
    ASSERT_EQ(drda_bind_parameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    // Correlation 1 answers the prepare. Rows 0, 2 and 3 get ids 2, 3 and 4 because row 1 is
    // ignored. The error card on id 3 therefore belongs to row 2.
    Bytes rep = dss(DSS_OBJECT, 1, item(CP_SQLCARD, NULL_SQLCARD), true) +
                dss(DSS_OBJECT, 2, item(CP_SQLCARD, sqlcard(0, "     ", 1)), true) +
                dss(DSS_OBJECT, 3, item(CP_SQLCARD, fixture("err_23505.hex")), true) +
                dss(DSS_OBJECT, 4, item(CP_SQLCARD, sqlcard(0, "     ", 1)), false);
    int rc = 0;
    Bytes sent = run(rep, [&] { return prepare_and_execute(stmt, t, 0, 0); }, &rc);
    // The commands and objects of the chain: (correlation, codepoint).
    std::vector<std::pair<int, int>> chain;
    // For each DSS, bytes 0-1 are its length, 4-5 its correlation and 8-9 the codepoint of its
    // first item. The bound stops before a DSS too short to hold them.
    for (size_t at = 0; at + 10 <= sent.size();) {
        size_t len = static_cast<size_t>(sent[at] << 8 | sent[at + 1]);
        chain.push_back({sent[at + 4] << 8 | sent[at + 5], sent[at + 8] << 8 | sent[at + 9]});
        at += len;
    }
    const std::vector<std::pair<int, int>> want = {{1, CP_PRPSQLSTT}, {1, CP_SQLSTT}, {2, CP_EXCSQLSTT},
                                                   {2, CP_SQLDTA},    {3, CP_EXCSQLSTT}, {3, CP_SQLDTA},
                                                   {4, CP_EXCSQLSTT}, {4, CP_SQLDTA}};
    EXPECT_EQ(chain, want);
    // Mixed outcomes give SQL_SUCCESS_WITH_INFO: one row failed while two succeeded.
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(status[2], SQL_PARAM_ERROR);
    EXPECT_EQ(status[3], SQL_PARAM_SUCCESS);
    // Only the two successful rows count, each reporting 1.
    EXPECT_EQ(stmt->state->row_count, 2);
    std::vector<Diag> d = diags(stmt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "23505");
}

TEST_F(Flows, ServerErrorAndDdmErrorReplies) {
    TextValue* t = text("VALUES 1/0");
    // With a manual transaction, in_unit_of_work shows whether a reply ended it.
    w.conn->attrs.autocommit = SQL_AUTOCOMMIT_OFF;
    // Derby ends a failed query with ABNUOWRM also when only the statement
    // failed (SQLCODE -20001): the transaction stays open, and the server's
    // condition is the only record.
    Bytes rep = reply({{DSS_REPLY, CP_ABNUOWRM, item(CP_SVRCOD, hex("0008"))},
                       {DSS_OBJECT, CP_SQLCARD, fixture("err_22012.hex")}});
    int rc = 0;
    run(rep, [&] { return execute_im(stmt, t, 0, 0); }, &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    std::vector<Diag> d = diags(stmt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "22012");
    EXPECT_EQ(w.conn->in_unit_of_work, 1);

    // A transaction-severity condition (a deadlock, a lock timeout) was
    // rolled back: the unit of work is over.
    drda_clear_errors(stmt);
    rep = reply({{DSS_REPLY, CP_ABNUOWRM, item(CP_SVRCOD, hex("0008"))},
                 {DSS_OBJECT, CP_SQLCARD, sqlcard(-30001, "40XL1", 0)}});
    run(rep, [&] { return execute_im(stmt, t, 0, 0); }, &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    d = diags(stmt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "40XL1");
    EXPECT_EQ(w.conn->in_unit_of_work, 0);

    // Without an SQLCA of its own the reply message is the record, and the
    // unit of work counts as ended.
    drda_clear_errors(stmt);
    // The previous sub-case left this at 0, so it is set again to show that ABNUOWRM alone clears
    // it.
    w.conn->in_unit_of_work = 1;
    rep = reply({{DSS_REPLY, CP_ABNUOWRM, item(CP_SVRCOD, hex("0008"))}});
    run(rep, [&] { return execute_im(stmt, t, 0, 0); }, &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    d = diags(stmt);
    // Other records may come before the reply-message record; the last one is checked.
    ASSERT_GE(d.size(), 1u);
    EXPECT_NE(d.back().message.find("Abnormal End Unit of Work"), std::string::npos);
    EXPECT_EQ(w.conn->in_unit_of_work, 0);

    // A plain statement error leaves a manual transaction open.
    drda_clear_errors(stmt);
    rep = reply({{DSS_REPLY, CP_SQLERRRM, item(CP_SVRCOD, hex("0008"))},
                 {DSS_OBJECT, CP_SQLCARD, fixture("err_42X05.hex")}});
    run(rep, [&] { return execute_im(stmt, t, 0, 0); }, &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(w.conn->in_unit_of_work, 1);

    // PRCCNVRM names its reason.
    drda_clear_errors(stmt);
    // The reason code item selects the message text checked below.
    rep = reply({{DSS_REPLY, CP_PRCCNVRM, item(CP_SVRCOD, hex("0008")) + item(CP_PRCCNVCD, hex("02"))}});
    run(rep, [&] { return execute_im(stmt, t, 0, 0); }, &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    d = diags(stmt);
    ASSERT_FALSE(d.empty());
    EXPECT_NE(d[0].message.find("Conversational Protocol Error: Multiple DSSs sent without chaining"),
              std::string::npos);

    // An unknown reply message stops processing.
    drda_clear_errors(stmt);
    // CMDCMPRM is not a reply this flow accepts, and it is reported with the same message as a
    // missing reply.
    rep = reply({{DSS_REPLY, CP_CMDCMPRM, item(CP_SVRCOD, hex("0000"))}});
    run(rep, [&] { return execute_im(stmt, t, 0, 0); }, &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    d = diags(stmt);
    ASSERT_FALSE(d.empty());
    EXPECT_NE(d[0].message.find("unexpected command (dss not returned)"), std::string::npos);
}

TEST_F(Flows, NoReplyIsReported) {
    TextValue* t = text("DELETE FROM T");
    // With the input closed, no reply can be read at all.
    w.end_stream();
    int rc = execute_im(stmt, t, 0, 0);
    EXPECT_EQ(rc, SQL_ERROR);
    std::vector<Diag> d = diags(stmt);
    ASSERT_FALSE(d.empty());
    EXPECT_NE(d.back().message.find("unexpected command (dss not returned)"), std::string::npos);
}

// An open reply with two QRYDTA objects: the rows of both stay available,
// and the query instance and cursor attributes are taken over.
TEST_F(Flows, EveryQrydtaOfAReplyIsKept) {
    TextValue* t = text("SELECT 1");
    // One implicit column and the described flag stand in for a describe, so this reply carries
    // rows without column descriptions.
    ASSERT_TRUE(grow_records(stmt->implicit_ird, 1));
    stmt->state->described = 1;
    Bytes opnqryrm = item(CP_SVRCOD, hex("0000")) + item(CP_QRYPRCTYP, hex("2417")) +
                     item(CP_QRYATTUPD, hex("04")) + item(CP_QRYINSID, QRYINSID);
    Bytes rep = reply({{DSS_REPLY, CP_OPNQRYRM, opnqryrm},
                       {DSS_OBJECT, CP_QRYDTA, hex("FF00 AA")},
                       {DSS_OBJECT, CP_QRYDTA, hex("FF00 BB CC")}});
    int rc = 0;
    run(rep, [&] { return prepare_and_execute_rs(stmt, t, 0, 0); }, &rc);
    // QRYATTUPD 4 on a read-only request: attribute changed, 01S02.
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(stmt->attrs.concurrency, SQL_CONCUR_VALUES);
    EXPECT_EQ(stmt->query_open, 1);
    EXPECT_EQ(Bytes(stmt->state->qryinsid, stmt->state->qryinsid + 8), QRYINSID);
    const query_data_block& b = stmt->state->rows.block;
    EXPECT_TRUE(b.active);
    // Both payloads stay in the block: 3 bytes (FF00 AA) plus 4 bytes (FF00 BB CC) give 7 unread.
    EXPECT_EQ(b.unread(), 7u);
}

// A CALL with two result sets: the first becomes current, the second waits
// with its own rows and package name.
TEST_F(Flows, ProcedureResultSetsKeepTheirOwnRows) {
    ASSERT_NE(text("CALL P(1)"), nullptr);
    ASSERT_EQ(stmt->stmt_kind, STMT_CALL);
    // Package names are listed in result-set order: AAAA for the first set, BBBB for the second.
    Bytes pkgsnlst = item(CP_PKGNAMCSN, hex("AAAA")) + item(CP_PKGNAMCSN, hex("BBBB"));
    Bytes cinrd = fixture("sqlcinrd.hex");
    // Each open reply carries its protocol type and its own query instance id.
    auto open = [](const char* id) { return item(CP_QRYPRCTYP, hex("2417")) + item(CP_QRYINSID, hex(id)); };
    // After RSLSETRM, each result set comes as an open reply, column descriptions and rows, and
    // one SQLCARD closes the CALL's reply.
    Bytes rep = reply({{DSS_REPLY, CP_RSLSETRM, item(CP_SVRCOD, hex("0000")) + item(CP_PKGSNLST, pkgsnlst)},
                       {DSS_OBJECT, CP_OPNQRYRM, open("1111111111111111")},
                       {DSS_OBJECT, CP_SQLCINRD, cinrd},
                       {DSS_OBJECT, CP_QRYDTA, hex("FF00 01")},
                       {DSS_OBJECT, CP_OPNQRYRM, open("2222222222222222")},
                       {DSS_OBJECT, CP_SQLCINRD, cinrd},
                       {DSS_OBJECT, CP_QRYDTA, hex("FF00 02 03")},
                       {DSS_OBJECT, CP_SQLCARD, NULL_SQLCARD}});
    int rc = 0;
    run(rep, [&] { return execute_stmt(stmt, 0, 0); }, &rc);
    EXPECT_GE(rc, 0) << (diags(stmt).empty() ? "" : diags(stmt).back().message);
    StatementState* st = stmt->state;
    EXPECT_EQ(Bytes(st->qryinsid, st->qryinsid + 8), hex("1111111111111111"));
    EXPECT_GT(stmt->ird->count, 0);
    // The current block holds the first set's payload FF00 01, 3 bytes.
    EXPECT_EQ(st->rows.block.size, 3);
    // The first set's package name becomes the active one used for its later commands.
    EXPECT_EQ(stmt->section_info.use_active, 1);
    EXPECT_EQ(Bytes(stmt->section_info.active_package_name, stmt->section_info.active_package_name + 2), hex("AAAA"));
    // Only the second set waits; the first is already current.
    ASSERT_EQ(st->result_sets.size(), 1u);
    ResultSetEntry* second = st->result_sets[0];
    EXPECT_EQ(Bytes(second->pkgnamcsn, second->pkgnamcsn + second->pkgnamcsn_len), hex("BBBB"));
    ASSERT_EQ(second->qrydta.size(), 1u);
    EXPECT_EQ(second->qrydta[0], hex("FF00 02 03"));

    // The next one becomes current with its rows and package name.
    ASSERT_EQ(extract_next_resultset(stmt), 0);
    EXPECT_EQ(Bytes(st->qryinsid, st->qryinsid + 8), hex("2222222222222222"));
    // The block is replaced by the second set's 4-byte payload FF00 02 03.
    EXPECT_EQ(st->rows.block.size, 4);
    EXPECT_EQ(Bytes(stmt->section_info.active_package_name, stmt->section_info.active_package_name + 2), hex("BBBB"));
}

TEST_F(Flows, AsynchronousExecutionPollsUntilTheReplyArrives) {
    TextValue* t = text("DELETE FROM T");
    stmt->attrs.async_enable = SQL_ASYNC_ENABLE_ON;
    // The first call sends the chain and returns at once, recording which API call is in progress.
    int rc = execute_im(stmt, t, 0, SQL_API_SQLEXECDIRECT);
    EXPECT_EQ(rc, SQL_STILL_EXECUTING);
    EXPECT_EQ(stmt->async_op, SQL_API_SQLEXECDIRECT);
    Bytes sent = w.drain();
    EXPECT_FALSE(sent.empty());
    // Called again before the reply: nothing is sent again.
    EXPECT_EQ(execute_im(stmt, t, 0, SQL_API_SQLEXECDIRECT), SQL_STILL_EXECUTING);
    EXPECT_TRUE(w.drain().empty());
    w.feed(reply({{DSS_OBJECT, CP_SQLCARD, sqlcard(0, "     ", 1)}}));
    // Once the reply is there, the same call completes and clears both the pending API and the
    // engine phase.
    EXPECT_EQ(execute_im(stmt, t, 0, SQL_API_SQLEXECDIRECT), SQL_SUCCESS);
    EXPECT_EQ(stmt->async_op, 0);
    EXPECT_EQ(stmt->state->engine_phase, PHASE_NONE);
}

TEST_F(Flows, ScrollRefusalIsRetriedForwardOnly) {
    TextValue* t = text("SELECT 1");
    stmt->attrs.cursor_type = SQL_CURSOR_STATIC;
    Bytes refused = reply({{DSS_REPLY, CP_OPNQFLRM, item(CP_SVRCOD, hex("0008"))},
                           {DSS_OBJECT, CP_SQLCARD, sqlcard(-270, "42997", 0)}});
    // Both replies are queued before the call, so the refused open and the forward-only retry run
    // within one call.
    w.feed(refused);
    w.feed(CANNED);
    int rc = prepare_and_execute_rs(stmt, t, 0, 0);
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(stmt->attrs.cursor_type, SQL_CURSOR_FORWARD_ONLY);
    std::vector<Diag> d = diags(stmt);
    // The refusal's 42997 is not kept as a record; only the 01S02 warning for the changed cursor
    // type remains.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "01S02");
    std::string sent;
    for (unsigned char c : w.drain()) sent += static_cast<char>(c);
    // Two chains: the second asks for a forward-only cursor.
    size_t first = sent.find("SCROLL INSENSITIVE WITH HOLD ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(sent.find("SCROLL", first + 1), std::string::npos);
    EXPECT_NE(sent.find("\x0A" "WITH HOLD \xFF", first), std::string::npos);
}

TEST_F(Flows, UnboundMarkersFailWith07002) {
    text("INSERT INTO T VALUES (?)");
    // The marker has no binding, so the check fails and records a single 07002.
    EXPECT_FALSE(drda_check_params(stmt, false));
    std::vector<Diag> d = diags(stmt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "07002");
}

TEST_F(Flows, CommitEvaluatesItsReply) {
    w.conn->in_unit_of_work = 1;
    w.feed(reply({{DSS_REPLY, CP_ENDUOWRM, item(CP_SVRCOD, hex("0004"))}, {DSS_OBJECT, CP_SQLCARD, NULL_SQLCARD}}));
    // ENDUOWRM with a null card is a successful commit and ends the unit of work.
    EXPECT_EQ(commit_query(w.conn, 0), 0);
    EXPECT_EQ(w.conn->in_unit_of_work, 0);
    // The first commit's bytes are discarded so they do not mix with the second exchange.
    w.drain();
    w.conn->in_unit_of_work = 1;
    w.feed(reply({{DSS_OBJECT, CP_SQLCARD, fixture("err_23505.hex")}}));
    // An error card makes the commit return -1 and keeps the unit of work open. The record goes to
    // the connection, not to a statement.
    EXPECT_EQ(commit_query(w.conn, 0), -1);
    EXPECT_EQ(w.conn->in_unit_of_work, 1);
    std::vector<Diag> d = diags(w.conn);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back().state, "23505");
}

}  // namespace
