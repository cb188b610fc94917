#pragma once

// The location table: address.dat read into golbal().locations, and look-ups in it.

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::int64_t invalidKey = -97115;

// Appends the records of an address.dat file to golbal().locations; returns the number of
// entries or -1 when the file cannot be read.
int loadaddressdb(const std::string &path);
std::int64_t ipkey(std::string_view text);
std::string findlocation(std::int64_t key);
