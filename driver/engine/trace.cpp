// The trace log: direct mode (append each line to the log file or standard
// error) and on-error mode (keep lines in a process-wide ring, write the ring
// out when an ERROR line is logged), and the driver's bounded formatter.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/time.h>

#include <sql.h>

#include "engine/diagnostics.h"

namespace {

// Appends into a fixed buffer, always leaving room for the terminator.
struct Out {
    // room counts the terminator byte, so at most room-1 characters are stored; once room is
    // nonzero, pos never passes room-1.
    char* buf;
    size_t room;
    size_t pos = 0;

    // Free bytes including the terminator slot; it returns zero instead of wrapping once pos has
    // reached room.
    size_t left() const { return room > pos ? room - pos : 0; }
    // A character that would take the last byte is dropped silently, so callers keep writing and
    // overflow just truncates: room 4 holds three characters.
    void put(char c) {
        if (pos + 1 < room) buf[pos++] = c;
    }
    void puts(const char* s) {
        while (*s) put(*s++);
    }
    // Each piece is rendered into 64 bytes first, so a single conversion longer than 63 characters
    // is cut before it reaches the buffer.
    void putf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char tmp[64];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        puts(tmp);
    }
    // Text conversions keep a reserve of 20 bytes.
    bool text_room() const { return left() >= 21; }
};

// A typed copy, so the loop condition compares an int32_t length with an int32_t value.
constexpr int32_t NTS = SQL_NTS;

// %q / %Q / %T: a counted or zero-terminated string, quoted and followed by
// its length argument. unit_at returns the unit at index i.
template <class Unit>
void put_counted(Out& o, const Unit* s, int32_t len, bool escape_wide) {
    // A null pointer prints (nul), but the length marker below is still appended.
    if (!s) {
        o.puts("(nul)");
    } else {
        // For %T, when even the opening quote lacks room, only "..." is written and the early
        // return also drops the length marker.
        if (escape_wide && !o.text_room()) {
            o.puts("...");
            return;
        }
        o.put('\'');
        bool cut = false;
        // The loop runs to the first zero unit when len is SQL_NTS; otherwise it runs exactly len
        // units, past any embedded zeros.
        for (int32_t i = 0; len == NTS ? s[i] != 0 : i < len; ++i) {
            if (!o.text_room()) {
                cut = true;
                break;
            }
            // The mask keeps the unit's own width, so a signed char of -1 becomes 0xFF and not
            // 0xFFFFFFFF.
            uint32_t u = static_cast<uint32_t>(s[i]) & (sizeof(Unit) == 1 ? 0xFFu : 0xFFFFu);
            // %T escapes non-ASCII units, so 0x00E9 prints as \x00E9; %q and %Q write only the low
            // byte of each unit.
            if (escape_wide && u > 127) {
                o.putf("\\x%04X", u);
            } else {
                o.put(static_cast<char>(u & 0xFF));
            }
        }
        if (cut) o.puts("...");
        o.put('\'');
    }
    // The marker tells a terminated string ([SQL_NTS]) from a counted one: len 5 gives [5].
    if (len == NTS) {
        o.puts("[SQL_NTS]");
    } else {
        o.putf("[%d]", len);
    }
}

// Every known label ends in a tab; LOG_CONTINUE shows as "+".
const char* level_label(int level) {
    switch (level) {
    case LOG_ENTRY: return "ENTRY:\t";
    case LOG_EXIT: return "EXIT:\t";
    case LOG_DETAIL: return "DETAIL:\t";
    case LOG_ERROR: return "ERROR:\t";
    case LOG_PKTDUMP: return "PKTDUMP:\t";
    case LOG_CONTINUE: return "+\t";
    default: return "UNKNOWN MODE";
    }
}

const char* handle_tag_text(const void* handle) {
    switch (handle_tag(handle)) {
    case DRDA_ENVIRONMENT_HANDLE: return "(ENV)";
    case DRDA_CONNECTION_HANDLE: return "(CONN)";
    case DRDA_STATEMENT_HANDLE: return "(STMT)";
    case DRDA_DESCRIPTOR_HANDLE: return "(DESC)";
    default: return "";
    }
}

bool level_enabled(int32_t flags, int level) {
    // LOG_CONTINUE has no flag bit of its own and is written whenever LOG_DETAIL is on.
    if (level == LOG_CONTINUE) return (flags & LOG_DETAIL) != 0;
    return (flags & level) != 0;
}

// The file a connection's lines go to; empty string means standard error.
std::string log_file_name(const char* path, bool per_process) {
    // No path gives an empty name, which open_log maps to standard error.
    if (!path || !*path) return std::string();
    if (!per_process) return path;
    char name[LOG_PATH_SIZE + 32];
    // Process and thread id follow as 8 hex digits each, e.g. path.0000042A.00001F03; the extra 32
    // bytes hold those 18 characters.
    snprintf(name, sizeof name, "%s.%08X.%08X", path, current_process_id(), current_thread_id());
    return name;
}

FILE* open_log(const std::string& name) {
    if (name.empty()) return stderr;
    // Mode "a+" makes every write land at the end of the file, even when several handles write to
    // it.
    return fopen(name.c_str(), "a+");
}

void close_log(FILE* f) {
    // Standard error is only flushed, never closed, because open_log hands it out again for every
    // line.
    if (f == stderr) {
        fflush(f);
    } else if (f) {
        fclose(f);
    }
}

// Writes the two-line header: identification line, then the level label.
void put_header(Out& o, const void* handle, const char* module, int line, int level, bool millis) {
    // A continuation line carries only the thread id and the "+" label, with no time, source
    // position or handle.
    if (level == LOG_CONTINUE) {
        o.putf("\t\t[TID=%X]", current_thread_id());
        o.puts(level_label(level));
        o.put(' ');
        return;
    }
    char tmp[LOG_LINE_SIZE];
    // millis is the on-error flag passed by the callers; direct mode prints whole seconds with a
    // fraction that is always 000000.
    if (millis) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        snprintf(tmp, sizeof tmp, "ORVIKODBC:[TID=%X][TIME=%ld.%03d][%s:%d][%p%s]\n\t\t%s ", current_thread_id(),
                 static_cast<long>(tv.tv_sec), static_cast<int>(tv.tv_usec / 1000), module ? module : "", line,
                 handle, handle_tag_text(handle), level_label(level));
    } else {
        snprintf(tmp, sizeof tmp, "ORVIKODBC:[TID=%X][TIME=%ld.%06ld][%s:%d][%p%s]\n\t\t%s ", current_thread_id(),
                 static_cast<long>(time(nullptr)), 0L, module ? module : "", line, handle,
                 handle_tag_text(handle), level_label(level));
    }
    // The header may be cut twice: first by snprintf into tmp, then by the room left in o.
    o.puts(tmp);
}

// The process-wide ring of on-error lines. The owner's log file settings are
// copied when the ring is created, so a dump never reads a freed connection.
struct LogRing {
    // Guards every field below; the public drda_ring_* functions take it, and the *_locked helpers
    // expect it to be held.
    std::mutex lock;
    // LOG_RING_SLOTS owned strdup copies; a null slot holds no line.
    char** slots = nullptr;
    // head is the oldest line and tail the next slot to write; equal means empty, so at most
    // LOG_RING_SLOTS-1 lines are kept.
    size_t head = 0;
    size_t tail = 0;
    bool created = false;
    // Set once, from the first connection that adds a line; lines of every later connection are
    // dumped to this same file.
    std::string owner_path;
    bool owner_per_process = false;
};

LogRing& ring() {
    // It is never deleted, so its mutex stays valid even during static destruction.
    static LogRing* r = new LogRing;  // lives until the process ends
    return *r;
}

void ring_add_locked(LogRing& r, DrdaConnection* owner, const char* text) {
    // The slot array is allocated lazily; if that fails, the line is dropped and the next call
    // tries again.
    if (!r.created) {
        r.slots = static_cast<char**>(calloc(LOG_RING_SLOTS, sizeof(char*)));
        if (!r.slots) return;
        r.created = true;
        r.head = r.tail = 0;
        if (owner) {
            r.owner_path.assign(owner->log_path);
            r.owner_per_process = (owner->hdr.log_flags & LOG_PER_PROCESS) != 0;
        }
    }
    // Frees whatever the slot still holds (null after a dump) before reusing it.
    free(r.slots[r.tail]);
    r.slots[r.tail] = strdup(text);  // a failed copy loses the line
    r.tail = (r.tail + 1) % LOG_RING_SLOTS;
    if (r.tail == r.head) {
        free(r.slots[r.head]);
        r.slots[r.head] = nullptr;
        r.head = (r.head + 1) % LOG_RING_SLOTS;
    }
}

// Prints five lines, each 100 wide; the middle text is padded or cut to 99 characters before its
// closing star.
void write_banner(FILE* f, const char* middle) {
    std::string stars(100, '*');
    std::string blank = "*" + std::string(98, ' ') + "*";
    std::string mid = middle;
    mid.resize(99, ' ');
    mid += "*";
    fprintf(f, "%s\n%s\n%s\n%s\n%s\n", stars.c_str(), blank.c_str(), mid.c_str(), blank.c_str(), stars.c_str());
}

// Lines are written oldest first and freed as they go, so each is dumped only once; the slot array
// and owner settings remain.
void ring_dump_locked(LogRing& r) {
    if (!r.created) return;
    FILE* f = open_log(log_file_name(r.owner_path.c_str(), r.owner_per_process));
    // If the file cannot be opened, the lines stay in the ring for a later dump.
    if (!f) return;
    write_banner(f, "*   Start of log dump");
    for (size_t i = r.head; i != r.tail; i = (i + 1) % LOG_RING_SLOTS) {
        if (r.slots[i]) {
            fputs(r.slots[i], f);
            fputc('\n', f);
            free(r.slots[i]);
            r.slots[i] = nullptr;
        }
    }
    r.head = r.tail = 0;
    write_banner(f, "*   End of log dump");
    close_log(f);
}

char ascii_view(unsigned char b) { return (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.'; }

// The display table for the EBCDIC view of packet dumps.
char ebcdic_view(unsigned char b) {
    // Built once by the lambda on first use (static initialisation is thread-safe); a byte not set
    // below displays as '.'.
    static const char* const table = [] {
        static char t[256];
        memset(t, '.', sizeof t);
        const struct { unsigned char b; char c; } fixed[] = {
            {0x40, ' '}, {0x4C, '<'}, {0x4D, '('}, {0x4E, '+'}, {0x50, '&'}, {0x5A, '!'}, {0x5B, '$'},
            {0x5C, '*'}, {0x5D, ')'}, {0x5E, ';'}, {0x60, '-'}, {0x61, '/'}, {0x6A, '|'}, {0x6B, ','},
            {0x6C, '%'}, {0x6D, '_'}, {0x6E, '>'}, {0x6F, '?'}, {0x79, '`'}, {0x7A, ':'}, {0x7B, '#'},
            {0x7C, '@'}, {0x7D, '\''}, {0x7E, '='}, {0xB0, '^'}, {0xBA, '['}, {0xBB, ']'}, {0xC0, '{'},
            {0xD0, '}'}, {0xE0, '\\'}};
        for (const auto& f : fixed) t[f.b] = f.c;
        for (int i = 0; i < 9; ++i) {
            t[0x81 + i] = static_cast<char>('a' + i);
            t[0x91 + i] = static_cast<char>('j' + i);
            t[0xC1 + i] = static_cast<char>('A' + i);
            t[0xD1 + i] = static_cast<char>('J' + i);
        }
        for (int i = 0; i < 8; ++i) {
            t[0xA2 + i] = static_cast<char>('s' + i);
            t[0xE2 + i] = static_cast<char>('S' + i);
        }
        for (int i = 0; i < 10; ++i) t[0xF0 + i] = static_cast<char>('0' + i);
        return t;
    }();
    return table[b];
}

}  // namespace

// Own printf subset with no flags or widths: %q/%Q/%T take a pointer and an int32_t length, %S a
// TextValue, %r an ODBC return code. Returns the number of characters stored, at most room-1.
int drda_vformat(char* buffer, size_t room, const char* format, va_list args) {
    if (!buffer || room == 0) return 0;
    Out o{buffer, room};
    for (const char* p = format ? format : ""; *p; ++p) {
        if (*p != '%') {
            o.put(*p);
            continue;
        }
        char c = *++p;
        // A lone '%' at the end of the format ends the output.
        if (c == 0) break;
        switch (c) {
        case 'd': o.putf("%d", va_arg(args, int)); break;
        case 'u': o.putf("%u", va_arg(args, unsigned)); break;
        case 'x': o.putf("%x", va_arg(args, unsigned)); break;
        case 'X': o.putf("%X", va_arg(args, unsigned)); break;
        // Prints the low 16 bits as four hex digits: 0x12345 gives 2345.
        case '4': o.putf("%04x", va_arg(args, unsigned) & 0xFFFFu); break;
        case 'l':
        // %l and %L both consume a long long argument.
        case 'L': o.putf("%" PRId64, static_cast<int64_t>(va_arg(args, long long))); break;
        case 'c': o.put(static_cast<char>(va_arg(args, int))); break;
        case 'f': o.putf("%f", va_arg(args, double)); break;
        case 'p': o.putf("%p", va_arg(args, void*)); break;
        case 's': {
            const char* s = va_arg(args, const char*);
            // A null %s prints (null), while a null %q/%Q/%T prints (nul).
            if (!s) s = "(null)";
            bool cut = false;
            for (; *s; ++s) {
                if (!o.text_room()) {
                    cut = true;
                    break;
                }
                o.put(*s);
            }
            if (cut) o.puts("...");
            break;
        }
        case 'q': {
            const char* s = va_arg(args, const char*);
            int32_t len = va_arg(args, int32_t);
            put_counted(o, reinterpret_cast<const unsigned char*>(s), len, false);
            break;
        }
        case 'Q': {
            const uint16_t* s = va_arg(args, const uint16_t*);
            int32_t len = va_arg(args, int32_t);
            put_counted(o, s, len, false);
            break;
        }
        case 'T': {
            const uint16_t* s = va_arg(args, const uint16_t*);
            int32_t len = va_arg(args, int32_t);
            put_counted(o, s, len, true);
            break;
        }
        case 'S': {
            const TextValue* t = va_arg(args, const TextValue*);
            if (!t) {
                o.puts("(nul)");
                break;
            }
            bool cut = false;
            for (int32_t i = 0; i < t->length; ++i) {
                // Stops at the first zero unit or at t->length, whichever comes first, copying
                // only the low byte of each unit.
                if (t->units[i] == 0) break;
                if (!o.text_room()) {
                    cut = true;
                    break;
                }
                o.put(static_cast<char>(t->units[i] & 0xFF));
            }
            if (cut) o.puts("...");
            break;
        }
        case 'r': {
            int rc = va_arg(args, int);
            switch (rc) {
            case SQL_SUCCESS: o.puts("SQL_SUCCESS"); break;
            case SQL_SUCCESS_WITH_INFO: o.puts("SQL_SUCCESS_WITH_INFO"); break;
            case SQL_NO_DATA: o.puts("SQL_NO_DATA"); break;
            case SQL_ERROR: o.puts("SQL_ERROR"); break;
            // Codes without a name print as numbers, e.g. -2.
            default: o.putf("%d", rc); break;
            }
            break;
        }
        default:
            // Not a conversion of ours: shown as written, in the trace only.
            o.put('%');
            o.put(c);
            break;
        }
    }
    // pos is already below room because put refuses the last byte; this only writes the
    // terminator.
    o.buf[o.pos < room ? o.pos : room - 1] = 0;
    return static_cast<int>(o.pos);
}

int drda_format(char* buffer, size_t room, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = drda_vformat(buffer, room, format, ap);
    va_end(ap);
    return n;
}

void drda_ring_add(DrdaConnection* owner, const char* text) {
    LogRing& r = ring();
    std::lock_guard<std::mutex> g(r.lock);
    ring_add_locked(r, owner, text);
}

void drda_ring_dump() {
    LogRing& r = ring();
    std::lock_guard<std::mutex> g(r.lock);
    ring_dump_locked(r);
}

size_t drda_ring_size() {
    LogRing& r = ring();
    std::lock_guard<std::mutex> g(r.lock);
    if (!r.created) return 0;
    // Counts modulo the slot count: head 5, tail 2 with 8 slots gives (2+8-5)%8 = 5 lines.
    return (r.tail + LOG_RING_SLOTS - r.head) % LOG_RING_SLOTS;
}

// Filters on the handle's own flags, then formats header and text into one line buffer while
// holding the environment's log lock. The line either goes to the ring, with a dump on LOG_ERROR,
// or is appended to the file.
void drda_vlog(const void* handle, const char* module, int line, int level, const char* format, va_list args) {
    if (!handle) return;
    int32_t flags = static_cast<const HandleHeader*>(handle)->log_flags;
    if (!level_enabled(flags, level)) return;
    DrdaEnvironment* env = env_of(handle);
    DrdaConnection* conn = conn_of(handle);
    // The connection supplies the file path and the ring owner; without an environment and a
    // connection the line is dropped.
    if (!env || !conn) return;
    // The environment's log lock is always taken before the ring lock, in this function and in
    // drda_log_packet.
    LockGuard g(&env->log_lock);
    char line_buf[LOG_LINE_SIZE];
    Out o{line_buf, sizeof line_buf};
    bool on_error = (flags & LOG_ON_ERROR) != 0;
    put_header(o, handle, module, line, level, on_error);
    // Terminating here keeps the header a valid string when there is no format.
    o.buf[o.pos] = 0;
    if (format) {
        // The text continues in the room left after the header, and the returned count moves pos
        // to its end.
        o.pos += static_cast<size_t>(drda_vformat(line_buf + o.pos, o.left(), format, args));
    }
    if (on_error) {
        LogRing& r = ring();
        std::lock_guard<std::mutex> rg(r.lock);
        ring_add_locked(r, conn, line_buf);
        // The ERROR line joins the ring before the dump, so the dump includes it.
        if (level == LOG_ERROR) ring_dump_locked(r);
        return;
    }
    // The file is opened and closed for each line, so every line is written out before the call
    // returns.
    FILE* f = open_log(log_file_name(conn->log_path, (flags & LOG_PER_PROCESS) != 0));
    if (!f) return;
    fputs(line_buf, f);
    fputc('\n', f);
    close_log(f);
}

void drda_log(const void* handle, const char* module, int line, int level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    drda_vlog(handle, module, line, level, format, ap);
    va_end(ap);
}

void drda_log_packet(const void* handle, const char* module, int line, int level, const void* data, size_t length,
                     const char* format, ...) {
    if (!handle) return;
    int32_t flags = static_cast<const HandleHeader*>(handle)->log_flags;
    // Only LOG_PKTDUMP gates a packet dump; level changes nothing but the header label.
    if (!(flags & LOG_PKTDUMP)) return;
    DrdaEnvironment* env = env_of(handle);
    DrdaConnection* conn = conn_of(handle);
    if (!env || !conn) return;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Null data is treated as an empty dump.
    if (!bytes) length = 0;
    LockGuard g(&env->log_lock);
    char line_buf[LOG_LINE_SIZE];
    Out o{line_buf, sizeof line_buf};
    bool on_error = (flags & LOG_ON_ERROR) != 0;
    put_header(o, handle, module, line, level, on_error);
    o.buf[o.pos] = 0;
    if (format) {
        va_list ap;
        va_start(ap, format);
        o.pos += static_cast<size_t>(drda_vformat(line_buf + o.pos, o.left(), format, ap));
        va_end(ap);
    }
    if (on_error) {
        LogRing& r = ring();
        std::lock_guard<std::mutex> rg(r.lock);
        ring_add_locked(r, conn, line_buf);
        if (length) {
            ring_add_locked(r, conn, "");
            // A ring dump stores one line per 16 bytes, without the EBCDIC column, framed by empty
            // lines.
            for (size_t off = 0; off < length; off += 16) {
                size_t n = length - off < 16 ? length - off : 16;
                std::string row(10, ' ');
                char hex[4];
                for (size_t i = 0; i < n; ++i) {
                    snprintf(hex, sizeof hex, "%02X ", bytes[off + i]);
                    row += hex;
                }
                // A short row is padded so the ASCII column stays aligned: 5 bytes give 33 spaces.
                row.append(3 * (16 - n), ' ');
                row += "  ";
                for (size_t i = 0; i < n; ++i) row += ascii_view(bytes[off + i]);
                ring_add_locked(r, conn, row.c_str());
            }
            ring_add_locked(r, conn, "");
        }
        return;
    }
    FILE* f = open_log(log_file_name(conn->log_path, (flags & LOG_PER_PROCESS) != 0));
    if (!f) return;
    std::string out(line_buf);
    out += '\n';
    if (length) {
        // Reserves about six characters per byte: three of hex, one ASCII and one EBCDIC, plus
        // newlines and indents.
        out.reserve(out.size() + length * 6 + 64);
        out += '\n';
        out.append(10, ' ');
        char hex[4];
        size_t full = length / 16;
        for (size_t row = 0; row < full; ++row) {
            const unsigned char* b = bytes + row * 16;
            for (int i = 0; i < 16; ++i) {
                snprintf(hex, sizeof hex, "%02X ", b[i]);
                out += hex;
            }
            out += "  ";
            for (int i = 0; i < 16; ++i) out += ascii_view(b[i]);
            out += "  ";
            for (int i = 0; i < 16; ++i) out += ebcdic_view(b[i]);
            out += '\n';
            out.append(10, ' ');
        }
        // Handles the remainder after the full rows: 37 bytes give 2 full rows and n = 5.
        size_t n = length % 16;
        if (n) {
            const unsigned char* b = bytes + full * 16;
            for (size_t i = 0; i < n; ++i) {
                snprintf(hex, sizeof hex, "%02X ", b[i]);
                out += hex;
            }
            out.append(3 * (16 - n), ' ');
            out += "  ";
            for (size_t i = 0; i < n; ++i) out += ascii_view(b[i]);
            out += "  ";
            // Padding the short ASCII column by 16-n keeps the EBCDIC column aligned with the full
            // rows.
            out.append(16 - n, ' ');
            for (size_t i = 0; i < n; ++i) out += ebcdic_view(b[i]);
            out += '\n';
        }
        out += '\n';
    }
    // The header and the whole dump go out in a single fwrite.
    fwrite(out.data(), 1, out.size(), f);
    close_log(f);
}
