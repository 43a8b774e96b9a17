// ODBC escape clauses against a real Derby server: every scalar function,
// timestamp interval and CONVERT pair that SQLGetInfo claims runs through
// the Driver Manager with the ODBC result type and value, and what it does
// not claim fails; the date, time, timestamp, outer join, LIKE escape and
// call escapes keep their meaning; SQLNativeSql shows the text the server
// runs. The table of what ran is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "dm_util.h"
#include "stmt_util.h"
#include "testenv.h"

namespace {

class EscapesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        // A failed load stops setup here and streams the loader's error text, so the report says
        // why no test could connect.
        ASSERT_TRUE(env.loaded) << env.error;
        // testenv_apply must succeed before any fixture connects; a fatal failure here is reported
        // against the global environment.
        ASSERT_TRUE(testenv_apply());
    }
};

// The call runs during static initialization of this file, so the environment is registered before
// the test runner starts; googletest takes ownership of the object.
const auto* const escapes_environment = ::testing::AddGlobalTestEnvironment(new EscapesEnvironment);

// The tests compare type names instead of raw codes, so a failure message shows e.g. 'INTEGER' vs
// 'BIGINT'. Any code not listed maps to "?", including the 0 that run leaves when SQLDescribeCol
// does not set the type.
const char* type_name(SQLSMALLINT t)
{
    switch (t) {
    case SQL_CHAR: return "CHAR";
    case SQL_VARCHAR: return "VARCHAR";
    case SQL_LONGVARCHAR: return "LONGVARCHAR";
    case SQL_WCHAR: return "WCHAR";
    case SQL_WVARCHAR: return "WVARCHAR";
    case SQL_WLONGVARCHAR: return "WLONGVARCHAR";
    case SQL_BINARY: return "BINARY";
    case SQL_VARBINARY: return "VARBINARY";
    case SQL_LONGVARBINARY: return "LONGVARBINARY";
    case SQL_BIT: return "BIT";
    case SQL_TINYINT: return "TINYINT";
    case SQL_SMALLINT: return "SMALLINT";
    case SQL_INTEGER: return "INTEGER";
    case SQL_BIGINT: return "BIGINT";
    case SQL_DECIMAL: return "DECIMAL";
    case SQL_NUMERIC: return "NUMERIC";
    case SQL_REAL: return "REAL";
    case SQL_FLOAT: return "FLOAT";
    case SQL_DOUBLE: return "DOUBLE";
    case SQL_TYPE_DATE: return "TYPE_DATE";
    case SQL_TYPE_TIME: return "TYPE_TIME";
    case SQL_TYPE_TIMESTAMP: return "TYPE_TIMESTAMP";
    default: return "?";
    }
}

// What one query gave: its first column's type and value as text (floating
// point values in their shortest form, CHAR values without their padding),
// or the error.
struct Outcome {
    // Set only at the very end of run, after the value was read in full; any earlier return leaves
    // it false.
    bool ok = false;
    // The SQL data type SQLDescribeCol reports for column 1; it stays 0 if that call does not set
    // it.
    SQLSMALLINT type = 0;
    // Text of the first row's first column, "NULL" for a null value; only meaningful when ok is
    // true.
    std::string value;
    // First diagnostic record as "STATE text", "no row" when the statement left no record, or a
    // "GETDATA " prefix when reading the column failed.
    std::string error;
};

// These three types are read as C double and compared with a tolerance in value_matches; all other
// types are read and compared as text.
bool floating(SQLSMALLINT t) { return t == SQL_DOUBLE || t == SQL_REAL || t == SQL_FLOAT; }

// Compact escape-table printer: function, text the server ran, type, value.
struct Report {
    // Printed once, above the rows, with the row count.
    std::string title;
    // Four cells per row: label, text from SQLNativeSql, type name or "ERROR", value or error.
    std::vector<std::vector<std::string>> rows;
    // Errors are cut to 60 characters so one long diagnostic does not flood the table; the failing
    // assertion still streams the full text.
    void add(const std::string& what, const std::string& sent, const Outcome& o)
    {
        rows.push_back({what, sent, o.ok ? type_name(o.type) : "ERROR", o.ok ? o.value : o.error.substr(0, 60)});
    }
    // Printing in the destructor means the table also appears when an ASSERT returns early from a
    // test, showing every row added up to that point.
    ~Report()
    {
        // Each column is as wide as its longest cell, capped at 40 characters, or 110 for the
        // native SQL column; a longer cell is printed whole and pushes the rest of its row right.
        // The last column is not padded.
        size_t w[4] = {0, 0, 0, 0};
        for (const auto& r : rows)
            for (size_t i = 0; i < 4; ++i)
                w[i] = std::max(w[i], std::min<size_t>(r[i].size(), i == 1 ? 110 : 40));
        std::printf("\n%s (%zu rows)\n", title.c_str(), rows.size());
        for (const auto& r : rows)
            std::printf("  %-*s | %-*s | %-*s | %s\n", int(w[0]), r[0].c_str(), int(w[1]), r[1].c_str(), int(w[2]),
                        r[2].c_str(), r[3].c_str());
        // Flushing keeps the table next to the test that made it when googletest's own output is
        // interleaved.
        std::fflush(stdout);
    }
};

// Each test gets its own Session, connected in SetUp, so state such as bound parameters never
// leaks between tests.
class Escapes : public ::testing::Test {
protected:
    Session c;
    void SetUp() override
    {
        // The DSN comes from the loaded test environment; SBUTF8=yes is passed as an extra
        // connection attribute.
        const std::string in = "DSN=" + testenv().dsn + ";SBUTF8=yes";
        // Receives the completed connection string, which no test reads.
        SQLCHAR out[1024];
        SQLSMALLINT out_len = 0;
        // NOPROMPT with a null window means a connection string the driver cannot complete fails
        // instead of opening a dialog; the diagnostics are streamed on failure.
        ASSERT_TRUE(dm_ok(SQLDriverConnect(c.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &out_len,
                                           SQL_DRIVER_NOPROMPT)))
            << c.diags();
        // Set only after the connect succeeded, so a failed SetUp leaves the session marked
        // unconnected.
        c.connected = true;
    }

    // Reads a 32-bit bitmask such as SQL_STRING_FUNCTIONS or SQL_CONVERT_CHAR. A failed call is
    // recorded with the info type in the message but returns 0, so every row of that type then
    // counts as not claimed.
    SQLUINTEGER info(SQLUSMALLINT type)
    {
        SQLUINTEGER v = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(c.dbc, type, &v, sizeof v, nullptr)) << type;
        return v;
    }

    // Returns the text the driver would send to the server. On failure it returns a marker plus
    // diagnostics instead of throwing, so the report still gets a row and the caller decides what
    // fails.
    std::string native(const std::string& sql)
    {
        SQLCHAR out[8192];
        SQLINTEGER len = 0;
        if (!dm_ok(SQLNativeSql(c.dbc, (SQLCHAR*)sql.c_str(), SQL_NTS, out, sizeof out, &len)))
            return "NATIVE SQL FAILED " + c.diags();
        // Built from the returned length rather than from a terminator.
        return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len));
    }

    // Executes one query, fetches its first row and turns column 1 into an Outcome; later rows and
    // columns are ignored, so a query's expected value is always that of its first row.
    Outcome run(const std::string& sql)
    {
        Outcome o;
        Stmt s(c.dbc);
        // Either step failing reads the statement's diagnostic records; if neither left one, the
        // error is "no row".
        if (!dm_ok(exec(s, sql)) || !dm_ok(SQLFetch(s))) {
            auto recs = s.records();
            o.error = recs.empty() ? "no row" : recs[0].state + " " + recs[0].text;
            return o;
        }
        // Only the data type is wanted here; name, size, digits and nullability are all skipped by
        // passing null.
        SQLDescribeCol(s, 1, nullptr, 0, nullptr, &o.type, nullptr, nullptr, nullptr);
        SQLLEN ind = 0;
        // Floating values are printed with 17 significant digits, enough to round-trip a double:
        // 2.0 prints as "2" and pi as "3.1415926535897931", which is how the table spells its
        // expected values.
        if (floating(o.type)) {
            double d = 0;
            if (!dm_ok(SQLGetData(s, 1, SQL_C_DOUBLE, &d, 0, &ind))) {
                o.error = "GETDATA " + s.diags();
                return o;
            }
            char b[64];
            std::snprintf(b, sizeof b, "%.17g", d);
            // The buffer is formatted before the indicator is checked, but it is used only when
            // the value is not null.
            o.value = ind == SQL_NULL_DATA ? "NULL" : b;
        } else {
            // Other types are fetched as character text in pieces: SQL_SUCCESS_WITH_INFO means the
            // piece was cut, so the loop appends it and asks again. A 5000-character value arrives
            // as 4095 characters plus the remaining 905. Binary values arrive as hexadecimal
            // digits, so X'3432' reads as "3432".
            char buf[4096];
            SQLRETURN rc;
            while ((rc = SQLGetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind)) != SQL_NO_DATA) {
                if (!dm_ok(rc)) {
                    o.error = "GETDATA " + s.diags();
                    return o;
                }
                if (ind == SQL_NULL_DATA) {
                    o.value = "NULL";
                    break;
                }
                // Each piece is null-terminated by the driver, so appending up to the terminator
                // takes just the new characters.
                o.value += buf;
                if (rc == SQL_SUCCESS)
                    break;
            }
            // Only CHAR is trimmed: VARCHAR and LONGVARCHAR keep trailing blanks, which is why
            // SPACE(2) expects two blanks and a VARCHAR of 'a b ' keeps its last blank. An
            // all-blank CHAR becomes empty, since npos + 1 wraps to 0.
            if (o.type == SQL_CHAR)
                o.value.erase(o.value.find_last_not_of(' ') + 1);
        }
        o.ok = true;
        return o;
    }
};

// An expected value: the exact text, a floating-point number (compared to
// 12 significant digits), or, starting with '/', a regular expression.
bool value_matches(const std::string& expected, const Outcome& o)
{
    // A leading '/' takes priority over the type, so floating results such as RAND can be checked
    // by pattern. regex_match needs the whole value to match, not just a part of it.
    if (!expected.empty() && expected[0] == '/')
        return std::regex_match(o.value, std::regex(expected.substr(1)));
    if (floating(o.type)) {
        // The tolerance is relative above magnitude 1 and absolute below it: for pi it is about
        // 3.1e-12, for an expected 0 it is 1e-12. Text that is not a number parses as 0.
        double want = std::strtod(expected.c_str(), nullptr), got = std::strtod(o.value.c_str(), nullptr);
        return std::fabs(want - got) <= 1e-12 * std::max(1.0, std::fabs(want));
    }
    // Exact text comparison, so CHAR trimming in run and the exact formatting of DECIMAL values
    // such as "42.000000" both matter.
    return expected == o.value;
}

// ---------------------------------------------------------------------------
// Scalar functions: one row per ODBC bit. A claimed bit must run with its
// type and value; a bit the driver does not claim must fail on the server
// (so the claim is not smaller than what works either).

struct FunctionRow {
    SQLUSMALLINT info;   // SQL_STRING_FUNCTIONS, ...
    SQLUINTEGER bit;     // SQL_FN_STR_CONCAT, ...
    // Only a label for the report and messages; the query comes from sql.
    const char* name;
    const char* sql;     // a query of one column
    SQLSMALLINT type;    // expected type (claimed bits)
    const char* value;   // expected value (claimed bits)
};

// clang-format off
const FunctionRow function_rows[] = {
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_ASCII, "ASCII", "VALUES {fn ASCII('A')}", SQL_INTEGER, "65"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_BIT_LENGTH, "BIT_LENGTH", "VALUES {fn BIT_LENGTH('ab')}", SQL_INTEGER, "16"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR, "CHAR", "VALUES {fn CHAR(65)}", SQL_CHAR, "A"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR_LENGTH, "CHAR_LENGTH", "VALUES {fn CHAR_LENGTH('ab  ')}", SQL_INTEGER, "4"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHARACTER_LENGTH, "CHARACTER_LENGTH", "VALUES {fn CHARACTER_LENGTH('abc')}",
     SQL_INTEGER, "3"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CONCAT, "CONCAT", "VALUES {fn CONCAT('a', 'b')}", SQL_CHAR, "ab"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_DIFFERENCE, "DIFFERENCE", "VALUES {fn DIFFERENCE('Robert', 'Rupert')}",
     SQL_INTEGER, "4"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_INSERT, "INSERT", "VALUES {fn INSERT('abcdef', 2, 3, 'X')}", SQL_VARCHAR, "aXef"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LCASE, "LCASE", "VALUES {fn LCASE('AbC')}", SQL_CHAR, "abc"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LEFT, "LEFT", "VALUES {fn LEFT('abc', 2)}", SQL_VARCHAR, "ab"},
    // ODBC's LENGTH leaves out trailing blanks.
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LENGTH, "LENGTH", "VALUES {fn LENGTH('ab  ')}", SQL_INTEGER, "2"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE, "LOCATE", "VALUES {fn LOCATE('b', 'abcb', 3)}", SQL_INTEGER, "4"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE_2, "LOCATE_2", "VALUES {fn LOCATE('b', 'abcb')}", SQL_INTEGER, "2"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LTRIM, "LTRIM", "VALUES {fn LTRIM('  ab')}", SQL_VARCHAR, "ab"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_OCTET_LENGTH, "OCTET_LENGTH", "VALUES {fn OCTET_LENGTH('ab')}", SQL_INTEGER, "2"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_POSITION, "POSITION", "VALUES {fn POSITION('c' IN 'abcd')}", SQL_INTEGER, "3"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_REPEAT, "REPEAT", "VALUES {fn REPEAT('ab', 2)}", SQL_VARCHAR, "abab"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_REPLACE, "REPLACE", "VALUES {fn REPLACE('abcb', 'b', 'x')}", SQL_VARCHAR, "axcx"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_RIGHT, "RIGHT", "VALUES {fn RIGHT('abc', 2)}", SQL_VARCHAR, "bc"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_RTRIM, "RTRIM", "VALUES {fn RTRIM('ab  ')}", SQL_VARCHAR, "ab"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SOUNDEX, "SOUNDEX", "VALUES {fn SOUNDEX('Robert')}", SQL_VARCHAR, "R163"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SPACE, "SPACE", "VALUES {fn SPACE(2)}", SQL_VARCHAR, "  "},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SUBSTRING, "SUBSTRING", "VALUES {fn SUBSTRING('abcdef', 2, 3)}", SQL_VARCHAR, "bcd"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_UCASE, "UCASE", "VALUES {fn UCASE('aBc')}", SQL_CHAR, "ABC"},

    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ABS, "ABS", "VALUES {fn ABS(-7)}", SQL_INTEGER, "7"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ACOS, "ACOS", "VALUES {fn ACOS(0.5)}", SQL_DOUBLE, "1.0471975511965979"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ASIN, "ASIN", "VALUES {fn ASIN(0.5)}", SQL_DOUBLE, "0.52359877559829893"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN, "ATAN", "VALUES {fn ATAN(1)}", SQL_DOUBLE, "0.78539816339744828"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN2, "ATAN2", "VALUES {fn ATAN2(1, 1)}", SQL_DOUBLE, "0.78539816339744828"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_CEILING, "CEILING", "VALUES {fn CEILING(1.2)}", SQL_DOUBLE, "2"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COS, "COS", "VALUES {fn COS(0)}", SQL_DOUBLE, "1"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COT, "COT", "VALUES {fn COT(1)}", SQL_DOUBLE, "0.64209261593433065"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_DEGREES, "DEGREES", "VALUES {fn DEGREES({fn PI()})}", SQL_DOUBLE, "180"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_EXP, "EXP", "VALUES {fn EXP(0)}", SQL_DOUBLE, "1"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_FLOOR, "FLOOR", "VALUES {fn FLOOR(-1.5)}", SQL_DOUBLE, "-2"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG, "LOG", "VALUES {fn LOG(10)}", SQL_DOUBLE, "2.3025850929940459"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG10, "LOG10", "VALUES {fn LOG10(1000)}", SQL_DOUBLE, "3"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_MOD, "MOD", "VALUES {fn MOD(17, 5)}", SQL_INTEGER, "2"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_PI, "PI", "VALUES {fn PI()}", SQL_DOUBLE, "3.1415926535897931"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_POWER, "POWER", "VALUES {fn POWER(2, 10)}", SQL_DOUBLE, "1024"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RADIANS, "RADIANS", "VALUES {fn RADIANS(180)}", SQL_DOUBLE, "3.1415926535897931"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RAND, "RAND", "VALUES {fn RAND()}", SQL_DOUBLE, "/0\\.[0-9e-]+|0"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RAND, "RAND(seed)", "VALUES {fn RAND(5)} - {fn RAND(5)}", SQL_DOUBLE, "0"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ROUND, "ROUND", "VALUES {fn ROUND(2.567, 2)}", SQL_DECIMAL, "2.570"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIGN, "SIGN", "VALUES {fn SIGN(-3)}", SQL_INTEGER, "-1"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIN, "SIN", "VALUES {fn SIN(0)}", SQL_DOUBLE, "0"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SQRT, "SQRT", "VALUES {fn SQRT(16)}", SQL_DOUBLE, "4"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TAN, "TAN", "VALUES {fn TAN(0)}", SQL_DOUBLE, "0"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TRUNCATE, "TRUNCATE", "VALUES {fn TRUNCATE(2.567, 2)}", SQL_DECIMAL, "2.560"},

    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURDATE, "CURDATE", "VALUES {fn CURDATE()}", SQL_TYPE_DATE,
     "/\\d{4}-\\d\\d-\\d\\d"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_DATE, "CURRENT_DATE", "VALUES {fn CURRENT_DATE()}", SQL_TYPE_DATE,
     "/\\d{4}-\\d\\d-\\d\\d"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIME, "CURRENT_TIME", "VALUES {fn CURRENT_TIME(0)}", SQL_TYPE_TIME,
     "/\\d\\d:\\d\\d:\\d\\d"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIMESTAMP, "CURRENT_TIMESTAMP", "VALUES {fn CURRENT_TIMESTAMP()}",
     SQL_TYPE_TIMESTAMP, "/\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d.*"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURTIME, "CURTIME", "VALUES {fn CURTIME()}", SQL_TYPE_TIME,
     "/\\d\\d:\\d\\d:\\d\\d"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYNAME, "DAYNAME", "VALUES {fn DAYNAME({d '2024-02-29'})}", SQL_VARCHAR,
     "Thursday"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFMONTH, "DAYOFMONTH", "VALUES {fn DAYOFMONTH({d '2024-02-29'})}",
     SQL_INTEGER, "29"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFWEEK, "DAYOFWEEK", "VALUES {fn DAYOFWEEK({d '2024-02-29'})}", SQL_INTEGER,
     "5"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFYEAR, "DAYOFYEAR", "VALUES {fn DAYOFYEAR({d '2024-02-29'})}", SQL_INTEGER,
     "60"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_EXTRACT, "EXTRACT", "VALUES {fn EXTRACT(MONTH FROM {d '2024-02-29'})}",
     SQL_INTEGER, "2"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_HOUR, "HOUR", "VALUES {fn HOUR({t '13:14:15'})}", SQL_INTEGER, "13"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MINUTE, "MINUTE", "VALUES {fn MINUTE({ts '2024-02-29 13:14:15'})}", SQL_INTEGER,
     "14"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTH, "MONTH", "VALUES {fn MONTH({d '2024-02-29'})}", SQL_INTEGER, "2"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTHNAME, "MONTHNAME", "VALUES {fn MONTHNAME({d '2024-02-29'})}", SQL_VARCHAR,
     "February"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_NOW, "NOW", "VALUES {fn NOW()}", SQL_TYPE_TIMESTAMP,
     "/\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d.*"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_QUARTER, "QUARTER", "VALUES {fn QUARTER({d '2024-11-30'})}", SQL_INTEGER, "4"},
    // An integer second, also of a timestamp with a fraction.
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_SECOND, "SECOND", "VALUES {fn SECOND({ts '2024-02-29 13:14:15.9'})}",
     SQL_INTEGER, "15"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPADD, "TIMESTAMPADD",
     "VALUES {fn TIMESTAMPADD(SQL_TSI_DAY, 1, {ts '2024-02-29 10:00:00'})}", SQL_TYPE_TIMESTAMP, "/2024-03-01 10:00:00.*"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPDIFF, "TIMESTAMPDIFF",
     "VALUES {fn TIMESTAMPDIFF(SQL_TSI_DAY, {ts '2024-02-01 00:00:00'}, {ts '2024-03-01 00:00:00'})}", SQL_BIGINT, "29"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_WEEK, "WEEK", "VALUES {fn WEEK({d '2024-02-29'})}", SQL_INTEGER, "9"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_YEAR, "YEAR", "VALUES {fn YEAR({d '2024-02-29'})}", SQL_INTEGER, "2024"},

    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_DBNAME, "DATABASE", "VALUES {fn DATABASE()}", SQL_VARCHAR, "/.*testdb"},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_IFNULL, "IFNULL", "VALUES {fn IFNULL(CAST(NULL AS INT), 3)}", SQL_INTEGER, "3"},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_USERNAME, "USER", "VALUES {fn USER()}", SQL_VARCHAR, "/\\w+"},

    {SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CONVERT, "CONVERT", "VALUES {fn CONVERT('7', SQL_INTEGER)}", SQL_INTEGER, "7"},
    {SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CAST, "CAST", "VALUES CAST('7' AS INTEGER)", SQL_INTEGER, "7"},
};

// The intervals of TIMESTAMPADD and TIMESTAMPDIFF, from 2024-01-31 10:00:00.
struct IntervalRow {
    // Tested against the SQL_TIMEDATE_ADD_INTERVALS mask for the TIMESTAMPADD query and against
    // SQL_TIMEDATE_DIFF_INTERVALS for the TIMESTAMPDIFF query, separately.
    SQLUINTEGER bit;
    // Spliced into the query as the interval keyword, so it must be the exact ODBC spelling.
    const char* name;
    const char* added;  // 2024-01-31 10:00:00 plus 2 intervals
    const char* diff;   // intervals from there to 2024-03-31 10:00:00.5
};

// The two dates are 60 days apart because February 2024 has 29 days: 60 × 86400 = 5184000 seconds,
// 86400 minutes, 1440 hours, 8 whole weeks, 2 months, and 0 whole quarters or years. The half
// second adds 500000000 to 5184000 × 10^9 in FRAC_SECOND, which counts nanoseconds, so adding 2 of
// them gives a fraction ending in 2. Adding two months to January 31 lands on March 31.
const IntervalRow interval_rows[] = {
    {SQL_FN_TSI_FRAC_SECOND, "SQL_TSI_FRAC_SECOND", "/2024-01-31 10:00:00\\.0*2", "5184000500000000"},
    {SQL_FN_TSI_SECOND, "SQL_TSI_SECOND", "/2024-01-31 10:00:02(\\.0*)?", "5184000"},
    {SQL_FN_TSI_MINUTE, "SQL_TSI_MINUTE", "/2024-01-31 10:02:00(\\.0*)?", "86400"},
    {SQL_FN_TSI_HOUR, "SQL_TSI_HOUR", "/2024-01-31 12:00:00(\\.0*)?", "1440"},
    {SQL_FN_TSI_DAY, "SQL_TSI_DAY", "/2024-02-02 10:00:00(\\.0*)?", "60"},
    {SQL_FN_TSI_WEEK, "SQL_TSI_WEEK", "/2024-02-14 10:00:00(\\.0*)?", "8"},
    {SQL_FN_TSI_MONTH, "SQL_TSI_MONTH", "/2024-03-31 10:00:00(\\.0*)?", "2"},
    {SQL_FN_TSI_QUARTER, "SQL_TSI_QUARTER", "/2024-07-31 10:00:00(\\.0*)?", "0"},
    {SQL_FN_TSI_YEAR, "SQL_TSI_YEAR", "/2026-01-31 10:00:00(\\.0*)?", "0"},
};

// CONVERT(value, type) targets: the bit, the type name and the type the
// result has. Derby's NUMERIC is its DECIMAL and its FLOAT its DOUBLE.
struct Target {
    // Matched against the bits of the source's SQL_CONVERT_* mask and against the bits named in
    // each ConvertRow.
    SQLUINTEGER bit;
    // Spliced as CONVERT's second argument; its first four characters "SQL_" are dropped for
    // report labels.
    const char* name;
    // 0 for the interval and GUID targets, which no ConvertRow names; type_name would show it as
    // "?".
    SQLSMALLINT type;
};

// Searched linearly by bit for each conversion, so each bit must appear here exactly once for the
// lookup to be unambiguous.
const Target targets[] = {
    {SQL_CVT_CHAR, "SQL_CHAR", SQL_CHAR},
    {SQL_CVT_VARCHAR, "SQL_VARCHAR", SQL_VARCHAR},
    {SQL_CVT_LONGVARCHAR, "SQL_LONGVARCHAR", SQL_LONGVARCHAR},
    {SQL_CVT_WCHAR, "SQL_WCHAR", SQL_WCHAR},
    {SQL_CVT_WVARCHAR, "SQL_WVARCHAR", SQL_WVARCHAR},
    {SQL_CVT_WLONGVARCHAR, "SQL_WLONGVARCHAR", SQL_WLONGVARCHAR},
    {SQL_CVT_BIT, "SQL_BIT", SQL_BIT},
    {SQL_CVT_TINYINT, "SQL_TINYINT", SQL_TINYINT},
    {SQL_CVT_SMALLINT, "SQL_SMALLINT", SQL_SMALLINT},
    {SQL_CVT_INTEGER, "SQL_INTEGER", SQL_INTEGER},
    {SQL_CVT_BIGINT, "SQL_BIGINT", SQL_BIGINT},
    {SQL_CVT_DECIMAL, "SQL_DECIMAL", SQL_DECIMAL},
    {SQL_CVT_NUMERIC, "SQL_NUMERIC", SQL_DECIMAL},
    {SQL_CVT_REAL, "SQL_REAL", SQL_REAL},
    {SQL_CVT_FLOAT, "SQL_FLOAT", SQL_DOUBLE},
    {SQL_CVT_DOUBLE, "SQL_DOUBLE", SQL_DOUBLE},
    {SQL_CVT_BINARY, "SQL_BINARY", SQL_BINARY},
    {SQL_CVT_VARBINARY, "SQL_VARBINARY", SQL_VARBINARY},
    {SQL_CVT_LONGVARBINARY, "SQL_LONGVARBINARY", SQL_LONGVARBINARY},
    {SQL_CVT_DATE, "SQL_DATE", SQL_TYPE_DATE},
    {SQL_CVT_TIME, "SQL_TIME", SQL_TYPE_TIME},
    {SQL_CVT_TIMESTAMP, "SQL_TIMESTAMP", SQL_TYPE_TIMESTAMP},
    {SQL_CVT_INTERVAL_YEAR_MONTH, "SQL_INTERVAL_YEAR_TO_MONTH", 0},
    {SQL_CVT_INTERVAL_DAY_TIME, "SQL_INTERVAL_DAY_TO_SECOND", 0},
    {SQL_CVT_GUID, "SQL_GUID", 0},
};

// A value of a source type and what it becomes in each target type.
struct ConvertRow {
    // The SQLGetInfo type whose mask must claim every target listed in to.
    SQLUSMALLINT from;  // SQL_CONVERT_CHAR, ...
    // SQL text spliced as CONVERT's first argument, so it must be a complete expression of the
    // source type.
    const char* value;
    // Pairs of target bit and expected value, in value_matches form; one source may have several
    // rows, and their bits are combined when coverage is checked.
    std::vector<std::pair<SQLUINTEGER, const char*>> to;
};

// What 42 of a numeric type becomes (its CHAR form depends on the type).
std::vector<std::pair<SQLUINTEGER, const char*>> from_number(const char* as_char)
{
    // Every numeric source gives the same result except as CHAR: integer and decimal sources print
    // "42", floating ones "42.0". Floating targets expect "42" because run prints 42.0 with %.17g
    // as "42"; DECIMAL and NUMERIC targets are compared as exact text.
    return {{SQL_CVT_CHAR, as_char},   {SQL_CVT_SMALLINT, "42"},       {SQL_CVT_INTEGER, "42"},
            {SQL_CVT_BIGINT, "42"},    {SQL_CVT_DECIMAL, "42.000000"}, {SQL_CVT_NUMERIC, "42.000000"},
            {SQL_CVT_REAL, "42"},      {SQL_CVT_FLOAT, "42"},          {SQL_CVT_DOUBLE, "42"}};
}

std::vector<std::pair<SQLUINTEGER, const char*>> from_string(const char* padded)
{
    // The CHAR target expects "42" because run trims CHAR, while VARCHAR and LONGVARCHAR keep
    // whatever padding the source had; for a CHAR(4) source that is "42  ", for a VARCHAR source
    // just "42".
    return {{SQL_CVT_CHAR, "42"},      {SQL_CVT_VARCHAR, padded},      {SQL_CVT_LONGVARCHAR, padded},
            {SQL_CVT_SMALLINT, "42"},  {SQL_CVT_INTEGER, "42"},        {SQL_CVT_BIGINT, "42"},
            {SQL_CVT_DECIMAL, "42.000000"}, {SQL_CVT_NUMERIC, "42.000000"}, {SQL_CVT_REAL, "42"},
            {SQL_CVT_FLOAT, "42"},     {SQL_CVT_DOUBLE, "42"}};
}

// Shared by the CHAR and VARCHAR sources: a string holding a full timestamp converts to each of
// the three datetime types.
const std::vector<std::pair<SQLUINTEGER, const char*>> string_to_datetime = {
    {SQL_CVT_DATE, "2024-02-29"}, {SQL_CVT_TIME, "13:14:15"}, {SQL_CVT_TIMESTAMP, "/2024-02-29 13:14:15(\\.0*)?"}};

// Each source row lists only the targets its mask should claim; rows are run only for claimed
// pairs, and every claimed pair needs some row, so this table and the driver's masks must agree
// exactly. The TIME to TIMESTAMP pattern accepts any date, since the value gives none.
const ConvertRow convert_rows[] = {
    {SQL_CONVERT_CHAR, "CAST('42' AS CHAR(4))", from_string("42  ")},
    {SQL_CONVERT_CHAR, "CAST('2024-02-29 13:14:15' AS CHAR(19))", string_to_datetime},
    {SQL_CONVERT_CHAR, "CAST('true' AS CHAR(4))", {{SQL_CVT_BIT, "1"}}},
    {SQL_CONVERT_VARCHAR, "CAST('42' AS VARCHAR(10))", from_string("42")},
    {SQL_CONVERT_VARCHAR, "CAST('2024-02-29 13:14:15' AS VARCHAR(19))", string_to_datetime},
    {SQL_CONVERT_VARCHAR, "CAST('false' AS VARCHAR(5))", {{SQL_CVT_BIT, "0"}}},
    {SQL_CONVERT_LONGVARCHAR, "CAST('a b ' AS LONG VARCHAR)",
     {{SQL_CVT_CHAR, "a b"}, {SQL_CVT_VARCHAR, "a b "}, {SQL_CVT_LONGVARCHAR, "a b "}}},
    {SQL_CONVERT_LONGVARCHAR, "CAST('a b ' AS CLOB)",
     {{SQL_CVT_CHAR, "a b"}, {SQL_CVT_VARCHAR, "a b "}, {SQL_CVT_LONGVARCHAR, "a b "}}},
    {SQL_CONVERT_LONGVARCHAR, "CAST('true' AS LONG VARCHAR)", {{SQL_CVT_BIT, "1"}}},
    {SQL_CONVERT_LONGVARCHAR, "CAST('false' AS CLOB)", {{SQL_CVT_BIT, "0"}}},
    {SQL_CONVERT_BIT, "CAST(TRUE AS BOOLEAN)",
     {{SQL_CVT_CHAR, "true"}, {SQL_CVT_VARCHAR, "true"}, {SQL_CVT_LONGVARCHAR, "true"}, {SQL_CVT_BIT, "1"}}},
    {SQL_CONVERT_SMALLINT, "CAST(42 AS SMALLINT)", from_number("42")},
    {SQL_CONVERT_INTEGER, "CAST(42 AS INTEGER)", from_number("42")},
    {SQL_CONVERT_BIGINT, "CAST(42 AS BIGINT)", from_number("42")},
    {SQL_CONVERT_DECIMAL, "CAST(42 AS DECIMAL(5,0))", from_number("42")},
    {SQL_CONVERT_NUMERIC, "CAST(42 AS NUMERIC(5,0))", from_number("42")},
    {SQL_CONVERT_REAL, "CAST(42 AS REAL)", from_number("42.0")},
    {SQL_CONVERT_FLOAT, "CAST(42 AS FLOAT)", from_number("42.0")},
    {SQL_CONVERT_DOUBLE, "CAST(42 AS DOUBLE)", from_number("42.0")},
    {SQL_CONVERT_BINARY, "CAST(X'3432' AS CHAR(2) FOR BIT DATA)",
     {{SQL_CVT_VARBINARY, "3432"}, {SQL_CVT_LONGVARBINARY, "3432"}}},
    {SQL_CONVERT_VARBINARY, "CAST(X'3432' AS VARCHAR(2) FOR BIT DATA)",
     {{SQL_CVT_VARBINARY, "3432"}, {SQL_CVT_LONGVARBINARY, "3432"}}},
    {SQL_CONVERT_LONGVARBINARY, "CAST(X'3432' AS LONG VARCHAR FOR BIT DATA)", {{SQL_CVT_LONGVARBINARY, "3432"}}},
    {SQL_CONVERT_LONGVARBINARY, "CAST(X'3432' AS BLOB)", {{SQL_CVT_LONGVARBINARY, "3432"}}},
    {SQL_CONVERT_DATE, "{d '2024-02-29'}",
     {{SQL_CVT_CHAR, "2024-02-29"}, {SQL_CVT_VARCHAR, "2024-02-29"}, {SQL_CVT_DATE, "2024-02-29"},
      {SQL_CVT_TIMESTAMP, "/2024-02-29 00:00:00(\\.0*)?"}}},
    {SQL_CONVERT_TIME, "{t '13:14:15'}",
     {{SQL_CVT_CHAR, "13:14:15"}, {SQL_CVT_VARCHAR, "13:14:15"}, {SQL_CVT_TIME, "13:14:15"},
      {SQL_CVT_TIMESTAMP, "/\\d{4}-\\d\\d-\\d\\d 13:14:15(\\.0*)?"}}},
    {SQL_CONVERT_TIMESTAMP, "{ts '2024-02-29 13:14:15.5'}",
     {{SQL_CVT_CHAR, "/2024-02-29 13:14:15\\.50*"}, {SQL_CVT_VARCHAR, "/2024-02-29 13:14:15\\.50*"},
      {SQL_CVT_DATE, "2024-02-29"}, {SQL_CVT_TIME, "13:14:15"}, {SQL_CVT_TIMESTAMP, "/2024-02-29 13:14:15\\.50*"}}},
};
// clang-format on

const SQLUSMALLINT convert_infos[] = {
    SQL_CONVERT_BIGINT,  SQL_CONVERT_BINARY,   SQL_CONVERT_BIT,       SQL_CONVERT_CHAR,     SQL_CONVERT_DATE,
    SQL_CONVERT_DECIMAL, SQL_CONVERT_DOUBLE,   SQL_CONVERT_FLOAT,     SQL_CONVERT_INTEGER,  SQL_CONVERT_LONGVARBINARY,
    SQL_CONVERT_LONGVARCHAR, SQL_CONVERT_NUMERIC, SQL_CONVERT_REAL,   SQL_CONVERT_SMALLINT, SQL_CONVERT_TIME,
    SQL_CONVERT_TIMESTAMP, SQL_CONVERT_TINYINT, SQL_CONVERT_VARBINARY, SQL_CONVERT_VARCHAR, SQL_CONVERT_WCHAR,
    SQL_CONVERT_WLONGVARCHAR, SQL_CONVERT_WVARCHAR, SQL_CONVERT_INTERVAL_YEAR_MONTH, SQL_CONVERT_INTERVAL_DAY_TIME,
};

// Labels for report rows and messages. SQL_NUMERIC_FUNCTIONS and SQL_CONVERT_NUMERIC both read
// "NUMERIC"; the message text around them tells them apart.
const char* info_name(SQLUSMALLINT info)
{
    static const std::map<SQLUSMALLINT, const char*> names = {
        {SQL_STRING_FUNCTIONS, "STRING"},       {SQL_NUMERIC_FUNCTIONS, "NUMERIC"},
        {SQL_TIMEDATE_FUNCTIONS, "TIMEDATE"},   {SQL_SYSTEM_FUNCTIONS, "SYSTEM"},
        {SQL_CONVERT_FUNCTIONS, "CONVERT_FUNCTIONS"}, {SQL_CONVERT_BIGINT, "BIGINT"},
        {SQL_CONVERT_BINARY, "BINARY"},         {SQL_CONVERT_BIT, "BIT"},
        {SQL_CONVERT_CHAR, "CHAR"},             {SQL_CONVERT_DATE, "DATE"},
        {SQL_CONVERT_DECIMAL, "DECIMAL"},       {SQL_CONVERT_DOUBLE, "DOUBLE"},
        {SQL_CONVERT_FLOAT, "FLOAT"},           {SQL_CONVERT_INTEGER, "INTEGER"},
        {SQL_CONVERT_LONGVARBINARY, "LONGVARBINARY"}, {SQL_CONVERT_LONGVARCHAR, "LONGVARCHAR"},
        {SQL_CONVERT_NUMERIC, "NUMERIC"},       {SQL_CONVERT_REAL, "REAL"},
        {SQL_CONVERT_SMALLINT, "SMALLINT"},     {SQL_CONVERT_TIME, "TIME"},
        {SQL_CONVERT_TIMESTAMP, "TIMESTAMP"},   {SQL_CONVERT_TINYINT, "TINYINT"},
        {SQL_CONVERT_VARBINARY, "VARBINARY"},   {SQL_CONVERT_VARCHAR, "VARCHAR"},
        {SQL_CONVERT_WCHAR, "WCHAR"},           {SQL_CONVERT_WLONGVARCHAR, "WLONGVARCHAR"},
        {SQL_CONVERT_WVARCHAR, "WVARCHAR"},     {SQL_CONVERT_INTERVAL_YEAR_MONTH, "INTERVAL_YEAR_MONTH"},
        {SQL_CONVERT_INTERVAL_DAY_TIME, "INTERVAL_DAY_TIME"},
    };
    // Unknown info types show as "?" instead of failing the lookup.
    auto it = names.find(info);
    return it == names.end() ? "?" : it->second;
}

// Every bit of a bitmask.
std::vector<SQLUINTEGER> bits_of(SQLUINTEGER mask)
{
    // Splits a mask into single-bit values, lowest first: 0x5 gives {0x1, 0x4}, and 0 gives an
    // empty list, so a mask that claims nothing asks for no rows.
    std::vector<SQLUINTEGER> out;
    for (int i = 0; i < 32; ++i)
        if (mask & (1u << i))
            out.push_back(1u << i);
    return out;
}

// Checks the claims in both directions: each table row either runs correctly (claimed) or fails
// (not claimed), and afterwards each claimed bit must have at least one row.
TEST_F(Escapes, EveryClaimedScalarFunctionRunsAndNoOtherDoes)
{
    Report report{"Scalar functions (claimed: type and value checked; not claimed: must fail)", {}};
    std::map<SQLUSMALLINT, SQLUINTEGER> covered;
    for (const FunctionRow& r : function_rows) {
        // Queried per row, not once per info type; each call is itself an expectation that
        // SQLGetInfo succeeds.
        const bool claimed = (info(r.info) & r.bit) != 0;
        // Recorded for claimed and unclaimed rows alike, so the final loop only flags claimed bits
        // with no row; RAND's two rows share one bit.
        covered[r.info] |= r.bit;
        const std::string sent = native(r.sql);
        Outcome o = run(r.sql);
        // "(no) " marks unclaimed rows, so the printed table shows both what runs and what was
        // expected to fail.
        report.add(std::string(claimed ? "" : "(no) ") + r.name, sent, o);
        if (!claimed) {
            // An unclaimed function that still runs is reported with the text actually sent and
            // its value, meaning the driver claims less than works.
            EXPECT_FALSE(o.ok) << r.name << " runs but is not claimed: " << sent << " -> " << o.value;
            continue;
        }
        // Stops the test at the first claimed function that fails; the report destructor still
        // prints the rows gathered so far.
        ASSERT_TRUE(o.ok) << r.name << ": " << r.sql << "\n  sent: " << sent << "\n  " << o.error;
        EXPECT_EQ(type_name(r.type), std::string(type_name(o.type))) << r.name << ": " << sent;
        EXPECT_TRUE(value_matches(r.value, o)) << r.name << ": " << sent << " gave '" << o.value << "', want '"
                                               << r.value << "'";
        // What SQLNativeSql returns is what runs.
        Outcome again = run(sent);
        EXPECT_TRUE(again.ok && again.type == o.type) << r.name << ": native text " << sent << " " << again.error;
    }
    // Reverse coverage: any bit one of these five masks claims with no row above fails, naming the
    // mask and the bit in hexadecimal.
    for (SQLUSMALLINT i : {SQL_STRING_FUNCTIONS, SQL_NUMERIC_FUNCTIONS, SQL_TIMEDATE_FUNCTIONS, SQL_SYSTEM_FUNCTIONS,
                           SQL_CONVERT_FUNCTIONS}) {
        for (SQLUINTEGER bit : bits_of(info(i)))
            EXPECT_TRUE(covered[i] & bit) << info_name(i) << " claims bit 0x" << std::hex << bit
                                          << " that has no row in the table";
    }
}

TEST_F(Escapes, TimestampIntervals)
{
    Report report{"TIMESTAMPADD / TIMESTAMPDIFF intervals", {}};
    SQLUINTEGER covered = 0;
    // Fetched once, since both masks apply to every interval row.
    const SQLUINTEGER add = info(SQL_TIMEDATE_ADD_INTERVALS), diff = info(SQL_TIMEDATE_DIFF_INTERVALS);
    for (const IntervalRow& r : interval_rows) {
        covered |= r.bit;
        // Two intervals are added to a January 31 timestamp, so month steps show end-of-month
        // handling: two months reach March 31.
        const std::string a = std::string("VALUES {fn TIMESTAMPADD(") + r.name + ", 2, {ts '2024-01-31 10:00:00'})}";
        const std::string d = std::string("VALUES {fn TIMESTAMPDIFF(") + r.name +
                              ", {ts '2024-01-31 10:00:00'}, {ts '2024-03-31 10:00:00.5'})}";
        // Each interval runs two queries through the same checks: TIMESTAMPADD expects a timestamp
        // and is claimed by the add mask, TIMESTAMPDIFF expects a BIGINT and is claimed by the
        // diff mask.
        for (const auto& [sql, claimed, type, value] :
             {std::tuple{a, (add & r.bit) != 0, SQLSMALLINT{SQL_TYPE_TIMESTAMP}, r.added},
              std::tuple{d, (diff & r.bit) != 0, SQLSMALLINT{SQL_BIGINT}, r.diff}}) {
            Outcome o = run(sql);
            // Added before any check, so a failing query still shows in the table with its native
            // text.
            report.add(r.name, native(sql), o);
            if (!claimed) {
                // A claimed and an unclaimed direction can differ for the same interval; only the
                // unclaimed one must fail.
                EXPECT_FALSE(o.ok) << sql << " runs but is not claimed";
                continue;
            }
            // Stops the test at the first claimed interval that fails; rows so far are still
            // printed.
            ASSERT_TRUE(o.ok) << sql << ": " << o.error;
            EXPECT_EQ(type_name(type), std::string(type_name(o.type))) << sql;
            EXPECT_TRUE(value_matches(value, o)) << sql << " gave " << o.value << ", want " << value;
        }
    }
    // A bit claimed by either mask must have a row; the union is used because one row covers both
    // functions.
    for (SQLUINTEGER bit : bits_of(add | diff))
        EXPECT_TRUE(covered & bit) << "interval bit 0x" << std::hex << bit << " has no row";
}

// Unlike the scalar function test, a pair named in the table but not claimed is a table error and
// is not run; failing unclaimed conversions are sampled in UnclaimedConversionsFail.
TEST_F(Escapes, ConvertFromEveryClaimedTypeToEveryClaimedTarget)
{
    Report report{"CONVERT(source, target)", {}};
    std::map<SQLUSMALLINT, SQLUINTEGER> covered;
    for (const ConvertRow& r : convert_rows) {
        // Read once per source row; the same source type may be read again for its other rows.
        const SQLUINTEGER mask = info(r.from);
        for (const auto& [bit, value] : r.to) {
            // Recorded before the claim check, so a row naming an unclaimed pair is reported once,
            // as that pair, and not again as uncovered.
            covered[r.from] |= bit;
            const Target* t = nullptr;
            for (const Target& x : targets)
                if (x.bit == bit)
                    t = &x;
            // A row naming a bit that has no entry in targets stops the test, since its SQL cannot
            // be built.
            ASSERT_NE(nullptr, t);
            const std::string sql = std::string("VALUES {fn CONVERT(") + r.value + ", " + t->name + ")}";
            if (!(mask & bit)) {
                ADD_FAILURE() << "row for " << info_name(r.from) << " -> " << t->name << " that is not claimed";
                continue;
            }
            const std::string sent = native(sql);
            Outcome o = run(sql);
            // t->name + 4 skips the "SQL_" prefix, giving labels such as "CHAR -> VARCHAR".
            report.add(std::string(info_name(r.from)) + " -> " + (t->name + 4), sent, o);
            // Stops at the first claimed conversion that fails; the message shows both the escape
            // text and the text sent.
            ASSERT_TRUE(o.ok) << sql << "\n  sent: " << sent << "\n  " << o.error;
            EXPECT_EQ(type_name(t->type), std::string(type_name(o.type))) << sent;
            EXPECT_TRUE(value_matches(value, o)) << sent << " gave '" << o.value << "', want '" << value << "'";
        }
    }
    // Every source type is checked, including those with no rows, such as TINYINT and WCHAR; for
    // them the map yields 0, so any target their mask claims fails.
    for (SQLUSMALLINT from : convert_infos) {
        for (SQLUINTEGER bit : bits_of(info(from)))
            EXPECT_TRUE(covered[from] & bit) << "SQL_CONVERT_" << info_name(from) << " claims target 0x" << std::hex
                                             << bit << " that has no row in the table";
    }
}

// Conversions that are not claimed fail on the server rather than giving
// something else.
TEST_F(Escapes, UnclaimedConversionsFail)
{
    // Each case pairs a source info type with a conversion it is expected not to claim.
    const std::pair<SQLUSMALLINT, const char*> cases[] = {
        {SQL_CONVERT_INTEGER, "VALUES {fn CONVERT(42, SQL_VARCHAR)}"},
        {SQL_CONVERT_BIT, "VALUES {fn CONVERT(TRUE, SQL_INTEGER)}"},
        {SQL_CONVERT_CHAR, "VALUES {fn CONVERT('ab', SQL_BINARY)}"},
        {SQL_CONVERT_CHAR, "VALUES {fn CONVERT('ab', SQL_VARBINARY)}"},
        {SQL_CONVERT_LONGVARBINARY, "VALUES {fn CONVERT(CAST(X'00' AS BLOB), SQL_VARBINARY)}"},
        {SQL_CONVERT_DATE, "VALUES {fn CONVERT({d '2024-02-29'}, SQL_TIME)}"},
        {SQL_CONVERT_CHAR, "VALUES {fn CONVERT('ab', SQL_GUID)}"},
    };
    for (const auto& [from, sql] : cases) {
        Outcome o = run(sql);
        // Any failure counts, whether it comes from translating the escape or from the server; a
        // success streams the value it gave.
        EXPECT_FALSE(o.ok) << sql << " gave " << o.value;
    }
}

// ---------------------------------------------------------------------------
// The other escapes.

TEST_F(Escapes, LiteralJoinLikeAndCallEscapes)
{
    // Dropped first so objects left by an earlier run, for example one stopped by an ASSERT, do
    // not make the CREATE statements fail.
    exec_quietly(c.dbc, "DROP TABLE ESC_T");
    exec_quietly(c.dbc, "DROP PROCEDURE ESC_P");
    {
        Stmt s(c.dbc);
        EXEC_OK(s, "CREATE TABLE ESC_T (K INT, V VARCHAR(10))");
        // Row 1 holds a literal '%' and row 2 does not. Without the escape, the pattern 'a%b'
        // would match both rows; with '\' escaping the '%', only 'a%b' matches, giving K = 1.
        EXEC_OK(s, "INSERT INTO ESC_T VALUES (1, 'a%b'), (2, 'ab')");
        // The procedure runs Java's Thread.sleep, which takes milliseconds, so the call test
        // sleeps for 3 ms and returns nothing.
        EXEC_OK(s, "CREATE PROCEDURE ESC_P(IN MS BIGINT) LANGUAGE JAVA PARAMETER STYLE JAVA NO SQL "
                   "EXTERNAL NAME 'java.lang.Thread.sleep'");
    }
    // One query with its expected first column type and first row value, in value_matches form.
    struct Case {
        const char* sql;
        SQLSMALLINT type;
        const char* value;
    };
    // The second case puts spaces inside the braces. The TIMESTAMPDIFF case counts 2 days from
    // February 28 to March 1 because 2024 is a leap year. In the outer join, A.K = B.K + 5 never
    // holds for keys 1 and 2, so both A rows get a null B; ORDER BY puts 1 first, and run reads
    // only that row.
    const Case cases[] = {
        {"VALUES {d '2024-02-29'}", SQL_TYPE_DATE, "2024-02-29"},
        {"VALUES { d '2024-02-29' }", SQL_TYPE_DATE, "2024-02-29"},
        {"VALUES {t '13:14:15'}", SQL_TYPE_TIME, "13:14:15"},
        {"VALUES {ts '2024-02-29 13:14:15.25'}", SQL_TYPE_TIMESTAMP, "/2024-02-29 13:14:15\\.250*"},
        // A date literal compares as a date, not as a string.
        {"VALUES {fn TIMESTAMPDIFF(SQL_TSI_DAY, {d '2024-02-28'}, {d '2024-03-01'})}", SQL_BIGINT, "2"},
        {"SELECT A.K FROM {oj ESC_T A LEFT OUTER JOIN ESC_T B ON A.K = B.K + 5} WHERE B.K IS NULL ORDER BY A.K",
         SQL_INTEGER, "1"},
        {"SELECT K FROM ESC_T WHERE V LIKE 'a\\%b' {escape '\\'}", SQL_INTEGER, "1"},
    };
    Report report{"Literal, outer join and LIKE escapes", {}};
    for (const Case& k : cases) {
        Outcome o = run(k.sql);
        // The native text is the label of interest here, so the first column is left empty.
        report.add("", native(k.sql), o);
        // Stops at the first case that fails; later cases and the {call} check do not run.
        ASSERT_TRUE(o.ok) << k.sql << ": " << o.error;
        EXPECT_EQ(type_name(k.type), std::string(type_name(o.type))) << k.sql;
        EXPECT_TRUE(value_matches(k.value, o)) << k.sql << " gave " << o.value;
    }
    // {call}: with a parameter, through SQLNativeSql and SQLExecDirect.
    EXPECT_EQ("CALL  ESC_P(?)", native("{call ESC_P(?)}"));
    Stmt s(c.dbc);
    // A 32-bit value bound as SQL_INTEGER for the BIGINT parameter; the server widens it.
    SQLINTEGER n = 3;
    // 0 is a valid length for a fixed-size C type and is not SQL_NULL_DATA, so the value is sent.
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &ind));
    // The escape goes straight to SQLExecDirect, so the driver must rewrite {call} on execution as
    // well as in SQLNativeSql.
    EXPECT_TRUE(dm_ok(exec(s, "{call ESC_P(?)}"))) << s.diags();
    // Reached only when every ASSERT above passed; otherwise the drops at the top of the next run
    // remove these objects.
    exec_quietly(c.dbc, "DROP PROCEDURE ESC_P");
    exec_quietly(c.dbc, "DROP TABLE ESC_T");
}

// Parameter markers inside rewritten functions keep their number and order,
// and a marker as the value of CONVERT to SQL_CHAR does not end the session
// (the server's CHAR function fails inside on a bare marker).
TEST_F(Escapes, MarkersInsideRewrittenFunctions)
{
    // Three escapes nested two deep, each holding one marker; the rewritten text must still have
    // exactly three markers in left-to-right order.
    Stmt s(c.dbc);
    ASSERT_TRUE(dm_ok(prepare(s, "VALUES {fn CONCAT({fn CONCAT({fn DAYNAME(?)}, {fn MONTHNAME(?)})}, "
                                 "{fn CONVERT(?, SQL_CHAR)})}")))
        << s.diags();
    SQLSMALLINT params = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumParams(s, &params));
    // A count other than 3 means the rewrite added, dropped or merged markers.
    EXPECT_EQ(3, params);
    // Fields are year, month, day, so this binds 2024-03-10; DAYNAME must give Sunday.
    SQL_DATE_STRUCT d{2024, 3, 10};  // a Sunday
    // Only the month matters: MONTHNAME of November 3 is November; the time of day tests that a
    // full timestamp is accepted.
    SQL_TIMESTAMP_STRUCT ts{2024, 11, 3, 23, 59, 59, 0};
    char text[] = "7";
    // The structs have fixed sizes, so 0 is just a non-null indicator for them; SQL_NTS makes the
    // driver find the text's length from its terminator.
    SQLLEN ind1 = 0, ind2 = 0, ind3 = SQL_NTS;
    // Column size 10 is the length of a date written as yyyy-mm-dd.
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &d, 0, &ind1));
    // Column size 26 and 6 decimal digits describe a timestamp with microseconds, as in yyyy-mm-dd
    // hh:mm:ss.ffffff.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6,
                                            &ts, 0, &ind2));
    // Column size 1 matches the one-character "7" the third marker receives.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 1, 0, text, 0, &ind3));
    ASSERT_TRUE(dm_ok(SQLExecute(s))) << s.diags();
    ASSERT_TRUE(dm_ok(SQLFetch(s))) << s.diags();
    char buf[512] = {0};
    SQLLEN len = 0;
    // One call with a 512-byte buffer; the expected text is far shorter, so no second piece is
    // read.
    ASSERT_TRUE(dm_ok(SQLGetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &len))) << s.diags();
    std::string got(buf);
    // Blanks are trimmed because the concatenation may come back padded; "Sunday" + "November" +
    // "7" gives the expected text.
    got.erase(got.find_last_not_of(' ') + 1);
    EXPECT_EQ("SundayNovember7", got);
}

}  // namespace
