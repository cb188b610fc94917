#pragma once

// The IPv6 location table: address6.dat (tools/make-address-dat --ipv6) and look-ups in it.
// A header of text lines, each location's name once, then the ranges in ascending order, each
// its first and last address and the place of its name.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Ipv6LocationTable {
public:
    using Address = std::array<std::uint8_t, 16>;

    // Reads the table from the bytes of an address6.dat file; false, leaving the table empty,
    // for bytes that are not one.
    bool read(const unsigned char *bytes, std::size_t size);
    bool empty() const { return m_ranges.empty(); }
    std::size_t size() const { return m_ranges.size(); }
    // The location of the range holding `address`; nullptr when none does.
    const std::string *find(const Address &address) const;

private:
    struct Range {
        Address first;
        Address last;
        std::uint16_t name;
    };
    std::vector<Range> m_ranges; // ascending by first address
    std::vector<std::string> m_names;
};

// The program's IPv6 table.
Ipv6LocationTable &ipv6Locations();

// Replaces the program's IPv6 table with the file at `path`; the number of ranges, or -1 when
// the file cannot be read or is no such table (the table is then empty).
int loadaddress6db(const std::string &path);
// Names the file the program's IPv6 table is read from when an IPv6 address is first placed:
// most lists hold none, and the start-up need not wait for the table.
void useaddress6db(const std::string &path);

// The location of an IPv6 address given as text, as findlocation gives that of an IPv4 key:
// "Unkown IP" where no range holds it or the text is no IPv6 address, and "IP column is empty"
// without a table.
std::string findlocation6(std::string_view address);
