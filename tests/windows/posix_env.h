#pragma once

// The environment calls the shared unit tests make, over the Windows C runtime's own (the
// tests set TZ for the time zone of a local time).

#include <cstdlib>

inline int setenv(const char *name, const char *value, int) {
    return _putenv_s(name, value);
}

inline int unsetenv(const char *name) {
    return _putenv_s(name, "");
}
