// Descriptor records: storage, the type rules and the consistency check.
#include "engine/descriptor.h"

#include <cstdlib>
#include <cstring>

#include <sql.h>
#include <sqlext.h>

#include "drda/query_data.h"
#include "engine/diagnostics.h"

#define DRDA_MODULE "descriptor"


// ---- Record storage -------------------------------------------------------

void desc_record_init(DescRecord* r) {
    // Zeroing leaves every text, pointer and value state null. Input parameter type and unnamed
    // are the only non-zero defaults.
    memset(r, 0, sizeof *r);
    r->parameter_type = SQL_PARAM_INPUT;
    r->unnamed = SQL_UNNAMED;
}

// Record 0 as a variable bookmark: binary with an octet length of 8, shown as 16 hex digits.
void desc_record_bookmark(DescRecord* r) {
    memset(r, 0, sizeof *r);
    r->concise_type = SQL_VARBINARY;
    r->type = SQL_VARBINARY;
    r->display_size = 16;
    r->length = 8;
    r->octet_length = 8;
    r->unnamed = SQL_UNNAMED;
}

// The value state is owned by the record as a column_value. The field is cleared before the
// delete, so the record never points at freed state.
void drda_release_value_state(DescRecord* record) {
    if (!record) return;
    column_value* v = static_cast<column_value*>(record->value_state);
    record->value_state = nullptr;
    delete v;
}

// Releases what the record owns: the nine texts and the row value state. The three application
// pointers are only forgotten, because their buffers belong to the application. Type fields are
// left as they are.
void desc_record_free(DescRecord* r) {
    TextValue** texts[] = {&r->name, &r->base_table_name, &r->table_name, &r->schema_name, &r->catalog_name,
                           &r->literal_prefix, &r->literal_suffix, &r->type_name, &r->local_type_name};
    for (TextValue** t : texts) {
        text_free(*t);
        *t = nullptr;
    }
    if (r->value_state) drda_release_value_state(r);
    r->value_state = nullptr;
    r->indicator_ptr = nullptr;
    r->octet_length_ptr = nullptr;
    r->data_ptr = nullptr;
}

// When n is not larger than count this does nothing and succeeds. realloc keeps the existing
// records, and slots beyond the old capacity are initialised before the array is swapped in. On
// failure neither the array nor the count changes.
bool grow_records(DrdaDescriptor* d, int32_t n) {
    if (n <= d->count) return true;
    if (n > DESC_MAX_RECORDS) return false;
    if (n > d->capacity) {
        auto* grown = static_cast<DescRecord*>(realloc(d->records, sizeof(DescRecord) * static_cast<size_t>(n)));
        if (!grown) return false;
        for (int32_t i = d->capacity; i < n; ++i) desc_record_init(&grown[i]);
        d->records = grown;
        d->capacity = n;
    }
    // Records between the old count and n are new: whatever an earlier,
    // larger count left in them does not belong to them.
    for (int32_t i = d->count; i < n; ++i) {
        // Freeing before initialising also releases texts still held past the count. Slots that
        // were just initialised are null and free harmlessly.
        desc_record_free(&d->records[i]);
        desc_record_init(&d->records[i]);
    }
    d->count = n;
    return true;
}

// A negative n counts as 0. If capacity is already at most n, only the count is lowered. A failed
// shrinking realloc keeps the larger block, but capacity still becomes n, so the extra slots are
// no longer used.
void shrink_records(DrdaDescriptor* d, int32_t n) {
    if (n < 0) n = 0;
    if (d->count > n) d->count = n;
    if (d->capacity <= n) return;
    for (int32_t i = n; i < d->capacity; ++i) desc_record_free(&d->records[i]);
    if (n == 0) {
        free(d->records);
        d->records = nullptr;
    } else if (auto* shrunk = static_cast<DescRecord*>(realloc(d->records, sizeof(DescRecord) * static_cast<size_t>(n)))) {
        d->records = shrunk;
    }
    d->capacity = n;
}

// Record 0 is always the descriptor's own bookmark member. Records 1..count map to
// records[0..count-1]; for example, with a count of 3, record 3 is records[2].
DescRecord* desc_record(DrdaDescriptor* d, int32_t rec) {
    if (!d || rec < 0 || rec > d->count) return nullptr;
    if (rec == 0) return &d->bookmark;
    if (!d->records || rec > d->capacity) return nullptr;
    return &d->records[rec - 1];
}

// Implementation descriptors are told apart by comparing with the statement's current IRD,
// application descriptors by comparing with its current ARD.
DescKind desc_kind(const DrdaDescriptor* d) {
    const DrdaStatement* s = d->stmt;
    if (!s) return DESC_KIND_UNASSOCIATED;
    if (!d->application) return s->ird == d ? DESC_KIND_IRD : DESC_KIND_IPD;
    return s->ard == d ? DESC_KIND_ARD : DESC_KIND_APD;
}

int stmt_facts(const DrdaStatement* stmt) {
    // A null statement has no facts, so every fact check on it fails.
    if (!stmt) return 0;
    return drda_stmt_facts(stmt);
}

// ---- Type sets ------------------------------------------------------------

namespace {

bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// The ODBC 2 date, time and timestamp codes (9 to 11) and their ODBC 3 forms (91 to 93).
bool is_datetime_concise(int32_t t) { return in(t, 9, 11) || in(t, 91, 93); }

// A null value clears the slot and counts as success. Only a failed conversion of a non-null text
// returns false.
bool set_text(TextValue*& slot, const char* utf8) {
    text_free(slot);
    slot = utf8 ? text_from_utf8(utf8) : nullptr;
    return !utf8 || slot;
}

// The verbose type that goes with a concise type.
int32_t verbose_of(int32_t concise) {
    if (is_datetime_concise(concise)) return SQL_DATETIME;
    if (in(concise, 101, 113)) return SQL_INTERVAL;
    return concise;
}

}  // namespace

bool is_valid_c_type(int32_t t) {
    return t == 1 || t == 2 || t == 4 || t == 5 || in(t, 7, 11) || in(t, 91, 93) || t == 99 || in(t, 101, 113) ||
           in(t, -28, -25) || in(t, -18, -15) || in(t, -8, -6) || t == -2;
}

bool is_valid_sql_type(int32_t t) {
    return in(t, 1, 12) || in(t, 91, 93) || in(t, 101, 113) || in(t, -28, -25) || in(t, -18, -15) || in(t, -10, -1);
}

// Integer types map to the signed C types and float types to the double C type. Datetimes map to
// their ODBC 2 C codes, and an interval keeps its own code. Anything else falls back to
// SQL_C_CHAR. For example, DECIMAL (3) with numeric_as_char gives SQL_C_CHAR, and INTEGER (4)
// gives -16.
int32_t default_c_type(int32_t sql_type, bool numeric_as_char, bool wide_as_char) {
    switch (sql_type) {
    case 2: case 3: return numeric_as_char ? SQL_C_CHAR : SQL_C_NUMERIC;
    case 4: case -16: return -16;
    case 5: case -15: return -15;
    case 6: case 8: return 8;
    case 7: return 7;
    case 9: case 91: return 9;
    case 10: case 92: return 10;
    case 11: case 93: return 11;
    case -28: return -28;
    case -26: case -6: return -26;
    case -18: return -18;
    case -17: return -17;
    case -10: case -9: case -8: return wide_as_char ? SQL_C_CHAR : -8;
    case -7: return -7;
    case -4: case -3: case -2: return -2;
    default: return in(sql_type, 101, 113) ? sql_type : SQL_C_CHAR;
    }
}

// ---- Type rules -----------------------------------------------------------

int tds_update_desc_type(void* handle, DescRecord* r, int mode, int64_t length) {
    // FROM_CONCISE derives the interval code: 1 to 3 for the datetime types, otherwise 0.
    // FROM_INTERVAL works the other way, but only for a non-zero code; a code of 2 gives concise
    // type 92. Out-of-range codes are refused before anything else changes.
    if (mode == DESC_MODE_FROM_CONCISE) {
        switch (r->concise_type) {
        case 9: case 91: r->datetime_interval_code = 1; break;
        case 10: case 92: r->datetime_interval_code = 2; break;
        case 11: case 93: r->datetime_interval_code = 3; break;
        default: r->datetime_interval_code = 0; break;
        }
    } else if (mode == DESC_MODE_FROM_INTERVAL && r->datetime_interval_code != 0) {
        if (!in(r->datetime_interval_code, 1, 3)) {
            drda_post_error(handle, "HY021", __LINE__, nullptr);
            return -1;
        }
        r->concise_type = 90 + r->datetime_interval_code;
    }

    // The concise type picks one branch. Each branch sets only the fields it names, so the others
    // keep their previous values.
    const int32_t t = r->concise_type;
    const char* prefix = nullptr;
    const char* suffix = nullptr;
    const char* local_name = nullptr;
    const char* name = nullptr;
    auto zero_numeric = [r] {
        r->precision = 0;
        r->scale = 0;
        r->datetime_interval_precision = 0;
        r->fixed_prec_scale = 0;
        r->num_prec_radix = 0;
    };
    if (t == SQL_C_CHAR) {
        r->display_size = 0;
        // Character lengths come from the caller's `length`, not from octet_length.
        r->length = length;
        zero_numeric();
        prefix = suffix = "'";
        local_name = name = "CHARACTER";
    } else if (t == SQL_C_NUMERIC) {
        // 19 octets is the size of SQL_NUMERIC_STRUCT (sign, precision, scale and a 16-byte
        // value).
        r->octet_length = 19;
        r->display_size = 0;
        r->precision = 38;
        r->scale = 0;
        r->fixed_prec_scale = 1;
        r->length = 38;
        r->num_prec_radix = 10;
        local_name = name = "NUMERIC";
    } else if (t == 4 || t == -16 || t == -18) {
        r->octet_length = 4;
        r->display_size = 10;
        r->length = 10;
        zero_numeric();
        local_name = name = "INTEGER";
    } else if (t == 5 || t == -15 || t == -17) {
        r->octet_length = 2;
        r->display_size = 5;
        r->length = 5;
        zero_numeric();
        local_name = name = "SMALLINT";
    } else if (t == 7) {
        r->octet_length = 4;
        r->display_size = 15;
        r->precision = 24;
        r->length = 15;
        r->num_prec_radix = 2;
        local_name = name = "REAL";
    } else if (t == 8) {
        r->octet_length = 8;
        r->display_size = 15;
        r->precision = 53;
        r->length = 15;
        r->num_prec_radix = 2;
        local_name = name = "DOUBLE";
    } else if (t == 9 || t == 91) {
        r->octet_length = 6;
        r->display_size = 10;
        r->length = 10;
        r->precision = 0;
        r->datetime_interval_precision = 0;
        prefix = "{d '";
        suffix = "'}";
        local_name = name = "DATE";
    } else if (t == 10 || t == 92) {
        r->octet_length = 6;
        r->display_size = 8;
        r->length = 8;
        prefix = "{t '";
        suffix = "'}";
        local_name = name = "TIME";
    } else if (t == 11 || t == 93) {
        r->octet_length = 16;
        r->display_size = 23;
        r->length = 23;
        r->precision = 3;
        r->datetime_interval_precision = 3;
        prefix = "{ts '";
        suffix = "'}";
        local_name = name = "TIMESTAMP";
    } else if (t == 101 || t == 102 || t == 107) {
        r->display_size = 23;
        // Interval lengths mirror the octet length the caller has already stored.
        r->length = r->octet_length;
        prefix = "{INTERVAL '";
        suffix = "' YEAR TO MONTH}";
        local_name = name = "INTERVAL YEAR TO MONTH";
        r->searchable = 2;
    } else if (in(t, 103, 106) || in(t, 108, 113)) {
        r->display_size = 23;
        r->length = r->octet_length;
        prefix = "{INTERVAL '";
        suffix = "' DAY TO SECOND}";
        local_name = name = "INTERVAL DAY TO SECOND";
        r->searchable = 2;
    } else if (t == -6 || t == -7 || t == -26 || t == -28) {
        r->octet_length = 1;
        r->display_size = 1;
        r->length = 1;
        local_name = name = "TINYINT";
    } else if (t == -25 || t == -27) {
        r->octet_length = 8;
        r->display_size = 20;
        r->length = 20;
        r->precision = 0;
        r->scale = 0;
        r->fixed_prec_scale = 0;
        r->num_prec_radix = 0;
        local_name = name = "BIGINT";
    } else if (t == SQL_C_WCHAR) {
        r->length = length;
        // The display size is counted in 2-byte units; for example, 20 octets display as 10.
        r->display_size = r->octet_length / 2;
        prefix = suffix = "'";
        local_name = name = "NATIONAL CHARACTER";
    } else if (t == SQL_C_BINARY) {
        r->length = r->octet_length;
        // Two hex digits per byte plus 2; for example, 8 octets give a display size of 18.
        r->display_size = 2 * r->octet_length + 2;
        r->precision = 0;
        r->scale = 0;
        r->fixed_prec_scale = 0;
        r->num_prec_radix = 0;
        prefix = suffix = "'";
        local_name = "GRAPHIC";
        name = "VARBINARY";
    } else {
        // The new concise type is already stored in the record by the caller when this diagnostic
        // is posted.
        drda_post_error(handle, "HY003", __LINE__, nullptr);
        return -1;
    }
    // The verbose type follows the concise type unless it was set on its own.
    if (mode != DESC_MODE_DEFAULTS) r->type = verbose_of(t);
    // The four texts are replaced in order. If an allocation fails, the texts already replaced
    // keep their new values.
    if (!set_text(r->literal_prefix, prefix) || !set_text(r->literal_suffix, suffix) ||
        !set_text(r->local_type_name, local_name) || !set_text(r->type_name, name)) {
        drda_post_error(handle, "HY001", __LINE__, nullptr);
        return -1;
    }
    return 0;
}

// The record's concise type must pass the same set test as is_valid_sql_type. For example, concise
// type 2 with precision 0 gives "Invalid precision value", and VARCHAR (12) with length 0 gives
// "Invalid length value".
int check_record(void* handle, const DescRecord* r) {
    const int32_t t = r->concise_type;
    // A datetime type without a matching interval code of 1 to 3 is inconsistent.
    if (is_datetime_concise(t) && !in(r->datetime_interval_code, 1, 3)) {
        drda_post_error(handle, "HY021", __LINE__, nullptr);
        return -1;
    }
    bool known = in(t, 1, 12) || in(t, 91, 93) || in(t, 101, 113) || in(t, -28, -25) || in(t, -18, -15) ||
                 in(t, -10, -1);
    if (!known) {
        drda_post_error(handle, "HY021", __LINE__, nullptr);
        return -1;
    }
    const char* detail = nullptr;
    if (r->scale < 0) {
        detail = "Negative scale value";
    } else if (r->precision < 0) {
        detail = "Negative precision value";
    } else if ((t == 2 || t == 3) && r->precision == 0) {
        detail = "Invalid precision value";
    } else if ((t == 12 || t == -10 || t == -9 || t == -8 || t == -4 || t == -3 || t == -1) && r->length == 0) {
        detail = "Invalid length value";
    }
    if (detail) {
        drda_post_error(handle, "HY021", __LINE__, detail);
        return -1;
    }
    return 0;
}

// ---- Reading implementation descriptors -----------------------------------

int desc_populate(DrdaDescriptor* d, int field, const char* module, const char* no_sql_message,
                  const char* nothing_message) {
    DrdaStatement* stmt = d->stmt;
    // Application descriptors, and descriptors without a statement, need no describing and pass
    // straight through.
    if (d->application || !stmt) return SQL_SUCCESS;
    const bool traced = d->hdr.log_flags != 0;
    const int facts = stmt_facts(stmt);
    if (desc_kind(d) == DESC_KIND_IRD) {
        if (traced) drda_log(d, module, __LINE__, LOG_DETAIL, "describing a IRD descriptor");
        // A described result is readable whether or not it came from a
        // prepared text (SQLExecDirect keeps none).
        if (!(facts & STMT_FACT_DESCRIBED) && !(facts & STMT_FACT_PREPARED_TEXT)) {
            if (traced) drda_log(d, module, __LINE__, LOG_ERROR, "%s", no_sql_message);
            drda_post_error(d, "HY007", __LINE__, nullptr);
            return SQL_ERROR;
        }
        // Only the fields that need extended column information trigger the extra describe. That
        // happens when the IRD lacks extended information and no query is open. Its result is not
        // checked: the read then goes on with whatever the IRD holds.
        switch (field) {
        case SQL_DESC_UPDATABLE:
        case SQL_DESC_AUTO_UNIQUE_VALUE:
        case SQL_DESC_TABLE_NAME:
        case SQL_DESC_SCHEMA_NAME:
        case SQL_DESC_CATALOG_NAME:
        case SQL_DESC_BASE_TABLE_NAME:
            if (!d->extended_info && !(facts & STMT_FACT_QUERY_OPEN)) describe_resultset(stmt);
            break;
        default:
            break;
        }
        return SQL_SUCCESS;
    }
    // Any implementation descriptor other than the current IRD is treated as the IPD.
    if (traced) drda_log(d, module, __LINE__, LOG_DETAIL, "describing a IPD descriptor");
    // HY000 is posted here, but the read is not stopped.
    if (!(facts & STMT_FACT_PREPARED_TEXT)) {
        if (traced) drda_log(d, module, __LINE__, LOG_DETAIL, "%s", nothing_message);
        drda_post_error(d, "HY000", __LINE__, "Nothing to describe");
    }
    // Parameters are described only once per statement, since params_described is set by
    // drda_describe_into. SQL_NO_DATA (nothing to describe) and any non-negative result count as
    // success.
    if ((facts & STMT_FACT_PARAM_MARKERS) && !stmt->params_described) {
        int rc = describe_parameters(stmt);
        if (rc != SQL_NO_DATA && rc < 0) {
            drda_post_error(d, "HY000", __LINE__, "Unable to describe parameters for this statement");
            return SQL_ERROR;
        }
    }
    return SQL_SUCCESS;
}
