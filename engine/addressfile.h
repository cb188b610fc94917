#pragma once

// Address files and the address log, and the arithmetic of the add-a-group dialog.
// Texts are byte strings; nothing here needs a display.

#include "platform/file.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Largest address file that is read; a larger one is refused whole.
inline constexpr std::size_t maximumAddressFile = std::size_t{64} << 20;
// Longest line of an address file that counts; a longer one is skipped.
inline constexpr std::size_t maximumAddressLine = std::size_t{64} << 10;

// The entries of `text` read as an address file: lines end at CR LF, a lone CR or a lone LF;
// each line gives the text before its first "_", and nothing when that text is empty (no "_",
// or "_" first). Entries are neither trimmed nor validated, their bytes kept as they are. A
// line longer than maximumAddressLine gives nothing.
std::vector<std::string> addressEntries(std::string_view text);

// The entries of the address file at `path`; `ok` is false (and the result empty) when the
// file cannot be opened or read, or is larger than maximumAddressFile. `refusal`, when given,
// receives the file's name and the reason when the file was refused for its size.
std::vector<std::string> readAddressFile(const std::string &path, bool &ok, std::string *refusal = nullptr);

// The entries of `text` read as a host list. A text with a "_" in a line that is not a comment
// is an address file and is read by addressEntries, so every existing file keeps its meaning.
// Otherwise it is a plain list: one host per line, blanks around it trimmed, empty lines and lines starting with "#"
// skipped, and a "#" after the host (following a blank) starting a comment. A leading UTF-8
// byte-order mark is ignored.
std::vector<std::string> hostListEntries(std::string_view text);

// The entries of the file at `path` read by hostListEntries; `ok` and `refusal` as for
// readAddressFile.
std::vector<std::string> readHostList(const std::string &path, bool &ok, std::string *refusal = nullptr);

// One address-log line: caption, "_   TTL ", ttl, " Timeout ", time, "  ", bytes, "  " and a CR.
std::string addressLogLine(const std::string &caption, const std::string &ttl, const std::string &time,
                           const std::string &bytes);

// Writes `lines` to `path`, replacing the file, each line followed by CR LF; an empty list gives
// an empty file. The file holds either its old content or all of the new (platform::replaceFile);
// a failure is returned with the file's name and the reason.
platform::FileResult writeAddressLog(const std::string &path, const std::vector<std::string> &lines);

// The network part of `startText`: the text up to and including its last "."; none without a ".".
std::optional<std::string> ipPrefixOf(const std::string &startText);

// The rows of an address group. Both texts lose their first prefix.size() characters and the rest
// must be a whole decimal number (an optional sign, leading zeros allowed); otherwise `ok` is false
// and nothing is returned. The numbers are swapped when the end is below the start, the end is
// capped at 255, the start raised to 1; the rows are prefix + k for each k from start to end.
std::vector<std::string> expandGroup(const std::string &prefix, const std::string &startText,
                                     const std::string &endText, bool &ok);
