// Fetching through the unixODBC Driver Manager from the real Derby server:
// rowsets with status arrays, column-wise and row-wise binding with a bind
// offset, static scrollable cursors in every orientation, forward-only
// refusals, positioned UPDATE/DELETE through the application's cursor name,
// and a scan over many query blocks with every value checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dm_util.h"
#include "testenv.h"

namespace {

// Registered as a global environment, so its SetUp runs once before any test. A failed assertion
// here stops the run when the test environment did not load or could not be applied, so no test
// connects with missing settings.
class FetchEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
        ASSERT_TRUE(testenv_apply());
    }
};
// The registration happens during static initialisation, and gtest owns the new object from then
// on. The pointer is kept only so that the call can stand at namespace scope.
const auto* const fetch_environment = ::testing::AddGlobalTestEnvironment(new FetchEnvironment);

// Owns one statement handle on the given connection. The allocation result is not checked: if it
// fails, h stays SQL_NULL_HSTMT and the destructor frees nothing. Copying is deleted so the handle
// is freed exactly once.
struct Stmt {
    SQLHSTMT h = SQL_NULL_HSTMT;
    explicit Stmt(SQLHDBC dbc) { SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h); }
    ~Stmt()
    {
        // A test that lets the Driver Manager release the handle resets h to SQL_NULL_HSTMT so
        // that it is not freed a second time here.
        if (h != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    std::string diags() const { return dm_diag_dump(SQL_HANDLE_STMT, h); }
    SQLRETURN exec(const std::string& sql) { return SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS); }
    // Returns the SQLSTATE of the first diagnostic record, or an empty string when there is none.
    // Tests compare it with "" to show that no warning was posted.
    std::string state() const
    {
        auto d = dm_diags(SQL_HANDLE_STMT, h);
        return d.empty() ? "" : d[0].state;
    }
};

// Each test gets its own connection c, opened in SetUp. The helpers below recreate the tables a
// test needs on that connection.
class Fetch : public ::testing::Test {
protected:
    DmConn c;

    void SetUp() override
    {
        // FETCH_TRACE=<file> traces the connection (for investigating a failure).
        std::string extra = getenv("FETCH_TRACE") ? std::string(";Logging=yes;LogFile=") + getenv("FETCH_TRACE") : "";
        // A failed connect aborts the test and prints the connection's diagnostics. Without this,
        // every later statement would fail with less telling errors.
        ASSERT_TRUE(dm_ok(c.driver_connect(testenv_plain_connstr() + extra))) << c.diags();
    }

    void run(const std::string& sql)
    {
        Stmt s(c.dbc);
        SQLRETURN rc = s.exec(sql);
        // SQL_NO_DATA is accepted as well as success, because a searched statement that touches no
        // rows returns it.
        ASSERT_TRUE(dm_ok(rc) || rc == SQL_NO_DATA) << sql << "\n" << s.diags();
    }
    void drop(const std::string& table)
    {
        Stmt s(c.dbc);
        // The result is ignored, so dropping a table that does not exist yet is harmless.
        s.exec("DROP TABLE " + table);
    }
    // A table of n rows: ID 1..n, NAME 'name<ID>'.
    void table(const std::string& name, int n)
    {
        drop(name);
        run("CREATE TABLE " + name + " (ID INT NOT NULL, NAME VARCHAR(20))");
        std::string sql = "INSERT INTO " + name + " VALUES ";
        for (int i = 1; i <= n; ++i)
            sql += (i > 1 ? "," : "") + ("(" + std::to_string(i) + ", 'name" + std::to_string(i) + "')");
        run(sql);
    }
};

// ---- Forward-only rowsets -------------------------------------------------------------

TEST_F(Fetch, RowsetsOfTenOverTwentyFiveRowsWithStatusArray)
{
    table("FETCH25", 25);
    Stmt s(c.dbc);
    constexpr int N = 10;
    SQLINTEGER id[N];
    SQLLEN id_ind[N];
    SQLCHAR name[N][21];
    SQLLEN name_ind[N];
    SQLUSMALLINT status[N];
    SQLULEN fetched = 0;
    // The rowset attributes are set before the execute. Per the ODBC convention, the integer array
    // size is passed cast to a pointer.
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)N, 0)));
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_ROW_STATUS_PTR, status, 0)));
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)));
    ASSERT_TRUE(dm_ok(s.exec("SELECT ID, NAME FROM FETCH25 ORDER BY ID"))) << s.diags();
    ASSERT_TRUE(dm_ok(SQLBindCol(s.h, 1, SQL_C_SLONG, id, 0, id_ind)));
    // Column-wise binding: sizeof name[0] (21 bytes, which is VARCHAR(20) plus a terminator) is
    // both the buffer length and the stride between rows of the name array.
    ASSERT_TRUE(dm_ok(SQLBindCol(s.h, 2, SQL_C_CHAR, name, sizeof name[0], name_ind)));

    // 25 rows in rowsets of 10 give 10, 10 and then 5 rows.
    const SQLULEN expected[] = {10, 10, 5};
    int next = 1;
    for (SQLULEN want : expected) {
        // Filling with 0xEE before each fetch proves that the fetch itself writes every status
        // entry, including the unused ones, rather than leaving values from the previous rowset.
        memset(status, 0xEE, sizeof status);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.h)) << s.diags();
        ASSERT_EQ(want, fetched);
        for (SQLULEN i = 0; i < N; ++i) {
            if (i < want) {
                EXPECT_EQ(SQL_ROW_SUCCESS, status[i]);
                EXPECT_EQ(next, id[i]);
                EXPECT_EQ("name" + std::to_string(next), std::string((char*)name[i]));
                // The indicator holds the character length without the terminator, for example 6
                // for "name10".
                EXPECT_EQ((SQLLEN)std::string((char*)name[i]).size(), name_ind[i]);
                ++next;
            } else {
                // Only the third rowset reaches this branch, for entries 5 through 9.
                EXPECT_EQ(SQL_ROW_NOROW, status[i]) << i;
            }
        }
    }
    // Past the end, the fetch must still set rows-fetched to 0 and mark every status entry
    // SQL_ROW_NOROW. A second fetch must stay at SQL_NO_DATA.
    memset(status, 0xEE, sizeof status);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.h));
    EXPECT_EQ(0u, fetched);
    for (SQLUSMALLINT st : status)
        EXPECT_EQ(SQL_ROW_NOROW, st);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.h));

    // Under autocommit the end of the query ended the unit of work: the
    // connection can be closed while the statement still exists.
    EXPECT_EQ(SQL_SUCCESS, c.disconnect()) << c.diags();
    s.h = SQL_NULL_HSTMT;  // the Driver Manager released it with the connection
}

TEST_F(Fetch, RowWiseBindingWithBindOffset)
{
    table("FETCHRW", 25);
    Stmt s(c.dbc);
    struct Row {
        SQLINTEGER id;
        SQLLEN id_ind;
        SQLCHAR name[12];
        SQLLEN name_ind;
    };
    constexpr int N = 4;
    Row rows[2 * N];
    memset(rows, 0x5A, sizeof rows);
    // With row-wise binding, each row's fields sit at the bound address plus i * sizeof(Row) plus
    // the offset.
    SQLLEN offset = sizeof(Row) * N;  // the bound addresses point at rows[0]; the offset moves them to rows[N]
    SQLULEN fetched = 0;
    // A bind type of sizeof(Row) selects row-wise binding. It must match the struct layout used
    // for the bound addresses.
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0)));
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)N, 0)));
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0)));
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)));
    // The filter leaves IDs 21 to 25, which is 5 rows: a full rowset of 4, then a rowset of 1.
    ASSERT_TRUE(dm_ok(s.exec("SELECT ID, NAME FROM FETCHRW WHERE ID > 20 ORDER BY ID"))) << s.diags();
    ASSERT_TRUE(dm_ok(SQLBindCol(s.h, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].id_ind)));
    ASSERT_TRUE(dm_ok(SQLBindCol(s.h, 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].name_ind)));

    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.h)) << s.diags();
    ASSERT_EQ(4u, fetched);
    // The first N rows must still hold the 0x5A fill, which proves that every write was shifted by
    // the offset.
    const unsigned char* untouched = reinterpret_cast<const unsigned char*>(rows);
    for (size_t i = 0; i < sizeof(Row) * N; ++i)
        ASSERT_EQ(0x5A, untouched[i]) << "byte " << i << " written before the offset";
    for (int i = 0; i < N; ++i) {
        EXPECT_EQ(21 + i, rows[N + i].id);
        // The indicator is 4, the size of SQLINTEGER, for a non-NULL integer.
        EXPECT_EQ(4, rows[N + i].id_ind);
        EXPECT_EQ("name" + std::to_string(21 + i), std::string((char*)rows[N + i].name));
    }
    // Row 25 alone in the second rowset.
    offset = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.h)) << s.diags();
    EXPECT_EQ(1u, fetched);
    EXPECT_EQ(25, rows[0].id);
    // rows[1] still reads as the 0x5A fill, so only one row was written into the second rowset.
    EXPECT_EQ(0x5A5A5A5A, rows[1].id);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.h));
}

// On a forward-only cursor, FIRST is accepted before any fetch. After that, every orientation
// other than NEXT must fail with HY106 without moving the cursor, which the final NEXT returning
// row 2 confirms.
TEST_F(Fetch, ForwardOnlyCursorRefusesScrolling)
{
    table("FETCHFO", 3);
    Stmt s(c.dbc);
    ASSERT_TRUE(dm_ok(s.exec("SELECT ID FROM FETCHFO ORDER BY ID"))) << s.diags();
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    ASSERT_TRUE(dm_ok(SQLBindCol(s.h, 1, SQL_C_SLONG, &id, 0, &ind)));
    // FIRST before any fetch is the first rowset.
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.h, SQL_FETCH_FIRST, 0)) << s.diags();
    EXPECT_EQ(1, id);
    for (SQLSMALLINT o : {SQL_FETCH_PRIOR, SQL_FETCH_FIRST, SQL_FETCH_LAST, SQL_FETCH_ABSOLUTE, SQL_FETCH_RELATIVE}) {
        EXPECT_EQ(SQL_ERROR, SQLFetchScroll(s.h, o, 1)) << o;
        EXPECT_EQ("HY106", s.state()) << o;
    }
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0)) << s.diags();
    EXPECT_EQ(2, id);
}

// ---- Scrollable cursors ------------------------------------------------------------------

struct ScrollStep {
    // One expected outcome of SQLFetchScroll: the orientation and offset passed, the return code,
    // the rowset contents and the first SQLSTATE.
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    int first;      // ID of the first row of the rowset (rc success)
    SQLULEN count;  // rows in the rowset
    const char* state;  // first diagnostic ("" none)
};

// The fixture's arrays hold N = 10 entries and are shared by open and steps. A rowset passed to
// open must not exceed N.
class Scroll : public Fetch {
protected:
    static constexpr int N = 10;
    SQLINTEGER id[N];
    SQLLEN ind[N];
    SQLUSMALLINT status[N];
    SQLULEN fetched = 0;

    // The statement attributes must be set before the execute. The query reads FETCHSC, so the
    // test must create that table first.
    void open(Stmt& s, SQLULEN rowset)
    {
        ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0)));
        ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0)));
        ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_ROW_STATUS_PTR, status, 0)));
        ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)));
        SQLRETURN rc = s.exec("SELECT ID FROM FETCHSC ORDER BY ID");
        ASSERT_TRUE(dm_ok(rc)) << s.diags();
        ASSERT_TRUE(dm_ok(SQLBindCol(s.h, 1, SQL_C_SLONG, id, 0, ind)));
    }
    void steps(Stmt& s, const std::vector<ScrollStep>& list)
    {
        for (size_t k = 0; k < list.size(); ++k) {
            const ScrollStep& st = list[k];
            SCOPED_TRACE("step " + std::to_string(k) + " orientation " + std::to_string(st.orientation) +
                         " offset " + std::to_string(st.offset));
            // Zeroing id keeps values from the previous step from passing a check by accident.
            memset(id, 0, sizeof id);
            SQLRETURN rc = SQLFetchScroll(s.h, st.orientation, st.offset);
            ASSERT_EQ(st.rc, rc) << s.diags();
            // The SQLSTATE is compared even on success, so a step expecting "" fails if any
            // warning is posted.
            EXPECT_EQ(std::string(st.state), s.state());
            // After SQL_NO_DATA, the rows-fetched count and the buffers are not checked.
            if (rc == SQL_NO_DATA)
                continue;
            ASSERT_EQ(st.count, fetched);
            for (SQLULEN i = 0; i < st.count; ++i) {
                EXPECT_EQ(st.first + (int)i, id[i]) << "row " << i;
                EXPECT_EQ(SQL_ROW_SUCCESS, status[i]);
            }
        }
    }
};

TEST_F(Scroll, EveryOrientationWithRowsetOfTen)
{
    table("FETCHSC", 25);
    Stmt s(c.dbc);
    open(s, 10);
    // Over 25 rows: LAST starts at 25 - 10 + 1 = 16, and ABSOLUTE -5 starts at 25 - 5 + 1 = 21,
    // giving 5 rows. PRIOR from row 5 would start at -5, so the cursor returns rows 1 to 10 with
    // 01S06. RELATIVE -20 from a rowset at 16 falls before the start and gives SQL_NO_DATA.
    steps(s, {
                 {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 10, ""},
                 {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 11, 10, ""},
                 {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 1, 10, ""},
                 {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0, ""},
                 {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 10, ""},
                 {SQL_FETCH_LAST, 0, SQL_SUCCESS, 16, 10, ""},
                 {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 6, 10, ""},
                 {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 10, ""},
                 {SQL_FETCH_ABSOLUTE, 3, SQL_SUCCESS, 3, 10, ""},
                 {SQL_FETCH_RELATIVE, 5, SQL_SUCCESS, 8, 10, ""},
                 {SQL_FETCH_RELATIVE, -3, SQL_SUCCESS, 5, 10, ""},
                 {SQL_FETCH_ABSOLUTE, -5, SQL_SUCCESS, 21, 5, ""},
                 {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 11, 10, ""},
                 {SQL_FETCH_ABSOLUTE, 0, SQL_SUCCESS, 1, 10, ""},
                 {SQL_FETCH_ABSOLUTE, 26, SQL_NO_DATA, 0, 0, ""},
                 {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 16, 10, ""},
                 {SQL_FETCH_ABSOLUTE, 5, SQL_SUCCESS, 5, 10, ""},
                 {SQL_FETCH_PRIOR, 0, SQL_SUCCESS_WITH_INFO, 1, 10, "01S06"},
                 {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 11, 10, ""},
                 {SQL_FETCH_ABSOLUTE, -30, SQL_SUCCESS_WITH_INFO, 1, 10, "01S06"},
                 {SQL_FETCH_ABSOLUTE, 21, SQL_SUCCESS, 21, 5, ""},
                 {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 11, 10, ""},
                 {SQL_FETCH_ABSOLUTE, 21, SQL_SUCCESS, 21, 5, ""},
                 {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0, ""},
                 {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0, ""},
                 {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 16, 10, ""},
                 {SQL_FETCH_RELATIVE, -20, SQL_NO_DATA, 0, 0, ""},
                 {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 10, ""},
             });
    // The partial last rowset reports the missing rows.
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.h, SQL_FETCH_ABSOLUTE, 21));
    // The 5-row rowset starting at 21 must mark status entries 5 through 9 SQL_ROW_NOROW.
    for (int i = 5; i < N; ++i)
        EXPECT_EQ(SQL_ROW_NOROW, status[i]);
}

TEST_F(Scroll, SingleRowCursor)
{
    table("FETCHSC", 25);
    Stmt s(c.dbc);
    open(s, 1);
    // With one-row rowsets, ABSOLUTE -30 lands before the start and returns row 1 with 01S06.
    // RELATIVE -2 after the end gives 24, which places the after-end position at 26.
    steps(s, {
                 {SQL_FETCH_LAST, 0, SQL_SUCCESS, 25, 1, ""},
                 {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 24, 1, ""},
                 {SQL_FETCH_ABSOLUTE, -30, SQL_SUCCESS_WITH_INFO, 1, 1, "01S06"},
                 {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0, ""},
                 {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 1, ""},
                 {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 25, 1, ""},
                 {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0, ""},
                 {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 24, 1, ""},
             });
    // SQLFetch on a scrollable cursor is NEXT.
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.h)) << s.diags();
    // The previous step left the cursor on row 24, so this NEXT gives 25.
    EXPECT_EQ(25, id[0]);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.h));
}

TEST_F(Scroll, BookmarksAndExtendedFetch)
{
    table("FETCHSC", 25);
    Stmt s(c.dbc);
    // Variable-length bookmarks must be enabled before the execute inside open. Column 0 can only
    // be bound once they are on.
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0)));
    open(s, 1);
    SQLBIGINT bookmark = 0;
    SQLLEN bind = 0;
    ASSERT_TRUE(dm_ok(SQLBindCol(s.h, 0, SQL_C_VARBOOKMARK, &bookmark, sizeof bookmark, &bind))) << s.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.h, SQL_FETCH_ABSOLUTE, 7)) << s.diags();
    EXPECT_EQ(7, id[0]);
    SQLBIGINT saved = bookmark;
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.h, SQL_FETCH_FIRST, 0));
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_FETCH_BOOKMARK_PTR, &saved, 0)));
    // FETCH_BOOKMARK with offset 2 from row 7's bookmark gives row 9, and the bound bookmark rises
    // by 2. So consecutive rows carry consecutive bookmark values here.
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.h, SQL_FETCH_BOOKMARK, 2)) << s.diags();
    EXPECT_EQ(9, id[0]);
    EXPECT_EQ(saved + 2, bookmark);
}
TEST_F(Scroll, BookmarkFetchWithoutBookmarksIsRefused)
{
    table("FETCHSC", 25);
    Stmt s(c.dbc);
    open(s, 1);
    SQLBIGINT b = 1;
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_FETCH_BOOKMARK_PTR, &b, 0)));
    // A bookmark fetch on a statement without SQL_ATTR_USE_BOOKMARKS is refused with HY106, even
    // though a bookmark pointer is set.
    EXPECT_EQ(SQL_ERROR, SQLFetchScroll(s.h, SQL_FETCH_BOOKMARK, 0));
    EXPECT_EQ("HY106", s.state());
}

TEST_F(Fetch, ExtendedFetchUsesRowsetSizeAndItsOwnArguments)
{
    table("FETCHEX", 25);
    Stmt s(c.dbc);
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0)));
    // The ODBC 2 rowset size of 5 governs SQLExtendedFetch, which has its own row-count and status
    // arguments.
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(s.h, SQL_ROWSET_SIZE, (SQLPOINTER)5, 0)));
    ASSERT_TRUE(dm_ok(s.exec("SELECT ID FROM FETCHEX ORDER BY ID"))) << s.diags();
    SQLINTEGER id[5];
    SQLLEN ind[5];
    ASSERT_TRUE(dm_ok(SQLBindCol(s.h, 1, SQL_C_SLONG, id, 0, ind)));
    SQLULEN count = 0;
    SQLUSMALLINT status[5];
    // ABSOLUTE 23 over 25 rows gives rows 23 to 25. The count is 3 and status entry 3 is
    // SQL_ROW_NOROW. PRIOR then starts at 23 - 5 = 18.
    ASSERT_EQ(SQL_SUCCESS, SQLExtendedFetch(s.h, SQL_FETCH_ABSOLUTE, 23, &count, status)) << s.diags();
    EXPECT_EQ(3u, count);
    EXPECT_EQ(23, id[0]);
    EXPECT_EQ(25, id[2]);
    EXPECT_EQ(SQL_ROW_NOROW, status[3]);
    ASSERT_EQ(SQL_SUCCESS, SQLExtendedFetch(s.h, SQL_FETCH_PRIOR, 0, &count, status)) << s.diags();
    EXPECT_EQ(5u, count);
    EXPECT_EQ(18, id[0]);
    // The ODBC 3 array size is untouched.
    SQLULEN size = 0;
    ASSERT_TRUE(dm_ok(SQLGetStmtAttr(s.h, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr)));
    // SQL_ATTR_ROW_ARRAY_SIZE stays at 1, so the rowset-size setting did not change it.
    EXPECT_EQ(1u, size);
}

// ---- Positioned update and delete ------------------------------------------------------------

TEST_F(Fetch, PositionedUpdateAndDeleteThroughCursorName)
{
    table("FETCHPOS", 5);
    // The changes are made in one transaction that is never committed. The check query runs on the
    // same connection, so it sees them.
    ASSERT_TRUE(dm_ok(SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0)));
    Stmt q(c.dbc);
    // The name must be set before the execute, because the positioned statements on u refer to the
    // cursor by this name.
    ASSERT_TRUE(dm_ok(SQLSetCursorName(q.h, (SQLCHAR*)"ORVIKCUR", SQL_NTS))) << q.diags();
    ASSERT_TRUE(dm_ok(q.exec("SELECT ID, NAME FROM FETCHPOS FOR UPDATE OF NAME"))) << q.diags();
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    ASSERT_TRUE(dm_ok(SQLBindCol(q.h, 1, SQL_C_SLONG, &id, 0, &ind)));
    // A second statement on the same connection runs the positioned UPDATE and DELETE against q's
    // current row.
    Stmt u(c.dbc);
    for (int row = 1; row <= 5; ++row) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(q.h)) << q.diags();
        ASSERT_EQ(row, id);
        if (row == 2) {
            ASSERT_TRUE(dm_ok(u.exec("UPDATE FETCHPOS SET NAME = 'changed' WHERE CURRENT OF ORVIKCUR"))) << u.diags();
        }
        if (row == 4) {
            ASSERT_TRUE(dm_ok(u.exec("DELETE FROM FETCHPOS WHERE CURRENT OF ORVIKCUR"))) << u.diags();
        }
    }
    // Row 4 was deleted only after being fetched, so all five rows come back before SQL_NO_DATA.
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(q.h));
    SQLCloseCursor(q.h);

    Stmt check(c.dbc);
    ASSERT_TRUE(dm_ok(check.exec("SELECT ID, NAME FROM FETCHPOS ORDER BY ID"))) << check.diags();
    SQLCHAR name[21];
    SQLLEN nind = 0;
    ASSERT_TRUE(dm_ok(SQLBindCol(check.h, 1, SQL_C_SLONG, &id, 0, &ind)));
    ASSERT_TRUE(dm_ok(SQLBindCol(check.h, 2, SQL_C_CHAR, name, sizeof name, &nind)));
    std::vector<std::string> got;
    while (SQLFetch(check.h) == SQL_SUCCESS)
        got.push_back(std::to_string(id) + ":" + (char*)name);
    // Row 4 is gone and row 2 carries the new NAME. The other rows are unchanged.
    EXPECT_EQ((std::vector<std::string>{"1:name1", "2:changed", "3:name3", "5:name5"}), got);
}

// ---- Many query blocks -------------------------------------------------------------------------

TEST_F(Fetch, ScanOverManyQueryBlocksChecksEveryValue)
{
    drop("FETCHBIG");
    run("CREATE TABLE FETCHBIG (ID INT NOT NULL, B BIGINT, V VARCHAR(40))");
    run("INSERT INTO FETCHBIG VALUES (1, 3, 'value 1')");
    int rows = 1;
    // Each INSERT ... SELECT copies every row, with ID shifted by the current count. For example,
    // at rows = 1 it adds ID 2 with B 6 and 'value 2'. Seventeen doublings give 131072 rows, IDs 1
    // to 131072, each with B = 3 * ID.
    while (rows < 131072) {
        const std::string n = std::to_string(rows);
        run("INSERT INTO FETCHBIG SELECT ID + " + n + ", (ID + " + n + ") * 3, 'value ' || TRIM(CHAR(ID + " + n +
            ")) FROM FETCHBIG");
        rows *= 2;
    }
    Stmt s(c.dbc);
    ASSERT_TRUE(dm_ok(s.exec("SELECT ID, B, V FROM FETCHBIG ORDER BY ID"))) << s.diags();
    SQLINTEGER id = 0;
    SQLBIGINT b = 0;
    SQLCHAR v[41];
    SQLLEN i1 = 0, i2 = 0, i3 = 0;
    ASSERT_TRUE(dm_ok(SQLBindCol(s.h, 1, SQL_C_SLONG, &id, 0, &i1)));
    ASSERT_TRUE(dm_ok(SQLBindCol(s.h, 2, SQL_C_SBIGINT, &b, 0, &i2)));
    ASSERT_TRUE(dm_ok(SQLBindCol(s.h, 3, SQL_C_CHAR, v, sizeof v, &i3)));
    int expected = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(s.h)) == SQL_SUCCESS) {
        ++expected;
        // FAIL() returns from the test at the first wrong row, rather than reporting up to 131072
        // failures.
        if (id != expected || b != 3LL * expected || std::string((char*)v) != "value " + std::to_string(expected)) {
            FAIL() << "row " << expected << ": " << id << " " << b << " '" << (char*)v << "'";
        }
    }
    EXPECT_EQ(SQL_NO_DATA, rc) << s.diags();
    EXPECT_EQ(rows, expected);

    // The same with rowsets of 1000, column-wise.
    Stmt r(c.dbc);
    constexpr int N = 1000;
    std::vector<SQLINTEGER> ids(N);
    std::vector<SQLLEN> inds(N);
    SQLULEN fetched = 0;
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(r.h, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)N, 0)));
    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(r.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)));
    ASSERT_TRUE(dm_ok(r.exec("SELECT ID FROM FETCHBIG ORDER BY ID"))) << r.diags();
    ASSERT_TRUE(dm_ok(SQLBindCol(r.h, 1, SQL_C_SLONG, ids.data(), 0, inds.data())));
    expected = 0;
    while ((rc = SQLFetch(r.h)) == SQL_SUCCESS) {
        // Only the first fetched entries are read. The last rowset holds 131072 - 131 * 1000 = 72
        // rows.
        for (SQLULEN i = 0; i < fetched; ++i) {
            ASSERT_EQ(++expected, ids[i]);
        }
    }
    EXPECT_EQ(SQL_NO_DATA, rc) << r.diags();
    EXPECT_EQ(rows, expected);
    // The large table is dropped at the end of the test.
    drop("FETCHBIG");
}

}  // namespace
