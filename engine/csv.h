#pragma once

// CSV as RFC 4180 writes it: fields separated by commas, lines ended by CR LF, and a field
// that holds a comma, a quote, CR or LF enclosed in quotes with its quotes doubled. Bytes are
// written as given (UTF-8 in, UTF-8 out).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

std::string csvField(std::string_view field);
std::string csvLine(const std::vector<std::string> &fields);

// A number with a dot as its decimal mark whatever the locale, `decimals` places after it;
// an empty field for a value that is not a number.
std::string csvNumber(double value, int decimals);

// Length of the UTF-8 sequence that starts at `text[at]`, or 0 when the bytes there are not
// UTF-8 (a stray continuation byte, a sequence cut short, an overlong form, a surrogate).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// `bytes` as UTF-8 text that keeps apart any two byte strings that differ: UTF-8 stays as it
// is, a backslash is doubled, and every byte that is not UTF-8 is written as \xNN (two
// lowercase hex digits). Entries read from a file are bytes; two that differ only in such bytes
// stay two hosts for a reader that takes the text as UTF-8.
std::string distinctText(std::string_view bytes);
