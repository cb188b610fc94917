#pragma once

// The texts of the packet-info window: a hexadecimal dump of the first 32 bytes of an ICMP
// message and four lines of its described fields. Display-free.

#include "engine/u_header.h"

#include <cstddef>
#include <string>
#include <vector>

// Six lines: a rule of forty "=", four lines "Ping data:" with bytes 1-8, 9-16, 17-24 and
// 25-32 as two upper-case hexadecimal digits and a blank each, and the rule again. Bytes past
// `size` count as zero.
std::vector<std::string> packetDumpLines(const unsigned char *icmp, std::size_t size);

// The four field lines, from the described fields of a datagram.
struct InfoLabelTexts {
    std::string Label1; // type and code description
    std::string Label2; // source and destination
    std::string Label3; // size, round-trip time and TTL
    std::string Label4; // the echoed data
};
InfoLabelTexts infoLabelTexts(const Tdecordbuf &fields);

// What Label1 shows when the labels cannot be filled.
std::string loadErrorText(unsigned long code);
