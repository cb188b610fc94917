#pragma once

// Finding programs and starting them as processes of their own, never through a shell: every
// argument reaches the program exactly as given, so no text can run a command or add one.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A regular file this process may execute.
bool isExecutable(const std::string &path);

// The first executable `name` in the absolute folders of PATH, then in `extraFolders`; empty
// when there is none. Relative folders of PATH are skipped, so the result never depends on the
// current folder.
std::string findExecutable(const std::string &name, const std::vector<std::string> &extraFolders = {});

// Starts `program` (a full path) with `arguments` in a grandchild that belongs to a session of
// its own, so that it neither becomes a zombie of this process nor ends with it; no descriptor
// of this process goes with it. False when it cannot be started (exec's failure included);
// `pid` receives the started process's id.
bool startDetached(const std::string &program, const std::vector<std::string> &arguments, std::int64_t *pid = nullptr);

} // namespace platform
