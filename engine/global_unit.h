#pragma once

// The global state object and the engine operations: ICMP echo requests and the checksum,
// address resolution, reply decoding and the location table.

#include "engine/locationtable.h"
#include "engine/u_header.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class ThreadGate;

// Encoded image data (PNG) from the program's resources; empty when the resource is missing.
using ImageData = std::vector<unsigned char>;

class Tgolbal {
public:
    Tmailsetting mailset;
    LocationTable locations;
    std::int32_t interval = 0;   // ping interval in units of 100 ms
    std::int32_t datalength = 0; // requested echo message length in bytes
    bool everyInTurn = false;    // ping every address once per interval, in list order
    std::int32_t timeout = 5000; // ms after which an unanswered request counts as lost
    bool globalHotKeys = false;  // Ctrl+O, S, T and P are grabbed for the whole desktop
    bool rememberList = true;    // the list is kept in last.spl between runs
    ImageData toolbarbmp;        // 112 x 16 strip of seven tool-bar pictures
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

// ---- ICMP echo request ----

inline constexpr int minimum_message = 12;
inline constexpr int maximum_message = 1024;
inline constexpr int receive_buffer = 1024;

// Internet checksum over bytes read as little-endian 16-bit words.
std::uint16_t checksum(const unsigned char *bytes, std::size_t length);

// Message length for a requested data length: 12..1024, anything else becomes 12.
int clampDataLength(int datalength);

// Fills `message` (length bytes, 12..1024) with an echo request: type 8, identifier, sequence 0,
// timestamp, 0x55 padding and the checksum.
void buildRequest(unsigned char *message, int length, std::uint16_t identifier, std::uint32_t timestamp);

// Sends one echo request and waits interval x 100 ms. Returns the bytes sent, 0 for an empty
// address or a failed send, or the socket error code when no ICMP socket can be opened.
// The wait ends early when `gate` is stopped.
int sendping(const std::string &address, int interval, int datalength, ThreadGate *gate = nullptr);

// The rest a sending loop takes after a cycle in which sendping came back without its wait
// (nothing to send, no socket, a failed send): the interval, never under 100 ms, so that such
// cycles do not spin.
std::uint32_t restAfterFailure(int interval);

// ---- Address resolution ----

// Resolves a list entry; an empty entry leaves `result` as it was.
void resolveip(const std::string &entry, tipdata &result);

// ---- Reply decoding ----

// Decodes one received IPv4 datagram; only the low 16 bits of `expected` are compared.
void decodereply(const unsigned char *datagram, int length, std::uint32_t now, std::int64_t expected,
                 Tdecordbuf &result);
Tdecordbuf describereply(const Tdecordbuf &decoded);

// ---- Location table ----

inline constexpr std::int64_t invalidKey = -97115;

// Appends the records of an address.dat file to golbal().locations; returns the number of
// entries or -1 when the file cannot be read.
int loadaddressdb(const std::string &path);
std::int64_t ipkey(std::string_view text);
std::string findlocation(std::int64_t key);
