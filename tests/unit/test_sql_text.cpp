// SQL text processing: the scan (trimming, comments, white space, quotes,
// statement splitting, markers, classification), escape rewriting, the
// positioned-update rewrite and SQLNativeSql.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "engine/section.h"
#include "engine/sql_text.h"
#include "odbc/odbc_entry.h"

namespace {

// Builds a UTF-16 string from the value's units and text_length. A null value becomes the marker
// text "<null>", so a missing result fails the comparison with readable output instead of
// crashing.
std::u16string str(const TextValue* v) {
    if (!v) return u"<null>";
    return std::u16string(reinterpret_cast<const char16_t*>(v->units), static_cast<size_t>(text_length(v)));
}

TextValue* text(const std::u16string& s) {
    // The caller owns the returned value and must release it with text_free, as process does for
    // its input.
    return s.empty() ? text_new(0) : text_from_wide(reinterpret_cast<const uint16_t*>(s.data()), static_cast<int32_t>(s.size()));
}

// Used only in failure messages: each unit below 128 is kept and every other unit prints as '#'.
// Surrogate pairs therefore show as "##".
std::string narrow(const std::u16string& s) {
    std::string r;
    for (char16_t c : s) r += c < 128 ? static_cast<char>(c) : '#';
    return r;
}

// Returns the SQLSTATE of the first diagnostic record, or "" when SQLGetDiagRec does not return
// SQL_SUCCESS. The truncation test relies on this: "" after a call that succeeded, "01004" after
// one that truncated. The state buffer has room for five characters and a terminator.
std::string state_of(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR st[6] = {0};
    SQLCHAR msg[1100] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRec(type, h, 1, st, &native, msg, sizeof msg, &len) != SQL_SUCCESS) return "";
    return reinterpret_cast<char*>(st);
}

struct SqlTextTest : ::testing::Test {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    DrdaStatement* stmt = nullptr;
    void SetUp() override {
        // The ODBC version is written straight into the environment structure rather than set
        // through SQLSetEnvAttr. It must be in place before the connection handle is allocated
        // below.
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env));
        static_cast<DrdaEnvironment*>(env)->odbc_version = SQL_OV_ODBC3;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        stmt = new_stmt();
    }
    void TearDown() override {
        // Only the environment handle is freed here. The connection and the statements made by
        // new_stmt are not freed one by one.
        if (env) {
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
        }
    }
    // Each call adds another statement on the same connection. The positioned-update tests use
    // this to give a second statement a cursor name that the fixture statement's SQL refers to.
    DrdaStatement* new_stmt() {
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        return static_cast<DrdaStatement*>(s);
    }
    // Processes `in` on the statement and returns the first statement's text.
    std::u16string process(const std::u16string& in, DrdaStatement* on = nullptr) {
        // Processing stores its split, marker counts and kind on the statement. The tests read
        // those fields after this returns.
        DrdaStatement* s = on ? on : stmt;
        TextValue* t = text(in);
        TextValue* out = drda_process_sql(s, t);
        text_free(t);
        std::u16string r = str(out);
        text_free(out);
        return r;
    }
    // Every statement of the processed text, through drda_next_sql.
    std::vector<std::u16string> statements() {
        std::vector<std::u16string> all;
        TextValue* first = drda_first_sql(stmt);
        all.push_back(str(first));
        text_free(first);
        // drda_first_sql sets stmt_index to 0, and each drda_next_sql advances it. The loop
        // therefore stops once the last of stmt_count statements has been read.
        while (stmt->sql.stmt_index + 1 < stmt->sql.stmt_count) {
            TextValue* next = drda_next_sql(stmt);
            all.push_back(str(next));
            text_free(next);
        }
        return all;
    }
};

// ---- The scan of single statements -----------------------------------------

struct ScanCase {
    const char16_t* in;
    const char16_t* out;
    // Compared with stmt->stmt_kind, and params with stmt->sql.param_count, after processing.
    int32_t kind;
    int32_t params;
};

TEST_F(SqlTextTest, ScanOfSingleStatements) {
    // Each input goes through the same statement, so processing must reset whatever the previous
    // case left behind. Example: "  SELECT 1 ;;  " loses its outer white space first and then its
    // trailing semicolons. The blank before them stays, giving "SELECT 1 ".
    const ScanCase cases[] = {
        // Trimming: white space, then trailing semicolons only.
        {u"  SELECT 1 ;;  ", u"SELECT 1 ", STMT_SELECT, 0},
        {u"\t\r\nSELECT 1\n\n", u"SELECT 1", STMT_SELECT, 0},
        // A separator followed only by white space leaves no empty statement.
        {u"SELECT 1; ;", u"SELECT 1", STMT_SELECT, 0},
        {u"", u"", STMT_OTHER, 0},
        {u" ;; ", u"", STMT_OTHER, 0},
        // Line comments before the first two words go, with their line breaks.
        {u"-- note\nSELECT 1", u"SELECT 1", STMT_SELECT, 0},
        {u"-- a\r\n  -- b\r\n\tSELECT x FROM t", u"SELECT x FROM t", STMT_SELECT, 0},
        {u"SELECT -- c\n 1", u"SELECT 1", STMT_SELECT, 0},
        // ... without gluing the tokens around them together.
        {u"SELECT a--c\nFROM t", u"SELECT a FROM t", STMT_SELECT, 0},
        // Later comments stay, and nothing in them is SQL.
        {u"SELECT 1 -- done", u"SELECT 1 -- done", STMT_SELECT, 0},
        {u"SELECT ? FROM t -- don't? ;\nWHERE a = ?", u"SELECT ? FROM t -- don't? ;\nWHERE a = ?", STMT_SELECT, 2},
        {u"SELECT /* it's ? ; {fn x} /* nested */ ? */ ? FROM t", u"SELECT /* it's ? ; {fn x} /* nested */ ? */ ? FROM t",
         STMT_SELECT, 1},
        {u"/* lead */ SELECT 1", u"/* lead */ SELECT 1", STMT_SELECT, 0},
        // White space runs collapse to their first character outside quotes.
        {u"SELECT  \t a,\n\n  b", u"SELECT a,\nb", STMT_SELECT, 0},
        {u"SELECT 'a  b', \"c  d\"", u"SELECT 'a  b', \"c  d\"", STMT_SELECT, 0},
        // Quotes: doubled quotes stay inside; markers inside are not counted.
        {u"SELECT 'it''s ?' , ?", u"SELECT 'it''s ?' , ?", STMT_SELECT, 1},
        {u"SELECT \"a\"\"?\" FROM t WHERE x=? AND y='\"?'", u"SELECT \"a\"\"?\" FROM t WHERE x=? AND y='\"?'", STMT_SELECT, 1},
        {u"SELECT '{d 1}', \"{fn x}\"", u"SELECT '{d 1}', \"{fn x}\"", STMT_SELECT, 0},
        // Unterminated quotes, escapes and comments end with the text.
        {u"SELECT 'abc ? ;", u"SELECT 'abc ? ", STMT_SELECT, 0},
        {u"SELECT \"abc", u"SELECT \"abc", STMT_SELECT, 0},
        {u"SELECT {fn ucase(x)", u"SELECT {fn ucase(x)", STMT_SELECT, 0},
        {u"SELECT 1 /* never closed ?", u"SELECT 1 /* never closed ?", STMT_SELECT, 0},
        {u"SELECT 1 }} {", u"SELECT 1 }} {", STMT_SELECT, 0},
        {u"--", u"", STMT_OTHER, 0},
        {u"SELECT 1 -", u"SELECT 1 -", STMT_SELECT, 0},
        // Characters outside the BMP pass unchanged, in and out of quotes.
        {u"SELECT '\U0001F600', \"\U0001F600\" FROM t WHERE c = {fn ucase('\U0001F600\u00e9')}",
         u"SELECT '\U0001F600', \"\U0001F600\" FROM t WHERE c = {fn UCASE('\U0001F600\u00e9')}", STMT_SELECT, 0},
        {u"SELECT \U0001F600  \U0001F600", u"SELECT \U0001F600 \U0001F600", STMT_SELECT, 0},
        // Escapes, nested ones included; the server's own escapes stay.
        {u"{fn CONVERT({fn CURDATE()}, SQL_CHAR)}", u"CHAR(CURRENT DATE)", STMT_OTHER, 0},
        {u"SELECT {fn ucase({fn lcase({fn concat('a', {fn char(65)})})})}, {d '2001-01-01'} FROM t",
         u"SELECT {fn UCASE({fn LCASE({fn CONCAT('a', CHR(65))})})}, {d '2001-01-01'} FROM t", STMT_SELECT, 0},
        {u"SELECT {fn DAYOFMONTH({fn TIMESTAMPADD(SQL_TSI_DAY, ?, {ts '2024-02-28 00:00:00'})})} FROM t",
         u"SELECT DAY({fn TIMESTAMPADD(SQL_TSI_DAY, ?, {ts '2024-02-28 00:00:00'})}) FROM t", STMT_SELECT, 1},
        {u"{?=call p(?)}", u"? = CALL p(?)", STMT_CALL_RETURN, 2},
        {u"{ ? = call p(?) }", u"? = CALL p(?) ", STMT_CALL_RETURN, 2},
        {u"? = CALL p(?)", u"? = CALL p(?)", STMT_CALL_RETURN, 2},
        {u"?=CALL p(?)", u"?=CALL p(?)", STMT_CALL_RETURN, 2},
        {u"{call p(?, ?)}", u"CALL  p(?, ?)", STMT_CALL, 2},
        {u"{ call p(?)}", u"CALL  p(?)", STMT_CALL, 1},
        {u"SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}",
         u"SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}", STMT_SELECT, 0},
        // The inner clause closes (a function without arguments), the outer never does.
        {u"SELECT {fn x({fn y(}", u"SELECT {fn x(Y", STMT_SELECT, 0},
        // Classification.
        {u"select 1", u"select 1", STMT_SELECT, 0},
        {u"Set schema app", u"Set schema app", STMT_SET, 0},
        {u"DROP TABLE t", u"DROP TABLE t", STMT_DELETE, 0},
        {u"delete from t where a=?", u"delete from t where a=?", STMT_DELETE, 1},
        {u"uPdAtE t SET a=?", u"uPdAtE t SET a=?", STMT_UPDATE, 1},
        {u"insert into t values(?,?,?)", u"insert into t values(?,?,?)", STMT_INSERT, 3},
        {u"CALL p()", u"CALL p()", STMT_CALL, 0},
        {u"VALUES 1", u"VALUES 1", STMT_SELECT, 0},
        {u"\u0164ELECT", u"\u0164ELECT", STMT_OTHER, 0},  // a unit whose low byte is 'd' is not D
    };
    // Every case yields exactly one statement, whose markers start at offset 0. The text returned
    // must equal the processed buffer held on the statement, compared over processed_length units.
    for (const ScanCase& c : cases) {
        std::u16string out = process(c.in);
        EXPECT_EQ(std::u16string(c.out), out) << narrow(c.in) << " -> " << narrow(out);
        EXPECT_EQ(1, stmt->sql.stmt_count) << narrow(c.in);
        EXPECT_EQ(c.kind, stmt->stmt_kind) << narrow(c.in);
        EXPECT_EQ(c.params, stmt->sql.param_count) << narrow(c.in);
        EXPECT_EQ(0, stmt->sql.param_offset);
        EXPECT_EQ(out, std::u16string(reinterpret_cast<const char16_t*>(stmt->sql.processed_sql),
                                      static_cast<size_t>(stmt->sql.processed_length)));
    }
}

TEST_F(SqlTextTest, VeryLongTextAndDeepNesting) {
    // 200000 plain units inside a quote plus 10000 two-byte-in-UTF-8 units inside an escape
    // argument. Only the final ? counts as a marker, since the quoted ones contain none.
    std::u16string big = u"INSERT INTO t VALUES ('" + std::u16string(200000, u'x') + u"', {fn ucase('" +
                         std::u16string(10000, u'\u00e9') + u"')}, ?)";
    std::u16string out = process(big);
    EXPECT_EQ(u"INSERT INTO t VALUES ('" + std::u16string(200000, u'x') + u"', {fn UCASE('" +
                  std::u16string(10000, u'\u00e9') + u"')}, ?)",
              out);
    EXPECT_EQ(1, stmt->sql.param_count);
    // Many escapes in one text, and escapes nested deeply.
    std::u16string many = u"SELECT ";
    // Each "{fn PI()}," becomes " 3.1415926535897931e0," which is 22 units: a blank, the
    // 20-character constant and the comma. 20000 of them after the 7-unit "SELECT " gives 440007.
    for (int i = 0; i < 20000; ++i) many += u"{fn PI()},";
    out = process(many);
    EXPECT_EQ(20000u * 22 + 7, out.size());
    // 400000 opening braces, one letter and 400000 closing braces. None of them forms a known
    // escape, so the text must come back unchanged at that depth.
    std::u16string deep = std::u16string(400000, u'{') + u"x" + std::u16string(400000, u'}');
    out = process(u"SELECT " + deep);
    EXPECT_EQ(u"SELECT " + deep, out);  // unknown escapes stay as written
}

// ---- Several statements ------------------------------------------------------

struct MultiCase {
    const char16_t* in;
    std::vector<std::u16string> stmts;
    // Example: for "SELECT 1; SELECT ? FROM t; CALL p(?,?)" the list is {0, 0, 1, 3}. The third
    // statement starts after one marker, and there are three in all.
    std::vector<int32_t> markers;  // markers before each statement, then the total
    std::vector<int32_t> kinds;
};

TEST_F(SqlTextTest, SplitsIntoStatements) {
    const MultiCase cases[] = {
        {u"SELECT 1; SELECT ? FROM t; CALL p(?,?)", {u"SELECT 1", u"SELECT ? FROM t", u"CALL p(?,?)"}, {0, 0, 1, 3},
         {STMT_SELECT, STMT_SELECT, STMT_CALL}},
        // An escape that changes length leaves the later statements intact.
        {u"SELECT {fn curdate()} FROM t; UPDATE t SET d = {fn CONVERT('2001-01-01', SQL_DATE)} WHERE k = ?; "
         u"DELETE FROM t WHERE x = ?",
         {u"SELECT CURRENT DATE FROM t", u"UPDATE t SET d = CAST('2001-01-01' AS DATE) WHERE k = ?",
          u"DELETE FROM t WHERE x = ?"},
         {0, 0, 1, 2},
         {STMT_SELECT, STMT_UPDATE, STMT_DELETE}},
        // After a separator, white space, controls and characters above 127 go.
        {u"SELECT 1;\u00a0\t\x01 SELECT 2", {u"SELECT 1", u"SELECT 2"}, {0, 0, 0}, {STMT_SELECT, STMT_SELECT}},
        // Call returns stay call returns in any position; empty statements go.
        {u";?=CALL f(?);; {?=call g(?)}", {u"?=CALL f(?)", u"? = CALL g(?)"}, {0, 2, 4}, {STMT_CALL_RETURN, STMT_CALL_RETURN}},
        // CREATE PROCEDURE split at a line break is not a routine body.
        {u"CREATE\nPROCEDURE p; SELECT 1", {u"CREATE\nPROCEDURE p", u"SELECT 1"}, {0, 0, 0}, {STMT_OTHER, STMT_SELECT}},
        {u"SELECT 1;\n-- second\nSELECT 2", {u"SELECT 1", u"SELECT 2"}, {0, 0, 0}, {STMT_SELECT, STMT_SELECT}},
    };
    for (const MultiCase& c : cases) {
        TextValue* t = text(c.in);
        TextValue* first = drda_process_sql(stmt, t);
        text_free(t);
        size_t n = c.stmts.size();
        // ASSERT rather than EXPECT, because the checks below index stmt_offsets and stmt_markers
        // up to n and would read past them if the count differed.
        ASSERT_EQ(static_cast<int32_t>(n), stmt->sql.stmt_count) << narrow(c.in);
        EXPECT_EQ(c.stmts[0], str(first)) << narrow(c.in);
        text_free(first);
        // The processed buffer holds the statements back to back, with no separators. Each
        // stmt_offsets entry is therefore the running sum of the earlier lengths. For the first
        // case: 0, 8, 23, then 34 after the 11-unit "CALL p(?,?)".
        std::u16string joined;
        for (const auto& s : c.stmts) joined += s;
        EXPECT_EQ(joined, std::u16string(reinterpret_cast<const char16_t*>(stmt->sql.processed_sql),
                                         static_cast<size_t>(stmt->sql.processed_length)));
        int32_t offset = 0;
        for (size_t i = 0; i <= n; ++i) {
            EXPECT_EQ(offset, stmt->sql.stmt_offsets[i]) << narrow(c.in) << " #" << i;
            EXPECT_EQ(c.markers[i], stmt->sql.stmt_markers[i]) << narrow(c.in) << " #" << i;
            if (i < n) offset += static_cast<int32_t>(c.stmts[i].size());
        }
        // Stepping through: text, kind, markers of each statement.
        for (int pass = 0; pass < 2; ++pass) {
            TextValue* s0 = drda_first_sql(stmt);
            EXPECT_EQ(c.stmts[0], str(s0));
            text_free(s0);
            for (size_t i = 0; i < n; ++i) {
                if (i > 0) {
                    TextValue* si = drda_next_sql(stmt);
                    EXPECT_EQ(c.stmts[i], str(si)) << narrow(c.in) << " #" << i;
                    text_free(si);
                }
                EXPECT_EQ(static_cast<int32_t>(i), stmt->sql.stmt_index);
                EXPECT_EQ(c.kinds[i], stmt->stmt_kind) << narrow(c.in) << " #" << i;
                // param_offset is the number of markers in earlier statements. param_count is this
                // statement's share, taken as the difference of consecutive entries.
                EXPECT_EQ(c.markers[i], stmt->sql.param_offset);
                EXPECT_EQ(c.markers[i + 1] - c.markers[i], stmt->sql.param_count);
            }
            // Past the last statement drda_next_sql gives null. It is not freed, since nothing was
            // allocated.
            EXPECT_EQ(nullptr, drda_next_sql(stmt));
        }
    }
    // Processing a single statement afterwards drops the arrays.
    EXPECT_EQ(u"SELECT 1", process(u"SELECT 1"));
    // Single-statement text leaves no offset or marker arrays. Code reading them must handle null.
    EXPECT_EQ(nullptr, stmt->sql.stmt_offsets);
    EXPECT_EQ(nullptr, stmt->sql.stmt_markers);
}

TEST_F(SqlTextTest, SemicolonsThatDoNotSplit) {
    // A semicolon inside quotes never splits. The CREATE PROCEDURE, TRIGGER and FUNCTION forms
    // keep their inner semicolons whatever the letter case.
    const char16_t* cases[] = {
        u"SELECT ';' , \";\" FROM t",
        u"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END",
        u"create trigger t1 after insert on t for each row begin; end",
        u"Create Function f() returns int; external name 'x'",
    };
    for (const char16_t* c : cases) {
        EXPECT_EQ(std::u16string(c), process(c));
        EXPECT_EQ(1, stmt->sql.stmt_count) << narrow(c);
    }
}

// ---- Escape clauses ------------------------------------------------------------

TEST(SqlEscape, RewritesEachClause) {
    // drda_process_escape works on one clause, given as units and a length, and returns a new
    // value that the caller frees. Braces of the server's own escapes are kept. Unknown or
    // malformed clauses come back as written.
    const std::pair<std::u16string, std::u16string> cases[] = {
        // The server takes its own escapes as written: a date escape is a DATE.
        {u"{d '2001-02-03'}", u"{d '2001-02-03'}"},
        {u"{D '2001-02-03'}", u"{D '2001-02-03'}"},
        {u"{t '10:11:12'}", u"{t '10:11:12'}"},
        {u"{ts '2001-02-03 10:11:12'}", u"{ts '2001-02-03 10:11:12'}"},
        {u"{call p(?)}", u"CALL  p(?)"},
        {u"{CALL p}", u"CALL  p"},
        {u"{ call p }", u"CALL  p "},         // blanks after the brace
        {u"{  fn UCASE(x)}", u"{fn UCASE(x)}"},
        {u"{?=call f(?)}", u"? = CALL f(?)"},
        {u"{?=CALL f}", u"? = CALL f"},
        // Functions the server evaluates itself, name upper-cased.
        {u"{fn ucase(x)}", u"{fn UCASE(x)}"},
        {u"{fn UCASE (x)}", u"{fn UCASE(x)}"},
        {u"{fn   lcase(x) }", u"{fn LCASE(x)}"},
        {u"{fn length(s) extra}", u"{fn LENGTH(s)}"},
        {u"{fn mod(a, (b))}", u"{fn MOD(a, (b))}"},
        {u"{fn concat('a', ?)}", u"{fn CONCAT('a', ?)}"},
        {u"{fn TimestampDiff(SQL_TSI_DAY, a, b)}", u"{fn TIMESTAMPDIFF(SQL_TSI_DAY, a, b)}"},
        {u"{fn ucase('\U0001F600\u00e9')}", u"{fn UCASE('\U0001F600\u00e9')}"},
        // Rewritten into the server's SQL.
        {u"{fn PI()}", u" 3.1415926535897931e0"},
        {u"{fn RAND(5)}", u"RAND(5)"},
        {u"{fn RAND()}", u"RANDOM()"},
        {u"{fn char(65)}", u"CHR(65)"},
        {u"{fn substring(s, 1, 2)}", u"SUBSTR(s, 1, 2)"},
        {u"{fn char_length(s)}", u"LENGTH(s)"},
        {u"{fn CHARACTER_LENGTH(s)}", u"LENGTH(s)"},
        {u"{fn position('a' IN s)}", u"LOCATE('a', s)"},
        {u"{fn POSITION(' in ' in f(x, 'in'))}", u"LOCATE(' in ', f(x, 'in'))"},
        {u"{fn POSITION(inx IN \"IN\")}", u"LOCATE(inx, \"IN\")"},
        {u"{fn POSITION(a, b)}", u"POSITION(a, b)"},  // no IN: left to the server
        {u"{fn ifnull(a, 0)}", u"COALESCE(a, 0)"},
        {u"{fn curdate()}", u"CURRENT DATE"},
        {u"{fn CURDATE}", u"CURRENT DATE"},
        {u"{fn curtime()}", u"CURRENT TIME"},
        {u"{fn now()}", u"CURRENT TIMESTAMP"},
        {u"{fn current_date()}", u"CURRENT_DATE"},
        {u"{fn CURRENT_TIME(3)}", u"CURRENT_TIME"},
        {u"{fn CURRENT_TIMESTAMP}", u"CURRENT_TIMESTAMP"},
        {u"{fn database()}", u"SYSCS_UTIL.SYSCS_GET_DATABASE_NAME()"},
        {u"{fn user()}", u"USER"},
        {u"{fn dayofmonth(d)}", u"DAY(d)"},
        {u"{fn QUARTER(d)}", u"((MONTH(CAST(d AS DATE)) + 2) / 3)"},
        {u"{fn second(?)}", u"CAST({fn SECOND(?)} AS INTEGER)"},
        {u"{fn DAYOFWEEK(?)}",
         u"CAST(MOD({fn TIMESTAMPDIFF(SQL_TSI_DAY, TIMESTAMP('0001-01-09 00:00:00'), "
         u"TIMESTAMP(CAST(? AS DATE), '12:00:00'))}, 7) + 1 AS INTEGER)"},
        {u"{fn MONTHNAME(d)}",
         u"RTRIM(CASE MONTH(CAST(d AS DATE)) WHEN 1 THEN 'January' WHEN 2 THEN 'February' WHEN 3 THEN 'March' "
         u"WHEN 4 THEN 'April' WHEN 5 THEN 'May' WHEN 6 THEN 'June' WHEN 7 THEN 'July' WHEN 8 THEN 'August' "
         u"WHEN 9 THEN 'September' WHEN 10 THEN 'October' WHEN 11 THEN 'November' WHEN 12 THEN 'December' END)"},
        {u"{fn extract(year from d)}", u"YEAR(d)"},
        {u"{fn EXTRACT( SECOND FROM {ts '2001-02-03 10:11:12'} )}", u"SECOND({ts '2001-02-03 10:11:12'})"},
        {u"{fn EXTRACT(WEEK FROM d)}", u"EXTRACT(WEEK FROM d)"},  // no such field: left to the server
        {u"{fn EXTRACT(YEARFROM d)}", u"EXTRACT(YEARFROM d)"},
        {u"{fn f(no close}", u"F"},
        {u"{fn myfunc(1)}", u"MYFUNC(1)"},
        // CONVERT: the value once, with its marker.
        {u"{fn CONVERT(x)}", u"VARCHAR(x)"},
        {u"{fn CONVERT( x , SQL_DECIMAL)}", u"CAST(x AS DECIMAL(31,6))"},
        {u"{fn convert(substr(a, 1, 2), sql_integer)}", u"CAST(substr(a, 1, 2) AS INTEGER)"},
        {u"{fn CONVERT(?, SQL_CHAR)}", u"CAST(? AS CHAR(254))"},  // CHAR(?) ends the server's session
        {u"{fn CONVERT(?, SQL_SMALLINT)}", u"CAST(? AS SMALLINT)"},
        {u"{fn CONVERT(x, SQL_BINARY)}", u"CONVERT(x)"},  // no equivalent: left to fail
        {u"{fn CONVERT(x, SQL_GUID)}", u"CONVERT(x)"},
        // Left as written.
        {u"{oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}", u"{oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}"},
        {u"{escape '\\'}", u"{escape '\\'}"},
        {u"{interval '1' day}", u"{interval '1' day}"},
        {u"{c}", u"{c}"},
        {u"{?=cal}", u"{?=cal}"},
        {u"{fx}", u"{fx}"},
        {u"{}", u"{}"},
        {u"{d '2001-02-03'", u"{d '2001-02-03'"},
    };
    // Structured bindings over the pairs: the input is passed as raw UTF-16 units with its length,
    // so no terminator is needed.
    for (const auto& [in, expected] : cases) {
        TextValue* r = drda_process_escape(reinterpret_cast<const uint16_t*>(in.data()), static_cast<int32_t>(in.size()));
        EXPECT_EQ(expected, str(r)) << narrow(in);
        text_free(r);
    }
    // Long arguments are never cut.
    std::u16string arg(6000, u'a');
    std::u16string in = u"{fn ucase('" + arg + u"')}";
    TextValue* r = drda_process_escape(reinterpret_cast<const uint16_t*>(in.data()), static_cast<int32_t>(in.size()));
    EXPECT_EQ(u"{fn UCASE('" + arg + u"')}", str(r));
    text_free(r);
}

TEST(SqlEscape, ConvertTargetTypes) {
    // Type names are matched without regard to case, as the lower-case sql_type_timestamp entry
    // shows. Each entry is checked through a UTF-8 round trip rather than through UTF-16 literals.
    const std::pair<const char*, const char*> types[] = {
        {"SQL_CHAR", "CHAR(col)"},
        {"SQL_VARCHAR", "CAST(col AS VARCHAR(32672))"},
        {"SQL_LONGVARCHAR", "CAST(col AS CLOB)"},
        {"SQL_WCHAR", "CHAR(col)"},
        {"SQL_WVARCHAR", "CAST(col AS VARCHAR(32672))"},
        {"SQL_WLONGVARCHAR", "CAST(col AS CLOB)"},
        {"SQL_INTEGER", "CAST(col AS INTEGER)"},
        {"SQL_BIGINT", "CAST(col AS BIGINT)"},
        {"SQL_SMALLINT", "CAST(col AS SMALLINT)"},
        {"SQL_TINYINT", "CAST(col AS SMALLINT)"},
        {"SQL_DECIMAL", "CAST(col AS DECIMAL(31,6))"},
        {"SQL_NUMERIC", "CAST(col AS DECIMAL(31,6))"},
        {"SQL_DOUBLE", "DOUBLE(col)"},
        {"SQL_FLOAT", "DOUBLE(col)"},
        {"SQL_REAL", "CAST(DOUBLE(col) AS REAL)"},
        {"SQL_BIT", "CAST(col AS BOOLEAN)"},
        {"SQL_VARBINARY", "CAST(col AS VARCHAR(32672) FOR BIT DATA)"},
        {"SQL_LONGVARBINARY", "CAST(col AS BLOB)"},
        {"SQL_TIMESTAMP", "CAST(col AS TIMESTAMP)"},
        {"SQL_TIME", "CAST(col AS TIME)"},
        {"SQL_DATE", "CAST(col AS DATE)"},
        {"sql_type_timestamp", "CAST(col AS TIMESTAMP)"},
        {"SQL_TYPE_TIME", "CAST(col AS TIME)"},
        {"SQL_TYPE_DATE", "CAST(col AS DATE)"},
    };
    for (const auto& [type, expected] : types) {
        std::string in = std::string("{fn CONVERT(col, ") + type + ")}";
        // Built from UTF-8, then passed as the value's own units and length. The text_to_utf8
        // result is released with std::free, while the values use text_free.
        TextValue* src = text_from_utf8(in.c_str());
        TextValue* r = drda_process_escape(src->units, src->length);
        char* got = text_to_utf8(r);
        EXPECT_EQ(std::string(expected), got) << in;
        std::free(got);
        text_free(r);
        text_free(src);
    }
}

TEST(SqlClassify, VerbPrefixes) {
    // How much of a verb is needed differs from verb to verb. "sel" is a SELECT but "SE" is not, a
    // lone "d" or any D word such as DECLARE counts as DELETE, "UP" is an UPDATE but "U" is not,
    // and "=CALL" marks a call with a return value.
    const std::pair<const char*, int32_t> cases[] = {
        {"SELECT x", STMT_SELECT}, {"sel", STMT_SELECT}, {"SE", STMT_OTHER},        {"SET x", STMT_SET},
        {"DECLARE", STMT_DELETE},  {"d", STMT_DELETE},   {"UP", STMT_UPDATE},       {"U", STMT_OTHER},
        {"Insert", STMT_INSERT},   {"CALL p", STMT_CALL}, {"=CALL p", STMT_CALL_RETURN}, {"=CAL", STMT_OTHER},
        {"VALUES 1", STMT_SELECT}, {"values(1)", STMT_SELECT}, {"VAL", STMT_OTHER}, {"", STMT_OTHER},
    };
    for (const auto& [verb, kind] : cases) EXPECT_EQ(kind, drda_classify_verb(verb)) << verb;
    // A null verb is accepted and classed as STMT_OTHER, the same as an empty one.
    EXPECT_EQ(STMT_OTHER, drda_classify_verb(nullptr));
}

// ---- Positioned update -----------------------------------------------------------

TEST_F(SqlTextTest, PositionedUpdateUsesTheInternalCursorName) {
    DrdaStatement* other = new_stmt();
    // The internal name is read from the other statement, because that statement owns the
    // application cursor name the SQL refers to. The check below needs it to be longer than "c1",
    // so that the buffer case at the end must grow.
    std::u16string internal = str(drda_internal_cursor_name(other));
    ASSERT_GT(internal.size(), 4u);
    std::u16string same_len(internal.size(), u'k');
    std::u16string longer = u"a_cursor_name_longer_than_the_internal_one";
    ASSERT_GT(longer.size(), internal.size());
    // Example: if the internal name had 18 units, the 42-unit name would leave 24 blanks. The
    // rewrite keeps the text's length when the application name is longer.
    std::u16string pad(longer.size() - internal.size(), u' ');

    struct Case {
        std::u16string app_name;  // set on the other statement
        std::u16string in;
        std::u16string out;
    };
    // The name after CURRENT OF must match an application cursor name exactly, in case too, and
    // WHERE must start a word. Only UPDATE and DELETE are rewritten. Trailing white space is
    // trimmed as usual, so a trailing newline disappears.
    const Case cases[] = {
        {u"c1", u"UPDATE t SET a=1 WHERE CURRENT OF c1", u"UPDATE t SET a=1 WHERE CURRENT OF " + internal},
        {u"c1", u"delete from t where current of c1 ", u"delete from t where current of " + internal},
        {same_len, u"UPDATE t SET a=? WHERE CURRENT OF " + same_len + u"\n", u"UPDATE t SET a=? WHERE CURRENT OF " + internal},
        {longer, u"DELETE FROM t WHERE CURRENT OF " + longer + u" -- x", u"DELETE FROM t WHERE CURRENT OF " + internal + pad + u" -- x"},
        {u"c1", u"UPDATE t SET a=1 WHERE CURRENT OF C1", u"UPDATE t SET a=1 WHERE CURRENT OF C1"},      // case-sensitive
        {u"c1", u"UPDATE t SET a=1 WHERE CURRENT OF c2", u"UPDATE t SET a=1 WHERE CURRENT OF c2"},      // nobody's name
        {u"c1", u"UPDATE t SET a=1 XWHERE CURRENT OF c1", u"UPDATE t SET a=1 XWHERE CURRENT OF c1"},    // not a word start
        {u"c1", u"SELECT * FROM t WHERE CURRENT OF c1", u"SELECT * FROM t WHERE CURRENT OF c1"},        // not UPDATE/DELETE
        {u"c1", u"UPDATE t SET a=1 WHERE CURRENT OF ", u"UPDATE t SET a=1 WHERE CURRENT OF"},
    };
    for (const Case& c : cases) {
        // Each case replaces the other statement's cursor name, freeing the previous value so the
        // name is owned by that statement.
        text_free(other->cursor_name);
        other->cursor_name = text(c.app_name);
        EXPECT_EQ(c.out, process(c.in)) << narrow(c.in);
    }
    // Also in a later statement of a multi-statement text.
    text_free(other->cursor_name);
    other->cursor_name = text(u"c1");
    // The rewrite applies to whichever statement drda_next_sql returns, not just to the first.
    EXPECT_EQ(u"SELECT 1", process(u"SELECT 1; DELETE FROM t WHERE CURRENT OF c1"));
    TextValue* second = drda_next_sql(stmt);
    EXPECT_EQ(u"DELETE FROM t WHERE CURRENT OF " + internal, str(second));
    text_free(second);

    // The buffer form grows the buffer when the internal name is longer.
    std::u16string in = u"UPDATE t SET a=1 WHERE CURRENT OF c1";
    int32_t len = static_cast<int32_t>(in.size());
    // The buffer is malloc'd with exactly the input's size. drda_search_for_positioned_update
    // receives its address and length, so it can replace the buffer and update len when the
    // internal name needs more room. The result is then released with std::free.
    auto* buf = static_cast<uint16_t*>(std::malloc(in.size() * 2));
    std::memcpy(buf, in.data(), in.size() * 2);
    drda_search_for_positioned_update(stmt, &buf, &len);
    EXPECT_EQ(u"UPDATE t SET a=1 WHERE CURRENT OF " + internal,
              std::u16string(reinterpret_cast<char16_t*>(buf), static_cast<size_t>(len)));
    std::free(buf);
}

TEST_F(SqlTextTest, FreeReleasesEverything) {
    EXPECT_EQ(u"SELECT 1", process(u"SELECT 1; SELECT 2"));
    // prepared_sql is handed to the SQL state here. sql_text_free must release it together with
    // the processed text and the offset arrays, and reset the statement count to 0.
    stmt->sql.prepared_sql = text(u"SELECT 1");
    sql_text_free(&stmt->sql);
    EXPECT_EQ(nullptr, stmt->sql.processed_sql);
    EXPECT_EQ(nullptr, stmt->sql.stmt_offsets);
    EXPECT_EQ(nullptr, stmt->sql.prepared_sql);
    EXPECT_EQ(0, stmt->sql.stmt_count);
}

TEST_F(SqlTextTest, TraceLines) {
    char tmpl[] = "/tmp/orvik-sqltext-XXXXXX";
    // mkstemp creates the file and only its name is kept. The descriptor is closed because the
    // driver writes to log_path itself.
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    DrdaConnection* conn = static_cast<DrdaConnection*>(dbc);
    snprintf(conn->log_path, sizeof conn->log_path, "%s", tmpl);
    DrdaStatement* other = new_stmt();
    other->cursor_name = text(u"c1");
    // Detail logging is switched on only for this statement, and off again before the log is read.
    stmt->hdr.log_flags = LOG_DETAIL;
    EXPECT_EQ(u"SELECT CURRENT DATE", process(u"SELECT {fn CURDATE()}; DELETE FROM t WHERE CURRENT OF c1"));
    TextValue* next = drda_next_sql(stmt);
    text_free(next);
    stmt->hdr.log_flags = 0;
    std::ifstream f(tmpl);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string log = ss.str();
    unlink(tmpl);
    // Each expected line is a substring of the log. The escape "{fn CURDATE()}" spans units 7 to
    // 20 inclusive, 14 units after "SELECT ". The first statement, "SELECT CURRENT DATE", is 19
    // units long with 0 markers. In the second statement WHERE starts at 14 and "c1" occupies 31
    // to 33.
    for (const char* line : {"at start of drda_process_sql input string 'SELECT {fn CURDATE()}; DELETE",
                             "escape boundary (7,20)", "initial verb: 'SELECT fn'", "stmt count: 2",
                             "stmt boundary: 1, (19,0)", "drda_next_sql: 1 of 2",
                             "drda_search_for_positioned_update: found WHERE CURRENT OF at offset 14",
                             "cursor_name between 31 and 33 'c1'", "final query 'DELETE FROM t WHERE CURRENT OF SQL_CUR"}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
    }
}

// ---- SQLNativeSql ---------------------------------------------------------------------

// SQLNativeSql gives the text as the server receives it.
TEST_F(SqlTextTest, NativeSqlIsTheTextTheServerRuns) {
    // Output rejoins the statements with "; " and drops empty ones. Trimming and comment removal
    // apply as in processing. Escapes inside a procedure body are still rewritten while its
    // semicolons are kept.
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT {fn ucase(x)}, {fn dayofmonth({d '2024-02-29'})} FROM t", "SELECT {fn UCASE(x)}, DAY({d '2024-02-29'}) FROM t"},
        {"  -- note\nSELECT  {fn CONVERT(?, SQL_INTEGER)} ;; ", "SELECT CAST(? AS INTEGER) "},
        {"SELECT 1; {call p(?)};; SELECT '{fn x}'", "SELECT 1; CALL  p(?); SELECT '{fn x}'"},
        {"CREATE PROCEDURE p() BEGIN SELECT {fn now()}; END", "CREATE PROCEDURE p() BEGIN SELECT CURRENT TIMESTAMP; END"},
        {"", ""},
    };
    for (const auto& [in, expected] : cases) {
        SQLCHAR out[256];
        SQLINTEGER out_len = -1;
        // The same text is then checked through the wide entry point. The input is widened one
        // byte per unit, which holds for these ASCII cases.
        EXPECT_EQ(SQL_SUCCESS, SQLNativeSql(dbc, (SQLCHAR*)in, SQL_NTS, out, sizeof out, &out_len)) << in;
        EXPECT_STREQ(expected, reinterpret_cast<char*>(out)) << in;
        EXPECT_EQ(static_cast<SQLINTEGER>(std::strlen(expected)), out_len) << in;
        std::u16string w(in, in + std::strlen(in));
        SQLWCHAR wout[256];
        EXPECT_EQ(SQL_SUCCESS, SQLNativeSqlW(dbc, (SQLWCHAR*)w.data(), SQL_NTS, wout, 256, &out_len)) << in;
        EXPECT_EQ(std::u16string(expected, expected + std::strlen(expected)), reinterpret_cast<char16_t*>(wout));
    }
}

TEST_F(SqlTextTest, NativeSqlTruncates) {
    // Its native form is as long as the text (the escape stays, upper-cased).
    const char* sql = "SELECT {fn ucase(x)} FROM t";
    const char* native = "SELECT {fn UCASE(x)} FROM t";
    // 27 characters. The native form has the same length, so every buffer size below can be
    // compared against one count.
    const SQLINTEGER len = static_cast<SQLINTEGER>(std::strlen(sql));
    struct Case {
        SQLINTEGER buffer;
        SQLRETURN rc;
        SQLINTEGER copied;  // characters written before the terminator; -1 = buffer untouched
    };
    // Buffer sizes count the terminator. 28 fits all 27 characters. 27 gives 26 characters and
    // 01004. 1 holds only the terminator. 0 leaves the buffer untouched. In every case out_len
    // reports the full 27.
    const Case cases[] = {{100, SQL_SUCCESS, len}, {len + 1, SQL_SUCCESS, len}, {len, SQL_SUCCESS_WITH_INFO, len - 1},
                          {1, SQL_SUCCESS_WITH_INFO, 0}, {0, SQL_SUCCESS_WITH_INFO, -1}};
    for (const Case& c : cases) {
        SQLCHAR out[128];
        // Filled with '#' so that a zero-length buffer can be shown to stay unwritten.
        std::memset(out, '#', sizeof out);
        SQLINTEGER out_len = -7;
        EXPECT_EQ(c.rc, SQLNativeSql(dbc, (SQLCHAR*)sql, SQL_NTS, out, c.buffer, &out_len)) << c.buffer;
        EXPECT_EQ(len, out_len);
        if (c.copied >= 0) {
            EXPECT_EQ(std::string(native, static_cast<size_t>(c.copied)), reinterpret_cast<char*>(out)) << c.buffer;
        } else {
            EXPECT_EQ('#', out[0]);
        }
        EXPECT_EQ(c.rc == SQL_SUCCESS ? "" : "01004", state_of(SQL_HANDLE_DBC, dbc)) << c.buffer;

        SQLWCHAR wout[128];
        // Every byte is set to 0x23, so each untouched unit reads 0x2323. The wide call passes an
        // explicit length instead of SQL_NTS, and its buffer size counts characters.
        std::memset(wout, 0x23, sizeof wout);
        std::u16string wsql(sql, sql + len), wnative(native, native + len);
        out_len = -7;
        EXPECT_EQ(c.rc, SQLNativeSqlW(dbc, (SQLWCHAR*)wsql.data(), len, wout, c.buffer, &out_len)) << c.buffer;
        EXPECT_EQ(len, out_len);
        if (c.copied >= 0) {
            EXPECT_EQ(wnative.substr(0, static_cast<size_t>(c.copied)), reinterpret_cast<char16_t*>(wout));
        } else {
            EXPECT_EQ(0x2323, wout[0]);
        }
    }
    // No output buffer: only the length.
    SQLINTEGER out_len = 0;
    // A length of 6 limits the input to "SELECT". With no output buffer only the length comes
    // back, and without truncation.
    EXPECT_EQ(SQL_SUCCESS, SQLNativeSql(dbc, (SQLCHAR*)sql, 6, nullptr, 0, &out_len));
    EXPECT_EQ(6, out_len);
    // An empty text never truncates.
    SQLCHAR one[1] = {'#'};
    // The text is empty, so nothing needs room, and a zero-size buffer still gives SQL_SUCCESS
    // with length 0.
    EXPECT_EQ(SQL_SUCCESS, SQLNativeSql(dbc, (SQLCHAR*)"", SQL_NTS, one, 0, &out_len));
    EXPECT_EQ(0, out_len);
}

TEST_F(SqlTextTest, NativeSqlCharactersBeyondAscii) {
    // Wide: a surrogate pair is never split by truncation.
    std::u16string w = u"a\U0001F600";
    SQLWCHAR wout[8];
    SQLINTEGER out_len = 0;
    // The input is 3 units, "a" plus a surrogate pair. A buffer of 3 leaves room for only 2 before
    // the terminator, which would cut the pair, so only "a" is copied while out_len still says 3.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLNativeSqlW(dbc, (SQLWCHAR*)w.data(), SQL_NTS, wout, 3, &out_len));
    EXPECT_EQ(3, out_len);
    EXPECT_EQ(u"a", std::u16string(reinterpret_cast<char16_t*>(wout)));
    EXPECT_EQ(SQL_SUCCESS, SQLNativeSqlW(dbc, (SQLWCHAR*)w.data(), SQL_NTS, wout, 4, &out_len));
    EXPECT_EQ(w, std::u16string(reinterpret_cast<char16_t*>(wout)));
    // Narrow output is UTF-8: the length counts its bytes, so a buffer of
    // length + 1 always holds the whole text.
    static_cast<DrdaConnection*>(dbc)->sbutf8 = 1;
    const char* utf8 = "SELECT '\xC3\xA9\xF0\x9F\x98\x80'";
    SQLCHAR out[64];
    EXPECT_EQ(SQL_SUCCESS, SQLNativeSql(dbc, (SQLCHAR*)utf8, SQL_NTS, out, 64, &out_len));
    EXPECT_EQ(static_cast<SQLINTEGER>(std::strlen(utf8)), out_len);
    EXPECT_STREQ(utf8, reinterpret_cast<char*>(out));
    // A buffer of the reported byte count plus 1 is exactly enough. One byte less makes the call
    // truncate, and only whole characters are copied.
    EXPECT_EQ(SQL_SUCCESS, SQLNativeSql(dbc, (SQLCHAR*)utf8, SQL_NTS, out, out_len + 1, &out_len));
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLNativeSql(dbc, (SQLCHAR*)utf8, SQL_NTS, out, out_len - 1, &out_len));
    EXPECT_STREQ("SELECT '\xC3\xA9", reinterpret_cast<char*>(out));  // whole characters only
}

TEST_F(SqlTextTest, NativeSqlArgumentErrors) {
    SQLCHAR out[16];
    SQLINTEGER out_len = 0;
    // A null input text gives HY009. A negative length other than SQL_NTS, or a negative wide
    // buffer size, gives HY090. The statement is read from the connection's first diagnostic
    // record each time.
    EXPECT_EQ(SQL_ERROR, SQLNativeSql(dbc, nullptr, SQL_NTS, out, 16, &out_len));
    EXPECT_EQ("HY009", state_of(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_ERROR, SQLNativeSql(dbc, (SQLCHAR*)"x", -5, out, 16, &out_len));
    EXPECT_EQ("HY090", state_of(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_ERROR, SQLNativeSqlW(dbc, (SQLWCHAR*)u"x", SQL_NTS, (SQLWCHAR*)out, -1, &out_len));
    EXPECT_EQ("HY090", state_of(SQL_HANDLE_DBC, dbc));
    // A statement handle passed where a connection is expected is rejected as SQL_INVALID_HANDLE,
    // so no diagnostic is checked.
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLNativeSql(stmt, (SQLCHAR*)"x", SQL_NTS, out, 16, &out_len));
}

}  // namespace
