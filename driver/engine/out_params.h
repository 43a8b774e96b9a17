// Output parameters: the SQLDTARD that answers the execution of a statement
// with INPUT_OUTPUT or OUTPUT parameters (a CALL, or "? = CALL" for a
// function's return value) becomes a value held in each parameter's IPD
// record and, converted, in the application's bound buffers.
//
// The SQLDTARD holds its own FD:OCA description (FDODSC) and one row of
// values (FDODTA); long values (CLOB, BLOB) follow as EXTDTA objects of the
// same reply, which reply processing has stored before the SQLDTARD is read.
// Every length is checked against the bytes present: a value cut short is
// refused, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/exec.h"

struct DrdaStatement;
struct column_value;

// Whether a parameter of the current statement (the statement's markers
// within the APD) is bound for output: its APD or IPD record says
// SQL_PARAM_INPUT_OUTPUT or SQL_PARAM_OUTPUT. The execution then asks the
// server for the output values (OUTEXP).
bool drda_has_output_params(const DrdaStatement* stmt);

// drda_decode_sqldtard (declared in exec.h) decodes into the parameter-set
// row the statement's param_set_index names: reply processing sets it to the
// row a reply belongs to (each row of a parameter array has its own
// SQLDTARD) while the SQLDTARD is decoded. Returns 0, 1 (a warning or a
// truncation was posted) or -1 (posted).

// Decodes the FD:OCA descriptions of an FDODSC into `fields`, one per
// parameter: the SQLDTAGRP triplet and the continuation triplets that carry
// the descriptions beyond its 84. Returns 0 or -1 (HY000 posted).
int drda_decode_fdodsc(DrdaStatement* stmt, const unsigned char* data, size_t length, std::vector<ParamField>* fields);

// Decodes one FDODTA row: the SQLCA, the data group indicator and a
// null indicator and value per parameter, each output value into its IPD
// record and the bound buffers of the current parameter-set row; input
// parameters are left as they are. `fields` are the FDODSC's descriptions.
// Returns 0, 1 (warning), 100 (the SQLCA says no data) or -1 (posted).
int drda_extract_into_parameters(DrdaStatement* stmt, const std::vector<ParamField>& fields,
                                 const unsigned char* data, size_t length);

// Decodes one non-null output value of FD:OCA type `field` from the `length`
// bytes at `data` into *value (a LOB takes the reply's next EXTDTA entry and
// moves its bytes into the value). Returns the bytes consumed, or -1
// (posted).
int64_t drda_get_output_param_value(DrdaStatement* stmt, const unsigned char* data, size_t length,
                                    const ParamField& field, column_value* value);
