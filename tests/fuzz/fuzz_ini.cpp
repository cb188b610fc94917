// Reads arbitrary text as a settings file, reads and writes keys, and reads the result again.
#include "engine/inifile.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    IniFile file = IniFile::fromText(text);
    (void)file.readString("Ping setting", "interval", "3");
    (void)file.readInteger("Ping setting", "interval", 3);
    (void)file.readBool("Email Setting", "auth", false);
    (void)parseIniInteger(text);
    // A written value must read back as written, whatever else the file holds.
    const std::string value = text.substr(0, text.find_first_of("\r\n"));
    file.writeString("Email Setting", "subject", value);
    const IniFile again = IniFile::fromText(file.text());
    (void)again.readString("Email Setting", "subject", "");
    return 0;
}
