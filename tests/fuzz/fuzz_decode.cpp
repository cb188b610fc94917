// Feeds raw bytes to the reply decoder as a received datagram, then describes the result.
#include "engine/global_unit.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The first four bytes choose the expected identifier and the receive tick; the rest is the
    // datagram, copied into a buffer of its exact length so any over-read is caught.
    if (size < 4)
        return 0;
    const std::uint16_t expected = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    const std::uint32_t now = static_cast<std::uint32_t>(data[2]) << 24 | static_cast<std::uint32_t>(data[3]);
    std::vector<unsigned char> datagram(data + 4, data + size);
    Tdecordbuf record;
    decodereply(datagram.data(), static_cast<int>(datagram.size()), now, expected, record);
    if (record.icmptype != "NIL")
        (void)describereply(record);
    return 0;
}
