#pragma once

// Decoding a received datagram into the texts the windows show.

#include "engine/u_header.h"

#include <cstdint>

// Decodes one received IPv4 datagram; only the low 16 bits of `expected` are compared.
void decodereply(const unsigned char *datagram, int length, std::uint32_t now, std::int64_t expected,
                 Tdecordbuf &result);
// Decodes an ICMP error that quotes a request of ours (quotedRequest in engine/replycheck.h)
// for the packet view: its type and code, the reporter as source, the time from the quoted
// request's time stamp `stamp` to tick `now` as round trip, and no data.
void decodeerror(const unsigned char *datagram, int length, std::uint32_t now, std::uint32_t stamp, Tdecordbuf &result);
Tdecordbuf describereply(const Tdecordbuf &decoded);
