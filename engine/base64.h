#pragma once

// Base64 as the settings file stores the SMTP user name and password: the standard alphabet
// with "=" as value 64 (base64Alphabet).

#include <string>
#include <string_view>

// Standard Base64 with "=" padding and no line breaks; an empty text gives an empty text.
std::string encodebase64(std::string_view text);

// Decodes whole groups of four characters; characters after the last whole group are
// ignored, and decoding ends at the first group that holds "=". A character outside the
// alphabet is not reported: it counts as 255.
std::string decodebase64(std::string_view text);
