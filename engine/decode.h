#pragma once

// Decoding a received datagram into the texts the windows show.

#include "engine/u_header.h"

#include <cstdint>

// Decodes one received IPv4 datagram; only the low 16 bits of `expected` are compared.
void decodereply(const unsigned char *datagram, int length, std::uint32_t now, std::int64_t expected,
                 Tdecordbuf &result);
Tdecordbuf describereply(const Tdecordbuf &decoded);
