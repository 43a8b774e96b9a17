// Type information: SQLGetTypeInfo is answered without asking the server.
// The driver keeps the Derby server's types as constant rows, encodes the
// requested ones in the server's row format (a query data block) and
// installs that block on the statement as a finished query, so the ordinary
// fetch and conversion code returns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DrdaStatement;

constexpr int TYPE_INFO_COLUMN_COUNT = 19;
constexpr int TYPE_INFO_ROW_COUNT = 23;
// Marks a null value in the constant rows (text columns use a null pointer).
constexpr int32_t TYPE_INFO_NULL = INT32_MIN;

// One result column, as a server column description gives it.
struct TypeInfoColumn {
    const char* name_odbc3;
    const char* name_odbc2;
    int32_t server_type;  // DRDA SQL type; odd when nullable
    int32_t length;
    uint16_t ccsid;
};

// One type row. Numbers equal to TYPE_INFO_NULL and null texts are SQL NULL.
struct TypeInfoRow {
    const char* type_name;
    int32_t data_type;
    int32_t column_size;
    const char* literal_prefix;
    const char* literal_suffix;
    const char* create_params;
    int32_t nullable;
    int32_t case_sensitive;
    int32_t searchable;
    int32_t unsigned_attribute;
    int32_t fixed_prec_scale;
    int32_t auto_unique_value;
    const char* local_type_name;
    int32_t minimum_scale;
    int32_t maximum_scale;
    int32_t sql_data_type;
    int32_t sql_datetime_sub;
    int32_t num_prec_radix;
    int32_t interval_precision;
};

extern const TypeInfoColumn type_info_columns[TYPE_INFO_COLUMN_COUNT];
extern const TypeInfoRow type_info_rows[TYPE_INFO_ROW_COUNT];

// What the connected server offers that the oldest Derby releases do not.
struct TypeInfoServer {
    bool boolean = true;      // BOOLEAN (Derby 10.7 on)
    bool nanoseconds = true;  // TIMESTAMP with nine fraction digits (10.6.1 on), else six
};

// The server of a connection, by its release.
TypeInfoServer type_info_server(const DrdaStatement* stmt);

// The rows of a request, as indexes into type_info_rows, in result order
// (by DATA_TYPE, then the closest match first). SQL_ALL_TYPES (0) gives the
// all-types list of the ODBC behaviour (2 or 3); any other value every row
// whose DATA_TYPE equals it (whatever the behaviour), or none. Types the
// server lacks are left out.
std::vector<int> type_info_select(int32_t odbc_behaviour, int32_t data_type, const TypeInfoServer& server = {});

// The COLUMN_SIZE a row reports: LimitVarchar (> 0) replaces it for the
// variable-length character and binary types other than the LOBs; a
// server without nanoseconds has 26-character timestamps.
int32_t type_info_column_size(int index, int32_t limit_varchar, const TypeInfoServer& server = {});

// Appends the encoded rows to `out`: per row a null SQLCA (0xFF), the data
// group byte 0x00 and the nineteen fields in the server's row format.
// May throw std::bad_alloc.
void type_info_encode(const std::vector<int>& rows, int32_t limit_varchar, const TypeInfoServer& server,
                      std::vector<unsigned char>& out);

// Builds the type-information result on `stmt`: the IRD is described with
// the nineteen columns (names by the connection's ODBC behaviour), the
// encoded rows become the statement's query data and the query is marked
// ended, so that fetching never asks the server for more. An open query of
// the statement is closed first. Returns 0, or -1 with a diagnostic posted
// (HY001 when memory runs out).
int drda_build_type_info(DrdaStatement* stmt, int32_t data_type);
