#pragma once

// Resolving one list entry to an IPv4 address.

#include "engine/u_header.h"

#include <string>

// Resolves a list entry; an empty entry leaves `result` as it was.
void resolveip(const std::string &entry, tipdata &result);
