// Reads arbitrary bytes as an address file.
#include "engine/addressfile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The view carries its own length, so NUL bytes in the input do not cut the text short.
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const auto &entry : addressEntries(text))
        (void)ipPrefixOf(entry);
    return 0;
}
