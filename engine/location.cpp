#include "engine/global_unit.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t headersize = 194;
constexpr std::size_t recordsize = 110;
constexpr std::size_t readsize = 49; // the part of a record that is read
constexpr std::size_t addresswidth = 15;
constexpr std::size_t locationoffset = 31;
constexpr std::size_t locationwidth = 18;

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
std::size_t fieldlength(const unsigned char *field, std::size_t width) {
    std::size_t n = 0;
    while (n < width && field[n] != 0)
        ++n;
    return n;
}

// The key of an address field. The usual dotted text is read in the same pass that finds the
// field's end; anything else takes the general reading.
std::int64_t fieldkey(const unsigned char *field) {
    std::int64_t value = 0;
    unsigned part = 0;
    int digits = 0;
    int dots = 0;
    std::size_t i = 0;
    for (; i < addresswidth && field[i] != 0; ++i) {
        const unsigned c = field[i];
        if (c - '0' < 10u && digits < 3) {
            part = part * 10 + (c - '0');
            ++digits;
        } else if (c == '.' && digits > 0 && dots < 5) {
            value = value * 1000 + part;
            part = 0;
            digits = 0;
            ++dots;
        } else {
            return ipkey(std::string_view(reinterpret_cast<const char *>(field), fieldlength(field, addresswidth)));
        }
    }
    if (digits == 0)
        return ipkey(std::string_view(reinterpret_cast<const char *>(field), i));
    return value * 1000 + part;
}

// Appends one record: its two keys and its trimmed text, which the table keeps once.
void appendrecord(LocationTable &table, const unsigned char *record) {
    const std::int64_t startip = fieldkey(record);
    const std::int64_t endip = fieldkey(record + 16);
    const unsigned char *text = record + locationoffset;
    std::size_t last = fieldlength(text, locationwidth);
    std::size_t first = 0;
    while (first < last && text[first] <= 0x20)
        ++first;
    while (last > first && text[last - 1] <= 0x20)
        --last;
    table.append(startip, endip, std::string_view(reinterpret_cast<const char *>(text) + first, last - first));
}

class FileHandle {
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Fills `buffer` as far as the file allows; returns the bytes read or -1.
ssize_t readfully(int fd, unsigned char *buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// The usual text, up to six parts of one to three digits each, read without padding: each
// part is one group of three decimal places. Anything else takes the general reading.
bool quickkey(std::string_view text, std::int64_t &key) {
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
    if (std::int64_t key = 0; quickkey(text, key))
        return key;
    KeyReader reader;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        for (std::size_t pad = part.size(); pad < 3; ++pad)
            if (!reader.feed('0'))
                return invalidkey;
        for (const char c : part)
            if (!reader.feed(c))
                return invalidkey;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    std::int64_t key = 0;
    return reader.finish(key) ? key : invalidkey;
}

int loadaddressdb(const std::string &path) {
    LocationTable &table = golbal().locations;
    try {
        FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.get() < 0)
            return -1;
        struct stat info {};
        if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::size_t>(info.st_size) > headersize)
            table.reserve(table.size() + (static_cast<std::size_t>(info.st_size) - headersize) / recordsize + 1);
        if (::lseek(file.get(), static_cast<off_t>(headersize), SEEK_SET) < 0)
            return -1;

        // Whole records are read a chunk at a time; a short last record is read as far as it
        // goes, the rest of it taken as zero bytes.
        constexpr std::size_t chunkrecords = 8192;
        std::vector<unsigned char> chunk(chunkrecords * recordsize);
        for (;;) {
            const ssize_t got = readfully(file.get(), chunk.data(), chunk.size());
            if (got < 0)
                return -1;
            const auto size = static_cast<std::size_t>(got);
            std::size_t offset = 0;
            for (; offset + readsize <= size; offset += recordsize)
                appendrecord(table, chunk.data() + offset);
            if (offset < size) {
                unsigned char partial[readsize] = {};
                std::memcpy(partial, chunk.data() + offset, size - offset);
                appendrecord(table, partial);
            }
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
