// Loads arbitrary bytes as a location table file and looks addresses up in it. Every loaded
// entry must hold what the file's record says, read field by field by the general rules: the
// loader's quick readers may never give another answer.
#include "engine/global_unit.h"
#include "engine/locationload.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::size_t headerSize = 194;
constexpr std::size_t recordSize = 110;

// A text field up to its first zero byte or its width.
std::string_view field(const std::string &record, std::size_t offset, std::size_t width) {
    const std::string_view whole(record.data() + offset, width);
    return whole.substr(0, whole.find('\0'));
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    return std::string(text);
}

// Every entry holds what its record says, read by the general rules: what the file lacks
// counts as zero bytes.
void check(const std::uint8_t *data, std::size_t size, std::size_t records) {
    const auto &table = golbal().locations;
    for (std::size_t k = 0; k < records; ++k) {
        // The record as the general rules read it: what the file lacks counts as zero bytes.
        const std::size_t offset = headerSize + k * recordSize;
        std::string record(49, '\0');
        for (std::size_t i = 0; i < record.size() && offset + i < size; ++i)
            record[i] = static_cast<char>(data[offset + i]);
        const Tsockaddr entry = table[k];
        if (entry.startip != ipkey(field(record, 0, 15)) || entry.endip != ipkey(field(record, 16, 15)) ||
            entry.location != trimmed(field(record, 31, 18)))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The loader reads a named file, so the input goes through one.
    static const std::string path = "/tmp/tarnvik-fuzz-location-" + std::to_string(::getpid()) + ".dat";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
    const std::size_t records = size > headerSize ? (size - headerSize + recordSize - 1) / recordSize : 0;
    for (const LocationReader reader : {LocationReader::portable, LocationReader::fastest}) {
        golbal().locations.clear();
        if (loadaddressdbWith(path, reader) != static_cast<int>(records))
            std::abort();
        check(data, size, records);
    }
    for (const char *address : {"0.0.0.0", "1.2.3.4", "127.0.0.1", "198.18.1.2", "255.255.255.255"})
        (void)findlocation(ipkey(address));
    return 0;
}
