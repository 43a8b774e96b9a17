// Package sections, PKGNAMCSN values and cursor names.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <vector>

#include "../fixtures/ddm/wire_test_util.h"
#include "drda/dss.h"
#include "engine/section.h"

namespace {

// Each test gets its own environment with one connection. The member initializers run before the
// constructor body, so `conn` already exists when the database name is set. Only the environment
// is freed explicitly.
struct Env {
    DrdaEnvironment* env = drda_alloc_env();
    DrdaConnection* conn = drda_alloc_conn(env, 3);
    // A null database leaves the setting untouched. The default "testdb" is the name that the
    // expected PKGNAMCSN values in later tests are built from.
    explicit Env(const char* database = "testdb") {
        if (database) conn->settings.database = text_from_utf8(database);
    }
    ~Env() { drda_free_env(env); }
    // Each call allocates a new statement, which takes the lowest free section slot. Nothing here
    // frees it.
    DrdaStatement* stmt() { return drda_alloc_stmt(conn); }
};

Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Pads with spaces up to `n`, which must be at least `s.size()`. For example, padded("NULLID", 18)
// gives the 6 letters followed by 12 spaces, the width of a fixed-form name field.
Bytes padded(const std::string& s, size_t n) { return ascii(s + std::string(n - s.size(), ' ')); }
// Takes its argument by value and converts that copy in place, so the caller's bytes stay ASCII.
Bytes ebcdic(Bytes b) {
    to_ebcdic(b.data(), b.size());
    return b;
}
// Big-endian, high byte first: u16(4) is 00 04. That is the order of the section numbers and
// length prefixes in the expected PKGNAMCSN bytes.
Bytes u16(uint16_t v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }

// The returned count sizes the result. The oversized-name test expects an empty result when the
// builder refuses a name.
Bytes pkgnamcsn(const char* database, uint32_t slot, bool eb) {
    TextValue* db = text_from_utf8(database);
    unsigned char buf[PKGNAMCSN_MAX];
    int32_t n = build_pkgnamcsn(db, slot, eb, buf, sizeof buf);
    text_free(db);
    return Bytes(buf, buf + n);
}

// With a 200-byte buffer nothing is truncated, so the reported length must equal the length of the
// returned text.
std::string narrow_name(DrdaStatement* s) {
    char buf[200] = {};
    SQLSMALLINT len = -1;
    EXPECT_EQ(SQLGetCursorName(s, reinterpret_cast<SQLCHAR*>(buf), sizeof buf, &len), SQL_SUCCESS);
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(strlen(buf)));
    return buf;
}

// Passes the exact length rather than SQL_NTS, so an empty name is sent with length 0. The
// const_cast is needed because the API takes a non-const SQLCHAR pointer.
SQLRETURN set_name(DrdaStatement* s, const std::string& name) {
    return SQLSetCursorName(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(name.c_str())),
                            static_cast<SQLSMALLINT>(name.size()));
}

}  // namespace

// Every slot range, at both of its ends.
TEST(Section, LayoutOfSlotRanges) {
    struct Case {
        uint32_t slot;
        uint16_t level;
        uint16_t section;
        const char* cursor;
        const char* token;
    } cases[] = {
        // The cursor name is the one the server derives from the package id
        // ("SYSLH0" + level ordinal) and the section number.
        {1, 1, 4, "SQL_CURLH000C4", "SYSLVL01"},      {61, 1, 64, "SQL_CURLH000C64", "SYSLVL01"},
        {62, 2, 4, "SQL_CURLH001C4", "SYSLVL02"},     {122, 2, 64, "SQL_CURLH001C64", "SYSLVL02"},
        {123, 3, 4, "SQL_CURLH002C4", "SYSLVL03"},    {183, 3, 64, "SQL_CURLH002C64", "SYSLVL03"},
        {184, 0x200, 4, "SQL_CURLH003C4", "SYSL0200"}, {564, 0x200, 384, "SQL_CURLH003C384", "SYSL0200"},
        {565, 0x201, 4, "SQL_CURLH004C4", "SYSL0201"}, {65535, 0x2AB, 204, "SQL_CURLH0AEC204", "SYSL02AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        // Levels 1 to 3 hold 61 slots each (sections 4..64). Each later level holds 381 slots
        // (sections 4..384). For slot 65535: 65535-184 = 65351 = 171*381 + 200, giving level
        // 0x200+171 = 0x2AB and section 4+200 = 204.
        SectionLayout l = section_layout(c.slot);
        EXPECT_EQ(l.level, c.level);
        EXPECT_EQ(l.section_number, c.section);
        char name[INTERNAL_CURSOR_NAME_SIZE];
        // The level ordinal in the cursor name is hex and counts levels from zero. Slot 65535 is
        // the 174th level after the first (3+171), shown as 0AE.
        section_cursor_name(c.slot, name);
        EXPECT_STREQ(name, c.cursor);
        // The consistency token keeps its 8 bytes at offset 54 of the fixed
        // form, with the section number behind it.
        Bytes p = pkgnamcsn("db", c.slot, false);
        ASSERT_EQ(p.size(), 64u);
        EXPECT_EQ(Bytes(p.begin() + 54, p.begin() + 62), ascii(c.token));
        EXPECT_EQ(Bytes(p.begin() + 62, p.end()), u16(c.section));
    }
}

// Allocation takes the lowest free slot; freeing one makes it available again.
TEST(Section, AllocationReusesTheLowestFreeSlot) {
    Env e;
    DrdaStatement* a = e.stmt();
    DrdaStatement* b = e.stmt();
    DrdaStatement* c = e.stmt();
    ASSERT_TRUE(a && b && c);
    // The statement's slot (`section`) differs from its section number. Slot 1 carries section 4,
    // as the layout table shows.
    EXPECT_EQ(a->section_info.section_number, 4);
    EXPECT_EQ(b->section_info.section_number, 5);
    EXPECT_EQ(c->section_info.section_number, 6);
    EXPECT_STREQ(a->section_info.internal_cursor_name, "SQL_CURLH000C4");
    EXPECT_STREQ(c->section_info.internal_cursor_name, "SQL_CURLH000C6");
    EXPECT_EQ(text_of(drda_internal_cursor_name(b)), "SQL_CURLH000C5");
    // Freeing `b` releases slot 2. The next allocation takes it rather than slot 4, with the same
    // section number and cursor name.
    drda_free_stmt(b, false);
    DrdaStatement* d = e.stmt();
    EXPECT_EQ(d->section, 2);
    EXPECT_EQ(d->section_info.section_number, 5);
    EXPECT_STREQ(d->section_info.internal_cursor_name, "SQL_CURLH000C5");
    // Until a logon says otherwise, names go in EBCDIC.
    ASSERT_TRUE(e.conn->session.server.ebcdic_names);
    EXPECT_EQ(Bytes(d->section_info.package_name, d->section_info.package_name + d->section_info.package_name_len),
              pkgnamcsn("testdb", 2, true));

    // The 184th statement moves on to the long sections.
    std::vector<DrdaStatement*> more;
    // `a`, `c` and `d` hold slots 1 to 3. These 181 statements take slots 4 to 184, so the last
    // one opens level 0x200 at section 4.
    for (int i = 4; i <= 184; ++i) more.push_back(e.stmt());
    DrdaStatement* last = more.back();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->section, 184);
    EXPECT_STREQ(last->section_info.internal_cursor_name, "SQL_CURLH003C4");
}

TEST(Section, PkgnamcsnFixedAndExtendedForms) {
    // Eighteen characters fill the fixed form's database field exactly. The nineteenth forces the
    // extended form.
    const std::string name18 = "abcdefghijklmnopqr";
    const std::string name19 = name18 + "s";
    const Bytes collection = padded("NULLID", 18);
    const Bytes package = padded("SYSLH000", 18);

    // Fixed form: every byte before PKGSN follows the EBCDIC-names flag.
    Bytes fixed = padded(name18, 18) + collection + package + ascii("SYSLVL01");
    // Slot 1 gives section 4, so the fixed form ends in 00 04.
    EXPECT_EQ(pkgnamcsn(name18.c_str(), 1, false), fixed + u16(4));
    EXPECT_EQ(pkgnamcsn(name18.c_str(), 1, true), ebcdic(fixed) + u16(4));
    // Each level has its own package id, so level 2's section 4 is not level 1's.
    EXPECT_EQ(pkgnamcsn("testdb", 62, false),
              padded("testdb", 18) + collection + padded("SYSLH001", 18) + ascii("SYSLVL02") + u16(4));
    EXPECT_EQ(pkgnamcsn("testdb", 1, true)[0], 0xA3);  // 't' in EBCDIC

    // Extended form: lengths and the token stay as they are.
    Bytes ext = u16(19) + ascii(name19) + u16(18) + collection + u16(18) + package + ascii("SYSLVL01") + u16(5);
    EXPECT_EQ(pkgnamcsn(name19.c_str(), 2, false), ext);
    Bytes ext_eb = u16(19) + ebcdic(ascii(name19)) + u16(18) + ebcdic(collection) + u16(18) + ebcdic(package) +
                   ascii("SYSLVL01") + u16(5);
    EXPECT_EQ(pkgnamcsn(name19.c_str(), 2, true), ext_eb);

    // A name that cannot fit the PKGNAMCSN buffer is refused, not cut.
    std::string huge(300, 'x');
    EXPECT_TRUE(pkgnamcsn(huge.c_str(), 1, false).empty());
}

// The statement's package name follows the connection's names flag, and the
// continuation commands switch to the active package name.
TEST(Section, StatementPackageNameAndActiveName) {
    Env e;
    // The flag is cleared before the statement is allocated, so its stored name is built in ASCII.
    // section_refresh_package_name then rebuilds it after the flag is set.
    e.conn->session.server.ebcdic_names = 0;
    DrdaStatement* s = e.stmt();
    int32_t len = 0;
    // `true` asks for the active name when one is set. None is set yet, so the statement's own
    // name comes back.
    const unsigned char* p = drda_pkgnamcsn(s, true, &len);
    EXPECT_EQ(Bytes(p, p + len), pkgnamcsn("testdb", 1, false));
    e.conn->session.server.ebcdic_names = 1;
    ASSERT_TRUE(section_refresh_package_name(e.conn, s));
    p = drda_pkgnamcsn(s, true, &len);
    EXPECT_EQ(Bytes(p, p + len), pkgnamcsn("testdb", 1, true));

    // PKGSNLST: entry 0 a PKGNAMCSN, entry 1 another one.
    Bytes first = pkgnamcsn("testdb", 7, false);
    Bytes second = pkgnamcsn("testdb", 8, false);
    // Each entry is a 2-byte length that counts its 4-byte header, the PKGNAMCSN codepoint, then
    // the PKGNAMCSN bytes. For a 64-byte fixed form the length is 68.
    Bytes list = u16(static_cast<uint16_t>(first.size() + 4)) + u16(CP_PKGNAMCSN) + first +
                 u16(static_cast<uint16_t>(second.size() + 4)) + u16(CP_PKGNAMCSN) + second;
    unsigned char dest[PKGNAMCSN_MAX];
    int32_t n = 0;
    // Index 1 skips the first entry by its length. Extracting by index only fills `dest` and
    // leaves `use_active` unset.
    ASSERT_TRUE(drda_extract_pkgnamcsn_id(s, list.data(), list.size(), 1, dest, sizeof dest, &n));
    EXPECT_EQ(Bytes(dest, dest + n), second);
    EXPECT_FALSE(s->section_info.use_active);

    // Takes entry 0 and makes it the statement's active name.
    ASSERT_TRUE(drda_extract_pkgnamcsn(s, list.data(), list.size()));
    p = drda_pkgnamcsn(s, true, &len);
    EXPECT_EQ(Bytes(p, p + len), first);
    p = drda_pkgnamcsn(s, false, &len);  // prepare/execute keep the own name
    EXPECT_EQ(Bytes(p, p + len), pkgnamcsn("testdb", 1, true));
    // Clearing the active name brings the own name back for continuation commands too.
    section_clear_active(s);
    p = drda_pkgnamcsn(s, true, &len);
    EXPECT_EQ(Bytes(p, p + len), pkgnamcsn("testdb", 1, true));
}

// Malformed lists never read past their end and copy nothing.
TEST(Section, PkgsnlstBadEntries) {
    Env e;
    DrdaStatement* s = e.stmt();
    // Length 8 is the 4-byte header plus "abcd". The bad cases below vary this well-formed entry.
    Bytes ok = u16(8) + u16(CP_PKGNAMCSN) + ascii("abcd");
    // A zero-length entry cannot advance the walk, so index 1 behind it is never reached. A
    // header-only entry has length 4 and no data.
    struct Case {
        const char* what;
        Bytes list;
        int index;
    } cases[] = {
        {"index past the end", ok, 1},
        {"entry longer than the list", u16(40) + u16(CP_PKGNAMCSN) + ascii("abcd"), 0},
        {"zero length entry", u16(0) + u16(CP_PKGNAMCSN) + ok, 1},
        {"short header", Bytes{0x00}, 0},
        {"other codepoint", u16(8) + u16(0x2114) + ascii("abcd"), 0},
        {"header only", u16(4) + u16(CP_PKGNAMCSN), 0},
        {"too long for the destination", u16(4 + 300) + u16(CP_PKGNAMCSN) + Bytes(300, 'x'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char dest[PKGNAMCSN_MAX];
        // Preset to -7 so that any write on a failed extraction would show.
        int32_t n = -7;
        EXPECT_FALSE(drda_extract_pkgnamcsn_id(s, c.list.data(), c.list.size(), c.index, dest, sizeof dest, &n));
        EXPECT_EQ(n, -7);
    }
    // `cases[1]` is the entry longer than its list. Its failure must not set an active name.
    EXPECT_FALSE(drda_extract_pkgnamcsn(s, cases[1].list.data(), cases[1].list.size()));
    EXPECT_FALSE(s->section_info.use_active);
}

TEST(CursorName, SetAndGet) {
    Env e;
    DrdaStatement* a = e.stmt();
    DrdaStatement* b = e.stmt();
    // Until a name is set, the reported name is the internal one derived from the section.
    EXPECT_EQ(narrow_name(a), "SQL_CURLH000C4");
    ASSERT_EQ(set_name(a, "orders"), SQL_SUCCESS);
    EXPECT_EQ(narrow_name(a), "orders");
    // A user name changes only the reported name. The internal name stays as it was.
    EXPECT_EQ(text_of(drda_internal_cursor_name(a)), "SQL_CURLH000C4");
    ASSERT_EQ(set_name(a, "orders"), SQL_SUCCESS) << "renaming to its own name is no duplicate";

    // The lookup is exact: "ORDERS" does not find "orders".
    TextValue* key = text_from_utf8("orders");
    EXPECT_EQ(drda_find_stmt_by_cursor_name(e.conn, key), a);
    text_free(key);
    key = text_from_utf8("ORDERS");
    EXPECT_EQ(drda_find_stmt_by_cursor_name(e.conn, key), nullptr);
    text_free(key);

    // Another statement cannot take it while the first holds it.
    EXPECT_EQ(set_name(b, "orders"), SQL_ERROR);
    auto d = diags(b);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "3C000");
    EXPECT_EQ(narrow_name(b), "SQL_CURLH000C5");
    drda_free_stmt(a, false);
    EXPECT_EQ(set_name(b, "orders"), SQL_SUCCESS);

    // The wide form, with SQL_NTS.
    const SQLWCHAR wname[] = {'w', 'i', 'd', 'e', 0};
    // With SQL_NTS the name is measured up to its terminating zero. The length returned afterwards
    // is in characters, here 4.
    ASSERT_EQ(SQLSetCursorNameW(b, const_cast<SQLWCHAR*>(wname), SQL_NTS), SQL_SUCCESS);
    SQLWCHAR out[32] = {};
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQLGetCursorNameW(b, out, 32, &len), SQL_SUCCESS);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"wide");
}

TEST(CursorName, InvalidNames) {
    Env e;
    DrdaStatement* s = e.stmt();
    // Setting a known name first lets each refused case check that the old name is kept.
    ASSERT_EQ(set_name(s, "keep"), SQL_SUCCESS);
    // In these cases names beginning "sql_cur" or "sqlcur" in any letter case are refused, as are
    // an empty name and 129 characters. "SQLCU" is accepted.
    struct Case {
        std::string name;
        const char* state;
    } cases[] = {
        {"", "34000"},
        {"SQL_CURLH000C5", "34000"},  // another statement's internal name
        {"sqlcur1", "34000"},
        {"Sql_Cur", "34000"},
        {std::string(129, 'c'), "34000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set_name(s, c.name), SQL_ERROR);
        auto d = diags(s);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].state, c.state);
        EXPECT_EQ(narrow_name(s), "keep") << "a refused name leaves the old one";
    }
    // 128 characters is the longest name accepted.
    EXPECT_EQ(set_name(s, std::string(128, 'c')), SQL_SUCCESS);
    EXPECT_EQ(set_name(s, "SQLCU"), SQL_SUCCESS);
    // A null name gives HY009. A negative length other than SQL_NTS gives HY090.
    EXPECT_EQ(SQLSetCursorName(s, nullptr, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(diags(s)[0].state, "HY009");
    EXPECT_EQ(SQLSetCursorName(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("x")), -5), SQL_ERROR);
    EXPECT_EQ(diags(s)[0].state, "HY090");

    // An asynchronous operation in progress refuses both calls.
    s->async_op = SQL_API_SQLEXECDIRECT;
    EXPECT_EQ(set_name(s, "other"), SQL_ERROR);
    EXPECT_EQ(diags(s)[0].state, "HY010");
    char buf[8];
    EXPECT_EQ(SQLGetCursorName(s, reinterpret_cast<SQLCHAR*>(buf), sizeof buf, nullptr), SQL_ERROR);
    EXPECT_EQ(diags(s)[0].state, "HY010");
    s->async_op = 0;
}

// A buffer one character too small: the name is cut, 01004 posted, and the
// length is that of the whole name.
TEST(CursorName, Truncation) {
    Env e;
    DrdaStatement* s = e.stmt();
    ASSERT_EQ(set_name(s, "abcdef"), SQL_SUCCESS);
    {
        char buf[6];
        memset(buf, 'X', sizeof buf);
        SQLSMALLINT len = 0;
        // Six bytes hold five characters and the terminator. `len` still reports all 6 characters
        // of "abcdef".
        EXPECT_EQ(SQLGetCursorName(s, reinterpret_cast<SQLCHAR*>(buf), 6, &len), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(len, 6);
        EXPECT_STREQ(buf, "abcde");
        auto d = diags(s);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].state, "01004");
        // A zero-length buffer still reports truncation, and `buf` keeps the 'a' written by the
        // previous call.
        EXPECT_EQ(SQLGetCursorName(s, reinterpret_cast<SQLCHAR*>(buf), 0, &len), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(buf[0], 'a') << "a zero-length buffer is not written";
        // A null buffer of length zero only reports the length, so it counts as plain success.
        EXPECT_EQ(SQLGetCursorName(s, nullptr, 0, &len), SQL_SUCCESS);
        EXPECT_EQ(len, 6);
    }
    {
        // The wide buffer length counts characters: 6 SQLWCHARs hold five characters plus the
        // terminator.
        SQLWCHAR buf[6];
        SQLSMALLINT len = 0;
        EXPECT_EQ(SQLGetCursorNameW(s, buf, 6, &len), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(len, 6);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buf)), u"abcde");
        EXPECT_EQ(diags(s)[0].state, "01004");
        SQLWCHAR fits[7];
        // Seven characters hold all six plus the terminator, so no truncation is reported.
        EXPECT_EQ(SQLGetCursorNameW(s, fits, 7, &len), SQL_SUCCESS);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(fits)), u"abcdef");
    }
}
