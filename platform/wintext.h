#pragma once

// What the Windows back end's files share: the program's UTF-8 text to and from the UTF-16 of
// the system's wide calls, and the system's error codes as texts and as the errno values the
// interfaces report. Only *_win.cpp files include this.

#include <string>

namespace platform::win {

std::wstring wide(const std::string &utf8);
std::string narrow(const wchar_t *utf16);
inline std::string narrow(const std::wstring &utf16) {
    return narrow(utf16.c_str());
}

// The system's text for an error code (GetLastError), without its line end; the number when the
// system has no text.
std::string errorText(unsigned long code);

// The errno value that stands for an error code: ENOENT for a missing file, EACCES for a
// refusal, ENOSPC for a full disk and so on; EIO for what has no counterpart.
int errnoOf(unsigned long code);

// Makes sure Winsock is started, once per process; false when it cannot be.
bool startWinsock();

} // namespace platform::win
