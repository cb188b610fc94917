#pragma once

// The location table in a compact form: per range its two keys as 32-bit addresses and the
// index of its text, each distinct text kept once. Lookups search ranges made disjoint when
// first needed, the first range in table order winning where ranges overlap, as a scan in
// table order would answer.

#include "engine/u_header.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class LocationTable {
public:
    LocationTable() = default;
    // A copy makes its own text index: the index holds views into the table's own texts.
    LocationTable(const LocationTable &other);
    LocationTable &operator=(const LocationTable &other);
    LocationTable(LocationTable &&) noexcept = default;
    LocationTable &operator=(LocationTable &&) noexcept = default;

    std::size_t size() const { return m_text.size(); }
    bool empty() const { return m_text.empty(); }
    void clear();
    void shrink_to_fit();
    void reserve(std::size_t count);

    // The range at `index` in table order, as a record.
    Tsockaddr operator[](std::size_t index) const;
    void push_back(const Tsockaddr &entry);
    // Appends a range without making a record first.
    void append(std::int64_t startip, std::int64_t endip, std::string_view location);
    // The same for a range whose keys are known to be the keys of these two addresses.
    void appendAddresses(std::uint32_t first, std::uint32_t last, std::string_view location);
    // The same with a text index from textIndexOf.
    void appendAddressesWithText(std::uint32_t first, std::uint32_t last, std::uint32_t text) {
        m_start.push_back(first);
        m_end.push_back(last);
        m_text.push_back(text);
        m_prepared = false;
    }
    // The index of `location` among the table's texts, added when new.
    std::uint32_t textIndexOf(std::string_view location) { return textIndex(location); }
    // The text at `index`, as textIndexOf gave it.
    const std::string &text(std::uint32_t index) const { return m_texts[index]; }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Tsockaddr;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Tsockaddr;
        const_iterator(const LocationTable *table, std::size_t index) : m_table(table), m_index(index) {}
        Tsockaddr operator*() const { return (*m_table)[m_index]; }
        const_iterator &operator++() {
            ++m_index;
            return *this;
        }
        bool operator==(const const_iterator &other) const { return m_index == other.m_index; }
        bool operator!=(const const_iterator &other) const { return m_index != other.m_index; }

    private:
        const LocationTable *m_table;
        std::size_t m_index;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // The text of the first range in table order that holds `key`, or nullptr: by binary
    // search, and by a scan where the table holds keys that are not addresses.
    const std::string *find(std::int64_t key) const;
    // The same answer by a scan in table order; the reference the search is proven against.
    const std::string *findByScan(std::int64_t key) const;

    // Bytes held by the table's arrays and texts.
    std::size_t memoryBytes() const;

private:
    static constexpr std::uint32_t notAnAddress = 0xFFFFFFFFu; // in m_text: the keys are in m_oddKeys

    void prepare() const;
    std::uint32_t textIndex(std::string_view location);

    // Per range, in table order.
    std::vector<std::uint32_t> m_start;
    std::vector<std::uint32_t> m_end;
    std::vector<std::uint32_t> m_text;
    // Ranges whose keys are no address keys, by index; rare, and they make lookups scan.
    struct OddRange {
        std::int64_t startip;
        std::int64_t endip;
        std::uint32_t text;
    };
    std::unordered_map<std::size_t, OddRange> m_oddKeys;
    std::deque<std::string> m_texts; // each distinct text once; a deque keeps them in place
    std::unordered_map<std::string_view, std::uint32_t> m_textIndex; // views into m_texts
    std::uint32_t m_lastText = 0;                                    // neighbouring ranges often share it
    // A small direct cache in front of the index: text index + 1 by a cheap hash of the text.
    std::array<std::uint32_t, 1024> m_textCache{};

    // The disjoint ranges, sorted; empty when the table's own ranges already are.
    mutable bool m_prepared = false;
    mutable bool m_ownRangesDisjoint = false;
    mutable std::vector<std::int64_t> m_segStart; // keys
    mutable std::vector<std::int64_t> m_segEnd;
    mutable std::vector<std::uint32_t> m_segText;
};
