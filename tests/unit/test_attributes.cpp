// Environment, connection and statement attributes and the ODBC 2 options,
// called directly on the entry points.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/odbc_entry.h"

namespace {

// SQLSTATE of diagnostic `rec` ("" when there is none), and its message.
std::string diag(SQLSMALLINT type, SQLHANDLE h, int rec = 1, std::string* message = nullptr) {
    // The SQLSTATE buffer holds five characters plus the terminator, and `msg` is zeroed so a
    // short message is always terminated.
    SQLCHAR st[6] = {0};
    SQLCHAR msg[1100] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    // Any result other than SQL_SUCCESS gives "". That covers SQL_NO_DATA when record `rec` does
    // not exist, and also SQL_SUCCESS_WITH_INFO when a message is truncated to the 1100-byte
    // buffer. "" therefore means both "no diagnostic" and "unreadable diagnostic".
    if (SQLGetDiagRec(type, h, rec, st, &native, msg, sizeof msg, &len) != SQL_SUCCESS) return "";
    if (message) *message = reinterpret_cast<char*>(msg);
    return reinterpret_cast<char*>(st);
}

// The Set*Attr entry points take integer values through their pointer argument, so `iv` passes a
// number as an SQLPOINTER without pointing at anything.
SQLPOINTER iv(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

// Each test starts with an environment set to ODBC 3, one connection handle that is never logged
// on by SetUp, and one statement allocated on that connection.
struct Attrs : ::testing::Test {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;

    void SetUp() override {
        // The ODBC version is set before the connection is allocated, because ODBC requires that
        // order when allocating a connection on an environment.
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, iv(SQL_OV_ODBC3), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        stmt = new_stmt();
    }
    // The connection and statements are not freed one by one. The expectation requires that
    // freeing the environment succeeds while they are still allocated.
    void TearDown() override {
        if (env) {
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
        }
    }
    // EXPECT is used instead of ASSERT because gtest's ASSERT macros can only appear in functions
    // returning void. On failure the caller gets a null handle.
    SQLHSTMT new_stmt() {
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        return s;
    }
    // The handles are cast directly to the driver's objects, so each handle is the object pointer
    // itself. This lets the tests read and set internal state.
    DrdaConnection* conn() { return static_cast<DrdaConnection*>(dbc); }
    DrdaStatement* st(SQLHSTMT s = nullptr) { return static_cast<DrdaStatement*>(s ? s : stmt); }

    // The -12345 sentinel shows whether anything was written. BufferLength 0 is passed because
    // these are integer or pointer attributes. Every attribute read through here must report an
    // 8-byte length, pointer attributes included.
    int64_t stmt_attr(SQLINTEGER attr, SQLHSTMT s = nullptr) {
        int64_t v = -12345;
        SQLINTEGER len = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s ? s : stmt, attr, &v, 0, &len)) << attr;
        EXPECT_EQ(8, len) << attr;
        return v;
    }
    // These four statement attributes are set as a coupled group. The defaulted equality lets
    // EXPECT_EQ compare the whole group at once.
    struct Cursor {
        int64_t type, concurrency, sensitivity, scrollable;
        bool operator==(const Cursor&) const = default;
    };
    // Reading the four attributes through `stmt_attr` also checks that each one reports an 8-byte
    // length.
    Cursor cursor(SQLHSTMT s) {
        return {stmt_attr(SQL_ATTR_CURSOR_TYPE, s), stmt_attr(SQL_ATTR_CONCURRENCY, s),
                stmt_attr(SQL_ATTR_CURSOR_SENSITIVITY, s), stmt_attr(SQL_ATTR_CURSOR_SCROLLABLE, s)};
    }
};

// This sits in the same namespace as Attrs, so gtest finds it by argument-dependent lookup and
// prints a failing Cursor as named fields instead of raw bytes.
void PrintTo(const Attrs::Cursor& c, std::ostream* os) {
    *os << "{type " << c.type << ", conc " << c.concurrency << ", sens " << c.sensitivity << ", scroll "
        << c.scrollable << "}";
}

// ---- Defaults ---------------------------------------------------------------

TEST_F(Attrs, StatementDefaults) {
    // This table lists the expected value of each integer attribute on a freshly allocated
    // statement.
    struct Row {
        SQLINTEGER attr;
        int64_t value;
    } rows[] = {
        {SQL_ATTR_QUERY_TIMEOUT, 0},   {SQL_ATTR_MAX_ROWS, 0},          {SQL_ATTR_NOSCAN, 0},
        {SQL_ATTR_MAX_LENGTH, 0},      {SQL_ATTR_ASYNC_ENABLE, 0},      {SQL_ATTR_ROW_BIND_TYPE, 0},
        {SQL_ATTR_CURSOR_TYPE, 0},     {SQL_ATTR_CONCURRENCY, 1},       {SQL_ATTR_KEYSET_SIZE, 0},
        {SQL_ROWSET_SIZE, 1},          {SQL_ATTR_SIMULATE_CURSOR, 2},   {SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON},
        {SQL_ATTR_USE_BOOKMARKS, 0},   {SQL_ATTR_ROW_NUMBER, 0},        {SQL_ATTR_ENABLE_AUTO_IPD, 1},
        {SQL_ATTR_FETCH_BOOKMARK_PTR, 0}, {SQL_ATTR_PARAM_BIND_OFFSET_PTR, 0}, {SQL_ATTR_PARAM_BIND_TYPE, 0},
        {SQL_ATTR_PARAM_OPERATION_PTR, 0}, {SQL_ATTR_PARAM_STATUS_PTR, 0}, {SQL_ATTR_PARAMS_PROCESSED_PTR, 0},
        {SQL_ATTR_PARAMSET_SIZE, 1},   {SQL_ATTR_ROW_BIND_OFFSET_PTR, 0}, {SQL_ATTR_ROW_OPERATION_PTR, 0},
        {SQL_ATTR_ROW_STATUS_PTR, 0},  {SQL_ATTR_ROWS_FETCHED_PTR, 0},  {SQL_ATTR_ROW_ARRAY_SIZE, 1},
        {SQL_ATTR_METADATA_ID, 0},     {SQL_ATTR_CURSOR_SCROLLABLE, 0}, {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE},
    };
    // The attribute id is printed on failure, because one loop covers every row.
    for (const Row& r : rows) EXPECT_EQ(r.value, stmt_attr(r.attr)) << "attribute " << r.attr;
    // The four descriptor attributes return the implicit descriptors created with the statement.
    // They are compared as integers because `stmt_attr` returns int64.
    EXPECT_EQ(reinterpret_cast<intptr_t>(st()->implicit_ard), stmt_attr(SQL_ATTR_APP_ROW_DESC));
    EXPECT_EQ(reinterpret_cast<intptr_t>(st()->implicit_apd), stmt_attr(SQL_ATTR_APP_PARAM_DESC));
    EXPECT_EQ(reinterpret_cast<intptr_t>(st()->implicit_ird), stmt_attr(SQL_ATTR_IMP_ROW_DESC));
    EXPECT_EQ(reinterpret_cast<intptr_t>(st()->implicit_ipd), stmt_attr(SQL_ATTR_IMP_PARAM_DESC));
}

TEST_F(Attrs, ConnectionDefaultsAndValueWidths) {
    // Each value is written with its own width and nothing beyond it.
    struct Row {
        SQLINTEGER attr;
        int64_t value;
        int width;
    } rows[] = {
        {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE, 4}, {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, 4},
        {SQL_ATTR_LOGIN_TIMEOUT, 0, 4},                 {SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, 4},
        {SQL_ATTR_CONNECTION_TIMEOUT, 0, 4},            {SQL_ATTR_AUTO_IPD, 1, 4},
        {SQL_ATTR_METADATA_ID, 0, 4},                   {SQL_ATTR_PACKET_SIZE, 32767, 4},
        {SQL_ATTR_CONNECTION_DEAD, SQL_CD_TRUE, 4},     {SQL_ATTR_QUIET_MODE, 0, 8},
        {SQL_ATTR_QUERY_TIMEOUT, 0, 8},                 {SQL_ROWSET_SIZE, 1, 8},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, 8}, {SQL_ATTR_SIMULATE_CURSOR, 2, 8},
        {SQL_ATTR_CURSOR_SCROLLABLE, 0, 8},             {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, 8},
    };
    for (const Row& r : rows) {
        // The 16-byte buffer is twice the widest value, and filling it with 0xAB makes any byte
        // written past `width` visible.
        unsigned char buf[16];
        std::memset(buf, 0xAB, sizeof buf);
        SQLINTEGER len = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, r.attr, buf, sizeof buf, &len)) << r.attr;
        EXPECT_EQ(r.width, len) << r.attr;
        int64_t v = 0;
        // A 4-byte value is read as int32 and widened, so a negative value would compare correctly
        // against the int64 expectation.
        if (r.width == 4) {
            int32_t v32;
            std::memcpy(&v32, buf, 4);
            v = v32;
        } else {
            std::memcpy(&v, buf, 8);
        }
        EXPECT_EQ(r.value, v) << r.attr;
        // The byte just after the reported width must still hold the fill pattern.
        EXPECT_EQ(0xAB, buf[r.width]) << "attribute " << r.attr << " wrote past its width";
    }
    // The current catalog is never set: an empty string in both forms.
    char cat[8] = "xxxxxxx";
    SQLINTEGER len = -1;
    // With no catalog, the narrow form writes a terminator and reports length 0.
    EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, cat, sizeof cat, &len));
    EXPECT_EQ(0, len);
    EXPECT_EQ('\0', cat[0]);
    // The wide buffer holds four SQLWCHARs, and its size is given in bytes. Only its first
    // character is checked, not the returned length.
    SQLWCHAR wcat[4] = {'x', 'x', 'x', 0};
    EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, wcat, sizeof wcat, &len));
    EXPECT_EQ(0, wcat[0]);

    // A null length pointer is accepted for environment attributes.
    SQLINTEGER version = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr));
    EXPECT_EQ(SQL_OV_ODBC3, version);
    SQLINTEGER nts = 0, unicode = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, &nts, 0, nullptr));
    // Attribute 1065 is queried on the environment, and the test expects it to read 1 with the
    // default settings.
    EXPECT_EQ(SQL_SUCCESS, SQLGetEnvAttr(env, 1065, &unicode, 0, nullptr));
    EXPECT_EQ(1, nts);
    EXPECT_EQ(1, unicode);
    // A null value pointer is traced and written nowhere.
    EXPECT_EQ(SQL_SUCCESS, SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr));
}

TEST_F(Attrs, ConnectionDefaultsReachNewStatementsOnly) {
    // The ODBC 2 connection option sets a statement default of 10 rows in the rowset.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectOption(dbc, SQL_ROWSET_SIZE, 10));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_MAX_ROWS, iv(500), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_ROW_BIND_TYPE, iv(24), 0));
    // Connection-level cursor attributes are stored without coupling.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_CURSOR_TYPE, iv(SQL_CURSOR_STATIC), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_CURSOR_SENSITIVITY, iv(SQL_SENSITIVE), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTO_IPD, iv(0), 0));
    // Only statements allocated from here on copy the connection's current defaults.
    SQLHSTMT later = new_stmt();
    EXPECT_EQ(10, stmt_attr(SQL_ROWSET_SIZE, later));
    EXPECT_EQ(500, stmt_attr(SQL_ATTR_MAX_ROWS, later));
    EXPECT_EQ(24, stmt_attr(SQL_ATTR_ROW_BIND_TYPE, later));
    // The new statement carries static, read only, sensitive and not scrollable. The
    // statement-level setter would never produce this combination.
    EXPECT_EQ((Cursor{SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, SQL_SENSITIVE, 0}), cursor(later));
    // SQL_ATTR_AUTO_IPD 0 on the connection becomes SQL_ATTR_ENABLE_AUTO_IPD 0 on the new
    // statement.
    EXPECT_EQ(0, stmt_attr(SQL_ATTR_ENABLE_AUTO_IPD, later));
    // The statement allocated before keeps its values.
    EXPECT_EQ(1, stmt_attr(SQL_ROWSET_SIZE));
    // The earlier statement still reports the row bind type default of 0, not the 24 set
    // afterwards.
    EXPECT_EQ(0, stmt_attr(SQL_ATTR_ROW_BIND_TYPE));

    // A rowset of no rows is not kept as a default.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectOption(dbc, SQL_ROWSET_SIZE, 0));
    // After a zero rowset size, a fresh statement still reports 1. So the connection default of 10
    // is not kept as the new default either.
    EXPECT_EQ(1, stmt_attr(SQL_ROWSET_SIZE, new_stmt()));
}

// ---- Cursor coupling ----------------------------------------------------------

TEST_F(Attrs, CursorAttributeCoupling) {
    // Each step is one SQLSetStmtAttr call: an attribute id and its integer value.
    struct Step {
        SQLINTEGER attr;
        intptr_t value;
    };
    // The `before` steps must succeed, with or without info. Then `set` must return `rc` and post
    // `state`, and leave the four cursor attributes as `after` (type, concurrency, sensitivity,
    // scrollable).
    struct Case {
        const char* name;
        std::vector<Step> before;
        Step set;
        SQLRETURN rc;
        const char* state;
        Cursor after;
    };
    // The numbers are the standard ODBC values: type 0 forward only, 1 keyset, 2 dynamic, 3
    // static; concurrency 1 read only, 2 lock, 4 values; sensitivity 0 unspecified, 1 insensitive,
    // 2 sensitive. For example, asking for dynamic gives 01S02. The cursor then becomes static
    // {3,1,1,1} by default, or keyset {1,4,2,1} if sensitivity 2 was set first. An unknown type 7
    // fails with HY024 and leaves the keyset values in place.
    const Case cases[] = {
        {"forward only", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}}, {SQL_ATTR_CURSOR_TYPE, 0}, SQL_SUCCESS, "",
         {0, 1, 1, 0}},
        {"keyset", {}, {SQL_ATTR_CURSOR_TYPE, 1}, SQL_SUCCESS, "", {1, 4, 2, 1}},
        {"dynamic, insensitive", {}, {SQL_ATTR_CURSOR_TYPE, 2}, SQL_SUCCESS_WITH_INFO, "01S02", {3, 1, 1, 1}},
        {"dynamic, sensitive", {{SQL_ATTR_CURSOR_SENSITIVITY, 2}}, {SQL_ATTR_CURSOR_TYPE, 2}, SQL_SUCCESS_WITH_INFO,
         "01S02", {1, 4, 2, 1}},
        {"static", {{SQL_ATTR_CURSOR_TYPE, 1}}, {SQL_ATTR_CURSOR_TYPE, 3}, SQL_SUCCESS, "", {3, 1, 1, 1}},
        {"bad type", {{SQL_ATTR_CURSOR_TYPE, 1}}, {SQL_ATTR_CURSOR_TYPE, 7}, SQL_ERROR, "HY024", {1, 4, 2, 1}},
        {"read only", {{SQL_ATTR_CURSOR_TYPE, 1}}, {SQL_ATTR_CONCURRENCY, 1}, SQL_SUCCESS, "", {1, 1, 1, 1}},
        {"lock", {}, {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK}, SQL_SUCCESS, "", {0, 2, 2, 0}},
        {"insensitive, scrollable", {{SQL_ATTR_CURSOR_TYPE, 1}}, {SQL_ATTR_CURSOR_SENSITIVITY, 1}, SQL_SUCCESS, "",
         {3, 1, 1, 1}},
        {"insensitive, forward", {{SQL_ATTR_CONCURRENCY, 4}}, {SQL_ATTR_CURSOR_SENSITIVITY, 1}, SQL_SUCCESS, "",
         {0, 1, 1, 0}},
        {"sensitive", {}, {SQL_ATTR_CURSOR_SENSITIVITY, 2}, SQL_SUCCESS, "", {3, 4, 2, 0}},
        {"unspecified", {{SQL_ATTR_CURSOR_TYPE, 1}}, {SQL_ATTR_CURSOR_SENSITIVITY, 0}, SQL_SUCCESS, "", {3, 1, 0, 1}},
        {"scrollable, sensitive", {{SQL_ATTR_CURSOR_SENSITIVITY, 2}}, {SQL_ATTR_CURSOR_SCROLLABLE, 1}, SQL_SUCCESS, "",
         {1, 4, 2, 1}},
        {"scrollable", {}, {SQL_ATTR_CURSOR_SCROLLABLE, 1}, SQL_SUCCESS, "", {3, 1, 1, 1}},
        {"not scrollable", {{SQL_ATTR_CURSOR_TYPE, 1}}, {SQL_ATTR_CURSOR_SCROLLABLE, 0}, SQL_SUCCESS, "",
         {0, 4, 2, 0}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh statement, so coupling left by one case cannot affect the next.
        SQLHSTMT s = new_stmt();
        for (const Step& b : c.before) ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, b.attr, iv(b.value), 0))) << c.name;
        EXPECT_EQ(c.rc, SQLSetStmtAttr(s, c.set.attr, iv(c.set.value), 0)) << c.name;
        // "" is expected for the successful cases. The setting call itself must therefore post no
        // record, not even one carried over from the `before` steps.
        EXPECT_EQ(c.state, diag(SQL_HANDLE_STMT, s)) << c.name;
        EXPECT_EQ(c.after, cursor(s)) << c.name;
        EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, s));
    }
}

// ---- Values the driver adjusts -------------------------------------------------

TEST_F(Attrs, MaxLengthAndArraySizesAreAdjusted) {
    // `option` selects the ODBC 2 SQLSetStmtOption form instead of SQLSetStmtAttr for the same id.
    struct Case {
        bool option;
        SQLINTEGER attr;
        intptr_t value;
        SQLRETURN rc;
        int64_t stored;
    } cases[] = {
        {false, SQL_ATTR_MAX_LENGTH, 0, SQL_SUCCESS_WITH_INFO, 32767},
        {false, SQL_ATTR_MAX_LENGTH, 32766, SQL_SUCCESS_WITH_INFO, 32767},
        {false, SQL_ATTR_MAX_LENGTH, 32767, SQL_SUCCESS, 32767},
        {false, SQL_ATTR_MAX_LENGTH, 100000, SQL_SUCCESS, 100000},
        {true, SQL_MAX_LENGTH, 5, SQL_SUCCESS_WITH_INFO, 32767},
        {false, SQL_ATTR_ROW_ARRAY_SIZE, 0, SQL_SUCCESS, 1},
        {false, SQL_ATTR_ROW_ARRAY_SIZE, 20, SQL_SUCCESS, 20},
        {false, SQL_ROWSET_SIZE, 0, SQL_SUCCESS, 1},
        {true, SQL_ROWSET_SIZE, 0, SQL_SUCCESS, 1},
        {false, SQL_ATTR_PARAMSET_SIZE, 7, SQL_SUCCESS, 7},
    };
    // All cases run on one statement in table order, so the values they leave behind build up on
    // that statement.
    for (const Case& c : cases) {
        // The option form takes a 16-bit option id, so the attribute is narrowed.
        SQLRETURN rc = c.option ? SQLSetStmtOption(stmt, static_cast<SQLUSMALLINT>(c.attr), c.value)
                                : SQLSetStmtAttr(stmt, c.attr, iv(c.value), 0);
        EXPECT_EQ(c.rc, rc) << c.attr << "=" << c.value;
        std::string msg;
        // Only adjusted values must post 01S02, and the message must match the driver's exact
        // text, vendor prefix included.
        if (c.rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ("01S02", diag(SQL_HANDLE_STMT, stmt, 1, &msg));
            EXPECT_EQ("[Quorvane][Lindrel][DRDA]Option value changed", msg);
        }
        EXPECT_EQ(c.stored, stmt_attr(c.attr)) << c.attr << "=" << c.value;
    }
    // ROW_ARRAY_SIZE 20 is still in the ARD, even though SQL_ROWSET_SIZE was later stored as 1. So
    // the ODBC 2 rowset size is kept apart from the descriptor's array size.
    EXPECT_EQ(20, st()->ard->array_size);
    // SQL_ATTR_PARAMSET_SIZE writes to the APD's array size.
    EXPECT_EQ(7, st()->apd->array_size);
}

TEST_F(Attrs, DescriptorFieldAttributesLandInTheCurrentDescriptors) {
    DrdaStatement* s = st();
    // Each row names the pointer attribute, the descriptor field it must land in (as a pointer to
    // member), and the descriptor that holds that field.
    struct Row {
        SQLINTEGER attr;
        void* DrdaDescriptor::*field;
        DrdaDescriptor* desc;
    } rows[] = {
        {SQL_ATTR_PARAM_BIND_OFFSET_PTR, &DrdaDescriptor::bind_offset_ptr, s->apd},
        {SQL_ATTR_PARAM_OPERATION_PTR, &DrdaDescriptor::array_status_ptr, s->apd},
        {SQL_ATTR_PARAM_STATUS_PTR, &DrdaDescriptor::array_status_ptr, s->ipd},
        {SQL_ATTR_PARAMS_PROCESSED_PTR, &DrdaDescriptor::rows_processed_ptr, s->ipd},
        {SQL_ATTR_ROW_BIND_OFFSET_PTR, &DrdaDescriptor::bind_offset_ptr, s->ard},
        {SQL_ATTR_ROW_OPERATION_PTR, &DrdaDescriptor::array_status_ptr, s->ard},
        {SQL_ATTR_ROW_STATUS_PTR, &DrdaDescriptor::array_status_ptr, s->ird},
        {SQL_ATTR_ROWS_FETCHED_PTR, &DrdaDescriptor::rows_processed_ptr, s->ird},
    };
    // The eight stack slots give eight distinct addresses. An attribute stored in the wrong field
    // would then show as a mismatched pointer.
    int64_t targets[8];
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, rows[i].attr, &targets[i], 0));
        // The field is read through the pointer to member on the chosen descriptor.
        EXPECT_EQ(&targets[i], rows[i].desc->*rows[i].field) << rows[i].attr;
        // Reading the attribute back must return the stored address as an integer.
        EXPECT_EQ(reinterpret_cast<intptr_t>(&targets[i]), stmt_attr(rows[i].attr));
    }
    // The row and parameter bind types go to the bind_type of the ARD and the APD.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, iv(48), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, iv(32), 0));
    EXPECT_EQ(48, s->ard->bind_type);
    EXPECT_EQ(32, s->apd->bind_type);
}

// ---- Application descriptors -------------------------------------------------

TEST_F(Attrs, ApplicationDescriptorsAsAttributes) {
    SQLHDESC ard = nullptr, apd = nullptr;
    // Explicit descriptors are allocated on the same connection as the statement, which makes them
    // eligible as application descriptors.
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &ard));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &apd));
    auto* d_ard = static_cast<DrdaDescriptor*>(ard);
    auto* d_apd = static_cast<DrdaDescriptor*>(apd);

    // Setting an explicit descriptor makes it current, and it records the statement in its `stmt`
    // field.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, ard, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, apd, 0));
    EXPECT_EQ(reinterpret_cast<intptr_t>(ard), stmt_attr(SQL_ATTR_APP_ROW_DESC));
    EXPECT_EQ(reinterpret_cast<intptr_t>(apd), stmt_attr(SQL_ATTR_APP_PARAM_DESC));
    EXPECT_EQ(st(), d_ard->stmt);
    EXPECT_EQ(st(), d_apd->stmt);

    // Back to null: the APD's association ends, the ARD's stays.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, nullptr, 0));
    // Setting the APD attribute to null makes the statement's implicit APD current again.
    EXPECT_EQ(st()->implicit_apd, st()->apd);
    EXPECT_EQ(nullptr, d_apd->stmt);
    EXPECT_EQ(st(), d_ard->stmt);
    // The statement's own implicit ARD is accepted and ends the explicit one's association.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, st()->implicit_ard, 0));
    EXPECT_EQ(st()->implicit_ard, st()->ard);
    EXPECT_EQ(nullptr, d_ard->stmt);

    // Refusals leave the current descriptors alone.
    SQLHSTMT other = new_stmt();
    // A second connection provides a descriptor that belongs to a different connection.
    SQLHDBC dbc2 = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc2));
    SQLHDESC foreign = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc2, &foreign));
    // This zeroed array is passed as a value that is not a descriptor handle at all.
    int not_a_handle[16] = {0};
    // Each case attempts one refused setting. `state` is the SQLSTATE the driver must post.
    struct Case {
        SQLINTEGER attr;
        SQLPOINTER value;
        const char* state;
    } cases[] = {
        {SQL_ATTR_APP_ROW_DESC, st()->implicit_ird, "HY017"},
        {SQL_ATTR_APP_ROW_DESC, st()->implicit_apd, "HY017"},
        {SQL_ATTR_APP_PARAM_DESC, st(other)->implicit_apd, "HY017"},
        {SQL_ATTR_APP_ROW_DESC, foreign, "HY024"},
        {SQL_ATTR_APP_PARAM_DESC, not_a_handle, "HY024"},
        {SQL_ATTR_IMP_ROW_DESC, ard, "HY017"},
        {SQL_ATTR_IMP_PARAM_DESC, nullptr, "HY017"},
    };
    // The ARD and APD are implicit again at this point. After each refusal they must still be the
    // same implicit ones.
    for (const Case& c : cases) {
        EXPECT_EQ(SQL_ERROR, SQLSetStmtAttr(stmt, c.attr, c.value, 0)) << c.attr;
        EXPECT_EQ(c.state, diag(SQL_HANDLE_STMT, stmt)) << c.attr;
        EXPECT_EQ(st()->implicit_ard, st()->ard);
        EXPECT_EQ(st()->implicit_apd, st()->apd);
    }
    // The second connection is freed explicitly. The statement `other` is not.
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, dbc2));
}

// ---- Rejections and the ODBC 2 forms --------------------------------------------

TEST_F(Attrs, RejectedAttributesAndOptions) {
    // Each enumerator selects one entry point. The same table drives both the ODBC 3 and the ODBC
    // 2 forms.
    enum Call { SetEnv, GetEnv, SetConn, GetConn, GetConnW, SetConnOpt, GetConnOpt, SetStmt, GetStmt, SetStmtOpt,
                GetStmtOpt };
    // `attr` is an int, so it can hold both 32-bit attribute ids and 16-bit option ids. `state` is
    // "" where no record may be posted.
    struct Case {
        Call call;
        int attr;
        intptr_t value;
        SQLRETURN rc;
        const char* state;
    } cases[] = {
        {SetEnv, SQL_ATTR_CONNECTION_POOLING, 0, SQL_ERROR, "HYC00"},
        {GetEnv, SQL_ATTR_CP_MATCH, 0, SQL_ERROR, "HYC00"},
        {SetConn, SQL_ATTR_TXN_ISOLATION, 16, SQL_ERROR, "HY024"},
        {SetConnOpt, SQL_TXN_ISOLATION, 16, SQL_ERROR, "S1009"},
        {SetConn, SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_SUCCESS, ""},
        {SetConn, SQL_ATTR_CURRENT_CATALOG, 0, SQL_ERROR, "HYC00"},
        {SetConnOpt, SQL_CURRENT_QUALIFIER, 0, SQL_ERROR, "HYC00"},
        {SetConn, SQL_ATTR_AUTO_IPD, 1, SQL_ERROR, "HY092"},
        {SetConn, 9999, 0, SQL_ERROR, "HY092"},
        {SetConn, 1051, 0, SQL_ERROR, "HY092"},
        {SetConnOpt, 1051, 0, SQL_SUCCESS, ""},
        {SetConnOpt, SQL_PACKET_SIZE, 4096, SQL_SUCCESS, ""},
        {SetConn, SQL_ATTR_PACKET_SIZE, 4096, SQL_SUCCESS, ""},
        {SetConn, SQL_ATTR_TRACE, 1, SQL_SUCCESS, ""},
        {SetConn, 30002, 1, SQL_SUCCESS, ""},
        {SetConnOpt, SQL_ATTR_CONNECTION_TIMEOUT, 5, SQL_ERROR, "S1092"},
        {SetConnOpt, SQL_OPT_TRACE, 1, SQL_ERROR, "S1092"},
        {SetConnOpt, SQL_ATTR_AUTO_IPD, 0, SQL_ERROR, "S1092"},
        {SetConnOpt, SQL_ATTR_METADATA_ID, 0, SQL_ERROR, "S1092"},
        {GetConn, 9999, 0, SQL_ERROR, "HY092"},
        {GetConn, SQL_ATTR_TRANSLATE_OPTION, 0, SQL_ERROR, "HY000"},
        {GetConnOpt, SQL_ATTR_CONNECTION_TIMEOUT, 0, SQL_ERROR, "S1092"},
        {GetConnOpt, SQL_ATTR_CONNECTION_DEAD, 0, SQL_ERROR, "S1092"},
        {SetStmt, SQL_GET_BOOKMARK, 0, SQL_ERROR, "HY092"},
        {SetStmt, 9999, 0, SQL_ERROR, "HY092"},
        {SetStmt, SQL_ATTR_ROW_NUMBER, 5, SQL_SUCCESS, ""},
        {SetStmtOpt, 15, 0, SQL_ERROR, "S1092"},
        {SetStmtOpt, SQL_GET_BOOKMARK, 0, SQL_SUCCESS, ""},
        {SetStmtOpt, SQL_ROW_NUMBER, 0, SQL_SUCCESS, ""},
        {SetStmtOpt, SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_SUCCESS_WITH_INFO, "01S02"},
        {SetStmtOpt, SQL_CURSOR_TYPE, 9, SQL_ERROR, "HY024"},
        {GetStmtOpt, SQL_GET_BOOKMARK, 0, SQL_ERROR, "HY011"},
        {GetStmtOpt, 15, 0, SQL_ERROR, "S1092"},
    };
    // The cases share `env`, `dbc` and `stmt`, so any value a case accepts stays stored for later
    // cases and for the checks after the loop.
    for (const Case& c : cases) {
        // `out` gives 32 bytes, enough for any value the getters write.
        int64_t out[4] = {0};
        SQLINTEGER len = 0;
        SQLRETURN rc = SQL_ERROR;
        // Diagnostics are read from the connection unless the case switches to the environment or
        // the statement handle.
        SQLSMALLINT type = SQL_HANDLE_DBC;
        SQLHANDLE h = dbc;
        switch (c.call) {
        case SetEnv: rc = SQLSetEnvAttr(env, c.attr, iv(c.value), 0); type = SQL_HANDLE_ENV; h = env; break;
        case GetEnv: rc = SQLGetEnvAttr(env, c.attr, out, sizeof out, &len); type = SQL_HANDLE_ENV; h = env; break;
        case SetConn: rc = SQLSetConnectAttr(dbc, c.attr, iv(c.value), 0); break;
        case GetConn: rc = SQLGetConnectAttr(dbc, c.attr, out, sizeof out, &len); break;
        case GetConnW: rc = SQLGetConnectAttrW(dbc, c.attr, out, sizeof out, &len); break;
        case SetConnOpt: rc = SQLSetConnectOption(dbc, static_cast<SQLUSMALLINT>(c.attr), c.value); break;
        case GetConnOpt: rc = SQLGetConnectOption(dbc, static_cast<SQLUSMALLINT>(c.attr), out); break;
        case SetStmt: rc = SQLSetStmtAttr(stmt, c.attr, iv(c.value), 0); type = SQL_HANDLE_STMT; h = stmt; break;
        case GetStmt: rc = SQLGetStmtAttr(stmt, c.attr, out, 0, &len); type = SQL_HANDLE_STMT; h = stmt; break;
        case SetStmtOpt:
            rc = SQLSetStmtOption(stmt, static_cast<SQLUSMALLINT>(c.attr), c.value);
            type = SQL_HANDLE_STMT;
            h = stmt;
            break;
        case GetStmtOpt:
            rc = SQLGetStmtOption(stmt, static_cast<SQLUSMALLINT>(c.attr), out);
            type = SQL_HANDLE_STMT;
            h = stmt;
            break;
        }
        // `call` prints as its enumerator's integer.
        EXPECT_EQ(c.rc, rc) << "call " << c.call << " attribute " << c.attr << " value " << c.value;
        EXPECT_EQ(c.state, diag(type, h)) << "call " << c.call << " attribute " << c.attr;
    }
    // Rejected isolation values were not stored; the accepted one was.
    SQLINTEGER iso = 0;
    // Isolation 16 was refused twice before SERIALIZABLE was accepted, so only SERIALIZABLE may be
    // stored.
    EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, &iso, 0, nullptr));
    EXPECT_EQ(SQL_TXN_SERIALIZABLE, iso);

    // An unknown statement attribute carries two records, the internal one newest.
    int64_t out = 0;
    // SQL_GET_BOOKMARK is accepted by SQLSetStmtOption in the table above but refused here by
    // SQLGetStmtAttr.
    EXPECT_EQ(SQL_ERROR, SQLGetStmtAttr(stmt, SQL_GET_BOOKMARK, &out, 0, nullptr));
    std::string msg;
    // Record 1 is the HY000 internal error and record 2 the HY092, matching the order stated just
    // above.
    EXPECT_EQ("HY000", diag(SQL_HANDLE_STMT, stmt, 1, &msg));
    EXPECT_EQ("[Quorvane][Lindrel][DRDA]General error: unexpected internal error in SQLGetStmtAttr, unknown type 0", msg);
    EXPECT_EQ("HY092", diag(SQL_HANDLE_STMT, stmt, 2, &msg));
    EXPECT_EQ("[Quorvane][Lindrel][DRDA]Invalid attribute/option identifier", msg);

    // Texts of the ODBC 2 states.
    SQLSetConnectOption(dbc, SQL_TXN_ISOLATION, 3);
    diag(SQL_HANDLE_DBC, dbc, 1, &msg);
    EXPECT_EQ("[Quorvane][Lindrel][DRDA]Invalid argument value", msg);
    // Only the message text is compared for statement option 20.
    SQLSetStmtOption(stmt, 20, 0);
    diag(SQL_HANDLE_STMT, stmt, 1, &msg);
    EXPECT_EQ("[Quorvane][Lindrel][DRDA]Option type out of range", msg);
}

TEST_F(Attrs, OptionCallsReadValues) {
    // A statement option set through the connection becomes the connection's stored value for that
    // option.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectOption(dbc, SQL_QUERY_TIMEOUT, 30));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectOption(dbc, SQL_ACCESS_MODE, SQL_MODE_READ_ONLY));
    // This value is wider than 32 bits, so the read-back shows whether the quiet mode handle is
    // kept at full 64-bit width.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectOption(dbc, SQL_QUIET_MODE, 0x123456789ull));
    // 32-bit values for the options, 64-bit for the window handle.
    struct Row {
        SQLUSMALLINT option;
        int64_t value;
        int width;
    } rows[] = {
        {SQL_QUERY_TIMEOUT, 30, 4}, {SQL_ACCESS_MODE, SQL_MODE_READ_ONLY, 4}, {SQL_AUTOCOMMIT, 1, 4},
        {SQL_PACKET_SIZE, 32767, 4}, {SQL_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, 4},
        {SQL_QUIET_MODE, 0x123456789ll, 8},
    };
    // SQLGetConnectOption has no length argument, so only the fill byte after `width` shows how
    // much was written.
    for (const Row& r : rows) {
        unsigned char buf[16];
        std::memset(buf, 0xAB, sizeof buf);
        ASSERT_EQ(SQL_SUCCESS, SQLGetConnectOption(dbc, r.option, buf)) << r.option;
        int64_t v = 0;
        if (r.width == 4) {
            int32_t v32;
            std::memcpy(&v32, buf, 4);
            v = v32;
        } else {
            std::memcpy(&v, buf, 8);
        }
        EXPECT_EQ(r.value, v) << r.option;
        EXPECT_EQ(0xAB, buf[r.width]) << r.option;
    }
    // The ODBC 2 call takes no buffer size, so a large filled buffer is used and only its first
    // byte is checked.
    char qualifier[256];
    std::memset(qualifier, 'x', sizeof qualifier);
    EXPECT_EQ(SQL_SUCCESS, SQLGetConnectOption(dbc, SQL_CURRENT_QUALIFIER, qualifier));
    EXPECT_EQ('\0', qualifier[0]);

    // SQLGetStmtOption answers with 64-bit values.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtOption(stmt, SQL_KEYSET_SIZE, 77));
    // The statement option is read into a 64-bit variable, matching the width stated above.
    int64_t v = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtOption(stmt, SQL_KEYSET_SIZE, &v));
    EXPECT_EQ(77, v);
    // SQL_ROW_NUMBER reads 0 because this statement has no open cursor.
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtOption(stmt, SQL_ROW_NUMBER, &v));
    EXPECT_EQ(0, v);
}

TEST_F(Attrs, HandleChecksAndAsyncGuard) {
    // A null handle, or a handle of the wrong kind, gives SQL_INVALID_HANDLE. The driver can
    // therefore tell environment, connection and statement handles apart.
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLSetEnvAttr(nullptr, SQL_ATTR_ODBC_VERSION, iv(3), 0));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLSetEnvAttr(dbc, SQL_ATTR_ODBC_VERSION, iv(3), 0));
    SQLINTEGER v = 0;
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLGetEnvAttr(stmt, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr));
    // Another function's operation in progress refuses the statement calls.
    st()->async_op = SQL_API_SQLEXECDIRECT;
    int64_t out = 0;
    EXPECT_EQ(SQL_ERROR, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &out, 0, nullptr));
    // HY010 is the ODBC function sequence error.
    EXPECT_EQ("HY010", diag(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLSetStmtOption(stmt, SQL_QUERY_TIMEOUT, 1));
    EXPECT_EQ(SQL_ERROR, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, iv(1), 0));
    EXPECT_EQ(SQL_ERROR, SQLGetStmtOption(stmt, SQL_QUERY_TIMEOUT, &out));
    // Once the guard is cleared, the timeout still reads 0, so the refused set calls stored
    // nothing.
    st()->async_op = 0;
    EXPECT_EQ(0, stmt_attr(SQL_ATTR_QUERY_TIMEOUT));
}

// ---- Autocommit and the connection state ------------------------------------------

TEST_F(Attrs, AutocommitCommitsOnlyWhenSwitchedOnWhileConnected) {
    // `connected` and `autocommit_before` are written straight into the connection, and `commits`
    // says whether switching must start a commit.
    struct Case {
        const char* name;
        int connected;
        int autocommit_before;
        intptr_t value;
        bool commits;
    } cases[] = {
        {"not connected", 0, 0, 1, false},
        {"already on", 1, 1, 1, false},
        {"switching off", 1, 1, 0, false},
        {"switching on", 1, 0, 1, true},
    };
    // Every case first resets the connected flag, autocommit and an open unit of work, so the
    // cases do not depend on each other's outcomes.
    for (const Case& c : cases) {
        // The connection is flagged as connected without a live session, so the commit in the
        // switching-on case may fail. Both outcomes are accepted below.
        conn()->connected = c.connected;
        conn()->attrs.autocommit = c.autocommit_before;
        conn()->in_unit_of_work = 1;
        SQLRETURN rc = SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, iv(c.value), 0);
        if (!c.commits) {
            // Nothing is sent: the unit of work stays as it was and no
            // diagnostic can come from a commit.
            EXPECT_EQ(SQL_SUCCESS, rc) << c.name;
            EXPECT_EQ("", diag(SQL_HANDLE_DBC, dbc)) << c.name;
            EXPECT_EQ(1, conn()->in_unit_of_work) << c.name;
            EXPECT_EQ(c.value, conn()->attrs.autocommit) << c.name;
        } else if (SQL_SUCCEEDED(rc)) {
            EXPECT_EQ(0, conn()->in_unit_of_work) << c.name;
            EXPECT_EQ(1, conn()->attrs.autocommit) << c.name;
        } else {
            // A failed commit leaves autocommit off and says why.
            EXPECT_EQ(0, conn()->attrs.autocommit) << c.name;
            EXPECT_NE("", diag(SQL_HANDLE_DBC, dbc)) << c.name;
        }
    }
    // Both flags are cleared so that the ODBC 2 call below takes the not-connected path and sends
    // nothing.
    conn()->connected = 0;
    conn()->in_unit_of_work = 0;
    // The ODBC 2 call follows the same rule.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectOption(dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
    EXPECT_EQ(0, conn()->attrs.autocommit);
}

TEST_F(Attrs, ConnectionDeadFollowsTheSocket) {
    // The sentinel shows whether a 4-byte value was written. Both the narrow and the wide getter
    // must report length 4.
    auto dead = [&](bool wide) {
        uint32_t v = 0xDEADBEEF;
        SQLINTEGER len = 0;
        SQLRETURN rc = wide ? SQLGetConnectAttrW(dbc, SQL_ATTR_CONNECTION_DEAD, &v, 0, &len)
                            : SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &v, 0, &len);
        EXPECT_EQ(SQL_SUCCESS, rc);
        EXPECT_EQ(4, len);
        return v;
    };
    EXPECT_EQ(SQL_CD_TRUE, dead(false));  // never connected
    int fds[2];
    // The socket pair is a connected local stream: `fds[0]` becomes the session socket and
    // `fds[1]` acts as the peer.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    conn()->session.socket = fds[0];
    EXPECT_EQ(SQL_CD_TRUE, dead(false));  // a socket but no logon
    // The connection counts as alive only with both a socket and the connected flag.
    conn()->connected = 1;
    EXPECT_EQ(SQL_CD_FALSE, dead(false));
    EXPECT_EQ(SQL_CD_FALSE, dead(true));
    // Unread data from the peer is not a failure, and peeking consumes nothing.
    ASSERT_EQ(1, write(fds[1], "x", 1));
    EXPECT_EQ(SQL_CD_FALSE, dead(false));
    char c = 0;
    // The byte is still there to read, so the liveness check only peeked at the socket.
    ASSERT_EQ(1, read(fds[0], &c, 1));
    EXPECT_EQ('x', c);
    // Closing the peer makes the session socket report end of stream, and both forms then report
    // the connection dead.
    close(fds[1]);
    EXPECT_EQ(SQL_CD_TRUE, dead(false));
    EXPECT_EQ(SQL_CD_TRUE, dead(true));
    // The connection is detached from the descriptor and marked not connected before the
    // descriptor is closed, so it no longer refers to a closed socket.
    conn()->session.socket = -1;
    conn()->connected = 0;
    close(fds[0]);
}

}  // namespace
