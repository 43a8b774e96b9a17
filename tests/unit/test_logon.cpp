// The logon exchange against a scripted server: mechanisms, EBCDIC versus
// UTF-8 names, refusals, and what the server reports about itself.
#include <gtest/gtest.h>

#include <sql.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "../fixtures/fake_server.h"
#include "drda/dss.h"
#include "engine/diagnostics.h"
#include "drda/logon.h"
#include "engine/connect.h"

// Parses a release text into the five integers of session.server.release; the release test calls
// it directly, with no server and no logon.
int drda_parse_server_release_for_test(DrdaSession* session, const char* text);

namespace {

using fake::operator+;

// Copies the characters and converts them in place with to_ebcdic, giving the bytes the driver is
// expected to send for names while it is still using EBCDIC.
fake::Bytes ebcdic(const std::string& s) {
    fake::Bytes b(s.begin(), s.end());
    to_ebcdic(b.data(), b.size());
    return b;
}

fake::Bytes plain(const std::string& s) { return fake::Bytes(s.begin(), s.end()); }

// Each value becomes two bytes through fake::put16, so a manager-level list is codepoint and level
// pairs, and u16s({4}) is the two-byte SECMEC value 4.
fake::Bytes u16s(std::initializer_list<uint16_t> values) {
    fake::Bytes b;
    for (uint16_t v : values) fake::put16(b, v);
    return b;
}

// How the scripted server answers.
struct ServerScript {
    bool unicode = true;             // grant UNICODEMGR 1208
    uint16_t secmec_reply = 0;       // SECMEC listed in ACCSECRD; 0 echoes the proposal
    // A non-zero severity makes the script answer the second chain with SECCHKRM alone, so no
    // ACCRDBRM or PBSD ever arrives.
    uint16_t svrcod = 0;             // of SECCHKRM
    uint8_t secchkcd = 0;
    // Sent as SRVRLSLV in EBCDIC; the default parses to 10, 14, 2, 0 and build 1234567, which the
    // Unicode test reads back.
    std::string release = "CSS10140/10.14.2.0 - (1234567)";
};

// What the server saw.
struct Seen {
    // Filled by the script through a reference, so the tests read them only after server.stop().
    std::vector<fake::Dss> first;   // EXCSAT, ACCSEC
    std::vector<fake::Dss> second;  // [ACCSEC,] SECCHK, ACCRDB
};

// The script captures the settings by copy and Seen by reference, so Seen must outlive the server.
// It reads one chain, answers EXCSATRD and ACCSECRD, reads a second chain, then answers either the
// refusal alone or SECCHKRM, ACCRDBRM and PBSD.
fake::Server::Script logon_script(const ServerScript& sc, Seen& seen) {
    return [sc, &seen](fake::Session& s) {
        // Anything other than exactly two DSS in the first chain ends the session without a reply.
        if (!s.read_chain(seen.first) || seen.first.size() != 2) return;
        uint16_t proposed = 0;
        // The proposal stays 0 when ACCSEC has no SECMEC or it is not two bytes, and with
        // secmec_reply 0 that 0 is echoed back.
        if (const fake::Param* p = seen.first[1].find(CP_SECMEC); p && p->data.size() == 2)
            proposed = fake::get16(p->data.data());
        fake::Bytes levels = u16s({CP_AGENT, 7, CP_SQLAM, 7, CP_RDB, 7, CP_SECMGR, 7});
        // Without UNICODEMGR 1208 the driver keeps EBCDIC names, which the first test checks as
        // ebcdic_names == 1.
        if (sc.unicode) levels = levels + u16s({CP_UNICODEMGR, 1208});
        fake::Bytes excsatrd = fake::object(
            CP_EXCSATRD, {fake::bytes(CP_EXTNAM, ebcdic("NetworkServerControl main")), fake::bytes(CP_MGRLVLLS, levels),
                          fake::bytes(CP_SRVCLSNM, ebcdic("Apache Derby")), fake::bytes(CP_SRVRLSLV, ebcdic(sc.release))});
        fake::Bytes accsecrd =
            fake::object(CP_ACCSECRD, {fake::u16(CP_SECMEC, sc.secmec_reply ? sc.secmec_reply : proposed)});
        s.send(fake::dss(DSS_REPLY, 1, excsatrd, true) + fake::dss(DSS_REPLY, 2, accsecrd));
        if (!s.read_chain(seen.second)) return;
        fake::Bytes secchkrm = fake::object(
            CP_SECCHKRM, {fake::u16(CP_SVRCOD, sc.svrcod), fake::bytes(CP_SECCHKCD, fake::Bytes{sc.secchkcd})});
        // A refused security check stops here, before ACCRDB is answered.
        if (sc.svrcod != 0) {
            s.send(fake::dss(DSS_REPLY, 1, secchkrm));
            return;
        }
        // Each override is a triple of length 6, codepoint and CCSID; the Unicode test expects
        // ccsid_mbc 1208 and ccsid_xml 1200 from these.
        fake::Bytes ovr = u16s({6, CP_CCSIDSBC, 1208, 6, CP_CCSIDMBC, 1208, 6, CP_CCSIDXML, 1200});
        fake::Bytes accrdbrm = fake::object(CP_ACCRDBRM, {fake::u16(CP_SVRCOD, 0), fake::text(CP_PRDID, "CSS10140"),
                                                          fake::text(CP_TYPDEFNAM, "QTDSQLASC"),
                                                          fake::bytes(CP_TYPDEFOVR, ovr)});
        // The piggy-backed isolation 2 and schema ALICE are what the Unicode test expects in
        // session.server after the logon.
        fake::Bytes pbsd = fake::object(CP_PBSD, {fake::bytes(CP_PBSD_ISO, fake::Bytes{2}),
                                                  fake::text(CP_PBSD_SCHEMA, "ALICE")});
        s.send(fake::dss(DSS_REPLY, 1, secchkrm, true) + fake::dss(DSS_REPLY, 2, accrdbrm, true, true) +
               fake::dss(DSS_REPLY, 2, pbsd));
    };
}

struct Logon : ::testing::Test {
    DrdaEnvironment* env = drda_alloc_env();
    DrdaConnection* conn = drda_alloc_conn(env, 3);
    void TearDown() override { drda_free_env(env); }

    // A null user or password is stored as nullptr, which selects the no-credentials and user-only
    // logon paths; the refusal loop calls settings_free before calling this again.
    void settings(int port, const char* user, const char* password, const char* db = "testdb") {
        conn->settings.server = text_from_utf8("127.0.0.1");
        conn->settings.port = port;
        conn->settings.database = text_from_utf8(db);
        conn->settings.user = user ? text_from_utf8(user) : nullptr;
        conn->settings.password = password ? text_from_utf8(password) : nullptr;
    }
    std::string message(int n = 1) {
        DiagRecord* r = drda_get_error(conn, n);
        if (!r) return "<none>";
        char* s = text_to_utf8(r->message);
        std::string m(s);
        free(s);
        return m;
    }
    std::string state(int n = 1) {
        DiagRecord* r = drda_get_error(conn, n);
        if (!r) return "<none>";
        char* s = text_to_utf8(r->sqlstate);
        std::string m(s);
        free(s);
        return m;
    }
};

// An absent parameter yields the single byte 0xEE, so it fails comparisons instead of matching an
// empty expected value.
fake::Bytes param(const fake::Dss& d, uint16_t cp) {
    const fake::Param* p = d.find(cp);
    return p ? p->data : fake::Bytes{0xEE};
}

// Codepoints in the order they appear in the DSS, which lets a test check SECCHK's parameter
// order.
std::vector<uint16_t> param_order(const fake::Dss& d) {
    std::vector<uint16_t> out;
    for (const fake::Param& p : d.params) out.push_back(p.codepoint);
    return out;
}

// With no user and no password the driver proposes SECMEC 4 (user id only) and sends USRID without
// PASSWORD.
TEST_F(Logon, NoCredentialsUseUserIdOnlyWithAppInEbcdicWithoutUnicodeManager) {
    ServerScript sc;
    sc.unicode = false;
    Seen seen;
    fake::Server server(logon_script(sc, seen));
    settings(server.port(), nullptr, nullptr);
    ASSERT_EQ(SQL_SUCCESS, drda_connect(conn)) << message();
    server.stop();
    ASSERT_EQ(2u, seen.first.size());
    EXPECT_EQ(CP_EXCSAT, seen.first[0].codepoint);
    EXPECT_EQ(ebcdic("derbydncmain"), param(seen.first[0], CP_EXTNAM));
    EXPECT_EQ(ebcdic("DNC10090/10.9.1.0 - (1344872)"), param(seen.first[0], CP_SRVRLSLV));
    EXPECT_EQ(u16s({CP_AGENT, 7, CP_SQLAM, 7, CP_RDB, 7, CP_SECMGR, 7, CP_UNICODEMGR, 1208}),
              param(seen.first[0], CP_MGRLVLLS));
    EXPECT_EQ(CP_ACCSEC, seen.first[1].codepoint);
    EXPECT_EQ(u16s({4}), param(seen.first[1], CP_SECMEC));
    // Six characters padded with twelve blanks to the 18-character width; the ACCSEC is sent
    // before any UNICODEMGR grant, so it stays EBCDIC.
    EXPECT_EQ(ebcdic("testdb            "), param(seen.first[1], CP_RDBNAM));  // 18 characters
    // The proposal was accepted: no second ACCSEC.
    ASSERT_EQ(2u, seen.second.size());
    EXPECT_EQ(CP_SECCHK, seen.second[0].codepoint);
    EXPECT_EQ(1, seen.second[0].correlation);
    EXPECT_EQ((fake::Bytes{0xC1, 0xD7, 0xD7}), param(seen.second[0], CP_USRID));
    EXPECT_EQ(nullptr, seen.second[0].find(CP_PASSWORD));
    EXPECT_EQ(CP_ACCRDB, seen.second[1].codepoint);
    EXPECT_EQ(2, seen.second[1].correlation);
    EXPECT_EQ(ebcdic("DNC10090"), param(seen.second[1], CP_PRDID));
    EXPECT_EQ(ebcdic("QTDSQLX86"), param(seen.second[1], CP_TYPDEFNAM));
    EXPECT_EQ(19u, param(seen.second[1], CP_CRRTKN).size());
    fake::Bytes prddta = param(seen.second[1], CP_PRDDTA);
    // Without a user, PRDDTA is 48 bytes; its first byte, 47, is one less than that length, and
    // its last byte is 0.
    ASSERT_EQ(48u, prddta.size());  // no user part
    EXPECT_EQ(47, prddta.front());
    EXPECT_EQ(0, prddta.back());
    EXPECT_EQ(1, conn->session.server.ebcdic_names);
}

// Once UNICODEMGR is granted, names in SECCHK and ACCRDB go as plain bytes, while the earlier
// ACCSEC name stayed EBCDIC; a user and password make the proposal SECMEC 3.
TEST_F(Logon, UnicodeManagerSwitchesLaterNamesToPlainBytes) {
    ServerScript sc;
    Seen seen;
    fake::Server server(logon_script(sc, seen));
    settings(server.port(), "alice", "s3cret");
    ASSERT_EQ(SQL_SUCCESS, drda_connect(conn)) << message();
    server.stop();
    EXPECT_EQ(u16s({3}), param(seen.first[1], CP_SECMEC));
    EXPECT_EQ(ebcdic("testdb            "), param(seen.first[1], CP_RDBNAM));
    ASSERT_EQ(2u, seen.second.size());
    const fake::Dss& secchk = seen.second[0];
    EXPECT_EQ((std::vector<uint16_t>{CP_SECMEC, CP_RDBNAM, CP_PASSWORD, CP_USRID}), param_order(secchk));
    EXPECT_EQ(plain("testdb            "), param(secchk, CP_RDBNAM));
    EXPECT_EQ(plain("s3cret"), param(secchk, CP_PASSWORD));
    EXPECT_EQ(plain("alice"), param(secchk, CP_USRID));
    EXPECT_EQ(plain("testdb            "), param(seen.second[1], CP_RDBNAM));
    fake::Bytes prddta = param(seen.second[1], CP_PRDDTA);
    // 48 bytes plus 8 for the user part.
    EXPECT_EQ(56u, prddta.size());  // user of up to 8 characters
    // What the server said about itself.
    EXPECT_EQ(0, conn->session.server.ebcdic_names);
    char* name = text_to_utf8(conn->session.server.dbms_name);
    EXPECT_STREQ("Apache Derby", name);
    free(name);
    EXPECT_EQ(10, conn->session.server.release[0]);
    EXPECT_EQ(14, conn->session.server.release[1]);
    EXPECT_EQ(1234567, conn->session.server.release[4]);
    EXPECT_EQ(1208, conn->session.server.ccsid_mbc);
    EXPECT_EQ(1200, conn->session.server.ccsid_xml);
    EXPECT_EQ(2, conn->session.server.isolation);
    char* schema = text_to_utf8(conn->session.server.current_schema);
    EXPECT_STREQ("ALICE", schema);
    free(schema);
    EXPECT_EQ(1, conn->connected);
}

// A user without a password still proposes SECMEC 3 and sends the default password "APP".
TEST_F(Logon, UserWithoutPasswordSendsApp) {
    ServerScript sc;
    Seen seen;
    fake::Server server(logon_script(sc, seen));
    settings(server.port(), "bob", nullptr);
    ASSERT_EQ(SQL_SUCCESS, drda_connect(conn)) << message();
    server.stop();
    EXPECT_EQ(u16s({3}), param(seen.first[1], CP_SECMEC));
    EXPECT_EQ(plain("APP"), param(seen.second[0], CP_PASSWORD));
    EXPECT_EQ(plain("bob"), param(seen.second[0], CP_USRID));
}

// A 19-character name is longer than the 18-character padding width and is sent unpadded and
// whole.
TEST_F(Logon, LongDatabaseNamesAreSentWhole) {
    ServerScript sc;
    Seen seen;
    fake::Server server(logon_script(sc, seen));
    settings(server.port(), "u", "p", "a_database_name_20c");
    ASSERT_EQ(SQL_SUCCESS, drda_connect(conn)) << message();
    server.stop();
    EXPECT_EQ(plain("a_database_name_20c"), param(seen.second[0], CP_RDBNAM));
}

// Every SECCHKCD gives SQLSTATE 28000 with its own text; the unknown code 0x99 gets
// "**notdefined**". Errors are cleared each round so state() and message() read this round's
// record, and the socket is back at -1.
TEST_F(Logon, SecurityCheckRefusalIsAnAuthorizationError) {
    struct Case {
        uint8_t code;
        const char* text;
    } cases[] = {{0x13, "User ID invalid"}, {0x10, "Password missing"}, {0x0F, "Password invalid"}, {0x99, "**notdefined**"}};
    for (const Case& c : cases) {
        ServerScript sc;
        sc.svrcod = 8;
        sc.secchkcd = c.code;
        Seen seen;
        fake::Server server(logon_script(sc, seen));
        drda_clear_errors(conn);
        settings(server.port(), "alice", "wrong");
        EXPECT_EQ(SQL_ERROR, drda_connect(conn));
        server.stop();
        EXPECT_EQ("28000", state());
        EXPECT_EQ(std::string("[Quorvane][Lindrel][DRDA]Invalid authorization specification: ") + c.text, message());
        EXPECT_EQ(0, conn->connected);
        EXPECT_EQ(-1, conn->session.socket);
        settings_free(&conn->settings);
    }
}

// The server lists 3 against the proposed 4, yet SECCHK still carries 4.
TEST_F(Logon, ProposedMechanismStaysMarkedWhenTheServerListsAnother) {
    // The server lists only USRIDPWD: the driver's own proposal (user id
    // only) stays marked as supported and is tried first.
    ServerScript sc;
    sc.secmec_reply = 3;
    Seen seen;
    fake::Server server(logon_script(sc, seen));
    settings(server.port(), nullptr, nullptr);
    ASSERT_EQ(SQL_SUCCESS, drda_connect(conn)) << message();
    server.stop();
    EXPECT_EQ(CP_SECCHK, seen.second[0].codepoint);
    EXPECT_EQ(u16s({4}), param(seen.second[0], CP_SECMEC));
}

// With enclogin the proposal is SECMEC 9 with a 32-byte SECTKN; when the server offers only 3 the
// connect fails with 08001 naming the offer, before SECCHK, so the second chain stays empty.
TEST_F(Logon, EncryptedLogonNeverFallsBackToClearTextOnAPlainConnection) {
    // The server lists only USRIDPWD: the password would go in clear text.
    ServerScript sc;
    sc.secmec_reply = 3;
    Seen seen;
    fake::Server server(logon_script(sc, seen));
    settings(server.port(), "alice", "s3cret");
    conn->settings.enclogin = 1;
    EXPECT_EQ(SQL_ERROR, drda_connect(conn));
    server.stop();
    EXPECT_EQ("08001", state());
    EXPECT_NE(std::string::npos, message().find("(it offers 3)")) << message();
    EXPECT_EQ(u16s({9}), param(seen.first[1], CP_SECMEC));
    EXPECT_EQ(32u, param(seen.first[1], CP_SECTKN).size());
    EXPECT_TRUE(seen.second.empty());  // no SECCHK: the password never left
    EXPECT_EQ(0, conn->connected);
}

TEST(LogonRelease, ParseAndCompare) {
    DrdaEnvironment* env = drda_alloc_env();
    DrdaConnection* conn = drda_alloc_conn(env, 3);
    struct Case {
        const char* text;
        int32_t want[5];
    } cases[] = {
        {"CSS10090/10.9.1.0 - (1344872)", {10, 9, 1, 0, 1344872}},
        {"CSS10140/10.14.2.0 - (?\?\?)", {10, 14, 2, 0, 0}},
        {"CSS10140/10.14.2.0", {10, 14, 2, 0, 0}},
        {"CSS10140-10.14.2.0", {0, 0, 0, 0, 0}},
        {"CSS10140/10.14", {10, 0, 0, 0, 0}},  // a number counts once a dot follows it
        {"", {0, 0, 0, 0, 0}},
    };
    // Each parse must overwrite all five values: the zeros expected in later cases follow texts
    // that set them to non-zero values.
    for (const Case& c : cases) {
        drda_parse_server_release_for_test(&conn->session, c.text);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(c.want[i], conn->session.server.release[i]) << c.text << " " << i;
    }
    drda_parse_server_release_for_test(&conn->session, "CSS10090/10.9.1.0 - (1344872)");
    EXPECT_FALSE(drda_server_older_than(&conn->session, 10, 6, 1, 0));
    drda_parse_server_release_for_test(&conn->session, "CSS10070/10.7.0.0 - (1)");
    EXPECT_FALSE(drda_server_older_than(&conn->session, 10, 6, 1, 0));
    drda_parse_server_release_for_test(&conn->session, "CSS10053/10.5.3.0 - (1)");
    EXPECT_TRUE(drda_server_older_than(&conn->session, 10, 6, 0, 0));
    EXPECT_FALSE(drda_server_older_than(&conn->session, 10, 5, 3, 0));
    drda_free_env(env);
}

}  // namespace
