/*
 * Stores address ranges as pairs of 32-bit addresses with an index into a pool of distinct texts,
 * and finds the text whose range covers a decimal key. Appending sets aside ranges whose keys are
 * no addresses and marks the table unprepared; the next find rebuilds the search data. The search
 * uses the ranges themselves when they are sorted and disjoint, derived segments when they are
 * not, and a scan once any odd range exists. The three per-range vectors grow in step, since one
 * index names the same range in all of them.
 */
#include "engine/locationtable.h"

#include <algorithm>
#include <map>

namespace {

constexpr std::int64_t lastAddressKey = 255255255255;

// The address whose key `key` is, when it is one.
bool addressOfKey(std::int64_t key, std::uint32_t &address) {
    if (key < 0 || key > lastAddressKey)
        return false;
    const auto a = static_cast<std::uint32_t>(key / 1000000000);
    const auto b = static_cast<std::uint32_t>(key / 1000000 % 1000);
    const auto c = static_cast<std::uint32_t>(key / 1000 % 1000);
    const auto d = static_cast<std::uint32_t>(key % 1000);
    // The three lower groups can reach 999, so 10000000999 passes the range check above but is
    // refused here because d is 999.
    if (a > 255 || b > 255 || c > 255 || d > 255)
        return false;
    address = a << 24 | b << 16 | c << 8 | d;
    return true;
}

std::int64_t keyOfAddress(std::uint32_t address) {
    return static_cast<std::int64_t>(address >> 24) * 1000000000 +
           static_cast<std::int64_t>(address >> 16 & 0xFF) * 1000000 +
           static_cast<std::int64_t>(address >> 8 & 0xFF) * 1000 + (address & 0xFF);
}

} // namespace

LocationTable::LocationTable(const LocationTable &other)
    : m_start(other.m_start), m_end(other.m_end), m_text(other.m_text), m_oddKeys(other.m_oddKeys),
      m_texts(other.m_texts) {
    // Rebuilt from this table's own strings; copied views would still point into the other table.
    // The cache and the search data start empty and fill again on use.
    for (std::uint32_t i = 0; i < m_texts.size(); ++i)
        m_textIndex.emplace(m_texts[i], i);
}

LocationTable &LocationTable::operator=(const LocationTable &other) {
    if (this != &other)
        *this = LocationTable(other);
    return *this;
}

void LocationTable::clear() {
    m_start.clear();
    m_end.clear();
    m_text.clear();
    m_oddKeys.clear();
    m_texts.clear();
    m_textIndex.clear();
    m_lastText = 0;
    // Cached numbers refer to the texts just dropped; a leftover one would make textIndex read
    // beyond the emptied pool.
    m_textCache.fill(0);
    m_prepared = false;
    m_segStart.clear();
    m_segEnd.clear();
    m_segText.clear();
}

void LocationTable::shrink_to_fit() {
    m_start.shrink_to_fit();
    m_end.shrink_to_fit();
    m_text.shrink_to_fit();
    m_texts.shrink_to_fit();
    m_segStart.shrink_to_fit();
    m_segEnd.shrink_to_fit();
    m_segText.shrink_to_fit();
}

void LocationTable::reserve(std::size_t count) {
    m_start.reserve(count);
    m_end.reserve(count);
    m_text.reserve(count);
}

Tsockaddr LocationTable::operator[](std::size_t index) const {
    Tsockaddr entry;
    if (const auto odd = m_oddKeys.find(index); odd != m_oddKeys.end()) {
        entry.startip = odd->second.startip;
        entry.endip = odd->second.endip;
        entry.location = m_texts[odd->second.text];
        return entry;
    }
    // at() throws for an index past the end; the other vectors have the same length and need no
    // check of their own.
    entry.startip = keyOfAddress(m_start.at(index));
    entry.endip = keyOfAddress(m_end[index]);
    entry.location = m_texts[m_text[index]];
    return entry;
}

void LocationTable::push_back(const Tsockaddr &entry) {
    append(entry.startip, entry.endip, entry.location);
}

// Tries the last text used, then one cache slot, then the full index, and adds the text only when
// all three miss.
std::uint32_t LocationTable::textIndex(std::string_view location) {
    std::uint32_t text = m_lastText;
    if (text < m_texts.size() && m_texts[text] == location)
        return text;
    // Length, first, last and middle byte pick the slot: "AB" gives 62 + 455 + 1122 + 858 = 2497,
    // slot 449 of 1024. Texts that collide only displace one another, as the stored text is
    // compared before a slot is used.
    std::size_t slot = location.size() * 31;
    if (!location.empty())
        slot += static_cast<unsigned char>(location.front()) * 7 + static_cast<unsigned char>(location.back()) * 17 +
                static_cast<unsigned char>(location[location.size() / 2]) * 13;
    std::uint32_t &cached = m_textCache[slot % m_textCache.size()];
    if (cached != 0 && m_texts[cached - 1] == location) {
        text = cached - 1;
    } else if (const auto known = m_textIndex.find(location); known != m_textIndex.end()) {
        text = known->second;
    } else {
        text = static_cast<std::uint32_t>(m_texts.size());
        // The key is a view of the stored string, not of the caller's, which may be gone later.
        m_textIndex.emplace(m_texts.emplace_back(location), text);
    }
    cached = text + 1;
    m_lastText = text;
    return text;
}

void LocationTable::appendAddresses(std::uint32_t first, std::uint32_t last, std::string_view location) {
    appendAddressesWithText(first, last, textIndex(location));
}

void LocationTable::append(std::int64_t startip, std::int64_t endip, std::string_view location) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    if (addressOfKey(startip, first) && addressOfKey(endip, last)) {
        appendAddresses(first, last, location);
        return;
    }
    // Filed under the index the range is about to get, so this has to run before the push to
    // m_text. The zeros below only keep the vectors aligned.
    m_oddKeys.emplace(m_text.size(), OddRange{startip, endip, textIndex(location)});
    m_start.push_back(0);
    m_end.push_back(0);
    m_text.push_back(notAnAddress);
    m_prepared = false;
}

void LocationTable::prepare() const {
    m_prepared = true;
    m_segStart.clear();
    m_segEnd.clear();
    m_segText.clear();
    if (!m_oddKeys.empty())
        return; // looked up by scan
    // The usual file: sorted, disjoint ranges; searched as they are.
    bool disjoint = true;
    for (std::size_t i = 0; i < m_start.size() && disjoint; ++i)
        disjoint = m_start[i] <= m_end[i] && (i == 0 || m_start[i] > m_end[i - 1]);
    m_ownRangesDisjoint = disjoint;
    if (disjoint)
        return;
    // Otherwise each range adds, in key space, only what no range before it covers: keys that
    // are no address (10.0.0.999) lie between address keys and belong to the ranges around them.
    std::map<std::int64_t, std::pair<std::int64_t, std::uint32_t>> covered; // start -> (end, text)
    for (std::size_t i = 0; i < m_start.size(); ++i) {
        const std::int64_t first = keyOfAddress(m_start[i]);
        const std::int64_t last = keyOfAddress(m_end[i]);
        std::int64_t at = first;
        if (auto next = covered.upper_bound(first); next != covered.begin()) {
            const auto before = std::prev(next);
            if (before->second.first >= first)
                at = before->second.first + 1;
        }
        while (at <= last) {
            const auto next = covered.lower_bound(at);
            if (next != covered.end() && next->first == at) {
                at = next->second.first + 1;
                continue;
            }
            const std::int64_t gapEnd = next == covered.end() ? last : std::min(last, next->first - 1);
            covered.emplace(at, std::make_pair(gapEnd, m_text[i]));
            if (next == covered.end())
                break;
            at = next->second.first + 1;
        }
    }
    m_segStart.reserve(covered.size());
    m_segEnd.reserve(covered.size());
    m_segText.reserve(covered.size());
    for (const auto &[start, rest] : covered) {
        m_segStart.push_back(start);
        m_segEnd.push_back(rest.first);
        m_segText.push_back(rest.second);
    }
}

const std::string *LocationTable::find(std::int64_t key) const {
    if (!m_prepared)
        prepare();
    if (!m_oddKeys.empty())
        return findByScan(key);
    if (m_ownRangesDisjoint) {
        // The last range whose first key is at most `key`; keys that are no address fall
        // between two neighbouring address keys and are compared by key as well.
        const auto after =
            std::upper_bound(m_start.begin(), m_start.end(), key,
                             [](std::int64_t k, std::uint32_t start) { return k < keyOfAddress(start); });
        if (after == m_start.begin())
            return nullptr;
        const std::size_t index = static_cast<std::size_t>(after - m_start.begin()) - 1;
        return key <= keyOfAddress(m_end[index]) ? &m_texts[m_text[index]] : nullptr;
    }
    const auto after = std::upper_bound(m_segStart.begin(), m_segStart.end(), key);
    if (after == m_segStart.begin())
        return nullptr;
    const std::size_t index = static_cast<std::size_t>(after - m_segStart.begin()) - 1;
    return key <= m_segEnd[index] ? &m_texts[m_segText[index]] : nullptr;
}

// Reads only the ranges as appended, not the prepared data, so its answer does not depend on
// prepare. The first match wins.
const std::string *LocationTable::findByScan(std::int64_t key) const {
    for (std::size_t i = 0; i < m_text.size(); ++i) {
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::uint32_t text = 0;
        if (m_text[i] == notAnAddress) {
            const OddRange &odd = m_oddKeys.at(i);
            first = odd.startip;
            last = odd.endip;
            text = odd.text;
        } else {
            first = keyOfAddress(m_start[i]);
            last = keyOfAddress(m_end[i]);
            text = m_text[i];
        }
        if (first <= key && key <= last)
            return &m_texts[text];
    }
    return nullptr;
}

// Vectors count by capacity, not by use. The node sizes of the hash maps cannot be asked for, so
// they are approximated from the entry count.
std::size_t LocationTable::memoryBytes() const {
    std::size_t bytes =
        (m_start.capacity() + m_end.capacity() + m_text.capacity() + m_segText.capacity()) * sizeof(std::uint32_t) +
        (m_segStart.capacity() + m_segEnd.capacity()) * sizeof(std::int64_t);
    for (const std::string &text : m_texts)
        bytes += sizeof(std::string) + text.capacity();
    bytes += m_textIndex.size() * (sizeof(std::string) + 2 * sizeof(void *) + 16);
    bytes += m_oddKeys.size() * (sizeof(OddRange) + 3 * sizeof(void *));
    return bytes;
}
