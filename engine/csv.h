#pragma once

// CSV as RFC 4180 writes it: fields separated by commas, lines ended by CR LF, and a field
// that holds a comma, a quote, CR or LF enclosed in quotes with its quotes doubled. Bytes are
// written as given (UTF-8 in, UTF-8 out).

#include <string>
#include <string_view>
#include <vector>

std::string csvField(std::string_view field);
std::string csvLine(const std::vector<std::string> &fields);

// A number with a dot as its decimal mark whatever the locale, `decimals` places after it;
// an empty field for a value that is not a number.
std::string csvNumber(double value, int decimals);
