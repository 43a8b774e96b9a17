// Fetch and cursor continuation against a scripted peer on a socketpair:
// the CNTQRY commands (byte fixtures), the scroll positioning table, the
// row-count search, the end of a query under autocommit, the bound-buffer
// address rules, and rowsets over real Derby query blocks.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../fixtures/ddm/wire_test_util.h"
#include "engine/descriptor.h"
#include "engine/cursor.h"
#include "drda/dss.h"
#include "engine/exec.h"
#include "engine/fetch.h"
#include "drda/sqlca.h"
#include "engine/describe.h"

namespace {

// The next row of the statement's held data (the row's SQLCA is dropped).
int decode(DrdaStatement* stmt, RowData* rows) { return drda_fetch_row_from_data(stmt, rows); }

// Writes the low 16 bits of v big-endian, so 0x0125 becomes {0x01, 0x25}.
Bytes be16(size_t v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }
Bytes be32(uint32_t v) {
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v)};
}
// The length counts the 4-byte header, so 2 bytes of data give a length of 6.
Bytes item(uint16_t cp, const Bytes& data) { return be16(data.size() + 4) + be16(cp) + data; }
// The header is 6 bytes: the total length, DSS_MAGIC, the type with 0x40 set when another DSS
// follows in the chain, and the correlation as a zero byte then its low byte. For example, a
// 10-byte object gives a length of 16.
Bytes dss(int type, int corr, const Bytes& obj, bool more) {
    Bytes d = {DSS_MAGIC, static_cast<unsigned char>(type | (more ? 0x40 : 0)), 0, static_cast<unsigned char>(corr)};
    return be16(d.size() + obj.size() + 2) + d + obj;
}
struct ReplyItem {
    int type;
    uint16_t cp;
    Bytes data;
    int corr = 1;
};
// Every item except the last is marked as chained to the next, so one call builds a whole reply
// chain.
Bytes reply(const std::vector<ReplyItem>& items) {
    Bytes out;
    for (size_t i = 0; i < items.size(); ++i)
        out = out + dss(items[i].type, items[i].corr, item(items[i].cp, items[i].data), i + 1 < items.size());
    return out;
}

// An SQLCA from its indicator byte on, with SQLERRD(1) and SQLERRD(2).
Bytes sqlca(int32_t code, const char* state, uint32_t errd1 = 0, uint32_t errd2 = 0) {
    Bytes b = Bytes{0x00} + be32(static_cast<uint32_t>(code));
    for (int i = 0; i < 5; ++i) b.push_back(static_cast<unsigned char>(state[i]));
    for (char c : std::string("CSS10140")) b.push_back(static_cast<unsigned char>(c));
    b = b + Bytes{0x00} + be32(errd1) + be32(errd2);
    for (int i = 0; i < 4; ++i) b = b + be32(0);
    for (int i = 0; i < 11; ++i) b.push_back(0x20);
    return b + hex("0000 0000 0000 FF");
}
const Bytes NULL_SQLCARD = {0xFF};

// Rows of one INTEGER column: no SQLCA, data group, the value.
Bytes int_rows(int first, int count) {
    Bytes b;
    for (int i = 0; i < count; ++i) b = b + Bytes{0xFF, 0x00} + be32(static_cast<uint32_t>(first + i));
    return b;
}
// The end-of-data SQLCA row Derby writes after the last row.
Bytes end_of_data() { return sqlca(100, "02000") + Bytes{0xFF}; }

// Reads rows/<name>.hex through hex_fixture.
Bytes row_fixture(const std::string& name) { return hex_fixture("rows/" + name + ".hex"); }

// The DSSs of what the driver sent: (codepoint, correlation, parameters).
struct Sent {
    uint16_t cp;
    int corr;
    std::vector<std::pair<uint16_t, Bytes>> params;
    // Returns the first parameter with that codepoint, or null when there is none.
    const Bytes* find(uint16_t c) const {
        for (const auto& p : params)
            if (p.first == c) return &p.second;
        return nullptr;
    }
};
// Steps through the DSSs using the length in each one's first two bytes. The correlation is read
// from bytes 4-5, the object length from 6-7 and the codepoint from 8-9. A request DSS is split
// into parameters, stopping at a length below 4. Any other DSS, such as OUTOVR, keeps its whole
// body as one parameter under its own codepoint.
std::vector<Sent> parse_sent(const Bytes& b) {
    std::vector<Sent> out;
    size_t pos = 0;
    while (pos + 10 <= b.size()) {
        size_t len = (b[pos] << 8) | b[pos + 1];
        Sent s;
        s.corr = (b[pos + 4] << 8) | b[pos + 5];
        size_t ll = (b[pos + 6] << 8) | b[pos + 7];
        s.cp = static_cast<uint16_t>((b[pos + 8] << 8) | b[pos + 9]);
        if ((b[pos + 3] & 0x0F) == DSS_REQUEST) {
            size_t p = pos + 10, end = pos + 6 + ll;
            while (p + 4 <= end) {
                size_t pl = (b[p] << 8) | b[p + 1];
                if (pl < 4) break;
                s.params.push_back({static_cast<uint16_t>((b[p + 2] << 8) | b[p + 3]),
                                    Bytes(b.begin() + p + 4, b.begin() + p + pl)});
                p += pl;
            }
        } else {
            s.params.push_back({s.cp, Bytes(b.begin() + pos + 10, b.begin() + pos + 6 + ll)});
        }
        out.push_back(std::move(s));
        pos += len;
    }
    return out;
}
// Reads any number of bytes big-endian, so an 8-byte QRYROWNBR gives the row number.
int64_t be64(const Bytes& b) {
    int64_t v = 0;
    for (unsigned char c : b) v = (v << 8) | c;
    return v;
}

// Matches the value SetUp copies into the statement state, so each CNTQRY must echo it.
const Bytes QRYINSID = hex("0102030405060708");
const std::string PK = "0008 2113 504B4731";  // PKGNAMCSN "PKG1"

class FetchTest : public ::testing::Test {
protected:
    WirePair w;
    DrdaStatement* stmt = nullptr;
    StatementState* st = nullptr;

    // The statement is set up as if a query were already open: connected, package PKG1, a known
    // QRYINSID, and not ended. The CNTQRY fixtures below depend on each of these values.
    void SetUp() override {
        w.conn->connected = 1;
        stmt = drda_alloc_stmt(w.conn);
        ASSERT_NE(stmt, nullptr);
        memcpy(stmt->section_info.package_name, "PKG1", 4);
        stmt->section_info.package_name_len = 4;
        stmt->section_info.use_active = 0;
        st = drda_state(stmt);
        ASSERT_NE(st, nullptr);
        memcpy(st->qryinsid, QRYINSID.data(), 8);
        stmt->query_open = 1;
        st->query_ended = 0;
    }

    // One nullable or not INTEGER column, or the columns given.
    void columns(const std::vector<int32_t>& types) {
        // The IRD is emptied and then regrown, so a loop can change the column set. Every column
        // gets a server length of 4 and SQL_INTEGER, whatever its server type.
        shrink_records(stmt->ird, 0);
        ASSERT_TRUE(grow_records(stmt->ird, static_cast<int32_t>(types.size())));
        for (size_t i = 0; i < types.size(); ++i) {
            DescRecord& r = stmt->ird->records[i];
            r.server_type = types[i];
            r.server_length = 4;
            r.concise_type = SQL_INTEGER;
        }
        stmt->ird->count = static_cast<int32_t>(types.size());
    }
    void scrollable() {
        // A static cursor makes the driver take the scroll path.
        stmt->attrs.cursor_type = SQL_CURSOR_STATIC;
        columns({496});
    }
    Bytes run(const Bytes& rep, const std::function<int()>& flow, int* rc) {
        // The reply is queued before the call because the driver reads it synchronously. Only then
        // is what it sent drained.
        w.feed(rep);
        *rc = flow();
        return w.drain();
    }
    std::string first_state() {
        // Returns the state of the last diagnostic record, or "" when there is none.
        auto d = diags(stmt);
        return d.empty() ? "" : d.back().state;
    }
};

// ---- CNTQRY commands ----------------------------------------------------------------

TEST_F(FetchTest, ContinueQuerySendsOneCntqryAndStopsAfterTheEnd) {
    columns({496});
    // Autocommit is off, so reaching the end sends no commit.
    w.conn->attrs.autocommit = SQL_AUTOCOMMIT_OFF;
    const Bytes rep = reply({{DSS_OBJECT, CP_QRYDTA, int_rows(7, 2)},
                             {DSS_REPLY, CP_ENDQRYRM, hex("0006 1149 0004")},
                             {DSS_OBJECT, CP_SQLCARD, sqlca(100, "02000")}});
    int rc = -9;
    Bytes sent = run(rep, [&] { return continue_query(stmt); }, &rc);
    EXPECT_EQ(0, rc);
    const std::string cntqry = "002B D001 0001 0025 2006 " + PK + " 0008 2114 00007FFF 000C 215B 0102030405060708 0005 2148 02";
    EXPECT_EQ(hex(cntqry), sent);
    // ENDQRYRM marks the query ended, and continued records that a CNTQRY was sent.
    EXPECT_EQ(1, st->query_ended);
    EXPECT_EQ(1, st->continued);
    // The rows that came with the end are still there.
    ASSERT_EQ(0, decode(stmt, &st->rows));
    EXPECT_EQ(7, st->rows.block.current_row.column(1)->v.i32);
    ASSERT_EQ(0, decode(stmt, &st->rows));
    EXPECT_EQ(100, decode(stmt, &st->rows));
    // Ended: no traffic.
    sent = run({}, [&] { return continue_query(stmt); }, &rc);
    EXPECT_EQ(SQL_NO_DATA, rc);
    EXPECT_TRUE(sent.empty());
}

TEST_F(FetchTest, EndOfQueryUnderAutocommitCommits) {
    columns({496});
    w.conn->attrs.autocommit = SQL_AUTOCOMMIT_ON;
    w.conn->in_unit_of_work = 1;
    // Both replies are queued up front: one for the CNTQRY and one for the RDBCMM that autocommit
    // sends after the end.
    const Bytes rep = reply({{DSS_REPLY, CP_ENDQRYRM, hex("0006 1149 0004")},
                             {DSS_OBJECT, CP_SQLCARD, sqlca(100, "02000")}}) +
                      reply({{DSS_REPLY, CP_ENDUOWRM, hex("0006 1149 0004")}, {DSS_OBJECT, CP_SQLCARD, NULL_SQLCARD}});
    int rc = -9;
    Bytes sent = run(rep, [&] { return continue_query(stmt); }, &rc);
    EXPECT_EQ(SQL_NO_DATA, rc);
    auto cmds = parse_sent(sent);
    ASSERT_EQ(2u, cmds.size());
    EXPECT_EQ(CP_CNTQRY, cmds[0].cp);
    EXPECT_EQ(CP_RDBCMM, cmds[1].cp);
    // The commit clears the unit-of-work flag.
    EXPECT_EQ(0, w.conn->in_unit_of_work);
}

TEST_F(FetchTest, ContinuationReplyErrors) {
    struct Case {
        const char* name;
        Bytes rep;
        const char* state;
    };
    const std::vector<Case> cases = {
        {"query not open", reply({{DSS_REPLY, CP_QRYNOPRM, hex("0006 1149 0008")}}), "HY000"},
        {"unexpected reply", reply({{DSS_REPLY, CP_ACCRDBRM, hex("0006 1149 0000")}}), "HY000"},
        {"QRYDTA without data", reply({{DSS_OBJECT, CP_QRYDTA, {}}}), "HY000"},
        {"server error", reply({{DSS_OBJECT, CP_SQLCARD, sqlca(-1, "42X05")}}), "42X05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets the columns, the errors and query_ended, so every case sends its own
        // CNTQRY.
        columns({496});
        drda_clear_errors(stmt);
        st->query_ended = 0;
        int rc = 0;
        run(c.rep, [&] { return continue_query(stmt); }, &rc);
        // Every malformed or failing reply yields -1. The state comes from the server's SQLCA when
        // there is one, and is HY000 otherwise.
        EXPECT_EQ(-1, rc);
        EXPECT_EQ(c.state, first_state());
    }
}

TEST_F(FetchTest, OutovrAsksForLocatorsOfLobColumns) {
    columns({497, 409, 404, 413});
    std::vector<unsigned char> b;
    ASSERT_TRUE(drda_build_outovr(stmt->ird, &b));
    EXPECT_EQ(hex("0F 76D0 000000 1B0004 180004 1D0004 0971E054 0001D00001 0671F0E00000"), Bytes(b.begin(), b.end()));
    columns({497, 449});
    // For these two server types no OUTOVR can be built.
    EXPECT_FALSE(drda_build_outovr(stmt->ird, &b));
    // More columns than the one-byte length can describe.
    columns(std::vector<int32_t>(85, 409));
    EXPECT_FALSE(drda_build_outovr(stmt->ird, &b));
    // The first CNTQRY of a LOB query carries the OUTOVR and switches the
    // rows to locators; the next one carries none.
    columns({409});
    // After the first continuation a second DSS, the OUTOVR, follows the CNTQRY, and the rows
    // switch to locators. The next continuation sends the CNTQRY alone.
    int rc = 0;
    Bytes sent = run(reply({{DSS_OBJECT, CP_SQLCARD, NULL_SQLCARD}}), [&] { return continue_query(stmt); }, &rc);
    auto cmds = parse_sent(sent);
    ASSERT_EQ(2u, cmds.size());
    EXPECT_EQ(CP_OUTOVR, cmds[1].cp);
    EXPECT_EQ(1, st->locator_mode);
    sent = run(reply({{DSS_OBJECT, CP_SQLCARD, NULL_SQLCARD}}), [&] { return continue_query(stmt); }, &rc);
    EXPECT_EQ(1u, parse_sent(sent).size());
}

// ---- Scroll positioning ------------------------------------------------------------------

struct PositionCase {
    const char* name;
    // state before
    int before_start, after_end;
    int64_t cur_rowset_start, drda_row_number, last_row_number;
    int orientation;
    int64_t offset, rowset;
    // expected: the requested first row (0: nothing sent) and the result
    int64_t row;
    int rc;
    const char* state;
};

TEST_F(FetchTest, ScrollPositioningRequestsTheRowOfTheTable) {
    // Worked rows: LAST with 25 rows and a rowset of 10 asks for 25-10+1=16. ABSOLUTE -5 asks for
    // 25-5+1=21. PRIOR from 5 would start at -5, so it is clamped to 1 with rc 1 and 01S06.
    // RELATIVE -2 after the end asks for 25+1-2=24.
    const std::vector<PositionCase> cases = {
        {"NEXT fresh", 1, 0, 0, 0, 0, SQL_FETCH_NEXT, 0, 10, 1, 0, ""},
        {"NEXT after first rowset", 0, 0, 1, 1, 0, SQL_FETCH_NEXT, 0, 10, 11, 0, ""},
        {"NEXT after end", 0, 1, -1, 31, 25, SQL_FETCH_NEXT, 0, 10, 0, 100, ""},
        {"FIRST", 0, 0, 11, 11, 0, SQL_FETCH_FIRST, 0, 10, 1, 0, ""},
        {"LAST known", 0, 0, 1, 1, 25, SQL_FETCH_LAST, 0, 10, 16, 0, ""},
        {"LAST fewer rows than a rowset", 0, 0, 1, 1, 4, SQL_FETCH_LAST, 0, 10, 1, 0, ""},
        {"PRIOR on the first rowset", 0, 0, 1, 1, 0, SQL_FETCH_PRIOR, 0, 10, 0, 100, ""},
        {"PRIOR before start", 1, 0, -1, 0, 0, SQL_FETCH_PRIOR, 0, 10, 0, 100, ""},
        {"PRIOR", 0, 0, 21, 21, 0, SQL_FETCH_PRIOR, 0, 10, 11, 0, ""},
        {"PRIOR near the start", 0, 0, 5, 5, 0, SQL_FETCH_PRIOR, 0, 10, 1, 1, "01S06"},
        {"PRIOR after end", 0, 1, -1, 31, 25, SQL_FETCH_PRIOR, 0, 10, 16, 0, ""},
        {"ABSOLUTE positive", 1, 0, -1, 0, 0, SQL_FETCH_ABSOLUTE, 7, 10, 7, 0, ""},
        {"ABSOLUTE 0", 0, 0, 11, 11, 0, SQL_FETCH_ABSOLUTE, 0, 10, 1, 0, ""},
        {"ABSOLUTE negative", 0, 0, 1, 1, 25, SQL_FETCH_ABSOLUTE, -5, 10, 21, 0, ""},
        {"ABSOLUTE before the first row", 0, 0, 1, 1, 25, SQL_FETCH_ABSOLUTE, -30, 1, 1, 1, "01S06"},
        {"ABSOLUTE partly before the first row", 0, 0, 1, 1, 25, SQL_FETCH_ABSOLUTE, -30, 10, 1, 1, "01S06"},
        {"RELATIVE forward", 0, 0, 3, 3, 0, SQL_FETCH_RELATIVE, 5, 10, 8, 0, ""},
        {"RELATIVE back", 0, 0, 8, 8, 0, SQL_FETCH_RELATIVE, -3, 10, 5, 0, ""},
        {"RELATIVE before the start", 0, 0, 3, 3, 0, SQL_FETCH_RELATIVE, -3, 10, 0, 100, ""},
        {"RELATIVE from before the start", 1, 0, -1, 0, 0, SQL_FETCH_RELATIVE, 4, 10, 4, 0, ""},
        {"RELATIVE back from after the end", 0, 1, -1, 31, 25, SQL_FETCH_RELATIVE, -2, 1, 24, 0, ""},
        {"BOOKMARK without bookmarks", 0, 0, 1, 1, 0, SQL_FETCH_BOOKMARK, 0, 1, 0, -1, "HY106"},
    };
    scrollable();
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.name);
        drda_clear_errors(stmt);
        st->query_ended = 0;
        st->before_start = c.before_start;
        st->after_end = c.after_end;
        st->cur_rowset_start = c.cur_rowset_start;
        st->drda_row_number = c.drda_row_number;
        st->last_row_number = c.last_row_number;
        // A one-row reply is queued only when a request is expected.
        Bytes rep = c.row ? reply({{DSS_OBJECT, CP_QRYDTA, int_rows(static_cast<int>(c.row), 1)}}) : Bytes{};
        int rc = -9;
        Bytes sent = run(rep, [&] { return continue_query_scroll(stmt, c.orientation, c.offset, c.rowset); }, &rc);
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(std::string(c.state), first_state());
        auto cmds = parse_sent(sent);
        if (!c.row) {
            EXPECT_TRUE(cmds.empty());
            continue;
        }
        ASSERT_EQ(1u, cmds.size());
        const Sent& s = cmds[0];
        EXPECT_EQ(CP_CNTQRY, s.cp);
        ASSERT_NE(nullptr, s.find(CP_QRYROWNBR));
        EXPECT_EQ(c.row, be64(*s.find(CP_QRYROWNBR)));
        EXPECT_EQ(c.row, st->drda_row_number);
        EXPECT_EQ(c.rowset, be64(*s.find(CP_QRYROWSET)));
        // The fixed scroll parameters must come with every positioned CNTQRY, along with the
        // query's QRYINSID.
        EXPECT_EQ(hex("02"), *s.find(CP_QRYSCRORN));
        EXPECT_EQ(hex("F1"), *s.find(CP_QRYBLKRST));
        EXPECT_EQ(hex("FFFF"), *s.find(CP_MAXBLKEXT));
        EXPECT_EQ(hex("02"), *s.find(CP_RTNEXTDTA));
        EXPECT_EQ(QRYINSID, *s.find(CP_QRYINSID));
        // The stored rows are numbered from the requested row (bookmarks).
        ASSERT_EQ(0, decode(stmt, &st->rows));
        EXPECT_EQ(c.row, st->rows.block.current_row.bookmark.v.i64);
    }
}

TEST_F(FetchTest, LastFindsTheRowCountFirst) {
    // The row count is unknown, so LAST first asks for it and only then requests row 16.
    scrollable();
    // The row count arrives in the SQLCA of the positioning: 64 bits over
    // SQLERRD(1) (high) and SQLERRD(2) (low).
    const Bytes count = reply({{DSS_OBJECT, CP_QRYDTA, sqlca(0, "00000", 0, 25) + Bytes{0xFF}},
                               {DSS_OBJECT, CP_QRYDTA, sqlca(100, "02000", 0, 25) + Bytes{0xFF}, 2}});
    const Bytes rows = reply({{DSS_OBJECT, CP_QRYDTA, int_rows(16, 10)}});
    int rc = -9;
    // Both count replies are queued together with the rows, because the count request goes out as
    // one chain of two CNTQRYs.
    Bytes sent = run(count + rows, [&] { return continue_query_scroll(stmt, SQL_FETCH_LAST, 0, 10); }, &rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(25, st->last_row_number);
    const std::string first =
        "0043 D041 0001 003D 2006 " + PK +
        " 0008 2114 00007FFF 0006 2141 FFFF 000C 215B 0102030405060708 0008 2156 00000001 0005 2148 02 0005 2152 03"
        " 0005 2154 F1";
    const std::string second =
        "0054 D001 0002 004E 2006 " + PK +
        " 0008 2114 00007FFF 0006 2141 FFFF 000C 215B 0102030405060708 0008 2156 00000001 0005 2148 02 0005 2152 02"
        " 000C 213D 0000000000000000 0005 2154 F1 0005 2155 F0";
    const Bytes chain = hex(first + second);
    ASSERT_GE(sent.size(), chain.size());
    EXPECT_EQ(chain, Bytes(sent.begin(), sent.begin() + chain.size()));
    auto cmds = parse_sent(sent);
    ASSERT_EQ(3u, cmds.size());
    // The third command asks for 25-10+1=16.
    EXPECT_EQ(16, be64(*cmds[2].find(CP_QRYROWNBR)));

    st->last_row_number = 0;
    // find_last_row_number combines SQLERRD(1)=1 and SQLERRD(2)=5 into 2^32+5 = 4294967301.
    run(reply({{DSS_OBJECT, CP_QRYDTA, sqlca(0, "00000", 1, 5) + Bytes{0xFF}}}), [&] { return find_last_row_number(stmt); },
        &rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ((int64_t{1} << 32) + 5, st->last_row_number);
}

TEST_F(FetchTest, BookmarkPositioning) {
    scrollable();
    stmt->attrs.use_bookmarks = SQL_UB_VARIABLE;
    stmt->attrs.fetch_bookmark_ptr = nullptr;
    int rc = 0;
    // Without a bookmark pointer the fetch fails with HY111 before anything is sent.
    Bytes sent = run({}, [&] { return continue_query_scroll(stmt, SQL_FETCH_BOOKMARK, 0, 1); }, &rc);
    EXPECT_EQ(-1, rc);
    EXPECT_EQ("HY111", first_state());
    EXPECT_TRUE(sent.empty());
    int64_t bookmark = 12;
    stmt->attrs.fetch_bookmark_ptr = &bookmark;
    // The bookmark 12 plus the offset 3 gives row 15.
    sent = run(reply({{DSS_OBJECT, CP_QRYDTA, int_rows(15, 1)}}),
               [&] { return continue_query_scroll(stmt, SQL_FETCH_BOOKMARK, 3, 1); }, &rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(15, st->drda_row_number);
}

// ---- Fetch ---------------------------------------------------------------------------------

class RowsetTest : public FetchTest {
protected:
    // Column-wise binding of one INTEGER column across a rowset of up to N rows, with the IRD's
    // status array and rows-processed count.
    static constexpr int N = 10;
    SQLINTEGER ids[N];
    SQLLEN inds[N];
    SQLUSMALLINT status[N];
    SQLULEN processed = 0;

    void bind(int64_t rowset) {
        // The ARD array size is the rowset size, and status and processed report each fetch.
        stmt->ard->array_size = rowset;
        stmt->ird->array_status_ptr = status;
        stmt->ird->rows_processed_ptr = &processed;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, inds));
    }
};

TEST_F(RowsetTest, ScrollingRowsetsMoveThePosition) {
    scrollable();
    bind(10);
    struct Step {
        int orientation;
        int64_t offset;
        Bytes rep;
        SQLRETURN rc;
        SQLULEN n;
        int64_t cur, last;
        int before, after;
    };
    const Bytes none = reply({{DSS_OBJECT, CP_QRYDTA, end_of_data()}});
    // Each step lists the orientation, the reply, the return code, the rows processed, then
    // cur_rowset_start, last_row_number, before_start and after_end. The short third rowset sets
    // the count to 25. ABSOLUTE 40 goes past the end. PRIOR from there starts at 25-10+1=16.
    // RELATIVE -20 from 16 lands before the start without traffic.
    const std::vector<Step> steps = {
        {SQL_FETCH_NEXT, 0, reply({{DSS_OBJECT, CP_QRYDTA, int_rows(1, 10)}}), SQL_SUCCESS, 10, 1, 0, 0, 0},
        {SQL_FETCH_NEXT, 0, reply({{DSS_OBJECT, CP_QRYDTA, int_rows(11, 10)}}), SQL_SUCCESS, 10, 11, 0, 0, 0},
        {SQL_FETCH_NEXT, 0, reply({{DSS_OBJECT, CP_QRYDTA, int_rows(21, 5) + end_of_data()}}), SQL_SUCCESS, 5, 21, 25,
         0, 0},
        {SQL_FETCH_PRIOR, 0, reply({{DSS_OBJECT, CP_QRYDTA, int_rows(11, 10)}}), SQL_SUCCESS, 10, 11, 25, 0, 0},
        {SQL_FETCH_ABSOLUTE, 40, none, SQL_NO_DATA, 0, -1, 25, 0, 1},
        {SQL_FETCH_NEXT, 0, {}, SQL_NO_DATA, 0, -1, 25, 0, 1},
        {SQL_FETCH_PRIOR, 0, reply({{DSS_OBJECT, CP_QRYDTA, int_rows(16, 10)}}), SQL_SUCCESS, 10, 16, 25, 0, 0},
        {SQL_FETCH_RELATIVE, -20, {}, SQL_NO_DATA, 0, -1, 25, 1, 0},
        {SQL_FETCH_PRIOR, 0, {}, SQL_NO_DATA, 0, -1, 25, 1, 0},
        {SQL_FETCH_NEXT, 0, reply({{DSS_OBJECT, CP_QRYDTA, int_rows(1, 10)}}), SQL_SUCCESS, 10, 1, 25, 0, 0},
    };
    for (size_t k = 0; k < steps.size(); ++k) {
        const Step& s = steps[k];
        SCOPED_TRACE("step " + std::to_string(k));
        w.feed(s.rep);
        // The status array is filled with a value the driver never writes, so the check below
        // shows that it sets every entry, including SQL_ROW_NOROW for unused rows.
        memset(status, 0xEE, sizeof status);
        ASSERT_EQ(s.rc, drda_fetch_scroll(stmt, s.orientation, s.offset));
        const Bytes sent = w.drain();
        if (s.rep.empty()) {
            EXPECT_TRUE(sent.empty()) << "no traffic";
        }
        EXPECT_EQ(s.n, processed);
        for (SQLULEN i = 0; i < N; ++i) EXPECT_EQ(i < s.n ? SQL_ROW_SUCCESS : SQL_ROW_NOROW, status[i]) << i;
        for (SQLULEN i = 0; i < s.n; ++i) EXPECT_EQ(s.cur + static_cast<int64_t>(i), ids[i]);
        EXPECT_EQ(s.cur, st->cur_rowset_start);
        EXPECT_EQ(s.last, st->last_row_number);
        EXPECT_EQ(s.before, st->before_start);
        EXPECT_EQ(s.after, st->after_end);
        // The row-number attribute follows the rowset start, or is 0 when off either end.
        EXPECT_EQ(s.cur > 0 ? s.cur : 0, stmt->attrs.row_number);
    }
}

TEST_F(RowsetTest, ForwardOnlyRefusesOtherOrientations) {
    columns({496});
    bind(1);
    // A forward-only cursor refuses every orientation except NEXT with HY106, before any traffic.
    for (int o : {SQL_FETCH_PRIOR, SQL_FETCH_LAST, SQL_FETCH_ABSOLUTE, SQL_FETCH_RELATIVE, SQL_FETCH_BOOKMARK}) {
        drda_clear_errors(stmt);
        EXPECT_EQ(SQL_ERROR, drda_fetch_scroll(stmt, o, 1)) << o;
        EXPECT_EQ("HY106", first_state());
    }
    EXPECT_TRUE(w.drain().empty());
}

TEST_F(RowsetTest, RowErrorInsideARowsetIsReportedInTheStatusArray) {
    columns({496});
    bind(5);
    // Row 3 has a bad SQLCA indicator.
    Bytes data = int_rows(1, 2) + Bytes{0x33, 0x00, 0, 0, 0, 3};
    ASSERT_EQ(0, drda_store_query_data(stmt, data.data(), data.size(), 0, true));
    // The two rows read are reported with info. Every entry from the failed row on is
    // SQL_ROW_ERROR, and the connection state 08S01 is raised.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, drda_fetch(stmt));
    EXPECT_EQ(2u, processed);
    const SQLUSMALLINT want[] = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_ERROR, SQL_ROW_ERROR, SQL_ROW_ERROR};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], status[i]) << i;
    EXPECT_EQ("08S01", first_state());
    // A single-row fetch that fails is an error.
    bind(1);
    Bytes bad = Bytes{0x33};
    ASSERT_EQ(0, drda_store_query_data(stmt, bad.data(), bad.size(), 0, true));
    EXPECT_EQ(SQL_ERROR, drda_fetch(stmt));
    EXPECT_EQ(SQL_ROW_ERROR, status[0]);
}

// 2000 Derby rows in three blocks whose rows straddle the block ends: the
// first block from the open, the others by CNTQRY only when the rows held
// are used up, then the end of the query commits under autocommit.
TEST_F(RowsetTest, DerbyBlocksFillRowsetsThroughContinuations) {
    Bytes sqldard = row_fixture("many.sqldard");
    std::vector<ColumnDescription> cols;
    // The column descriptions come from the SQLDARD fixture, so the fetch decodes real query
    // blocks.
    ASSERT_EQ(0, drda_parse_sqlda(stmt, sqldard.data(), sqldard.size(), true, nullptr, nullptr, &cols));
    ASSERT_EQ(0, drda_describe_into(stmt, cols, SqldaTarget::Columns));
    Bytes b1 = row_fixture("many.qrydta.1"), b2 = row_fixture("many.qrydta.2"), b3 = row_fixture("many.qrydta.3");
    // Only the first block is stored up front. The other two come from CNTQRY replies.
    ASSERT_EQ(0, drda_store_query_data(stmt, b1.data(), b1.size(), 0, true));
    w.conn->attrs.autocommit = SQL_AUTOCOMMIT_ON;
    w.conn->in_unit_of_work = 1;

    // With 700 rows per rowset, 2000 rows come back as 700, 700 and 600.
    constexpr int R = 700;
    std::vector<SQLINTEGER> id(R);
    std::vector<SQLLEN> ind(R), vind(R);
    std::vector<char> text(R * 32);
    SQLULEN got = 0;
    stmt->ard->array_size = R;
    stmt->ird->rows_processed_ptr = &got;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, id.data(), 0, ind.data()));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, text.data(), 32, vind.data()));

    // Each continuation is answered when it is sent; feeding them up front
    // shows that no more CNTQRY are sent than blocks are needed.
    w.feed(reply({{DSS_OBJECT, CP_QRYDTA, b2}}));
    w.feed(reply({{DSS_OBJECT, CP_QRYDTA, b3}, {DSS_REPLY, CP_ENDQRYRM, hex("0006 1149 0004")},
                  {DSS_OBJECT, CP_SQLCARD, sqlca(100, "02000")}}));
    w.feed(reply({{DSS_REPLY, CP_ENDUOWRM, hex("0006 1149 0004")}, {DSS_OBJECT, CP_SQLCARD, NULL_SQLCARD}}));
    std::string e;
    // e is twenty bytes: ten two-byte UTF-8 characters.
    for (int k = 0; k < 10; ++k) e += "\xC3\xA9";
    int next = 1;
    const SQLULEN expect[] = {700, 700, 600};
    for (SQLULEN n : expect) {
        ASSERT_EQ(SQL_SUCCESS, drda_fetch(stmt)) << (diags(stmt).empty() ? "" : diags(stmt).back().message);
        ASSERT_EQ(n, got);
        for (SQLULEN i = 0; i < n; ++i, ++next) {
            ASSERT_EQ(next, id[i]);
            // The longest value, "row 2000 " plus e, is 29 bytes, so it fits within the 31
            // characters compared and the 32-byte buffer.
            ASSERT_EQ("row " + std::to_string(next) + " " + e, std::string(&text[i * 32]).substr(0, 31)) << next;
        }
    }
    EXPECT_EQ(SQL_NO_DATA, drda_fetch(stmt));
    auto cmds = parse_sent(w.drain());
    // Only two CNTQRYs are needed for the two further blocks, followed by the commit that
    // autocommit sends at the end.
    ASSERT_EQ(3u, cmds.size());
    EXPECT_EQ(CP_CNTQRY, cmds[0].cp);
    EXPECT_EQ(CP_CNTQRY, cmds[1].cp);
    EXPECT_EQ(CP_RDBCMM, cmds[2].cp);
    EXPECT_EQ(0, w.conn->in_unit_of_work);
    // A fetch after the end sends nothing more.
    EXPECT_EQ(SQL_NO_DATA, drda_fetch(stmt));
    EXPECT_TRUE(w.drain().empty());
}

// ---- Bound-buffer addresses ---------------------------------------------------------------

TEST(BoundAddresses, RowWiseColumnWiseAndOffsets) {
    DrdaDescriptor ard{};
    DescRecord rec{};
    char data[4096];
    SQLLEN lens[64];
    rec.data_ptr = data;
    rec.indicator_ptr = lens;
    rec.octet_length_ptr = lens;
    rec.concise_type = SQL_C_CHAR;
    rec.octet_length = 50;
    BoundAddresses a;

    // Row-wise, row size 64, bind offset 8: row 2 is 136 bytes on.
    SQLLEN offset = 8;
    ard.bind_type = 64;
    ard.bind_offset_ptr = &offset;
    get_pointers_from_cols(&rec, &ard, 2, &a);
    EXPECT_EQ(data + 136, a.data);
    EXPECT_EQ(reinterpret_cast<char*>(lens) + 136, reinterpret_cast<char*>(a.indicator));
    // indicator_ptr and octet_length_ptr are the same array here, so only the indicator address is
    // returned.
    EXPECT_EQ(nullptr, a.octet_length) << "the same address is written once";

    // Column-wise: the buffer length for character data, the type's size
    // for fixed-size types whatever the buffer length.
    ard.bind_type = 0;
    ard.bind_offset_ptr = nullptr;
    struct {
        int32_t type;
        int64_t size;
    } sizes[] = {{SQL_C_CHAR, 50},          {SQL_C_TYPE_TIMESTAMP, 16}, {SQL_C_TIMESTAMP, 16}, {SQL_C_SLONG, 4},
                 {SQL_C_DOUBLE, 8},         {SQL_C_SBIGINT, 8},         {SQL_C_NUMERIC, 19},   {SQL_C_TYPE_DATE, 6},
                 {SQL_C_SSHORT, 2},         {SQL_C_BIT, 1},             {SQL_C_INTERVAL_DAY, 28}, {SQL_C_GUID, 16}};
    for (auto s : sizes) {
        rec.concise_type = s.type;
        get_pointers_from_cols(&rec, &ard, 3, &a);
        EXPECT_EQ(data + 3 * s.size, a.data) << s.type;
        EXPECT_EQ(lens + 3, a.indicator);
    }
    // Separate octet-length buffer; a null base stays null.
    SQLLEN octets[8];
    rec.octet_length_ptr = octets;
    rec.data_ptr = nullptr;
    // A separate octet-length array gets its own address, and a null data pointer stays null
    // rather than being offset.
    get_pointers_from_cols(&rec, &ard, 1, &a);
    EXPECT_EQ(nullptr, a.data);
    EXPECT_EQ(octets + 1, a.octet_length);
}

}  // namespace
