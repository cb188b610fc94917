/*
 * Builds display strings only: a fixed-height hexadecimal dump, and labelled lines joined from
 * fields that arrive already as text. No state is kept between calls, so they may come in any
 * order.
 */
#include "engine/packetdump.h"

std::vector<std::string> packetDumpLines(const unsigned char *icmp, std::size_t size) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const std::string rule(40, '=');
    std::vector<std::string> lines;
    lines.push_back(rule);
    for (std::size_t row = 0; row < 4; ++row) {
        std::string line = "Ping data:";
        for (std::size_t i = row * 8; i < row * 8 + 8; ++i) {
            // A null pointer or an index past the end gives 0, so the dump keeps its height: with
            // 10 bytes, the second row shows two of them and then six times 00.
            const unsigned char byte = icmp && i < size ? icmp[i] : 0;
            line += digits[byte >> 4];
            line += digits[byte & 0x0f];
            line += ' ';
        }
        lines.push_back(line);
    }
    lines.push_back(rule);
    return lines;
}

InfoLabelTexts infoLabelTexts(const Tdecordbuf &fields) {
    InfoLabelTexts texts;
    texts.Label1 = "Icmp type:  " + fields.icmptype + "    " + "Icmp code description:" + "   " + fields.icmpcode;
    texts.Label2 = "Icmp Sourceip:  " + fields.source + "    Icmp DestIP:" + fields.destination;
    texts.Label3 = "Picket size:    " + fields.bytes + "    Timeout:" + fields.rtt + "ms    TTL:" + fields.ttl;
    texts.Label4 = "Datastr:" + fields.data;
    return texts;
}

std::string loadErrorText(unsigned long code) {
    return "Load data error: Error code-" + std::to_string(code);
}
