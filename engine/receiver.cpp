#include "engine/receiver.h"

#include "engine/global_unit.h"
#include "platform/system.h"

#include <array>

std::shared_ptr<platform::IcmpSocket> openreceivesocket(std::uint16_t ownid) {
    int error = 0;
    std::shared_ptr<platform::IcmpSocket> socket = platform::IcmpSocket::open(ownid, error);
    if (!socket)
        return nullptr;
    std::array<unsigned char, minimum_message> request{};
    buildrequest(request.data(), minimum_message, ownid, platform::tickcount());
    socket->sendto(platform::parseipv4("127.0.0.1"), request.data(), minimum_message);
    return socket;
}

platform::IcmpSocket::IdentifierSource followsender(const std::atomic<std::int64_t> &senderid, std::uint16_t ownid) {
    return [&senderid, ownid] {
        const std::int64_t sender = senderid.load();
        return sender ? static_cast<std::uint16_t>(sender & 0xffff) : ownid;
    };
}
