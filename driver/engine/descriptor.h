// Descriptor records: the type rules that derive a record's dependent fields
// from its type, the consistency check, the C and SQL type sets, and the
// record storage of a descriptor (records 1..count; record 0 is the bookmark
// record held in the descriptor itself).
#pragma once

#include <cstdint>

#include "engine/handles.h"

// How a descriptor is used at the moment, as the set calls classify it.
enum DescKind : int32_t {
    DESC_KIND_IRD = 0,           // the current IRD of its statement
    DESC_KIND_IPD = 1,           // any other implementation descriptor
    DESC_KIND_ARD = 2,           // the current ARD of its statement
    DESC_KIND_APD = 3,           // any other application descriptor with a statement
    DESC_KIND_UNASSOCIATED = 4,  // an explicit descriptor no statement has taken
};
DescKind desc_kind(const DrdaDescriptor* d);

// Record access: 0 is the bookmark record, 1..count the records; anything
// else (negative, beyond the count) yields null.
DescRecord* desc_record(DrdaDescriptor* d, int32_t rec);

// Record storage (declared in handles.h as well):
//   desc_record_init(r)      a fresh record: all 0/null, parameter type 1, unnamed 1
//   desc_record_bookmark(r)  the variable bookmark template (record 0)
//   desc_record_free(r)      frees texts and row value state, clears the three pointers
//   grow_records(d, n)       makes records 1..n exist (count becomes n when it was
//                            smaller; records between are fresh); false on memory
//                            exhaustion or n beyond DESC_MAX_RECORDS, nothing changed then
//   shrink_records(d, n)     frees records beyond n; count becomes n when it was larger
constexpr int32_t DESC_MAX_RECORDS = 32767;  // SQL_DESC_COUNT is a 16-bit value

// tds_update_desc_type modes.
constexpr int DESC_MODE_FROM_CONCISE = 0;   // interval code from the concise type, then defaults
constexpr int DESC_MODE_FROM_INTERVAL = 1;  // concise type from the interval code, then defaults
constexpr int DESC_MODE_DEFAULTS = 2;       // defaults only

// Derives the dependent fields of a record from its concise type. `length` is
// the length used by the character types. Returns 0, or -1 after posting a
// diagnostic on `handle` (HY021 for a bad interval code, HY003 for an unknown
// type).
int tds_update_desc_type(void* handle, DescRecord* r, int mode, int64_t length);

// Consistency check of a record: 0, or -1 after posting HY021 on `handle`.
int check_record(void* handle, const DescRecord* r);

// The C type used for SQL_C_DEFAULT given a column's SQL type.
int32_t default_c_type(int32_t sql_type, bool numeric_as_char, bool wide_as_char);

bool is_valid_c_type(int32_t type);
bool is_valid_sql_type(int32_t type);

// Facts about a statement that the descriptor calls need and that belong to
// the statement engine. Each hook is optional (weak): when the engine does not
// provide it, the descriptor layer answers from the descriptors alone (an IRD
// is described when it is populated).
enum : int {
    STMT_FACT_DESCRIBED = 1,      // a result description exists (described or executed)
    STMT_FACT_PREPARED_TEXT = 2,  // the statement has a prepared SQL text
    STMT_FACT_CATALOG = 4,        // the result comes from a catalog or type-information call
    STMT_FACT_PARAM_MARKERS = 8,  // the prepared text has parameter markers
    STMT_FACT_QUERY_OPEN = 16,    // a query is open
};
int drda_stmt_facts(const DrdaStatement* stmt);
// Obtains the extended column information (DSCSQLSTT); ODBC result.
int describe_resultset(DrdaStatement* stmt);
// Obtains the parameter description; ODBC result (100 when there is nothing).
int describe_parameters(DrdaStatement* stmt);
// The connection's wchar_default_c flag.
bool drda_wchar_default_c(const DrdaConnection* conn);

// The statement facts with the fallback described above.
int stmt_facts(const DrdaStatement* stmt);

// Makes sure an implementation descriptor has something to read before
// SQLGetDescField/SQLGetDescRec read it (describing the result or the
// parameters when needed). `field` is the identifier about to be read, 0 for
// a whole record. `module` and the two messages name the calling function in
// trace lines. Returns SQL_SUCCESS or SQL_ERROR (diagnostics posted).
int desc_populate(DrdaDescriptor* d, int field, const char* module, const char* no_sql_message,
                  const char* nothing_message);
