// Handle allocation, cascades, locks and the common entry frame, called
// directly on the driver's entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "odbc/odbc_entry.h"

namespace {

std::string diag_text(SQLSMALLINT type, SQLHANDLE h, int rec, std::string* state = nullptr) {
    SQLCHAR st[6] = {0};
    SQLCHAR msg[1100] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRec(type, h, rec, st, &native, msg, sizeof msg, &len) != SQL_SUCCESS) return "<none>";
    if (state) *state = reinterpret_cast<char*>(st);
    return reinterpret_cast<char*>(msg);
}

// Each test starts with an ODBC 3 environment and one connection. TearDown frees only the
// environment, which must release the connection and everything allocated under it; a test that
// frees the environment itself sets env to null so TearDown skips it.
struct Handles : ::testing::Test {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    void SetUp() override {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env));
        // The version is set before the connection is allocated because a connection's
        // odbc_behaviour is derived from the environment at allocation time, as the version test
        // below shows.
        static_cast<DrdaEnvironment*>(env)->odbc_version = SQL_OV_ODBC3;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    }
    void TearDown() override {
        if (env) {
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
        }
    }
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning a value; on
    // failure the caller gets a null handle.
    SQLHSTMT stmt() {
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        return s;
    }
};

TEST_F(Handles, WrongParentIsAGeneralErrorOnTheInputHandle) {
    SQLHSTMT s = stmt();
    // Preset to a non-null value so the test proves that a failed allocation writes null to the
    // output.
    SQLHANDLE out = reinterpret_cast<SQLHANDLE>(0x1);
    EXPECT_EQ(SQL_ERROR, SQLAllocHandle(SQL_HANDLE_DBC, s, &out));
    EXPECT_EQ(nullptr, out);
    std::string state;
    std::string msg = diag_text(SQL_HANDLE_STMT, s, 1, &state);
    EXPECT_EQ("HY000", state);
    EXPECT_NE(std::string::npos, msg.find("Invalid input handle passed to SQLAllocHandle")) << msg;
    // The message must begin with the driver's bracketed prefix at offset zero, not merely contain
    // it.
    EXPECT_EQ(0u, msg.find("[Quorvane][Lindrel][DRDA]"));

    // An environment cannot parent a statement, and a statement cannot parent a descriptor.
    EXPECT_EQ(SQL_ERROR, SQLAllocHandle(SQL_HANDLE_STMT, env, &out));
    EXPECT_EQ(SQL_ERROR, SQLAllocHandle(SQL_HANDLE_DESC, s, &out));
    // A null output pointer is HY009 on the input handle.
    EXPECT_EQ(SQL_ERROR, SQLAllocHandle(SQL_HANDLE_STMT, dbc, nullptr));
    // The diagnostic goes on the connection, the input handle, because there is no output to post
    // it on.
    diag_text(SQL_HANDLE_DBC, dbc, 1, &state);
    EXPECT_EQ("HY009", state);
    // Unknown handle type without input: error, nothing posted.
    EXPECT_EQ(SQL_ERROR, SQLAllocHandle(9, nullptr, &out));
}

// odbc_behaviour is 3 only when the environment is ODBC 3 and SQLAllocHandle is used. The ODBC 2
// entry SQLAllocConnect yields 2 even under an ODBC 3 environment.
TEST_F(Handles, OdbcBehaviourFollowsEnvironmentVersionAndCall) {
    struct Case {
        int version;
        bool odbc2_call;
        int expected;
    } cases[] = {{SQL_OV_ODBC3, false, 3}, {SQL_OV_ODBC3, true, 2}, {SQL_OV_ODBC2, false, 2}, {SQL_OV_ODBC2, true, 2}};
    for (const Case& c : cases) {
        static_cast<DrdaEnvironment*>(env)->odbc_version = c.version;
        SQLHDBC h = nullptr;
        ASSERT_EQ(SQL_SUCCESS, c.odbc2_call ? SQLAllocConnect(env, &h) : SQLAllocHandle(SQL_HANDLE_DBC, env, &h));
        EXPECT_EQ(c.expected, static_cast<DrdaConnection*>(h)->odbc_behaviour) << c.version << " " << c.odbc2_call;
        EXPECT_EQ(SQL_SUCCESS, SQLFreeConnect(h));
    }
}

// Sections start at 1, and each new statement takes the lowest free one. After a (section 1) is
// freed, c reuses 1, so d gets 3 because b holds 2 and c holds 1.
TEST_F(Handles, SectionNumbersAreTheLowestFree) {
    SQLHSTMT a = stmt(), b = stmt();
    EXPECT_EQ(1, static_cast<DrdaStatement*>(a)->section);
    EXPECT_EQ(2, static_cast<DrdaStatement*>(b)->section);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, a));
    SQLHSTMT c = stmt();
    EXPECT_EQ(1, static_cast<DrdaStatement*>(c)->section);
    SQLHSTMT d = nullptr;
    EXPECT_EQ(SQL_SUCCESS, SQLAllocStmt(dbc, &d));
    EXPECT_EQ(3, static_cast<DrdaStatement*>(d)->section);
}

TEST_F(Handles, FreeingInEveryOrderReleasesEverything) {
    // Statements, explicit descriptors and connections freed individually,
    // through their parents and through the environment (the sanitizer build
    // reports any leak or double free).
    SQLHSTMT s1 = stmt(), s2 = stmt();
    SQLHDESC d1 = nullptr, d2 = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &d1));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &d2));
    // s1 takes d1 as its ARD and is dropped before d1 is freed, so the statement goes first while
    // it still references an explicit descriptor.
    drda_set_app_desc(static_cast<DrdaStatement*>(s1), static_cast<DrdaDescriptor*>(d1), true);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(s1, SQL_DROP));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DESC, d1));
    (void)s2;
    (void)d2;
    // This second connection is freed while its statement is still allocated, so the connection
    // free must cascade to its statements.
    SQLHDBC other = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &other));
    SQLHSTMT s3 = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, other, &s3));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, other));  // takes s3 with it
    // dbc with s2 and d2 still allocated goes with the environment.
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
    // Cleared so TearDown does not free the environment a second time.
    env = nullptr;
}

TEST_F(Handles, ImplicitDescriptorCannotBeFreed) {
    SQLHSTMT s = stmt();
    // The statement's implicit ARD belongs to the statement. Freeing it is refused with HY017, and
    // the record stays intact: its tag is unchanged and the statement still points at it.
    DrdaDescriptor* ard = static_cast<DrdaStatement*>(s)->ard;
    EXPECT_EQ(SQL_ERROR, SQLFreeHandle(SQL_HANDLE_DESC, ard));
    std::string state;
    diag_text(SQL_HANDLE_DESC, ard, 1, &state);
    EXPECT_EQ("HY017", state);
    EXPECT_EQ(DRDA_DESCRIPTOR_HANDLE, ard->hdr.tag);
    EXPECT_EQ(ard, static_cast<DrdaStatement*>(s)->ard);
}

TEST_F(Handles, FreeingAnExplicitArdRestoresTheImplicitOne) {
    DrdaStatement* s = static_cast<DrdaStatement*>(stmt());
    SQLHDESC d = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &d));
    drda_set_app_desc(s, static_cast<DrdaDescriptor*>(d), true);
    // The same explicit descriptor becomes both the ARD (true) and the APD (false) of s, and later
    // the ARD of other.
    drda_set_app_desc(s, static_cast<DrdaDescriptor*>(d), false);
    EXPECT_EQ(d, s->ard);
    EXPECT_EQ(d, s->apd);
    DrdaStatement* other = static_cast<DrdaStatement*>(stmt());
    drda_set_app_desc(other, static_cast<DrdaDescriptor*>(d), true);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DESC, d));
    // The descriptor remembers only the last statement that took it, but no
    // statement may be left pointing at the freed record.
    EXPECT_EQ(s->implicit_ard, s->ard);
    EXPECT_EQ(s->implicit_apd, s->apd);
    EXPECT_EQ(other->implicit_ard, other->ard);
}

TEST_F(Handles, FreeStmtOptions) {
    DrdaStatement* s = static_cast<DrdaStatement*>(stmt());
    // The ARD gets three records before unbinding.
    ASSERT_TRUE(grow_records(s->ard, 3));
    s->ard->count = 3;
    s->ard->array_size = 7;
    s->ard->bookmark.octet_length = 99;
    // SQL_UNBIND drops the records by zeroing count but keeps header fields such as array_size and
    // the bookmark's octet_length.
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(s, SQL_UNBIND));
    EXPECT_EQ(0, s->ard->count);
    EXPECT_EQ(7, s->ard->array_size);
    EXPECT_EQ(99, s->ard->bookmark.octet_length);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(s, SQL_RESET_PARAMS));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(s, SQL_CLOSE));

    // 7 is not a SQLFreeStmt option, so it is reported as HY000. The text is checked as a suffix
    // because the driver prefix comes before it.
    EXPECT_EQ(SQL_ERROR, SQLFreeStmt(s, 7));
    std::string state;
    std::string msg = diag_text(SQL_HANDLE_STMT, s, 1, &state);
    EXPECT_EQ("HY000", state);
    const std::string tail = "unexpected option 7 supplied to SQLFreeStmt";
    ASSERT_GE(msg.size(), tail.size());
    EXPECT_EQ(tail, msg.substr(msg.size() - tail.size()));
}

// A null handle, or a handle whose type does not match the call, gives SQL_INVALID_HANDLE. A real
// handle with an unknown type code gives SQL_ERROR instead.
TEST_F(Handles, NullAndWrongTypedHandlesAreRefused) {
    SQLHSTMT s = stmt();
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLFreeHandle(SQL_HANDLE_DBC, nullptr));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLFreeEnv(nullptr));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLFreeHandle(SQL_HANDLE_STMT, dbc));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLFreeHandle(SQL_HANDLE_ENV, s));
    EXPECT_EQ(SQL_ERROR, SQLFreeHandle(42, s));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLFreeStmt(dbc, SQL_CLOSE));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLFreeStmt(nullptr, SQL_CLOSE));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLGetDiagRec(SQL_HANDLE_STMT, nullptr, 1, nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLAllocHandle(SQL_HANDLE_STMT, nullptr, &s));
    // The address of an arbitrary object that was never allocated as a handle must also be
    // refused.
    int not_a_handle = 0;
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLFreeStmt(&not_a_handle, SQL_CLOSE));
}

// The probe entry is declared with the SQLFetch function id. The test below shows that a pending
// asynchronous operation of a different function is refused, while one of this same function is
// let through to the body.
const EntryPoint probe_entry{"SQLProbe", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLFETCH};

TEST_F(Handles, AsyncOperationOfAnotherFunctionIsASequenceError) {
    DrdaStatement* s = static_cast<DrdaStatement*>(stmt());
    bool ran = false;
    s->async_op = SQL_API_SQLEXECDIRECT;
    // The body must not run when the sequence check fails; ran records whether it did.
    SQLRETURN rc = odbc_call(probe_entry, __LINE__, s, [&](CallFrame&) -> SQLRETURN {
        ran = true;
        return SQL_SUCCESS;
    }, "SQLProbe: statement_handle=%p", static_cast<void*>(s));
    EXPECT_EQ(SQL_ERROR, rc);
    EXPECT_FALSE(ran);
    std::string state;
    SQLINTEGER native = -1;
    SQLCHAR st[6];
    // Null message arguments still let the SQLSTATE and native code be read. The native code of
    // this sequence error is 0.
    ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, st, &native, nullptr, 0, nullptr));
    EXPECT_STREQ("HY010", reinterpret_cast<char*>(st));
    EXPECT_EQ(0, native);
    // The function whose operation is in progress goes on.
    s->async_op = SQL_API_SQLFETCH;
    rc = odbc_call(probe_entry, __LINE__, s, [&](CallFrame&) -> SQLRETURN {
        ran = true;
        return SQL_SUCCESS;
    }, "SQLProbe: statement_handle=%p", static_cast<void*>(s));
    EXPECT_EQ(SQL_SUCCESS, rc);
    EXPECT_TRUE(ran);
    // Cleared so the statement has no operation in progress when the fixture frees it.
    s->async_op = 0;
}

// odbc_call catches whatever escapes the body and returns SQL_ERROR: std::bad_alloc becomes HY001
// and any other thrown value becomes HY000. Because record 1 holds HY000 after the second call,
// each call replaces the previous diagnostics instead of appending to them.
TEST_F(Handles, EscapedExceptionsBecomeDiagnostics) {
    DrdaStatement* s = static_cast<DrdaStatement*>(stmt());
    const EntryPoint entry{"SQLProbe", DRDA_STATEMENT_HANDLE, ApiLock::Own};
    SQLRETURN rc = odbc_call(entry, __LINE__, s, [&](CallFrame&) -> SQLRETURN { throw std::bad_alloc(); },
                             "SQLProbe: statement_handle=%p", static_cast<void*>(s));
    EXPECT_EQ(SQL_ERROR, rc);
    std::string state;
    diag_text(SQL_HANDLE_STMT, s, 1, &state);
    EXPECT_EQ("HY001", state);
    rc = odbc_call(entry, __LINE__, s, [&](CallFrame&) -> SQLRETURN { throw 42; }, "SQLProbe: %p", static_cast<void*>(s));
    EXPECT_EQ(SQL_ERROR, rc);
    diag_text(SQL_HANDLE_STMT, s, 1, &state);
    EXPECT_EQ("HY000", state);
}

}  // namespace
