// The message catalog generated from the server's English message files, and
// its lookup by SQLSTATE.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "engine/diagnostics.h"

namespace {

// The table's defining rule: exact key, else the first entry whose key is
// the five SQLSTATE characters followed by '.'.
const CatalogEntry* linear_lookup(std::string_view key) {
    for (size_t i = 0; i < message_catalog_size; ++i)
        if (key == message_catalog[i].key) return &message_catalog[i];
    if (key.size() < 5) return nullptr;
    std::string_view state = key.substr(0, 5);
    for (size_t i = 0; i < message_catalog_size; ++i)
        if (state == message_catalog[i].key) return &message_catalog[i];
    for (size_t i = 0; i < message_catalog_size; ++i) {
        std::string_view k(message_catalog[i].key);
        if (k.size() > 5 && k[5] == '.' && k.substr(0, 5) == state) return &message_catalog[i];
    }
    return nullptr;
}

std::string text_of(const char* state) {
    const CatalogEntry* e = catalog_lookup(state);
    return e ? std::string(e->text) : std::string("<none>");
}

bool is_state_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// Key shapes kept: SSSSS, SSSSS.X, SSSSS.X.n.
bool well_shaped(std::string_view k) {
    if (k.size() < 5) return false;
    for (int i = 0; i < 5; ++i)
        if (!is_state_char(k[i])) return false;
    if (k.size() == 5) return true;
    if (k.size() < 7 || k[5] != '.' || k[6] < 'A' || k[6] > 'Z') return false;
    if (k.size() == 7) return true;
    if (k[7] != '.' || k.size() == 8) return false;
    for (size_t i = 8; i < k.size(); ++i)
        if (k[i] < '0' || k[i] > '9') return false;
    return true;
}

}  // namespace

// SQLSTATEs without an exact entry resolve to the generic text of their family.
TEST(MessageCatalog, PreferredEntryOfEachSuffixedFamily) {
    struct Case {
        const char* state;
        const char* key;
        const char* text_begins;
    };
    const Case cases[] = {
        {"08006", "08006.C.2", "SocketException: '{0}'"},
        {"08001", "08001.C.13", "A connection could not be established because the external name (EXTNAM) has a length of zero"},
        {"0A000", "0A000.S.7", "The data type '{0}' is not supported."},
        {"22007", "22007.S.180", "The string representation of a date/time value is out of range."},
        {"2D521", "2D521.S.2", "Commit or Rollback invalid for application execution environment. "},
        {"42Y03", "42Y03.S.0", "'{0}' is not recognized as a function or procedure."},
        {"42815", "42815.S.171", "The data type, length or value of arguments '{0}' and '{1}' is incompatible."},
        {"58009", "58009.C.16", "Network protocol exception: DSS chained with same id at end of same id chain parse."},
        {"X0Y63", "X0Y63.S", "The command on table '{0}' failed because null data was found in the primary key or unique constraint/index column(s)."},
        {"X0Y78", "X0Y78.S.1", "{0}.executeQuery() cannot be called because multiple result sets were returned."},
        {"XCY05", "XCY05.S.2", "Invalid setting of the derby.authentication.provider property."},
        {"XJ081", "XJ081.S", "Invalid value '{0}' passed as parameter '{1}' to method '{2}'"},
        {"XRE04", "XRE04.C.2", "Connection lost for replicated database '{0}'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const CatalogEntry* e = catalog_lookup(c.state);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->key, c.key);
        EXPECT_EQ(std::string(e->text).rfind(c.text_begins, 0), 0u) << e->text;
    }
}

TEST(MessageCatalog, ExactEntryWinsOverSuffixedOnes) {
    // Each of these has suffixed siblings (08004.C.1..14, 22003.S.1..4,
    // 40XL1.T.1) next to its own five-character entry.
    for (const char* state : {"08004", "22003", "40XL1"}) {
        SCOPED_TRACE(state);
        size_t siblings = 0;
        for (size_t i = 0; i < message_catalog_size; ++i) {
            std::string_view k(message_catalog[i].key);
            if (k.size() > 5 && k.substr(0, 5) == state) ++siblings;
        }
        EXPECT_GT(siblings, 0u);
        const CatalogEntry* e = catalog_lookup(state);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->key, state);
    }
    EXPECT_EQ(text_of("08004"), "Connection refused : {0}");
}

// Texts are what the server prints: MessageFormat's '' is one quote, a
// format element keeps only its argument number, separators escaped in the
// properties file are plain characters.
TEST(MessageCatalog, TextsAreTheServersFormattedTexts) {
    struct Case {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"42X05", "Table/View '{0}' does not exist."},
        {"XJ004.C", "Database '{0}' not found."},
        {"08004.C.1", "Connection authentication failure occurred.  Reason: {0}."},
        {"08006.C.2", "SocketException: '{0}'"},
        {"XCL52.S", "The statement has been cancelled or timed out."},
        {"43X07.U", "optimizer estimated row count: {0}"},  // {0,number,###0.00} in the file
        {"0100E", "Attempt to return too many result sets. "},  // trailing blank kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const CatalogEntry* e = catalog_lookup(c.key);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->key, c.key);
        EXPECT_STREQ(e->text, c.text);
    }
    // A bare state without its own entry finds its only suffixed one.
    EXPECT_EQ(text_of("XJ004"), "Database '{0}' not found.");
}

// Whole-table properties the driver's message builder relies on.
TEST(MessageCatalog, EveryEntryIsWellFormed) {
    ASSERT_GT(message_catalog_size, 1000u);
    std::set<std::string> keys;
    for (size_t i = 0; i < message_catalog_size; ++i) {
        const CatalogEntry& e = message_catalog[i];
        ASSERT_NE(e.key, nullptr);
        ASSERT_NE(e.text, nullptr);
        SCOPED_TRACE(e.key);
        EXPECT_TRUE(well_shaped(e.key)) << "four-character ids and other keys stay out";
        EXPECT_TRUE(keys.insert(e.key).second) << "duplicate key";
        std::string_view t(e.text);
        EXPECT_EQ(t.find("''"), std::string_view::npos) << "MessageFormat quotes left in: " << t;
        // Placeholders are exactly "{d}": the expansion skips three characters.
        for (size_t p = t.find_first_of("{}"); p != std::string_view::npos; p = t.find_first_of("{}", p + 1)) {
            bool ok = t[p] == '{' ? (p + 2 < t.size() && t[p + 1] >= '0' && t[p + 1] <= '9' && t[p + 2] == '}')
                                  : (p >= 2 && t[p - 2] == '{');
            EXPECT_TRUE(ok) << t;
        }
    }
    for (const char* id : {"J010", "L001", "M00A", "D016"}) EXPECT_EQ(keys.count(id), 0u) << id;
}

// The indexed lookup answers exactly what the table's linear search answers,
// for every SQLSTATE and key of the table and for inputs it must reject.
TEST(MessageCatalog, LookupEqualsLinearSearch) {
    std::set<std::string> probes = {"00000", "99999", "42X0",  "42X05X", "42X05.Z", "08006.C.99",
                                    "J010",  "",      "42x05", "XJ004.C", "XJ004.C.1", "08006.C"};
    for (size_t i = 0; i < message_catalog_size; ++i) {
        std::string k = message_catalog[i].key;
        probes.insert(k);
        probes.insert(k.substr(0, 5));
    }
    for (const std::string& p : probes) {
        SCOPED_TRACE(p);
        const CatalogEntry* expected = nullptr;
        // Inputs are a SQLSTATE or a catalog key; anything else finds nothing.
        if (p.size() == 5 || (p.size() > 5 && p[5] == '.')) expected = linear_lookup(p);
        EXPECT_EQ(catalog_lookup(p.c_str()), expected);
    }
    EXPECT_EQ(catalog_lookup(nullptr), nullptr);
    EXPECT_EQ(catalog_lookup("ZZZZZ"), nullptr);
    EXPECT_EQ(catalog_lookup("J010"), nullptr);
    EXPECT_STREQ(catalog_lookup("08006.C.99")->key, "08006.C.2");  // unknown suffix: its state's entry
}

// The generator's properties and MessageFormat parsing, on cases the shipped
// files do not contain (continuations, escapes, quoted sections, ...).
TEST(MessageCatalog, GeneratorParsesLikeJava) {
    const std::string script = std::string(ORVIK_FIXTURES) + "/../../scripts/gen_message_catalog.py";
    const std::string command = "PYTHONDONTWRITEBYTECODE=1 python3 -m doctest '" + script + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}
