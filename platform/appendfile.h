#pragma once

// Appending to a log file that the program keeps for itself (the event log's CSV file).

#include <string>
#include <string_view>

namespace platform {

// Appends `bytes` to the file at `path` in one write, then syncs it unless `sync` is false
// (the caller cannot wait for the disk; the line reaches it with the system's own writeback).
// The file is made with mode 0600, and `header` is written first when the file is new or
// empty. Missing folders are made (mode 0700). False with the system's reason in `reason` when
// anything fails; the file is then left as it was (a part written before the disk filled is
// cut off again, and a file this call made is removed).
bool appendToFile(const std::string &path, std::string_view bytes, std::string_view header, std::string *reason,
                  bool sync = true);

} // namespace platform
