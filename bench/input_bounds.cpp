// Reads one address file or settings file the way the program does and reports what came of
// it, so that the memory of a refused or accepted read can be measured from outside:
//
//     /usr/bin/time -v build/bin/tarnvik_input_bounds address FILE
//     /usr/bin/time -v build/bin/tarnvik_input_bounds settings FILE
//
// bench/input_bounds.sh makes the oversized files and runs both.

#include "engine/addressfile.h"
#include "engine/global_unit.h"
#include "engine/settingsfile.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3 || (std::strcmp(argv[1], "address") != 0 && std::strcmp(argv[1], "settings") != 0)) {
        std::fprintf(stderr, "usage: %s address|settings FILE\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "address") == 0) {
        bool ok = false;
        std::string refusal;
        const auto entries = readAddressFile(argv[2], ok, &refusal);
        std::printf("address file: %s, %zu entries%s%s\n", ok ? "read" : "not read", entries.size(),
                    refusal.empty() ? "" : ", refused: ", refusal.c_str());
        return 0;
    }
    setSettingsPath(argv[2]);
    const platform::FileResult loaded = loadsettings();
    std::printf("settings file: %s%s%s, interval %d\n", loaded ? "read" : "not read", loaded ? "" : ", ",
                loaded ? "" : loaded.what().c_str(), golbal().interval);
    return 0;
}
