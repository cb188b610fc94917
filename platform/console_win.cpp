#include "platform/console.h"

#include "platform/wintext.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

namespace platform {

std::vector<std::string> consoleArguments(int argc, char *argv[]) {
    // main's argv is in the ANSI code page, which cannot hold every name: the wide command line
    // can.
    int count = 0;
    wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(win::narrow(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void writeBytesAsGiven() {
    // The C runtime's text mode would write every "\n" as "\r\n", and CR LF as CR CR LF.
    (void)::_setmode(::_fileno(stdout), _O_BINARY);
    (void)::_setmode(::_fileno(stderr), _O_BINARY);
}

} // namespace platform
