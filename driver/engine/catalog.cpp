// Catalog functions through the server's SYSIBM catalog procedures.
#define DRDA_MODULE "drda_catalog"

#include "engine/catalog.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "drda/query_data.h"
#include "drda/types.h"
#include "engine/cursor.h"
#include "engine/describe.h"
#include "engine/descriptor.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "engine/fetch.h"
#include "engine/handles.h"
#include "engine/params.h"
#include "engine/sql_text.h"
#include "engine/tran.h"

namespace {

// Appears only in the trace text written when drda_sqldta_bytes refuses the argument row as too
// large.
constexpr size_t DDM_OBJECT_MAX = 32767;  // an object with a two-byte length, header included

// A nullable character field: 0xFF, or 0x00, the two-byte length and the
// bytes (into a row of parameter data or of query data).
template <class Bytes>
void put_chars(Bytes& out, const std::optional<std::string>& value) {
    using Byte = typename Bytes::value_type;
    // A null value is written as the single byte 0xFF. A present value is written as 0x00, a
    // two-byte big-endian length and its bytes; for a three-byte value "APP" that gives 00 00 03
    // followed by the three bytes.
    if (!value) {
        out.push_back(static_cast<Byte>(0xFF));
        return;
    }
    out.push_back(0x00);
    out.push_back(static_cast<Byte>(value->size() >> 8));
    out.push_back(static_cast<Byte>(value->size() & 0xFF));
    out.insert(out.end(), value->begin(), value->end());
}

// Compares a driver text with an ASCII literal unit by unit. A null text never matches, and a
// length mismatch fails before any unit is read: "DATA_TYPE" only matches a text of exactly nine
// units.
bool equals_ascii(const TextValue* t, const char* s) {
    if (!t) return false;
    const int32_t n = static_cast<int32_t>(std::strlen(s));
    if (t->length != n) return false;
    for (int32_t i = 0; i < n; ++i)
        if (t->units[i] != static_cast<unsigned char>(s[i])) return false;
    return true;
}

// A null (absent) text is not empty. This keeps an argument the application left out apart from
// one it passed as "".
bool is_empty(const TextValue* t) { return t && t->length == 0; }

// Posts HY001 and returns -1, for the paths that return an int.
int memory_error(DrdaStatement* stmt, int line) {
    drda_post_error(stmt, "HY001", line, nullptr);
    return -1;
}

// The same HY001 posting for the bool-returning steps of CatalogCall, which report failure as
// false.
bool out_of_memory(DrdaStatement* stmt, int line) {
    memory_error(stmt, line);
    return false;
}

// ---- The common steps of a catalog call ------------------------------------------

// The ODBC columns of the special SQLTables results: the server answers
// them with its one listed column (and for schemas an empty catalog column).
const char* const TABLES_COLUMNS[5] = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"};

// Serves one catalog call and is used in a fixed order: lengths_ok, begin, then name or
// schema_or_current for each argument, then run. The TextValues converted from the arguments are
// kept in owned_ and freed only by the destructor, so the pointers handed to run through
// MetadataArg stay valid for the whole exchange. The class is neither copyable nor assignable, so
// those texts are never freed twice.
class CatalogCall {
public:
    CatalogCall(DrdaStatement* stmt, const char* name, int32_t function, bool wide)
        : stmt_(stmt), name_(name), function_(function), wide_(wide) {}
    ~CatalogCall() {
        for (TextValue* t : owned_) text_free(t);
    }
    CatalogCall(const CatalogCall&) = delete;
    CatalogCall& operator=(const CatalogCall&) = delete;

    // Every length must be SQL_NTS or not negative (HY090).
    bool lengths_ok(std::initializer_list<NameArg> names) {
        for (const NameArg& n : names) {
            // SQL_NTS is itself negative, so it has to be allowed by name. The first other
            // negative length posts HY090 and stops the check.
            if (n.length >= 0 || n.length == SQL_NTS) continue;
            DRDA_TRACE(stmt_, LOG_ERROR, "%s: invalid name length %d", name_, n.length);
            drda_post_error(stmt_, "HY090", __LINE__, nullptr);
            return false;
        }
        return true;
    }

    // Closes the open result and forgets the statement's text: the call's
    // result replaces whatever the statement held.
    bool begin() {
        // A null state is reported as out of memory.
        StatementState* st = drda_state(stmt_);
        if (!st) return out_of_memory(stmt_, __LINE__);
        // The previous result is closed before anything is freed. A failed close ends the call
        // here, and nothing further is posted at this point.
        if (drda_close_stmt(stmt_) == SQL_ERROR) {
            DRDA_TRACE(stmt_, LOG_ERROR, "%s: failed to close stmt", name_);
            return false;
        }
        // The old rows, their external data and the SQL text are dropped, so a later fetch or
        // re-execute cannot see the previous statement.
        drda_free_query_data(&st->rows);
        drda_clear_extdta(&st->rows);
        sql_text_free(&stmt_->sql);
        stmt_->stmt_kind = STMT_CALL;
        drda_reset_execution(stmt_);  // the current IRD becomes the implicit one
        // Records which catalog function produced the result. The type-code mask is cleared
        // because server_result rebuilds it for the new result.
        st->catalog_function = function_;
        st->type_code_columns = 0;
        return true;
    }

    // The driver text of a name argument; *out stays null for an absent one.
    bool name(NameArg n, const TextValue** out) {
        *out = nullptr;
        // An absent argument stays null and still succeeds. The callers rely on the difference
        // between null and empty.
        if (!n.chars) return true;
        // Wide calls pass UTF-16 code units. Narrow calls are converted from the application's
        // encoding as the connection sees it.
        TextValue* t = wide_ ? text_from_wide(static_cast<const uint16_t*>(n.chars), n.length)
                             : text_from_app_narrow(conn_of(stmt_), static_cast<const char*>(n.chars), n.length);
        if (!t) return out_of_memory(stmt_, __LINE__);
        // push_back can throw; the converted text is freed here so it does not leak when it cannot
        // be recorded.
        try {
            owned_.push_back(t);
        } catch (const std::bad_alloc&) {
            text_free(t);
            return out_of_memory(stmt_, __LINE__);
        }
        *out = t;
        return true;
    }

    // The same, with the connection's current schema for an absent one.
    bool schema_or_current(NameArg n, const TextValue** out) {
        if (!name(n, out)) return false;
        // The current schema is used only when the application passed no pointer at all; an empty
        // schema is kept as it was given.
        if (!n.chars) *out = conn_of(stmt_)->session.server.current_schema;
        return true;
    }

    // Runs the procedure. `visible`: the result columns shown (0: all).
    // `special_column`: the ODBC column (1-based) a special SQLTables
    // enumeration fills from the server's first column, 0 otherwise.
    int run(const char* call_text, const char* letters, const MetadataArg* args, int32_t visible,
            int special_column = 0) {
        std::vector<unsigned char> sqldta;
        // The argument row is built from letters and args before anything is sent. A failed build
        // has already posted its diagnostic.
        if (drda_create_metadata_sqldta(stmt_, &sqldta, letters, args) != 0) return SQL_ERROR;
        DRDA_TRACE(stmt_, LOG_DETAIL, "%s: %s", name_, call_text);
        const int rc = drda_execute_metadata(stmt_, call_text, sqldta.data(), sqldta.size());
        StatementState* st = stmt_->state;
        // The visible count is stored even when the execute failed.
        if (visible > 0) st->visible_columns = visible;
        if (rc < 0) return SQL_ERROR;
        // A special SQLTables enumeration is rebuilt as a five-column result; every other call
        // keeps the procedure's own result, trimmed to the visible columns.
        const int shaped = special_column > 0 ? enumeration_result(special_column) : server_result(visible);
        if (shaped != 0) return SQL_ERROR;
        // Warnings posted while shaping the result also turn SQL_SUCCESS into
        // SQL_SUCCESS_WITH_INFO.
        return rc == SQL_SUCCESS_WITH_INFO || drda_error_count(stmt_) > 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }

private:
    // The procedure's result as the statement's result: the type-code
    // columns are found, and the columns past the visible ones are dropped
    // from the description once the rows' layout holds them all.
    int server_result(int32_t visible) {
        // Works on the IRD that the CALL's execution filled.
        StatementState* st = stmt_->state;
        DrdaDescriptor* ird = stmt_->ird;
        // Its description is the procedure's: a describe of the section
        // (the CALL) has nothing to add.
        ird->populated = 1;
        // Both flags mark the description as complete, so a later describe is not needed.
        ird->extended_info = 1;
        // A visible count of 0, or one at or above the count, shows every column; otherwise only
        // the first `visible`, for example 18 of SQLColumns' result.
        const int32_t shown = visible > 0 && visible < ird->count ? visible : ird->count;
        // The mask has 32 bits, so only columns 1 to 32 are checked. A DATA_TYPE at column 5 sets
        // bit 4 (0x10), and drda_catalog_type_codes later rewrites it.
        for (int32_t i = 1; i <= shown && i <= 32; ++i) {
            const DescRecord* r = desc_record(ird, i);
            const DrdaType t = r ? drda_base_type(r->server_type) : DrdaType{};
            // Only SMALLINT or INTEGER columns can hold type codes; columns of other types are
            // skipped whatever their name.
            if (t != DrdaType::Smallint && t != DrdaType::Integer) continue;
            if (equals_ascii(r->name, "DATA_TYPE") || equals_ascii(r->name, "SQL_DATA_TYPE"))
                st->type_code_columns |= 1u << (i - 1);
        }
        // Trimming happens only when the visible count is smaller than the column count.
        if (shown < ird->count) {
            // Rows still to come are laid out by the full description.
            if (!drda_has_query_data(&st->rows) && stmt_->query_open && !st->query_ended) {
                if (drda_set_layout_from_ird(stmt_, &st->rows) != 0) return -1;
                if (drda_decode_data_bytes(stmt_, &st->rows, nullptr, 0, 0) != 0) return -1;
            }
            DRDA_TRACE(stmt_, LOG_DETAIL, "%s: %d of %d columns shown", name_, shown, ird->count);
            // Drops the trailing records from the description only; the rows keep their full
            // width.
            shrink_records(ird, shown);
        }
        return 0;
    }

    // Reads the whole result of the procedure, keeping its first column.
    int read_first_column(std::vector<std::optional<std::string>>& values) {
        StatementState* st = stmt_->state;
        RowData* rows = &st->rows;
        int empty_continuations = 0;
        for (;;) {
            // The unread byte count before a continuation shows whether the continuation brought
            // any data.
            const size_t held = rows->block.unread();
            // Before any block exists, the read asks the server for more, just as it does for a
            // partial row.
            int rc = DRDA_ROW_INCOMPLETE;  // no block yet: the rows are still to come
            if (drda_has_query_data(rows)) {
                // Any SQLCA carried with the row is posted as a diagnostic of the statement.
                rc = drda_fetch_row_from_data(stmt_, rows, true);
                if (rows->has_row_sqlca) drda_post_sqlca(stmt_, rows->row_sqlca);
            }
            if (rc == DRDA_ROW_INCOMPLETE) {
                // A partial row with the query already ended or closed ends the read with the rows
                // gathered so far.
                if (st->query_ended || !stmt_->query_open) break;
                if (continue_query(stmt_) == -1) return -1;
                // The counter is never reset, so three continuations in total that bring no new
                // bytes are treated as a broken stream (08S01) instead of looping for ever.
                if (rows->block.unread() == held && !st->query_ended && ++empty_continuations >= 3) {
                    drda_post_error(stmt_, "08S01", __LINE__,
                                    "incomplete row: the query data ended in the middle of a row");
                    return -1;
                }
                continue;
            }
            // SQL_NO_DATA ends the read normally. Any code other than 0 or 1 is an error.
            if (rc == SQL_NO_DATA) break;
            if (rc != 0 && rc != 1) return -1;
            // Exactly one entry is added per row. A null, missing or non-character, non-binary
            // first column becomes nullopt and is later written as a null field.
            const column_value* v = drda_current_row(rows) ? drda_current_row(rows)->column(1) : nullptr;
            if (v && !v->is_null && (v->held_type == SQL_CHAR || v->held_type == SQL_BINARY)) {
                values.emplace_back(std::string(reinterpret_cast<const char*>(v->data()),
                                                static_cast<size_t>(v->length)));
            } else {
                values.emplace_back(std::nullopt);
            }
        }
        // The server closes the query at its end; under autocommit its unit
        // of work ends with it.
        if (rows->block.end_of_data && !drda_query_closed_by_server(stmt_)) return -1;
        // Otherwise the statement closes the query itself. Either way it is no longer open once
        // this returns.
        if (!st->query_ended && drda_close_stmt(stmt_) == SQL_ERROR) return -1;
        stmt_->query_open = 0;
        return 0;
    }

    // A special enumeration of SQLTables: the server's one listed column in
    // ODBC column `column` of five, every other column null. The rows are
    // read at once and kept as a finished result of the statement's own.
    int enumeration_result(int column) {
        StatementState* st = stmt_->state;
        DrdaDescriptor* ird = stmt_->ird;
        // Every column a nullable VARCHAR(128); the listed one as long as
        // the server declares it.
        const DescRecord* first = ird->count >= 1 ? desc_record(ird, 1) : nullptr;
        // The listed column keeps the server's length only when the server declares it a VARCHAR
        // with a positive length; otherwise it is 128, like the other four columns.
        const bool first_varchar = first && drda_base_type(first->server_type) == DrdaType::Varchar &&
                                   first->server_length > 0;
        std::vector<std::optional<std::string>> values;
        std::vector<ColumnDescription> cols;
        std::vector<unsigned char> block;
        try {
            // The server rows are read in full before the description and data are replaced,
            // because the read goes through the current IRD and rows.
            if (read_first_column(values) != 0) return -1;
            cols.resize(5);
            for (int i = 0; i < 5; ++i) {
                ColumnDescription& d = cols[static_cast<size_t>(i)];
                d.sql_type = drda_code(DrdaType::Varchar, true);
                d.length = i + 1 == column && first_varchar ? first->server_length : 128;
                // Each column is described as nullable VARCHAR with CCSID 1208.
                d.ccsid = 1208;
                std::strncpy(d.name_m, TABLES_COLUMNS[i], sizeof d.name_m - 1);
            }
            // Each row is the byte 0xFF (no SQLCA), the byte 0x00 and five fields. For column 2
            // and the value "APP" that gives FF 00 FF 00 00 03 APP FF FF FF.
            for (const std::optional<std::string>& v : values) {
                block.push_back(0xFF);  // no SQLCA
                block.push_back(0x00);  // the row's data follows
                for (int i = 1; i <= 5; ++i) put_chars(block, i == column ? v : std::nullopt);
            }
        } catch (const std::bad_alloc&) {
            return memory_error(stmt_, __LINE__);
        }
        DRDA_TRACE(stmt_, LOG_DETAIL, "%s: %d rows in column %d of five", name_, static_cast<int>(values.size()),
                   column);
        drda_free_query_data(&st->rows);
        drda_clear_extdta(&st->rows);
        // Switches to the implicit IRD before describing the five new columns into it.
        stmt_->ird = stmt_->implicit_ird;
        if (drda_describe_into(stmt_, cols, SqldaTarget::Columns) != 0) return -1;
        stmt_->ird->populated = 1;
        stmt_->ird->extended_info = 1;
        // The result is marked ended and closed, with scrolling, continuation and locator state
        // reset, so fetches read only the stored block and never go to the server.
        st->query_ended = 1;
        stmt_->query_open = 0;
        drda_reset_scroll(st);
        st->continued = 0;
        st->locator_mode = 0;
        // The built block becomes the statement's query data; its last argument being true marks
        // it as a finished result.
        return drda_store_query_data(stmt_, block.data(), block.size(), 0, true) == 0 ? 0 : -1;
    }

    DrdaStatement* stmt_;
    const char* name_;
    int32_t function_;
    bool wide_;
    std::vector<TextValue*> owned_;
};

// Shared by SQLColumns and SQLProcedureColumns.
const char* const COLUMN_OPTIONS =
    "DATATYPE='ODBC';GRAPHIC=1;REPORTUDTS=0;TYPEMAPPINGS=UDT:LUWUDT,ROWID:VARBINARY;SUPPORTEDNEWTYPES=XML,DECFLOAT;";

}  // namespace

// ---- The argument data ----------------------------------------------------------------

int drda_create_metadata_sqldta(DrdaStatement* stmt, std::vector<unsigned char>* out, const char* letters,
                                const MetadataArg* args) {
    // The output is emptied first and is emptied again on every failure, so a caller never sees a
    // partial row.
    out->clear();
    // There is one letter per argument. 'i' is a nullable SMALLINT from number, 'S' is driver text
    // sent as UTF-8 (null text gives a null field), and 's' is a plain C string (a null pointer
    // gives a null field).
    const size_t n = std::strlen(letters);
    try {
        // One row: a nullable VARCHAR per text letter, a nullable SMALLINT
        // per 'i'.
        SqldtaBuild b;
        // A single 0x00 byte comes before the first field.
        b.data.push_back(0x00);
        for (size_t i = 0; i < n; ++i) {
            const char letter = letters[i];
            const MetadataArg& a = args[i];
            if (letter == 'i') {
                b.fields.push_back({FDOCA_NI2, 2});
                b.data.push_back(0x00);
                // The SMALLINT's low byte is written before its high byte, after a 0x00 null
                // indicator. A value of 1 is written as 00 01 00, and -1 as 00 FF FF because it is
                // cast to uint16_t first.
                b.data.push_back(static_cast<char>(a.number & 0xFF));
                b.data.push_back(static_cast<char>(static_cast<uint16_t>(a.number) >> 8));
            } else if (letter == 'S' || letter == 's') {
                b.fields.push_back({FDOCA_NVCM, FDOCA_VARIABLE_LENGTH});
                put_chars(b.data, letter == 'S' ? (a.text ? std::optional<std::string>(text_utf8(a.text)) : std::nullopt)
                                               : (a.chars ? std::optional<std::string>(a.chars) : std::nullopt));
            } else {
                // Turns the letter into a string for the trace and the HY000 message.
                const char shown[2] = {letter, 0};
                DRDA_TRACE(stmt, LOG_ERROR,
                           "unexpected target type %s found in drda_create_metadata_sqldta for param %d", shown,
                           static_cast<int>(i + 1));
                drda_post_error(stmt, "HY000", __LINE__,
                                "unexpected target type %s found in drda_create_metadata_sqldta for param %d", shown,
                                static_cast<int>(i + 1));
                return -1;
            }
        }
        // A row too large for drda_sqldta_bytes is reported as HY090, the invalid-length state.
        if (!drda_sqldta_bytes(b, out)) {
            DRDA_TRACE(stmt, LOG_ERROR, "drda_create_metadata_sqldta: the arguments exceed %d bytes",
                       static_cast<int>(DDM_OBJECT_MAX));
            drda_post_error(stmt, "HY090", __LINE__, nullptr);
            out->clear();
            return -1;
        }
    } catch (const std::bad_alloc&) {
        out->clear();
        return memory_error(stmt, __LINE__);
    }
    return 0;
}

// ---- Type codes ------------------------------------------------------------------------

int32_t drda_catalog_odbc_type(int32_t code) {
    // Server type codes that have no ODBC equivalent are mapped to the closest ODBC type: for
    // example 2005 becomes SQL_LONGVARCHAR. Any other code is returned as it is.
    switch (code) {
    case 16: return SQL_BIT;              // BOOLEAN
    case 2000: return SQL_LONGVARBINARY;  // JAVA_OBJECT
    case 2004: return SQL_LONGVARBINARY;  // BLOB
    case 2005: return SQL_LONGVARCHAR;    // CLOB
    case 2009: return SQL_LONGVARBINARY;  // XML
    default: return code;
    }
}

// The mask comes from server_result: bit 0 is column 1, so 0x12 selects columns 2 and 5. Only
// non-null SQL_INTEGER values are rewritten, in place in the fetched row.
void drda_catalog_type_codes(uint32_t columns, fetched_row* row, bool odbc2) {
    if (!row) return;
    for (int32_t n = 1; columns; ++n, columns >>= 1) {
        if (!(columns & 1)) continue;
        column_value* v = row->column(n);
        if (!v || v->is_null || v->held_type != SQL_INTEGER) continue;
        int32_t code = drda_catalog_odbc_type(v->v.i32);
        // An ODBC 2 application knows the date and time types by their
        // ODBC 2 codes.
        if (odbc2) {
            // For example SQL_TYPE_DATE (91) becomes SQL_DATE (9).
            if (code == SQL_TYPE_DATE) code = SQL_DATE;
            else if (code == SQL_TYPE_TIME) code = SQL_TIME;
            else if (code == SQL_TYPE_TIMESTAMP) code = SQL_TIMESTAMP;
        }
        v->v.i32 = code;
    }
}

// ---- The functions ---------------------------------------------------------------------

int drda_tables(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema, NameArg table,
                NameArg table_type) {
    // Each catalog function below follows the same steps: check the lengths, close the old result,
    // convert the names, then run the procedure with its options as the last argument.
    CatalogCall c(stmt, wide ? "SQLTablesW" : "SQLTables", SQL_API_SQLTABLES, wide);
    if (!c.lengths_ok({catalog, schema, table, table_type}) || !c.begin()) return SQL_ERROR;
    const TextValue *cat, *sch, *tab, *typ;
    if (!c.name(catalog, &cat) || !c.name(schema, &sch) || !c.name(table, &tab) || !c.name(table_type, &typ))
        return SQL_ERROR;
    // ODBC's enumerations: SQL_ALL_CATALOGS, SQL_ALL_SCHEMAS and
    // SQL_ALL_TABLE_TYPES with the other names empty. The server lists them
    // when its options ask (GETSCHEMAS=2 is the ODBC form). Derby has no
    // catalogs, so an absent catalog name is as good as an empty one (some
    // applications never pass one to a driver without catalogs).
    const bool no_catalog = !cat || is_empty(cat);
    // Without a special case the options carry no enumeration flag, and column 0 keeps the
    // procedure's own result.
    const char* special = "";
    int column = 0;
    // The cases are tried in order, and an absent schema or table never counts as empty. Catalog
    // "%" with schema "" and table "" lists catalogs into column 1; the same catalog with a null
    // schema pointer is an ordinary search.
    if (equals_ascii(cat, SQL_ALL_CATALOGS) && is_empty(sch) && is_empty(tab)) {
        special = "GETCATALOGS=1;";
        column = 1;
    } else if (equals_ascii(sch, SQL_ALL_SCHEMAS) && no_catalog && is_empty(tab)) {
        special = "GETSCHEMAS=2;";
        column = 2;
    } else if (equals_ascii(typ, SQL_ALL_TABLE_TYPES) && no_catalog && is_empty(sch) && is_empty(tab)) {
        special = "GETTABLETYPES=1;";
        column = 4;
    }
    // ODBC 2 behaviour asks the server for ODBC 2 results through ODBCVER=2.
    const bool odbc2 = conn_of(stmt)->odbc_behaviour == 2;
    std::string options;
    try {
        options = std::string(special) + (odbc2 ? "DATATYPE='ODBC';ODBCVER=2" : "DATATYPE='ODBC';ODBCVER=3") +
                  (wide ? "" : ";");
    } catch (const std::bad_alloc&) {
        return memory_error(stmt, __LINE__);
    }
    // The options string is a local that outlives run, so its c_str pointer stays valid for the
    // exchange.
    const MetadataArg args[] = {{cat}, {sch}, {tab}, {typ}, {nullptr, options.c_str()}};
    // Five columns are shown, and `column` selects a special enumeration when it is not 0.
    return c.run("CALL SYSIBM.SQLTABLES(?,?,?,?,?)", "SSSSs", args, 5, column);
}

int drda_columns(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema, NameArg table,
                 NameArg column) {
    CatalogCall c(stmt, wide ? "SQLColumnsW" : "SQLColumns", SQL_API_SQLCOLUMNS, wide);
    if (!c.lengths_ok({catalog, schema, table, column}) || !c.begin()) return SQL_ERROR;
    const TextValue *cat, *sch, *tab, *col;
    if (!c.name(catalog, &cat) || !c.name(schema, &sch) || !c.name(table, &tab) || !c.name(column, &col))
        return SQL_ERROR;
    const MetadataArg args[] = {{cat}, {sch}, {tab}, {col}, {nullptr, COLUMN_OPTIONS}};
    // The description of SQLColumns' result is trimmed to its first 18 columns.
    return c.run("CALL SYSIBM.SQLCOLUMNS(?,?,?,?,?)", "SSSSs", args, 18);
}

int drda_primary_keys(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema, NameArg table) {
    CatalogCall c(stmt, wide ? "SQLPrimaryKeysW" : "SQLPrimaryKeys", SQL_API_SQLPRIMARYKEYS, wide);
    if (!c.lengths_ok({catalog, schema, table}) || !c.begin()) return SQL_ERROR;
    const TextValue *cat, *sch, *tab;
    // Here, and in the calls below that use schema_or_current, an absent schema searches the
    // connection's current schema.
    if (!c.name(catalog, &cat) || !c.schema_or_current(schema, &sch) || !c.name(table, &tab)) return SQL_ERROR;
    const MetadataArg args[] = {{cat}, {sch}, {tab}, {nullptr, "DATATYPE='ODBC';"}};
    return c.run("CALL SYSIBM.SQLPRIMARYKEYS(?,?,?,?)", "SSSs", args, 0);
}

int drda_foreign_keys(DrdaStatement* stmt, bool wide, NameArg pk_catalog, NameArg pk_schema,
                      NameArg pk_table, NameArg fk_catalog, NameArg fk_schema, NameArg fk_table) {
    CatalogCall c(stmt, wide ? "SQLForeignKeysW" : "SQLForeignKeys", SQL_API_SQLFOREIGNKEYS, wide);
    if (!c.lengths_ok({pk_catalog, pk_schema, pk_table, fk_catalog, fk_schema, fk_table}) || !c.begin())
        return SQL_ERROR;
    const TextValue *pcat, *psch, *ptab, *fcat, *fsch, *ftab;
    if (!c.name(pk_catalog, &pcat) || !c.name(pk_schema, &psch) || !c.name(pk_table, &ptab) ||
        !c.name(fk_catalog, &fcat) || !c.name(fk_schema, &fsch) || !c.name(fk_table, &ftab))
        return SQL_ERROR;
    const TextValue* current = conn_of(stmt)->session.server.current_schema;
    // The current schema fills in only for a table given without a schema pointer.
    if (ptab && !psch) psch = current;
    if (ftab && !fsch) fsch = current;
    // Without a foreign-key table the keys exported by the primary-key table are listed; without a
    // primary-key table, the keys imported by the foreign-key table; with both, neither flag is
    // sent.
    const char* options = !ftab  ? "DATATYPE='ODBC';ODBCVER=3;EXPORTEDKEY=1"
                          : !ptab ? "DATATYPE='ODBC';ODBCVER=3;IMPORTEDKEY=1"
                                  : "DATATYPE='ODBC';ODBCVER=3";
    const MetadataArg args[] = {{pcat}, {psch}, {ptab}, {fcat}, {fsch}, {ftab}, {nullptr, options}};
    return c.run("CALL SYSIBM.SQLForeignKeys(?,?,?,?,?,?,?)", "SSSSSSs", args, 0);
}

int drda_procedures(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema, NameArg procedure) {
    CatalogCall c(stmt, wide ? "SQLProceduresW" : "SQLProcedures", SQL_API_SQLPROCEDURES, wide);
    if (!c.lengths_ok({catalog, schema, procedure}) || !c.begin()) return SQL_ERROR;
    const TextValue *cat, *sch, *proc;
    if (!c.name(catalog, &cat) || !c.name(schema, &sch) || !c.name(procedure, &proc)) return SQL_ERROR;
    const MetadataArg args[] = {{cat}, {sch}, {proc}, {nullptr, "DATATYPE='ODBC';"}};
    return c.run("CALL SYSIBM.SQLPROCEDURES(?,?,?,?)", "SSSs", args, 0);
}

int drda_procedure_columns(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema,
                           NameArg procedure, NameArg column) {
    CatalogCall c(stmt, wide ? "SQLProcedureColumnsW" : "SQLProcedureColumns", SQL_API_SQLPROCEDURECOLUMNS, wide);
    if (!c.lengths_ok({catalog, schema, procedure, column}) || !c.begin()) return SQL_ERROR;
    const TextValue *cat, *sch, *proc, *col;
    if (!c.name(catalog, &cat) || !c.name(schema, &sch) || !c.name(procedure, &proc) || !c.name(column, &col))
        return SQL_ERROR;
    const MetadataArg args[] = {{cat}, {sch}, {proc}, {col}, {nullptr, COLUMN_OPTIONS}};
    return c.run("CALL SYSIBM.SQLPROCEDURECOLS(?,?,?,?,?)", "SSSSs", args, 0);
}

int drda_special_columns(DrdaStatement* stmt, bool wide, int16_t identifier_type, NameArg catalog,
                         NameArg schema, NameArg table, int16_t scope, int16_t nullable) {
    CatalogCall c(stmt, wide ? "SQLSpecialColumnsW" : "SQLSpecialColumns", SQL_API_SQLSPECIALCOLUMNS, wide);
    if (!c.lengths_ok({catalog, schema, table}) || !c.begin()) return SQL_ERROR;
    const TextValue *cat, *sch, *tab;
    if (!c.name(catalog, &cat) || !c.schema_or_current(schema, &sch) || !c.name(table, &tab)) return SQL_ERROR;
    // The positions follow the letters "iSSSiis": the three numbers go into slots 0, 4 and 5.
    MetadataArg args[] = {{}, {cat}, {sch}, {tab}, {}, {}, {nullptr, "DATATYPE='ODBC'"}};
    args[0].number = identifier_type;
    args[4].number = scope;
    args[5].number = nullable;
    return c.run("CALL SYSIBM.SQLSPECIALCOLUMNS(?,?,?,?,?,?,?)", "iSSSiis", args, 0);
}

int drda_statistics(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema, NameArg table,
                    int16_t unique, int16_t reserved) {
    CatalogCall c(stmt, wide ? "SQLStatisticsW" : "SQLStatistics", SQL_API_SQLSTATISTICS, wide);
    if (!c.lengths_ok({catalog, schema, table}) || !c.begin()) return SQL_ERROR;
    const TextValue *cat, *sch, *tab;
    if (!c.name(catalog, &cat) || !c.schema_or_current(schema, &sch) || !c.name(table, &tab)) return SQL_ERROR;
    MetadataArg args[] = {{cat}, {sch}, {tab}, {}, {}, {nullptr, "DATATYPE='ODBC'"}};
    args[3].number = unique;
    // SQL_ENSURE sends 0; any other value of reserved sends 1.
    args[4].number = reserved != SQL_ENSURE ? 1 : 0;
    return c.run("CALL SYSIBM.SQLSTATISTICS(?,?,?,?,?,?)", "SSSiis", args, 0);
}

int drda_table_privileges(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema,
                          NameArg table) {
    CatalogCall c(stmt, wide ? "SQLTablePrivilegesW" : "SQLTablePrivileges", SQL_API_SQLTABLEPRIVILEGES, wide);
    if (!c.lengths_ok({catalog, schema, table}) || !c.begin()) return SQL_ERROR;
    const TextValue *cat, *sch, *tab;
    if (!c.name(catalog, &cat) || !c.schema_or_current(schema, &sch) || !c.name(table, &tab)) return SQL_ERROR;
    // Public privileges are left out of the report through REPORTPUBLICPRIVILEGES=0.
    const MetadataArg args[] = {{cat}, {sch}, {tab}, {nullptr, "DATATYPE='ODBC';REPORTPUBLICPRIVILEGES=0;"}};
    return c.run("CALL SYSIBM.SQLTABLEPRIVILEGES(?,?,?,?)", "SSSs", args, 0);
}

int drda_column_privileges(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema,
                           NameArg table, NameArg column) {
    CatalogCall c(stmt, wide ? "SQLColumnPrivilegesW" : "SQLColumnPrivileges", SQL_API_SQLCOLUMNPRIVILEGES, wide);
    if (!c.lengths_ok({catalog, schema, table, column}) || !c.begin()) return SQL_ERROR;
    const TextValue *cat, *sch, *tab, *col;
    if (!c.name(catalog, &cat) || !c.schema_or_current(schema, &sch) || !c.name(table, &tab) ||
        !c.name(column, &col))
        return SQL_ERROR;
    // The column name is passed as it was given, so a null column pointer sends a null field.
    const MetadataArg args[] = {{cat}, {sch}, {tab}, {col}, {nullptr, "DATATYPE='ODBC';REPORTPUBLICPRIVILEGES=0;"}};
    return c.run("CALL SYSIBM.SQLCOLPRIVILEGES(?,?,?,?,?)", "SSSSs", args, 0);
}
