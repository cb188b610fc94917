#pragma once

// The ICMP echo request: its layout, the checksum, and sending one with its wait.

#include <cstddef>
#include <cstdint>
#include <string>

class ThreadGate;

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

// Seals a request built by buildRequest after a change (a sequence number): the checksum for
// IPv4; for IPv6 type 128 and the checksum left to the system, as it covers the addresses.
void sealRequest(unsigned char *message, int length, bool v6);

// Sends one echo request and waits interval x 100 ms. Returns the bytes sent, 0 for an empty
// address or a failed send, or the socket error code when no ICMP socket can be opened.
// The wait ends early when `gate` is stopped.
int sendping(const std::string &address, int interval, int datalength, ThreadGate *gate = nullptr);

// The rest a sending loop takes after a cycle in which sendping came back without its wait
// (nothing to send, no socket, a failed send): the interval, never under 100 ms, so that such
// cycles do not spin.
std::uint32_t restAfterFailure(int interval);
