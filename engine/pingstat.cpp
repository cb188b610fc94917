/*
 * Keeps running ping counts in a record and turns such a record into label texts. The counting
 * functions change the record in place and stop at the 32-bit limits, while the text functions
 * only read it: one works out loss, speed and average, the other puts the titles in front. No lock
 * is taken here, so threads that share a record must be kept apart by the caller.
 */
#include "engine/pingstat.h"

#include <limits>

namespace {

// A sum that stops at the largest 32-bit value instead of overflowing.
std::int32_t saturatedSum(std::int32_t a, std::int32_t b) {
    // Added in 64 bits because overflow of a signed 32-bit sum is undefined: 2147483647 + 1 is
    // 2147483648 here and is then cut back to 2147483647.
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    if (sum > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}

} // namespace

void resetStatistics(Tpingstat &stat) {
    stat = Tpingstat{};
}

void countSentCycle(Tpingstat &stat) {
    stat.sentcount = saturatedSum(stat.sentcount, 1);
}

void countAcceptedDatagram(Tpingstat &stat, std::int32_t bytes, std::int32_t time) {
    // The first reply sets the minimum, whatever its time: a 0 ms reply is a real minimum.
    if (stat.recvcount == 0 || time < stat.mintime)
        stat.mintime = time;
    stat.packetsize = bytes;
    // Must come after the minimum test above, which takes a count of 0 to mean that no reply has
    // come yet.
    stat.recvcount = saturatedSum(stat.recvcount, 1);
    stat.totaltime = saturatedSum(stat.totaltime, time);
    if (time > stat.maxtime)
        stat.maxtime = time;
}

StatisticsTexts statisticsTexts(const Tpingstat &stat) {
    const std::int32_t sent = stat.sentcount;
    const std::int32_t received = stat.recvcount;
    const std::int32_t total = stat.totaltime;

    StatisticsTexts texts;
    texts.sent = "   " + std::to_string(sent);
    texts.received = "   " + std::to_string(received);

    // The share of the requests sent that went unanswered: never above 100. 64 bits keep the
    // product from overflowing.
    const std::int64_t lost = sent > received ? static_cast<std::int64_t>(sent) - received : 0;
    // Without replies the text is fixed, even when nothing was sent. Otherwise the division drops
    // the fraction: 3 sent and 2 received give 1 * 100 / 3 = 33%.
    if (received == 0)
        texts.lost = "    100%(lost)";
    else
        texts.lost = "   " + std::to_string(sent > 0 ? lost * 100 / sent : 0) + "% (lost)";

    texts.minimum = "  " + std::to_string(stat.mintime) + "  ms";
    texts.maximum = "   " + std::to_string(stat.maxtime) + "  ms";

    // Both divisions need a divisor other than 0. A total of 40 ms over 2 replies averages 20 and
    // gives 1024 / 20 = 51; 3 ms over 5 replies averages 0 and takes the -1 text instead.
    if (received != 0 && total != 0) {
        const std::int32_t average = total / received;
        texts.speed = average == 0 ? "   -1 Kbps" : std::to_string(1024 / average) + " Kbps";
    } else {
        texts.speed = "   -1 ms";
    }

    // Here a total of 0 with replies is a real average of 0 ms; only a lack of replies gives -1.
    texts.average = received != 0 ? "    " + std::to_string(total / received) + "   ms" : "  -1  ms";
    return texts;
}

StatisticsLabels statisticsLabels(const Tpingstat &stat) {
    const StatisticsTexts texts = statisticsTexts(stat);
    StatisticsLabels labels;
    labels.sent = "Sent:    " + texts.sent;
    labels.received = "Received:     " + texts.received;
    labels.aspeed = "Approximate speed:     " + texts.speed;
    labels.lost = "Lost:     " + texts.lost;
    labels.Minum = "Minum:     " + texts.minimum;
    labels.Maxum = "Maxum:     " + texts.maximum;
    labels.Average = "Average:     " + texts.average;
    labels.psize = "Packet size: " + std::to_string(stat.packetsize) + "  Byte";
    return labels;
}
