#pragma once

// The list remembered between runs: last.spl in the user's state folder, an address file with
// one line per row, and the rows of the last clear, kept so that it can be undone.

#include "platform/file.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// $XDG_STATE_HOME/tarnvik/last.spl (~/.local/state/tarnvik/last.spl).
std::string lastListPath();

struct LastListRead {
    std::vector<std::string> entries;
    // False when a file is there but cannot be used; `reason` then says why.
    bool ok = true;
    std::string reason;
};

// The entries of a remembered list. A missing file is an empty list. A file that cannot be
// read, is larger than maximumAddressFile, holds a line longer than maximumAddressLine or
// bytes that no written list holds (control characters other than tab, CR and LF) is refused
// whole: no entries, `ok` false.
LastListRead lastListEntries(std::string_view text);
LastListRead readLastList(const std::string &path);

// Writes `captions` as an address file (address-log lines with empty cells), creating the
// folder when needed; through platform::replaceFile, so the old file stays whole on a failure.
platform::FileResult writeLastList(const std::string &path, const std::vector<std::string> &captions);

// The rows removed by the last clear of the whole list, until the list changes again.
class ClearUndo {
public:
    struct Cleared {
        std::vector<std::string> captions;
        bool wasRunning = false;
    };

    // Keeps the rows of a clear; an empty clear changes nothing and keeps what was kept.
    void keep(std::vector<std::string> captions, bool wasRunning);
    // The list changed: the clear can no longer be undone.
    void forget() { m_cleared.reset(); }
    bool available() const { return m_cleared.has_value(); }
    // The kept rows, once; nothing when there are none.
    std::optional<Cleared> take();

private:
    std::optional<Cleared> m_cleared;
};
