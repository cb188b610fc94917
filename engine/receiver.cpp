/*
 * Opens a thread's ICMP socket and sends one loopback request on it before handing it back,
 * whatever the send gives.
 */
#include "engine/receiver.h"

#include "engine/global_unit.h"
#include "platform/system.h"

#include <array>

std::shared_ptr<platform::IcmpSocket> openReceiveSocket(std::uint16_t ownId) {
    int error = 0;
    std::shared_ptr<platform::IcmpSocket> socket = platform::IcmpSocket::open(ownId, error);
    // Nothing is sent without a socket, and the error code goes no further.
    if (!socket)
        return nullptr;
    std::array<unsigned char, minimum_message> request{};
    buildRequest(request.data(), minimum_message, ownId, platform::tickCount());
    socket->send(platform::IpAddress::fromV4(platform::parseIpv4("127.0.0.1")), request.data(), minimum_message);
    return socket;
}
