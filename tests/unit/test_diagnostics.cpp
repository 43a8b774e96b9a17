// Posting diagnostic records and reading them back.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "engine/diagnostics.h"

namespace {

// Copies the text out through text_to_utf8 and frees the C buffer it returns; a null result
// becomes an empty string, so absent text compares equal to "".
std::string utf8(const TextValue* t) {
    char* s = text_to_utf8(t);
    std::string r(s ? s : "");
    free(s);
    return r;
}

// Each test gets a fresh environment, a connection allocated on it, and a statement on that
// connection. TearDown frees only the environment handle; the connection and statement are not
// freed on their own.
struct Diag : ::testing::Test {
    DrdaEnvironment* env = drda_alloc_env();
    DrdaConnection* conn = drda_alloc_conn(env, 3);
    DrdaStatement* stmt = drda_alloc_stmt(conn);
    void TearDown() override { drda_free_env(env); }

    // Renders a SqlcaDiag into message text with drda_sqlca_message, then frees the returned
    // TextValue once it has been copied into the std::string.
    std::string message(const SqlcaDiag& d) {
        TextValue* t = drda_sqlca_message(d);
        std::string r = utf8(t);
        text_free(t);
        return r;
    }
};

// Record 1 is always the most recently posted record. drda_copy_error appends the copy after the
// target's existing records instead of putting it first: the connection holds 08S01 of its own,
// then receives 22003 and HY000, and reads back in that order.
TEST_F(Diag, RecordsReadNewestFirstAndCopiesAppend) {
    drda_post_error(stmt, "HY000", 10, "first");
    // A null format still posts a record; this case checks only its sqlstate and native code.
    drda_post_error(stmt, "22003", 20, nullptr);
    ASSERT_EQ(2, drda_error_count(stmt));
    EXPECT_EQ("22003", utf8(drda_get_error(stmt, 1)->sqlstate));
    EXPECT_EQ(20, drda_get_error(stmt, 1)->native);
    EXPECT_EQ("HY000", utf8(drda_get_error(stmt, 2)->sqlstate));
    // Valid record numbers run from 1 to the count, so both 0 and count + 1 give nullptr.
    EXPECT_EQ(nullptr, drda_get_error(stmt, 0));
    EXPECT_EQ(nullptr, drda_get_error(stmt, 3));

    drda_post_error(conn, "08S01", 5, "link");
    // Record 1 (22003) is copied before record 2 (HY000). Because copies append, this order keeps
    // the statement's newest-first order behind the connection's own record.
    drda_copy_error(conn, drda_get_error(stmt, 1));
    drda_copy_error(conn, drda_get_error(stmt, 2));
    ASSERT_EQ(3, drda_error_count(conn));
    EXPECT_EQ("08S01", utf8(drda_get_error(conn, 1)->sqlstate));
    EXPECT_EQ("22003", utf8(drda_get_error(conn, 2)->sqlstate));
    EXPECT_EQ("HY000", utf8(drda_get_error(conn, 3)->sqlstate));
}

// Every message starts with the same driver prefix. For HY000 the state's default text is followed
// by ": " and the formatted detail. For HY009 with no format, the default text stands alone. For
// 42000 the formatted text appears with no default text before it. For 01000 with no format, only
// the prefix is left.
TEST_F(Diag, DriverMessageComposition) {
    struct Case {
        const char* state;
        const char* format;
        const char* want;
    } cases[] = {
        {"HY000", "detail %d", "[Quorvane][Lindrel][DRDA]General error: detail 7"},
        {"HY009", nullptr, "[Quorvane][Lindrel][DRDA]Invalid use of null pointer"},
        {"42000", "syntax %d", "[Quorvane][Lindrel][DRDA]syntax 7"},
        {"01000", nullptr, "[Quorvane][Lindrel][DRDA]"},
    };
    for (const Case& c : cases) {
        // The trailing 7 feeds "%d" in the formats that have one. With a null format it is not
        // used.
        drda_post_error(stmt, c.state, 1, c.format, 7);
        EXPECT_EQ(c.want, utf8(drda_get_error(stmt, 1)->message));
        EXPECT_EQ(c.state, utf8(drda_get_error(stmt, 1)->sqlstate));
    }
    // A 5000-byte argument has to be cut, so that the stored message stays shorter than
    // DIAG_MESSAGE_SIZE.
    std::string huge(5000, 'z');
    drda_post_error(stmt, "HY000", 1, "%s", huge.c_str());
    EXPECT_LT(text_length(drda_get_error(stmt, 1)->message), DIAG_MESSAGE_SIZE);
}

// The SqlcaDiag fields are sqlcode, sqlstate, server name, token array and token count. A count of
// 0 puts {NULLSTR} where the token goes, and a token holding "%s" is inserted as literal text, not
// used as a format. With no catalog text, a negative code gets an N suffix and its tokens in
// brackets ([A,B]). A positive code is zero-padded to four digits with a W suffix (12 gives
// SQL0012W), and code 0 leaves out the SQL number.
TEST_F(Diag, ServerMessagesFromTheCatalog) {
    TextValue* t1 = text_from_utf8("T1");
    TextValue* pct = text_from_utf8("50%s");
    TextValue* a = text_from_utf8("A");
    TextValue* b = text_from_utf8("B");
    const TextValue* one[] = {t1};
    const TextValue* pcts[] = {pct};
    const TextValue* ab[] = {a, b};
    struct Case {
        SqlcaDiag d;
        std::string want;
    } cases[] = {
        {{-204, "42X05", nullptr, one, 1},
         "[Quorvane][Lindrel][DRDA] SQL0204  Table/View 'T1' does not exist. SQLSTATE=42X05"},
        {{-20001, "42X05", nullptr, one, 0},
         "[Quorvane][Lindrel][DRDA] SQL20001  Table/View '{NULLSTR}' does not exist. SQLSTATE=42X05"},
        {{-20001, "42X05", nullptr, pcts, 1},
         "[Quorvane][Lindrel][DRDA] SQL20001  Table/View '50%s' does not exist. SQLSTATE=42X05"},
        // The installed catalog's 08006.C.2 text has no leading blank.
        {{-4499, "08006", nullptr, one, 1},
         "[Quorvane][Lindrel][DRDA] SQL4499  SocketException: 'T1' SQLSTATE=08006"},
        {{-99999, "ZZ999", nullptr, ab, 2}, "[Quorvane][Lindrel][DRDA] SQL99999N SQLSTATE=ZZ999[A,B]"},
        {{12, "ZZ998", nullptr, one, 0}, "[Quorvane][Lindrel][DRDA] SQL0012W SQLSTATE=ZZ998"},
        {{0, "ZZ997", nullptr, one, 0}, "[Quorvane][Lindrel][DRDA] SQLSTATE=ZZ997"},
    };
    // Each case is rendered without posting it, so no record is created here.
    for (const Case& c : cases) EXPECT_EQ(c.want, message(c.d));

    TextValue* rdb = text_from_utf8("testdb");
    // The third field, the server name, is stored as the posted record's server_name.
    SqlcaDiag d{-204, "42X05", rdb, one, 1};
    drda_post_sqlca_error(stmt, d);
    DiagRecord* r = drda_get_error(stmt, 1);
    EXPECT_EQ(-204, r->native);
    EXPECT_EQ("42X05", utf8(r->sqlstate));
    EXPECT_EQ("testdb", utf8(r->server_name));
    // The tokens are freed only after the last SqlcaDiag that points at them has been used.
    for (TextValue* t : {t1, pct, a, b, rdb}) text_free(t);
}

TEST_F(Diag, ReplyErrorCarriesTheServerDiagnostic) {
    const unsigned char srvdgn[] = {'b', 'a', 'd', ' ', 'x'};
    // "%4" takes 0x1232 and prints it as the four hex digits 1232. The five server diagnostic
    // bytes are appended after the formatted text, and the record's native code is 0.
    drda_post_reply_error(stmt, srvdgn, sizeof srvdgn, "unexpected reply %4 ", 0x1232);
    EXPECT_EQ("[Quorvane][Lindrel][DRDA] unexpected reply 1232 bad x", utf8(drda_get_error(stmt, 1)->message));
    EXPECT_EQ(0, drda_get_error(stmt, 1)->native);
}

TEST_F(Diag, GetDiagRecTruncation) {
    // A 40-character message.
    drda_post_error(stmt, "01000", 1, "%s", "abcdefghijklmno");
    std::string full = utf8(drda_get_error(stmt, 1)->message);
    // The 25-byte driver prefix plus the 15 formatted letters make 40 bytes.
    ASSERT_EQ(40u, full.size());
    char msg[64];
    char state[6];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    // The 'Q' fill shows whether anything was written past the terminator.
    memset(msg, 'Q', sizeof msg);
    // BufferLength counts the terminator: 10 bytes hold 9 characters plus a null, msg[10] stays
    // 'Q', and len still reports the full 40 with SQL_SUCCESS_WITH_INFO.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, drda_get_diag_rec(stmt, 1, state, &native, msg, 10, &len, false));
    EXPECT_EQ(full.substr(0, 9), std::string(msg));
    EXPECT_EQ('Q', msg[10]);
    EXPECT_EQ(40, len);
    EXPECT_STREQ("01000", state);
    // The state and native pointers may be null. A length of 41 fits all 40 bytes plus the
    // terminator, so the result is SQL_SUCCESS.
    EXPECT_EQ(SQL_SUCCESS, drda_get_diag_rec(stmt, 1, nullptr, nullptr, msg, 41, &len, false));
    EXPECT_EQ(full, std::string(msg));
    memset(msg, 'Q', sizeof msg);
    // With a zero length nothing is written, not even a terminator, and the result is still
    // SQL_SUCCESS_WITH_INFO.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, drda_get_diag_rec(stmt, 1, nullptr, nullptr, msg, 0, &len, false));
    EXPECT_EQ('Q', msg[0]);
    uint16_t wmsg[64];
    uint16_t wstate[6];
    // In the wide call BufferLength counts 16-bit units: 10 units hold 9 characters and the
    // terminator at wmsg[9]. The wide state is five units and a terminator at index 5.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, drda_get_diag_rec(stmt, 1, wstate, nullptr, wmsg, 10, &len, true));
    EXPECT_EQ(0, wmsg[9]);
    EXPECT_EQ('[', wmsg[0]);
    EXPECT_EQ('1', wstate[1]);
    EXPECT_EQ(0, wstate[5]);
    // Only one record was posted, so record 2 gives SQL_NO_DATA, and so does record 0.
    EXPECT_EQ(SQL_NO_DATA, drda_get_diag_rec(stmt, 2, state, nullptr, msg, 10, &len, false));
    EXPECT_EQ(SQL_NO_DATA, drda_get_diag_rec(stmt, 0, state, nullptr, msg, 10, &len, false));
}

TEST_F(Diag, GetDiagRecNeverSplitsMultiByteText) {
    TextValue* tok = text_from_utf8("\xC3\xA9\xC3\xA9\xC3\xA9");  // three e-acute
    const TextValue* one[] = {tok};
    drda_post_sqlca_error(stmt, SqlcaDiag{-1, "42X05", nullptr, one, 1});
    std::string full = utf8(drda_get_error(stmt, 1)->message);
    // at is the byte offset of the first two-byte character in the message.
    size_t at = full.find("\xC3\xA9");
    char msg[128];
    SQLSMALLINT len = 0;
    memset(msg, 'Q', sizeof msg);
    // Cut in the middle of the second character: at most BufferLength bytes,
    // ending on a character boundary.
    int16_t room = static_cast<int16_t>(at + 4);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, drda_get_diag_rec(stmt, 1, nullptr, nullptr, msg, room, &len, false));
    EXPECT_LE(strlen(msg) + 1, static_cast<size_t>(room));
    EXPECT_EQ(full.substr(0, at + 2), std::string(msg));
    text_free(tok);
}

TEST_F(Diag, GetDiagFieldHeaderAndRecordFields) {
    drda_post_error(stmt, "HY000", 77, "x");
    // Setting the statement kind to STMT_UPDATE selects the dynamic function text "UPDATE WHERE"
    // and the code SQL_DIAG_UPDATE_WHERE.
    stmt->stmt_kind = STMT_UPDATE;
    SQLINTEGER n = 0;
    SQLLEN n64 = 5;
    SQLSMALLINT len = 0;
    char buf[64];
    // Header fields use record 0. SQL_DIAG_NUMBER is written as a 4-byte SQLINTEGER, while the row
    // count fields are 8-byte SQLLEN values; -1 replaces the 5 put in beforehand.
    EXPECT_EQ(SQL_SUCCESS, drda_get_diag_field(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &n, 0, &len, false));
    EXPECT_EQ(1, n);
    EXPECT_EQ(4, len);
    EXPECT_EQ(SQL_SUCCESS, drda_get_diag_field(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &n64, 0, &len, false));
    EXPECT_EQ(-1, n64);
    EXPECT_EQ(8, len);
    EXPECT_EQ(SQL_SUCCESS, drda_get_diag_field(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION, buf, 64, &len, false));
    EXPECT_STREQ("UPDATE WHERE", buf);
    EXPECT_EQ(SQL_SUCCESS, drda_get_diag_field(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &n, 0, &len, false));
    EXPECT_EQ(SQL_DIAG_UPDATE_WHERE, n);
    // The dynamic function and row count fields belong to statements only, so asking a connection
    // for them gives SQL_ERROR.
    EXPECT_EQ(SQL_ERROR, drda_get_diag_field(SQL_HANDLE_DBC, conn, 0, SQL_DIAG_DYNAMIC_FUNCTION, buf, 64, &len, false));
    EXPECT_EQ(SQL_ERROR, drda_get_diag_field(SQL_HANDLE_DBC, conn, 0, SQL_DIAG_ROW_COUNT, &n64, 0, &len, false));

    EXPECT_EQ(SQL_SUCCESS, drda_get_diag_field(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_NATIVE, &n, 0, &len, false));
    EXPECT_EQ(77, n);
    EXPECT_EQ(SQL_SUCCESS, drda_get_diag_field(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_CLASS_ORIGIN, buf, 64, &len, false));
    EXPECT_STREQ("ISO 9075", buf);
    // A 4-byte buffer takes three characters plus the terminator, and len still reports the full 8
    // bytes.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO,
              drda_get_diag_field(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SUBCLASS_ORIGIN, buf, 4, &len, false));
    EXPECT_STREQ("ODB", buf);
    EXPECT_EQ(8, len);
    uint16_t wbuf[32];
    // Unlike the wide drda_get_diag_rec, BufferLength here is in bytes: 6 bytes make 3 units,
    // which hold two characters plus the terminator, and len is 10 bytes for five characters. 12
    // bytes fit all of it.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO,
              drda_get_diag_field(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, wbuf, 6, &len, true));
    EXPECT_EQ(10, len);  // bytes
    EXPECT_EQ('H', wbuf[0]);
    EXPECT_EQ('Y', wbuf[1]);
    EXPECT_EQ(0, wbuf[2]);
    EXPECT_EQ(SQL_SUCCESS, drda_get_diag_field(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, wbuf, 12, &len, true));
    EXPECT_EQ(SQL_NO_DATA, drda_get_diag_field(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, nullptr, 12, &len, false));
    EXPECT_EQ(SQL_SUCCESS, drda_get_diag_field(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_CONNECTION_NAME, buf, 64, &len, false));
    // Only the fixed prefix of the connection name is compared.
    EXPECT_EQ(0, strncmp(buf, "NetConn: 0x", 11));
    drda_post_error(env, "HY000", 1, "x");
    // An environment handle has no connection name, so it gives SQL_ERROR.
    EXPECT_EQ(SQL_ERROR, drda_get_diag_field(SQL_HANDLE_ENV, env, 1, SQL_DIAG_CONNECTION_NAME, buf, 64, &len, false));
    // A record field asked for on record 0 is an error, a record past the count gives SQL_NO_DATA,
    // and an unknown field identifier is an error.
    EXPECT_EQ(SQL_ERROR, drda_get_diag_field(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_SQLSTATE, buf, 64, &len, false));
    EXPECT_EQ(SQL_NO_DATA, drda_get_diag_field(SQL_HANDLE_STMT, stmt, 2, SQL_DIAG_SQLSTATE, buf, 64, &len, false));
    EXPECT_EQ(SQL_ERROR, drda_get_diag_field(SQL_HANDLE_STMT, stmt, 1, 9999, buf, 64, &len, false));
}

}  // namespace
