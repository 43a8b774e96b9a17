// Hostile arguments on every exported entry point, without a server: null and
// foreign handles, null output pointers, bad buffer and string lengths,
// unknown identifiers, out-of-range record numbers, calls in the wrong state
// and descriptor lifetimes that cross statements. Each case must come back
// with a defined return code (and the diagnostic ODBC asks for), must not
// write outside the buffer it was given, and must not upset the sanitizers
// of the build-asan configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "odbc/odbc_entry.h"

namespace {

// ENV to DESC select the fixture's four live handles; ANY marks calls whose handle-type argument
// decides the expected kind, and these are tried only on non-handles in the first test.
enum Kind { ENV = 1, DBC, STMT, DESC, ANY };

// Any code outside the seven listed prints as "undefined", which also flags a value that
// defined_rc rejects.
const char* rc_name(SQLRETURN rc) {
    switch (rc) {
    case SQL_SUCCESS: return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return "SQL_SUCCESS_WITH_INFO";
    case SQL_ERROR: return "SQL_ERROR";
    case SQL_INVALID_HANDLE: return "SQL_INVALID_HANDLE";
    case SQL_NO_DATA: return "SQL_NO_DATA";
    case SQL_NEED_DATA: return "SQL_NEED_DATA";
    case SQL_STILL_EXECUTING: return "SQL_STILL_EXECUTING";
    default: return "undefined";
    }
}

// A buffer with guard bytes: whatever a call writes must stay inside the
// length it was given.
struct Guarded {
    // 512 bytes is well above the largest limit the tests check (20 bytes), so a write past the
    // limit lands in guarded bytes inside the object.
    static constexpr size_t SIZE = 512;
    alignas(16) unsigned char b[SIZE];
    // Every byte starts as 0xAB; a write is seen only where the new byte differs, so writing the
    // value 0xAB itself goes unnoticed.
    Guarded() { memset(b, 0xAB, SIZE); }
    void* p() { return b; }
    // The first byte at or after `from` that was written, or -1.
    long written_from(size_t from) const {
        for (size_t i = from; i < SIZE; ++i)
            if (b[i] != 0xAB) return static_cast<long>(i);
        return -1;
    }
};

// Each test gets a fresh ODBC 3 environment, an unconnected connection, a statement and an
// explicit descriptor; no server is involved.
struct Robust : ::testing::Test {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    SQLHDESC desc = nullptr;
    // A block of memory that is not a handle: zeroed, then with a tag no
    // handle carries.
    alignas(16) unsigned char junk_zero[1024] = {};
    alignas(16) unsigned char junk_tag[1024] = {};

    void SetUp() override {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env));
        // The ODBC version must be set on the environment before a connection handle can be
        // allocated from it.
        ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc));
        int32_t tag = 0x5A58;
        memcpy(junk_tag, &tag, sizeof tag);
    }
    // Only the environment is freed, and success is expected with its connection and statements
    // still allocated, so freeing must cascade to dependent handles; tests that free dbc or desc
    // themselves set the member to nullptr.
    void TearDown() override {
        if (env) {
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
        }
    }

    // EXPECT rather than ASSERT, because a gtest ASSERT may only be used in a function returning
    // void.
    SQLHSTMT new_stmt() {
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        return s;
    }
    // Reads one of the statement's descriptor handles; SQL_IS_POINTER as the length marks the
    // value as a pointer.
    SQLHDESC stmt_desc(SQLHSTMT s, SQLINTEGER attr) {
        SQLHDESC d = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, attr, &d, SQL_IS_POINTER, nullptr));
        return d;
    }
    // Reads the member at call time, so a handle a test has freed and set to nullptr maps to
    // nullptr.
    SQLHANDLE handle_of(Kind k) {
        switch (k) {
        case ENV: return env;
        case DBC: return dbc;
        case STMT: return stmt;
        case DESC: return desc;
        default: return nullptr;
        }
    }
};

// The SQLSTATE of a diagnostic on a handle (1 = the newest), "" when none.
std::string state_of(SQLHANDLE h, SQLSMALLINT rec = 1) {
    // Six bytes hold the five-character SQLSTATE and its terminator.
    SQLCHAR st[6] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLCHAR msg[600];
    // The handle type is passed as 0, so this works on every Kind only because the driver
    // identifies the handle itself. Anything but SQL_SUCCESS, including SQL_NO_DATA past the last
    // record and a truncated message, gives "".
    if (SQLGetDiagRec(0, h, rec, st, &native, msg, sizeof msg, &len) != SQL_SUCCESS) return "";
    return reinterpret_cast<char*>(st);
}

// Whether any diagnostic on the handle carries the state.
bool has_state(SQLHANDLE h, const std::string& state) {
    // Records 1 to 19 are examined; the first missing record ends the search with false.
    for (SQLSMALLINT rec = 1; rec < 20; ++rec) {
        std::string st = state_of(h, rec);
        if (st.empty()) return false;
        if (st == state) return true;
    }
    return false;
}

// SQL_NEED_DATA and SQL_STILL_EXECUTING count as undefined here, since no case binds
// data-at-execution parameters or turns on asynchronous execution.
bool defined_rc(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR || rc == SQL_INVALID_HANDLE ||
           rc == SQL_NO_DATA;
}

// ---- Handles of the wrong kind --------------------------------------------

TEST_F(Robust, EveryExportRefusesNullForeignAndWrongKindHandles) {
    // text is a valid query and several rows pass lengths such as -7 or short buffers, so an
    // expected SQL_INVALID_HANDLE shows the handle is checked before any other argument.
    SQLCHAR text[64] = "select 1 from sysibm.sysdummy1";
    SQLWCHAR wtext[64] = {'x', 0};
    SQLCHAR cbuf[256];
    SQLWCHAR wbuf[128];
    SQLSMALLINT s16 = 0;
    SQLINTEGER s32 = 0;
    SQLLEN len = 0;
    SQLULEN ulen = 0;
    SQLUSMALLINT status[8] = {};
    SQLHANDLE out = nullptr;
    // valid_wrong_kind defaults to SQL_INVALID_HANDLE; the allocation rows override it with
    // SQL_ERROR, meaning a live handle of another kind is reported as an error there.
    struct Call {
        const char* name;
        Kind kind;
        std::function<SQLRETURN(SQLHANDLE)> fn;
        SQLRETURN valid_wrong_kind = SQL_INVALID_HANDLE;  // a live handle of another kind
    };
    // The lambdas capture the local buffers by reference; out receives any handle an allocation
    // call might return.
    const std::vector<Call> calls = {
        {"SQLAllocHandle(DBC)", ENV, [&](SQLHANDLE h) { return SQLAllocHandle(SQL_HANDLE_DBC, h, &out); }, SQL_ERROR},
        {"SQLAllocHandle(STMT)", DBC, [&](SQLHANDLE h) { return SQLAllocHandle(SQL_HANDLE_STMT, h, &out); }, SQL_ERROR},
        {"SQLAllocHandle(DESC)", DBC, [&](SQLHANDLE h) { return SQLAllocHandle(SQL_HANDLE_DESC, h, &out); }, SQL_ERROR},
        {"SQLAllocConnect", ENV, [&](SQLHANDLE h) { return SQLAllocConnect(h, &out); }, SQL_ERROR},
        {"SQLAllocStmt", DBC, [&](SQLHANDLE h) { return SQLAllocStmt(h, &out); }, SQL_ERROR},
        {"SQLFreeHandle(ENV)", ENV, [&](SQLHANDLE h) { return SQLFreeHandle(SQL_HANDLE_ENV, h); }},
        {"SQLFreeHandle(DBC)", DBC, [&](SQLHANDLE h) { return SQLFreeHandle(SQL_HANDLE_DBC, h); }},
        {"SQLFreeHandle(STMT)", STMT, [&](SQLHANDLE h) { return SQLFreeHandle(SQL_HANDLE_STMT, h); }},
        {"SQLFreeHandle(DESC)", DESC, [&](SQLHANDLE h) { return SQLFreeHandle(SQL_HANDLE_DESC, h); }},
        {"SQLFreeEnv", ENV, [&](SQLHANDLE h) { return SQLFreeEnv(h); }},
        {"SQLFreeConnect", DBC, [&](SQLHANDLE h) { return SQLFreeConnect(h); }},
        {"SQLFreeStmt", STMT, [&](SQLHANDLE h) { return SQLFreeStmt(h, SQL_DROP); }},
        {"SQLGetEnvAttr", ENV, [&](SQLHANDLE h) { return SQLGetEnvAttr(h, SQL_ATTR_ODBC_VERSION, &s32, 0, nullptr); }},
        {"SQLSetEnvAttr", ENV,
         [&](SQLHANDLE h) { return SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(3), 0); }},
        {"SQLConnect", DBC, [&](SQLHANDLE h) { return SQLConnect(h, text, -7, nullptr, 0, nullptr, 0); }},
        {"SQLConnectW", DBC, [&](SQLHANDLE h) { return SQLConnectW(h, wtext, -7, nullptr, 0, nullptr, 0); }},
        {"SQLDriverConnect", DBC,
         [&](SQLHANDLE h) { return SQLDriverConnect(h, nullptr, text, -7, cbuf, 10, &s16, SQL_DRIVER_NOPROMPT); }},
        {"SQLDriverConnectW", DBC,
         [&](SQLHANDLE h) { return SQLDriverConnectW(h, nullptr, wtext, -7, wbuf, 10, &s16, SQL_DRIVER_NOPROMPT); }},
        {"SQLDisconnect", DBC, [&](SQLHANDLE h) { return SQLDisconnect(h); }},
        {"SQLGetInfo", DBC, [&](SQLHANDLE h) { return SQLGetInfo(h, SQL_DRIVER_NAME, cbuf, sizeof cbuf, &s16); }},
        {"SQLGetInfoW", DBC, [&](SQLHANDLE h) { return SQLGetInfoW(h, SQL_DRIVER_NAME, wbuf, sizeof wbuf, &s16); }},
        {"SQLGetFunctions", DBC, [&](SQLHANDLE h) { return SQLGetFunctions(h, SQL_API_SQLFETCH, status); }},
        {"SQLGetConnectAttr", DBC,
         [&](SQLHANDLE h) { return SQLGetConnectAttr(h, SQL_ATTR_AUTOCOMMIT, &s32, 0, nullptr); }},
        {"SQLGetConnectAttrW", DBC,
         [&](SQLHANDLE h) { return SQLGetConnectAttrW(h, SQL_ATTR_AUTOCOMMIT, &s32, 0, nullptr); }},
        {"SQLSetConnectAttr", DBC,
         [&](SQLHANDLE h) { return SQLSetConnectAttr(h, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0); }},
        {"SQLSetConnectAttrW", DBC,
         [&](SQLHANDLE h) { return SQLSetConnectAttrW(h, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0); }},
        {"SQLGetConnectOption", DBC, [&](SQLHANDLE h) { return SQLGetConnectOption(h, SQL_AUTOCOMMIT, &s32); }},
        {"SQLGetConnectOptionW", DBC, [&](SQLHANDLE h) { return SQLGetConnectOptionW(h, SQL_AUTOCOMMIT, &s32); }},
        {"SQLSetConnectOption", DBC, [&](SQLHANDLE h) { return SQLSetConnectOption(h, SQL_LOGIN_TIMEOUT, 5); }},
        {"SQLSetConnectOptionW", DBC, [&](SQLHANDLE h) { return SQLSetConnectOptionW(h, SQL_LOGIN_TIMEOUT, 5); }},
        {"SQLNativeSql", DBC, [&](SQLHANDLE h) { return SQLNativeSql(h, text, SQL_NTS, cbuf, sizeof cbuf, &s32); }},
        {"SQLNativeSqlW", DBC, [&](SQLHANDLE h) { return SQLNativeSqlW(h, wtext, SQL_NTS, wbuf, 128, &s32); }},
        {"SQLEndTran", ANY, [&](SQLHANDLE h) { return SQLEndTran(SQL_HANDLE_DBC, h, SQL_COMMIT); }},
        {"SQLGetDiagRec", ANY, [&](SQLHANDLE h) { return SQLGetDiagRec(SQL_HANDLE_STMT, h, 1, cbuf, &s32, cbuf, 10, &s16); }},
        {"SQLGetDiagRecW", ANY,
         [&](SQLHANDLE h) { return SQLGetDiagRecW(SQL_HANDLE_STMT, h, 1, wbuf, &s32, wbuf + 8, 10, &s16); }},
        {"SQLGetDiagField", ANY,
         [&](SQLHANDLE h) { return SQLGetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_ROW_COUNT, &len, 0, &s16); }},
        {"SQLGetDiagFieldW", ANY,
         [&](SQLHANDLE h) { return SQLGetDiagFieldW(SQL_HANDLE_STMT, h, 0, SQL_DIAG_DYNAMIC_FUNCTION, wbuf, 20, &s16); }},
        {"SQLPrepare", STMT, [&](SQLHANDLE h) { return SQLPrepare(h, text, SQL_NTS); }},
        {"SQLPrepareW", STMT, [&](SQLHANDLE h) { return SQLPrepareW(h, wtext, SQL_NTS); }},
        {"SQLExecute", STMT, [&](SQLHANDLE h) { return SQLExecute(h); }},
        {"SQLExecDirect", STMT, [&](SQLHANDLE h) { return SQLExecDirect(h, text, SQL_NTS); }},
        {"SQLExecDirectW", STMT, [&](SQLHANDLE h) { return SQLExecDirectW(h, wtext, SQL_NTS); }},
        {"SQLBindCol", STMT, [&](SQLHANDLE h) { return SQLBindCol(h, 1, SQL_C_CHAR, cbuf, sizeof cbuf, &len); }},
        {"SQLCancel", STMT, [&](SQLHANDLE h) { return SQLCancel(h); }},
        {"SQLCloseCursor", STMT, [&](SQLHANDLE h) { return SQLCloseCursor(h); }},
        {"SQLColAttribute", STMT,
         [&](SQLHANDLE h) { return SQLColAttribute(h, 1, SQL_DESC_NAME, cbuf, sizeof cbuf, &s16, &len); }},
        {"SQLColAttributeW", STMT,
         [&](SQLHANDLE h) { return SQLColAttributeW(h, 1, SQL_DESC_NAME, wbuf, sizeof wbuf, &s16, &len); }},
        {"SQLColAttributes", STMT,
         [&](SQLHANDLE h) { return SQLColAttributes(h, 1, SQL_COLUMN_NAME, cbuf, sizeof cbuf, &s16, &len); }},
        {"SQLColAttributesW", STMT,
         [&](SQLHANDLE h) { return SQLColAttributesW(h, 1, SQL_COLUMN_NAME, wbuf, sizeof wbuf, &s16, &len); }},
        {"SQLDescribeCol", STMT,
         [&](SQLHANDLE h) { return SQLDescribeCol(h, 1, cbuf, sizeof cbuf, &s16, &s16, &ulen, &s16, &s16); }},
        {"SQLDescribeColW", STMT,
         [&](SQLHANDLE h) { return SQLDescribeColW(h, 1, wbuf, 128, &s16, &s16, &ulen, &s16, &s16); }},
        {"SQLFetch", STMT, [&](SQLHANDLE h) { return SQLFetch(h); }},
        {"SQLFetchScroll", STMT, [&](SQLHANDLE h) { return SQLFetchScroll(h, SQL_FETCH_NEXT, 0); }},
        {"SQLExtendedFetch", STMT, [&](SQLHANDLE h) { return SQLExtendedFetch(h, SQL_FETCH_NEXT, 0, &ulen, status); }},
        {"SQLGetData", STMT, [&](SQLHANDLE h) { return SQLGetData(h, 1, SQL_C_CHAR, cbuf, sizeof cbuf, &len); }},
        {"SQLMoreResults", STMT, [&](SQLHANDLE h) { return SQLMoreResults(h); }},
        {"SQLNumParams", STMT, [&](SQLHANDLE h) { return SQLNumParams(h, &s16); }},
        {"SQLNumResultCols", STMT, [&](SQLHANDLE h) { return SQLNumResultCols(h, &s16); }},
        {"SQLRowCount", STMT, [&](SQLHANDLE h) { return SQLRowCount(h, &len); }},
        {"SQLGetCursorName", STMT, [&](SQLHANDLE h) { return SQLGetCursorName(h, cbuf, sizeof cbuf, &s16); }},
        {"SQLGetCursorNameW", STMT, [&](SQLHANDLE h) { return SQLGetCursorNameW(h, wbuf, 128, &s16); }},
        {"SQLSetCursorName", STMT, [&](SQLHANDLE h) { return SQLSetCursorName(h, text, 4); }},
        {"SQLSetCursorNameW", STMT, [&](SQLHANDLE h) { return SQLSetCursorNameW(h, wtext, 1); }},
        {"SQLGetStmtAttr", STMT, [&](SQLHANDLE h) { return SQLGetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, &len, 0, nullptr); }},
        {"SQLGetStmtAttrW", STMT, [&](SQLHANDLE h) { return SQLGetStmtAttrW(h, SQL_ATTR_CURSOR_TYPE, &len, 0, nullptr); }},
        {"SQLSetStmtAttr", STMT,
         [&](SQLHANDLE h) { return SQLSetStmtAttr(h, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(5), 0); }},
        {"SQLSetStmtAttrW", STMT,
         [&](SQLHANDLE h) { return SQLSetStmtAttrW(h, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(5), 0); }},
        {"SQLGetStmtOption", STMT, [&](SQLHANDLE h) { return SQLGetStmtOption(h, SQL_MAX_ROWS, &len); }},
        {"SQLSetStmtOption", STMT, [&](SQLHANDLE h) { return SQLSetStmtOption(h, SQL_MAX_ROWS, 5); }},
        {"SQLGetTypeInfo", STMT, [&](SQLHANDLE h) { return SQLGetTypeInfo(h, SQL_ALL_TYPES); }},
        {"SQLGetTypeInfoW", STMT, [&](SQLHANDLE h) { return SQLGetTypeInfoW(h, SQL_ALL_TYPES); }},
        {"SQLGetDescField", DESC, [&](SQLHANDLE h) { return SQLGetDescField(h, 0, SQL_DESC_COUNT, &s16, 0, nullptr); }},
        {"SQLGetDescFieldW", DESC, [&](SQLHANDLE h) { return SQLGetDescFieldW(h, 0, SQL_DESC_COUNT, &s16, 0, nullptr); }},
        {"SQLSetDescField", DESC,
         [&](SQLHANDLE h) { return SQLSetDescField(h, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0); }},
        {"SQLSetDescFieldW", DESC,
         [&](SQLHANDLE h) { return SQLSetDescFieldW(h, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0); }},
        {"SQLGetDescRec", DESC,
         [&](SQLHANDLE h) { return SQLGetDescRec(h, 1, cbuf, 10, &s16, &s16, &s16, &len, &s16, &s16, &s16); }},
        {"SQLGetDescRecW", DESC,
         [&](SQLHANDLE h) { return SQLGetDescRecW(h, 1, wbuf, 10, &s16, &s16, &s16, &len, &s16, &s16, &s16); }},
        {"SQLSetDescRec", DESC,
         [&](SQLHANDLE h) { return SQLSetDescRec(h, 1, SQL_C_LONG, 0, 4, 0, 0, cbuf, &len, &len); }},
        {"SQLCopyDesc(target)", DESC, [&](SQLHANDLE h) { return SQLCopyDesc(desc, h); }},
        {"SQLCopyDesc(source)", DESC, [&](SQLHANDLE h) { return SQLCopyDesc(h, desc); }},
    };
    // Each export is run with every live handle except its own kind, which would do real work or
    // free a fixture handle, and then with null and both junk blocks. ANY rows skip the first
    // loop. A wrong-kind free that succeeded would destroy a fixture handle, which the tag checks
    // after the loops detect.
    for (const Call& c : calls) {
        for (Kind k : {ENV, DBC, STMT, DESC}) {
            if (k == c.kind || c.kind == ANY) continue;
            SQLHANDLE h = handle_of(k);
            SQLRETURN rc = c.fn(h);
            EXPECT_EQ(c.valid_wrong_kind, rc) << c.name << " on handle kind " << k << ": " << rc_name(rc);
        }
        // Printing h as a void* puts the address of the rejected block in the failure message.
        for (void* h : {static_cast<void*>(nullptr), static_cast<void*>(junk_zero), static_cast<void*>(junk_tag)}) {
            SQLRETURN rc = c.fn(h);
            EXPECT_EQ(SQL_INVALID_HANDLE, rc) << c.name << " on a non-handle " << h << ": " << rc_name(rc);
        }
    }
    // The live handles survived the sweep.
    EXPECT_EQ(DRDA_ENVIRONMENT_HANDLE, handle_tag(env));
    EXPECT_EQ(DRDA_CONNECTION_HANDLE, handle_tag(dbc));
    EXPECT_EQ(DRDA_STATEMENT_HANDLE, handle_tag(stmt));
    EXPECT_EQ(DRDA_DESCRIPTOR_HANDLE, handle_tag(desc));
    // With a null output pointer there is nowhere to put the new environment; the expected code is
    // SQL_ERROR, not SQL_INVALID_HANDLE.
    EXPECT_EQ(SQL_ERROR, SQLAllocEnv(nullptr));
}

// ---- Hostile arguments on live handles ------------------------------------

// One call with hostile arguments: it must return `rc` (or any defined code
// when rc is 0x7fff) and post `state` on the handle it ran on ("" = no
// diagnostic required, "-" = none may be posted).
struct Case {
    const char* what;
    Kind on;
    std::function<SQLRETURN()> fn;
    SQLRETURN rc;
    const char* state;
};
// 0x7fff lies outside the codes defined_rc accepts, so it can mean "any defined code" without
// clashing with a real result.
constexpr SQLRETURN ANY_RC = 0x7fff;

// Each case runs against the fixture handles in list order, so earlier cases can leave state
// behind. The diagnostic check reads the handle named by `on` after the call; ODBC clears a
// handle's diagnostics at each call on it, so they come from that case's call.
void run_cases(Robust& f, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SQLRETURN rc = c.fn();
        SQLHANDLE h = f.handle_of(c.on);
        EXPECT_TRUE(defined_rc(rc)) << c.what << ": " << rc;
        if (c.rc != ANY_RC) {
            EXPECT_EQ(c.rc, rc) << c.what << ": " << rc_name(rc);
        }
        // "-" is tested before the generic non-empty branch, which would otherwise search for a
        // state called "-".
        if (std::string(c.state) == "-") {
            EXPECT_EQ("", state_of(h)) << c.what;
        } else if (*c.state) {
            EXPECT_TRUE(has_state(h, c.state)) << c.what << " (" << rc_name(rc) << "): expected " << c.state
                                               << ", first is " << state_of(h);
        }
    }
}

TEST_F(Robust, EnvironmentAndConnectionCallsRejectBadArguments) {
    SQLCHAR cbuf[256];
    SQLWCHAR wbuf[128];
    SQLCHAR sql[] = "select 1 from sysibm.sysdummy1";
    SQLWCHAR wsql[] = {'s', 'e', 'l', 'e', 'c', 't', 0};
    SQLCHAR unterminated[4] = {'a', 'b', 'c', 'd'};
    SQLSMALLINT s16 = 0;
    SQLINTEGER s32 = 0;
    SQLHANDLE hout = nullptr;
    // The 3.x functions must report HY-class states, while SQLSetConnectOption and
    // SQLGetConnectOption must report S1009 and S1092. "GetFunctions unknown id" writes through a
    // cast into s16, since one SQLUSMALLINT fits there. "NativeSql null output" counts four
    // unterminated bytes and has nowhere to write, yet must succeed without a diagnostic.
    // "NativeSqlW zero buffer" must warn with 01004 because nothing of the text fits.
    const std::vector<Case> cases = {
        {"SetEnvAttr unknown", ENV, [&] { return SQLSetEnvAttr(env, 9999, nullptr, 0); }, SQL_ERROR, "HYC00"},
        {"GetEnvAttr unknown", ENV, [&] { return SQLGetEnvAttr(env, 9999, &s32, 0, nullptr); }, SQL_ERROR, "HYC00"},
        {"GetEnvAttr null value", ENV,
         [&] { return SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, nullptr, -1, nullptr); }, SQL_SUCCESS, "-"},
        {"AllocHandle null output", DBC, [&] { return SQLAllocHandle(SQL_HANDLE_STMT, dbc, nullptr); }, SQL_ERROR,
         "HY009"},
        {"AllocHandle unknown type", DBC, [&] { return SQLAllocHandle(77, dbc, &hout); },
         SQL_ERROR, ""},
        {"FreeHandle unknown type", DBC, [&] { return SQLFreeHandle(77, dbc); }, SQL_ERROR, ""},
        {"GetInfo unknown type", DBC, [&] { return SQLGetInfo(dbc, 9999, cbuf, sizeof cbuf, &s16); }, SQL_ERROR,
         "HY096"},
        {"GetInfoW unknown type", DBC, [&] { return SQLGetInfoW(dbc, 65535, wbuf, sizeof wbuf, &s16); }, SQL_ERROR,
         "HY096"},
        {"GetInfo DM-only type", DBC, [&] { return SQLGetInfo(dbc, SQL_DRIVER_HSTMT, cbuf, 8, &s16); }, SQL_ERROR,
         "HY096"},
        {"GetFunctions null output", DBC, [&] { return SQLGetFunctions(dbc, SQL_API_SQLFETCH, nullptr); }, SQL_ERROR,
         "HY009"},
        {"GetFunctions unknown id", DBC,
         [&] { return SQLGetFunctions(dbc, 65000, reinterpret_cast<SQLUSMALLINT*>(&s16)); }, SQL_SUCCESS, "-"},
        {"GetConnectAttr unknown", DBC, [&] { return SQLGetConnectAttr(dbc, 9999, &s32, 4, nullptr); }, SQL_ERROR,
         "HY092"},
        {"GetConnectAttrW unknown", DBC, [&] { return SQLGetConnectAttrW(dbc, -5, &s32, 4, nullptr); }, SQL_ERROR,
         "HY092"},
        {"SetConnectAttr unknown", DBC, [&] { return SQLSetConnectAttr(dbc, 9999, nullptr, 0); }, SQL_ERROR, "HY092"},
        {"SetConnectAttr bad isolation", DBC,
         [&] { return SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(16), 0); },
         SQL_ERROR, "HY024"},
        {"SetConnectOption bad isolation", DBC, [&] { return SQLSetConnectOption(dbc, SQL_TXN_ISOLATION, 16); },
         SQL_ERROR, "S1009"},
        {"GetConnectOption unknown", DBC, [&] { return SQLGetConnectOption(dbc, 9999, &s32); }, SQL_ERROR, "S1092"},
        {"GetConnectOptionW unknown", DBC, [&] { return SQLGetConnectOptionW(dbc, 65535, &s32); }, SQL_ERROR, ""},
        {"SetConnectOption unknown", DBC, [&] { return SQLSetConnectOption(dbc, 9999, 1); }, SQL_ERROR, ""},
        {"SetConnectOptionW unknown", DBC, [&] { return SQLSetConnectOptionW(dbc, 65535, 1); }, SQL_ERROR, ""},
        {"GetConnectAttr null value", DBC,
         [&] { return SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, nullptr, -1, nullptr); }, ANY_RC, ""},
        {"GetConnectAttrW catalog, odd length", DBC,
         [&] { return SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, wbuf, 1, nullptr); }, ANY_RC, ""},
        {"GetConnectOption null value", DBC, [&] { return SQLGetConnectOption(dbc, SQL_CURRENT_QUALIFIER, nullptr); },
         SQL_SUCCESS, "-"},
        {"NativeSql null input", DBC, [&] { return SQLNativeSql(dbc, nullptr, SQL_NTS, cbuf, 10, &s32); }, SQL_ERROR,
         "HY009"},
        {"NativeSql negative input length", DBC, [&] { return SQLNativeSql(dbc, sql, -7, cbuf, 10, &s32); },
         SQL_ERROR, "HY090"},
        {"NativeSql negative buffer", DBC, [&] { return SQLNativeSql(dbc, sql, SQL_NTS, cbuf, -1, &s32); }, SQL_ERROR,
         "HY090"},
        {"NativeSql null output", DBC, [&] { return SQLNativeSql(dbc, unterminated, 4, nullptr, 0, nullptr); },
         SQL_SUCCESS, "-"},
        {"NativeSqlW negative input length", DBC, [&] { return SQLNativeSqlW(dbc, wsql, -2, wbuf, 10, &s32); },
         SQL_ERROR, "HY090"},
        {"NativeSqlW zero buffer", DBC, [&] { return SQLNativeSqlW(dbc, wsql, SQL_NTS, wbuf, 0, &s32); },
         SQL_SUCCESS_WITH_INFO, "01004"},
        {"Connect negative lengths", DBC, [&] { return SQLConnect(dbc, sql, -7, sql, SQL_NTS, sql, -100); },
         SQL_ERROR, "HY090"},
        {"ConnectW negative lengths", DBC, [&] { return SQLConnectW(dbc, wsql, -2, nullptr, 0, nullptr, 0); },
         SQL_ERROR, "HY090"},
        {"DriverConnect negative length", DBC,
         [&] { return SQLDriverConnect(dbc, nullptr, sql, -7, cbuf, 10, &s16, SQL_DRIVER_NOPROMPT); }, SQL_ERROR,
         "HY090"},
        {"DriverConnectW negative length", DBC,
         [&] { return SQLDriverConnectW(dbc, nullptr, wsql, -100, wbuf, 10, &s16, SQL_DRIVER_NOPROMPT); }, SQL_ERROR,
         "HY090"},
        {"EndTran on an environment", ENV, [&] { return SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT); }, ANY_RC, ""},
        {"EndTran unknown completion", DBC, [&] { return SQLEndTran(SQL_HANDLE_DBC, dbc, 77); }, ANY_RC, ""},
        {"EndTran handle type mismatch", STMT, [&] { return SQLEndTran(SQL_HANDLE_DBC, stmt, SQL_ROLLBACK); },
         SQL_ERROR, ""},
        {"Disconnect while not connected", DBC, [&] { return SQLDisconnect(dbc); }, ANY_RC, ""},
    };
    run_cases(*this, cases);

    // Every information type the driver might know, with every awkward
    // buffer: null, zero, one byte, odd (wide), negative.
    for (int info = 0; info < 12000; info = info < 300 ? info + 1 : info < 10000 ? 10000 : info + 1) {
        if (info > 10100 && info < 11000) continue;
        // -1, 0, 1 and 3 are all too short for most values, and 3 is odd, which does not fit wide
        // characters.
        for (SQLSMALLINT n : {static_cast<SQLSMALLINT>(-1), static_cast<SQLSMALLINT>(0), static_cast<SQLSMALLINT>(1),
                              static_cast<SQLSMALLINT>(3)}) {
            Guarded g;
            SQLSMALLINT outlen = 0;
            // The first call passes only a length pointer; the second passes a guarded buffer and
            // no length pointer, so each path runs without the other output.
            SQLRETURN rc = SQLGetInfo(dbc, static_cast<SQLUSMALLINT>(info), nullptr, n, &outlen);
            EXPECT_TRUE(defined_rc(rc)) << info;
            rc = SQLGetInfo(dbc, static_cast<SQLUSMALLINT>(info), g.p(), n, nullptr);
            EXPECT_TRUE(defined_rc(rc)) << info;
            // Fixed-size values are 2, 4 or 8 bytes whatever the length says.
            EXPECT_GT(0, g.written_from(n > 8 ? n : 8)) << "SQLGetInfo " << info << " length " << n;
            Guarded w;
            // A separate guarded buffer, so the wide call's writes are not hidden by the narrow
            // call's.
            rc = SQLGetInfoW(dbc, static_cast<SQLUSMALLINT>(info), w.p(), n, nullptr);
            EXPECT_TRUE(defined_rc(rc)) << info;
            EXPECT_GT(0, w.written_from(n > 8 ? n : 8)) << "SQLGetInfoW " << info << " length " << n;
        }
    }
    // Every connection attribute number around the known ranges, read with
    // null pointers and written with null and odd values.
    for (SQLINTEGER attr : {-1, 0, 1, 2, 3, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115,
                            1041, 1209, 10001, 10014, 1200, 1207, 1208, 0x7fffffff}) {
        SQLINTEGER outlen = 0;
        // Reads with a null value pointer, and then into a guarded buffer whose length is 1, must
        // still give a defined code and write nothing from byte 8 on.
        EXPECT_TRUE(defined_rc(SQLGetConnectAttr(dbc, attr, nullptr, 0, &outlen))) << attr;
        EXPECT_TRUE(defined_rc(SQLGetConnectAttrW(dbc, attr, nullptr, -1, nullptr))) << attr;
        Guarded g;
        EXPECT_TRUE(defined_rc(SQLGetConnectAttr(dbc, attr, g.p(), 1, nullptr))) << attr;
        EXPECT_GT(0, g.written_from(8)) << attr;
        // The three string attributes are left out of the null-value writes; the loop below gives
        // them a real, unterminated buffer with every length.
        if (attr == SQL_ATTR_TRACE || attr == SQL_ATTR_TRACEFILE || attr == SQL_ATTR_TRANSLATE_LIB) continue;
        EXPECT_TRUE(defined_rc(SQLSetConnectAttr(dbc, attr, nullptr, -7))) << attr;
        EXPECT_TRUE(defined_rc(SQLSetConnectAttrW(dbc, attr, nullptr, SQL_NTS))) << attr;
        // The ...Option forms take SQLUSMALLINT option numbers, so values outside 0..65535 are
        // skipped rather than truncated by the cast.
        if (attr < 0 || attr > 65535) continue;
        EXPECT_TRUE(defined_rc(SQLGetConnectOption(dbc, static_cast<SQLUSMALLINT>(attr), nullptr))) << attr;
        // For these string options the value 0 would be taken as a null string pointer, so they
        // are left out.
        if (attr != SQL_ATTR_CURRENT_CATALOG && attr != SQL_ATTR_TRACEFILE && attr != SQL_ATTR_TRANSLATE_LIB) {
            EXPECT_TRUE(defined_rc(SQLSetConnectOption(dbc, static_cast<SQLUSMALLINT>(attr), 0))) << attr;
        }
    }
    // String attributes with hostile lengths: a negative length other than
    // SQL_NTS must not make the driver read the (unterminated) value.
    for (SQLINTEGER attr : {SQL_ATTR_CURRENT_CATALOG, SQL_ATTR_TRACEFILE, SQL_ATTR_TRANSLATE_LIB}) {
        // SQL_NTS is -3 and is missing from the list, so every negative length here must be
        // refused without reading; 0, 1 and 3 stay within the four bytes of unterminated.
        for (SQLINTEGER n : {-1, -2, -4, -6, -7, -100, 0, 1, 3}) {
            EXPECT_TRUE(defined_rc(SQLSetConnectAttr(dbc, attr, unterminated, n))) << attr << " " << n;
            EXPECT_TRUE(defined_rc(SQLSetConnectAttrW(dbc, attr, unterminated, n))) << attr << " " << n;
        }
    }
}

TEST_F(Robust, StatementCallsRejectBadArgumentsAndWrongStates) {
    SQLCHAR cbuf[256];
    SQLWCHAR wbuf[128];
    SQLCHAR sql[] = "select 1 from sysibm.sysdummy1";
    SQLWCHAR wsql[] = {'v', 'a', 'l', 'u', 'e', 's', ' ', '1', 0};
    SQLCHAR unterminated[4] = {'a', 'b', 'c', 'd'};
    SQLSMALLINT s16 = 0;
    SQLLEN len = 0;
    SQLULEN ulen = 0;
    SQLUSMALLINT status[4];
    // The cases run in order on one statement that is never prepared against a server.
    // "SetCursorName counted, unterminated" succeeds by reading exactly four bytes, after the
    // empty and reserved names were refused with 34000. Without a prepared statement SQLExecute
    // reports HY000, SQLGetData reports HY010, SQLCloseCursor reports 24000, and SQLNumParams,
    // SQLRowCount and SQLCancel succeed without posting anything.
    const std::vector<Case> cases = {
        // Text inputs.
        {"Prepare null text", STMT, [&] { return SQLPrepare(stmt, nullptr, SQL_NTS); }, SQL_ERROR, "HY009"},
        {"Prepare negative length", STMT, [&] { return SQLPrepare(stmt, sql, -7); }, SQL_ERROR, "HY090"},
        {"PrepareW negative length", STMT, [&] { return SQLPrepareW(stmt, wsql, -1); }, SQL_ERROR, "HY090"},
        {"ExecDirect null text", STMT, [&] { return SQLExecDirect(stmt, nullptr, 5); }, SQL_ERROR, "HY009"},
        {"ExecDirect negative length", STMT, [&] { return SQLExecDirect(stmt, sql, -2); }, SQL_ERROR, "HY090"},
        {"ExecDirectW negative length", STMT, [&] { return SQLExecDirectW(stmt, wsql, -100); }, SQL_ERROR, "HY090"},
        {"SetCursorName null", STMT, [&] { return SQLSetCursorName(stmt, nullptr, SQL_NTS); }, SQL_ERROR, "HY009"},
        {"SetCursorName negative length", STMT, [&] { return SQLSetCursorName(stmt, unterminated, -7); }, SQL_ERROR,
         "HY090"},
        {"SetCursorNameW negative length", STMT,
         [&] { return SQLSetCursorNameW(stmt, reinterpret_cast<SQLWCHAR*>(unterminated), -1); }, SQL_ERROR, "HY090"},
        {"SetCursorName empty", STMT, [&] { return SQLSetCursorName(stmt, unterminated, 0); }, SQL_ERROR, "34000"},
        {"SetCursorName reserved", STMT,
         [&] { return SQLSetCursorName(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("sqlcur1")), SQL_NTS); },
         SQL_ERROR, "34000"},
        {"SetCursorName counted, unterminated", STMT, [&] { return SQLSetCursorName(stmt, unterminated, 4); },
         SQL_SUCCESS, "-"},
        {"GetCursorName negative buffer", STMT, [&] { return SQLGetCursorName(stmt, cbuf, -1, &s16); }, SQL_ERROR,
         "HY090"},
        {"GetCursorNameW null buffer", STMT, [&] { return SQLGetCursorNameW(stmt, nullptr, 0, nullptr); }, ANY_RC, ""},
        // Before anything was prepared. Fetching without a cursor is "no
        // data" (the Driver Manager refuses it before it gets here).
        {"Execute unprepared", STMT, [&] { return SQLExecute(stmt); }, SQL_ERROR, "HY000"},
        {"Fetch unexecuted", STMT, [&] { return SQLFetch(stmt); }, SQL_NO_DATA, "-"},
        {"FetchScroll unexecuted", STMT, [&] { return SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0); }, SQL_NO_DATA, "-"},
        {"FetchScroll bad orientation", STMT, [&] { return SQLFetchScroll(stmt, 99, 0); }, ANY_RC, ""},
        {"ExtendedFetch bad type, null outputs", STMT,
         [&] { return SQLExtendedFetch(stmt, 99, -1, nullptr, nullptr); }, ANY_RC, ""},
        {"ExtendedFetch bookmark", STMT, [&] { return SQLExtendedFetch(stmt, SQL_FETCH_BOOKMARK, 5, &ulen, status); },
         ANY_RC, ""},
        {"GetData no cursor", STMT, [&] { return SQLGetData(stmt, 1, SQL_C_CHAR, cbuf, sizeof cbuf, &len); },
         SQL_ERROR, "HY010"},
        {"GetData column 65535", STMT, [&] { return SQLGetData(stmt, 65535, 9999, nullptr, -5, nullptr); }, SQL_ERROR,
         "HY010"},
        {"CloseCursor no cursor", STMT, [&] { return SQLCloseCursor(stmt); }, SQL_ERROR, "24000"},
        {"MoreResults unexecuted", STMT, [&] { return SQLMoreResults(stmt); }, SQL_NO_DATA, "-"},
        {"NumResultCols null", STMT, [&] { return SQLNumResultCols(stmt, nullptr); }, ANY_RC, ""},
        {"NumParams null", STMT, [&] { return SQLNumParams(stmt, nullptr); }, SQL_SUCCESS, "-"},
        {"RowCount null", STMT, [&] { return SQLRowCount(stmt, nullptr); }, SQL_SUCCESS, "-"},
        {"Cancel idle", STMT, [&] { return SQLCancel(stmt); }, SQL_SUCCESS, "-"},
        {"FreeStmt unknown option", STMT, [&] { return SQLFreeStmt(stmt, 77); }, SQL_ERROR, ""},
        // Column numbers and identifiers on a statement without a result.
        {"DescribeCol 0", STMT, [&] { return SQLDescribeCol(stmt, 0, cbuf, 10, &s16, &s16, &ulen, &s16, &s16); },
         SQL_ERROR, ""},
        {"DescribeColW 65535, null outputs", STMT,
         [&] { return SQLDescribeColW(stmt, 65535, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr); },
         SQL_ERROR, ""},
        {"ColAttribute unknown field", STMT, [&] { return SQLColAttribute(stmt, 1, 9999, cbuf, 10, &s16, &len); },
         SQL_ERROR, ""},
        {"ColAttributeW 32767, odd buffer", STMT,
         [&] { return SQLColAttributeW(stmt, 32767, SQL_DESC_NAME, wbuf, 3, &s16, &len); }, SQL_ERROR, ""},
        {"ColAttributes count, null outputs", STMT,
         [&] { return SQLColAttributes(stmt, 0, SQL_COLUMN_COUNT, nullptr, 0, nullptr, nullptr); }, ANY_RC, ""},
        {"ColAttributesW 65535", STMT,
         [&] { return SQLColAttributesW(stmt, 65535, SQL_COLUMN_LABEL, wbuf, -2, &s16, &len); }, SQL_ERROR, ""},
        // Bindings.
        {"BindCol bookmark, wrong type", STMT, [&] { return SQLBindCol(stmt, 0, SQL_C_CHAR, cbuf, 10, &len); },
         SQL_ERROR, "07006"},
        {"BindCol 65535", STMT, [&] { return SQLBindCol(stmt, 65535, SQL_C_CHAR, cbuf, 10, &len); }, SQL_ERROR,
         "07009"},
        {"BindCol unknown C type", STMT, [&] { return SQLBindCol(stmt, 1, 9999, cbuf, 10, &len); }, SQL_ERROR, "HY003"},
        {"BindCol default type, unprepared", STMT, [&] { return SQLBindCol(stmt, 1, SQL_C_DEFAULT, cbuf, 10, &len); },
         SQL_ERROR, "HY003"},
        {"BindCol negative length", STMT, [&] { return SQLBindCol(stmt, 2, SQL_C_CHAR, cbuf, -1, &len); }, ANY_RC, ""},
        {"BindCol unbind 65535", STMT, [&] { return SQLBindCol(stmt, 65535, SQL_C_CHAR, nullptr, 0, nullptr); },
         SQL_SUCCESS, "-"},
        // Attributes.
        {"GetStmtAttr unknown", STMT, [&] { return SQLGetStmtAttr(stmt, 9999, &len, 8, nullptr); }, SQL_ERROR, "HY092"},
        {"GetStmtAttrW bookmark", STMT, [&] { return SQLGetStmtAttrW(stmt, SQL_GET_BOOKMARK, &len, 8, nullptr); },
         SQL_ERROR, "HY000"},
        {"SetStmtAttr unknown", STMT, [&] { return SQLSetStmtAttr(stmt, 9999, nullptr, 0); }, SQL_ERROR, "HY092"},
        {"SetStmtAttr bad cursor type", STMT,
         [&] { return SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(77), 0); }, SQL_ERROR,
         "HY024"},
        {"SetStmtAttr ARD = environment", STMT, [&] { return SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, env, 0); },
         SQL_ERROR, "HY024"},
        {"SetStmtAttr APD = statement", STMT, [&] { return SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, stmt, 0); },
         SQL_ERROR, "HY024"},
        {"SetStmtAttr ARD = junk", STMT,
         [&] { return SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, junk_tag, SQL_IS_POINTER); }, SQL_ERROR, "HY024"},
        {"SetStmtAttr IRD", STMT, [&] { return SQLSetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, desc, 0); }, SQL_ERROR,
         "HY017"},
        {"SetStmtAttrW unknown", STMT, [&] { return SQLSetStmtAttrW(stmt, -100, nullptr, SQL_NTS); }, SQL_ERROR, "HY092"},
        {"GetStmtOption unknown", STMT, [&] { return SQLGetStmtOption(stmt, 9999, &len); }, SQL_ERROR, ""},
        {"SetStmtOption unknown", STMT, [&] { return SQLSetStmtOption(stmt, 9999, 0); }, SQL_ERROR, ""},
    };
    run_cases(*this, cases);

    // Every statement attribute number of the known ranges, with null
    // pointers and hostile values.
    std::vector<SQLINTEGER> attrs;
    // Attributes -2 to 30 in a row, then a few outliers; -1 and -2 appear twice and are simply
    // tried twice.
    for (SQLINTEGER a = -2; a <= 30; ++a) attrs.push_back(a);
    for (SQLINTEGER a : {-1, -2, 10010, 10011, 10012, 10013, 10014, 65535, 0x7fffffff}) attrs.push_back(a);
    for (SQLINTEGER attr : attrs) {
        // A null value pointer with length 0, then a guarded buffer with length -1; neither may
        // write from byte 8 on.
        EXPECT_TRUE(defined_rc(SQLGetStmtAttr(stmt, attr, nullptr, 0, nullptr))) << attr;
        Guarded g;
        SQLINTEGER outlen = 0;
        EXPECT_TRUE(defined_rc(SQLGetStmtAttrW(stmt, attr, g.p(), -1, &outlen))) << attr;
        EXPECT_GT(0, g.written_from(8)) << attr;
        // For these two attributes the values written below would be taken as descriptor handles;
        // the junk-handle rows in the case list already cover them.
        if (attr == SQL_ATTR_APP_ROW_DESC || attr == SQL_ATTR_APP_PARAM_DESC) continue;
        // 0, -1 and INT32_MAX, passed as the pointer value itself.
        for (intptr_t v : {static_cast<intptr_t>(0), static_cast<intptr_t>(-1), static_cast<intptr_t>(INT32_MAX)}) {
            // The break skips every value for the three array-size attributes, so the statement
            // keeps their sizes for the calls further down.
            if (attr == SQL_ATTR_ROW_ARRAY_SIZE || attr == SQL_ROWSET_SIZE || attr == SQL_ATTR_PARAMSET_SIZE) break;
            EXPECT_TRUE(defined_rc(SQLSetStmtAttr(stmt, attr, reinterpret_cast<SQLPOINTER>(v), 0))) << attr;
        }
        // Only numbers that fit a SQLUSMALLINT reach the 2.x option call.
        if (attr >= 0 && attr <= 65535) {
            EXPECT_TRUE(defined_rc(SQLGetStmtOption(stmt, static_cast<SQLUSMALLINT>(attr), nullptr))) << attr;
        }
    }
    // After the sweep the statement still answers sensibly.
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_UNBIND));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_RESET_PARAMS));

    // A prepared query whose description needs a server that is not there:
    // every call that would describe fails cleanly.
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, sql, SQL_NTS));
    SQLSMALLINT cols = -1;
    EXPECT_TRUE(defined_rc(SQLNumResultCols(stmt, &cols)));
    EXPECT_TRUE(defined_rc(SQLDescribeCol(stmt, 1, cbuf, 10, &s16, &s16, &ulen, &s16, &s16)));
    EXPECT_TRUE(defined_rc(SQLColAttribute(stmt, 1, SQL_DESC_NAME, cbuf, 10, &s16, &len)));
    EXPECT_TRUE(defined_rc(SQLBindCol(stmt, 1, SQL_C_DEFAULT, cbuf, 10, &len)));
    EXPECT_TRUE(defined_rc(SQLExecute(stmt)));
    EXPECT_TRUE(defined_rc(SQLFetch(stmt)));
    EXPECT_TRUE(defined_rc(SQLGetData(stmt, 1, SQL_C_CHAR, cbuf, 10, &len)));
    EXPECT_TRUE(defined_rc(SQLMoreResults(stmt)));
    // The IRD is taken after the failed describes; reading its record 1 and copying it into desc
    // must still return defined codes.
    SQLHDESC ird = stmt_desc(stmt, SQL_ATTR_IMP_ROW_DESC);
    EXPECT_TRUE(defined_rc(SQLGetDescField(ird, 1, SQL_DESC_NAME, cbuf, 10, nullptr)));
    EXPECT_TRUE(defined_rc(SQLGetDescRec(ird, 1, cbuf, 10, &s16, &s16, &s16, &len, &s16, &s16, &s16)));
    EXPECT_TRUE(defined_rc(SQLCopyDesc(ird, desc)));
    // After a close the cursor functions are back to "no cursor".
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    // After SQL_CLOSE, GetData and CloseCursor find no open cursor and must fail, while Fetch
    // needs only a defined code.
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 1, SQL_C_CHAR, cbuf, 10, &len));
    EXPECT_TRUE(defined_rc(SQLFetch(stmt)));
    EXPECT_EQ(SQL_ERROR, SQLCloseCursor(stmt));
}

TEST_F(Robust, DescriptorCallsRejectBadArguments) {
    // The statement's four implicit descriptors, used alongside the explicit desc.
    SQLHDESC ard = stmt_desc(stmt, SQL_ATTR_APP_ROW_DESC);
    SQLHDESC ird = stmt_desc(stmt, SQL_ATTR_IMP_ROW_DESC);
    SQLHDESC ipd = stmt_desc(stmt, SQL_ATTR_IMP_PARAM_DESC);
    SQLHDESC apd = stmt_desc(stmt, SQL_ATTR_APP_PARAM_DESC);
    SQLCHAR cbuf[64];
    SQLWCHAR wbuf[32];
    SQLSMALLINT s16 = 0;
    SQLINTEGER s32 = 0;
    SQLLEN len = 0;
    SQLCHAR unterminated[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // Returns its argument unchanged; it wraps the IRD in the one row tagged DESC that runs on a
    // different descriptor.
    auto on = [&](SQLHDESC d) { return d; };
    // Rows run in order on desc. "SetDescRec record 32767, null pointers" may grow it to 32767
    // records, and "SetDescField count back to 0" must shrink it again before the later reads,
    // which must refuse record 32767 with 07009. The copy from the undescribed IRD must report
    // HY007, and a copy of desc onto itself must succeed without a diagnostic.
    const std::vector<Case> cases = {
        {"GetDescField unknown field", DESC, [&] { return SQLGetDescField(desc, 1, 9999, &s32, 4, nullptr); },
         SQL_ERROR, ""},
        {"GetDescField record -1", DESC, [&] { return SQLGetDescField(desc, -1, SQL_DESC_TYPE, &s16, 2, nullptr); },
         SQL_ERROR, "07009"},
        {"GetDescField record 32767", DESC,
         [&] { return SQLGetDescField(desc, 32767, SQL_DESC_NAME, cbuf, -1, &s32); }, SQL_ERROR, "07009"},
        {"GetDescFieldW null value", DESC, [&] { return SQLGetDescFieldW(desc, 0, SQL_DESC_COUNT, nullptr, 0, &s32); },
         SQL_SUCCESS, "-"},
        {"SetDescField unknown field", DESC, [&] { return SQLSetDescField(desc, 1, 9999, nullptr, 0); }, SQL_ERROR,
         "HY091"},
        {"SetDescField record -1", DESC,
         [&] { return SQLSetDescField(desc, -1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_LONG), 0); },
         SQL_ERROR, "07009"},
        {"SetDescField count -1", DESC,
         [&] { return SQLSetDescField(desc, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(-1), 0); }, SQL_ERROR,
         "07009"},
        {"SetDescField count 32768", DESC,
         [&] { return SQLSetDescField(desc, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(32768), 0); }, SQL_ERROR,
         "07009"},
        {"SetDescField alloc type", DESC,
         [&] { return SQLSetDescField(desc, 0, SQL_DESC_ALLOC_TYPE, reinterpret_cast<SQLPOINTER>(1), 0); }, SQL_ERROR,
         "HY091"},
        {"SetDescField array size 0", DESC, [&] { return SQLSetDescField(desc, 0, SQL_DESC_ARRAY_SIZE, nullptr, 0); },
         SQL_ERROR, "HY024"},
        {"SetDescField unknown concise type", DESC,
         [&] { return SQLSetDescField(desc, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(12345), 0); },
         SQL_ERROR, "HY003"},
        {"SetDescField bad interval code", DESC,
         [&] { return SQLSetDescField(desc, 1, SQL_DESC_DATETIME_INTERVAL_CODE, reinterpret_cast<SQLPOINTER>(99), 0); },
         SQL_ERROR, ""},
        {"SetDescField on IRD", DESC,
         [&] { return SQLSetDescField(on(ird), 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_LONG), 0); },
         ANY_RC, ""},
        {"SetDescRec record -1", DESC,
         [&] { return SQLSetDescRec(desc, -1, SQL_C_LONG, 0, 4, 0, 0, cbuf, &len, &len); }, SQL_ERROR, "07009"},
        {"SetDescRec unknown type", DESC, [&] { return SQLSetDescRec(desc, 2, 9999, 0, 4, 0, 0, cbuf, &len, &len); },
         SQL_ERROR, ""},
        {"SetDescRec record 32767, null pointers", DESC,
         [&] { return SQLSetDescRec(desc, 32767, SQL_C_CHAR, 0, -1, 0, 0, nullptr, nullptr, nullptr); }, ANY_RC, ""},
        {"SetDescField count back to 0", DESC, [&] { return SQLSetDescField(desc, 0, SQL_DESC_COUNT, nullptr, 0); },
         SQL_SUCCESS, "-"},
        {"GetDescRec record -1", DESC,
         [&] { return SQLGetDescRec(desc, -1, cbuf, 10, &s16, &s16, &s16, &len, &s16, &s16, &s16); }, SQL_ERROR,
         "07009"},
        {"GetDescRec record 32767", DESC,
         [&] { return SQLGetDescRec(desc, 32767, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr); },
         SQL_ERROR, "07009"},
        {"GetDescRecW record 0, null outputs", DESC,
         [&] { return SQLGetDescRecW(desc, 0, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr); },
         ANY_RC, ""},
        {"CopyDesc to an IRD", DESC, [&] { return SQLCopyDesc(desc, ird); }, SQL_ERROR, ""},
        {"CopyDesc from an undescribed IRD", DESC, [&] { return SQLCopyDesc(ird, desc); }, SQL_ERROR, "HY007"},
        {"CopyDesc onto itself", DESC, [&] { return SQLCopyDesc(desc, desc); }, SQL_SUCCESS, "-"},
        {"FreeHandle implicit descriptor", DESC, [&] { return SQLFreeHandle(SQL_HANDLE_DESC, ard); }, SQL_ERROR, ""},
        {"SetDescField IPD name, negative length", DESC,
         [&] { return SQLSetDescField(ipd, 1, SQL_DESC_NAME, unterminated, -7); }, SQL_ERROR, ""},
    };
    run_cases(*this, cases);
    // The refused free must leave ard a live descriptor, with HY017 posted on ard itself.
    EXPECT_EQ(DRDA_DESCRIPTOR_HANDLE, handle_tag(ard));
    EXPECT_EQ("HY017", state_of(ard));
    // HY016 sits on the IRD because it was the target of the refused copy.
    EXPECT_EQ("HY016", state_of(ird));

    // The IPD name with every awkward length, narrow and wide: a negative
    // length other than SQL_NTS is refused without reading the value, which
    // has no terminator.
    for (SQLINTEGER n : {-1, -2, -4, -5, -6, -7, -8, -100, 0, 1, 3, 8}) {
        SQLRETURN rc = SQLSetDescField(ipd, 1, SQL_DESC_NAME, unterminated, n);
        EXPECT_EQ(n < 0 ? SQL_ERROR : SQL_SUCCESS, rc) << "narrow " << n;
        rc = SQLSetDescFieldW(ipd, 1, SQL_DESC_NAME, unterminated, n);
        EXPECT_EQ(n < 0 ? SQL_ERROR : SQL_SUCCESS, rc) << "wide " << n;
    }

    // Every field identifier on every kind of descriptor, records 0, 1,
    // 32767 and -1, with null pointers and hostile lengths.
    std::vector<SQLSMALLINT> fields;
    // Field identifiers 0 to 40 and 1001 to 1013 plus four outliers, 58 in all.
    for (SQLSMALLINT f = 0; f <= 40; ++f) fields.push_back(f);
    for (SQLSMALLINT f = 1001; f <= 1013; ++f) fields.push_back(f);
    for (SQLSMALLINT f : {-1, 99, 1099, 32767}) fields.push_back(f);
    // Five descriptors, four record numbers and 58 fields, each with one null-value read and eight
    // guarded reads: 5 × 4 × 58 × 9 = 10440 calls, all required to return defined codes.
    for (SQLHDESC d : {desc, ard, ird, ipd, apd}) {
        for (SQLSMALLINT rec : {static_cast<SQLSMALLINT>(0), static_cast<SQLSMALLINT>(1),
                                static_cast<SQLSMALLINT>(32767), static_cast<SQLSMALLINT>(-1)}) {
            for (SQLSMALLINT f : fields) {
                SQLINTEGER outlen = 0;
                EXPECT_TRUE(defined_rc(SQLGetDescField(d, rec, f, nullptr, 0, &outlen)));
                for (SQLINTEGER n : {-1, 0, 1, 3}) {
                    Guarded g, w;
                    EXPECT_TRUE(defined_rc(SQLGetDescField(d, rec, f, g.p(), n, nullptr)));
                    // With n at most 3 the limit is always 8 bytes, as for SQLGetInfo.
                    EXPECT_GT(0, g.written_from(n > 8 ? n : 8)) << f << " " << n;
                    EXPECT_TRUE(defined_rc(SQLGetDescFieldW(d, rec, f, w.p(), n, nullptr)));
                    EXPECT_GT(0, w.written_from(n > 8 ? n : 8)) << f << " " << n;
                }
            }
        }
        // Record 1 with every output pointer null must still return a defined code.
        EXPECT_TRUE(defined_rc(SQLGetDescRec(d, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr)));
    }
    // Writing fields with hostile values (record fields on record 1 only, so
    // the descriptors stay small).
    for (SQLHDESC d : {desc, ard, ipd, apd}) {
        for (SQLSMALLINT f : fields) {
            if (f == SQL_DESC_NAME || f == SQL_DESC_TYPE_NAME || f == SQL_DESC_LOCAL_TYPE_NAME ||
                f == SQL_DESC_TABLE_NAME || f == SQL_DESC_SCHEMA_NAME || f == SQL_DESC_CATALOG_NAME ||
                f == SQL_DESC_LABEL || f == SQL_DESC_BASE_COLUMN_NAME || f == SQL_DESC_BASE_TABLE_NAME ||
                f == SQL_DESC_LITERAL_PREFIX || f == SQL_DESC_LITERAL_SUFFIX || f == SQL_DESC_COUNT)
                continue;
            for (intptr_t v : {static_cast<intptr_t>(0), static_cast<intptr_t>(-1), static_cast<intptr_t>(32767)}) {
                // 0, -1 and 32767 passed as the value itself; only a defined code is required.
                EXPECT_TRUE(defined_rc(SQLSetDescField(d, 1, f, reinterpret_cast<SQLPOINTER>(v), 0))) << f;
            }
            // Pointers must not stay pointing at nothing-owned memory.
            SQLSetDescField(d, 1, SQL_DESC_DATA_PTR, nullptr, 0);
            SQLSetDescField(d, 1, SQL_DESC_INDICATOR_PTR, nullptr, 0);
            SQLSetDescField(d, 1, SQL_DESC_OCTET_LENGTH_PTR, nullptr, 0);
        }
    }
    (void)wbuf;
}

// A local result (the type information needs no server): the cursor and
// column functions with bad column numbers, types, orientations and buffers.
TEST_F(Robust, ResultCallsRejectBadColumnsTypesAndOrientations) {
    // The type list is built without a server; at least three columns are needed because the row
    // cases read columns 2 and 3.
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(stmt, SQL_ALL_TYPES));
    SQLCHAR cbuf[64];
    SQLWCHAR wbuf[32];
    SQLSMALLINT s16 = 0, cols = 0;
    SQLLEN len = 0;
    SQLULEN ulen = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &cols));
    ASSERT_GT(cols, 2);
    // Bookmarks are off by default, so column 0 is refused with 07009 like any number past the
    // last column. A forward-only cursor refuses SQL_FETCH_PRIOR with HY106. The final "Fetch" row
    // positions the cursor on the first row for the next list.
    const std::vector<Case> before_fetch = {
        {"DescribeCol 0 (bookmarks off)", STMT,
         [&] { return SQLDescribeCol(stmt, 0, cbuf, 10, &s16, &s16, &ulen, &s16, &s16); }, SQL_ERROR, "07009"},
        {"DescribeCol past the last column", STMT,
         [&] { return SQLDescribeCol(stmt, cols + 1, cbuf, 10, &s16, &s16, &ulen, &s16, &s16); }, SQL_ERROR, "07009"},
        {"DescribeColW 65535", STMT,
         [&] { return SQLDescribeColW(stmt, 65535, wbuf, 32, &s16, &s16, &ulen, &s16, &s16); }, SQL_ERROR, "07009"},
        {"DescribeCol null outputs, zero buffer", STMT,
         [&] { return SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }, ANY_RC, ""},
        {"DescribeColW odd buffer", STMT,
         [&] { return SQLDescribeColW(stmt, 1, wbuf, 1, &s16, &s16, &ulen, &s16, &s16); }, ANY_RC, ""},
        {"ColAttribute unknown field", STMT, [&] { return SQLColAttribute(stmt, 1, 9999, cbuf, 10, &s16, &len); },
         SQL_ERROR, ""},
        {"ColAttribute column 32767", STMT,
         [&] { return SQLColAttribute(stmt, 32767, SQL_DESC_NAME, cbuf, 10, &s16, &len); }, SQL_ERROR, "07009"},
        {"ColAttributeW name, odd buffer", STMT,
         [&] { return SQLColAttributeW(stmt, 1, SQL_DESC_NAME, wbuf, 3, &s16, &len); }, ANY_RC, ""},
        {"ColAttribute name, null outputs", STMT,
         [&] { return SQLColAttribute(stmt, 1, SQL_DESC_NAME, nullptr, -1, nullptr, nullptr); }, ANY_RC, ""},
        {"ColAttributes unknown field", STMT,
         [&] { return SQLColAttributes(stmt, 1, 9999, cbuf, 10, &s16, &len); }, SQL_ERROR, ""},
        {"GetData before the first fetch", STMT,
         [&] { return SQLGetData(stmt, 1, SQL_C_CHAR, cbuf, sizeof cbuf, &len); }, SQL_ERROR, "HY010"},
        {"FetchScroll unknown orientation", STMT, [&] { return SQLFetchScroll(stmt, 99, 0); }, SQL_ERROR, "HY106"},
        {"FetchScroll prior, forward-only", STMT, [&] { return SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0); }, SQL_ERROR,
         "HY106"},
        {"ExtendedFetch unknown type", STMT, [&] { return SQLExtendedFetch(stmt, 77, 0, &ulen, nullptr); }, SQL_ERROR,
         "HY106"},
        {"BindCol past the last column", STMT,
         [&] { return SQLBindCol(stmt, cols + 5, SQL_C_DEFAULT, cbuf, 10, &len); }, SQL_ERROR, "HY003"},
        {"Fetch", STMT, [&] { return SQLFetch(stmt); }, SQL_SUCCESS, ""},
    };
    run_cases(*this, before_fetch);
    // Run with the cursor on the first row: bad column numbers must give 07009 and a negative
    // length HY090, while zero lengths, null targets and odd wide lengths only need defined codes.
    const std::vector<Case> on_a_row = {
        {"GetData column 0, bookmarks off", STMT, [&] { return SQLGetData(stmt, 0, SQL_C_BINARY, cbuf, 8, &len); },
         SQL_ERROR, "07009"},
        {"GetData column past the last", STMT,
         [&] { return SQLGetData(stmt, cols + 1, SQL_C_CHAR, cbuf, 8, &len); }, SQL_ERROR, "07009"},
        {"GetData column 65535", STMT, [&] { return SQLGetData(stmt, 65535, SQL_C_CHAR, cbuf, 8, &len); }, SQL_ERROR,
         "07009"},
        {"GetData unknown C type", STMT, [&] { return SQLGetData(stmt, 1, 9999, cbuf, 8, &len); }, SQL_ERROR, ""},
        {"GetData negative length", STMT, [&] { return SQLGetData(stmt, 1, SQL_C_CHAR, cbuf, -1, &len); }, SQL_ERROR,
         "HY090"},
        {"GetData zero length", STMT, [&] { return SQLGetData(stmt, 1, SQL_C_CHAR, cbuf, 0, &len); }, ANY_RC, ""},
        {"GetData null target", STMT, [&] { return SQLGetData(stmt, 2, SQL_C_LONG, nullptr, 0, &len); }, ANY_RC, ""},
        {"GetData null indicator", STMT, [&] { return SQLGetData(stmt, 3, SQL_C_LONG, cbuf, 4, nullptr); }, ANY_RC,
         ""},
        {"GetData wide, odd length", STMT, [&] { return SQLGetData(stmt, 1, SQL_C_WCHAR, wbuf, 3, &len); }, ANY_RC, ""},
        {"GetStmtAttr row number", STMT,
         [&] { return SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, nullptr, 0, nullptr); }, ANY_RC, ""},
    };
    run_cases(*this, on_a_row);
    // Every column with every C type and a short guarded buffer.
    for (SQLSMALLINT ctype : {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY, SQL_C_LONG, SQL_C_SHORT, SQL_C_SBIGINT,
                              SQL_C_DOUBLE, SQL_C_NUMERIC, SQL_C_TYPE_DATE, SQL_C_TYPE_TIMESTAMP, SQL_C_BIT,
                              SQL_C_TINYINT, SQL_C_GUID, SQL_C_DEFAULT}) {
        // Each C type starts from a freshly executed and fetched result, because repeated
        // SQLGetData on a column continues with what was not yet returned and may already be at
        // its end.
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
        ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(stmt, SQL_ALL_TYPES));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        // Every column with lengths 1 and 3; since n never exceeds 20, the guard starts at byte
        // 20.
        for (SQLUSMALLINT col = 1; col <= static_cast<SQLUSMALLINT>(cols); ++col) {
            for (SQLLEN n : {static_cast<SQLLEN>(1), static_cast<SQLLEN>(3)}) {
                Guarded g;
                SQLLEN ind = 0;
                SQLRETURN rc = SQLGetData(stmt, col, ctype, g.p(), n, &ind);
                EXPECT_TRUE(defined_rc(rc)) << col << " " << ctype;
                // Fixed-size targets are at most 16 bytes (GUID) or 19 (numeric).
                EXPECT_GT(0, g.written_from(n > 20 ? n : 20)) << "column " << col << " C type " << ctype;
            }
        }
    }
    // One cursor is open after the loop: the first close succeeds, and then both the second close
    // and GetData must fail.
    EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    EXPECT_EQ(SQL_ERROR, SQLCloseCursor(stmt));
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 1, SQL_C_CHAR, cbuf, 8, &len));
}

// Texts returned into short buffers: whatever the length, nothing is written
// at or beyond it (units: bytes for the narrow forms and for the wide forms
// that count bytes, two bytes per character for the others).
TEST_F(Robust, TextOutputsStayInsideShortBuffers) {
    // Something to read back: a diagnostic, a cursor name, an IPD name.
    SQLCHAR name[] = "a_rather_long_cursor_name_for_the_test";
    // A 38-character cursor name, longer than every tested buffer, so each length truncates it.
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(stmt, name, SQL_NTS));
    SQLHDESC ipd = stmt_desc(stmt, SQL_ATTR_IMP_PARAM_DESC);
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ipd, 1, SQL_DESC_NAME, name, SQL_NTS));
    // An unknown SQLFreeStmt option posts the diagnostic the SQLGetDiag rows read; it must come
    // after the cursor name and IPD name calls, which succeed and would clear the statement's
    // diagnostics.
    ASSERT_EQ(SQL_ERROR, SQLFreeStmt(stmt, 77));
    SQLCHAR sql[] = "select * from sys.systables where tablename = 'xyz'";
    SQLWCHAR wsql[] = {'s', 'e', 'l', 'e', 'c', 't', ' ', '1', 0};
    // unit turns a length into bytes for the guard; refuses_negative is false for the three rows
    // whose negative lengths need not fail.
    struct Out {
        const char* name;
        int unit;  // bytes per length unit
        std::function<SQLRETURN(void*, SQLSMALLINT)> fn;
        bool refuses_negative = true;  // SQL_ERROR for a negative length
    };
    SQLSMALLINT s16;
    SQLINTEGER s32;
    SQLLEN len;
    SQLCHAR st[6];
    SQLWCHAR wst[6];
    // The diagnostic is read from the statement before anything clears it.
    const std::vector<Out> outs = {
        {"SQLGetDiagRec", 1, [&](void* p, SQLSMALLINT n) { return SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, st, &s32, static_cast<SQLCHAR*>(p), n, &s16); }},
        {"SQLGetDiagRecW", 2, [&](void* p, SQLSMALLINT n) { return SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, wst, &s32, static_cast<SQLWCHAR*>(p), n, &s16); }},
        {"SQLGetDiagField", 1, [&](void* p, SQLSMALLINT n) { return SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, p, n, &s16); }},
        {"SQLGetDiagFieldW", 1, [&](void* p, SQLSMALLINT n) { return SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, p, n, &s16); }},
        {"SQLGetDiagField class", 1, [&](void* p, SQLSMALLINT n) { return SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_CLASS_ORIGIN, p, n, nullptr); }},
        {"SQLGetDiagFieldW connection", 1, [&](void* p, SQLSMALLINT n) { return SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_CONNECTION_NAME, p, n, nullptr); }},
        {"SQLGetDiagFieldW sqlstate", 1, [&](void* p, SQLSMALLINT n) { return SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, p, n, nullptr); }},
        {"SQLGetDiagFieldW dynamic function", 1, [&](void* p, SQLSMALLINT n) { return SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION, p, n, nullptr); }},
        {"SQLGetInfo", 1, [&](void* p, SQLSMALLINT n) { return SQLGetInfo(dbc, SQL_DRIVER_NAME, p, n, &s16); }},
        {"SQLGetInfoW", 1, [&](void* p, SQLSMALLINT n) { return SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, p, n, &s16); }},
        {"SQLGetInfoW keywords", 1, [&](void* p, SQLSMALLINT n) { return SQLGetInfoW(dbc, SQL_KEYWORDS, p, n, &s16); }},
        {"SQLGetCursorName", 1, [&](void* p, SQLSMALLINT n) { return SQLGetCursorName(stmt, static_cast<SQLCHAR*>(p), n, &s16); }},
        {"SQLGetCursorNameW", 2, [&](void* p, SQLSMALLINT n) { return SQLGetCursorNameW(stmt, static_cast<SQLWCHAR*>(p), n, &s16); }},
        {"SQLNativeSql", 1, [&](void* p, SQLSMALLINT n) { return SQLNativeSql(dbc, sql, SQL_NTS, static_cast<SQLCHAR*>(p), n, &s32); }},
        {"SQLNativeSqlW", 2, [&](void* p, SQLSMALLINT n) { return SQLNativeSqlW(dbc, wsql, SQL_NTS, static_cast<SQLWCHAR*>(p), n, &s32); }},
        {"SQLGetDescField", 1, [&](void* p, SQLSMALLINT n) { return SQLGetDescField(ipd, 1, SQL_DESC_NAME, p, n, &s32); }},
        {"SQLGetDescFieldW", 1, [&](void* p, SQLSMALLINT n) { return SQLGetDescFieldW(ipd, 1, SQL_DESC_NAME, p, n, &s32); }},
        {"SQLGetDescRec", 1, [&](void* p, SQLSMALLINT n) { return SQLGetDescRec(ipd, 1, static_cast<SQLCHAR*>(p), n, &s16, nullptr, nullptr, &len, nullptr, nullptr, nullptr); }, false},
        {"SQLGetDescRecW", 2, [&](void* p, SQLSMALLINT n) { return SQLGetDescRecW(ipd, 1, static_cast<SQLWCHAR*>(p), n, &s16, nullptr, nullptr, &len, nullptr, nullptr, nullptr); }, false},
        {"SQLGetConnectAttrW catalog", 1, [&](void* p, SQLSMALLINT n) { return SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, p, n, &s32); }, false},
    };
    // Lengths -1, -4, 0, 1, 2, 3, 5 and 8 on every output, each into a fresh guarded buffer.
    for (const Out& o : outs) {
        for (SQLSMALLINT n : {static_cast<SQLSMALLINT>(-1), static_cast<SQLSMALLINT>(-4), static_cast<SQLSMALLINT>(0),
                              static_cast<SQLSMALLINT>(1), static_cast<SQLSMALLINT>(2), static_cast<SQLSMALLINT>(3),
                              static_cast<SQLSMALLINT>(5), static_cast<SQLSMALLINT>(8)}) {
            Guarded g;
            SQLRETURN rc = o.fn(g.p(), n);
            EXPECT_TRUE(defined_rc(rc)) << o.name << " " << n;
            // The limit is n × unit bytes and 0 for zero or negative lengths, so then nothing may
            // be written; for example SQLGetCursorNameW with n = 3 may write 6 bytes,
            // SQLGetDiagFieldW with n = 3 only 3.
            size_t limit = n > 0 ? static_cast<size_t>(n) * o.unit : 0;
            EXPECT_GT(0, g.written_from(limit)) << o.name << " with length " << n << " wrote past it ("
                                                 << rc_name(rc) << ")";
            if (n < 0 && o.refuses_negative && rc != SQL_ERROR)
                ADD_FAILURE() << o.name << " accepted the negative length " << n << ": " << rc_name(rc);
            // The result is terminated inside the buffer when there is room.
            if (n >= 2 && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)) {
                bool terminated = false;
                for (size_t i = 0; i < limit; ++i)
                    if (g.b[i] == 0) terminated = true;
                EXPECT_TRUE(terminated) << o.name << " " << n;
            }
        }
    }
}

// Descriptors shared between statements: freeing either side leaves nothing
// pointing at freed memory.
TEST_F(Robust, SharedExplicitDescriptorsSurviveFreedStatements) {
    SQLCHAR cbuf[16];
    SQLLEN len = 0;
    SQLSMALLINT count = -1;
    // D is the ARD of A and B, and the APD of B; then A and B go away in
    // turn while D is used through the other.
    SQLHSTMT a = new_stmt(), b = new_stmt();
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(a, SQL_ATTR_APP_ROW_DESC, desc, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(b, SQL_ATTR_APP_ROW_DESC, desc, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(b, SQL_ATTR_APP_PARAM_DESC, desc, 0));
    // Binding column 2 through A sets D's record count to 2, which must survive the freeing of B,
    // although B used D as both ARD and APD.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(a, 2, SQL_C_CHAR, cbuf, sizeof cbuf, &len));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, b));
    EXPECT_EQ(SQL_SUCCESS, SQLGetDescField(desc, 0, SQL_DESC_COUNT, &count, 0, nullptr));
    EXPECT_EQ(2, count);
    // The array size is set on D directly and must then hold alongside a new binding made through
    // A.
    EXPECT_EQ(SQL_SUCCESS, SQLSetDescField(desc, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0));
    EXPECT_EQ(SQL_SUCCESS, SQLBindCol(a, 1, SQL_C_LONG, cbuf, 4, &len));
    SQLHDESC cur = nullptr;
    EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(a, SQL_ATTR_APP_ROW_DESC, &cur, SQL_IS_POINTER, nullptr));
    // A still reports D as its ARD after B is gone.
    EXPECT_EQ(desc, cur);
    // A goes away while D is its ARD; D stays usable, then is freed.
    SQLHSTMT c = new_stmt();
    // C takes D as well, so after A is dropped D still has one statement using it.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_APP_ROW_DESC, desc, 0));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(a, SQL_DROP));
    EXPECT_TRUE(defined_rc(SQLGetDescField(desc, 1, SQL_DESC_TYPE, &count, 0, nullptr)));
    EXPECT_TRUE(defined_rc(SQLSetDescField(desc, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_SHORT), 0)));
    // Copies D into the fixture statement's implicit ARD while D is still in use by C.
    EXPECT_TRUE(defined_rc(SQLCopyDesc(desc, stmt_desc(stmt, SQL_ATTR_APP_ROW_DESC))));
    // The explicit descriptor is freed while C still uses it: C goes back to
    // its implicit ARD.
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DESC, desc));
    // Cleared so that handle_of and later code never use the freed handle.
    desc = nullptr;
    EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(c, SQL_ATTR_APP_ROW_DESC, &cur, SQL_IS_POINTER, nullptr));
    // Freeing D must switch C back to its implicit ARD, which is still a live descriptor.
    EXPECT_EQ(DRDA_DESCRIPTOR_HANDLE, handle_tag(cur));
    EXPECT_EQ(SQL_SUCCESS, SQLBindCol(c, 1, SQL_C_LONG, cbuf, 4, &len));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(c, SQL_UNBIND));
    // Freeing the connection with a descriptor that is still some
    // statement's ARD: the cascade frees both once.
    SQLHDESC d2 = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &d2));
    // d2 becomes C's ARD and the fixture statement's APD before the connection is freed, so the
    // connection free meets a descriptor with two users.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_APP_ROW_DESC, d2, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, d2, 0));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, dbc));
    // Cleared so that handle_of never returns the freed connection; TearDown then frees only the
    // environment.
    dbc = nullptr;
}

// A descriptor shared by two statements stays the one the remaining
// statement uses after the other is freed: it is still an application row
// descriptor of a statement, not an unassociated one.
TEST_F(Robust, FreeingOneStatementKeepsTheOtherOnesAssociation) {
    SQLHSTMT a = new_stmt(), b = new_stmt();
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(a, SQL_ATTR_APP_ROW_DESC, desc, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(b, SQL_ATTR_APP_ROW_DESC, desc, 0));
    // After A is freed, D is still B's ARD.
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, a));
    // The shared descriptor's stmt member must name B, the statement that still uses it, and not
    // the freed A or nothing.
    EXPECT_EQ(b, static_cast<DrdaDescriptor*>(desc)->stmt);
}

}  // namespace
