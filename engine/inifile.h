#pragma once

// The program's own INI reader and writer. Section and key names match without regard to
// case; values are read the way the settings file has always been read (blanks around a value
// dropped, one pair of enclosing quotes dropped, at most 2047 characters). Writing a key
// changes only that key's line, or adds it, and keeps every other byte of the file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Longest text value a read gives back.
inline constexpr std::size_t maximumIniValue = 2047;

// Largest settings file that is read; a larger one is refused whole.
inline constexpr std::size_t maximumIniFile = std::size_t{1} << 20;

// An integer as the INI reader accepts it: decimal with an optional sign, or hexadecimal
// introduced by "0x" or "$", within the signed 32-bit range. Anything else gives nothing.
std::optional<std::int32_t> parseIniInteger(std::string_view text);

class IniFile {
public:
    // An empty file that does not exist yet; it is written with "\r\n" line ends.
    IniFile() = default;

    // The file held in `text`, for reading and writing in memory.
    static IniFile fromText(std::string text);

    // Reads the file at `path`. Gives nothing when there is no such file; throws
    // std::system_error when it is there but cannot be read (a folder, no permission, larger
    // than maximumIniFile, ...), its text naming the file and the reason.
    static std::optional<IniFile> load(const std::string &path);

    // The value of `key` in `section`, or `fallback` when the key is not there.
    std::string readString(std::string_view section, std::string_view key, std::string_view fallback) const;
    // `fallback` also when the value is not an integer (see parseIniInteger).
    std::int32_t readInteger(std::string_view section, std::string_view key, std::int32_t fallback) const;
    // Read as an integer; any value but 0 is true.
    bool readBool(std::string_view section, std::string_view key, bool fallback) const;

    // Replaces the key's value where it stands, or adds the key at the end of its section,
    // adding the section at the end of the file when it is missing. The value is written as
    // given up to its first line break (the rest of it is not written), enclosed in double
    // quotes when it begins or ends with a blank or a quote, so that it reads back unchanged.
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, std::int32_t value);
    void writeBool(std::string_view section, std::string_view key, bool value);

    // Whether `key` stands in `section`, with any value (an empty one too).
    bool hasKey(std::string_view section, std::string_view key) const;
    // Removes every line of `key` in `section`; the other lines stay as they are.
    void removeKey(std::string_view section, std::string_view key);

    // The whole file as it would be written.
    std::string text() const;

    // Writes the file to `path` through platform::replaceFile, so that the old file stays whole
    // when anything fails. The file is readable and writable by its owner only afterwards,
    // whatever its mode was. Throws std::system_error on failure, its text naming the file and
    // the reason.
    void save(const std::string &path) const;

private:
    struct Line {
        std::string body;
        std::string ending; // "\r\n", "\n", "\r", or empty for a last line without one
    };

    void setText(std::string_view text);
    std::optional<std::size_t> findKey(std::string_view section, std::string_view key) const;
    std::string newline() const;

    std::vector<Line> m_lines;
};
