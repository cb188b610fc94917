#pragma once

// What the monitor's and the detail window's receiving threads share: their socket, and the
// identifier it follows.

#include "platform/icmp_socket.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Opens a receiving thread's socket under the thread's own identifier and sends on it the
// one request to 127.0.0.1 that a receiving thread starts with (its answer is foreign and is
// dropped). nullptr when the process may open no ICMP socket.
std::shared_ptr<platform::IcmpSocket> openreceivesocket(std::uint16_t ownid);

// The identifier a datagram socket follows: the sending thread's once it has started, the
// receiving thread's own until then. `senderid` must outlive the receives that use it.
platform::IcmpSocket::IdentifierSource followsender(const std::atomic<std::int64_t> &senderid, std::uint16_t ownid);
