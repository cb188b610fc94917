/*
 * Builds the texts of a detail log: the line for one reply, a local time stamp, and file names
 * that PeriodicLogNames keeps distinct by remembering its last base name.
 */
#include "engine/detaillog.h"

#include "platform/system.h"

#include <cstdio>

std::string detailLogLine(const std::string &caption, const std::string &ttl, const std::string &time,
                          const std::string &bytes) {
    return caption + "  " + "TTL " + ttl + " " + "Timeout " + time + " " + "Return bytes " + bytes;
}

LogStamp localStamp(std::chrono::system_clock::time_point moment) {
    const platform::LocalTime local = platform::localTime(moment);
    LogStamp stamp;
    stamp.year = local.year;
    stamp.month = local.month;
    stamp.day = local.day;
    stamp.hour = local.hour;
    stamp.minute = local.minute;
    stamp.second = local.second;
    stamp.millisecond = local.millisecond;
    return stamp;
}

std::string PeriodicLogNames::next(const LogStamp &stamp, const Taken &taken) {
    char base[64];
    std::snprintf(base, sizeof base, "%04d-%02d-%02d %02d.%02d.%02d.%03d", stamp.year, stamp.month, stamp.day,
                  stamp.hour, stamp.minute, stamp.second, stamp.millisecond);
    // Within one millisecond the suffix counts on; a name that exists already is skipped.
    if (m_lastBase == base) {
        ++m_repeat;
    } else {
        m_lastBase = base;
        m_repeat = 1;
    }
    std::string name;
    for (;; ++m_repeat) {
        name = std::string(base) + (m_repeat > 1 ? "-" + std::to_string(m_repeat) : std::string()) + ".txt";
        // An empty taken accepts the first candidate. Skipped numbers stay counted in m_repeat: if
        // the plain name and -2 exist, this save gets -3 and the next one in that millisecond
        // starts at -4.
        if (!taken || !taken(name))
            break;
    }
    return name;
}
