#pragma once

// What the monitoring run asks of the window it watches: the picks the pacing hands to the
// sending thread, the replies the receiving role shows and the periodic check for silence.
// Every step runs on the user-interface thread.

#include "engine/u_header.h"

#include <cstdint>
#include <string>
#include <vector>

class MonitorSteps {
public:
    // The next request: one address at random, or with every address in turn (`inTurn` set)
    // the addresses due now in `turn` and the milliseconds until the next are due in
    // `turnWait`. Throws when there is nothing to pick (an empty list).
    virtual void pickaddress(std::string &address, std::int32_t &interval, std::int32_t &datalength, bool &inTurn,
                             std::vector<std::string> &turn, std::uint32_t &turnWait) = 0;
    // A random pick for a request that leaves `ahead` ms from now.
    virtual void pickAhead(std::string &address, std::int32_t &interval, std::int32_t &datalength,
                           std::uint32_t ahead) = 0;
    // A described reply, with its round-trip time in ms from the kernel's stamps; negative
    // when only the reply's whole-millisecond text is known.
    virtual void showreply(const Tdecordbuf &lastreply, double rttMs) = 0;
    // Around the replies of one batch: what counts hosts may be brought up to date once, at
    // its end, rather than after each reply.
    virtual void repliesBegin() {}
    virtual void repliesEnd() {}
    // Marks the requests and rows that went unanswered.
    virtual void checktimeouts() = 0;

protected:
    ~MonitorSteps() = default;
};
