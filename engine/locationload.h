#pragma once

// The location table's loader with a choice of record reader. The loader picks the fastest
// reader the processor runs; choosing the portable one proves it on any processor.

#include <string>

enum class LocationReader { fastest, portable };

// As loadaddressdb, reading the records with `reader`.
int loadaddressdbWith(const std::string &path, LocationReader reader);
