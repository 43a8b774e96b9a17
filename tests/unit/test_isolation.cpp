// The transaction isolation attribute at the wire: the statement each ODBC
// level becomes, what a change sends on a connected session (with and
// without autocommit), the unit-of-work state after a change and after a
// refusal, and the level the attribute reports.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../fixtures/ddm/wire_test_util.h"
#include "engine/attributes.h"
#include "drda/dss.h"
#include "engine/exec.h"

namespace {

Bytes be16(size_t v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }
Bytes item(uint16_t cp, const Bytes& data) { return be16(data.size() + 4) + be16(cp) + data; }

struct ReplyItem {
    int type;
    uint16_t cp;
    Bytes data;
};

// A reply chain, every DSS with correlation 1.
Bytes reply(const std::vector<ReplyItem>& items) {
    Bytes out;
    for (size_t i = 0; i < items.size(); ++i) {
        const bool more = i + 1 < items.size();
        Bytes obj = item(items[i].cp, items[i].data);
        Bytes head = {DSS_MAGIC, static_cast<unsigned char>(items[i].type | (more ? 0x40 : 0)), 0, 1};
        out = out + be16(head.size() + obj.size() + 2) + head + obj;
    }
    return out;
}

Bytes sqlcard(int32_t sqlcode, const char* state) {
    Bytes b = {0x00};
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(sqlcode >> s));
    for (int i = 0; i < 5; ++i) b.push_back(static_cast<unsigned char>(state[i]));
    for (char c : std::string("CSS10140")) b.push_back(static_cast<unsigned char>(c));
    b.push_back(0x00);
    for (int i = 0; i < 6 * 4; ++i) b.push_back(0);
    for (int i = 0; i < 11; ++i) b.push_back(0x20);
    return b + hex("0000 0000 0000 FF");
}

const Bytes NULL_SQLCARD = {0xFF};

Bytes pbsd_isolation(unsigned char level) { return item(CP_PBSD_ISO, Bytes{level}); }

// The codepoint of each DSS the driver sent (command or command data).
std::vector<uint16_t> sent_codepoints(const Bytes& b) {
    std::vector<uint16_t> out;
    for (size_t off = 0; off + 10 <= b.size();) {
        size_t len = (b[off] << 8) | b[off + 1];
        if (len < 10) break;
        out.push_back(static_cast<uint16_t>((b[off + 8] << 8) | b[off + 9]));
        off += len;
    }
    return out;
}

bool contains(const Bytes& b, const std::string& s) {
    return std::search(b.begin(), b.end(), s.begin(), s.end()) != b.end();
}

void* level_value(int32_t v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }

int32_t reported(DrdaConnection* conn) {
    int32_t v = -1;
    EXPECT_EQ(SQL_SUCCESS, attr_get_conn(conn, SQL_ATTR_TXN_ISOLATION, &v, 4, nullptr, AttrCall::Attr));
    return v;
}

TEST(IsolationText, EachOdbcLevelHasItsDerbyStatement) {
    EXPECT_STREQ("SET CURRENT ISOLATION = UR", drda_isolation_sql(SQL_TXN_READ_UNCOMMITTED));
    EXPECT_STREQ("SET CURRENT ISOLATION = CS", drda_isolation_sql(SQL_TXN_READ_COMMITTED));
    EXPECT_STREQ("SET CURRENT ISOLATION = RS", drda_isolation_sql(SQL_TXN_REPEATABLE_READ));
    EXPECT_STREQ("SET CURRENT ISOLATION = RR", drda_isolation_sql(SQL_TXN_SERIALIZABLE));
    for (int32_t bad : {0, 3, 5, 16, 32, -1}) EXPECT_EQ(nullptr, drda_isolation_sql(bad)) << bad;
}

class Isolation : public ::testing::Test {
protected:
    WirePair w;
    void SetUp() override {
        w.conn->connected = 1;
        w.conn->session.server.isolation = SQL_TXN_READ_COMMITTED;  // as the logon's PBSD reports it
    }
};

// A change on a connected session runs the statement at once. Derby answers
// with the new level piggy-backed; it commits the open transaction, so the
// unit of work is closed afterwards whether or not autocommit chained a
// commit.
TEST_F(Isolation, ChangeIsSentAndClosesTheUnitOfWork) {
    struct Case {
        bool autocommit;
        std::vector<uint16_t> sent;
    };
    const Case cases[] = {
        {true, {CP_EXCSQLIMM, CP_SQLSTT, CP_RDBCMM}},
        {false, {CP_EXCSQLIMM, CP_SQLSTT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autocommit ? "autocommit on" : "autocommit off");
        w.conn->attrs.autocommit = c.autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
        w.conn->in_unit_of_work = 1;
        std::vector<ReplyItem> items = {{DSS_OBJECT, CP_SQLCARD, NULL_SQLCARD},
                                        {DSS_OBJECT, CP_PBSD, pbsd_isolation(SQL_TXN_SERIALIZABLE)}};
        if (c.autocommit) {
            items.push_back({DSS_REPLY, CP_ENDUOWRM, item(CP_SVRCOD, hex("0004"))});
            items.push_back({DSS_OBJECT, CP_SQLCARD, NULL_SQLCARD});
        }
        w.feed(reply(items));
        EXPECT_EQ(SQL_SUCCESS,
                  attr_set_conn(w.conn, SQL_ATTR_TXN_ISOLATION, level_value(SQL_TXN_SERIALIZABLE), AttrCall::Attr));
        Bytes sent = w.drain();
        EXPECT_EQ(c.sent, sent_codepoints(sent));
        EXPECT_TRUE(contains(sent, "SET CURRENT ISOLATION = RR"));
        EXPECT_EQ(0, w.conn->in_unit_of_work);
        EXPECT_EQ(0, drda_error_count(w.conn));
        EXPECT_EQ(SQL_TXN_SERIALIZABLE, reported(w.conn));
        // Back to the start for the next case.
        w.conn->session.server.isolation = SQL_TXN_READ_COMMITTED;
    }
}

// A refusal is the call's error with the server's SQLSTATE; the open
// transaction stays open (nothing was committed) and the level is unchanged.
TEST_F(Isolation, RefusalIsReportedAndChangesNothing) {
    w.conn->attrs.autocommit = SQL_AUTOCOMMIT_OFF;
    for (int32_t open : {1, 0}) {
        SCOPED_TRACE(open);
        w.conn->in_unit_of_work = open;
        drda_clear_errors(w.conn);
        w.feed(reply({{DSS_OBJECT, CP_SQLCARD, sqlcard(-30000, "X0X03")}}));
        EXPECT_EQ(SQL_ERROR,
                  attr_set_conn(w.conn, SQL_ATTR_TXN_ISOLATION, level_value(SQL_TXN_SERIALIZABLE), AttrCall::Attr));
        w.drain();
        auto d = diags(w.conn);
        ASSERT_FALSE(d.empty());
        EXPECT_EQ("X0X03", d[0].state);
        EXPECT_EQ(open, w.conn->in_unit_of_work);
        EXPECT_EQ(SQL_TXN_READ_COMMITTED, reported(w.conn));
        EXPECT_EQ(0, w.conn->attrs.txn_isolation_set);
    }
}

// Invalid values are refused before anything is sent; before the logon a
// valid value is only kept (and reported) until the connection exists.
TEST_F(Isolation, InvalidValuesAndUnconnectedSessionsSendNothing) {
    EXPECT_EQ(SQL_ERROR, attr_set_conn(w.conn, SQL_ATTR_TXN_ISOLATION, level_value(16), AttrCall::Attr));
    EXPECT_EQ("HY024", diags(w.conn).at(0).state);
    drda_clear_errors(w.conn);
    EXPECT_EQ(SQL_ERROR, attr_set_conn(w.conn, SQL_TXN_ISOLATION, level_value(3), AttrCall::Option));
    EXPECT_EQ("S1009", diags(w.conn).at(0).state);

    w.conn->connected = 0;
    EXPECT_EQ(SQL_SUCCESS,
              attr_set_conn(w.conn, SQL_ATTR_TXN_ISOLATION, level_value(SQL_TXN_REPEATABLE_READ), AttrCall::Attr));
    EXPECT_TRUE(w.drain().empty());
    EXPECT_EQ(SQL_TXN_REPEATABLE_READ, reported(w.conn));
    EXPECT_EQ(1, w.conn->attrs.txn_isolation_set);
}

}  // namespace
