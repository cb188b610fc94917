#pragma once

// The program's pseudo-random row picker: a 32-bit linear congruential generator whose seed
// starts at 0 and is never taken from the clock, so the picks repeat at every start.

#include <cstdint>

// Advances `seed` (seed x 134775813 + 1, modulo 2^32) and returns an index from 0 to count - 1:
// (seed x count) / 2^32, computed unsigned. `count` must be at least 1.
inline std::uint32_t nextPick(std::uint32_t &seed, std::uint32_t count) {
    seed = seed * 134775813u + 1u;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(seed) * count) >> 32);
}
