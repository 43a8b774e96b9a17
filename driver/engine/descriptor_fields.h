// The descriptor calls: setting and reading descriptor fields and records,
// copying a descriptor, and binding result columns into the ARD.
//
// These are the bodies behind the entry frame (handle checked, api lock held,
// diagnostics cleared). Each returns an ODBC return code with its diagnostics
// posted on the descriptor (the statement for SQLBindCol). `wide` selects
// the wide form's texts: UTF-16 instead of UTF-8 or Latin-1 (narrow, per the
// connection's SBUTF8).
#pragma once

#include <cstdint>

struct DrdaDescriptor;
struct DrdaStatement;

// SQLSetDescField: integer fields arrive in `value` itself; a wide
// SQL_DESC_NAME counts `buffer_length` in bytes.
int drda_set_desc_field(DrdaDescriptor* d, int16_t rec_number, int16_t field, void* value, int32_t buffer_length,
                        bool wide);
// SQLGetDescField: an implementation descriptor is described first when it
// has nothing to read yet. Text fields: UTF-8 with the length in characters
// (narrow), or UTF-16 with buffer and length in bytes (wide).
int drda_get_desc_field(DrdaDescriptor* d, int16_t rec_number, int16_t field, void* value, int32_t buffer_length,
                        int32_t* string_length, bool wide);
// SQLSetDescRec. `string_length` and `indicator` are the application's
// SQLLEN buffers.
int drda_set_desc_rec(DrdaDescriptor* d, int16_t rec_number, int16_t type, int16_t sub_type, int64_t length,
                      int16_t precision, int16_t scale, void* data, int64_t* string_length, int64_t* indicator);
// SQLGetDescRec: `buffer_length` counts bytes (narrow) or characters
// (wide); the name's length is returned in characters.
int drda_get_desc_rec(DrdaDescriptor* d, int16_t rec_number, void* name, int16_t buffer_length,
                      int16_t* string_length, int16_t* type, int16_t* sub_type, int64_t* length, int16_t* precision,
                      int16_t* scale, int16_t* nullable, bool wide);
// SQLCopyDesc. Takes both descriptors' api locks, in address order so that
// two threads copying in opposite directions cannot deadlock, and clears
// the target's diagnostics once both are held. A failure leaves the target
// as it was.
int drda_copy_desc(DrdaDescriptor* src, DrdaDescriptor* dst);
// SQLBindCol: binds column `column` (0: the bookmark) to the application's
// buffer and indicator (an SQLLEN buffer), or unbinds it when both are
// null. A failed binding leaves the column unbound.
int drda_bind_col(DrdaStatement* stmt, int column, int16_t target_type, void* value, int64_t buffer_length,
                  int64_t* indicator);
