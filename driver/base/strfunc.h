// Text values: counted UTF-16 text used for every string inside the driver,
// with conversions to and from narrow application text, UTF-8, wide text and
// EBCDIC, plus the byte-order helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>


constexpr int32_t TEXT_NTS = -3;  // same value as SQL_NTS

struct TextValue {
    uint16_t* units;   // may be null when length is 0
    int32_t length;    // number of code units, no terminating zero unit
    int32_t borrowed;  // non-zero: units belong to someone else
};

// Construction. Every constructor returns a new owned value, or null when
// memory is exhausted (or where noted).
TextValue* text_new(int32_t n);
TextValue* text_adopt(uint16_t* units, int32_t n);  // units from malloc
TextValue* text_from_wide(const uint16_t* units, int32_t n);
TextValue* text_from_utf8(const char* s);
TextValue* text_from_utf8_n(const char* s, int32_t nbytes);
TextValue* text_from_latin1(const char* bytes, int32_t n);
TextValue* text_dup(const TextValue* v);
TextValue* text_sub(const TextValue* v, int32_t start, int32_t count);
bool text_append(TextValue* v, const TextValue* other);  // false when memory runs out
TextValue* text_printf(const char* format, ...);
void text_free(TextValue* v);

// Queries.
int32_t text_length(const TextValue* v);
int32_t text_utf8_length(const TextValue* v);
bool text_equal(const TextValue* a, const TextValue* b);
int text_keyword_compare(const TextValue* v, const char* keyword);
int32_t text_find_unbraced(const TextValue* v, int32_t start, uint16_t ch);
// Splits at the first unbraced ch; both outputs are new values (null on
// memory exhaustion). Returns false when memory runs out.
bool text_split_unbraced(const TextValue* v, uint16_t ch, TextValue** before, TextValue** after);

// Conversions out.
char* text_to_utf8(const TextValue* v);          // malloc'ed, free with free()
// The same as a string: empty for null; throws std::bad_alloc when memory
// runs out (the entry frame turns that into HY001).
std::string text_utf8(const TextValue* v);
char* text_to_fixed(const TextValue* v, int32_t width);  // malloc'ed
int utf8_put_unit(uint16_t unit, unsigned char* out);    // 1..3 bytes
// Decodes one character from at most `avail` bytes into one or two units.
// Returns the bytes consumed (at least 1 when avail > 0) and sets *nunits.
int utf8_get_char(const unsigned char* bytes, int32_t avail, uint16_t out[2], int* nunits);
int32_t utf8_char_count(const char* bytes, int32_t n);  // in UTF-16 units

// Copies a value to an application's narrow buffer in UTF-8: returns the
// value's length in characters; *truncated is set when it did not fit.
// Never writes more than buffer_length bytes, and never splits a character.
int32_t text_copy_out_narrow(const TextValue* v, char* out, int32_t buffer_length, bool* truncated);
// Same for a wide buffer whose length counts 16-bit units.
int32_t text_copy_out_wide(const TextValue* v, uint16_t* out, int32_t buffer_units, bool* truncated);

// EBCDIC and byte helpers.
void to_ebcdic(unsigned char* buf, size_t n);
void from_ebcdic(unsigned char* buf, size_t n);
unsigned char* ebcdic_copy(const char* s, size_t* out_len);  // malloc'ed
extern const unsigned char ascii_to_ebcdic_table[256];
extern const unsigned char ebcdic_to_ascii_table[256];
void reverse_bytes(void* buf, size_t n);
void swap_unit_bytes(uint16_t* units, size_t n);
