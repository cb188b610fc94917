#pragma once

// The texts of the detail logs: one line per listed reply, the comma text that goes into the
// mail, and the names of the periodic log files. Display-free.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// One log line for a row of the reply list: caption, "  TTL ", ttl, " Timeout ", time,
// " Return bytes ", bytes. No line end; the writer adds CR LF.
std::string detailLogLine(const std::string &caption, const std::string &ttl, const std::string &time,
                          const std::string &bytes);

// A moment in local time, to the millisecond.
struct LogStamp {
    int year = 0;
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};
LogStamp localStamp(std::chrono::system_clock::time_point moment);

// Names of periodic log files: "YYYY-MM-DD HH.MM.SS.mmm.txt" from the moment of the save,
// the same in every locale, sortable and valid on every common file system. Saves within
// the same millisecond get "-2", "-3", ... before ".txt", and so does a name that `taken`
// reports (a file that exists already), so successive saves never share a name.
class PeriodicLogNames {
public:
    using Taken = std::function<bool(const std::string &name)>;
    std::string next(const LogStamp &stamp, const Taken &taken = {});

private:
    std::string m_lastBase; // the name of the previous save without suffix and extension
    int m_repeat = 0;       // how many saves took that name so far
};
