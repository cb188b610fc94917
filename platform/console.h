#pragma once

// What a console program needs from the system before it reads its command line: the
// arguments as UTF-8, and standard output that writes its bytes as they are.

#include <string>
#include <vector>

namespace platform {

// The program's arguments, the program first, in UTF-8. `argc` and `argv` are what main got;
// a system that hands them over in another encoding reads them again from its own source.
std::vector<std::string> consoleArguments(int argc, char *argv[]);

// Standard output and standard error write every byte as given: no line-end translation, so
// text that ends its lines with CR LF keeps them.
void writeBytesAsGiven();

} // namespace platform
