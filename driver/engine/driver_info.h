// Driver information (SQLGetInfo) and the supported-function list
// (SQLGetFunctions).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/strfunc.h"

struct DrdaConnection;

// Number of 16-bit words of the SQL_API_ODBC3_ALL_FUNCTIONS and
// SQL_API_ALL_FUNCTIONS answers.
constexpr int FUNCTIONS_ODBC3_WORDS = 250;
constexpr int FUNCTIONS_ODBC2_WORDS = 100;

// The body of SQLGetInfo / SQLGetInfoW. The information type is compared as a
// signed 16-bit value. Numbers are written as 16 or 32 bits; strings in UTF-8
// (narrow, lengths in bytes) or UTF-16 (wide, lengths in bytes). Returns an
// ODBC return code with diagnostics posted on the connection.
int drda_get_info(DrdaConnection* conn, uint16_t info_type, void* value, int16_t buffer_length,
                  int16_t* string_length, bool wide);

// SQL_DBMS_VER: "major.minor.fix.build" from the server release when its
// major number is above 0, else a copy of the version text (null when absent
// or when memory runs out). A new value owned by the caller.
TextValue* driver_info_dbms_version(const DrdaConnection* conn);

// The ODBC function identifiers the driver reports as supported, in the
// driver's order (one identifier appears twice).
extern const uint16_t supported_functions[];
extern const size_t supported_functions_count;

bool driver_function_supported(uint16_t id);
// True when the function's entry point is part of this build.
bool driver_function_linked(uint16_t id);
// SQL_API_ODBC3_ALL_FUNCTIONS: bit (id % 16) of word (id / 16).
void driver_functions_odbc3(uint16_t words[FUNCTIONS_ODBC3_WORDS]);
// SQL_API_ALL_FUNCTIONS: word id is 1 for every supported id below 100.
void driver_functions_odbc2(uint16_t words[FUNCTIONS_ODBC2_WORDS]);

// The body of SQLGetFunctions: the ODBC 3 bitmap, the ODBC 2 array or one
// function's answer in *supported (HY009 when it is null). ODBC return code.
int drda_get_functions(DrdaConnection* conn, uint16_t function_id, uint16_t* supported);
