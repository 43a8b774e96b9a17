// The four handle records handed to the Driver Manager. Every record starts
// with the same header, so any entry point can tell from its first word what
// kind of record it holds.
#pragma once

#include <cstdint>

#include "engine/attributes.h"
#include "base/report.h"
#include "base/strfunc.h"
#include "base/threads.h"
#include "drda/logon.h"
#include "drda/session.h"
#include "engine/section.h"
#include "engine/sql_text.h"
#include "engine/settings.h"

constexpr int32_t DRDA_ENVIRONMENT_HANDLE = 23124;  // 0x5A54
constexpr int32_t DRDA_CONNECTION_HANDLE = 23125;   // 0x5A55
constexpr int32_t DRDA_STATEMENT_HANDLE = 23126;    // 0x5A56
constexpr int32_t DRDA_DESCRIPTOR_HANDLE = 23127;   // 0x5A57

struct DiagRecord;
struct DrdaEnvironment;
struct DrdaConnection;
struct DrdaStatement;
struct DrdaDescriptor;


// One descriptor record (record 0 is the bookmark record).
struct DescRecord {
    int32_t server_type;
    int32_t concise_type;
    int32_t type;
    int32_t bound_type;
    int32_t parameter_type;
    int32_t server_length;
    int32_t is_unsigned;
    int32_t updatable;
    int32_t auto_unique;
    int32_t case_sensitive;
    int32_t nullable;
    int32_t searchable;
    TextValue* name;
    int32_t unnamed;
    TextValue* base_table_name;
    TextValue* table_name;
    TextValue* schema_name;
    TextValue* catalog_name;
    TextValue* literal_prefix;
    TextValue* literal_suffix;
    TextValue* type_name;
    TextValue* local_type_name;
    int32_t datetime_interval_code;
    int32_t rowver;
    int32_t ccsid;
    int64_t display_size;
    int64_t length;
    int64_t octet_length;
    int32_t precision;
    int32_t scale;
    int32_t datetime_interval_precision;
    int32_t fixed_prec_scale;
    int32_t num_prec_radix;
    void* value_state;        // decoded row value state, owned by the record
    void* indicator_ptr;
    void* octet_length_ptr;
    void* data_ptr;
};

struct DrdaEnvironment {
    HandleHeader hdr;
    int32_t odbc_version;     // SQL_ATTR_ODBC_VERSION, 2 after allocation
    int32_t output_nts;       // SQL_ATTR_OUTPUT_NTS
    int32_t connection_pooling;
    int32_t cp_match;
    DrdaConnection* connections;
    TlsContext* tls_context;  // TLS client context shared by the connections; null when it could not be made
    DrdaLock log_lock;
    DrdaLock api_lock;
    DrdaLock child_lock;
};

constexpr int LOG_PATH_SIZE = 200;  // at most 199 characters

struct DrdaConnection {
    HandleHeader hdr;
    DrdaSession session;      // the connection to the server (socket, buffers, server facts)
    int32_t odbc_behaviour;   // 2 or 3
    int32_t sbutf8;           // narrow input is UTF-8 when set
    int32_t default_bind_type;
    HandleHeader* children;   // statements and descriptors
    DrdaLock child_lock;
    DrdaLock api_lock;
    char log_path[LOG_PATH_SIZE];
    DrdaStatement* lob_stmts[6];
    ConnSettings settings;    // DSN values and connection-string keywords
    ConnAttrs attrs;          // connection attributes
    StmtAttrs stmt_defaults;  // statement attribute defaults for new statements
    int32_t stmt_timeout_sent;  // the server's statement timeout last set on this session
    int32_t wchar_default_c;  // SQL_C_DEFAULT of character columns is SQL_C_WCHAR
    int32_t connected;        // logon completed
    int32_t in_unit_of_work;  // a transaction is open at the server
};

struct DrdaDescriptor {
    HandleHeader hdr;
    int32_t count;
    int32_t implicit;
    int32_t application;
    int32_t populated;
    int32_t extended_info;
    int64_t array_size;
    int32_t bind_type;
    void* bind_offset_ptr;
    void* array_status_ptr;
    void* rows_processed_ptr;
    DrdaStatement* stmt;
    DescRecord bookmark;
    DescRecord* records;      // records 1..count at index 0..count-1
    int32_t capacity;
    DrdaLock api_lock;
};

struct DrdaStatement {
    HandleHeader hdr;
    DrdaDescriptor* implicit_ird;
    DrdaDescriptor* implicit_ipd;
    DrdaDescriptor* implicit_ard;
    DrdaDescriptor* implicit_apd;
    DrdaDescriptor* ird;
    DrdaDescriptor* ipd;
    DrdaDescriptor* ard;
    DrdaDescriptor* apd;
    int32_t query_open;
    int32_t query_closed_at_server;
    int32_t stmt_kind;        // kind of the current statement (STMT_SELECT...)
    SqlText sql;              // statement text state
    SectionInfo section_info; // package name and cursor names
    int32_t params_described;
    int32_t section;          // package section number, unique per connection
    TextValue* cursor_name;   // the application's cursor name, null when none
    int32_t async_op;         // SQL_API_ id of an operation in progress, 0 when none
    StmtAttrs attrs;          // statement attributes
    struct StatementState* state;  // execution state (later Parts)
    DrdaLock api_lock;
};

// For the statement calls that never run asynchronously themselves: true,
// with HY010 posted, while an asynchronous call is outstanding on the
// statement.
bool drda_async_refused(DrdaStatement* stmt);  // posts HY010, returns true
inline bool drda_async_pending(DrdaStatement* stmt) { return stmt->async_op != 0 && drda_async_refused(stmt); }

// Navigation: env_of yields the environment of any handle; conn_of the
// connection of a connection, statement or descriptor. Anything else: null.
DrdaEnvironment* env_of(const void* handle);
DrdaConnection* conn_of(const void* handle);
inline int32_t handle_tag(const void* handle) {
    return handle ? static_cast<const HandleHeader*>(handle)->tag : 0;
}

// Allocation and destruction (the statement module).
DrdaEnvironment* drda_alloc_env();
DrdaConnection* drda_alloc_conn(DrdaEnvironment* env, int32_t requested_behaviour);
DrdaStatement* drda_alloc_stmt(DrdaConnection* conn);
DrdaDescriptor* drda_alloc_desc(DrdaConnection* conn, int implicit, int application, DrdaStatement* stmt);
void drda_free_env(DrdaEnvironment* env);
void drda_free_conn(DrdaConnection* conn, bool parent_locked);
void drda_free_stmt(DrdaStatement* stmt, bool parent_locked);
void drda_free_desc(DrdaDescriptor* desc, bool parent_locked);
// The bodies of the handle calls; ODBC return codes. *exit_handle receives
// the handle the call's EXIT trace line goes on when it is not the one the
// call was given: the parent once that one is freed, null when no EXIT line
// is written (an environment freed, a call refused before it began).
//   drda_alloc_handle      SQLAllocHandle and the ODBC 2 allocations: a new
//                          handle of `type` under `input` (null for an
//                          environment) in *output
//   drda_free_handle       SQLFreeHandle and the ODBC 2 frees
//   drda_free_stmt_option  SQLFreeStmt: SQL_CLOSE, SQL_DROP, SQL_UNBIND,
//                          SQL_RESET_PARAMS
int drda_alloc_handle(int16_t type, void* input, void** output, int32_t requested_behaviour);
int drda_free_handle(int16_t type, void* handle, void** exit_handle);
int drda_free_stmt_option(DrdaStatement* stmt, uint16_t option, void** exit_handle);
// Closes an open query of the statement at the server (no-op until queries exist).
int drda_close_stmt(DrdaStatement* stmt);
// Sets or clears an explicit application descriptor on a statement.
void drda_set_app_desc(DrdaStatement* stmt, DrdaDescriptor* desc, bool row);

// Narrow text of the application: UTF-8 when the connection's SBUTF8 is
// set, else Latin-1 (null when memory is exhausted).
TextValue* text_from_app_narrow(const DrdaConnection* conn, const char* bytes, int32_t n);

// Descriptor records.
void desc_record_init(DescRecord* r);
void desc_record_bookmark(DescRecord* r);
void desc_record_free(DescRecord* r);
// Frees the value a record holds (value_state: a column_value allocated with
// new, e.g. an output parameter's value) and clears the field.
void drda_release_value_state(DescRecord* record);
bool grow_records(DrdaDescriptor* d, int32_t n);
void shrink_records(DrdaDescriptor* d, int32_t n);
