#pragma once

// Address files and the address log, and the arithmetic of the add-a-group dialog.
// Texts are byte strings; nothing here needs a display.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The entries of `text` read as an address file: lines end at CR LF, a lone CR or a lone LF;
// each line gives the text before its first "_", and nothing when that text is empty (no "_",
// or "_" first). Entries are neither trimmed nor validated.
std::vector<std::string> addressEntries(std::string_view text);

// The entries of the address file at `path`; `ok` is false (and the result empty) when the
// file cannot be opened or read.
std::vector<std::string> readaddressfile(const std::string &path, bool &ok);

// The entries of `text` read as a host list. A text with a "_" anywhere is an address file and
// is read by addressEntries, so every existing file keeps its meaning. Otherwise it is a plain
// list: one host per line, blanks around it trimmed, empty lines and lines starting with "#"
// skipped, and a "#" after the host (following a blank) starting a comment. A leading UTF-8
// byte-order mark is ignored.
std::vector<std::string> hostListEntries(std::string_view text);

// The entries of the file at `path` read by hostListEntries; `ok` as for readaddressfile.
std::vector<std::string> readhostlist(const std::string &path, bool &ok);

// One address-log line: caption, "_   TTL ", ttl, " Timeout ", time, "  ", bytes, "  " and a CR.
std::string addresslogline(const std::string &caption, const std::string &ttl, const std::string &time,
                           const std::string &bytes);

// Writes `lines` to `path`, replacing the file, each line followed by CR LF; an empty list gives
// an empty file. Returns false when the file cannot be written.
bool writeaddresslog(const std::string &path, const std::vector<std::string> &lines);

// The network part of `starttext`: the text up to and including its last "."; none without a ".".
std::optional<std::string> ipPrefixOf(const std::string &starttext);

// The rows of an address group. Both texts lose their first prefix.size() characters and the rest
// must be a whole decimal number (an optional sign, leading zeros allowed); otherwise `ok` is false
// and nothing is returned. The numbers are swapped when the end is below the start, the end is
// capped at 255, the start raised to 1; the rows are prefix + k for each k from start to end.
std::vector<std::string> expandgroup(const std::string &prefix, const std::string &starttext,
                                     const std::string &endtext, bool &ok);
