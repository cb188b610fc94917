#pragma once

// Where files live: the program's own folder and the per-user XDG base folders, and the few
// file-system questions that decide between them.

#include <string>

namespace platform {

// The running program's file, its full path; empty when it cannot be found.
std::string programPath();

// Folder of the running program, ending in "/"; empty when it cannot be found.
std::string programFolder();

// The user's home folder: $HOME when absolute, else the password database's entry.
std::string homeFolder();

// $XDG_CONFIG_HOME, else ~/.config; $XDG_DATA_HOME, else ~/.local/share. Relative values of
// the variables are invalid and ignored. No trailing "/".
std::string userConfigFolder();
std::string userDataFolder();
// $XDG_STATE_HOME, else ~/.local/state; a relative value is ignored. No trailing "/".
std::string userStateFolder();

// True when `path` names a regular file (following links).
bool isFile(const std::string &path);

// True when the calling process may create and replace files in the folder `path`.
bool folderWritable(const std::string &path);

// Creates every missing folder of the absolute `path`; new ones get mode 0700. True when the
// whole path is a folder afterwards.
bool makeFolders(const std::string &path);

} // namespace platform
