// The trace log's formatter, line layout, packet dumps and on-error ring.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

#include <sql.h>

#include "engine/diagnostics.h"

namespace {

std::string fmt(size_t room, const char* format, ...) {
    std::string buf(room, '\xAA');
    va_list ap;
    va_start(ap, format);
    int n = drda_vformat(buf.data(), room, format, ap);
    va_end(ap);
    EXPECT_LT(static_cast<size_t>(n), room);
    EXPECT_EQ(buf.size(), room);  // nothing written past the room
    return std::string(buf.c_str());
}

TEST(Vformat, Conversions) {
    const uint16_t wide[] = {'a', 0xE9, 'b', 0};
    TextValue* t = text_from_utf8("text");
    struct Case {
        std::string got, want;
    } cases[] = {
        {fmt(100, "%d|%u|%x|%X", -5, 7u, 255u, 255u), "-5|7|ff|FF"},
        {fmt(100, "%4", 0x1041), "1041"},
        {fmt(100, "%l", static_cast<long long>(-12345678901LL)), "-12345678901"},
        {fmt(100, "%c%f", 'z', 1.5), "z1.500000"},
        {fmt(100, "%s", "plain"), "plain"},
        {fmt(100, "%q", "abc", 2), "'ab'[2]"},
        {fmt(100, "%q", "abc", SQL_NTS), "'abc'[SQL_NTS]"},
        {fmt(100, "%q", static_cast<const char*>(nullptr), 4), "(nul)[4]"},
        {fmt(100, "%Q", wide, SQL_NTS), "'a\xE9"
                                        "b'[SQL_NTS]"},
        {fmt(100, "%T", wide, 3), "'a\\x00E9b'[3]"},
        {fmt(100, "%S|%S", t, static_cast<TextValue*>(nullptr)), "text|(nul)"},
        {fmt(100, "%r %r %r %r %r", 0, 1, 100, -1, 2), "SQL_SUCCESS SQL_SUCCESS_WITH_INFO SQL_NO_DATA SQL_ERROR 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, c.got);
    text_free(t);
}

TEST(Vformat, TextIsCutWithAMarkAndNumbersStopAtTheRoom) {
    std::string longs(300, 'x');
    // 60 bytes of room: text stops with a 20-byte reserve, then "...".
    std::string s = fmt(60, "%s", longs.c_str());
    // With 60 bytes of room and a 20-byte reserve, 40 characters survive before the mark, so the
    // result is 40 x followed by "...", 43 bytes in all.
    EXPECT_EQ(std::string(40, 'x') + "...", s);
    std::string q = fmt(60, "%q", longs.c_str(), 300);
    // For %q the opening quote counts against the same 40 bytes, which leaves 39 x; the closing
    // quote and the length follow the mark.
    EXPECT_EQ("'" + std::string(39, 'x') + "...'[300]", q);
    uint16_t w[40];
    for (auto& u : w) u = 0x4E2D;
    // With 20 bytes of room the 20-byte reserve leaves nothing for the text itself, so only the
    // mark remains.
    EXPECT_EQ("...", fmt(20, "%T", w, 40));
    // Numbers get no mark: six bytes hold five digits and the terminator, so 1234567 comes out as
    // 12345.
    EXPECT_EQ("12345", fmt(6, "%d", 1234567));
    // A single byte holds only the terminator, so no text fits.
    EXPECT_EQ("", fmt(1, "%s", "abc"));
}

// An unknown conversion consumes no argument and shows in the text, never
// on the application's standard output.
TEST(Vformat, UnknownConversionConsumesNothing) {
    testing::internal::CaptureStdout();
    // The 3 is consumed by the %d, which shows that %Z took nothing from the argument list.
    std::string s = fmt(100, "a%Zb%d", 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("a%Zb3", s);
    EXPECT_EQ("", out);
}

// A connection with a statement, tracing into a temporary file.
struct Traced : ::testing::Test {
    DrdaEnvironment* env = nullptr;
    DrdaConnection* conn = nullptr;
    DrdaStatement* stmt = nullptr;
    std::string path;
    void SetUp() override {
        // mkstemp only reserves a unique name. The file is closed and removed so that the first
        // traced line creates it, and a run with no tracing reads back as an empty string.
        char tmpl[] = "/tmp/orvik-trace-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        unlink(tmpl);
        path = tmpl;
        env = drda_alloc_env();
        conn = drda_alloc_conn(env, 3);
        snprintf(conn->log_path, sizeof conn->log_path, "%s", path.c_str());
        conn->hdr.log_flags = 31;
        stmt = drda_alloc_stmt(conn);
        unlink(path.c_str());  // allocation may already have traced
    }
    void TearDown() override {
        drda_free_env(env);
        unlink(path.c_str());
    }
    std::string contents(const std::string& p) {
        // A missing file fails to open and nothing is copied, so an empty string comes back. The
        // tests rely on this to check that nothing was traced.
        std::ifstream f(p);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(Traced, DirectModeLineLayout) {
    drda_log(stmt, "SQLFetch", 123, LOG_ENTRY, "SQLFetch: statement_handle=%p", static_cast<void*>(stmt));
    drda_log(stmt, "drda_ddm", 7, LOG_CONTINUE, "len %d", 10);
    // With these flags the 0x300 call adds nothing. regex_match must cover the whole file, which
    // holds only the header, the ENTRY line and one continuation.
    drda_log(stmt, "x", 1, 0x300, "odd level");
    std::string text = contents(path);
    // In direct mode TIME has six zero fraction digits, the function and line appear in brackets,
    // and the handle is tagged with its kind. A continuation line repeats only the thread id,
    // followed by '+'.
    std::regex line(
        "ORVIKODBC:\\[TID=[0-9A-F]+\\]\\[TIME=[0-9]+\\.000000\\]\\[SQLFetch:123\\]\\[0x[0-9a-f]+\\(STMT\\)\\]\n"
        "\t\tENTRY:\t SQLFetch: statement_handle=0x[0-9a-f]+\n"
        "\t\t\\[TID=[0-9A-F]+\\]\\+\t len 10\n");
    EXPECT_TRUE(std::regex_match(text, line)) << text;

    // Continuation lines need DETAIL; other levels need their own bit.
    unlink(path.c_str());
    stmt->hdr.log_flags = LOG_ENTRY;
    drda_log(stmt, "m", 1, LOG_CONTINUE, "hidden");
    drda_log(stmt, "m", 1, LOG_EXIT, "hidden");
    EXPECT_EQ("", contents(path));
    stmt->hdr.log_flags = LOG_DETAIL;
    // With only DETAIL set, a level that has no name is still written, labelled UNKNOWN MODE.
    drda_log(stmt, "m", 1, 0x104, "odd");
    EXPECT_NE(std::string::npos, contents(path).find("UNKNOWN MODE odd"));
}

TEST_F(Traced, LongArgumentsStayInsideTheLine) {
    std::string huge(5000, 'y');
    drda_log(conn, "m", 1, LOG_DETAIL, "%s", huge.c_str());
    std::string text = contents(path);
    // The 5000-byte argument is cut so that the whole line, newline included, fits in
    // LOG_LINE_SIZE bytes and ends with the cut mark.
    EXPECT_LT(text.size(), static_cast<size_t>(LOG_LINE_SIZE + 1));
    EXPECT_NE(std::string::npos, text.find("y...\n"));
}

TEST_F(Traced, PerProcessFileName) {
    conn->hdr.log_flags = 63;
    drda_log(conn, "m", 1, LOG_DETAIL, "hello");
    char name[300];
    // The expected name appends the process id and the thread id to the configured path, each as
    // eight uppercase hex digits.
    snprintf(name, sizeof name, "%s.%08X.%08X", path.c_str(), current_process_id(), current_thread_id());
    EXPECT_NE(std::string::npos, contents(name).find("hello"));
    unlink(name);
}

TEST_F(Traced, PacketDumpOfTwentyBytes) {
    unsigned char data[20];
    for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>(0xC1 + i);
    data[0] = 'A';
    drda_log_packet(conn, "drda_conn", 9, LOG_PKTDUMP, data, sizeof data, "Sent %d bytes", 20);
    std::string text = contents(path);
    size_t at = text.find("Sent 20 bytes\n");
    ASSERT_NE(std::string::npos, at) << text;
    std::string dump = text.substr(at + strlen("Sent 20 bytes\n"));
    // Each dump row is indented ten spaces and shows 16 bytes in hex, then two character columns.
    // The 20 bytes fill one row and leave 4 for a second row, which is padded with 12
    // three-character blanks and 12 blanks in each character column. A blank line opens and closes
    // the dump.
    std::string want = "\n          41 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF D0   A...............  .BCDEFGHI......}\n"
                       "          D1 D2 D3 D4 " + std::string(12 * 3, ' ') + "  ....  " + std::string(12, ' ') +
                       "JKLM\n\n";
    EXPECT_EQ(want, dump);
    // Without the PKTDUMP bit nothing is written, whatever the level.
    unlink(path.c_str());
    conn->hdr.log_flags = 15;
    drda_log_packet(conn, "drda_conn", 9, LOG_DETAIL, data, sizeof data, "x");
    EXPECT_EQ("", contents(path));
}

TEST_F(Traced, OnErrorModeDumpsTheRingAtAnError) {
    conn->hdr.log_flags = 95;
    stmt->hdr.log_flags = 95;
    drda_log(stmt, "m", 1, LOG_DETAIL, "first line");
    unsigned char pkt[3] = {1, 2, 3};
    drda_log_packet(stmt, "m", 2, LOG_PKTDUMP, pkt, 3, "pkt");
    // In this mode lines and dumps are held in the ring, so nothing reaches the file before an
    // error.
    EXPECT_EQ("", contents(path));
    drda_log(stmt, "m", 3, LOG_ERROR, "it failed");
    std::string text = contents(path);
    std::string stars(100, '*');
    EXPECT_EQ(0u, text.find(stars + "\n*" + std::string(98, ' ') + "*\n*   Start of log dump"));
    // Lines replayed from the ring carry millisecond times with three fraction digits, unlike the
    // six zero digits of direct mode.
    std::regex ms("\\[TIME=[0-9]+\\.[0-9]{3}\\]\\[m:1\\]");
    EXPECT_TRUE(std::regex_search(text, ms)) << text;
    size_t first = text.find("first line"), pktl = text.find("          01 02 03 "), err = text.find("it failed");
    ASSERT_NE(std::string::npos, first);
    ASSERT_NE(std::string::npos, pktl);
    ASSERT_NE(std::string::npos, err);
    // The dump replays the held entries in the order they were logged, with the error line last.
    EXPECT_LT(first, pktl);
    EXPECT_LT(pktl, err);
    EXPECT_NE(std::string::npos, text.find("*   End of log dump"));
    EXPECT_EQ(0u, drda_ring_size());
    // The next dump holds only what came after the first.
    unlink(path.c_str());
    drda_log(stmt, "m", 4, LOG_DETAIL, "second round");
    drda_log(stmt, "m", 5, LOG_ERROR, "again");
    text = contents(path);
    EXPECT_EQ(std::string::npos, text.find("first line"));
    EXPECT_NE(std::string::npos, text.find("second round"));

    // The ring is process-wide and keeps the newest lines (it keeps writing to
    // the file of the connection that created it).
    unlink(path.c_str());
    for (int i = 0; i < LOG_RING_SLOTS + 5; ++i) drda_ring_add(conn, i == LOG_RING_SLOTS + 4 ? "newest" : "line");
    // After LOG_RING_SLOTS + 5 additions the ring holds LOG_RING_SLOTS - 1 lines, so the oldest
    // ones have been dropped.
    EXPECT_EQ(static_cast<size_t>(LOG_RING_SLOTS - 1), drda_ring_size());
    drda_log(conn, "m", 1, LOG_ERROR, "flush");
    EXPECT_EQ(0u, drda_ring_size());
    text = contents(path);
    // The last line added survives the overflow and is written out by the flush.
    EXPECT_NE(std::string::npos, text.find("newest\n"));
}

}  // namespace
