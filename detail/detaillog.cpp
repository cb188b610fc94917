/*
 * Formats a reply row as one line of text and builds log file names from the local time.
 * localStamp splits a time point into the fields that PeriodicLogNames::next prints as a base
 * name. The object remembers its last base and count, so names stay distinct only among calls on
 * the same object, unless `taken` reports the others.
 */
#include "detail/detaillog.h"

#include <cstdio>
#include <ctime>

std::string detailLogLine(const std::string &caption, const std::string &ttl, const std::string &time,
                          const std::string &bytes) {
    return caption + "  " + "TTL " + ttl + " " + "Timeout " + time + " " + "Return bytes " + bytes;
}

LogStamp localStamp(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto sincesecond =
        std::chrono::duration_cast<std::chrono::milliseconds>(moment - std::chrono::system_clock::from_time_t(seconds));
    LogStamp stamp;
    // tm counts years from 1900 and months from 0.
    stamp.year = local.tm_year + 1900;
    stamp.month = local.tm_mon + 1;
    stamp.day = local.tm_mday;
    stamp.hour = local.tm_hour;
    stamp.minute = local.tm_min;
    stamp.second = local.tm_sec;
    // to_time_t may round up; keep the milliseconds within the second either way.
    const long long ms = sincesecond.count();
    stamp.millisecond = static_cast<int>(ms < 0 ? 0 : ms > 999 ? 999 : ms);
    return stamp;
}

std::string PeriodicLogNames::next(const LogStamp &stamp, const Taken &taken) {
    char base[64];
    std::snprintf(base, sizeof base, "%04d-%02d-%02d %02d.%02d.%02d.%03d", stamp.year, stamp.month, stamp.day,
                  stamp.hour, stamp.minute, stamp.second, stamp.millisecond);
    // Within one millisecond the suffix counts on; a name that exists already is skipped.
    if (m_lastbase == base) {
        ++m_repeat;
    } else {
        m_lastbase = base;
        m_repeat = 1;
    }
    std::string name;
    for (;; ++m_repeat) {
        name = std::string(base) + (m_repeat > 1 ? "-" + std::to_string(m_repeat) : std::string()) + ".txt";
        if (!taken || !taken(name))
            break;
    }
    return name;
}
