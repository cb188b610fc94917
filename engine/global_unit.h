#pragma once

// The global state object and the engine operations: ICMP echo requests and the checksum,
// address resolution, reply decoding and the location table.

#include "engine/decode.h"
#include "engine/icmp.h"
#include "engine/location.h"
#include "engine/locationtable.h"
#include "engine/resolve.h"
#include "engine/u_header.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Encoded image data (PNG) from the program's resources; empty when the resource is missing.
using ImageData = std::vector<unsigned char>;

class Tgolbal {
public:
    Tmailsetting mailset;
    LocationTable locations;
    std::int32_t interval = 0;      // ping interval in units of 100 ms
    std::int32_t datalength = 0;    // requested echo message length in bytes
    bool everyInTurn = false;       // ping every address once per interval, in list order
    std::int32_t addressFamily = 0; // names resolve to: 0 the system's order, 4 IPv4 only, 6 IPv6 only
    std::int32_t timeout = 5000;    // ms after which an unanswered request counts as lost
    bool globalHotKeys = false;     // Ctrl+O, S, T and P are grabbed for the whole desktop
    bool rememberList = true;       // the list is kept in last.spl between runs
    std::int32_t historyDays = 365; // days the hourly history is kept; 0 keeps no history
    ImageData toolbarbmp;           // 112 x 16 strip of seven tool-bar pictures
    ImageData greenico;
    ImageData redico;
    ImageData appico;

    // Reads a named resource; returns empty data when there is none.
    using ResourceReader = std::function<ImageData(std::string_view name)>;
    void loadImages(const ResourceReader &reader);
};

// The single instance; exists before the first window and outlives the last.
Tgolbal &golbal();

// Serialises resolutions across the process.
extern std::mutex resolvelock;

// Start-up and clean-up of the engine. Each step's failure is swallowed.
void engine_startup(const Tgolbal::ResourceReader &reader = {});
void engine_cleanup();
