#pragma once

// The detail window's statistics: the record its threads count into and the label texts a
// statistics pass makes of a copy of it. Display-free.

#include <cstdint>
#include <string>

// Running statistics of the address a detail window watches. All fields are 32-bit signed.
struct Tpingstat {
    std::int32_t packetsize = 0; // byte count of the last accepted datagram, IPv4 header included
    std::int32_t sentcount = 0;  // sending cycles begun (counted before each request leaves)
    std::int32_t recvcount = 0;  // accepted datagrams
    std::int32_t mintime = 0;    // smallest round-trip time in ms, set by the first reply
    std::int32_t maxtime = 0;    // largest round-trip time in ms
    std::int32_t totaltime = 0;  // sum of the round-trip times in ms
};

// Every field becomes 0; run when a detail window is created.
void resetStatistics(Tpingstat &stat);
// One more completed sending cycle, whatever the send gave.
void countSentCycle(Tpingstat &stat);
// One more accepted datagram of `bytes` bytes with a round-trip time of `time` ms.
void countAcceptedDatagram(Tpingstat &stat, std::int32_t bytes, std::int32_t time);

// The seven texts a statistics pass makes, before the label titles go in front.
struct StatisticsTexts {
    std::string sent;
    std::string received;
    std::string lost;
    std::string minimum;
    std::string maximum;
    std::string average;
    std::string speed;
};
StatisticsTexts statisticsTexts(const Tpingstat &stat);

// The whole text of each statistics label, named after its label.
struct StatisticsLabels {
    std::string sent;
    std::string received;
    std::string aspeed;
    std::string lost;
    std::string Minum;
    std::string Maxum;
    std::string Average;
    std::string psize;
};
StatisticsLabels statisticsLabels(const Tpingstat &stat);
