#pragma once

// Reads the program's compiled-in pictures for the engine's start-up.

#include "engine/global_unit.h"

#include <string_view>

// The encoded bytes of the resource `name` (":/name"); empty when there is none.
ImageData readResource(std::string_view name);
