// Row data: the query data (QRYDTA) of an open cursor becomes decoded rows,
// one row per call, and long values (EXTDTA) are kept for the reply that
// carried them.
//
// The layout of a row comes from the result's column descriptions (set by
// the statement engine from its IRD), not from the FD:OCA descriptors. The
// bytes held are one contiguous block; every field is read through
// bounds-checked readers. A row is decoded whole or not at all: when the
// bytes held end inside it and the query goes on, the decoder says so
// (DRDA_ROW_INCOMPLETE) and leaves the block at the row's start; the caller
// asks the server for the next block, which is appended behind the rest,
// and calls again. A row cut off with nothing more to come is an error, never
// a read past the data.
//
// Ownership and reuse: a statement keeps one RowData for its whole life. The
// block, the decoded row and each value's string buffer keep their capacity
// from row to row and block to block, so steady-state decoding allocates
// nothing; each QRYDTA payload is copied once, from the reply into the block
// (with the few bytes of a row cut at the block's end moved ahead of it).
#pragma once

#include <sql.h>
#include <sqltypes.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "drda/sqlca.h"
#include "drda/types.h"

struct DdmObject;
struct LobHandle;  // a LOB locator handle (the LOB module)

// ---- FD:OCA data type codes --------------------------------------------------

constexpr uint8_t FDOCA_I4 = 0x02;
constexpr uint8_t FDOCA_NI4 = 0x03;
constexpr uint8_t FDOCA_I2 = 0x04;
constexpr uint8_t FDOCA_NI2 = 0x05;
constexpr uint8_t FDOCA_I1 = 0x06;
constexpr uint8_t FDOCA_NI1 = 0x07;
constexpr uint8_t FDOCA_BF8 = 0x0A;
constexpr uint8_t FDOCA_NBF8 = 0x0B;
constexpr uint8_t FDOCA_BF4 = 0x0C;
constexpr uint8_t FDOCA_NBF4 = 0x0D;
constexpr uint8_t FDOCA_FD = 0x0E;
constexpr uint8_t FDOCA_NFD = 0x0F;
constexpr uint8_t FDOCA_I8 = 0x16;
constexpr uint8_t FDOCA_NI8 = 0x17;
constexpr uint8_t FDOCA_BLOB_LOCATOR = 0x18;
constexpr uint8_t FDOCA_NBLOB_LOCATOR = 0x19;
constexpr uint8_t FDOCA_CLOB_LOCATOR = 0x1A;
constexpr uint8_t FDOCA_NCLOB_LOCATOR = 0x1B;
constexpr uint8_t FDOCA_DBCLOB_LOCATOR = 0x1C;
constexpr uint8_t FDOCA_NDBCLOB_LOCATOR = 0x1D;
constexpr uint8_t FDOCA_D = 0x20;
constexpr uint8_t FDOCA_ND = 0x21;
constexpr uint8_t FDOCA_T = 0x22;
constexpr uint8_t FDOCA_NT = 0x23;
constexpr uint8_t FDOCA_TS = 0x24;
constexpr uint8_t FDOCA_NTS = 0x25;
constexpr uint8_t FDOCA_VB = 0x28;
constexpr uint8_t FDOCA_NVB = 0x29;
constexpr uint8_t FDOCA_NVSB = 0x33;
constexpr uint8_t FDOCA_VSB = 0x34;
constexpr uint8_t FDOCA_FCD = 0x36;
constexpr uint8_t FDOCA_NFCD = 0x37;
constexpr uint8_t FDOCA_VDC = 0x38;
constexpr uint8_t FDOCA_NVCD = 0x39;
constexpr uint8_t FDOCA_FCM = 0x3C;
constexpr uint8_t FDOCA_FNCM = 0x3D;
constexpr uint8_t FDOCA_VCM = 0x3E;
constexpr uint8_t FDOCA_NVCM = 0x3F;
constexpr uint8_t FDOCA_NBOOLEAN = 0xBF;  // one byte, 0 or 1
constexpr uint8_t FDOCA_DFP = 0xBA;
constexpr uint8_t FDOCA_NDFP = 0xBB;
constexpr uint8_t FDOCA_XMLSEE = 0xC6;
constexpr uint8_t FDOCA_NXMLSEE = 0xC7;
constexpr uint8_t FDOCA_OB = 0xC8;
constexpr uint8_t FDOCA_NOB = 0xC9;
constexpr uint8_t FDOCA_OCD = 0xCC;
constexpr uint8_t FDOCA_NOCD = 0xCD;
constexpr uint8_t FDOCA_OCM = 0xCE;
constexpr uint8_t FDOCA_NOCM = 0xCF;

// Length fields the driver writes in its own descriptors.
constexpr uint16_t FDOCA_VARIABLE_LENGTH = 0x7FFF;

// FD:OCA triplets of the descriptions the client writes (SQLDTA, OUTOVR)
// and reads (SQLDTARD): their type byte, and the identifiers they name.
constexpr uint8_t FDOCA_TRIPLET_GDA = 0x76;  // a group's field descriptions
constexpr uint8_t FDOCA_TRIPLET_RLO = 0x71;  // a row layout: (identifier, repeat) pairs
constexpr uint8_t FDOCA_TRIPLET_CPT = 0x7F;  // continues the descriptions of the triplet before it
constexpr uint8_t FDOCA_ID_SQLDTAGRP = 0xD0;
constexpr uint8_t FDOCA_ID_SQLCADTA = 0x54;
constexpr uint8_t FDOCA_ID_SQLDHROW = 0xE0;
constexpr uint8_t FDOCA_ID_SQLDTA = 0xE4;
constexpr uint8_t FDOCA_ID_LATE_DATA = 0xF0;
constexpr uint16_t FDOCA_LOB_LENGTH = 0x8008;  // an 8-byte length follows in the data

// Trace name of an FD:OCA type code ("Unknown" for codes not known by name).
const char* fdoca_type_name(int code);

// ---- Values ------------------------------------------------------------------

// How a LOB value is reached.
constexpr int32_t LOB_STORAGE_NONE = 0;
constexpr int32_t LOB_STORAGE_EXTDTA = 2;   // in an extdta_entry (column_value::extdta)
constexpr int32_t LOB_STORAGE_LOCATOR = 3;  // through a server locator (column_value::lob_locator)

// Held type of a DECFLOAT value (no ODBC type of its own).
constexpr int32_t HELD_DECFLOAT = static_cast<int32_t>(DrdaType::Decfloat);

struct DrdaDate {
    int16_t year, month, day;
};
struct DrdaTime {
    int16_t hour, minute, second;
};
struct DrdaTimestamp {
    int16_t year, month, day, hour, minute, second;
    int32_t fraction;      // microseconds (digits 20-25 of the text)
    int32_t fraction_ns;   // nanoseconds, from all fraction digits received (up to 9)
};
// The server's date, time and timestamp texts: "yyyy-mm-dd", "hh.mm.ss" (or
// "hh:mm:ss") and "yyyy-mm-dd-hh.mm.ss.ffffff[fff]" of which `n` characters
// are at hand (a shorter text leaves the rest 0; a non-digit counts as 0).
DrdaDate drda_date_from_text(const unsigned char* t);
DrdaTime drda_time_from_text(const unsigned char* t);
DrdaTimestamp drda_timestamp_from_text(const unsigned char* text, size_t n);
struct DrdaDecfloat {
    unsigned char bytes[16];
    int32_t count;         // 8 (decimal64) or 16 (decimal128)
};

// One long value of the current reply.
struct extdta_entry {
    int64_t length = 0;     // payload bytes
    int64_t offset = 0;     // read offset: 1 when the data starts with a null-indicator byte
    int64_t remaining = 0;  // bytes not yet returned
    int32_t id = 0;         // order of arrival within the reply, from 0
    bool host_order = false;  // UTF-16 data already swapped to host order (DBCLOB)
    extdta_entry* next = nullptr;
    std::vector<unsigned char> data;  // owned copy of the payload
};

// One decoded value (a column of a row, an output parameter, the bookmark).
struct column_value {
    int32_t held_type = 0;  // ODBC SQL type saying how the value is held; 0: nothing stored
    int32_t is_null = 0;
    int32_t length = 0;     // bytes of a held string or binary value
    int32_t remaining = 0;  // piecewise retrieval: bytes not yet returned
    int32_t offset = 0;     // piecewise retrieval: read offset
    int32_t returned = 0;   // set once the value has been returned completely
    uint16_t carry_unit = 0;  // piecewise wide retrieval: the low surrogate still owed (0: none)
    union {
        int32_t i32;
        int64_t i64;
        double f64;
        float f32;
        DrdaDate date;
        DrdaTime time;
        DrdaTimestamp timestamp;
        SQL_NUMERIC_STRUCT numeric;  // sign 1 positive, 0 negative; magnitude little-endian
        DrdaDecfloat decfloat;
    } v{};
    // Held string and binary bytes: the first `length` bytes. The buffer keeps
    // its capacity when the value is reused for the next row.
    std::vector<unsigned char> buffer;
    int32_t lob_storage = LOB_STORAGE_NONE;
    int64_t lob_total = 0;      // total bytes of a LOB value
    int64_t lob_remaining = 0;  // LOB bytes not yet returned
    uint32_t lob_locator = 0;   // LOB_STORAGE_LOCATOR: the server's locator
    int32_t lob_sql_type = 0;   // LOB_STORAGE_LOCATOR: the column's DRDA type
    // LOB_STORAGE_LOCATOR: the open handle of the LOB module once it reads
    // the locator (the module owns and closes it; reset only forgets it).
    LobHandle* lob_handle = nullptr;
    extdta_entry* extdta = nullptr;    // LOB_STORAGE_EXTDTA: the entry this value took (not owned)

    const unsigned char* data() const { return buffer.empty() ? nullptr : buffer.data(); }
};

// One decoded row: column i (1-based) is columns[i - 1]; the bookmark (IRD
// record 0's value) is held beside them.
struct fetched_row {
    int32_t column_count = 0;
    std::vector<column_value> columns;  // size() >= column_count; slots are reused
    column_value bookmark;               // held type SQL_BIGINT, the row number

    // Column `n` (1-based; 0 = the bookmark), or null when out of range.
    column_value* column(int32_t n) {
        if (n == 0) return &bookmark;
        return n >= 1 && n <= column_count ? &columns[static_cast<size_t>(n - 1)] : nullptr;
    }
};

// The query data of the current result set: the bytes not yet decoded, in
// one block.
struct query_data_block {
    bool active = false;             // a result set's data is held (cleared by drda_free_query_data)
    std::vector<unsigned char> data; // the held bytes; capacity reused
    int32_t size = 0;
    int32_t position = 0;
    int64_t row_number = 0;          // number of the next decoded row
    fetched_row current_row;         // the row last decoded (valid while has_row)
    bool has_row = false;
    bool end_of_data = false;        // the end-of-data SQLCA (SQLCODE 100) has been read

    // Bytes not yet decoded.
    bool has_unread() const { return position < size; }
    size_t unread() const { return position < size ? static_cast<size_t>(size - position) : 0; }
};

// How one column of a row is laid out: its DRDA type (odd when nullable),
// its declared length, precision, scale and CCSID, as the server described
// it.
struct RowColumn {
    int32_t type = 0;
    int32_t length = 0;
    int32_t precision = 0;
    int32_t scale = 0;
    int32_t ccsid = 0;
    uint8_t decoder = 0xFF;  // the type's decoder, looked up once by drda_prepare_row_layout
};

// The row data state of one statement.
struct RowData {
    query_data_block block;
    std::vector<RowColumn> layout;        // the columns of the current result (drda_prepare_row_layout)
    extdta_entry* extdta_list = nullptr;  // newest first
    int32_t extdta_next_id = 0;           // id of the next stored EXTDTA
    int32_t extdta_next_use = 0;          // id the next LOB placeholder takes
    extdta_entry* extdta_retired = nullptr;  // entries of an earlier reply still linked from the current row
    // The SQLCA of the row last decoded, when it had one (has_row_sqlca):
    // a warning, or the error that took the row's place. Kept here so that
    // rows without one cost nothing.
    SqlcaRecord row_sqlca;
    bool has_row_sqlca = false;
    // Flags owned by the execution state and read here (null reads as 0):
    const int32_t* query_ended = nullptr;   // the server ended the query (ENDQRYRM / ENDUOWRM)
    const int32_t* locator_mode = nullptr;  // LOB columns arrive as 4-byte locators (OUTOVR sent)
    // Closes the locator handle of a value when its row is left (set by the
    // owner of the LOB module; null: handles are only forgotten).
    void (*close_lob)(LobHandle* handle) = nullptr;

    RowData() = default;
    RowData(const RowData&) = delete;
    RowData& operator=(const RowData&) = delete;
    ~RowData();
};

// ---- Interfaces ----------------------------------------------------------------
//
// `owner` is the handle diagnostics and traces go to (the statement).

// Makes rows->layout, filled in by the caller with one entry per column of
// the result, ready for decoding: each column's decoder is looked up here,
// once per result. A result with no column holds no rows: the data calls
// below refuse it.
void drda_prepare_row_layout(RowData* rows);

// The first QRYDTA of a result set: drops any earlier block and row, then
// holds a copy of the payload with read position 0 and `row_number` as the
// number of its first row. Requires a layout (HY000 "unexpected empty result
// set"). Returns 0 or -1 with a diagnostic.
int drda_decode_data(void* owner, RowData* rows, const DdmObject* qrydta, int64_t row_number);

// Every later QRYDTA (continuations, further QRYDTA objects of one reply).
// No byte is ever lost: the payload goes behind the bytes not yet decoded.
// `row_number` 0 goes on numbering from the previous block; another value is
// the number of the payload's first row (a scrolling continuation, after
// drda_discard_unread). Without a held block it acts as drda_decode_data.
// Returns 0 or -1.
int drda_append_data(void* owner, RowData* rows, const DdmObject* qrydta, int64_t row_number);

// The same two from raw payload bytes (a QRYDTA object's data).
int drda_decode_data_bytes(void* owner, RowData* rows, const unsigned char* data, size_t length,
                           int64_t row_number);
int drda_append_data_bytes(void* owner, RowData* rows, const unsigned char* data, size_t length,
                           int64_t row_number);

// A scrolling reposition makes the unread rows stale: drops the unread bytes
// (the block stays active). Call before storing the blocks of a repositioned
// fetch.
void drda_discard_unread(RowData* rows);

// Whether a result set's data is held (a block exists).
inline bool drda_has_query_data(const RowData* rows) { return rows && rows->block.active; }

// Closing the result set (or a new execution): releases the current row and
// the block. Buffers keep their capacity.
void drda_free_query_data(RowData* rows);

// Start of a reply: the EXTDTA list is emptied and both counters set to 0.
// Entries that the current row still links to stay alive until that row is
// released.
void drda_clear_extdta(RowData* rows);

// Stores one EXTDTA object (id = extdta_next_id++, pushed at the head).
// Returns 0 or -1 (HY001 "failed allocating lob buffer").
int drda_decode_extdata(void* owner, RowData* rows, const DdmObject* extdta);
int drda_decode_extdata_bytes(void* owner, RowData* rows, const unsigned char* data, size_t length);

// What drda_fetch_row_from_data returns besides 0, 1, 100 and -1.
constexpr int DRDA_ROW_INCOMPLETE = 2;

// Decodes the next row into rows->block.current_row. Returns
//   0   a row;
//   1   a row whose SQLCA is a warning (in rows->row_sqlca, for the caller to post);
//   100 no more rows;
//   -1  an error: posted, or the row's SQLCA with a negative SQLCODE in
//       rows->row_sqlca (has_row_sqlca set; for the caller to post);
//   DRDA_ROW_INCOMPLETE  the bytes held end before the next row does and the
//       query goes on: append the next block and call again.
// `more_may_come` false: no block will be appended (a positioned rowset
// comes whole), so bytes that end inside a row are an error.
int drda_fetch_row_from_data(void* owner, RowData* rows, bool more_may_come = true);

// The row last decoded, or null.
inline fetched_row* drda_current_row(RowData* rows) {
    return rows && rows->block.active && rows->block.has_row ? &rows->block.current_row : nullptr;
}

// Resets a value for reuse; keeps the buffer's capacity.
void column_value_reset(column_value* value);

// Everything released (statement free).
void drda_release_row_data(RowData* rows);
