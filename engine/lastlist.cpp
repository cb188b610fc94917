/*
 * Carries a list of rows from one run to the next and holds the last cleared rows for an undo.
 * Reading loads the file under a size cap, and lastListEntries checks each byte before
 * addressEntries parses the text, so one bad byte or overlong line yields no entries at all.
 * Writing turns each caption into a log line and hands the lines on as one file. ClearUndo touches
 * no file and holds at most one clear.
 */
#include "engine/lastlist.h"

#include "engine/addressfile.h"
#include "platform/paths.h"

#include <utility>

std::string lastListPath() {
    return platform::userStateFolder() + "/tarnvik/last.spl";
}

namespace {

// A byte no list the program writes holds: control characters but tab, CR and LF, and DEL.
bool foreignByte(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f;
}

LastListRead refused(std::string reason) {
    LastListRead result;
    result.ok = false;
    result.reason = std::move(reason);
    return result;
}

} // namespace

LastListRead lastListEntries(std::string_view text) {
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // CR and LF each end a line, so CRLF merely adds an empty line between the two and needs
        // no special case.
        if (c == '\r' || c == '\n') {
            lineStart = i + 1;
            continue;
        }
        if (foreignByte(c))
            return refused("it holds binary data (byte " + std::to_string(c) + " at offset " + std::to_string(i) + ")");
        // A line of exactly maximumAddressLine bytes passes; the next byte, unless it ends the
        // line, causes the refusal.
        if (i - lineStart >= maximumAddressLine)
            return refused("line longer than " + std::to_string(maximumAddressLine) + " bytes at offset " +
                           std::to_string(lineStart));
    }
    LastListRead result;
    result.entries = addressEntries(text);
    return result;
}

LastListRead readLastList(const std::string &path) {
    const platform::ReadResult read = platform::readWholeFile(path, maximumAddressFile);
    switch (read.status) {
    case platform::ReadStatus::ok:
        break;
    case platform::ReadStatus::missing:
        // The default result has `ok` true and no entries, so a first run without a file is not
        // reported as an error.
        return {};
    case platform::ReadStatus::tooLarge:
        return refused("larger than " + std::to_string(maximumAddressFile) + " bytes");
    case platform::ReadStatus::failed:
        return refused(read.result.reason.empty() ? std::string("it cannot be read") : read.result.reason);
    }
    return lastListEntries(read.content);
}

platform::FileResult writeLastList(const std::string &path, const std::vector<std::string> &captions) {
    platform::makeFolders(platform::folderOf(path));
    std::vector<std::string> lines;
    lines.reserve(captions.size());
    for (const std::string &caption : captions)
        lines.push_back(addressLogLine(caption, {}, {}, {}));
    return writeAddressLog(path, lines);
}

void ClearUndo::keep(std::vector<std::string> captions, bool wasRunning) {
    if (captions.empty())
        return;
    m_cleared = Cleared{std::move(captions), wasRunning};
}

std::optional<ClearUndo::Cleared> ClearUndo::take() {
    std::optional<Cleared> cleared = std::move(m_cleared);
    // Moving from an optional leaves it engaged with a moved-from value; without the reset,
    // available() would stay true and a second take() would return a hollow clear.
    m_cleared.reset();
    return cleared;
}
