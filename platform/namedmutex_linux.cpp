#include "platform/namedmutex.h"

#include <fcntl.h>
#include <semaphore.h>

namespace platform {

bool createNamedMutex(const std::string &name) {
    // A POSIX named semaphore with one free slot stands in for an unowned mutex. The handle is
    // deliberately never closed: it lives exactly as long as the process.
    sem_t *handle = ::sem_open(("/" + name).c_str(), O_CREAT, 0644, 1);
    return handle != SEM_FAILED;
}

} // namespace platform
