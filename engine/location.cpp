#include "engine/location.h"

#include "engine/global_unit.h"
#include "engine/locationload.h"
#include "platform/file.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define TARNVIK_SHUFFLED_KEYS 1
#endif

namespace {

constexpr std::size_t headerSize = 194;
constexpr std::size_t recordSize = 110;
constexpr std::size_t readSize = 49; // the part of a record that is read
constexpr std::size_t addressWidth = 15;
constexpr std::size_t locationOffset = 31;
constexpr std::size_t locationWidth = 18;

// Reads the joined, padded parts as one signed decimal number: blanks may lead, then a sign,
// then digits only.
class KeyReader {
public:
    bool feed(char c) {
        switch (m_state) {
        case State::Blanks:
            if (c == ' ')
                return true;
            if (c == '+' || c == '-') {
                m_negative = c == '-';
                m_state = State::Sign;
                return true;
            }
            [[fallthrough]];
        case State::Sign:
        case State::Digits:
            if (c < '0' || c > '9')
                return false;
            m_state = State::Digits;
            return add(static_cast<unsigned>(c - '0'));
        }
        return false;
    }

    bool finish(std::int64_t &key) const {
        if (m_state != State::Digits)
            return false;
        key = m_negative ? static_cast<std::int64_t>(0 - m_value) : static_cast<std::int64_t>(m_value);
        return true;
    }

private:
    bool add(unsigned digit) {
        const std::uint64_t limit =
            m_negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (m_value > (limit - digit) / 10)
            return false;
        m_value = m_value * 10 + digit;
        return true;
    }

    enum class State { Blanks, Sign, Digits };
    State m_state = State::Blanks;
    bool m_negative = false;
    std::uint64_t m_value = 0;
};

// A text field ends at its first zero byte or fills its width.
std::size_t fieldLength(const unsigned char *field, std::size_t width) {
    std::size_t n = 0;
    while (n < width && field[n] != 0)
        ++n;
    return n;
}

// The key of an address field. The usual dotted text is read in the same pass that finds the
// field's end, and so is its 32-bit address when it has four parts of at most 255; anything
// else takes the general reading.
std::int64_t fieldKey(const unsigned char *field, std::uint32_t &address, bool &isAddress) {
    std::int64_t value = 0;
    unsigned part = 0;
    int digits = 0;
    int dots = 0;
    std::uint32_t bits = 0;
    bool small = true;
    isAddress = false;
    std::size_t i = 0;
    for (; i < addressWidth && field[i] != 0; ++i) {
        const unsigned c = field[i];
        if (c - '0' < 10u && digits < 3) {
            part = part * 10 + (c - '0');
            ++digits;
        } else if (c == '.' && digits > 0 && dots < 5) {
            value = value * 1000 + part;
            small = small && part <= 255;
            bits = bits << 8 | part;
            part = 0;
            digits = 0;
            ++dots;
        } else {
            return ipkey(std::string_view(reinterpret_cast<const char *>(field), fieldLength(field, addressWidth)));
        }
    }
    if (digits == 0)
        return ipkey(std::string_view(reinterpret_cast<const char *>(field), i));
    if (dots == 3 && small && part <= 255) {
        address = bits << 8 | part;
        isAddress = true;
    }
    return value * 1000 + part;
}

// Where the parts of a dotted field lie, from masks of its sixteen bytes (bit i for byte i):
// the three dots and the end, the field's first zero byte or its width. False when a byte
// before the end is neither a digit nor a dot, or the parts are not four of one to three digits.
struct DotPositions {
    unsigned p1, p2, p3, end;
};

__attribute__((always_inline)) inline bool dotPositions(unsigned dots, unsigned zeros, unsigned digits,
                                                        DotPositions &at) {
    at.end = static_cast<unsigned>(std::countr_zero(zeros | 1u << addressWidth));
    const unsigned inside = (1u << at.end) - 1;
    dots &= inside;
    if (((dots | digits) & inside) != inside)
        return false;
    at.p1 = static_cast<unsigned>(std::countr_zero(dots));
    dots &= dots - 1;
    at.p2 = static_cast<unsigned>(std::countr_zero(dots));
    dots &= dots - 1;
    at.p3 = static_cast<unsigned>(std::countr_zero(dots));
    if ((dots & (dots - 1)) != 0)
        return false; // more than three dots; fewer show as a part of impossible length
    // Each part one to three digits long: checked before any byte is read by position.
    return at.p1 - 1 <= 2 && at.p2 - at.p1 - 2 <= 2 && at.p3 - at.p2 - 2 <= 2 && at.end - at.p3 - 2 <= 2;
}

// The key of an address field by the quick path: exactly four parts of one to three digits,
// each at most 255, ending at the field's first zero byte or at its width. The dots, digits
// and end are found for all sixteen bytes at once and the parts read independently, so no
// step waits on the one before and nothing jumps on the digit counts, which vary from record
// to record. Reads the byte after the field's width; the caller's record always holds it.
// False leaves the field to `fieldKey`.
bool quickFieldKey(const unsigned char *field, std::uint32_t &address) {
    unsigned dots = 0;
    unsigned zeros = 0;
    unsigned digits = 0;
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(field));
    dots = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
    zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    digits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)))));
#else
    for (unsigned i = 0; i < 16; ++i) {
        dots |= unsigned{field[i] == '.'} << i;
        zeros |= unsigned{field[i] == 0} << i;
        digits |= unsigned{field[i] - unsigned{'0'} < 10} << i;
    }
#endif
    DotPositions at{};
    if (!dotPositions(dots, zeros, digits, at))
        return false;
    const auto [p1, p2, p3, end] = at;
    // A part's value from its last one to three bytes; missing leading digits count as zero.
    // The byte positions are chosen, not branched on, and always lie inside the part.
    const auto number = [field](unsigned start, unsigned stop) {
        const unsigned length = stop - start;
        const unsigned tens = length >= 2 ? 1u : 0u;
        const unsigned hundreds = length >= 3 ? 1u : 0u;
        const unsigned ones = field[stop - 1] - unsigned{'0'};
        const unsigned ten = field[stop - 1 - tens] - unsigned{'0'};
        const unsigned hundred = field[stop - 1 - tens - hundreds] - unsigned{'0'};
        return ones + (ten * 10 & (0u - tens)) + (hundred * 100 & (0u - hundreds));
    };
    const unsigned a = number(0, p1);
    const unsigned b = number(p1 + 1, p2);
    const unsigned c = number(p2 + 1, p3);
    const unsigned d = number(p3 + 1, end);
    if ((a | b | c | d) > 255)
        return false;
    const std::uint32_t bits = a << 24 | b << 16 | c << 8 | d;
    address = bits;
    return true;
}

#if defined(TARNVIK_SHUFFLED_KEYS)
// The usual dotted field read with byte shuffles: the lengths of its four parts (one to three
// digits each, 81 shapes) choose a pattern that moves each part's digits, right-aligned, into
// its own four-byte lane; one multiply-add then gives all four part values at once.
struct ShufflePatterns {
    alignas(16) unsigned char lanes[81][16];
};

constexpr ShufflePatterns makeShufflePatterns() {
    ShufflePatterns patterns{};
    for (unsigned shape = 0; shape < 81; ++shape) {
        const unsigned lengths[4] = {shape / 27 + 1, shape / 9 % 3 + 1, shape / 3 % 3 + 1, shape % 3 + 1};
        unsigned start = 0;
        for (unsigned part = 0; part < 4; ++part) {
            const unsigned length = lengths[part];
            unsigned char *lane = patterns.lanes[shape] + 4 * part;
            // Hundreds, tens, ones, and a zero; 0x80 gives a zero byte.
            lane[0] = length >= 3 ? static_cast<unsigned char>(start + length - 3) : 0x80;
            lane[1] = length >= 2 ? static_cast<unsigned char>(start + length - 2) : 0x80;
            lane[2] = static_cast<unsigned char>(start + length - 1);
            lane[3] = 0x80;
            start += length + 1;
        }
    }
    return patterns;
}

constexpr ShufflePatterns shufflePatterns = makeShufflePatterns();

// The same answers as quickFieldKey, for processors with byte shuffles. Reads the byte after
// the field's width; the caller's record always holds it.
__attribute__((target("ssse3"), always_inline)) inline bool shuffledFieldKey(const unsigned char *field,
                                                                             std::uint32_t &address) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(field));
    const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    auto dots = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
    const auto zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    // Digits are the bytes that become 0 to 9 as unsigned values after taking '0' away.
    const auto digits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values)));
    DotPositions at{};
    if (!dotPositions(dots, zeros, digits, at))
        return false;
    const unsigned shape = (at.p1 - 1) * 27 + (at.p2 - at.p1 - 2) * 9 + (at.p3 - at.p2 - 2) * 3 + (at.end - at.p3 - 2);
    const __m128i pattern = _mm_load_si128(reinterpret_cast<const __m128i *>(shufflePatterns.lanes[shape]));
    const __m128i lanes = _mm_shuffle_epi8(values, pattern);
    // Per lane: hundreds * 100 + tens * 10 and ones * 1 + 0, then the two added.
    const __m128i pairs = _mm_maddubs_epi16(lanes, _mm_set1_epi32(0x0001'0A64));
    const __m128i parts = _mm_madd_epi16(pairs, _mm_set1_epi16(1));
    if (_mm_movemask_epi8(_mm_cmpgt_epi32(parts, _mm_set1_epi32(255))) != 0)
        return false;
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(parts, parts), _mm_setzero_si128());
    address = __builtin_bswap32(static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed)));
    return true;
}
#endif

// Maps a record's raw 18-byte text field to the table's text index, so the field is trimmed
// and looked up once per distinct content instead of once per record. Direct-mapped: a
// colliding field replaces the slot and is looked up through the table once more.
class TextCache {
public:
    explicit TextCache(LocationTable &table) : m_table(table) {}

    std::uint32_t index(const unsigned char *field) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::uint16_t c = 0;
        std::memcpy(&a, field, 8);
        std::memcpy(&b, field + 8, 8);
        std::memcpy(&c, field + 16, 2);
        const std::uint64_t hash =
            (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ (c * 0x165667B19E3779F9ull);
        Slot &slot = m_slots[(hash >> 32) % m_slots.size()];
        if (slot.used && slot.a == a && slot.b == b && slot.c == c)
            return slot.text;
        slot = Slot{a, b, c, true, m_table.textIndexOf(trimmedText(field))};
        return slot.text;
    }

private:
    static std::string_view trimmedText(const unsigned char *text) {
        const std::string_view field(reinterpret_cast<const char *>(text), fieldLength(text, locationWidth));
        return platform::trimmed(field, platform::controlsAndSpace);
    }

    struct Slot {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::uint16_t c = 0;
        bool used = false;
        std::uint32_t text = 0;
    };
    LocationTable &m_table;
    std::array<Slot, 1024> m_slots{};
};

// Both address fields of a record by the quick path; false leaves them to `fieldKey`. Both
// are read before either is checked, so the two readings overlap.
inline bool quickRecordKeys(const unsigned char *record, std::uint32_t &first, std::uint32_t &last) {
    const bool firstRead = quickFieldKey(record, first);
    const bool lastRead = quickFieldKey(record + 16, last);
    return firstRead & lastRead;
}

#if defined(TARNVIK_SHUFFLED_KEYS)
__attribute__((target("ssse3"))) bool shuffledRecordKeys(const unsigned char *record, std::uint32_t &first,
                                                         std::uint32_t &last) {
    const bool firstRead = shuffledFieldKey(record, first);
    const bool lastRead = shuffledFieldKey(record + 16, last);
    return firstRead & lastRead;
}
#endif

// Appends one record: its two keys and its trimmed text, which the table keeps once. `quick`
// reads the usual dotted fields or declines them.
template <bool (*quick)(const unsigned char *, std::uint32_t &, std::uint32_t &)>
inline void appendRecord(LocationTable &table, TextCache &texts, const unsigned char *record) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    if (quick(record, first, last)) {
        table.appendAddressesWithText(first, last, texts.index(record + locationOffset));
        return;
    }
    bool firstIsAddress = false;
    bool lastIsAddress = false;
    const std::int64_t startip = fieldKey(record, first, firstIsAddress);
    const std::int64_t endip = fieldKey(record + 16, last, lastIsAddress);
    if (firstIsAddress && lastIsAddress)
        table.appendAddressesWithText(first, last, texts.index(record + locationOffset));
    else
        table.append(startip, endip, table.text(texts.index(record + locationOffset)));
}

// How far ahead of the record being read its successors are asked for: memory answers in
// about the time a few dozen records take, and a prefetch never faults, even past the end.
constexpr std::size_t prefetchAhead = 24 * recordSize;

inline void prefetchRecord(const unsigned char *record) {
    __builtin_prefetch(record + prefetchAhead);
    __builtin_prefetch(record + prefetchAhead + readSize - 1);
}

// Appends `count` whole records that follow each other in `records`.
void appendRecords(LocationTable &table, TextCache &texts, const unsigned char *records, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        prefetchRecord(records + i * recordSize);
        appendRecord<quickRecordKeys>(table, texts, records + i * recordSize);
    }
}

#if defined(TARNVIK_SHUFFLED_KEYS)
__attribute__((target("ssse3"))) void appendShuffledRecords(LocationTable &table, TextCache &texts,
                                                            const unsigned char *records, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        prefetchRecord(records + i * recordSize);
        appendRecord<shuffledRecordKeys>(table, texts, records + i * recordSize);
    }
}
#endif

// The record reader this processor runs best, or the portable one.
using RecordsReader = void (*)(LocationTable &, TextCache &, const unsigned char *, std::size_t);
RecordsReader recordsReader(LocationReader choice) {
#if defined(TARNVIK_SHUFFLED_KEYS)
    if (choice == LocationReader::fastest && __builtin_cpu_supports("ssse3"))
        return appendShuffledRecords;
#endif
    (void)choice;
    return appendRecords;
}

// The usual text, up to six parts of one to three digits each, read without padding: each
// part is one group of three decimal places. Anything else takes the general reading.
bool quickKey(std::string_view text, std::int64_t &key) {
    std::int64_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    for (;;) {
        int digits = 0;
        int part = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (++digits > 3)
                return false;
            part = part * 10 + (text[i] - '0');
            ++i;
        }
        if (digits == 0 || ++parts > 6)
            return false;
        value = value * 1000 + part;
        if (i == text.size())
            break;
        if (text[i] != '.')
            return false;
        ++i;
    }
    key = value;
    return true;
}

} // namespace

std::int64_t ipkey(std::string_view text) {
    if (std::int64_t key = 0; quickKey(text, key))
        return key;
    KeyReader reader;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        for (std::size_t pad = part.size(); pad < 3; ++pad)
            if (!reader.feed('0'))
                return invalidKey;
        for (const char c : part)
            if (!reader.feed(c))
                return invalidKey;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    std::int64_t key = 0;
    return reader.finish(key) ? key : invalidKey;
}

namespace {

// Appends the records in `bytes`, which start at a record: whole records, and one whose read
// part ends the bytes, in place; a shorter last one as far as it goes, the rest of it taken as
// zero bytes.
void appendBytes(LocationTable &table, TextCache &texts, RecordsReader append, const unsigned char *bytes,
                 std::size_t size) {
    const std::size_t count = size >= readSize ? (size - readSize) / recordSize + 1 : 0;
    append(table, texts, bytes, count);
    if (const std::size_t offset = count * recordSize; offset < size) {
        unsigned char partial[readSize] = {};
        std::memcpy(partial, bytes + offset, std::min(size - offset, readSize));
        append(table, texts, partial, 1);
    }
}

} // namespace

int loadaddressdb(const std::string &path) {
    return loadaddressdbWith(path, LocationReader::fastest);
}

int loadaddressdbWith(const std::string &path, LocationReader reader) {
    LocationTable &table = golbal().locations;
    try {
        TextCache texts(table);
        const RecordsReader append = recordsReader(reader);

        // A regular file is read in place.
        if (const platform::MappedFile mapped(path); mapped.isOpen()) {
            if (mapped.size() > headerSize) {
                table.reserve(table.size() + (mapped.size() - headerSize) / recordSize + 1);
                // A window of records at a time: its pages mapped before it is read and given
                // back after, so the program never holds more of the file than a window.
                constexpr std::size_t window = 16384 * recordSize;
                for (std::size_t offset = headerSize; offset < mapped.size(); offset += window) {
                    const std::size_t size = std::min(window, mapped.size() - offset);
                    mapped.prepare(offset, size + readSize);
                    appendBytes(table, texts, append, mapped.data() + offset, size);
                    mapped.release(offset, size);
                }
            }
            return static_cast<int>(table.size());
        }

        // Anything else that reads like a file is read a chunk of whole records at a time.
        platform::SequentialFile file(path);
        if (!file.isOpen())
            return -1;
        if (const auto size = file.size(); size && *size > headerSize)
            table.reserve(table.size() + (*size - headerSize) / recordSize + 1);
        if (!file.skip(headerSize))
            return -1;
        constexpr std::size_t chunkRecords = 8192;
        std::vector<unsigned char> chunk(chunkRecords * recordSize);
        for (;;) {
            const long long got = file.read(chunk.data(), chunk.size());
            if (got < 0)
                return -1;
            const auto size = static_cast<std::size_t>(got);
            appendBytes(table, texts, append, chunk.data(), size);
            if (size < chunk.size())
                break;
        }
    } catch (const std::exception &) {
        return -1;
    }
    return static_cast<int>(table.size());
}

std::string findlocation(std::int64_t key) {
    const LocationTable &table = golbal().locations;
    if (table.empty())
        return "IP column is empty";
    // Binary search over the ranges made disjoint, the first range in file order winning.
    const std::string *location = table.find(key);
    return location ? *location : "Unkown IP";
}
