// Lookup in the message catalog (the table itself is generated at build time
// from the server's English message files, scripts/gen_message_catalog.py).
//
// The table is defined by its linear search: an entry whose key equals the
// wanted key exactly, else the FIRST entry whose key is the five SQLSTATE
// characters followed by '.'. The table order therefore decides between the
// suffixed entries of one SQLSTATE. This module answers the same question
// through two sorted indexes built once, on first use:
//   - every key with its first entry in table order (exact matches);
//   - every SQLSTATE with the entry the linear rule resolves it to.
// If the indexes cannot be built (memory), lookups scan the table instead.

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/diagnostics.h"

namespace {

constexpr size_t STATE_LEN = 5;

using IndexRow = std::pair<std::string_view, const CatalogEntry*>;

struct CatalogIndex {
    bool ready = false;
    std::vector<IndexRow> by_key;    // sorted by key; first entry in table order per key
    std::vector<IndexRow> by_state;  // sorted by state; resolved entry per state
};

bool less_first(const IndexRow& a, const IndexRow& b) {
    return a.first < b.first;
}

// Keeps, for every key, the row that came first in table order (the input
// is in table order and the sort is stable).
void sort_unique_first(std::vector<IndexRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), less_first);
    auto same = [](const IndexRow& a, const IndexRow& b) { return a.first == b.first; };
    rows.erase(std::unique(rows.begin(), rows.end(), same), rows.end());
}

void build(CatalogIndex& index) {
    try {
        std::vector<IndexRow> exact;        // five-character keys
        std::vector<IndexRow> suffixed;     // "SSSSS." keys, by their state
        index.by_key.reserve(message_catalog_size);
        for (size_t i = 0; i < message_catalog_size; ++i) {
            const CatalogEntry* e = &message_catalog[i];
            if (!e->key) continue;
            std::string_view key(e->key);
            index.by_key.emplace_back(key, e);
            if (key.size() == STATE_LEN)
                exact.emplace_back(key, e);
            else if (key.size() > STATE_LEN && key[STATE_LEN] == '.')
                suffixed.emplace_back(key.substr(0, STATE_LEN), e);
        }
        sort_unique_first(index.by_key);
        sort_unique_first(exact);
        sort_unique_first(suffixed);

        // Per state: the exact entry when there is one, else the first suffixed one.
        index.by_state.reserve(exact.size() + suffixed.size());
        auto x = exact.begin();
        auto s = suffixed.begin();
        while (x != exact.end() || s != suffixed.end()) {
            if (s == suffixed.end() || (x != exact.end() && x->first <= s->first)) {
                if (s != suffixed.end() && s->first == x->first) ++s;
                index.by_state.push_back(*x++);
            } else {
                index.by_state.push_back(*s++);
            }
        }
        index.ready = true;
    } catch (const std::bad_alloc&) {
        index.by_key.clear();
        index.by_state.clear();
        index.ready = false;
    }
}

const CatalogIndex& catalog_index() {
    static const CatalogIndex index = [] {
        CatalogIndex built;
        build(built);
        return built;
    }();
    return index;
}

const CatalogEntry* find(const std::vector<IndexRow>& rows, std::string_view key) {
    auto it = std::lower_bound(rows.begin(), rows.end(), IndexRow(key, nullptr), less_first);
    return (it != rows.end() && it->first == key) ? it->second : nullptr;
}

// The table's own rule, used when the indexes are missing.
const CatalogEntry* scan(std::string_view key, std::string_view state) {
    for (size_t i = 0; i < message_catalog_size; ++i) {
        const CatalogEntry* e = &message_catalog[i];
        if (e->key && key == e->key) return e;
    }
    for (size_t i = 0; i < message_catalog_size; ++i) {
        const CatalogEntry* e = &message_catalog[i];
        if (e->key && state == e->key) return e;
    }
    for (size_t i = 0; i < message_catalog_size; ++i) {
        const CatalogEntry* e = &message_catalog[i];
        if (!e->key) continue;
        std::string_view k(e->key);
        if (k.size() > STATE_LEN && k[STATE_LEN] == '.' && k.substr(0, STATE_LEN) == state) return e;
    }
    return nullptr;
}

}  // namespace

// `sqlstate` is a five-character SQLSTATE; a full catalog key ("XCL52.S", as
// the server names the message in the last SQLERRMC token) is accepted too:
// it is matched exactly, and an unknown suffix falls back to its SQLSTATE.
// Anything else (shorter, or longer without the '.') finds nothing.
const CatalogEntry* catalog_lookup(const char* sqlstate) {
    if (!sqlstate) return nullptr;
    std::string_view key(sqlstate);
    if (key.size() < STATE_LEN) return nullptr;
    if (key.size() > STATE_LEN && key[STATE_LEN] != '.') return nullptr;
    std::string_view state = key.substr(0, STATE_LEN);

    const CatalogIndex& index = catalog_index();
    if (!index.ready) return scan(key, state);
    if (key.size() > STATE_LEN) {
        if (const CatalogEntry* e = find(index.by_key, key)) return e;
    }
    return find(index.by_state, state);
}
