// Driver information and the supported-function list. The answers describe
// the SQL dialect and limits of the Apache Derby server the driver targets.
#include "engine/driver_info.h"

#include <cstdlib>
#include <cstring>

#include <sql.h>
#include <sqlext.h>

#include "engine/handles.h"
#include "engine/diagnostics.h"

#define DRDA_MODULE "driver_info"

namespace {

// Selects how drda_get_info answers an entry. U16 and U32 values are copied as fixed-size binary,
// with string_length set to 2 or 4 and buffer_length ignored. Text is converted from UTF-8 on
// every call and freed afterwards. Conn reads a connection field at call time, so the answer
// follows the current settings and session.
enum class Kind : uint8_t {
    U16,   // SQLUSMALLINT
    U32,   // SQLUINTEGER
    Text,  // fixed string
    Conn,  // string taken from the connection
};

// Names the connection field a Conn entry reads. Entries of every other kind carry None.
// DbmsVersion is built by driver_info_dbms_version instead of copied from one field.
enum class Source : uint8_t { None, Dsn, Server, Database, User, DbmsName, DbmsVersion };

// Only the member matching kind is read. value is used by U16 and U32 entries, text by Text
// entries, and source by Conn entries. type is the info type narrowed to int16_t, and info_lookup
// narrows the requested type the same way, so both sides compare alike.
struct InfoEntry {
    int16_t type;
    Kind kind;
    uint32_t value;
    const char* text;
    Source source;
};

// The value is stored as 32 bits and narrowed to uint16_t only when answered. For example,
// u16(SQL_MAX_COLUMNS_IN_TABLE, 1012) returns 1012 in two bytes. The int16_t cast wraps numbers
// above 32767; OJ_CAPABILITIES_ODBC2 (65003) is stored as -533.
constexpr InfoEntry u16(int type, uint32_t v) { return {static_cast<int16_t>(type), Kind::U16, v, nullptr, Source::None}; }
constexpr InfoEntry u32(int type, uint32_t v) { return {static_cast<int16_t>(type), Kind::U32, v, nullptr, Source::None}; }
constexpr InfoEntry txt(int type, const char* s) { return {static_cast<int16_t>(type), Kind::Text, 0, s, Source::None}; }
constexpr InfoEntry conn_text(int type, Source s) { return {static_cast<int16_t>(type), Kind::Conn, 0, nullptr, s}; }

// The ODBC 2 number of SQL_OJ_CAPABILITIES, seen as a signed 16-bit value.
constexpr int OJ_CAPABILITIES_ODBC2 = 65003;

// Returned as the SQL_KEYWORDS text: commas and no spaces. Its length is reported in full to the
// caller (capped at INT16_MAX by put_string). A smaller buffer gets a truncated copy and 01004.
const char KEYWORDS[] =
    "ALIAS,ALLOW,APPLICATION,ASSOCIATE,ASUTIME,AUDIT,AUX,AUXILIARY,BEFORE,BINARY,BUFFERPOOL,CACHE,CALL,CALLED,"
    "CAPTURE,CARDINALITY,CCSID,CLUSTER,COLLECTION,COLLID,COMMENT,CONCAT,CONDITION,CONTAINS,COUNT_BIG,"
    "CURRENT_LC_CTYPE,CURRENT_PATH,CURRENT_SERVER,CURRENT_TIMEZONE,CYCLE,DATA,DATABASE,DAYS,DBINFO,DEFAULTS,"
    "DEFINITION,DETERMINISTIC,DISALLOW,DO,DSNHATTR,DSSIZE,DYNAMIC,EACH,EDITPROC,ELSEIF,ENCODING,END-EXEC1,ERASE,"
    "EXCLUDING,EXIT,FENCED,FIELDPROC,FILE,FINAL,FREE,FUNCTION,GENERAL,GENERATED,GRAPHIC,HANDLER,HOLD,HOURS,IF,"
    "INCLUDING,INCREMENT,INHERIT,INOUT,INTEGRITY,ISOBID,ITERATE,JAR,JAVA,LABEL,LC_CTYPE,LEAVE,LINKTYPE,LOCALE,"
    "LOCATOR,LOCATORS,LOCK,LOCKMAX,LOCKSIZE,LONG,LOOP,MAXVALUE,MICROSECOND,MICROSECONDS,MINUTES,MINVALUE,MODE,"
    "MODIFIES,MONTHS,NEW,NEW_TABLE,NOCACHE,NOCYCLE,NODENAME,NODENUMBER,NOMAXVALUE,NOMINVALUE,NOORDER,NULLS,"
    "NUMPARTS,OBID,OLD,OLD_TABLE,OPTIMIZATION,OPTIMIZE,OUT,OVERRIDING,PACKAGE,PARAMETER,PART,PARTITION,PATH,"
    "PIECESIZE,PLAN,PRIQTY,PROGRAM,PSID,QUERYNO,READS,RECOVERY,REFERENCING,RELEASE,RENAME,REPEAT,RESET,RESIGNAL,"
    "RESTART,RESULT,RESULT_SET_LOCATOR,RETURN,RETURNS,ROUTINE,ROW,RRN,RUN,SAVEPOINT,SCRATCHPAD,SECONDS,SECQTY,"
    "SECURITY,SENSITIVE,SIGNAL,SIMPLE,SOURCE,SPECIFIC,SQLID,STANDARD,START,STATIC,STAY,STOGROUP,STORES,STYLE,"
    "SUBPAGES,SYNONYM,SYSFUN,SYSIBM,SYSPROC,SYSTEM,TABLESPACE,TRIGGER,TYPE,UNDO,UNTIL,VALIDPROC,VARIABLE,VARIANT,"
    "VCAT,VOLUMES,WHILE,WLM,YEARS";

// ODBC scalar functions that run on Derby (through the escape rewrite).
// Missing: ASCII, BIT_LENGTH, CHAR, DIFFERENCE, INSERT, LEFT, OCTET_LENGTH,
// REPEAT, REPLACE, RIGHT, SOUNDEX, SPACE (Derby has no equivalent that names
// each argument once); POWER, ROUND, TRUNCATE; DAYOFYEAR, WEEK.
constexpr uint32_t STRING_FUNCTIONS = SQL_FN_STR_CONCAT | SQL_FN_STR_LTRIM | SQL_FN_STR_LENGTH | SQL_FN_STR_LOCATE |
                                      SQL_FN_STR_LCASE | SQL_FN_STR_RTRIM | SQL_FN_STR_SUBSTRING | SQL_FN_STR_UCASE |
                                      SQL_FN_STR_LOCATE_2 | SQL_FN_STR_CHAR_LENGTH | SQL_FN_STR_CHARACTER_LENGTH |
                                      SQL_FN_STR_POSITION;
// Twenty-one numeric function flags, reported as the SQL_NUMERIC_FUNCTIONS answer.
constexpr uint32_t NUMERIC_FUNCTIONS =
    SQL_FN_NUM_ABS | SQL_FN_NUM_ACOS | SQL_FN_NUM_ASIN | SQL_FN_NUM_ATAN | SQL_FN_NUM_ATAN2 | SQL_FN_NUM_CEILING |
    SQL_FN_NUM_COS | SQL_FN_NUM_COT | SQL_FN_NUM_EXP | SQL_FN_NUM_FLOOR | SQL_FN_NUM_LOG | SQL_FN_NUM_MOD |
    SQL_FN_NUM_SIGN | SQL_FN_NUM_SIN | SQL_FN_NUM_SQRT | SQL_FN_NUM_TAN | SQL_FN_NUM_PI | SQL_FN_NUM_RAND |
    SQL_FN_NUM_DEGREES | SQL_FN_NUM_LOG10 | SQL_FN_NUM_RADIANS;
// The SQL_TIMEDATE_FUNCTIONS answer. It includes both the ODBC escape forms and the CURRENT_DATE,
// CURRENT_TIME, CURRENT_TIMESTAMP and EXTRACT forms.
constexpr uint32_t TIMEDATE_FUNCTIONS =
    SQL_FN_TD_NOW | SQL_FN_TD_CURDATE | SQL_FN_TD_DAYOFMONTH | SQL_FN_TD_DAYOFWEEK | SQL_FN_TD_MONTH |
    SQL_FN_TD_QUARTER | SQL_FN_TD_YEAR | SQL_FN_TD_CURTIME | SQL_FN_TD_HOUR | SQL_FN_TD_MINUTE | SQL_FN_TD_SECOND |
    SQL_FN_TD_TIMESTAMPADD | SQL_FN_TD_TIMESTAMPDIFF | SQL_FN_TD_DAYNAME | SQL_FN_TD_MONTHNAME |
    SQL_FN_TD_CURRENT_DATE | SQL_FN_TD_CURRENT_TIME | SQL_FN_TD_CURRENT_TIMESTAMP | SQL_FN_TD_EXTRACT;
// Shared by the SQL_TIMEDATE_ADD_INTERVALS and SQL_TIMEDATE_DIFF_INTERVALS answers, so a change
// here alters both.
constexpr uint32_t TIMESTAMP_INTERVALS = SQL_FN_TSI_FRAC_SECOND | SQL_FN_TSI_SECOND | SQL_FN_TSI_MINUTE |
                                         SQL_FN_TSI_HOUR | SQL_FN_TSI_DAY | SQL_FN_TSI_WEEK | SQL_FN_TSI_MONTH |
                                         SQL_FN_TSI_QUARTER | SQL_FN_TSI_YEAR;

// CONVERT targets by source type. Derby casts numbers to CHAR but not to
// VARCHAR, has no numeric form of a long string, and its BOOLEAN (SQL_BIT)
// converts to and from character strings only.
constexpr uint32_t CONVERT_TO_NUMBER = SQL_CVT_SMALLINT | SQL_CVT_INTEGER | SQL_CVT_BIGINT | SQL_CVT_DECIMAL |
                                       SQL_CVT_NUMERIC | SQL_CVT_REAL | SQL_CVT_FLOAT | SQL_CVT_DOUBLE;
// The answer for all eight numeric source types, from SMALLINT through DOUBLE: CHAR plus every
// numeric target.
constexpr uint32_t CONVERT_FROM_NUMBER = SQL_CVT_CHAR | CONVERT_TO_NUMBER;
// Also the base of the LONGVARCHAR and BIT rows, which add only SQL_CVT_BIT to it.
constexpr uint32_t CONVERT_TO_CHARACTER = SQL_CVT_CHAR | SQL_CVT_VARCHAR | SQL_CVT_LONGVARCHAR;
// Used for CHAR and VARCHAR sources only. They convert to character, BIT, every numeric type, and
// DATE, TIME and TIMESTAMP.
constexpr uint32_t CONVERT_FROM_CHARACTER =
    CONVERT_TO_CHARACTER | SQL_CVT_BIT | CONVERT_TO_NUMBER | SQL_CVT_DATE | SQL_CVT_TIME | SQL_CVT_TIMESTAMP;

// Searched linearly by info_lookup, and the first entry with a given type answers. The grouping
// into 16-bit, 32-bit and string entries, and the order within each group, serve only reading;
// lookup does not rely on them. A type not listed here makes drda_get_info fail with HY096.
const InfoEntry info_table[] = {
    // 16-bit answers.
    u16(SQL_MAX_DRIVER_CONNECTIONS, 0),
    u16(SQL_MAX_CONCURRENT_ACTIVITIES, 0),
    u16(SQL_ODBC_SAG_CLI_CONFORMANCE, 0),
    u16(SQL_CONCAT_NULL_BEHAVIOR, 0),
    u16(SQL_MAX_CATALOG_NAME_LEN, 0),
    u16(SQL_FILE_USAGE, 0),
    u16(SQL_NULL_COLLATION, 0),
    u16(SQL_MAX_TABLES_IN_SELECT, 0),
    u16(SQL_ACTIVE_ENVIRONMENTS, 0),
    u16(SQL_ODBC_SQL_CONFORMANCE, 1),
    u16(SQL_CURSOR_ROLLBACK_BEHAVIOR, 1),
    u16(SQL_IDENTIFIER_CASE, 1),
    u16(SQL_NON_NULLABLE_COLUMNS, 1),
    u16(SQL_CATALOG_LOCATION, 1),
    u16(SQL_ODBC_API_CONFORMANCE, 2),
    u16(SQL_CURSOR_COMMIT_BEHAVIOR, 2),
    u16(SQL_TXN_CAPABLE, 2),
    u16(SQL_CORRELATION_NAME, 2),
    u16(SQL_GROUP_BY, 2),
    u16(1024, 2),
    u16(SQL_QUOTED_IDENTIFIER_CASE, 3),
    u16(SQL_MAX_USER_NAME_LEN, 8),
    u16(SQL_MAX_COLUMNS_IN_INDEX, 16),
    u16(SQL_MAX_COLUMN_NAME_LEN, 128),
    u16(SQL_MAX_CURSOR_NAME_LEN, 128),
    u16(SQL_MAX_SCHEMA_NAME_LEN, 128),
    u16(SQL_MAX_PROCEDURE_NAME_LEN, 128),
    u16(SQL_MAX_TABLE_NAME_LEN, 128),
    u16(SQL_MAX_IDENTIFIER_LEN, 128),
    u16(SQL_MAX_COLUMNS_IN_GROUP_BY, 1012),
    u16(SQL_MAX_COLUMNS_IN_ORDER_BY, 1012),
    u16(SQL_MAX_COLUMNS_IN_SELECT, 1012),
    u16(SQL_MAX_COLUMNS_IN_TABLE, 1012),

    // 32-bit answers.
    u32(SQL_CURSOR_SENSITIVITY, SQL_UNSPECIFIED),  // an SQLUINTEGER
    u32(SQL_CATALOG_USAGE, 0),
    u32(SQL_MAX_STATEMENT_LEN, 0),
    u32(SQL_ALTER_DOMAIN, 0),
    u32(SQL_DATETIME_LITERALS, 0),
    u32(SQL_CONVERT_INTERVAL_DAY_TIME, 0),
    u32(SQL_CONVERT_INTERVAL_YEAR_MONTH, 0),
    u32(SQL_CREATE_ASSERTION, 0),
    u32(SQL_CREATE_CHARACTER_SET, 0),
    u32(SQL_CREATE_COLLATION, 0),
    u32(SQL_CREATE_DOMAIN, 0),
    u32(SQL_CREATE_TRANSLATION, 0),
    u32(SQL_DROP_ASSERTION, 0),
    u32(SQL_DROP_CHARACTER_SET, 0),
    u32(SQL_DROP_COLLATION, 0),
    u32(SQL_DROP_DOMAIN, 0),
    u32(SQL_DROP_TRANSLATION, 0),
    u32(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0),
    u32(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 0),
    u32(SQL_INFO_SCHEMA_VIEWS, 0),
    u32(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, 0),
    u32(SQL_SQL92_STRING_FUNCTIONS, 0),
    u32(1029, 0),
    u32(SQL_LOCK_TYPES, 1),
    u32(SQL_SQL_CONFORMANCE, 1),
    u32(SQL_DROP_TABLE, 1),
    u32(SQL_DROP_VIEW, 1),
    u32(SQL_STANDARD_CLI_CONFORMANCE, 1),
    u32(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 1),
    u32(SQL_DEFAULT_TXN_ISOLATION, 2),
    u32(SQL_ODBC_INTERFACE_CONFORMANCE, 2),
    u32(SQL_PARAM_ARRAY_ROW_COUNTS, 2),
    u32(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 2),
    u32(SQL_ASYNC_MODE, 2),
    u32(1199, 2),
    u32(8196, 2),
    u32(SQL_UNION, 3),
    u32(SQL_CREATE_SCHEMA, 3),
    u32(SQL_DROP_SCHEMA, 3),
    u32(SQL_INDEX_KEYWORDS, 3),
    u32(SQL_PARAM_ARRAY_SELECTS, 3),
    u32(SQL_DDL_INDEX, 3),
    u32(SQL_BATCH_ROW_COUNT, 4),
    u32(SQL_STATIC_SENSITIVITY, 5),
    u32(SQL_POSITIONED_STATEMENTS, 7),
    u32(SQL_GETDATA_EXTENSIONS, 7),
    u32(SQL_BATCH_SUPPORT, 7),
    u32(SQL_SQL92_DATETIME_FUNCTIONS, 7),
    u32(SQL_INSERT_STATEMENT, 7),
    u32(SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 11),
    u32(SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 11),
    u32(SQL_SCROLL_CONCURRENCY, 15),
    u32(SQL_TXN_ISOLATION_OPTION, 15),
    u32(SQL_CREATE_VIEW, 15),
    u32(SQL_SQL92_VALUE_EXPRESSIONS, 15),
    u32(SQL_STATIC_CURSOR_ATTRIBUTES1, 15),
    u32(SQL_SCROLL_OPTIONS, 19),
    u32(SQL_BOOKMARK_PERSISTENCE, 26),
    u32(SQL_POS_OPERATIONS, 31),
    u32(SQL_SCHEMA_USAGE, 31),
    u32(SQL_SUBQUERIES, 31),
    u32(SQL_AGGREGATE_FUNCTIONS, 64),
    u32(SQL_OJ_CAPABILITIES, 127),
    u32(OJ_CAPABILITIES_ODBC2, 127),
    u32(SQL_FETCH_DIRECTION, 191),
    u32(SQL_SQL92_RELATIONAL_JOIN_OPERATORS, 380),
    u32(SQL_MAX_INDEX_SIZE, 1024),
    u32(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 3971),
    u32(SQL_STATIC_CURSOR_ATTRIBUTES2, 3971),
    u32(SQL_MAX_BINARY_LITERAL_LEN, 4000),
    u32(SQL_SQL92_GRANT, 8048),
    u32(SQL_CREATE_TABLE, 9729),
    u32(SQL_SQL92_REVOKE, 13696),
    u32(SQL_SQL92_PREDICATES, 15879),
    u32(SQL_KEYSET_CURSOR_ATTRIBUTES2, 16395),
    u32(SQL_MAX_CHAR_LITERAL_LEN, 32672),
    u32(SQL_MAX_ROW_SIZE, 32677),
    u32(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 57345),
    u32(SQL_ALTER_TABLE, 0xF869),
    u32(SQL_KEYSET_CURSOR_ATTRIBUTES1, 0xF1E4F),

    // Scalar functions and CONVERT: what the escape rewrite of sql_text.cpp
    // makes of them runs on the server with the ODBC result (each claim is
    // run against Derby by tests/integration/test_escapes.cpp).
    u32(SQL_STRING_FUNCTIONS, STRING_FUNCTIONS),
    u32(SQL_NUMERIC_FUNCTIONS, NUMERIC_FUNCTIONS),
    u32(SQL_TIMEDATE_FUNCTIONS, TIMEDATE_FUNCTIONS),
    u32(SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_USERNAME | SQL_FN_SYS_DBNAME | SQL_FN_SYS_IFNULL),
    u32(SQL_TIMEDATE_ADD_INTERVALS, TIMESTAMP_INTERVALS),
    u32(SQL_TIMEDATE_DIFF_INTERVALS, TIMESTAMP_INTERVALS),
    u32(SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CONVERT | SQL_FN_CVT_CAST),
    u32(SQL_CONVERT_CHAR, CONVERT_FROM_CHARACTER),
    u32(SQL_CONVERT_VARCHAR, CONVERT_FROM_CHARACTER),
    u32(SQL_CONVERT_LONGVARCHAR, CONVERT_TO_CHARACTER | SQL_CVT_BIT),
    u32(SQL_CONVERT_BIT, CONVERT_TO_CHARACTER | SQL_CVT_BIT),
    u32(SQL_CONVERT_SMALLINT, CONVERT_FROM_NUMBER),
    u32(SQL_CONVERT_INTEGER, CONVERT_FROM_NUMBER),
    u32(SQL_CONVERT_BIGINT, CONVERT_FROM_NUMBER),
    u32(SQL_CONVERT_DECIMAL, CONVERT_FROM_NUMBER),
    u32(SQL_CONVERT_NUMERIC, CONVERT_FROM_NUMBER),
    u32(SQL_CONVERT_REAL, CONVERT_FROM_NUMBER),
    u32(SQL_CONVERT_FLOAT, CONVERT_FROM_NUMBER),
    u32(SQL_CONVERT_DOUBLE, CONVERT_FROM_NUMBER),
    u32(SQL_CONVERT_BINARY, SQL_CVT_VARBINARY | SQL_CVT_LONGVARBINARY),
    u32(SQL_CONVERT_VARBINARY, SQL_CVT_VARBINARY | SQL_CVT_LONGVARBINARY),
    // A BLOB has no VARCHAR FOR BIT DATA form.
    u32(SQL_CONVERT_LONGVARBINARY, SQL_CVT_LONGVARBINARY),
    u32(SQL_CONVERT_DATE, SQL_CVT_CHAR | SQL_CVT_VARCHAR | SQL_CVT_DATE | SQL_CVT_TIMESTAMP),
    u32(SQL_CONVERT_TIME, SQL_CVT_CHAR | SQL_CVT_VARCHAR | SQL_CVT_TIME | SQL_CVT_TIMESTAMP),
    u32(SQL_CONVERT_TIMESTAMP, SQL_CVT_CHAR | SQL_CVT_VARCHAR | SQL_CVT_DATE | SQL_CVT_TIME | SQL_CVT_TIMESTAMP),
    // Derby has no TINYINT and no national character types: nothing
    // converts from them.
    u32(SQL_CONVERT_TINYINT, 0),
    u32(SQL_CONVERT_WCHAR, 0),
    u32(SQL_CONVERT_WVARCHAR, 0),
    u32(SQL_CONVERT_WLONGVARCHAR, 0),

    // Strings.
    conn_text(SQL_DATA_SOURCE_NAME, Source::Dsn),
    txt(SQL_DRIVER_NAME, "liborvik.so"),
    txt(SQL_DRIVER_VER, "01.01.0000"),
    txt(SQL_ODBC_VER, "03.52.0000"),
    txt(SQL_ROW_UPDATES, "N"),
    conn_text(SQL_SERVER_NAME, Source::Server),
    txt(SQL_SEARCH_PATTERN_ESCAPE, ""),
    conn_text(SQL_DATABASE_NAME, Source::Database),
    conn_text(SQL_DBMS_NAME, Source::DbmsName),
    conn_text(SQL_DBMS_VER, Source::DbmsVersion),
    txt(SQL_ACCESSIBLE_TABLES, "N"),
    txt(SQL_ACCESSIBLE_PROCEDURES, "N"),
    txt(SQL_PROCEDURES, "Y"),
    txt(SQL_DATA_SOURCE_READ_ONLY, "N"),
    txt(SQL_EXPRESSIONS_IN_ORDERBY, "Y"),
    txt(SQL_IDENTIFIER_QUOTE_CHAR, "\""),
    txt(SQL_MULT_RESULT_SETS, "Y"),
    txt(SQL_MULTIPLE_ACTIVE_TXN, "Y"),
    txt(SQL_OUTER_JOINS, "F"),
    txt(SQL_SCHEMA_TERM, "schema"),
    txt(SQL_PROCEDURE_TERM, "stored procedure"),
    txt(SQL_CATALOG_NAME_SEPARATOR, "."),
    txt(SQL_CATALOG_TERM, ""),
    txt(SQL_TABLE_TERM, "table"),
    conn_text(SQL_USER_NAME, Source::User),
    txt(SQL_INTEGRITY, "Y"),
    txt(SQL_DRIVER_ODBC_VER, "03.52"),
    txt(SQL_COLUMN_ALIAS, "Y"),
    txt(SQL_KEYWORDS, KEYWORDS),
    txt(SQL_ORDER_BY_COLUMNS_IN_SELECT, "N"),
    txt(SQL_SPECIAL_CHARACTERS, "@#"),
    txt(SQL_MAX_ROW_SIZE_INCLUDES_LONG, "N"),
    txt(SQL_NEED_LONG_DATA_LEN, "N"),
    txt(SQL_LIKE_ESCAPE_CLAUSE, "Y"),
    txt(SQL_XOPEN_CLI_YEAR, "1995"),
    txt(SQL_DESCRIBE_PARAMETER, "Y"),
    txt(SQL_CATALOG_NAME, "N"),
    txt(SQL_COLLATION_SEQ, ""),
};

// A plain scan of the whole table on each call. It returns null when the type is not listed.
const InfoEntry* info_lookup(int16_t type) {
    for (const InfoEntry& e : info_table) {
        if (e.type == type) return &e;
    }
    return nullptr;
}

// A new copy of the connection's text for a string answer; *absent is set
// when the connection has none.
TextValue* connection_text(const DrdaConnection* conn, Source source, bool* absent) {
    // Stays null for an unset field, which marks the answer as absent rather than failed.
    const TextValue* t = nullptr;
    switch (source) {
    case Source::Dsn: t = conn->settings.dsn; break;
    case Source::Server: t = conn->settings.server; break;
    case Source::Database: t = conn->settings.database; break;
    case Source::User: t = conn->settings.user; break;
    case Source::DbmsName: t = conn->session.server.dbms_name; break;
    case Source::DbmsVersion: {
        // A DBMS version is absent only when there are neither release numbers nor a version text.
        // In that case t stays null and *absent becomes true below.
        if (conn->session.server.release[0] <= 0 && !conn->session.server.dbms_version) break;
        *absent = false;
        // *absent is cleared first, so a null return here can only mean the allocation failed,
        // which the caller reports as HY001.
        return driver_info_dbms_version(conn);
    }
    // None never reaches here from the table, since every conn_text entry names a real source. If
    // it did, it would yield an absent answer.
    case Source::None: break;
    }
    *absent = t == nullptr;
    return t ? text_dup(t) : nullptr;
}

// Writes an empty string when the buffer has room for its terminator.
void put_empty(void* value, int16_t buffer_length, bool wide) {
    // A null buffer receives nothing; the length has already been reported by put_string.
    if (!value) return;
    // A wide terminator needs two bytes. With buffer_length 1 in wide mode nothing is written, yet
    // the call still succeeds.
    if (wide && buffer_length >= 2) {
        static_cast<uint16_t*>(value)[0] = 0;
    } else if (!wide && buffer_length >= 1) {
        static_cast<char*>(value)[0] = 0;
    }
}

// Reports the full length in bytes before any copy. Narrow output uses the UTF-8 byte count; wide
// output uses text_length times two. For example, "schema" reports 6 narrow and 12 wide.
int put_string(DrdaConnection* conn, const TextValue* t, void* value, int16_t buffer_length, int16_t* string_length,
               bool wide) {
    int32_t len = wide ? text_length(t) * 2 : text_utf8_length(t);
    // Clamped so the length fits the caller's SQLSMALLINT.
    if (len > INT16_MAX) len = INT16_MAX;
    if (string_length) *string_length = static_cast<int16_t>(len);
    // The length is set before this check, so a null buffer always succeeds, even with a negative
    // buffer_length.
    if (!value) return SQL_SUCCESS;  // the application only asks for the length
    // A negative length is refused only when there is a buffer to write into.
    if (buffer_length < 0) {
        drda_post_error(conn, "HY090", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // Empty answers, such as SQL_SEARCH_PATTERN_ESCAPE or SQL_CATALOG_TERM, write just a
    // terminator when it fits. A zero-length buffer gets nothing and still SQL_SUCCESS, with no
    // 01004.
    if (len == 0) {
        put_empty(value, buffer_length, wide);
        return SQL_SUCCESS;
    }
    // Set by the copy routines when the text and its terminator did not fit.
    bool truncated = false;
    // The wide capacity is counted in 16-bit units, so an odd byte length rounds down. For
    // example, buffer_length 7 gives 3 units.
    if (wide) {
        text_copy_out_wide(t, static_cast<uint16_t*>(value), buffer_length / 2, &truncated);
    } else {
        text_copy_out_narrow(t, static_cast<char*>(value), buffer_length, &truncated);
    }
    // string_length still holds the full length, so the application can retry with a larger buffer
    // after the 01004 warning.
    if (truncated) {
        drda_post_error(conn, "01004", __LINE__, nullptr);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

}  // namespace

TextValue* driver_info_dbms_version(const DrdaConnection* conn) {
    const int32_t* r = conn->session.server.release;
    if (r[0] > 0) return text_printf("%d.%d.%d.%d", r[0], r[1], r[2], r[3]);
    return conn->session.server.dbms_version ? text_dup(conn->session.server.dbms_version) : nullptr;
}

// Answers SQLGetInfo in both narrow and wide form. Numeric answers ignore buffer_length and wide.
// Only string answers use put_string's length, truncation and HY090 rules.
int drda_get_info(DrdaConnection* conn, uint16_t info_type, void* value, int16_t buffer_length,
                  int16_t* string_length, bool wide) {
    // Narrowed the same way as the table's types. A request for 65003 becomes -533 and finds the
    // OJ_CAPABILITIES_ODBC2 entry.
    const InfoEntry* e = info_lookup(static_cast<int16_t>(info_type));
    if (!e) {
        DRDA_TRACE(conn, LOG_ERROR, "SQLGetInfoW: unexpected info_type %d", static_cast<int>(info_type));
        // An unlisted type fails with HY096, whatever the buffer.
        drda_post_error(conn, "HY096", __LINE__, nullptr);
        return SQL_ERROR;
    }
    switch (e->kind) {
    // memcpy is used so the application's buffer needs no particular alignment. The caller must
    // provide two bytes, since buffer_length is not checked.
    case Kind::U16: {
        uint16_t v = static_cast<uint16_t>(e->value);
        if (value) std::memcpy(value, &v, sizeof v);
        if (string_length) *string_length = sizeof v;
        return SQL_SUCCESS;
    }
    // Four bytes are written without looking at buffer_length.
    case Kind::U32: {
        uint32_t v = e->value;
        if (value) std::memcpy(value, &v, sizeof v);
        if (string_length) *string_length = sizeof v;
        return SQL_SUCCESS;
    }
    case Kind::Text: {
        // The fixed text is converted afresh on each call and freed after copying, so nothing is
        // cached between calls.
        TextValue* t = text_from_utf8(e->text);
        if (!t) {
            drda_post_error(conn, "HY001", __LINE__, nullptr);
            return SQL_ERROR;
        }
        int rc = put_string(conn, t, value, buffer_length, string_length, wide);
        text_free(t);
        return rc;
    }
    case Kind::Conn: {
        // An absent field is not an error: a null t with absent set is passed on to put_string.
        // Only a null t without absent means an allocation failure.
        bool absent = false;
        TextValue* t = connection_text(conn, e->source, &absent);
        if (!t && !absent) {
            drda_post_error(conn, "HY001", __LINE__, nullptr);
            return SQL_ERROR;
        }
        int rc = put_string(conn, t, value, buffer_length, string_length, wide);
        text_free(t);
        return rc;
    }
    }
    // Reached only for a kind value outside the four handled above.
    return SQL_ERROR;
}

// ---- Supported functions ------------------------------------------------------

const uint16_t supported_functions[] = {
    SQL_API_SQLALLOCHANDLE,     SQL_API_SQLBINDCOL,         SQL_API_SQLBROWSECONNECT,  SQL_API_SQLBINDPARAMETER,
    SQL_API_SQLBULKOPERATIONS,  SQL_API_SQLCANCEL,          SQL_API_SQLCLOSECURSOR,    SQL_API_SQLCOLATTRIBUTE,
    SQL_API_SQLCOLUMNPRIVILEGES, SQL_API_SQLCOLUMNS,        SQL_API_SQLCONNECT,        SQL_API_SQLCOPYDESC,
    SQL_API_SQLBROWSECONNECT,   SQL_API_SQLDRIVERCONNECT,   SQL_API_SQLDESCRIBECOL,    SQL_API_SQLDESCRIBEPARAM,
    SQL_API_SQLDISCONNECT,      SQL_API_SQLENDTRAN,         SQL_API_SQLEXECDIRECT,     SQL_API_SQLEXECUTE,
    SQL_API_SQLFETCH,           SQL_API_SQLFETCHSCROLL,     SQL_API_SQLFOREIGNKEYS,    SQL_API_SQLFREEHANDLE,
    SQL_API_SQLFREESTMT,        SQL_API_SQLGETCONNECTATTR,  SQL_API_SQLGETCURSORNAME,  SQL_API_SQLGETDATA,
    SQL_API_SQLGETDESCFIELD,    SQL_API_SQLGETDESCREC,      SQL_API_SQLGETDIAGFIELD,   SQL_API_SQLGETDIAGREC,
    SQL_API_SQLGETENVATTR,      SQL_API_SQLGETFUNCTIONS,    SQL_API_SQLGETINFO,        SQL_API_SQLGETSTMTATTR,
    SQL_API_SQLGETTYPEINFO,     SQL_API_SQLMORERESULTS,     SQL_API_SQLNATIVESQL,      SQL_API_SQLNUMPARAMS,
    SQL_API_SQLNUMRESULTCOLS,   SQL_API_SQLPROCEDURES,      SQL_API_SQLPROCEDURECOLUMNS, SQL_API_SQLPARAMDATA,
    SQL_API_SQLPUTDATA,         SQL_API_SQLPREPARE,         SQL_API_SQLPRIMARYKEYS,    SQL_API_SQLROWCOUNT,
    SQL_API_SQLSETDESCFIELD,    SQL_API_SQLSETDESCREC,      SQL_API_SQLSETCONNECTATTR, SQL_API_SQLSETCURSORNAME,
    SQL_API_SQLSETENVATTR,      SQL_API_SQLSETSTMTATTR,     SQL_API_SQLSETPOS,         SQL_API_SQLSPECIALCOLUMNS,
    SQL_API_SQLSTATISTICS,      SQL_API_SQLTABLEPRIVILEGES, SQL_API_SQLTABLES,         SQL_API_SQLALLOCENV,
    SQL_API_SQLALLOCCONNECT,    SQL_API_SQLALLOCSTMT,       SQL_API_SQLFREEENV,        SQL_API_SQLFREECONNECT,
    SQL_API_SQLBINDPARAM,       SQL_API_SQLERROR,           SQL_API_SQLEXTENDEDFETCH,  SQL_API_SQLGETCONNECTOPTION,
    SQL_API_SQLGETSTMTOPTION,   SQL_API_SQLSETCONNECTOPTION, SQL_API_SQLPARAMOPTIONS,  SQL_API_SQLSETPARAM,
    SQL_API_SQLSETSCROLLOPTIONS, SQL_API_SQLSETSTMTOPTION,  SQL_API_SQLTRANSACT,
};
// Counts list entries, not distinct ids. Setting the same bit or flag twice in the functions below
// has no further effect.
const size_t supported_functions_count = sizeof(supported_functions) / sizeof(supported_functions[0]);

// An id is supported only if it is listed and driver_function_linked also accepts it. The scan
// stops at the first match.
bool driver_function_supported(uint16_t id) {
    for (uint16_t f : supported_functions) {
        if (f == id) return driver_function_linked(id);
    }
    return false;
}

// Each id f sets bit f % 16 of word f / 16. For example, SQL_API_SQLFETCHSCROLL (1021) sets bit 13
// of word 63. Ids whose word falls outside the array are skipped. The memset is needed because
// only set bits are written.
void driver_functions_odbc3(uint16_t words[FUNCTIONS_ODBC3_WORDS]) {
    std::memset(words, 0, FUNCTIONS_ODBC3_WORDS * sizeof(uint16_t));
    for (uint16_t f : supported_functions) {
        if (f / 16 < FUNCTIONS_ODBC3_WORDS && driver_function_linked(f))
            words[f / 16] = static_cast<uint16_t>(words[f / 16] | (1u << (f % 16)));
    }
}

// One flag per id, with the id as index. For example, SQL_API_SQLFETCH (13) sets words[13] to
// SQL_TRUE. ODBC 3-only ids, such as 1021, are at or above FUNCTIONS_ODBC2_WORDS and are skipped.
void driver_functions_odbc2(uint16_t words[FUNCTIONS_ODBC2_WORDS]) {
    std::memset(words, 0, FUNCTIONS_ODBC2_WORDS * sizeof(uint16_t));
    for (uint16_t f : supported_functions) {
        if (f < FUNCTIONS_ODBC2_WORDS && driver_function_linked(f)) words[f] = SQL_TRUE;
    }
}

// supported must hold FUNCTIONS_ODBC3_WORDS words for SQL_API_ODBC3_ALL_FUNCTIONS,
// FUNCTIONS_ODBC2_WORDS for SQL_API_ALL_FUNCTIONS, and one word for a single id. An unknown single
// id yields SQL_FALSE with SQL_SUCCESS, not an error.
int drda_get_functions(DrdaConnection* conn, uint16_t function_id, uint16_t* supported) {
    // A null output pointer is refused with HY009 before any request is examined.
    if (!supported) {
        drda_post_error(conn, "HY009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (function_id == SQL_API_ODBC3_ALL_FUNCTIONS) {
        driver_functions_odbc3(supported);
    } else if (function_id == SQL_API_ALL_FUNCTIONS) {
        driver_functions_odbc2(supported);
    } else {
        *supported = driver_function_supported(function_id) ? SQL_TRUE : SQL_FALSE;
    }
    // Every request that has an output pointer succeeds; supported entries come only from the list
    // combined with driver_function_linked.
    return SQL_SUCCESS;
}
