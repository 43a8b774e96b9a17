// SQL text processing: one scan over the application's UTF-16 text that trims
// it, drops leading line comments, collapses white space, splits it into
// statements, counts parameter markers, collects the initial verb and finds
// the ODBC escape clauses, which are then rewritten into Derby SQL.
//
// Characters above 127 are never interpreted: they are copied unchanged, so a
// surrogate pair always survives as it came.

#include "engine/sql_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sql.h>

#include "engine/handles.h"
#include "engine/diagnostics.h"
#include "engine/section.h"

#define DRDA_MODULE "drda_sql"

namespace {

using Units = std::vector<uint16_t>;

constexpr size_t VERB_SIZE = 64;

bool is_space(uint16_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

uint16_t upper_ascii(uint16_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint16_t>(c - 32) : c; }
uint16_t lower_ascii(uint16_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint16_t>(c + 32) : c; }

// Case-insensitive comparison of `n` units with an ASCII keyword; a unit above
// 127 never matches.
bool match_ci(const uint16_t* t, const char* kw, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (t[i] > 127 || upper_ascii(t[i]) != upper_ascii(static_cast<unsigned char>(kw[i]))) return false;
    }
    return true;
}

void append_ascii(Units& out, const char* s) {
    while (*s) out.push_back(static_cast<unsigned char>(*s++));
}

void append_units(Units& out, const uint16_t* p, size_t n) { out.insert(out.end(), p, p + n); }

// A statement boundary: where the next statement starts in the output (in the
// scanned text, and after the escape rewrite) and the markers before it.
struct Boundary {
    size_t scan_pos;
    size_t pos;
    int32_t markers;
};

struct Escape {
    size_t start;  // position of the opening brace in the scanned text
    size_t end;    // position of the closing brace
};

struct Scan {
    Units out;
    char verb[VERB_SIZE] = {};
    int32_t markers = 0;
    bool escape_seen = false;
    std::vector<Escape> escapes;  // completed, in the order of their closing braces
    std::vector<Boundary> bounds;
};

// Copies a comment that stays in the text: a line comment up to (not
// including) its line break, or a bracketed comment (nesting like the
// server's) up to its closing mark or the end of the text. Its quotes,
// question marks, braces and semicolons mean nothing.
size_t copy_comment(const uint16_t* s, size_t i, size_t end, Units& out) {
    if (s[i] == '-') {
        while (i < end && s[i] != '\r' && s[i] != '\n') out.push_back(s[i++]);
        return i;
    }
    int depth = 0;
    while (i < end) {
        if (s[i] == '/' && i + 1 < end && s[i + 1] == '*') {
            ++depth;
            out.push_back(s[i++]);
            out.push_back(s[i++]);
        } else if (s[i] == '*' && i + 1 < end && s[i + 1] == '/') {
            out.push_back(s[i++]);
            out.push_back(s[i++]);
            if (--depth == 0) break;
        } else {
            out.push_back(s[i++]);
        }
    }
    return i;
}

// The scan proper over s[begin, end) (already trimmed).
void scan_text(const uint16_t* s, size_t begin, size_t end, Scan& r) {
    bool in_dq = false, in_sq = false, routine_body = false, verb_open = true, prev_space = false;
    bool verb_sep = false;
    size_t vlen = 0;
    size_t stmt_start = 0;  // output position where the current statement starts
    std::vector<size_t> open_escapes;
    r.out.reserve(end - begin + 16);

    // Feeds one character to the verb collector.
    auto collect_verb = [&](uint16_t c) {
        if (!verb_open) return;
        if (vlen >= VERB_SIZE - 1) {
            verb_open = false;
        } else if (c > 127) {
            verb_open = false;
        } else if (!is_space(c)) {
            r.verb[vlen++] = static_cast<char>(c);
        } else if (vlen == 0) {
            // White space before the first word (after a dropped comment).
        } else if (!verb_sep) {
            r.verb[vlen++] = static_cast<char>(c);
            verb_sep = true;
        } else {
            verb_open = false;
            r.verb[vlen] = '\0';
            const char* routines[] = {"CREATE PROCEDURE", "CREATE TRIGGER", "CREATE FUNCTION"};
            for (const char* kw : routines) {
                if (std::strlen(kw) == vlen) {
                    bool same = true;
                    for (size_t k = 0; k < vlen && same; ++k)
                        same = upper_ascii(static_cast<unsigned char>(r.verb[k])) == static_cast<unsigned char>(kw[k]);
                    if (same) routine_body = true;
                }
            }
        }
    };

    size_t i = begin;
    while (i < end) {
        uint16_t c = s[i];
        bool quoted = in_dq || in_sq;
        if (c == '"' || c == '\'') {
            bool& mine = (c == '"') ? in_dq : in_sq;
            bool other = (c == '"') ? in_sq : in_dq;
            if (!other) {
                if (!mine) {
                    mine = true;
                } else if (i + 1 < end && s[i + 1] == c) {
                    r.out.push_back(c);  // doubled quote: stays inside
                    ++i;
                } else {
                    mine = false;
                }
            }
            r.out.push_back(c);
            ++i;
            prev_space = false;
            continue;
        }
        if (c == '-' && !quoted && i + 1 < end && s[i + 1] == '-') {
            if (verb_open) {
                // A comment before the first two words: dropped with its line
                // breaks. Where it separated two tokens a space takes its place.
                while (i < end && s[i] != '\r' && s[i] != '\n') ++i;
                while (i < end && (s[i] == '\r' || s[i] == '\n')) ++i;
                if (r.out.size() > stmt_start && !is_space(r.out.back())) {
                    r.out.push_back(' ');
                    collect_verb(' ');
                }
                // White space after it joins the run before it.
                prev_space = true;
            } else {
                i = copy_comment(s, i, end, r.out);
                prev_space = false;
            }
            continue;
        }
        if (c == '/' && !quoted && i + 1 < end && s[i + 1] == '*') {
            i = copy_comment(s, i, end, r.out);
            prev_space = false;
            continue;
        }
        prev_space = prev_space && is_space(c);
        switch (c) {
        case ';':
            if (quoted || routine_body) {
                r.out.push_back(c);
                ++i;
            } else {
                ++i;
                while (i < end && (s[i] > 127 || s[i] < 32 || s[i] == 127 || is_space(s[i]))) ++i;
                r.bounds.push_back({r.out.size(), r.out.size(), r.markers});
                stmt_start = r.out.size();
            }
            continue;
        case '?':
            r.out.push_back(c);
            if (!quoted) ++r.markers;
            ++i;
            continue;
        case '{':
            if (!quoted) {
                r.escape_seen = true;
                open_escapes.push_back(r.out.size());
            }
            r.out.push_back(c);
            ++i;
            continue;
        case '}':
            if (!quoted && r.escape_seen && !open_escapes.empty()) {
                r.escapes.push_back({open_escapes.back(), r.out.size()});
                open_escapes.pop_back();
            }
            r.out.push_back(c);
            ++i;
            continue;
        default:
            break;
        }
        ++i;
        if (!quoted && is_space(c)) {
            if (prev_space) continue;  // runs of white space keep their first character
            prev_space = true;
        }
        r.out.push_back(c);
        collect_verb(c);
    }
    r.verb[vlen] = '\0';
}

// ---- Escape clauses -----------------------------------------------------------
//
// Derby's own parser takes the JDBC escapes {d}, {t}, {ts}, {oj}, {escape}
// and a set of {fn} functions as they are written, with the result types the
// ODBC functions have (a date escape is a DATE, not a string). Those go to the
// server unchanged. The other ODBC functions are rewritten into Derby SQL where
// an equivalent exists that names each argument once, so that parameter
// markers keep their number and position.

// Functions whose {fn} form Derby evaluates itself. (Its LENGTH escape leaves
// out trailing blanks, as ODBC's LENGTH does; its plain LENGTH does not.)
const char* const server_functions[] = {
    // string
    "CONCAT", "LCASE", "LENGTH", "LOCATE", "LTRIM", "RTRIM", "UCASE",
    // numeric
    "ABS", "ACOS", "ASIN", "ATAN", "ATAN2", "CEILING", "COS", "COT", "DEGREES", "EXP", "FLOOR", "LOG", "LOG10", "MOD",
    "RADIANS", "SIGN", "SIN", "SQRT", "TAN",
    // time and date
    "HOUR", "MINUTE", "MONTH", "YEAR", "TIMESTAMPADD", "TIMESTAMPDIFF",
};

// Day of the week, 1 for Sunday. Derby counts days between two timestamps
// on its own time zone's clock, so the day is taken at noon: a daylight-saving
// hour never moves it to a neighbouring day. 0001-01-09 is a Sunday in the
// server's calendar (Julian before October 1582), so the count is never
// negative. The argument goes through a CAST, which also takes a parameter
// marker (the server's date functions do not).
#define DAY_OF_WEEK                                                                                            \
    "MOD({fn TIMESTAMPDIFF(SQL_TSI_DAY, TIMESTAMP('0001-01-09 00:00:00'), TIMESTAMP(CAST(% AS DATE), '12:00:00'))}" \
    ", 7) + 1"

// Functions rewritten from a template; % stands for the argument text.
struct FunctionTemplate {
    const char* name;
    const char* text;
};

const FunctionTemplate function_templates[] = {
    {"SUBSTRING", "SUBSTR(%)"},
    {"CHAR", "CHR(%)"},
    {"CHAR_LENGTH", "LENGTH(%)"},
    {"CHARACTER_LENGTH", "LENGTH(%)"},
    {"IFNULL", "COALESCE(%)"},
    {"DAYOFMONTH", "DAY(%)"},
    {"QUARTER", "((MONTH(CAST(% AS DATE)) + 2) / 3)"},
    // Derby's SECOND of a timestamp carries the fraction as a DOUBLE.
    {"SECOND", "CAST({fn SECOND(%)} AS INTEGER)"},
    {"DAYOFWEEK", "CAST(" DAY_OF_WEEK " AS INTEGER)"},
    {"DAYNAME",
     "RTRIM(CASE " DAY_OF_WEEK " WHEN 1 THEN 'Sunday' WHEN 2 THEN 'Monday' WHEN 3 THEN 'Tuesday' WHEN 4 THEN "
     "'Wednesday' WHEN 5 THEN 'Thursday' WHEN 6 THEN 'Friday' WHEN 7 THEN 'Saturday' END)"},
    {"MONTHNAME",
     "RTRIM(CASE MONTH(CAST(% AS DATE)) WHEN 1 THEN 'January' WHEN 2 THEN 'February' WHEN 3 THEN 'March' "
     "WHEN 4 THEN 'April' WHEN 5 THEN 'May' WHEN 6 THEN 'June' WHEN 7 THEN 'July' WHEN 8 THEN 'August' "
     "WHEN 9 THEN 'September' WHEN 10 THEN 'October' WHEN 11 THEN 'November' WHEN 12 THEN 'December' END)"},
};

#undef DAY_OF_WEEK

// Functions that take no arguments (a precision given to CURRENT_TIME or
// CURRENT_TIMESTAMP is not kept: the server has one precision).
const FunctionTemplate constant_functions[] = {
    {"PI", " 3.1415926535897931e0"},
    {"CURDATE", "CURRENT DATE"},
    {"CURTIME", "CURRENT TIME"},
    {"NOW", "CURRENT TIMESTAMP"},
    {"CURRENT_DATE", "CURRENT_DATE"},
    {"CURRENT_TIME", "CURRENT_TIME"},
    {"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
    {"DATABASE", "SYSCS_UTIL.SYSCS_GET_DATABASE_NAME()"},
    {"USER", "USER"},
};

// CONVERT(value, type): the Derby expression for each target type, in the
// order in which the type names are searched for (SQL_TIMESTAMP before
// SQL_TIME, which is part of it). The national types have no Derby
// counterpart of their own: they convert as the plain ones do. A null
// template has no equivalent (Derby has no fixed-length binary of an
// implied length). The server's CHAR function fails inside on a bare
// parameter marker (and ends the session), so a marker is cast instead.
const FunctionTemplate convert_types[] = {
    {"SQL_CHAR", "CHAR(%)"},
    {"SQL_VARCHAR", "CAST(% AS VARCHAR(32672))"},
    {"SQL_LONGVARCHAR", "CAST(% AS CLOB)"},
    {"SQL_WCHAR", "CHAR(%)"},
    {"SQL_WVARCHAR", "CAST(% AS VARCHAR(32672))"},
    {"SQL_WLONGVARCHAR", "CAST(% AS CLOB)"},
    {"SQL_INTEGER", "CAST(% AS INTEGER)"},
    {"SQL_BIGINT", "CAST(% AS BIGINT)"},
    {"SQL_SMALLINT", "CAST(% AS SMALLINT)"},
    {"SQL_TINYINT", "CAST(% AS SMALLINT)"},
    {"SQL_DECIMAL", "CAST(% AS DECIMAL(31,6))"},
    {"SQL_NUMERIC", "CAST(% AS DECIMAL(31,6))"},
    {"SQL_DOUBLE", "DOUBLE(%)"},
    {"SQL_FLOAT", "DOUBLE(%)"},
    {"SQL_REAL", "CAST(DOUBLE(%) AS REAL)"},
    {"SQL_BIT", "CAST(% AS BOOLEAN)"},
    {"SQL_BINARY", nullptr},
    {"SQL_VARBINARY", "CAST(% AS VARCHAR(32672) FOR BIT DATA)"},
    {"SQL_LONGVARBINARY", "CAST(% AS BLOB)"},
    {"SQL_TIMESTAMP", "CAST(% AS TIMESTAMP)"},
    {"SQL_TIME", "CAST(% AS TIME)"},
    {"SQL_DATE", "CAST(% AS DATE)"},
    {"SQL_TYPE_TIMESTAMP", "CAST(% AS TIMESTAMP)"},
    {"SQL_TYPE_TIME", "CAST(% AS TIME)"},
    {"SQL_TYPE_DATE", "CAST(% AS DATE)"},
};

// Writes `tmpl` with every % replaced by a[0..na).
void append_template(Units& r, const char* tmpl, const uint16_t* a, size_t na) {
    for (const char* c = tmpl; *c; ++c) {
        if (*c == '%') append_units(r, a, na);
        else r.push_back(static_cast<unsigned char>(*c));
    }
}

// [b, e) without the white space at either end.
void trim_range(const uint16_t* s, size_t& b, size_t& e) {
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
}

bool is_word_char(uint16_t c) {
    return c > 127 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '#' || c == '@';
}

// Position of the keyword `kw` standing as a word of its own in s[0..n),
// outside quotes and parentheses; n when there is none.
size_t find_keyword(const uint16_t* s, size_t n, const char* kw) {
    const size_t len = std::strlen(kw);
    int depth = 0;
    uint16_t quote = 0;
    for (size_t i = 0; i < n; ++i) {
        uint16_t c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && i + len <= n && (i == 0 || !is_word_char(s[i - 1])) && match_ci(s + i, kw, len) &&
                   (i + len == n || !is_word_char(s[i + len]))) {
            return i;
        }
    }
    return n;
}

// POSITION(a IN b) as LOCATE(a, b). False when there is no IN.
bool rewrite_position(const uint16_t* a, size_t na, Units& r) {
    size_t in = find_keyword(a, na, "IN");
    if (in == na) return false;
    size_t b1 = 0, e1 = in, b2 = in + 2, e2 = na;
    trim_range(a, b1, e1);
    trim_range(a, b2, e2);
    if (b1 == e1 || b2 == e2) return false;
    append_ascii(r, "LOCATE(");
    append_units(r, a + b1, e1 - b1);
    append_ascii(r, ", ");
    append_units(r, a + b2, e2 - b2);
    r.push_back(')');
    return true;
}

// EXTRACT(field FROM source) as the server's function of that field. False
// when the arguments have another form.
bool rewrite_extract(const uint16_t* a, size_t na, Units& r) {
    static const char* const fields[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    size_t b = 0, e = na;
    trim_range(a, b, e);
    size_t w = b;
    while (w < e && is_word_char(a[w])) ++w;
    const char* field = nullptr;
    for (const char* f : fields) {
        if (std::strlen(f) == w - b && match_ci(a + b, f, w - b)) field = f;
    }
    if (!field) return false;
    size_t from = find_keyword(a + w, e - w, "FROM");
    if (from == e - w) return false;
    size_t sb = w, se = w + from;
    trim_range(a, sb, se);
    if (sb != se) return false;  // something between the field and FROM
    size_t src_b = w + from + 4, src_e = e;
    trim_range(a, src_b, src_e);
    if (src_b == src_e) return false;
    append_ascii(r, field);
    r.push_back('(');
    append_units(r, a + src_b, src_e - src_b);
    r.push_back(')');
    return true;
}

// {fn name(arguments)}: t[0..n) is the whole clause, n >= 4.
void rewrite_function(const uint16_t* t, size_t n, Units& r) {
    size_t last = n - 1;  // the closing brace
    size_t p = 4;         // "{fn" and the separator after it
    while (p < last && t[p] == ' ') ++p;
    Units name;
    std::string key;  // ASCII form of the name for the lookup
    while (p < last && !is_space(t[p]) && t[p] != '(') {
        uint16_t u = upper_ascii(t[p++]);
        name.push_back(u);
        key.push_back(u < 128 ? static_cast<char>(u) : '\x01');
    }
    size_t q = p;
    while (q < last && is_space(t[q])) ++q;
    const uint16_t* args = nullptr;
    size_t nargs = 0;
    if (q < last && t[q] == '(') {
        size_t a = q + 1;
        size_t close = last;
        for (size_t k = last; k > a; --k) {
            if (t[k - 1] == ')') {
                close = k - 1;
                break;
            }
        }
        if (close != last) {
            args = t + a;
            nargs = close - a;
        }
    }
    auto with_args = [&](const uint16_t* a, size_t na) {
        if (na == 0) return;
        r.push_back('(');
        append_units(r, a, na);
        r.push_back(')');
    };
    for (const char* f : server_functions) {
        if (key == f) {
            append_ascii(r, "{fn ");
            append_units(r, name.data(), name.size());
            r.push_back('(');
            append_units(r, args, nargs);
            append_ascii(r, ")}");
            return;
        }
    }
    for (const FunctionTemplate& f : function_templates) {
        if (key == f.name) {
            append_template(r, f.text, args, nargs);
            return;
        }
    }
    for (const FunctionTemplate& f : constant_functions) {
        if (key == f.name) {
            append_ascii(r, f.text);
            return;
        }
    }
    if (key == "RAND") {
        // The server's RAND needs its seed; without one RANDOM() is the call.
        if (nargs == 0) {
            append_ascii(r, "RANDOM()");
        } else {
            append_ascii(r, "RAND");
            with_args(args, nargs);
        }
        return;
    }
    if (key == "POSITION" && rewrite_position(args, nargs, r)) return;
    if (key == "EXTRACT" && rewrite_extract(args, nargs, r)) return;
    if (key == "CONVERT") {
        size_t comma = nargs;
        for (size_t k = nargs; k > 0; --k) {
            if (args[k - 1] == ',') {
                comma = k - 1;
                break;
            }
        }
        if (comma == nargs) {
            append_ascii(r, "VARCHAR");
            with_args(args, nargs);
            return;
        }
        std::string type;
        for (size_t k = comma + 1; k < nargs; ++k) {
            uint16_t u = upper_ascii(args[k]);
            type.push_back(u < 128 ? static_cast<char>(u) : '\x01');
        }
        size_t vb = 0, ve = comma;
        trim_range(args, vb, ve);
        for (const FunctionTemplate& ct : convert_types) {
            if (type.find(ct.name) != std::string::npos) {
                if (!ct.text) break;
                const char* tmpl = ct.text;
                if (ve - vb == 1 && args[vb] == '?' && std::strcmp(tmpl, "CHAR(%)") == 0)
                    tmpl = "CAST(% AS CHAR(254))";
                append_template(r, tmpl, args + vb, ve - vb);
                return;
            }
        }
        append_ascii(r, "CONVERT");
        with_args(args, comma);
        return;
    }
    append_units(r, name.data(), name.size());
    with_args(args, nargs);
}

void rewrite_escape(const uint16_t* t, size_t n, Units& r) {
    if (n < 3 || t[0] != '{' || t[n - 1] != '}') {
        append_units(r, t, n);
        return;
    }
    // ODBC allows blanks between the brace and the escape's keyword.
    size_t blanks = 1;
    while (blanks < n - 1 && is_space(t[blanks])) ++blanks;
    if (blanks > 1 && blanks < n - 1) {
        Units tight;
        tight.push_back('{');
        tight.insert(tight.end(), t + blanks, t + n);
        if (tight.size() >= 3) {
            rewrite_escape(tight.data(), tight.size(), r);
            return;
        }
    }
    size_t last = n - 1;
    switch (lower_ascii(t[1])) {
    case 'c':
        if (n > 5 && match_ci(t + 2, "all", 3)) {
            append_ascii(r, "CALL ");
            append_units(r, t + 5, last - 5);
            return;
        }
        break;
    case '?': {
        // {? = call f(...)}: Derby's "? = CALL f(...)", the return value
        // being the first parameter.
        size_t i = 2;
        while (i < last && is_space(t[i])) ++i;
        if (i < last && t[i] == '=') {
            ++i;
            while (i < last && is_space(t[i])) ++i;
            if (last - i > 4 && match_ci(t + i, "call", 4) && is_space(t[i + 4])) {
                append_ascii(r, "? = CALL ");
                append_units(r, t + i + 5, last - i - 5);
                return;
            }
        }
        break;
    }
    case 'f':
        if (n > 3 && lower_ascii(t[2]) == 'n') {
            rewrite_function(t, n, r);
            return;
        }
        break;
    default:
        break;
    }
    // {d ...}, {t ...}, {ts ...}, {oj ...}, {escape ...} and anything unknown
    // go to the server as written.
    append_units(r, t, n);
}

// Whether the clause opening at `start` can be rewritten at all: others (such
// as {oj ...} and the date and time literals) stay as written and need no
// buffer of their own.
bool rewritable(const Units& out, size_t start) {
    size_t k = start + 1;
    while (k < out.size() && is_space(out[k])) ++k;
    if (k >= out.size()) return false;
    switch (lower_ascii(out[k])) {
    case 'c': case '?': case 'f': return true;
    default: return false;
    }
}

// Rewrites every completed escape of the scan, innermost first, and moves the
// statement boundaries with the text. Completed escapes nest properly, so one
// walk with a stack of pending clauses does it in a single pass. A boundary
// that fell inside a clause moves to the end of the rewritten clause.
void rewrite_escapes(const void* trace_handle, Scan& r) {
    std::vector<Escape> by_start = r.escapes;
    std::sort(by_start.begin(), by_start.end(), [](const Escape& a, const Escape& b) { return a.start < b.start; });
    std::vector<Units> frames(1);
    frames[0].reserve(r.out.size() + 16);
    size_t si = 0, ei = 0, bi = 0;
    std::vector<size_t> pending;
    size_t n = r.out.size();
    for (size_t i = 0; i <= n; ++i) {
        while (bi < r.bounds.size() && r.bounds[bi].scan_pos == i) {
            if (frames.size() == 1) r.bounds[bi].pos = frames[0].size();
            else pending.push_back(bi);
            ++bi;
        }
        if (i == n) break;
        if (si < by_start.size() && by_start[si].start == i) {
            if (rewritable(r.out, i)) frames.emplace_back();
            ++si;
        }
        frames.back().push_back(r.out[i]);
        if (ei < r.escapes.size() && r.escapes[ei].end == i && !rewritable(r.out, r.escapes[ei].start)) {
            ++ei;
        } else if (ei < r.escapes.size() && r.escapes[ei].end == i) {
            DRDA_TRACE(trace_handle, LOG_CONTINUE, "escape boundary (%d,%d)", static_cast<int>(r.escapes[ei].start),
                       static_cast<int>(r.escapes[ei].end));
            Units clause = std::move(frames.back());
            frames.pop_back();
            rewrite_escape(clause.data(), clause.size(), frames.back());
            ++ei;
            if (frames.size() == 1) {
                for (size_t b : pending) r.bounds[b].pos = frames[0].size();
                pending.clear();
            }
        }
    }
    r.out = std::move(frames[0]);
}

// Statement kind from the head of a statement's text: leading white space,
// braces and question marks are skipped (so ?=CALL and {?=call stay call
// returns), then up to five characters are classified.
int32_t classify_head(const uint16_t* p, size_t n) {
    size_t i = 0;
    while (i < n && (is_space(p[i]) || p[i] == '{' || p[i] == '?')) ++i;
    char verb[6] = {};
    size_t k = 0;
    // "? = CALL": blanks may stand around the equals sign.
    if (i < n && p[i] == '=') {
        verb[k++] = '=';
        ++i;
        while (i < n && is_space(p[i])) ++i;
    }
    for (; k < 5 && i < n; ++k, ++i) {
        uint16_t u = p[i];
        verb[k] = u < 128 ? static_cast<char>(u) : '\x01';
    }
    return drda_classify_verb(verb);
}

// A new text value of n units (an empty one for none).
TextValue* make_text(const uint16_t* p, size_t n) {
    return n == 0 ? text_new(0) : text_from_wide(p, static_cast<int32_t>(n));
}

// Finds "WHERE CURRENT OF " and swaps the cursor name after it for the
// internal cursor name of the statement that carries it. True when changed.
bool positioned_update(DrdaStatement* stmt, Units& text) {
    static const char pattern[] = "WHERE CURRENT OF ";
    constexpr size_t plen = sizeof(pattern) - 1;
    size_t n = text.size();
    size_t found = n;
    for (size_t i = 0; i + plen <= n; ++i) {
        if (i > 0) {
            uint16_t before = text[i - 1];
            if (!is_space(before) && before != '"' && before != '\'') continue;
        }
        if (match_ci(text.data() + i, pattern, plen)) {
            found = i;
            break;
        }
    }
    if (found == n) return false;
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_search_for_positioned_update: found WHERE CURRENT OF at offset %d",
               static_cast<int>(found));
    size_t start = found + plen;
    while (start < n && is_space(text[start])) ++start;
    size_t stop = start;
    while (stop < n && !is_space(text[stop])) ++stop;
    if (stop == start) return false;
    TextValue name{text.data() + start, static_cast<int32_t>(stop - start), 1};
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_search_for_positioned_update: cursor_name between %d and %d '%S'",
               static_cast<int>(start), static_cast<int>(stop), &name);
    DrdaConnection* conn = conn_of(stmt);
    if (!conn) return false;
    Units internal;
    {
        LockGuard g(&conn->child_lock);
        DrdaStatement* owner = drda_find_stmt_by_cursor_name(conn, &name);
        if (!owner) return false;
        const TextValue* in = drda_internal_cursor_name(owner);
        int32_t len = text_length(in);
        if (len == 0) return false;
        internal.assign(in->units, in->units + len);
        DRDA_TRACE(stmt, LOG_DETAIL, "drda_search_for_positioned_update: internal cursor name '%s'",
                   owner->section_info.internal_cursor_name);
    }
    size_t old_len = stop - start;
    if (internal.size() <= old_len) {
        std::copy(internal.begin(), internal.end(), text.begin() + static_cast<std::ptrdiff_t>(start));
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(start + internal.size()),
                  text.begin() + static_cast<std::ptrdiff_t>(stop), uint16_t(' '));
    } else {
        text.erase(text.begin() + static_cast<std::ptrdiff_t>(start), text.begin() + static_cast<std::ptrdiff_t>(stop));
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(start), internal.begin(), internal.end());
    }
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_search_for_positioned_update: final query %Q", text.data(),
               static_cast<int32_t>(text.size()));
    return true;
}

void free_text_arrays(SqlText* t) {
    std::free(t->stmt_offsets);
    std::free(t->stmt_markers);
    std::free(t->stmt_kinds);
    std::free(t->processed_sql);
    t->stmt_offsets = nullptr;
    t->stmt_markers = nullptr;
    t->stmt_kinds = nullptr;
    t->processed_sql = nullptr;
    t->processed_length = 0;
}

template <class T>
T* copy_array(const T* src, size_t n) {
    T* p = static_cast<T*>(std::malloc((n ? n : 1) * sizeof(T)));
    if (p && n) std::memcpy(p, src, n * sizeof(T));
    return p;
}

// Text of statement i of processed_sql, through the positioned-update rewrite
// for UPDATE and DELETE statements.
TextValue* statement_text(DrdaStatement* stmt, int32_t i, int32_t kind) {
    SqlText& t = stmt->sql;
    size_t from = 0, to = static_cast<size_t>(t.processed_length);
    if (t.stmt_count >= 2) {
        from = static_cast<size_t>(t.stmt_offsets[i]);
        to = static_cast<size_t>(t.stmt_offsets[i + 1]);
    }
    const uint16_t* base = t.processed_sql ? t.processed_sql + from : nullptr;
    if (kind == STMT_DELETE || kind == STMT_UPDATE) {
        Units u(base, base + (to - from));
        positioned_update(stmt, u);
        return make_text(u.data(), u.size());
    }
    return make_text(base, to - from);
}

// Trims the text (white space, then trailing semicolons) and scans it.
void scan_trimmed(const TextValue* text, Scan& r) {
    const uint16_t* s = text ? text->units : nullptr;
    size_t n = static_cast<size_t>(text_length(text));
    size_t begin = 0, end = n;
    while (begin < end && is_space(s[begin])) ++begin;
    while (end > begin && is_space(s[end - 1])) --end;
    while (end > begin && s[end - 1] == ';') --end;
    scan_text(s, begin, end, r);
}

// The text as the server receives it: scanned and with its escapes
// rewritten as for execution; the statements of a multi-statement text are
// joined by "; " (empty ones are left out, as execution leaves them out).
Units native_text(const void* trace_handle, const TextValue* text) {
    Scan r;
    scan_trimmed(text, r);
    if (r.escape_seen && !r.escapes.empty()) rewrite_escapes(trace_handle, r);
    Units out;
    out.reserve(r.out.size() + 2 * r.bounds.size());
    size_t from = 0;
    for (size_t j = 0; j <= r.bounds.size(); ++j) {
        size_t to = j == r.bounds.size() ? r.out.size() : r.bounds[j].pos;
        if (to > from) {
            if (!out.empty()) append_ascii(out, "; ");
            out.insert(out.end(), r.out.begin() + static_cast<std::ptrdiff_t>(from),
                       r.out.begin() + static_cast<std::ptrdiff_t>(to));
        }
        from = std::max(from, to);
    }
    return out;
}

TextValue* process_sql(DrdaStatement* stmt, const TextValue* text) {
    SqlText& st = stmt->sql;
    DRDA_TRACE(stmt, LOG_DETAIL, "at start of drda_process_sql input string '%S'", text);
    free_text_arrays(&st);
    st.stmt_count = 1;
    st.stmt_index = 0;
    st.param_count = 0;
    st.param_offset = 0;

    Scan r;
    scan_trimmed(text, r);

    // Kinds of the statements after the first, from the scanned text (an
    // escaped ?=call is still recognisable there).
    std::vector<int32_t> kinds;
    if (!r.bounds.empty()) {
        for (size_t b = 0; b <= r.bounds.size(); ++b) {
            size_t from = b == 0 ? 0 : r.bounds[b - 1].scan_pos;
            size_t to = b == r.bounds.size() ? r.out.size() : r.bounds[b].scan_pos;
            kinds.push_back(classify_head(r.out.data() + from, to - from));
        }
    }
    if (r.escape_seen && !r.escapes.empty()) {
        DRDA_TRACE(stmt, LOG_CONTINUE, "escape sequences to process");
        rewrite_escapes(stmt, r);
    }
    if (r.out.size() > static_cast<size_t>(INT32_MAX)) {
        drda_post_error(stmt, "HY001", __LINE__, "failed processing SQL");
        return nullptr;
    }
    DRDA_TRACE(stmt, LOG_CONTINUE, "at end of drda_process_sql output string: %T", r.out.data(),
               static_cast<int32_t>(r.out.size()));
    DRDA_TRACE(stmt, LOG_CONTINUE, "initial verb: '%s'", r.verb);

    // Statements left empty (";;", a separator at either end, an escape that
    // rewrote to nothing) are not statements: they are dropped.
    std::vector<int32_t> offsets, markers, stmt_kinds;
    size_t nb = r.bounds.size();
    for (size_t j = 0; j <= nb; ++j) {
        size_t from = j == 0 ? 0 : r.bounds[j - 1].pos;
        size_t to = j == nb ? r.out.size() : r.bounds[j].pos;
        if (to <= from) continue;
        offsets.push_back(static_cast<int32_t>(from));
        markers.push_back(j == 0 ? 0 : r.bounds[j - 1].markers);
        stmt_kinds.push_back(nb ? kinds[j] : STMT_OTHER);
    }
    if (offsets.empty()) {
        offsets.push_back(0);
        markers.push_back(0);
        stmt_kinds.push_back(STMT_OTHER);
    }
    offsets[0] = 0;
    markers[0] = 0;
    offsets.push_back(static_cast<int32_t>(r.out.size()));
    markers.push_back(r.markers);
    int32_t count = static_cast<int32_t>(offsets.size()) - 1;

    st.processed_sql = copy_array(r.out.data(), r.out.size());
    if (!st.processed_sql) {
        drda_post_error(stmt, "HY001", __LINE__, "failed processing SQL");
        return nullptr;
    }
    st.processed_length = static_cast<int32_t>(r.out.size());
    st.stmt_count = count;
    DRDA_TRACE(stmt, LOG_CONTINUE, "param count: %d", static_cast<int>(r.markers));
    DRDA_TRACE(stmt, LOG_CONTINUE, "stmt count: %d", static_cast<int>(count));

    if (count == 1) {
        stmt->stmt_kind = drda_classify_verb(r.verb);
        // "? = CALL" with blanks: the first word alone does not say it.
        if (stmt->stmt_kind == STMT_OTHER) stmt->stmt_kind = classify_head(r.out.data(), r.out.size());
        st.param_count = r.markers;
        st.param_offset = 0;
    } else {
        st.stmt_offsets = copy_array(offsets.data(), offsets.size());
        st.stmt_markers = copy_array(markers.data(), markers.size());
        st.stmt_kinds = copy_array(stmt_kinds.data(), stmt_kinds.size());
        if (!st.stmt_offsets || !st.stmt_markers || !st.stmt_kinds) {
            free_text_arrays(&st);
            st.stmt_count = 1;
            drda_post_error(stmt, "HY001", __LINE__, "failed processing SQL");
            return nullptr;
        }
        for (int32_t k = 1; k < count; ++k) {
            DRDA_TRACE(stmt, LOG_CONTINUE, "stmt boundary: %d, (%d,%d)", static_cast<int>(k),
                       static_cast<int>(offsets[k]), static_cast<int>(markers[k]));
        }
        stmt->stmt_kind = st.stmt_kinds[0];
        st.param_count = st.stmt_markers[1];
        st.param_offset = 0;
    }
    TextValue* result = statement_text(stmt, 0, stmt->stmt_kind);
    if (!result) {
        drda_post_error(stmt, "HY000", __LINE__, "failed processing SQL");
        return nullptr;
    }
    if (count >= 2) {
        DRDA_TRACE(stmt, LOG_CONTINUE, "first query: %T", result->units, result->length);
        DRDA_TRACE(stmt, LOG_CONTINUE, "first query param count: %d", static_cast<int>(st.param_count));
    }
    return result;
}

}  // namespace

int32_t drda_classify_verb(const char* verb) {
    if (!verb) return STMT_OTHER;
    auto starts = [verb](const char* prefix) {
        for (size_t i = 0; prefix[i]; ++i) {
            unsigned char c = static_cast<unsigned char>(verb[i]);
            if (c == 0 || lower_ascii(c) != static_cast<unsigned char>(prefix[i])) return false;
        }
        return true;
    };
    if (starts("sel")) return STMT_SELECT;
    // Derby's VALUES statement is a query as well.
    if (starts("values")) return STMT_SELECT;
    if (starts("set")) return STMT_SET;
    if (starts("d")) return STMT_DELETE;
    if (starts("up")) return STMT_UPDATE;
    if (starts("i")) return STMT_INSERT;
    if (starts("call")) return STMT_CALL;
    if (starts("=call")) return STMT_CALL_RETURN;
    return STMT_OTHER;
}

TextValue* drda_process_escape(const uint16_t* text, int32_t n) {
    try {
        Units r;
        if (text && n > 0) rewrite_escape(text, static_cast<size_t>(n), r);
        return make_text(r.data(), r.size());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

TextValue* drda_process_sql(DrdaStatement* stmt, const TextValue* text) {
    if (!stmt) return nullptr;
    try {
        return process_sql(stmt, text);
    } catch (const std::bad_alloc&) {
        drda_post_error(stmt, "HY001", __LINE__, "failed processing SQL");
        return nullptr;
    }
}

TextValue* drda_first_sql(DrdaStatement* stmt) {
    if (!stmt) return nullptr;
    SqlText& t = stmt->sql;
    try {
        DRDA_TRACE(stmt, LOG_DETAIL, "drda_first_sql: %d of %d", 0, static_cast<int>(t.stmt_count));
        t.stmt_index = 0;
        t.param_offset = 0;
        if (t.stmt_count >= 2) {
            stmt->stmt_kind = t.stmt_kinds[0];
            t.param_count = t.stmt_markers[1];
        }
        TextValue* r = statement_text(stmt, 0, stmt->stmt_kind);
        if (r) return r;
    } catch (const std::bad_alloc&) {
    }
    drda_post_error(stmt, "HY001", __LINE__, "failed processing SQL");
    return nullptr;
}

TextValue* drda_next_sql(DrdaStatement* stmt) {
    if (!stmt) return nullptr;
    SqlText& t = stmt->sql;
    int32_t i = t.stmt_index + 1;
    if (t.stmt_count < 2 || i >= t.stmt_count) return nullptr;
    try {
        DRDA_TRACE(stmt, LOG_DETAIL, "drda_next_sql: %d of %d", static_cast<int>(i), static_cast<int>(t.stmt_count));
        t.stmt_index = i;
        stmt->stmt_kind = t.stmt_kinds[i];
        t.param_count = t.stmt_markers[i + 1] - t.stmt_markers[i];
        t.param_offset = t.stmt_markers[i];
        DRDA_TRACE(stmt, LOG_CONTINUE, "next sql offset: %d", static_cast<int>(t.stmt_offsets[i]));
        DRDA_TRACE(stmt, LOG_CONTINUE, "next sql len: %d", static_cast<int>(t.stmt_offsets[i + 1] - t.stmt_offsets[i]));
        TextValue* r = statement_text(stmt, i, stmt->stmt_kind);
        if (r) {
            DRDA_TRACE(stmt, LOG_CONTINUE, "next query: %S", r);
            return r;
        }
    } catch (const std::bad_alloc&) {
    }
    drda_post_error(stmt, "HY000", __LINE__, "failed processing SQL");
    return nullptr;
}

void drda_search_for_positioned_update(DrdaStatement* stmt, uint16_t** text, int32_t* length) {
    if (!stmt || !text || !length || !*text || *length <= 0) return;
    try {
        Units u(*text, *text + *length);
        if (!positioned_update(stmt, u)) return;
        if (u.size() <= static_cast<size_t>(*length)) {
            std::copy(u.begin(), u.end(), *text);
            return;
        }
        uint16_t* grown = static_cast<uint16_t*>(std::malloc(u.size() * sizeof(uint16_t)));
        if (!grown) {
            DRDA_TRACE(stmt, LOG_ERROR, "drda_search_for_positioned_update: failed to allocate memory");
            return;
        }
        std::copy(u.begin(), u.end(), grown);
        std::free(*text);
        *text = grown;
        *length = static_cast<int32_t>(u.size());
    } catch (const std::bad_alloc&) {
        DRDA_TRACE(stmt, LOG_ERROR, "drda_search_for_positioned_update: failed to allocate memory");
    }
}

void sql_text_free(SqlText* t) {
    if (!t) return;
    free_text_arrays(t);
    text_free(t->prepared_sql);
    *t = SqlText{};
}

int drda_native_sql(DrdaConnection* conn, const void* in, int32_t in_length, void* out, int32_t buffer_length,
                    int32_t* out_length, bool wide) {
    if (!in) {
        drda_post_error(conn, "HY009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if ((in_length < 0 && in_length != SQL_NTS) || (out && buffer_length < 0)) {
        drda_post_error(conn, "HY090", __LINE__, nullptr);
        return SQL_ERROR;
    }
    TextValue* given = wide ? text_from_wide(static_cast<const uint16_t*>(in), in_length)
                            : text_from_app_narrow(conn, static_cast<const char*>(in), in_length);
    TextValue* text = nullptr;
    if (given) {
        try {
            Units native = native_text(conn, given);
            text = make_text(native.data(), native.size());
        } catch (const std::bad_alloc&) {
            text = nullptr;
        }
        text_free(given);
    }
    if (!text) {
        DRDA_TRACE(conn, LOG_ERROR,
                   wide ? "SQLNativeSQLW: failed to create string" : "SQLNativeSql: failed to create string");
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    bool truncated = false;
    int rc = SQL_SUCCESS;
    if (out) {
        if (wide) text_copy_out_wide(text, static_cast<uint16_t*>(out), buffer_length, &truncated);
        else text_copy_out_narrow(text, static_cast<char*>(out), buffer_length, &truncated);
        if (truncated && text_length(text) > 0) {
            drda_post_error(conn, "01004", __LINE__, nullptr);
            rc = SQL_SUCCESS_WITH_INFO;
        }
    }
    if (out_length) *out_length = wide ? text_length(text) : text_utf8_length(text);
    text_free(text);
    return rc;
}
