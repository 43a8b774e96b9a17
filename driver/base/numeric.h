// Exact decimal values: the ODBC numeric structure (SQL_NUMERIC_STRUCT),
// decimal text, decimal-string arithmetic, and DECFLOAT (IEEE 754-2008
// decimal64 / decimal128, densely packed decimal) decoding.
//
// A numeric structure holds precision, scale (negative: trailing zeros),
// sign (1 positive, 0 negative) and an unsigned 128-bit magnitude, least
// significant byte first; its value is magnitude * 10^-scale.
//
// Nothing here allocates; nothing depends on the C locale.
#pragma once

#include <sql.h>
#include <sqltypes.h>

#include <cstddef>
#include <cstdint>

constexpr int NUMERIC_OK = 0;
constexpr int NUMERIC_TRUNCATED = 1;   // text cut to fit / fraction would be dropped
constexpr int NUMERIC_INVALID = -1;    // not a decimal number
constexpr int NUMERIC_OVERFLOW = -2;   // magnitude beyond 2^128 - 1

// Decimal text of 2^i, i = 0..127, and of 2^128 - 1.
const char* decimal_power_of_two(int i);
extern const char* const DECIMAL_MAX_128;  // "340282366920938463463374607431768211455"

// Room for any rendered numeric structure: 39 digits, sign, point, up to 128
// zeros of a scale, terminator.
constexpr size_t NUMERIC_TEXT_MAX = 176;

// Text to numeric. The text is optional spaces, an optional sign, digits
// with at most one point, optional trailing spaces. The point is removed and
// the scale increased by the number of digits after it, so the value is the
// text's value * 10^-scale. Returns 0, -2 when the digits exceed 2^128 - 1,
// -1 when the text is not a number (the structure is then zero).
int numeric_from_text(const char* text, SQL_NUMERIC_STRUCT* out, int precision, int scale);
// The same on a counted text (no terminator needed).
int numeric_from_chars(const char* text, size_t length, SQL_NUMERIC_STRUCT* out, int precision, int scale);

// Numeric to text into buf (size bytes, terminated when size > 0); *length
// (may be null) receives the full text's length. Returns 0, or 1 when the
// text was cut to size - 1 characters.
//  - numeric_to_text_param: trailing fraction zeros (and a bare point) trimmed ("1.50" -> "1.5", "1.0" -> "1").
//  - numeric_to_text: as above, then the fraction padded to exactly `scale` digits (retrieval).
// A zero magnitude never carries a minus sign.
int numeric_to_text_param(const SQL_NUMERIC_STRUCT* value, char* buf, size_t size, size_t* length);
int numeric_to_text(const SQL_NUMERIC_STRUCT* value, char* buf, size_t size, size_t* length);

// Integers to numeric: value * 10^scale (value / 10^-scale for a negative
// scale, truncated toward zero). Returns 0, or -2 when the scaled value
// exceeds the magnitude.
int numeric_from_int32(int32_t value, SQL_NUMERIC_STRUCT* out, int precision, int scale);
int numeric_from_int64(int64_t value, SQL_NUMERIC_STRUCT* out, int precision, int scale);

// Double to numeric: scaled by 10^scale and rounded to an integer (to
// nearest, ties to even, as "%.0f"). Returns 0; 1 when a negative scale would
// drop a non-zero part (nothing stored); -2 on overflow or for NaN/infinity.
int numeric_from_double(double value, SQL_NUMERIC_STRUCT* out, int precision, int scale);

// Appends a point when needed and zeros so that `text` (room bytes) has at
// least `scale` fraction digits; never removes digits. Returns 0, or -1 when
// the room is too small (text unchanged).
int decimal_pad_fraction(char* text, size_t room, int scale);

// Decimal-string arithmetic on unsigned decimal strings (digits with at most
// one point). The result replaces the first argument (room bytes); leading
// zeros of the integer part are removed. Return 0, or -1 for a malformed
// operand, a result that does not fit, or (subtract) a negative result.
int decimal_add(char* accumulator, size_t room, const char* addend);
int decimal_subtract(char* minuend, size_t room, const char* subtrahend);
// -1, 0, 1. Integer parts by length then digits, fractions padded with zeros;
// a leading '-' is honoured (-0 equals 0).
int decimal_compare(const char* a, const char* b);

// Copies text to dest (size bytes). *length (may be null) gets the full
// text's length. Returns 0, or 1 when the text was cut to size - 1
// characters and terminated (nothing is written when size is 0).
int copy_text(char* dest, size_t size, size_t* length, const char* text);

// DECFLOAT (count 8: decimal64, 16: decimal128, big-endian bytes as received).
// Text: "NaN", "Infinity" / "-Infinity", or the value in plain or scientific
// form. Writes at most DECFLOAT_TEXT_MAX bytes including the terminator and
// returns the text length (0 for an unsupported count, buf then "").
constexpr size_t DECFLOAT_TEXT_MAX = 64;
int decfloat_to_text(const unsigned char* bytes, int count, char* buf);
// Nearest double (correctly rounded from the decimal value); NaN for NaN,
// +/-infinity for the infinities.
double decfloat_to_double(const unsigned char* bytes, int count);

// Packed decimal (precision p: p/2 + 1 bytes, sign in the last low nibble)
// to numeric with scale `scale`. Returns 0, -1 for a bad sign nibble, -3 for
// a digit nibble above 9, -2 when the digits exceed the magnitude (out
// untouched on failure).
int numeric_from_packed(const unsigned char* packed, int precision, int scale, SQL_NUMERIC_STRUCT* out);
