#pragma once

// The socket a receiving thread starts with (ReceivingWorker in engine/worker.h).

#include "platform/icmp_socket.h"

#include <cstdint>
#include <memory>

// Opens a receiving thread's socket under the thread's own identifier and sends on it the
// one request to 127.0.0.1 that a receiving thread starts with (its answer is foreign and is
// dropped). nullptr when the process may open no ICMP socket.
std::shared_ptr<platform::IcmpSocket> openReceiveSocket(std::uint16_t ownId);
