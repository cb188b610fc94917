#pragma once

// A system-wide named mutex that the program creates once and keeps open; nothing ever waits
// on it or asks whether it existed before.

#include <string>

namespace platform {

// Creates the named mutex `name` (not initially owned), or opens it when it exists, and keeps
// it open for the life of the process. Returns false when the system gives no handle.
bool createNamedMutex(const std::string &name);

} // namespace platform
