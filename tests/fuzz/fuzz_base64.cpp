// Decodes arbitrary text as Base64, and checks that encoding then decoding gives the input back.
#include "engine/base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    (void)decodebase64(text);
    if (decodebase64(encodebase64(text)) != text)
        std::abort();
    return 0;
}
