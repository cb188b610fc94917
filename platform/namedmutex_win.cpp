#include "platform/namedmutex.h"

#include "platform/wintext.h"

#include <windows.h>

namespace platform {

bool createNamedMutex(const std::string &name) {
    // The handle is deliberately never closed: it lives exactly as long as the process.
    return ::CreateMutexW(nullptr, FALSE, win::wide(name).c_str()) != nullptr;
}

} // namespace platform
