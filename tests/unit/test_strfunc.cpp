// Text values: constructors, the UTF-8 codec (with surrogate pairs), counting,
// narrow and wide output truncation, text_printf, keyword and brace helpers,
// EBCDIC tables and byte helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/handles.h"
#include "base/strfunc.h"

namespace {

// Lets unique_ptr release TextValue objects through text_free, so every Text in these tests is
// freed when it leaves scope, including after a failed ASSERT returns early.
struct TextDeleter {
    void operator()(TextValue* v) const { text_free(v); }
};
using Text = std::unique_ptr<TextValue, TextDeleter>;

// Releases with std::free the character buffers that text_to_utf8, text_to_fixed and ebcdic_copy
// return. It also frees the unsigned byte buffer in the EBCDIC test.
struct CharDeleter {
    void operator()(void* p) const { std::free(p); }
};
using CStr = std::unique_ptr<char, CharDeleter>;

Text wide(const std::u16string& s)
{
    // The explicit length carries lone surrogates and zero units through unchanged. The cast
    // relies on char16_t and uint16_t sharing size and representation.
    return Text(text_from_wide(reinterpret_cast<const uint16_t*>(s.data()), static_cast<int32_t>(s.size())));
}

std::u16string units_of(const TextValue* v)
{
    // A null value and an empty value both map to an empty string, so tests that must tell them
    // apart check the pointer with ASSERT_NE first.
    if (!v || v->length == 0) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(v->units), static_cast<size_t>(v->length));
}

std::string utf8_of(const TextValue* v)
{
    CStr s(text_to_utf8(v));
    // A null conversion result becomes the literal "<null>", so it shows as a readable mismatch in
    // EXPECT_EQ instead of constructing a std::string from a null pointer.
    return s ? std::string(s.get()) : std::string("<null>");
}

// Decodes by walking utf8_get_char, checking that no step claims bytes it was
// not given.
std::u16string walk(const std::string& bytes)
{
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    int32_t n = static_cast<int32_t>(bytes.size());
    // Each step decodes one character from the n - pos bytes left. It returns the bytes consumed
    // and writes one unit, or two for a surrogate pair, reporting the count in got.
    for (int32_t pos = 0; pos < n;) {
        uint16_t pair[2] = {0, 0};
        int got = -1;
        int used = utf8_get_char(p + pos, n - pos, pair, &got);
        EXPECT_GE(used, 1);
        EXPECT_LE(used, n - pos);
        EXPECT_TRUE(got == 1 || got == 2);
        // Stops on a step count of 0 or one past the end, so a broken decoder cannot loop forever
        // or read past the string. The EXPECTs above have already recorded the failure.
        if (used < 1 || used > n - pos) break;
        for (int j = 0; j < got; ++j) out.push_back(static_cast<char16_t>(pair[j]));
        pos += used;
    }
    return out;
}

}  // namespace

TEST(TextConstruct, NullEmptyAndNegativeLengths)
{
    // A zero length gives an empty, non-null value, while a null pointer or a length of -7 gives
    // null. TEXT_NTS measures up to the first zero unit, so {'a','b',0} yields "ab".
    const uint16_t units[] = {'a', 'b', 0};
    Text empty(text_from_wide(units, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(text_length(empty.get()), 0);
    EXPECT_EQ(text_from_wide(nullptr, TEXT_NTS), nullptr);
    EXPECT_EQ(text_from_wide(units, -7), nullptr);
    Text nts(text_from_wide(units, TEXT_NTS));
    EXPECT_EQ(units_of(nts.get()), u"ab");

    // Null input makes the UTF-8 and narrow constructors return an empty value, not null, even
    // with a count of 5. Real data with a count of -2 returns null.
    Text from_null_utf8(text_from_utf8(nullptr));
    ASSERT_NE(from_null_utf8, nullptr);
    EXPECT_EQ(text_length(from_null_utf8.get()), 0);
    Text from_null_narrow(text_from_app_narrow(nullptr, nullptr, 5));
    ASSERT_NE(from_null_narrow, nullptr);
    EXPECT_EQ(text_length(from_null_narrow.get()), 0);
    EXPECT_EQ(text_from_app_narrow(nullptr, "abc", -2), nullptr);
    // text_dup, text_length and text_free all accept null: dup returns null, length reports 0, and
    // free returns without effect.
    EXPECT_EQ(text_dup(nullptr), nullptr);
    EXPECT_EQ(text_length(nullptr), 0);
    text_free(nullptr);
}

TEST(TextConstruct, NarrowInputFollowsSbutf8)
{
    // Zero-initialised connection; its sbutf8 field decides whether narrow application bytes are
    // decoded as UTF-8 or taken one unit per byte.
    DrdaConnection conn{};
    const char bytes[] = "\xC3\xA9";
    // With sbutf8 0 each byte becomes the unit of the same value, so C3 A9 gives two units. A null
    // connection reads bytes the same way.
    conn.sbutf8 = 0;
    Text latin(text_from_app_narrow(&conn, bytes, TEXT_NTS));
    EXPECT_EQ(units_of(latin.get()), u"\u00C3\u00A9");
    Text no_conn(text_from_app_narrow(nullptr, bytes, 2));
    EXPECT_EQ(units_of(no_conn.get()), u"\u00C3\u00A9");
    // With sbutf8 1 the same two bytes decode as one UTF-8 character, U+00E9.
    conn.sbutf8 = 1;
    Text utf(text_from_app_narrow(&conn, bytes, TEXT_NTS));
    EXPECT_EQ(units_of(utf.get()), u"\u00E9");
    // n counts bytes: only the first byte of the pair is given.
    Text cut(text_from_app_narrow(&conn, bytes, 1));
    // The lone lead byte falls back to its own value, U+00C3, as the lenient decoder does for any
    // cut-off sequence.
    EXPECT_EQ(units_of(cut.get()), u"\u00C3");
}

TEST(TextConstruct, SubDupAppend)
{
    Text v = wide(u"hello world");
    // text_sub takes a start and a count. A count of -1, or one running past the end, stops at the
    // end. A start beyond the length gives an empty, non-null value.
    EXPECT_EQ(units_of(Text(text_sub(v.get(), 6, -1)).get()), u"world");
    EXPECT_EQ(units_of(Text(text_sub(v.get(), 6, 100)).get()), u"world");
    EXPECT_EQ(units_of(Text(text_sub(v.get(), 0, 5)).get()), u"hello");
    Text beyond(text_sub(v.get(), 50, 2));
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(text_length(beyond.get()), 0);

    Text copy(text_dup(v.get()));
    EXPECT_TRUE(text_equal(copy.get(), v.get()));
    // A duplicate has equal content but its own units pointer, so freeing either value leaves the
    // other intact.
    EXPECT_NE(copy->units, v->units);

    Text self = wide(u"ab");
    // The source is read at its length before the append, so appending "ab" to itself gives "abab"
    // rather than growing without end.
    ASSERT_TRUE(text_append(self.get(), self.get()));
    EXPECT_EQ(units_of(self.get()), u"abab");

    // A borrowed value moves to its own storage when it grows.
    uint16_t outside[] = {'x', 'y'};
    // An empty value from text_new(0) is pointed by hand at the stack array, with length 2 and the
    // borrowed flag set.
    Text borrowed(text_new(0));
    borrowed->units = outside;
    borrowed->length = 2;
    borrowed->borrowed = 1;
    Text tail = wide(u"z");
    ASSERT_TRUE(text_append(borrowed.get(), tail.get()));
    EXPECT_EQ(units_of(borrowed.get()), u"xyz");
    EXPECT_EQ(borrowed->borrowed, 0);
    // outside still holds 'x' and the flag is cleared, so the append copied into new storage
    // instead of writing after the borrowed units.
    EXPECT_EQ(outside[0], 'x');

    auto* raw = static_cast<uint16_t*>(std::malloc(2 * sizeof(uint16_t)));
    raw[0] = 'o';
    raw[1] = 'k';
    // text_adopt takes ownership of the malloc'd buffer and its unit count. The Text frees it
    // through text_free, so raw is not freed here.
    Text adopted(text_adopt(raw, 2));
    EXPECT_EQ(units_of(adopted.get()), u"ok");
}

TEST(Utf8, EncodesUnitsAndSurrogatePairs)
{
    struct Case {
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {u"A", "A"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u07FF", "\xDF\xBF"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},                       // pair -> one 4-byte sequence
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u16string(1, char16_t(0xD800)), "\xED\xA0\x80"},     // lone high
        {std::u16string(1, char16_t(0xDC00)), "\xED\xB0\x80"},     // lone low
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xED\xB8\x80\xED\xA0\xBD"},  // low before high
        {std::u16string{char16_t(0xD83D), u'x'}, "\xED\xA0\xBDx"},
        {u"a\U0001F600\u00E9", "a\xF0\x9F\x98\x80\xC3\xA9"},
    };
    // Each case is encoded, its byte count from text_utf8_length is checked against the bytes
    // written, and the bytes are decoded back. A lone or misordered surrogate is encoded on its
    // own as three bytes and round-trips to the same unit.
    for (const auto& c : cases) {
        Text v = wide(c.units);
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(utf8_of(v.get()), c.bytes);
        EXPECT_EQ(text_utf8_length(v.get()), static_cast<int32_t>(c.bytes.size()));
        // Every case decodes back to the units it came from.
        Text back(text_from_utf8_n(c.bytes.data(), static_cast<int32_t>(c.bytes.size())));
        EXPECT_EQ(units_of(back.get()), c.units);
    }
    Text empty(text_new(0));
    CStr s(text_to_utf8(empty.get()));
    ASSERT_NE(s, nullptr);
    // An empty value still yields a non-null buffer holding only the terminator.
    EXPECT_EQ(s.get()[0], '\0');
}

TEST(Utf8, DecodesLenientlyWithoutReadingPastTheEnd)
{
    struct Case {
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF0\x9F\x98", u"\u00F0\u009F\u0098"},   // 4-byte sequence cut off at the end
        {"\xE2\x82", u"\u00E2\u0082"},             // 3-byte sequence cut off
        {"a\xC3", u"a\u00C3"},                     // 2-byte sequence cut off
        {"\x80\xBFz", u"\u0080\u00BFz"},           // stray continuation bytes
        {"\xF0\x80\x80\x80", std::u16string(1, char16_t(0))},   // overlong 4-byte form
        {"\xF4\x90\x80\x80", u"\uFFFD"},           // beyond U+10FFFF
        {"\xF8\x88\x80", u"\u8200"},               // F5-FF lead: three-byte masks, 16 bits kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // A trailing byte beyond n must not be consumed: give the decoder a
        // buffer with a continuation byte after the counted bytes.
        std::string padded = c.bytes + "\xBF";
        // The extra BF byte lies inside the buffer but outside n. If the decoder absorbed it, the
        // cut-off three-byte case F0 9F 98 would decode as one whole four-byte character.
        Text v(text_from_utf8_n(padded.data(), static_cast<int32_t>(c.bytes.size())));
        EXPECT_EQ(units_of(v.get()), c.units);
        Text nts(text_from_utf8(c.bytes.c_str()));
        // The zero-terminated form is compared only when the bytes hold no zero, since c_str would
        // stop early. The overlong case decodes to U+0000 yet has no zero byte, so it is still
        // compared.
        if (c.bytes.find('\0') == std::string::npos) {
            EXPECT_EQ(units_of(nts.get()), c.units);
        }
    }

    // utf8_get_char honours avail.
    const unsigned char emoji[] = {0xF0, 0x9F, 0x98, 0x80};
    uint16_t out[2];
    int got = 0;
    // With 2 of 4 bytes available only the lead is consumed and returned as unit 0xF0. With all 4
    // the call consumes 4 and yields D83D DE00. With 0 available it consumes nothing and sets got
    // to 0.
    EXPECT_EQ(utf8_get_char(emoji, 2, out, &got), 1);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(out[0], 0xF0);
    EXPECT_EQ(utf8_get_char(emoji, 4, out, &got), 4);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0xDE00);
    EXPECT_EQ(utf8_get_char(emoji, 0, out, &got), 0);
    EXPECT_EQ(got, 0);
}

TEST(Utf8, CountingAgreesWithDecoding)
{
    // utf8_char_count must report as many units as text_from_utf8_n produces, and both must match
    // the step-by-step walk. Surrogate pairs count as two units.
    std::vector<std::string> inputs = {
        "", "abc", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF0\x9F\x98", "\xF0", "\xE2",
        "\xC3", "\x80\x80", "\xF4\x90\x80\x80", "\xFF\xFF\xFF", "\xF7\xBF\xBF\xBF", "a\xF0\x9F\x98\x80\xF0\x9F",
        "\xED\xA0\x80\xED\xB0\x80", "\xC3\x41", "\xE0\x41\x42\xF0\x41",
    };
    // Every one- and two-byte input, and every four-byte-lead prefix.
    for (int a = 0; a < 256; ++a) {
        inputs.emplace_back(1, static_cast<char>(a));
        for (int b = 0; b < 256; ++b) inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    // Each lead E0..FF is followed by 1 to 4 copies of one filler: zero, ASCII, both ends of the
    // continuation range, or C0. This gives 32 × 7 × 4 = 896 inputs covering truncated and
    // interrupted sequences.
    for (int lead = 0xE0; lead <= 0xFF; ++lead)
        for (int c : {0x00, 0x41, 0x80, 0x8F, 0x90, 0xBF, 0xC0})
            for (int len = 2; len <= 5; ++len) inputs.push_back(std::string(1, char(lead)) + std::string(len - 1, char(c)));

    for (const auto& in : inputs) {
        int32_t n = static_cast<int32_t>(in.size());
        Text v(text_from_utf8_n(in.data(), n));
        ASSERT_NE(v, nullptr);
        std::u16string walked = walk(in);
        // Printing the input bytes with the failure shows which of the roughly 66,000 inputs broke
        // the agreement.
        ASSERT_EQ(utf8_char_count(in.data(), n), text_length(v.get())) << testing::PrintToString(in);
        ASSERT_EQ(units_of(v.get()), walked);
        // Zero-terminated form: counting and decoding stop at the first zero.
        std::string upto(in.c_str());
        Text nts(text_from_utf8(in.c_str()));
        ASSERT_EQ(utf8_char_count(in.c_str(), TEXT_NTS), text_length(nts.get()));
        ASSERT_EQ(units_of(nts.get()), walk(upto));
    }
}

TEST(TextOut, NarrowCopyRespectsBytesAndCharacterBoundaries)
{
    // 6 units, 1+2+3+4+1 = 11 bytes of UTF-8.
    Text v = wide(u"a\u00E9\u20AC\U0001F600b");
    const std::string full = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b";
    ASSERT_EQ(text_length(v.get()), 6);
    // Cut points: the longest whole-character prefix within limit bytes.
    auto prefix_within = [&](int limit) {
        static const int bounds[] = {0, 1, 3, 6, 10, 11};
        int best = 0;
        for (int b : bounds)
            if (b <= limit) best = b;
        return full.substr(0, best);
    };
    // buflen counts the terminator, so buflen - 1 bytes of text fit. buflen 10 gives 9 bytes,
    // hence prefix 6 and truncated. buflen 12 holds all 11 bytes and clears truncated.
    for (int32_t buflen = 1; buflen <= 14; ++buflen) {
        SCOPED_TRACE(buflen);
        char buf[32];
        std::memset(buf, '#', sizeof buf);
        bool truncated = false;
        // The return is always 6, the value's length in units, however many bytes were written.
        EXPECT_EQ(text_copy_out_narrow(v.get(), buf, buflen, &truncated), 6);
        std::string expect = prefix_within(buflen - 1);
        EXPECT_EQ(std::string(buf), expect);
        EXPECT_EQ(truncated, expect != full);
        // Nothing written beyond buffer_length bytes.
        for (int i = buflen; i < static_cast<int>(sizeof buf); ++i) ASSERT_EQ(buf[i], '#');
    }

    // Character count below the buffer length, UTF-8 form longer: cut, flagged.
    Text euro = wide(u"\u20AC\u20AC");
    char small[4];
    bool truncated = false;
    // Two units would fit a 4-byte buffer by count, but the UTF-8 form is 6 bytes. Only the first
    // 3-byte character fits beside the terminator.
    EXPECT_EQ(text_copy_out_narrow(euro.get(), small, 4, &truncated), 2);
    EXPECT_TRUE(truncated);
    EXPECT_STREQ(small, "\xE2\x82\xAC");

    // Null buffer or no room: nothing written, length still reported.
    EXPECT_EQ(text_copy_out_narrow(v.get(), nullptr, 100, &truncated), 6);
    // A null buffer clears truncated, while a zero-length buffer sets it and leaves even the
    // terminator unwritten.
    EXPECT_FALSE(truncated);
    char untouched = '#';
    EXPECT_EQ(text_copy_out_narrow(v.get(), &untouched, 0, &truncated), 6);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(untouched, '#');
    Text empty(text_new(0));
    char one[1] = {'#'};
    // An empty value in a one-byte buffer gets only the terminator and is not flagged as
    // truncated.
    EXPECT_EQ(text_copy_out_narrow(empty.get(), one, 1, &truncated), 0);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(one[0], '\0');
}

TEST(TextOut, WideCopyKeepsSurrogatePairsWhole)
{
    Text v = wide(u"ab\U0001F600c");  // a b D83D DE00 c
    struct Case {
        int32_t units;
        std::u16string expect;
        bool truncated;
    } cases[] = {
        {1, u"", true}, {3, u"ab", true}, {4, u"ab", true}, {5, u"ab\U0001F600", true},
        {6, u"ab\U0001F600c", false}, {9, u"ab\U0001F600c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.units);
        uint16_t buf[12];
        std::fill(std::begin(buf), std::end(buf), uint16_t(0x2323));
        // truncated starts at the opposite of the expected value, so the test fails unless the
        // function assigns it. The 0x2323 fill exposes any write past c.units.
        bool truncated = !c.truncated;
        EXPECT_EQ(text_copy_out_wide(v.get(), buf, c.units, &truncated), 5);
        EXPECT_EQ(truncated, c.truncated);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), c.expect);
        for (int i = c.units; i < 12; ++i) ASSERT_EQ(buf[i], 0x2323);
    }
}

TEST(TextOut, FixedWidthNames)
{
    Text sample = wide(u"SAMPLE");
    // Shorter names are padded with spaces to 18 bytes; a longer name comes back whole rather than
    // cut to the width.
    CStr fixed(text_to_fixed(sample.get(), 18));
    EXPECT_EQ(std::string(fixed.get()), "SAMPLE" + std::string(12, ' '));
    Text longer = wide(u"ABCDEFGHIJKLMNOPQRST");
    CStr whole(text_to_fixed(longer.get(), 18));
    EXPECT_EQ(std::string(whole.get()), "ABCDEFGHIJKLMNOPQRST");
}

TEST(TextPrintf, Conversions)
{
    Text t = wide(u"x\u00E9");
    // A null TextValue for %S prints "(nul)". %d handles INT_MIN, and %s decodes its narrow
    // argument as UTF-8, giving one BMP unit and one surrogate pair.
    Text a(text_printf("%S|%d", static_cast<TextValue*>(nullptr), 5));
    EXPECT_EQ(units_of(a.get()), u"(nul)|5");
    Text b(text_printf("DSN=%S;%d,%d;%s", t.get(), INT_MIN, 0, "\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_EQ(units_of(b.get()), u"DSN=x\u00E9;-2147483648,0;\u20AC\U0001F600");
    Text ver(text_printf("%d.%d.%d.%d", 10, 9, 1, 0));
    EXPECT_EQ(units_of(ver.get()), u"10.9.1.0");

    // Unknown conversion: a message on stderr, no argument consumed, nothing added.
    testing::internal::CaptureStderr();
    // The 7 is therefore taken by the %d that follows the dropped %x.
    Text c(text_printf("[%x%d]", 7));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(units_of(c.get()), u"[7]");
    EXPECT_EQ(err, "orvikdrda: internal error, unhandled format 'x'\n");

    // Growth past the first 1024 units keeps everything.
    Text big = wide(std::u16string(3000, u'q'));
    // Two 3000-unit arguments plus the two brackets make 6002 units, several times the initial
    // 1024-unit buffer.
    Text d(text_printf("<%S>%S", big.get(), big.get()));
    ASSERT_EQ(text_length(d.get()), 6002);
    EXPECT_EQ(units_of(d.get()), u"<" + std::u16string(3000, u'q') + u">" + std::u16string(3000, u'q'));
    // An empty format yields an empty value, not null.
    Text e(text_printf(""));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(text_length(e.get()), 0);
}

TEST(TextQuery, KeywordCompare)
{
    struct Case {
        std::u16string value;
        const char* keyword;
        int sign;
    } cases[] = {
        {u"Yes", "yes", 0}, {u"DSN", "dsn", 0}, {u"", "", 0},  {u"YESS", "yes", 1},
        {u"YE", "yes", -1}, {u"b", "A", 1},     {u"a", "B", -1},
        // Units above 0xFF never match by their low byte alone.
        {u"\u0144\u0153\u014E", "DSN", 1},
    };
    for (const auto& c : cases) {
        Text v = wide(c.value);
        int r = text_keyword_compare(v.get(), c.keyword);
        SCOPED_TRACE(c.keyword);
        // Only the sign of the result is specified, so any magnitude is reduced to -1, 0 or 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST(TextQuery, UnbracedFindAndSplit)
{
    struct Case {
        std::u16string value;
        std::u16string before, after;
    } cases[] = {
        {u"PWD={a;b};UID=x", u"PWD={a;b}", u"UID=x"},
        {u"DSN=x", u"DSN=x", u""},
        {u";rest", u"", u"rest"},
        {u"a;", u"a", u""},
        {u"A={{;}};B", u"A={{;}}", u"B"},
        {u"A=x};B", u"A=x}", u"B"},  // a stray closing brace is an ordinary character
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        Text v = wide(c.value);
        TextValue* before = nullptr;
        TextValue* after = nullptr;
        ASSERT_TRUE(text_split_unbraced(v.get(), u';', &before, &after));
        Text b(before), a(after);
        // Each unit is narrowed to a char for the trace, which is exact for these ASCII-only
        // cases.
        SCOPED_TRACE(testing::PrintToString(std::string(c.value.begin(), c.value.end())));
        EXPECT_EQ(units_of(b.get()), c.before);
        EXPECT_EQ(units_of(a.get()), c.after);
        // after is never null after a successful split, even when empty.
        ASSERT_NE(a, nullptr);
    }
    Text v = wide(u"a;{b;c};d");
    // In "a;{b;c};d", starting at 0 finds 1. Starting at 2 skips the braced ';' at 4 and finds 7.
    // Starting at 8 finds nothing and returns 9, the length.
    EXPECT_EQ(text_find_unbraced(v.get(), 0, u';'), 1);
    EXPECT_EQ(text_find_unbraced(v.get(), 2, u';'), 7);
    EXPECT_EQ(text_find_unbraced(v.get(), 8, u';'), 9);
}

TEST(Ebcdic, TablesAndConversions)
{
    unsigned char all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    // Converting all 256 values and seeing each result exactly once proves the table is a
    // permutation, and from_ebcdic must restore every byte.
    to_ebcdic(all, 256);
    bool seen[256] = {};
    for (unsigned char c : all) seen[c] = true;
    for (int i = 0; i < 256; ++i) EXPECT_TRUE(seen[i]) << i;  // a permutation
    from_ebcdic(all, 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(all[i], i);

    struct Fixed {
        char ascii;
        unsigned char ebcdic;
    } fixed[] = {{'A', 0xC1}, {'a', 0x81}, {'0', 0xF0}, {' ', 0x40}, {'[', 0xAD}, {']', 0xBD},
                 {'^', 0x5F}, {'!', 0x5A}, {'|', 0x4F}, {'Z', 0xE9}, {'.', 0x4B}};
    for (const auto& f : fixed) {
        // Both tables are checked at each known pair, so a mismatch shows which direction
        // disagrees.
        EXPECT_EQ(ascii_to_ebcdic_table[static_cast<unsigned char>(f.ascii)], f.ebcdic) << f.ascii;
        EXPECT_EQ(ebcdic_to_ascii_table[f.ebcdic], static_cast<unsigned char>(f.ascii)) << f.ascii;
    }

    // len starts at 99 so the test sees ebcdic_copy overwrite it with 6, the byte count of the
    // converted copy.
    size_t len = 99;
    std::unique_ptr<unsigned char, CharDeleter> copy(ebcdic_copy("SAMPLE", &len));
    ASSERT_EQ(len, 6u);
    const unsigned char expect[] = {0xE2, 0xC1, 0xD4, 0xD7, 0xD3, 0xC5};
    EXPECT_EQ(std::memcmp(copy.get(), expect, 6), 0);
}

TEST(ByteHelpers, ReverseAndSwap)
{
    unsigned char n[] = {1, 2, 3, 4, 5};
    // reverse_bytes reverses n bytes in place, and swap_unit_bytes swaps the two bytes inside each
    // of n 16-bit units.
    reverse_bytes(n, 5);
    EXPECT_EQ(std::vector<unsigned char>(n, n + 5), (std::vector<unsigned char>{5, 4, 3, 2, 1}));
    uint16_t u[] = {0x1234, 0xABCD};
    swap_unit_bytes(u, 2);
    EXPECT_EQ(u[0], 0x3412);
    EXPECT_EQ(u[1], 0xCDAB);
}
