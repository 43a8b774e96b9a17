// The ODBC side of the benchmark: the driver through the unixODBC Driver
// Manager against the same Derby server and database as the JDBC side,
// writing the same CSV columns.
//
//   odbc_bench --connect "DRIVER={...};SERVER=...;PORT=...;DATABASE=...;UID=app;PWD=app"
//              [--port P] [--server-pid PID] [--csv FILE] [--extra FILE] [--rounds R] [--warmup 1]
//              [--workloads W1,W1b,W1b100,W2,W2b,W2b100,W3,W3b,W3L,W3Lb,W4,W6,W7] [--rows N]
//              [--w3-queries N] [--w3l-queries N] [--mark-syscalls] [--startup-only]
//
// Forms: Wn fetches with SQLFetch + SQLGetData per column, Wnb binds the columns
// once (row array size 1, SQLFetch), Wnb100 binds arrays of 100 rows
// (SQLFetchScroll). W3/W3b are prepared lookups with the id as a bound
// parameter; W3L/W3Lb run the same lookups with the id as a literal in the
// statement text. W4 inserts 100,000 rows through column-wise parameter arrays
// of 1000. W5 (LOBs) is not available yet. W7 reads CLOBT with SQLGetData, its
// CLOB column piecewise through a 1024-byte buffer.
//
// --mark-syscalls brackets each rep's timed region with a write(2) to file
// descriptor -1 (it fails with EBADF and does nothing else) whose text is
// "orvik-bench begin|end WORKLOAD REP", so that an strace log can be cut to the
// timed region (bench/run.sh --syscalls).
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char* const kHeader =
    "workload,rep,wall_ns,rows,bytes,proc_cpu_ns,thread_cpu_ns,server_cpu_ms,other_cpu_ms,gc_count,gc_ms,"
    "tcp_bytes_out,tcp_bytes_in,data_segs_out,data_segs_in,probe_before_us,probe_after_us,check";
const char* const kExtraHeader = "workload,rep,peak_rss_kb,lat_p50_ns,lat_p90_ns,lat_p99_ns";

// Command-line settings, filled by main; a default applies when its flag is absent. The default
// workload list leaves out W5, though main accepts that name.
struct Options {
    std::string connect;
    int port = 0;
    // A value of 0 or below makes proc_ticks return -1, so server_cpu_ms is written as -1.
    long server_pid = -1;
    std::string csv, extra;
    int rounds = 10, warmup = 1;
    std::vector<std::string> workloads{"W1", "W1b", "W1b100", "W2", "W2b", "W2b100", "W3", "W3b",
                                       "W3L", "W3Lb", "W4", "W6", "W7"};
    // Upper bound for the lookup ids that w3_ids draws, 1..rows; a lookup whose id has no WIDE row
    // adds nothing to the sums.
    int64_t rows = 1000000;
    int w3_queries = 20000, w3l_queries = 2000;
    bool startup_only = false;
    bool mark_syscalls = false;
};

// A workload that cannot run: the message says why.
struct Failure {
    std::string what;
};

// Reads the given clock as nanoseconds in one signed 64-bit value. The monotonic clock serves for
// wall time, and the process and thread CPU clocks serve for CPU time.
int64_t now_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---- diagnostics --------------------------------------------------------------------------

std::string diag_text(SQLSMALLINT type, SQLHANDLE h) {
    std::string out;
    // Collects up to five diagnostic records and stops at the first record number SQLGetDiagRec
    // does not return. Each record becomes "SQLSTATE message", and the records are joined by " |
    // ".
    for (SQLSMALLINT i = 1; i <= 5; i++) {
        SQLCHAR state[6] = {0}, msg[1024] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len))) break;
        if (!out.empty()) out += " | ";
        out += reinterpret_cast<char*>(state);
        out += " ";
        out += reinterpret_cast<char*>(msg);
    }
    return out.empty() ? std::string("(no diagnostic)") : out;
}

// Any return code other than SQL_SUCCESS or SQL_SUCCESS_WITH_INFO becomes a Failure carrying the
// call name, the numeric code and the handle's diagnostics. Warnings pass silently.
void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* call) {
    if (SQL_SUCCEEDED(rc)) return;
    throw Failure{std::string(call) + " returned " + std::to_string(rc) + ": " + diag_text(type, h)};
}

// Frees a statement handle when the workload leaves early.
struct Stmt {
    SQLHSTMT h = SQL_NULL_HSTMT;
    // An allocation failure throws from the constructor, so a constructed Stmt always holds a
    // handle until release.
    explicit Stmt(SQLHDBC dbc) {
        check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_HANDLE_DBC, dbc, "SQLAllocHandle(STMT)");
    }
    ~Stmt() { release(); }
    // Can be called twice: the handle is set to null after freeing, so the destructor does nothing
    // after an explicit release.
    void release() {
        if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
        h = SQL_NULL_HSTMT;
    }
    // Checks rc against this statement's own diagnostics; after release the handle is null.
    void ok(SQLRETURN rc, const char* call) const { check(rc, SQL_HANDLE_STMT, h, call); }
};

// ---- counters -----------------------------------------------------------------------------

const long kClkTck = sysconf(_SC_CLK_TCK);

// utime + stime of a process in clock ticks, or -1.
long long proc_ticks(long pid) {
    // With no server pid given, the server_cpu_ms column becomes -1.
    if (pid <= 0) return -1;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name in field 2 is in parentheses and may itself contain spaces or ')', so
    // parsing starts two characters after the last ')'.
    size_t p = s.rfind(')');
    if (p == std::string::npos || p + 2 > s.size()) return -1;
    std::istringstream in(s.substr(p + 2));
    std::string field;
    long long utime = -1, stime = -1;
    // Counting from 3 at the first token after ") " keeps i equal to the stat field number, so
    // utime is field 14 and stime is field 15. The loop stops after 15.
    for (int i = 3; i <= 15 && (in >> field); i++) {   // field 3 is the state
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    // A missing or short file leaves either value at -1, and the sum is then reported as -1.
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// Busy jiffies of all CPUs: everything but idle and iowait.
long long busy_ticks() {
    // The first line of /proc/stat is the "cpu" total: user, nice, system, idle, iowait, irq,
    // softirq and steal, in that order.
    std::ifstream f("/proc/stat");
    std::string cpu;
    long long v[8] = {0};
    if (!(f >> cpu) || cpu != "cpu") return -1;
    for (auto& x : v)
        if (!(f >> x)) return -1;
    // Indexes 3 and 4 (idle and iowait) are left out of the sum.
    return v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
}

long long ss_field(const std::string& line, const char* key) {
    // Returns the number following key in an ss detail line, or 0 when the key is absent, so a
    // socket without that counter adds nothing.
    size_t i = line.find(key);
    if (i == std::string::npos) return 0;
    return std::atoll(line.c_str() + i + std::strlen(key));
}

// bytes_sent, bytes_received, data_segs_out, data_segs_in of this process's sockets to PORT.
std::vector<long long> tcp_counters(int port) {
    // Returns four -1 when ss cannot be started. Otherwise it sums every matching connection of
    // this process, so all connections open at sampling time are added together.
    std::vector<long long> out(4, 0);
    std::string cmd = "ss -tinpH state established '( dport = :" + std::to_string(port) + " )' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, -1, -1, -1};
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    // A line that starts without a space or tab is taken as a socket's header with its process
    // info, and the indented lines after it are counted only if that header holds "pid=<this
    // pid>,". The comma keeps pid 12 from matching pid 123.
    const std::string me = "pid=" + std::to_string(getpid()) + ",";
    bool ours = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] != ' ' && line[0] != '\t') {
            ours = line.find(me) != std::string::npos;
            continue;
        }
        if (!ours) continue;
        out[0] += ss_field(line, "bytes_sent:");
        out[1] += ss_field(line, "bytes_received:");
        out[2] += ss_field(line, "data_segs_out:");
        out[3] += ss_field(line, "data_segs_in:");
    }
    return out;
}

// Mean loopback round trip in microseconds over 2000 one-byte exchanges.
double probe() {
    // Listens on an ephemeral loopback port: port 0 in a, with the real port read back by
    // getsockname. An echo thread returns each byte until the client closes.
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    if (ls < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
        getsockname(ls, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
        close(ls);
        return -1;
    }
    std::thread echo([ls] {
        // Only one client is accepted; the thread ends when read returns 0 or an error.
        int s = accept(ls, nullptr, nullptr);
        if (s < 0) return;
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char b;
        while (read(s, &b, 1) == 1)
            if (write(s, &b, 1) != 1) break;
        close(s);
    });
    double result = -1;
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (c >= 0 && connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char b = 1;
        bool ok = true;
        // The first 100 exchanges are warm-up; the clock starts at i == 100, so exactly 2000
        // exchanges are timed. Nanoseconds / 2000 / 1000 gives microseconds per round trip, and
        // any failed read or write yields -1.
        for (int i = 0; i < 2100 && ok; i++) {
            if (i == 100) result = double(now_ns(CLOCK_MONOTONIC));
            ok = write(c, &b, 1) == 1 && read(c, &b, 1) == 1;
        }
        result = ok ? (double(now_ns(CLOCK_MONOTONIC)) - result) / 2000.0 / 1000.0 : -1;
    }
    if (c >= 0) close(c);
    // The listener is shut down before join, so that join does not wait on an accept that never
    // got a client.
    shutdown(ls, SHUT_RDWR);
    echo.join();
    close(ls);
    return result;
}

void reset_peak_rss() {
    // Writing 5 to clear_refs resets VmHWM to the current RSS, so the peak read after the workload
    // covers that rep only.
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

long peak_rss_kb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// ---- generators (the W3 ids, the W4 values) -----------------------------------------------

struct SplitMix64 {
    uint64_t s;
    // Each call advances the state by a fixed odd constant and mixes the new state with shifts and
    // multiplies. A given seed always yields the same sequence.
    uint64_t next() {
        s += 0x9E3779B97F4A7C15ULL;
        uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

std::vector<int32_t> w3_ids(int count, int64_t rows) {
    // A fixed seed means every rep and every run draws the same ids. Each id is reduced into
    // 1..rows by modulo, so ids may repeat; main enforces rows >= 1.
    SplitMix64 r{20240611};
    std::vector<int32_t> ids(static_cast<size_t>(count));
    for (auto& id : ids) id = int32_t(1 + r.next() % uint64_t(rows));
    return ids;
}

// NARROW's V of a row id, as the loader and the W4 inserts compute it.
int32_t narrow_v(int64_t id) { return int32_t(id * 7919 % 1000003); }

// ---- checksums ----------------------------------------------------------------------------

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Returns days since 1970-01-01 in the proleptic Gregorian calendar, counting the year from
    // March so the leap day falls last. For 1970-01-01: y=1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// Decimal text such as "-123.45" as hundredths.
int64_t cents_of(const char* s, SQLLEN len) {
    // A negative len falls back to strlen. The text is read as a sign, integer digits, then at
    // most two fraction digits: "-123.45" gives -12345, "7.5" gives 750, "12" gives 1200, and
    // "1.239" gives 123.
    const char* end = s + (len >= 0 ? len : SQLLEN(std::strlen(s)));
    bool neg = false;
    if (s < end && (*s == '-' || *s == '+')) neg = *s++ == '-';
    uint64_t v = 0;
    while (s < end && *s >= '0' && *s <= '9') v = v * 10 + uint64_t(*s++ - '0');
    int frac = 0;
    if (s < end && *s == '.') {
        s++;
        while (s < end && *s >= '0' && *s <= '9' && frac < 2) {
            v = v * 10 + uint64_t(*s++ - '0');
            frac++;
        }
    }
    for (; frac < 2; frac++) v *= 10;
    // Negating through unsigned wraps the same way a 64-bit signed negation does.
    return neg ? int64_t(0 - v) : int64_t(v);
}

// Sums with 64-bit wrap-around, as Java's long arithmetic.
struct WideSum {
    // Each field is a running total reported by w1() or w3(). They are unsigned so overflow wraps,
    // and they are printed as signed 64-bit.
    uint64_t rows = 0, id = 0, n = 0, namelen = 0, cents = 0, ratio_u = 0, ts_s = 0, ts_ms = 0, notes = 0,
             notelen = 0;
    void add(int32_t i, int64_t nn, SQLLEN name_ind, const char* amount, SQLLEN amount_ind, double ratio,
             const SQL_TIMESTAMP_STRUCT& ts, SQLLEN ts_ind, SQLLEN note_ind) {
        // id, n and ratio are added without checking their indicators. NAME adds its byte length
        // only when positive, so NULL and empty add nothing. AMOUNT adds hundredths, CREATED adds
        // seconds since 1970 plus whole milliseconds, and NOTE counts non-null values and sums
        // their lengths.
        rows++;
        id += uint64_t(int64_t(i));
        n += uint64_t(nn);
        if (name_ind > 0) namelen += uint64_t(name_ind);
        if (amount_ind != SQL_NULL_DATA) cents += uint64_t(cents_of(amount, amount_ind));
        // RATIO is added as whole millionths rounded down: 0.1234567 adds 123456.
        ratio_u += uint64_t(int64_t(std::floor(ratio * 1e6)));
        if (ts_ind != SQL_NULL_DATA) {
            ts_s += uint64_t(days_from_civil(ts.year, ts.month, ts.day) * 86400 + ts.hour * 3600 + ts.minute * 60 +
                             ts.second);
            // fraction is in nanoseconds; dividing by 1000000 keeps whole milliseconds.
            ts_ms += ts.fraction / 1000000;
        }
        if (note_ind != SQL_NULL_DATA) {
            notes++;
            notelen += uint64_t(note_ind);
        }
    }
    // Check string for the full scans: all ten sums.
    std::string w1() const {
        char b[512];
        std::snprintf(b, sizeof b,
                      "rows=%" PRId64 " id=%" PRId64 " n=%" PRId64 " namelen=%" PRId64 " cents=%" PRId64
                      " ratio_u=%" PRId64 " ts_s=%" PRId64 " ts_ms=%" PRId64 " notes=%" PRId64 " notelen=%" PRId64,
                      int64_t(rows), int64_t(id), int64_t(n), int64_t(namelen), int64_t(cents), int64_t(ratio_u),
                      int64_t(ts_s), int64_t(ts_ms), int64_t(notes), int64_t(notelen));
        return b;
    }
    // Check string for the lookups: only rows, id and n.
    std::string w3() const {
        char b[160];
        std::snprintf(b, sizeof b, "rows=%" PRId64 " id=%" PRId64 " n=%" PRId64, int64_t(rows), int64_t(id),
                      int64_t(n));
        return b;
    }
};

// Characters of a UTF-8 text, and the sum of the code points at character
// positions 0, 64, 128, ... (what Java's charAt gives for text in the BMP).
void utf8_chars_and_sample(const std::string& s, uint64_t& chars, uint64_t& sample) {
    // Characters are counted by lead byte, assuming well-formed UTF-8: below 0x80 one byte, below
    // 0xE0 two, below 0xF0 three, otherwise four. The code point of every 64th character is added;
    // e.g. "é" (C3 A9) decodes as (0x03 << 6) | 0x29 = 0xE9. A sequence cut off at the end decodes
    // with only the bytes present.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    uint64_t k = 0;
    while (p < end) {
        const unsigned char b = *p;
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (k % 64 == 0) {
            uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
            for (int i = 1; i < n && p + i < end; i++) cp = (cp << 6) | (p[i] & 0x3F);
            sample += cp;
        }
        p += n;
        k++;
    }
    chars += k;
}

// ---- the WIDE row in both fetch forms -----------------------------------------------------

const char* const kWideSql = "SELECT ID, N, NAME, AMOUNT, RATIO, CREATED, NOTE FROM WIDE";

// Column-wise buffers for up to `size` WIDE rows.
struct WideBuffers {
    // Number of rows each array holds; row r of a text column starts at r times that column's
    // width.
    size_t size;
    std::vector<SQLINTEGER> id;
    std::vector<SQLBIGINT> n;
    std::vector<char> name, amount, note;
    std::vector<double> ratio;
    std::vector<SQL_TIMESTAMP_STRUCT> created;
    // One length/indicator array per column, indexed by column number minus one.
    std::vector<SQLLEN> ind[7];
    // Per-row byte widths of the text columns, terminator included. With column-wise binding the
    // driver also steps from row to row by these widths.
    static constexpr SQLLEN kName = 41, kAmount = 16, kNote = 201;
    explicit WideBuffers(size_t k)
        : size(k), id(k), n(k), name(k * kName), amount(k * kAmount), note(k * kNote), ratio(k), created(k) {
        for (auto& v : ind) v.resize(k);
    }
    // The driver writes rowset row r into element r of each array. For Bound100 the row array size
    // must already be set by set_rowset, and these buffers must outlive the statement's fetches.
    void bind(const Stmt& st) {
        st.ok(SQLBindCol(st.h, 1, SQL_C_SLONG, id.data(), 0, ind[0].data()), "SQLBindCol(1)");
        st.ok(SQLBindCol(st.h, 2, SQL_C_SBIGINT, n.data(), 0, ind[1].data()), "SQLBindCol(2)");
        st.ok(SQLBindCol(st.h, 3, SQL_C_CHAR, name.data(), kName, ind[2].data()), "SQLBindCol(3)");
        st.ok(SQLBindCol(st.h, 4, SQL_C_CHAR, amount.data(), kAmount, ind[3].data()), "SQLBindCol(4)");
        st.ok(SQLBindCol(st.h, 5, SQL_C_DOUBLE, ratio.data(), 0, ind[4].data()), "SQLBindCol(5)");
        st.ok(SQLBindCol(st.h, 6, SQL_C_TYPE_TIMESTAMP, created.data(), sizeof(SQL_TIMESTAMP_STRUCT),
                         ind[5].data()),
              "SQLBindCol(6)");
        st.ok(SQLBindCol(st.h, 7, SQL_C_CHAR, note.data(), kNote, ind[6].data()), "SQLBindCol(7)");
    }
    void add(WideSum& s, size_t r) const {
        // Adds row r of the last rowset, or slot 0 after get. Only NAME's and NOTE's lengths are
        // used, not their text.
        s.add(id[r], n[r], ind[2][r], &amount[r * kAmount], ind[3][r], ratio[r], created[r], ind[5][r], ind[6][r]);
    }
    // One row through SQLGetData into slot 0.
    void get(const Stmt& st) {
        // Must follow a successful SQLFetch on an unbound statement. Text longer than its width
        // comes back truncated with a warning, which ok accepts, and its indicator then holds the
        // full length.
        st.ok(SQLGetData(st.h, 1, SQL_C_SLONG, &id[0], 0, &ind[0][0]), "SQLGetData(1)");
        st.ok(SQLGetData(st.h, 2, SQL_C_SBIGINT, &n[0], 0, &ind[1][0]), "SQLGetData(2)");
        st.ok(SQLGetData(st.h, 3, SQL_C_CHAR, &name[0], kName, &ind[2][0]), "SQLGetData(3)");
        st.ok(SQLGetData(st.h, 4, SQL_C_CHAR, &amount[0], kAmount, &ind[3][0]), "SQLGetData(4)");
        st.ok(SQLGetData(st.h, 5, SQL_C_DOUBLE, &ratio[0], 0, &ind[4][0]), "SQLGetData(5)");
        st.ok(SQLGetData(st.h, 6, SQL_C_TYPE_TIMESTAMP, &created[0], sizeof(SQL_TIMESTAMP_STRUCT), &ind[5][0]),
              "SQLGetData(6)");
        st.ok(SQLGetData(st.h, 7, SQL_C_CHAR, &note[0], kNote, &ind[6][0]), "SQLGetData(7)");
    }
};

// GetData binds no columns and calls SQLGetData after each SQLFetch. Bound binds the columns once
// and fetches one row per SQLFetch. Bound100 binds arrays of 100 rows and fetches them with
// SQLFetchScroll.
enum class Form { GetData, Bound, Bound100 };

Form form_of(const std::string& w) {
    // "W1b100" gives Bound100, "W1b" and "W3Lb" give Bound, and "W1" and "W3L" give GetData. The
    // size check makes the bare text "b100" GetData.
    if (w.size() > 4 && w.compare(w.size() - 4, 4, "b100") == 0) return Form::Bound100;
    if (!w.empty() && w.back() == 'b') return Form::Bound;
    return Form::GetData;
}

// Fetches the next row or rowset; returns the number of rows, 0 at the end.
size_t fetch(const Stmt& st, Form form, SQLULEN* fetched) {
    // Only SQL_NO_DATA ends a scan; any other failing code throws. For Bound100 the driver writes
    // the row count into fetched, because set_rowset registered it, so the last rowset may hold
    // fewer than 100 rows.
    SQLRETURN rc = form == Form::Bound100 ? SQLFetchScroll(st.h, SQL_FETCH_NEXT, 0) : SQLFetch(st.h);
    if (rc == SQL_NO_DATA) return 0;
    st.ok(rc, form == Form::Bound100 ? "SQLFetchScroll" : "SQLFetch");
    return form == Form::Bound100 ? size_t(*fetched) : 1;
}

void set_rowset(const Stmt& st, Form form, SQLULEN* fetched) {
    // Only for Bound100, where it sets 100 rows per fetch and where the driver reports how many
    // came back. fetched must stay valid while the statement fetches.
    if (form != Form::Bound100) return;
    st.ok(SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(100), 0),
          "SQLSetStmtAttr(ROW_ARRAY_SIZE)");
    st.ok(SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, fetched, 0), "SQLSetStmtAttr(ROWS_FETCHED_PTR)");
}

// ---- workloads ----------------------------------------------------------------------------

struct Result {
    // rows is what the workload counted. bytes is not assigned by any workload here and stays 0.
    // latencies holds per-operation nanoseconds and is empty for the scans.
    int64_t rows = 0;
    int64_t bytes = 0;
    std::string check;
    std::vector<int64_t> latencies;
};

// Holds the single environment and the main connection. main allocates env, connect_main allocates
// dbc, and every workload except W6 runs its statements on dbc.
struct Bench {
    Options opt;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    FILE* csv = nullptr;
    FILE* extra = nullptr;

    void connect_main() {
        // With SQL_DRIVER_NOPROMPT, a connection string that lacks a needed value fails instead of
        // prompting. The completed string written to out is not used afterwards.
        check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env, "SQLAllocHandle(DBC)");
        SQLCHAR out[1024];
        SQLSMALLINT len = 0;
        check(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)opt.connect.c_str(), SQL_NTS, out, sizeof out, &len,
                               SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
    }

    // set_rowset and bind run before SQLExecDirect, so the first fetch already fills the arrays.
    // With 250 rows, Bound100 gets 100, 100 and 50 rows, then SQL_NO_DATA.
    Result w1(Form form) {
        Result r;
        WideSum s;
        Stmt st(dbc);
        const size_t k = form == Form::Bound100 ? 100 : 1;
        WideBuffers b(k);
        SQLULEN fetched = 0;
        set_rowset(st, form, &fetched);
        if (form != Form::GetData) b.bind(st);
        st.ok(SQLExecDirect(st.h, (SQLCHAR*)kWideSql, SQL_NTS), "SQLExecDirect");
        for (size_t got; (got = fetch(st, form, &fetched)) > 0;) {
            if (form == Form::GetData) {
                b.get(st);
                b.add(s, 0);
            } else {
                for (size_t i = 0; i < got; i++) b.add(s, i);
            }
        }
        // The handle is freed before the result is built, so the destructor then does nothing.
        st.release();
        r.rows = int64_t(s.rows);
        r.check = s.w1();
        return r;
    }

    // Same scan shape over NARROW's two INT columns. The arrays are sized k for every form, and
    // GetData reads into element 0.
    Result w2(Form form) {
        Result r;
        uint64_t rows = 0, id = 0, v = 0;
        Stmt st(dbc);
        const size_t k = form == Form::Bound100 ? 100 : 1;
        std::vector<SQLINTEGER> ids(k), vs(k);
        std::vector<SQLLEN> ind1(k), ind2(k);
        SQLULEN fetched = 0;
        set_rowset(st, form, &fetched);
        if (form != Form::GetData) {
            st.ok(SQLBindCol(st.h, 1, SQL_C_SLONG, ids.data(), 0, ind1.data()), "SQLBindCol(1)");
            st.ok(SQLBindCol(st.h, 2, SQL_C_SLONG, vs.data(), 0, ind2.data()), "SQLBindCol(2)");
        }
        st.ok(SQLExecDirect(st.h, (SQLCHAR*)"SELECT ID, V FROM NARROW", SQL_NTS), "SQLExecDirect");
        for (size_t got; (got = fetch(st, form, &fetched)) > 0;) {
            if (form == Form::GetData) {
                st.ok(SQLGetData(st.h, 1, SQL_C_SLONG, &ids[0], 0, &ind1[0]), "SQLGetData(1)");
                st.ok(SQLGetData(st.h, 2, SQL_C_SLONG, &vs[0], 0, &ind2[0]), "SQLGetData(2)");
            }
            // got is 1 in the single-row forms and the rowset size in Bound100.
            for (size_t i = 0; i < got; i++) {
                rows++;
                id += uint64_t(int64_t(ids[i]));
                v += uint64_t(int64_t(vs[i]));
            }
        }
        st.release();
        char buf[160];
        std::snprintf(buf, sizeof buf, "rows=%" PRId64 " id=%" PRId64 " v=%" PRId64, int64_t(rows), int64_t(id),
                      int64_t(v));
        r.rows = int64_t(rows);
        r.check = buf;
        return r;
    }

    // The W3 lookups with the id in the statement text: one SQLExecDirect per query.
    Result w3_literal(Form form) {
        // Takes opt.w3l_queries ids (2000 by default), so the driver receives a new statement text
        // for each lookup. Each latency spans formatting, execution, fetch and cursor close.
        Result r;
        WideSum s;
        const auto ids = w3_ids(opt.w3l_queries, opt.rows);
        r.latencies.reserve(ids.size());
        Stmt st(dbc);
        WideBuffers b(1);
        if (form != Form::GetData) b.bind(st);
        char sql[96];
        for (int32_t id : ids) {
            const int64_t t0 = now_ns(CLOCK_MONOTONIC);
            // The fixed text is 30 characters plus at most 11 for an int, well within the 96-byte
            // buffer.
            std::snprintf(sql, sizeof sql, "SELECT * FROM WIDE WHERE ID = %d", int(id));
            st.ok(SQLExecDirect(st.h, (SQLCHAR*)sql, SQL_NTS), "SQLExecDirect");
            take_lookup(st, form, b, s);
            r.latencies.push_back(now_ns(CLOCK_MONOTONIC) - t0);
        }
        st.release();
        r.rows = int64_t(s.rows);
        r.check = s.w3();
        return r;
    }

    // One lookup's row (if any) into the sums, then the cursor closed.
    void take_lookup(Stmt& st, Form form, WideBuffers& b, WideSum& s) {
        // Uses plain SQLFetch because these statements keep a row array size of 1. In Bound form
        // the bound buffers already hold the row, and in GetData form get reads it; an id with no
        // row adds nothing.
        SQLULEN unused = 0;
        if (fetch(st, Form::GetData, &unused) > 0) {
            if (form == Form::GetData) b.get(st);
            b.add(s, 0);
        }
        // Closes the cursor but keeps bindings and the prepared statement, which the next
        // execution on the same handle needs.
        st.ok(SQLFreeStmt(st.h, SQL_CLOSE), "SQLFreeStmt(SQL_CLOSE)");
    }

    // W3: the lookups prepared once, the id bound once as an input parameter and
    // stored before each SQLExecute.
    Result w3(Form form) {
        // id is bound by address once, and the driver reads it at each SQLExecute. It must
        // therefore be stored before the call and stay alive for the whole loop.
        Result r;
        WideSum s;
        const auto ids = w3_ids(opt.w3_queries, opt.rows);
        r.latencies.reserve(ids.size());
        Stmt st(dbc);
        WideBuffers b(1);
        st.ok(SQLPrepare(st.h, (SQLCHAR*)"SELECT * FROM WIDE WHERE ID = ?", SQL_NTS), "SQLPrepare");
        SQLINTEGER id = 0;
        st.ok(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
              "SQLBindParameter");
        if (form != Form::GetData) b.bind(st);
        for (int32_t next : ids) {
            const int64_t t0 = now_ns(CLOCK_MONOTONIC);
            id = next;
            st.ok(SQLExecute(st.h), "SQLExecute");
            take_lookup(st, form, b, s);
            r.latencies.push_back(now_ns(CLOCK_MONOTONIC) - t0);
        }
        st.release();
        r.rows = int64_t(s.rows);
        r.check = s.w3();
        return r;
    }

    // 100000 rows in parameter arrays of 1000 makes 100 SQLExecute calls per rep.
    static constexpr int kW4Rows = 100000, kW4Array = 1000;

    void set_autocommit(bool on) {
        check(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
              SQL_HANDLE_DBC, dbc, "SQLSetConnectAttr(AUTOCOMMIT)");
    }

    // Untimed, before a W4 rep: a new empty table and a manual transaction.
    void w4_setup() {
        {
            Stmt st(dbc);
            // The return code is ignored: the table does not exist before the first rep.
            SQLExecDirect(st.h, (SQLCHAR*)"DROP TABLE NARROW_W4", SQL_NTS);   // absent the first time
            st.ok(SQLExecDirect(st.h, (SQLCHAR*)"CREATE TABLE NARROW_W4 (ID INT PRIMARY KEY, V INT)", SQL_NTS),
                  "SQLExecDirect(CREATE TABLE)");
        }
        // Autocommit goes off only after CREATE TABLE, so the new table is committed on its own.
        // The inserts then wait for w4's single SQLEndTran.
        set_autocommit(false);
    }

    // W4: 100 arrays of 1000 rows through column-wise parameter arrays, one commit.
    Result w4() {
        // Requires w4_setup to have run, so autocommit is off. Column-wise binding with a paramset
        // size of 1000 makes each SQLExecute send ids[0..999] and vs[0..999] as 1000 rows.
        Result r;
        Stmt st(dbc);
        st.ok(SQLPrepare(st.h, (SQLCHAR*)"INSERT INTO NARROW_W4 (ID, V) VALUES (?, ?)", SQL_NTS), "SQLPrepare");
        std::vector<SQLINTEGER> ids(kW4Array), vs(kW4Array);
        std::vector<SQLUSMALLINT> status(kW4Array);
        SQLULEN processed = 0;
        st.ok(SQLSetStmtAttr(st.h, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN),
                             0),
              "SQLSetStmtAttr(PARAM_BIND_TYPE)");
        st.ok(SQLSetStmtAttr(st.h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(kW4Array)), 0),
              "SQLSetStmtAttr(PARAMSET_SIZE)");
        st.ok(SQLSetStmtAttr(st.h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0),
              "SQLSetStmtAttr(PARAMS_PROCESSED_PTR)");
        // The driver writes one status per parameter row here and the count of rows it handled
        // into processed.
        st.ok(SQLSetStmtAttr(st.h, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0), "SQLSetStmtAttr(PARAM_STATUS_PTR)");
        st.ok(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, nullptr),
              "SQLBindParameter(1)");
        st.ok(SQLBindParameter(st.h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, vs.data(), 0, nullptr),
              "SQLBindParameter(2)");
        int64_t inserted = 0;
        // first takes the values 1, 1001, ..., 99001, so the ids cover 1..100000 with no gaps or
        // repeats.
        for (int first = 1; first <= kW4Rows; first += kW4Array) {
            for (int k = 0; k < kW4Array; k++) {
                ids[size_t(k)] = first + k;
                vs[size_t(k)] = narrow_v(first + k);
            }
            // Both are reset before each execute. A row the driver never reports on then stays
            // SQL_PARAM_UNUSED and fails the check below, and a count left from the previous array
            // cannot pass.
            processed = 0;
            std::fill(status.begin(), status.end(), SQLUSMALLINT(SQL_PARAM_UNUSED));
            st.ok(SQLExecute(st.h), "SQLExecute");
            // A row that failed, or one the driver skipped, would make the
            // verification differ too; this says which array it was.
            if (processed != SQLULEN(kW4Array))
                throw Failure{"SQLExecute of the array from id " + std::to_string(first) + " processed " +
                              std::to_string(processed) + " of " + std::to_string(kW4Array) + " rows"};
            for (int k = 0; k < kW4Array; k++)
                if (status[size_t(k)] != SQL_PARAM_SUCCESS)
                    throw Failure{"SQLExecute: row id " + std::to_string(first + k) + " has parameter status " +
                                  std::to_string(status[size_t(k)])};
            // Reaches 100000 only when every array was fully accepted.
            inserted += int64_t(processed);
        }
        st.release();
        // The rep's only commit, inside the timed region.
        check(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc, "SQLEndTran(SQL_COMMIT)");
        r.rows = inserted;
        return r;
    }

    // After a failed W4 rep: whatever it inserted is rolled back and autocommit is
    // on again, so that the next workloads run as usual.
    void w4_abandon() {
        // Return codes are ignored because this runs after a failure and must not throw again.
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }

    // Untimed, after a W4 rep: autocommit again, and what the table holds.
    std::string w4_verify() {
        // Autocommit goes back on first, so this query and later workloads run as usual. The CASTs
        // keep SUM from overflowing INT: ids 1..100000 sum to 5000050000, above 2^31.
        set_autocommit(true);
        Stmt st(dbc);
        st.ok(SQLExecDirect(st.h,
                            (SQLCHAR*)"SELECT COUNT(*), SUM(CAST(ID AS BIGINT)), SUM(CAST(V AS BIGINT)) FROM NARROW_W4",
                            SQL_NTS),
              "SQLExecDirect(verification)");
        st.ok(SQLFetch(st.h), "SQLFetch(verification)");
        SQLBIGINT v[3] = {0, 0, 0};
        SQLLEN ind = 0;
        for (SQLUSMALLINT c = 1; c <= 3; c++)
            st.ok(SQLGetData(st.h, c, SQL_C_SBIGINT, &v[c - 1], 0, &ind), "SQLGetData(verification)");
        char buf[160];
        std::snprintf(buf, sizeof buf, "rows=%" PRId64 " id=%" PRId64 " v=%" PRId64, int64_t(v[0]), int64_t(v[1]),
                      int64_t(v[2]));
        return buf;
    }

    // W7: every CLOBT row through SQLGetData; BODY piecewise into a small buffer,
    // appended to one string per value (as JDBC's getString materialises it).
    Result w7() {
        // Keeps its own running totals in the same unsigned, wrapping style as WideSum. The rows
        // come ordered by ID.
        Result r;
        uint64_t rows = 0, id = 0, namelen = 0, cents = 0, ts_s = 0, ts_ms = 0, chars = 0, sample = 0;
        Stmt st(dbc);
        st.ok(SQLExecDirect(st.h, (SQLCHAR*)"SELECT ID, NAME, AMOUNT, TS, BODY FROM CLOBT ORDER BY ID", SQL_NTS),
              "SQLExecDirect");
        SQLINTEGER i = 0;
        // name holds up to 100 bytes plus the terminator. A longer value is truncated, but ind[1]
        // still gives its full length.
        char name[101], amount[16], piece[1024];
        SQL_TIMESTAMP_STRUCT ts{};
        SQLLEN ind[5] = {0};
        std::string body;
        body.reserve(16384);
        // The loop ends only on SQL_NO_DATA; any other failing fetch throws through ok.
        for (SQLRETURN rc; (rc = SQLFetch(st.h)) != SQL_NO_DATA;) {
            st.ok(rc, "SQLFetch");
            st.ok(SQLGetData(st.h, 1, SQL_C_SLONG, &i, 0, &ind[0]), "SQLGetData(1)");
            st.ok(SQLGetData(st.h, 2, SQL_C_CHAR, name, sizeof name, &ind[1]), "SQLGetData(2)");
            st.ok(SQLGetData(st.h, 3, SQL_C_CHAR, amount, sizeof amount, &ind[2]), "SQLGetData(3)");
            st.ok(SQLGetData(st.h, 4, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind[3]), "SQLGetData(4)");
            body.clear();
            bool null_body = false;
            // Each further SQLGetData call on column 5 continues where the previous one stopped
            // and returns the next piece.
            for (;;) {
                rc = SQLGetData(st.h, 5, SQL_C_CHAR, piece, sizeof piece, &ind[4]);
                st.ok(rc, "SQLGetData(5)");
                if (ind[4] == SQL_NULL_DATA) {
                    null_body = true;
                    break;
                }
                // A truncated piece fills the buffer but for the terminator; the
                // length says how much is left (or SQL_NO_TOTAL), not what was written.
                const bool truncated = rc == SQL_SUCCESS_WITH_INFO &&
                                       (ind[4] == SQL_NO_TOTAL || ind[4] >= SQLLEN(sizeof piece));
                // A 2500-byte body arrives as 1023, then 1023, then a final 454-byte piece whose
                // indicator is 454.
                body.append(piece, truncated ? std::strlen(piece) : size_t(ind[4]));
                if (!truncated) break;
            }
            rows++;
            id += uint64_t(int64_t(i));
            if (ind[1] > 0) namelen += uint64_t(ind[1]);
            if (ind[2] != SQL_NULL_DATA) cents += uint64_t(cents_of(amount, ind[2]));
            if (ind[3] != SQL_NULL_DATA) {
                ts_s += uint64_t(days_from_civil(ts.year, ts.month, ts.day) * 86400 + ts.hour * 3600 +
                                 ts.minute * 60 + ts.second);
                ts_ms += ts.fraction / 1000000;
            }
            // A NULL body adds nothing to chars or sample.
            if (!null_body) utf8_chars_and_sample(body, chars, sample);
        }
        st.release();
        char buf[320];
        std::snprintf(buf, sizeof buf,
                      "rows=%" PRId64 " id=%" PRId64 " namelen=%" PRId64 " cents=%" PRId64 " ts_s=%" PRId64
                      " ts_ms=%" PRId64 " body_chars=%" PRId64 " body_sample=%" PRId64,
                      int64_t(rows), int64_t(id), int64_t(namelen), int64_t(cents), int64_t(ts_s), int64_t(ts_ms),
                      int64_t(chars), int64_t(sample));
        r.rows = int64_t(rows);
        r.check = buf;
        return r;
    }

    // Runs 200 connect and disconnect cycles on fresh connection handles from the shared
    // environment; each latency covers allocate, connect, disconnect and free. The main connection
    // stays open meanwhile.
    Result w6() {
        Result r;
        r.latencies.reserve(200);
        for (int i = 0; i < 200; i++) {
            const int64_t t0 = now_ns(CLOCK_MONOTONIC);
            SQLHDBC c = SQL_NULL_HDBC;
            check(SQLAllocHandle(SQL_HANDLE_DBC, env, &c), SQL_HANDLE_ENV, env, "SQLAllocHandle(DBC)");
            SQLRETURN rc = SQLDriverConnect(c, nullptr, (SQLCHAR*)opt.connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                            SQL_DRIVER_NOPROMPT);
            // The failing handle's diagnostics are read before it is freed, since freeing discards
            // them.
            if (!SQL_SUCCEEDED(rc)) {
                std::string d = diag_text(SQL_HANDLE_DBC, c);
                SQLFreeHandle(SQL_HANDLE_DBC, c);
                throw Failure{"SQLDriverConnect: " + d};
            }
            rc = SQLDisconnect(c);
            if (!SQL_SUCCEEDED(rc)) {
                std::string d = diag_text(SQL_HANDLE_DBC, c);
                SQLFreeHandle(SQL_HANDLE_DBC, c);
                throw Failure{"SQLDisconnect: " + d};
            }
            SQLFreeHandle(SQL_HANDLE_DBC, c);
            r.latencies.push_back(now_ns(CLOCK_MONOTONIC) - t0);
        }
        r.rows = 200;
        r.check = "connections=200";
        return r;
    }

    Result run_workload(const std::string& w) {
        // Dispatch is by exact name. W5 is removed in run, so it never gets here.
        if (w == "W1" || w == "W1b" || w == "W1b100") return w1(form_of(w));
        if (w == "W2" || w == "W2b" || w == "W2b100") return w2(form_of(w));
        if (w == "W3" || w == "W3b") return w3(form_of(w));
        if (w == "W3L" || w == "W3Lb") return w3_literal(form_of(w));
        if (w == "W4") return w4();
        if (w == "W6") return w6();
        if (w == "W7") return w7();
        throw Failure{"unknown workload"};
    }

    // A marker for an strace log (--mark-syscalls): a write to an invalid descriptor.
    void mark(const char* what, const std::string& w, int rep_no) const {
        // Does nothing unless --mark-syscalls was given.
        if (!opt.mark_syscalls) return;
        char text[96];
        const int n = std::snprintf(text, sizeof text, "orvik-bench %s %s %d", what, w.c_str(), rep_no);
        // The text is written without a terminator; the message on stderr reports the case where
        // the write did not fail.
        if (write(-1, text, size_t(n)) >= 0) std::fprintf(stderr, "odbc_bench: write(-1) succeeded\n");
    }

    bool failure(const std::string& w, int rep_no, const Failure& f) const {
        // Always returns false, so callers can end with return failure(...).
        std::printf("odbc %-6s rep %2d  FAILED: %s\n", w.c_str(), rep_no, f.what.c_str());
        std::fflush(stdout);
        return false;
    }

    // One rep: counters and probes outside, the workload's own region timed.
    bool rep(const std::string& w, int rep_no, bool record) {
        // W4 gets untimed setup before the rep and verification after it; on any Failure it is
        // abandoned, so the connection ends in autocommit mode for the next workload.
        const bool w4_rep = w == "W4";
        if (w4_rep) {
            try {
                w4_setup();
            } catch (const Failure& f) {
                w4_abandon();
                return failure(w, rep_no, f);
            }
        }
        // The loopback probe runs before the counters, so its own traffic falls outside every
        // measured region.
        const double probe_before = probe();
        // W6's TCP columns are written as -1.
        const bool tcp = w != "W6";
        const auto tcp0 = tcp ? tcp_counters(opt.port) : std::vector<long long>(4, -1);
        const long long srv0 = proc_ticks(opt.server_pid), busy0 = busy_ticks();
        reset_peak_rss();
        mark("begin", w, rep_no);
        // CPU clocks are read before and the wall clock last. After the workload the wall clock is
        // read first, so the wall interval is the innermost one.
        const int64_t p0 = now_ns(CLOCK_PROCESS_CPUTIME_ID), th0 = now_ns(CLOCK_THREAD_CPUTIME_ID);
        const int64_t t0 = now_ns(CLOCK_MONOTONIC);
        Result r;
        try {
            r = run_workload(w);
        } catch (const Failure& f) {
            mark("end", w, rep_no);
            if (w4_rep) w4_abandon();
            return failure(w, rep_no, f);
        }
        const int64_t wall = now_ns(CLOCK_MONOTONIC) - t0;
        mark("end", w, rep_no);
        const int64_t th1 = now_ns(CLOCK_THREAD_CPUTIME_ID), p1 = now_ns(CLOCK_PROCESS_CPUTIME_ID);
        const long long srv1 = proc_ticks(opt.server_pid), busy1 = busy_ticks();
        const long rss = peak_rss_kb();
        const auto tcp1 = tcp ? tcp_counters(opt.port) : std::vector<long long>(4, -1);
        // W4's verification query runs after the closing counters, so its traffic and CPU stay out
        // of the figures.
        if (w4_rep) {
            try {
                r.check = w4_verify();
            } catch (const Failure& f) {
                w4_abandon();
                return failure(w, rep_no, f);
            }
        }
        const double probe_after = probe();
        // Warm-up reps (record false) stop here, after the same steps as a recorded rep.
        if (!record) return true;
        const int64_t proc_ns = p1 - p0;
        // Clock ticks become ms: 150 ticks at 100 ticks per second give 1500 ms.
        const long long server_ms = srv0 >= 0 && srv1 >= 0 ? (srv1 - srv0) * 1000 / kClkTck : -1;
        // Busy time of all CPUs minus this process and the server. A busy delta of 500 ticks (5000
        // ms), 2000 ms of process CPU and 1500 ms of server time leave 1500 ms; an unknown server
        // time counts as 0.
        const long long other_ms = busy0 >= 0 && busy1 >= 0
                                       ? (busy1 - busy0) * 1000 / kClkTck - proc_ns / 1000000 - std::max(server_ms, 0LL)
                                       : -1;
        long long d[4];
        for (int i = 0; i < 4; i++) d[i] = tcp ? tcp1[size_t(i)] - tcp0[size_t(i)] : -1;
        std::fprintf(csv, "%s,%d,%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%lld,%lld,0,0,%lld,%lld,%lld,%lld,%.2f,%.2f,%s\n",
                     w.c_str(), rep_no, wall, r.rows, r.bytes, proc_ns, th1 - th0, server_ms, other_ms, d[0], d[1],
                     d[2], d[3], probe_before, probe_after, r.check.c_str());
        std::fflush(csv);
        if (extra) {
            int64_t p50 = -1, p90 = -1, p99 = -1;
            if (!r.latencies.empty()) {
                auto& l = r.latencies;
                std::sort(l.begin(), l.end());
                // Takes index floor((n-1)*p) of the sorted latencies: with 2000 entries p50 is
                // index 999, p90 1799 and p99 1979.
                p50 = l[size_t(double(l.size() - 1) * 0.50)];
                p90 = l[size_t(double(l.size() - 1) * 0.90)];
                p99 = l[size_t(double(l.size() - 1) * 0.99)];
            }
            std::fprintf(extra, "%s,%d,%ld,%" PRId64 ",%" PRId64 ",%" PRId64 "\n", w.c_str(), rep_no, rss, p50, p90,
                         p99);
            std::fflush(extra);
        }
        // The "rt" figure printed is the data_segs_out delta.
        std::printf("odbc %-6s rep %2d  wall %9.3f ms  cpu %9.3f ms  server %6lld ms  rt %6lld  rss %6ld KB  %s\n",
                    w.c_str(), rep_no, double(wall) / 1e6, double(proc_ns) / 1e6, server_ms, d[2], rss,
                    r.check.c_str());
        std::fflush(stdout);
        return true;
    }

    int run() {
        std::vector<std::string> active;
        // W5 is only announced; every other listed name is run, in the given order, in each round.
        for (const auto& w : opt.workloads) {
            if (w == "W5") {
                std::printf("odbc W5     not yet available (needs LOB fetch)\n");
            } else {
                active.push_back(w);
            }
        }
        std::fflush(stdout);
        connect_main();
        // A workload that fails in the warm-up (a missing driver function, say) is
        // reported once and left out of the measured rounds.
        std::set<std::string> failed;
        // Warm-up reps carry rep number -1 and are not recorded; with --warmup 0 the rounds start
        // at once.
        for (int r = 0; r < opt.warmup; r++)
            for (const auto& w : active)
                if (!failed.count(w) && !rep(w, -1, false)) failed.insert(w);
        for (int r = 1; r <= opt.rounds; r++)
            for (const auto& w : active)
                if (!failed.count(w) && !rep(w, r, true)) failed.insert(w);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        // Exit code 3 when any workload failed in warm-up or rounds; rows already written for the
        // others stay in the CSV.
        return failed.empty() ? 0 : 3;
    }

    int startup_only() {
        // Connects, runs the one-row query VALUES 1, checks that it returns 1 and disconnects. Any
        // failing call throws to main.
        connect_main();
        Stmt st(dbc);
        st.ok(SQLExecDirect(st.h, (SQLCHAR*)"VALUES 1", SQL_NTS), "SQLExecDirect");
        st.ok(SQLFetch(st.h), "SQLFetch");
        SQLINTEGER v = 0;
        SQLLEN ind = 0;
        st.ok(SQLGetData(st.h, 1, SQL_C_SLONG, &v, 0, &ind), "SQLGetData");
        if (v != 1) throw Failure{"VALUES 1 returned " + std::to_string(v)};
        st.release();
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return 0;
    }
};

std::vector<std::string> split(const std::string& s) {
    // Empty items are dropped: "W1,,W2," gives W1 and W2.
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, ','))
        if (!cur.empty()) out.push_back(cur);
    return out;
}

// Exit code 2 marks a usage error, as for a flag without a value or an unknown workload.
int usage() {
    std::fprintf(stderr,
                 "usage: odbc_bench --connect CONNSTR [--port P] [--server-pid PID] [--csv FILE] [--extra FILE]\n"
                 "                  [--rounds R] [--warmup N] [--workloads LIST] [--rows N] [--w3-queries N]\n"
                 "                  [--w3l-queries N] [--mark-syscalls] [--startup-only]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Bench b;
    Options& o = b.opt;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Consumes the next argument as the flag's value, or exits with 2 when none is left.
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "odbc_bench: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--connect") o.connect = val();
        else if (a == "--port") o.port = std::atoi(val());
        else if (a == "--server-pid") o.server_pid = std::atol(val());
        else if (a == "--csv") o.csv = val();
        else if (a == "--extra") o.extra = val();
        else if (a == "--rounds") o.rounds = std::atoi(val());
        else if (a == "--warmup") o.warmup = std::atoi(val());
        else if (a == "--workloads") o.workloads = split(val());
        else if (a == "--rows") o.rows = std::atoll(val());
        else if (a == "--w3-queries") o.w3_queries = std::atoi(val());
        else if (a == "--w3l-queries") o.w3l_queries = std::atoi(val());
        else if (a == "--startup-only") o.startup_only = true;
        else if (a == "--mark-syscalls") o.mark_syscalls = true;
        else return usage();
    }
    // rows < 1 would make w3_ids take a modulus of zero.
    if (o.connect.empty() || o.rows < 1) return usage();
    // W5 is accepted here so that run can report it as unavailable instead of rejecting the whole
    // list.
    static const std::set<std::string> known{"W1", "W1b", "W1b100", "W2", "W2b", "W2b100", "W3", "W3b",
                                             "W3L", "W3Lb", "W4", "W5", "W6", "W7"};
    for (const auto& w : o.workloads)
        if (!known.count(w)) {
            std::fprintf(stderr, "odbc_bench: unknown workload %s\n", w.c_str());
            return 2;
        }

    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &b.env))) {
        std::fprintf(stderr, "odbc_bench: cannot allocate an environment\n");
        return 1;
    }
    // ODBC 3 behaviour is requested before any connection handle is allocated from env.
    SQLSetEnvAttr(b.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    int rc = 0;
    try {
        if (o.startup_only) {
            rc = b.startup_only();
        } else {
            // Without --csv the CSV goes to stdout, interleaved with the progress lines that rep
            // prints.
            b.csv = o.csv.empty() ? stdout : std::fopen(o.csv.c_str(), "w");
            if (!b.csv) {
                std::fprintf(stderr, "odbc_bench: cannot write %s: %s\n", o.csv.c_str(), std::strerror(errno));
                return 1;
            }
            std::fprintf(b.csv, "%s\n", kHeader);
            if (!o.extra.empty()) {
                // If the extra file cannot be opened, extra stays null and rep writes no extra
                // rows.
                b.extra = std::fopen(o.extra.c_str(), "w");
                if (b.extra) std::fprintf(b.extra, "%s\n", kExtraHeader);
            }
            rc = b.run();
        }
    } catch (const Failure& f) {
        std::fprintf(stderr, "odbc_bench: %s\n", f.what.c_str());
        rc = 1;
    }
    // stdout is left open; only a file opened here is closed.
    if (b.csv && b.csv != stdout) std::fclose(b.csv);
    if (b.extra) std::fclose(b.extra);
    SQLFreeHandle(SQL_HANDLE_ENV, b.env);
    return rc;
}
