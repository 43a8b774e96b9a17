// Statement request flows and their execution state: the command chains that
// prepare, describe, execute and open statements, the reading of their
// replies (with asynchronous polling and the query-timeout loop), the
// outcome rules for the SQLCAs, the procedure result set list and the
// close of a query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drda/query_data.h"
#include "engine/describe.h"

struct DrdaConnection;
struct DrdaStatement;
struct DdmChain;
struct DdmObject;
struct DdmParam;
struct TextValue;

// Engine phases: which flow waits for its reply while an asynchronous call
// is outstanding.
constexpr int32_t PHASE_NONE = 0;
constexpr int32_t PHASE_PREPARE_AND_EXECUTE = 1;
constexpr int32_t PHASE_EXECUTE_STMT = 2;
constexpr int32_t PHASE_PREPARE_AND_EXECUTE_RS = 3;
constexpr int32_t PHASE_EXECUTE_RS = 4;
constexpr int32_t PHASE_EXECUTE_IM = 5;

// Data-at-execution resume selectors.
constexpr int32_t DAE_PREPARE_AND_EXECUTE = 0;  // also execute_stmt
constexpr int32_t DAE_PREPARE_AND_EXECUTE_RS = 1;
constexpr int32_t DAE_EXECUTE_STMT_SIMPLE = 2;
constexpr int32_t DAE_EXECUTE_RS = 3;

constexpr int32_t QUERY_BLOCK_SIZE = 32767;
constexpr int MAX_SQLCAS = 10;

// A procedure result set received and not yet made current.
struct ResultSetEntry {
    DdmObject* opnqryrm = nullptr;    // owned copy
    DdmObject* sqlcinrd = nullptr;    // owned copy
    unsigned char pkgnamcsn[256] = {};
    int32_t pkgnamcsn_len = 0;
    std::vector<std::vector<unsigned char>> qrydta;  // its QRYDTA payloads of the same reply, in order
    int32_t ended = 0;                  // an ENDQRYRM for it arrived in the same reply

    ResultSetEntry() = default;
    ResultSetEntry(const ResultSetEntry&) = delete;
    ResultSetEntry& operator=(const ResultSetEntry&) = delete;
    ~ResultSetEntry();
};

// The parameter data of one parameter-set row while it is encoded: the
// field descriptions and values so far, the values that go as EXTDTA, and
// where a data-at-execution parameter stopped the encoding.
struct ParamField {
    uint8_t type;     // FD:OCA type
    uint16_t length;  // FD:OCA length (precision and scale for packed decimals)
};
struct SqldtaBuild {
    std::vector<ParamField> fields;
    std::string data;                 // the FDODTA bytes so far
    std::vector<std::string> lobs;    // LOB-form values, parameter order
    int32_t next = 0;                 // next parameter (0-based, within the statement)
    // Data at execution: the awaited parameter (-1 when none) and what
    // SQLPutData has collected for it.
    int32_t awaited = -1;
    int32_t exchange_state = 0;       // 0 token not returned, 1 returned, 2 receiving pieces
    void* token = nullptr;
    std::string collected;
    bool collected_null = false;
    void reset() {
        fields.clear();
        data.clear();
        lobs.clear();
        next = 0;
        awaited = -1;
        exchange_state = 0;
        token = nullptr;
        collected.clear();
        collected_null = false;
    }
};

// The rows of a parameter array sent in one chain: the correlation id of
// the first row's EXCSQLSTT (each row sent has the next one), the
// parameter-set index of each row sent (ignored rows are not sent), and
// what the reply said of them.
struct ParamRows {
    int32_t first_correlation = 0;
    std::vector<int32_t> rows;        // empty when no array is in flight
    int32_t failed = 0;               // rows the server refused
};

// Execution state of a statement (allocated on first use, see drda_state).
struct StatementState {
    int32_t executed = 0;
    int32_t prepared_on_server = 0;
    // The open request carried the autocommit commit (a read-only query):
    // its ENDUOWRM ends the unit of work, not the held cursor.
    int32_t committed_with_open = 0;
    int32_t described = 0;
    int32_t catalog_kind = 0;          // 1 catalog call, 2 type information, else 0
    int32_t visible_columns = 0;
    // Set by each catalog call, read only while catalog_kind is 1: the
    // SQL_API_ id of the call, and the result columns (bit n - 1 for column
    // n) whose type codes the fetch turns into ODBC ones.
    int32_t catalog_function = 0;
    uint32_t type_code_columns = 0;
    int32_t param_set_index = 0;
    int32_t query_ended = 0;
    unsigned char qryinsid[8] = {};
    int64_t row_count = 0;
    int32_t row_count_valid = 0;
    int32_t api_phase = 0;             // which flow SQLExecute/SQLMoreResults resume
    int32_t engine_phase = PHASE_NONE;
    int32_t last_api = 0;

    // Data at execution: where a flow stopped.
    int32_t dae_selector = -1;
    DdmChain* saved_chain = nullptr;
    DdmObject* saved_command = nullptr;
    int32_t saved_correlation = 0;
    int32_t saved_row = 0;

    // Scroll state (cursor continuation).
    int64_t drda_row_number = 0;
    int64_t current_row = 0;
    int64_t last_row_number = 0;
    int64_t cur_rowset_start = 0;
    int32_t before_start = 1;
    int32_t after_end = 0;
    int32_t continued = 0;
    int32_t locator_mode = 0;

    // Procedure result sets.
    ResultSetEntry* pending = nullptr;           // OPNQRYRM seen, SQLCINRD not yet
    std::vector<ResultSetEntry*> result_sets;    // owned, in arrival order
    std::vector<unsigned char> pkgsnlst;         // PKGSNLST of the last RSLSETRM
    int32_t result_set_index = 0;

    // The statement timeout last sent to the server for this statement.
    int32_t timeout_sent = 0;

    // Query data and long data of the current result.
    RowData rows;

    // Parameter data.
    SqldtaBuild sqldta;
    ParamRows param_rows;

    StatementState() = default;
    StatementState(const StatementState&) = delete;
    StatementState& operator=(const StatementState&) = delete;
    ~StatementState();
};

// The statement's execution state, created when missing; null when memory
// runs out (nothing posted).
StatementState* drda_state(DrdaStatement* stmt);
// Frees the execution state (statement release).
void drda_release_stmt_state(DrdaStatement* stmt);
// drda_close_stmt: closes an open query (CLSQRY) and releases the pending
// procedure result sets. ODBC result.
int drda_close_query(DrdaStatement* stmt);

// The rows of a forward-only query reached the end-of-data SQLCA: the
// server has closed the query itself (every OPNQRY asks for implicit close).
// Marks the query ended and, under autocommit, commits its unit of work.
// False when that commit failed (posted on the statement).
bool drda_query_closed_by_server(DrdaStatement* stmt);

// Puts a statement's scroll position back before the first row.
void drda_reset_scroll(StatementState* st);

// Clears the flags of a new statement text (SQLPrepare, SQLExecDirect,
// SQLMoreResults): executed, prepared on server, described, parameters
// described, catalog kind, visible columns, the use-active flag and the
// parameter-set index; the IRD records are released.
void drda_reset_execution(DrdaStatement* stmt);


// ---- Engine flows: 0, 1, 100, 2 (still executing), 99 (need data), -1 ----

int prepare_rs(DrdaStatement* stmt, const TextValue* text);                                  // A
int prepare_stmt(DrdaStatement* stmt);                                                       // A, SELECT only
int prepare_and_execute_rs(DrdaStatement* stmt, const TextValue* text, int restart, int op); // B
int execute_rs(DrdaStatement* stmt, int restart, int op);                                    // C
int prepare_and_execute(DrdaStatement* stmt, const TextValue* text, int restart, int op);    // D
int execute_stmt(DrdaStatement* stmt, int restart, int op);                                  // E
int execute_im(DrdaStatement* stmt, const TextValue* text, int restart, int op);             // F
int execute_stmt_simple(DrdaStatement* stmt);                                                // G
int describe_parameters(DrdaStatement* stmt);                                                // H
int describe_resultset(DrdaStatement* stmt);                                                 // I
// J: runs a catalog procedure call. `sqldta`/`sqldta_len` are the argument
// data built by the metadata argument encoder (null/0 without arguments).
int drda_execute_metadata(DrdaStatement* stmt, const char* call_text, const unsigned char* sqldta,
                          size_t sqldta_len);
// L is drda_close_stmt (handles.h) through drda_close_query.

// CLSQRY for a query instance. 0, 1 or -1.
int close_query(DrdaStatement* stmt, const unsigned char qryinsid[8]);

// ---- Parameter data and output parameters (the parameter module) -----------

// Builds the SQLDTA object of the current parameter row into *sqldta (its
// correlation and DSS type are set by the caller). 0, 99 (need data: a
// data-at-execution parameter) or -1 (posted).
int drda_create_sqldta(DrdaStatement* stmt, DdmObject** sqldta, int restart);
// Decodes the output parameter values of a CALL (SQLDTARD) into the IPD
// records. 0, 1 (a value was truncated) or -1 (posted).
int drda_decode_sqldtard(DrdaStatement* stmt, const DdmObject* sqldtard);

// ---- The reply walker --------------------------------------------------------

// What a flow does with a reply message it does not handle itself.
enum class UnknownReply {
    Stop,   // HY000 `unknown_text`, processing stops
    Trace,  // traced as "other command", otherwise ignored
};

// How a flow reads its reply. The reply messages and objects every flow
// treats alike are handled by the walker (table in drda_reply.cpp); a flow
// names its texts and handles its own objects first.
struct ReplyRules {
    const char* flow;                     // trace name
    const char* syntax_text;              // SYNTAXRM diagnostic
    const char* error_text;               // SQLERRRM diagnostic
    bool abnormal_end_closes_query;       // ABNUOWRM also ends the statement's query
    UnknownReply unknown_message;         // a reply message the flow does not know
    const char* unknown_text;             // its diagnostic when it stops the walk
    bool unknown_object_stops;            // a data object the flow does not know: HY000 "unexpected command"
};

// One walk over a reply chain.
struct ReplyWalk {
    const ReplyRules& rules;
    void* handle;                  // where diagnostics go (the statement, or the connection)
    DrdaStatement* stmt;           // null for a connection's own reply (commit, rollback)
    DrdaConnection* conn;
    SqlcaRecord cas[MAX_SQLCAS];   // the SQLCAs collected, in order
    int n = 0;
    bool error = false;            // a reply reported an error (posted)
    bool stop = false;             // processing stopped on a fatal reply (posted)
    uint16_t previous = 0;         // codepoint of the object before the current one
    bool abnormal_end = false;     // an ABNUOWRM came
    bool work_kept = false;        // ... and its SQLCA says the transaction goes on
    // The flow's own handling, tried first: true when the object is taken
    // care of (the flow sets error or stop as it sees fit).
    bool (*own)(ReplyWalk& w, DdmObject* o, void* context) = nullptr;
    void* context = nullptr;

    ReplyWalk(const ReplyRules& r, void* h, DrdaStatement* s, DrdaConnection* c)
        : rules(r), handle(h), stmt(s), conn(c) {}
    // Decodes and keeps an SQLCARD (beyond MAX_SQLCAS they are dropped).
    bool collect_sqlcard(const DdmObject* o);
};

// Walks every object of the reply in order until one stops the walk.
// Returns false when it stopped.
bool drda_walk_reply(ReplyWalk& w, const DdmChain* reply);

// The payload of a data object (its single parameter), or null.
const DdmParam* drda_reply_payload(const DdmObject* o);
// The payload of a QRYDTA; null (HY000 posted, the walk stopped) when it has
// none.
const DdmParam* qrydta_payload(ReplyWalk& w, const DdmObject* o);

// ---- Reply processing -----------------------------------------------------

// Interprets the reply chain of an execution flow and frees it. SQLCAs are
// collected into `sqlcas` (at most MAX_SQLCAS; *count is their number).
// Returns 0, or -1 when processing stopped on a fatal reply (posted).
int drda_process_response(DrdaStatement* stmt, DdmChain* reply, SqlcaRecord* sqlcas, int* count,
                          int* attributes_changed, int* error, int* warning);
// Applies the attributes of an OPNQRYRM to the statement's own query.
// Returns 0 or -1 (posted); *changed is set when a cursor attribute changed.
int apply_opnqryrm(DrdaStatement* stmt, const DdmObject* opnqryrm, int* changed);
int extract_resultset_open(DrdaStatement* stmt, const DdmObject* opnqryrm, int index);
int extract_next_resultset(DrdaStatement* stmt);
// Frees the result set list; the last entry's query is closed at the server.
int release_resultsets(DrdaStatement* stmt);

// SQLSTATE "02000" with a non-negative SQLCODE: no data (DB2 servers say
// SQLCODE 100, Derby +10000).
bool drda_sqlca_is_nodata(const SqlcaRecord& ca);

// The SQLCA outcome rules. `flows_a_to_f` enables the 01504 rule. Returns
// -1 on an error (posted); sets *nodata when a "02000" SQLCA was seen and
// *warning when a warning was posted.
int apply_sqlca_rules(DrdaStatement* stmt, const SqlcaRecord* sqlcas, int count, bool flows_a_to_f, bool* nodata,
                      bool* warning);

// The connection's wchar_default_c flag (set by the MSysConf query).
bool drda_wchar_default_c(const DrdaConnection* conn);
void drda_set_wchar_default_c(const DrdaConnection* conn);
// Facts for the descriptor layer (STMT_FACT_* of descriptor.h).
int drda_stmt_facts(const DrdaStatement* stmt);

// ---- Immediate texts of the connection ---------------------------------------

// The statement that sets an ODBC isolation level (SQL_TXN_*) on Derby:
// "SET CURRENT ISOLATION = UR|CS|RS|RR"; null for any other value.
const char* drda_isolation_sql(int32_t level);

// Runs one text with EXCSQLIMM on a statement of the connection's own,
// allocated and freed here (autocommit chains its commit as for any
// statement). The statement's diagnostics are moved to the connection.
// SQL_SUCCESS, SQL_SUCCESS_WITH_INFO or SQL_ERROR.
int drda_execute_immediate(DrdaConnection* conn, const char* text);

// Sets the isolation level of the session at the server. Derby commits the
// open transaction when it does so: on success the unit of work is closed
// and the level is stored as the connection's attribute; a refusal leaves
// the unit-of-work state as it was. Diagnostics go to the connection.
int drda_set_isolation(DrdaConnection* conn, int32_t level);
