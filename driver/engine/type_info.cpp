// Type information: the constant type rows of the Derby server and the
// locally built result set of SQLGetTypeInfo.
#define DRDA_MODULE "type_info"

#include "engine/type_info.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <new>

#include "engine/handles.h"
#include "drda/logon.h"
#include "drda/query_data.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "engine/fetch.h"
#include "drda/sqlca.h"
#include "drda/types.h"

namespace {

constexpr int32_t N = TYPE_INFO_NULL;

// The DRDA types of the result columns.
constexpr int32_t TEXT = drda_code(DrdaType::LongVarchar);
constexpr int32_t TEXT_OR_NULL = drda_code(DrdaType::LongVarchar, true);
constexpr int32_t INTEGER_OR_NULL = drda_code(DrdaType::Integer, true);
constexpr int32_t SMALLINT = drda_code(DrdaType::Smallint);
constexpr int32_t SMALLINT_OR_NULL = drda_code(DrdaType::Smallint, true);

// Which all-types list holds a row.
enum : uint8_t { LIST_BOTH, LIST_ODBC3, LIST_ODBC2 };

// What a row needs besides its fields: whether LimitVarchar replaces its
// COLUMN_SIZE, or what of the server's it depends on.
enum RowKind : uint8_t { PLAIN, LIMITED, BOOLEAN_TYPE, TIMESTAMP_TYPE };

struct RowUse {
    uint8_t list;
    RowKind kind;
};

constexpr RowUse row_uses[TYPE_INFO_ROW_COUNT] = {
    {LIST_BOTH, BOOLEAN_TYPE},                          // BOOLEAN
    {LIST_BOTH, PLAIN},                                 // BIGINT
    {LIST_BOTH, PLAIN},       {LIST_BOTH, LIMITED},     // BLOB, LONG VARCHAR FOR BIT DATA
    {LIST_BOTH, LIMITED},     {LIST_BOTH, PLAIN},       // VARCHAR () FOR BIT DATA, CHAR () FOR BIT DATA
    {LIST_BOTH, PLAIN},       {LIST_BOTH, LIMITED},     // CLOB, LONG VARCHAR
    {LIST_BOTH, PLAIN},       {LIST_BOTH, PLAIN},       // CHAR, NUMERIC
    {LIST_BOTH, PLAIN},       {LIST_BOTH, PLAIN},       // DECIMAL, INTEGER
    {LIST_BOTH, PLAIN},       {LIST_BOTH, PLAIN},       // SMALLINT, FLOAT
    {LIST_BOTH, PLAIN},       {LIST_BOTH, PLAIN},       // REAL, DOUBLE
    {LIST_ODBC2, PLAIN},      {LIST_ODBC2, PLAIN},      // DATE 9, TIME 10
    {LIST_ODBC2, TIMESTAMP_TYPE},                       // TIMESTAMP 11
    {LIST_BOTH, LIMITED},                               // VARCHAR
    {LIST_ODBC3, PLAIN},      {LIST_ODBC3, PLAIN},      // DATE 91, TIME 92
    {LIST_ODBC3, TIMESTAMP_TYPE},                       // TIMESTAMP 93
};

bool offered(int index, const TypeInfoServer& server) {
    return row_uses[index].kind != BOOLEAN_TYPE || server.boolean;
}

// Field `index` (0-based) of a row: a text (null pointer: SQL NULL) for the
// character columns, otherwise a number (TYPE_INFO_NULL: SQL NULL).
struct Field {
    const char* text;
    int32_t number;
};

Field field_of(int row, int index, int32_t limit_varchar, const TypeInfoServer& server) {
    const TypeInfoRow& r = type_info_rows[row];
    switch (index) {
    case 0: return {r.type_name, 0};
    case 1: return {nullptr, r.data_type};
    case 2: return {nullptr, type_info_column_size(row, limit_varchar, server)};
    case 3: return {r.literal_prefix, 0};
    case 4: return {r.literal_suffix, 0};
    case 5: return {r.create_params, 0};
    case 6: return {nullptr, r.nullable};
    case 7: return {nullptr, r.case_sensitive};
    case 8: return {nullptr, r.searchable};
    case 9: return {nullptr, r.unsigned_attribute};
    case 10: return {nullptr, r.fixed_prec_scale};
    case 11: return {nullptr, r.auto_unique_value};
    case 12: return {r.local_type_name, 0};
    case 13: return {nullptr, r.minimum_scale};
    case 14:  // six fraction digits before nanoseconds
        return {nullptr, row_uses[row].kind == TIMESTAMP_TYPE && !server.nanoseconds ? 6 : r.maximum_scale};
    case 15: return {nullptr, r.sql_data_type};
    case 16: return {nullptr, r.sql_datetime_sub};
    case 17: return {nullptr, r.num_prec_radix};
    default: return {nullptr, r.interval_precision};
    }
}

void put_u16(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

void put_u32(std::vector<unsigned char>& out, uint32_t v) {
    put_u16(out, v >> 16);
    put_u16(out, v & 0xFFFF);
}

void put_text(std::vector<unsigned char>& out, const char* s) {
    const size_t n = std::strlen(s);  // constant texts, far below 64 KiB
    put_u16(out, static_cast<uint32_t>(n));
    out.insert(out.end(), s, s + n);
}

void encode_field(std::vector<unsigned char>& out, int32_t server_type, const Field& f) {
    const DrdaType type = drda_base_type(server_type);
    const bool is_null = type == DrdaType::LongVarchar ? f.text == nullptr : f.number == TYPE_INFO_NULL;
    if (drda_is_nullable(server_type)) {
        if (is_null) {
            out.push_back(0xFF);
            return;
        }
        out.push_back(0x00);
    }
    switch (type) {
    case DrdaType::LongVarchar: put_text(out, f.text ? f.text : ""); break;
    case DrdaType::Integer: put_u32(out, static_cast<uint32_t>(is_null ? 0 : f.number)); break;
    default: put_u16(out, static_cast<uint32_t>(static_cast<uint16_t>(is_null ? 0 : f.number))); break;  // SMALLINT
    }
}

void reset_scroll_state(StatementState* st) {
    drda_reset_scroll(st);
    st->continued = 0;
    st->locator_mode = 0;
}

int memory_error(DrdaStatement* stmt, int line) {
    DRDA_TRACE(stmt, LOG_ERROR, "drda_build_type_info: memory allocation failure");
    drda_post_error(stmt, "HY001", line, "memory allocation failure");
    return -1;
}

}  // namespace

const TypeInfoColumn type_info_columns[TYPE_INFO_COLUMN_COUNT] = {
    {"TYPE_NAME", "TYPE_NAME", TEXT, 128, 1208},
    {"DATA_TYPE", "DATA_TYPE", SMALLINT, 2, 0},
    {"COLUMN_SIZE", "PRECISION", INTEGER_OR_NULL, 4, 0},
    {"LITERAL_PREFIX", "LITERAL_PREFIX", TEXT_OR_NULL, 128, 1208},
    {"LITERAL_SUFFIX", "LITERAL_SUFFIX", TEXT_OR_NULL, 128, 1208},
    {"CREATE_PARAMS", "CREATE_PARAMS", TEXT_OR_NULL, 128, 1208},
    {"NULLABLE", "NULLABLE", SMALLINT_OR_NULL, 2, 0},
    {"CASE_SENSITIVE", "CASE_SENSITIVE", SMALLINT_OR_NULL, 2, 0},
    {"SEARCHABLE", "SEARCHABLE", SMALLINT_OR_NULL, 2, 0},
    {"UNSIGNED_ATTRIBUTE", "UNSIGNED_ATTRIBUTE", SMALLINT_OR_NULL, 2, 0},
    {"FIXED_PREC_SCALE", "MONEY", SMALLINT_OR_NULL, 2, 0},
    {"AUTO_UNIQUE_VALUE", "AUTO_INCREMENT", SMALLINT_OR_NULL, 2, 0},
    {"LOCAL_TYPE_NAME", "LOCAL_TYPE_NAME", TEXT_OR_NULL, 128, 1208},
    {"MINIMUM_SCALE", "MINIMUM_SCALE", SMALLINT_OR_NULL, 2, 0},
    {"MAXIMUM_SCALE", "MAXIMUM_SCALE", SMALLINT_OR_NULL, 2, 0},
    {"SQL_DATA_TYPE", "SQL_DATA_TYPE", SMALLINT_OR_NULL, 2, 0},
    {"SQL_DATETIME_SUB", "SQL_DATETIME_SUB", SMALLINT_OR_NULL, 2, 0},
    {"NUM_PREC_RADIX", "NUM_PREC_RADIX", INTEGER_OR_NULL, 4, 1208},
    {"INTERVAL_PRECISION", "INTERVAL_PRECISION", SMALLINT_OR_NULL, 2, 0},
};

// TYPE_NAME, DATA_TYPE, COLUMN_SIZE, LITERAL_PREFIX, LITERAL_SUFFIX,
// CREATE_PARAMS, NULLABLE, CASE_SENSITIVE, SEARCHABLE, UNSIGNED_ATTRIBUTE,
// FIXED_PREC_SCALE, AUTO_UNIQUE_VALUE, LOCAL_TYPE_NAME, MINIMUM_SCALE,
// MAXIMUM_SCALE, SQL_DATA_TYPE, SQL_DATETIME_SUB, NUM_PREC_RADIX,
// INTERVAL_PRECISION
//
// Ordered by DATA_TYPE, the closest match first: a CLOB and a BLOB hold what
// ODBC's long types stand for (as much as the server takes), LONG VARCHAR
// and LONG VARCHAR FOR BIT DATA at most 32700. The ODBC 2 date and time
// rows stand where their codes sort. Binary literals are hexadecimal; a
// BLOB takes one through a cast. A FLOAT is declared with at most 52 bits
// (FLOAT(53) is refused); without a precision it is a DOUBLE.
const TypeInfoRow type_info_rows[TYPE_INFO_ROW_COUNT] = {
    {"BOOLEAN", -7, 1, nullptr, nullptr, nullptr, 1, 0, 2, N, 0, N, nullptr, N, N, -7, N, N, N},
    {"BIGINT", -5, 19, nullptr, nullptr, nullptr, 1, 0, 2, 0, 1, 0, nullptr, 0, 0, -5, N, 10, N},
    {"BLOB", -4, 2147483647, "CAST(X'", "' AS BLOB)", "length", 1, 0, 0, N, 0, N, nullptr, N, N, -4, N, N, N},
    {"LONG VARCHAR FOR BIT DATA", -4, 32700, "X'", "'", nullptr, 1, 0, 0, N, 0, N, nullptr, N, N, -4, N, N, N},
    {"VARCHAR () FOR BIT DATA", -3, 32672, "X'", "'", "max length", 1, 0, 2, N, 0, N, nullptr, N, N, -3, N, N, N},
    {"CHAR () FOR BIT DATA", -2, 254, "X'", "'", "length", 1, 0, 2, N, 0, N, nullptr, N, N, -2, N, N, N},
    {"CLOB", -1, 2147483647, "'", "'", "length", 1, 1, 1, N, 0, N, nullptr, N, N, -1, N, N, N},
    {"LONG VARCHAR", -1, 32700, "'", "'", nullptr, 1, 1, 1, N, 0, N, nullptr, N, N, -1, N, N, N},
    {"CHAR", 1, 254, "'", "'", "length", 1, 1, 3, N, 0, N, nullptr, N, N, 1, N, N, N},
    {"NUMERIC", 2, 31, nullptr, nullptr, "precision,scale", 1, 0, 2, 0, 0, 0, nullptr, 0, 31, 2, N, 10, N},
    {"DECIMAL", 3, 31, nullptr, nullptr, "precision,scale", 1, 0, 2, 0, 0, 0, nullptr, 0, 31, 3, N, 10, N},
    {"INTEGER", 4, 10, nullptr, nullptr, nullptr, 1, 0, 2, 0, 1, 0, nullptr, 0, 0, 4, N, 10, N},
    {"SMALLINT", 5, 5, nullptr, nullptr, nullptr, 1, 0, 2, 0, 1, 0, nullptr, 0, 0, 5, N, 10, N},
    {"FLOAT", 6, 52, nullptr, nullptr, "precision", 1, 0, 2, 0, 0, 0, nullptr, N, N, 6, N, 2, N},
    {"REAL", 7, 24, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, nullptr, N, N, 7, N, 2, N},
    {"DOUBLE", 8, 53, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, nullptr, N, N, 8, N, 2, N},
    {"DATE", 9, 10, "'", "'", nullptr, 1, 0, 2, N, 0, N, nullptr, N, N, 9, 1, N, N},
    {"TIME", 10, 8, "'", "'", nullptr, 1, 0, 2, N, 0, N, nullptr, 0, 0, 9, 2, N, N},
    {"TIMESTAMP", 11, 29, "'", "'", nullptr, 1, 0, 2, N, 0, N, nullptr, 0, 9, 9, 3, N, N},
    {"VARCHAR", 12, 32672, "'", "'", "max length", 1, 1, 3, N, 0, N, nullptr, N, N, 12, N, N, N},
    {"DATE", 91, 10, "'", "'", nullptr, 1, 0, 2, N, 0, N, nullptr, N, N, 9, 1, N, N},
    {"TIME", 92, 8, "'", "'", nullptr, 1, 0, 2, N, 0, N, nullptr, 0, 0, 9, 2, N, N},
    {"TIMESTAMP", 93, 29, "'", "'", nullptr, 1, 0, 2, N, 0, N, nullptr, 0, 9, 9, 3, N, N},
};

TypeInfoServer type_info_server(const DrdaStatement* stmt) {
    TypeInfoServer s;
    const DrdaConnection* conn = stmt ? conn_of(stmt) : nullptr;
    if (!conn) return s;
    s.boolean = !drda_server_older_than(&conn->session, 10, 7, 0, 0);
    s.nanoseconds = !drda_server_older_than(&conn->session, 10, 6, 1, 0);
    return s;
}

std::vector<int> type_info_select(int32_t odbc_behaviour, int32_t data_type, const TypeInfoServer& server) {
    std::vector<int> out;
    const uint8_t other = odbc_behaviour == 2 ? LIST_ODBC3 : LIST_ODBC2;
    for (int i = 0; i < TYPE_INFO_ROW_COUNT; ++i) {
        if (!offered(i, server)) continue;
        if (data_type == SQL_ALL_TYPES ? row_uses[i].list != other : type_info_rows[i].data_type == data_type)
            out.push_back(i);
    }
    return out;
}

int32_t type_info_column_size(int index, int32_t limit_varchar, const TypeInfoServer& server) {
    if (index < 0 || index >= TYPE_INFO_ROW_COUNT) return 0;
    const RowKind kind = row_uses[index].kind;
    if (kind == LIMITED && limit_varchar > 0) return limit_varchar;
    if (kind == TIMESTAMP_TYPE && !server.nanoseconds) return 26;
    return type_info_rows[index].column_size;
}

void type_info_encode(const std::vector<int>& rows, int32_t limit_varchar, const TypeInfoServer& server,
                      std::vector<unsigned char>& out) {
    for (int index : rows) {
        if (index < 0 || index >= TYPE_INFO_ROW_COUNT) continue;
        out.push_back(0xFF);  // no SQLCA
        out.push_back(0x00);  // the row's data follows
        for (int c = 0; c < TYPE_INFO_COLUMN_COUNT; ++c)
            encode_field(out, type_info_columns[c].server_type, field_of(index, c, limit_varchar, server));
    }
}

int drda_build_type_info(DrdaStatement* stmt, int32_t data_type) {
    if (!stmt) return -1;
    DrdaConnection* conn = conn_of(stmt);
    StatementState* st = drda_state(stmt);
    if (!conn || !st) return memory_error(stmt, __LINE__);
    const bool odbc2 = conn->odbc_behaviour == 2;
    const int32_t limit = conn->settings.limit_varchar;
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_build_type_info: data type %d, odbc %d, limit varchar %d", data_type,
               odbc2 ? 2 : 3, limit);

    // Queries still open at the server (the statement's own, procedure
    // result sets not yet reached) are closed before the result is
    // replaced: nothing would close them later. Without any, no traffic.
    if (drda_close_stmt(stmt) == SQL_ERROR) {
        DRDA_TRACE(stmt, LOG_ERROR, "drda_build_type_info: failed to close stmt");
        return -1;
    }
    // The earlier result's rows go first, so that a failure below leaves
    // nothing that could be fetched against the new description.
    drda_free_query_data(&st->rows);
    drda_clear_extdta(&st->rows);

    // The result description.
    std::vector<ColumnDescription> cols;
    try {
        cols.resize(TYPE_INFO_COLUMN_COUNT);
    } catch (const std::bad_alloc&) {
        return memory_error(stmt, __LINE__);
    }
    for (int i = 0; i < TYPE_INFO_COLUMN_COUNT; ++i) {
        const TypeInfoColumn& c = type_info_columns[i];
        ColumnDescription& d = cols[static_cast<size_t>(i)];
        const char* name = odbc2 ? c.name_odbc2 : c.name_odbc3;
        std::strncpy(d.name_m, name, sizeof d.name_m - 1);
        d.sql_type = c.server_type;
        d.length = c.length;
        d.ccsid = c.ccsid;
    }
    stmt->ird = stmt->implicit_ird;
    if (drda_describe_into(stmt, cols, SqldaTarget::Columns) != 0) return -1;
    stmt->ird->populated = 1;
    stmt->ird->extended_info = 1;  // nothing more to learn from the server

    // The rows.
    std::vector<unsigned char> block;
    try {
        block.reserve(QUERY_BLOCK_SIZE);
        const TypeInfoServer server = type_info_server(stmt);
        type_info_encode(type_info_select(odbc2 ? 2 : 3, data_type, server), limit, server, block);
    } catch (const std::bad_alloc&) {
        return memory_error(stmt, __LINE__);
    }

    // A finished query of the statement's own: fetching never continues it.
    st->described = 1;
    st->prepared_on_server = 1;
    st->catalog_kind = 2;
    st->visible_columns = 0;
    st->row_count = 0;
    st->row_count_valid = 0;
    st->query_ended = 1;
    stmt->query_open = 0;
    reset_scroll_state(st);
    if (drda_store_query_data(stmt, block.data(), block.size(), 0, true) != 0) return -1;
    drda_log_packet(stmt, DRDA_MODULE, __LINE__, LOG_DETAIL, block.data(), block.size(), "created data block");
    return 0;
}
