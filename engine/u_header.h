#pragma once

// Records shared by the engine, the windows and the worker threads. All of them are
// plain values: copied whole between threads, each copy owning its strings.

#include <cstdint>
#include <string>

// One list entry resolved to an address.
struct tipdata {
    std::string ip;             // dotted IPv4 or canonical IPv6; empty when resolution failed
    std::uint32_t addr = 0;     // IPv4 in network byte order, 0 for IPv6; all ones when a dotted entry does not parse
    std::string hostname;       // official name, or the entry itself for a dotted entry
    std::string alias;          // first alias, or the entry itself for a dotted entry
    std::int32_t status = 0;    // 0 resolved, -1 the name service failed
    std::int32_t errorcode = 0; // resolver error code when status is -1
};

// One received ICMP message as text, in decoded or described form.
struct Tdecordbuf {
    std::string icmptype;    // type, or "NIL" for a foreign datagram; described: "Type t Code c"
    std::string icmpcode;    // code, or "Error"; described: the description text
    std::string source;      // dotted source address
    std::string destination; // dotted destination address
    std::string bytes;       // length of the whole IPv4 datagram
    std::string rtt;         // round-trip time in ms
    std::string ttl;         // time to live
    std::string data;        // echoed payload up to its first zero byte
};

// When the monitor last showed a reply for one list entry.
struct Ttimeout {
    std::string address;    // the entry text exactly as the list holds it
    std::uint32_t tick = 0; // tick count when its last reply was shown
};

// One range of the location table.
struct Tsockaddr {
    std::int64_t startip = 0; // key of the first address
    std::int64_t endip = 0;   // key of the last address, inclusive
    std::string location;
};

// Mail and report settings, held in Tgolbal and stored in the settings file.
struct Tmailsetting {
    std::string smtpserver;
    std::string sendfrom;
    std::string sendto; // one or more addresses separated by commas
    std::string subject;
    std::string emailtext;   // body of the next mail
    std::string sendsetting; // "all", "Error code", "select log", "nothing" or empty
    bool authentication = false;
    std::string option1;            // SMTP user name, Base64
    std::string option2;            // SMTP password, Base64
    std::int32_t savetime = 0;      // minutes between periodic detail-log saves; 0 is off
    bool requireEncryption = false; // deliver only over TLS (STARTTLS); otherwise TLS when offered
};

// Base64 alphabet with "=" as value 64.
inline constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
