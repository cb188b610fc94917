// Loads arbitrary bytes as a location table file and looks addresses up in it.
#include "engine/global_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The loader reads a named file, so the input goes through one.
    static const std::string path = "/tmp/tarnvik-fuzz-location-" + std::to_string(::getpid()) + ".dat";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
    golbal().locations.clear();
    loadaddressdb(path);
    for (const char *address : {"0.0.0.0", "1.2.3.4", "127.0.0.1", "198.18.1.2", "255.255.255.255"})
        (void)findlocation(ipkey(address));
    return 0;
}
