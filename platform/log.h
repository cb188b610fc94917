#pragma once

// Logging for failures the user is not shown. Display-free code logs through here; the
// program routes it to Qt's logging categories (tarnvik.engine, tarnvik.monitor, ...), and
// without that it goes to standard error: warnings always, debug only when enabled.

#include <functional>
#include <string_view>

namespace tlog {

enum class Category { engine, monitor, detail, settings, shell, platform, probe };
enum class Level { debug, warning };

// The category's name as logging rules spell it, for example "tarnvik.engine".
const char *categoryName(Category category);

// Where messages go; replaces the standard-error writer. Set once at start-up.
using Sink = std::function<void(Category, Level, std::string_view)>;
void setSink(Sink sink);
// Whether debug messages are written by the standard-error writer (off by default).
void setDebugEnabled(bool on);
// Whether debug messages are wanted at all, so that callers can skip building them.
bool debugEnabled();

void debug(Category category, std::string_view message);
void warning(Category category, std::string_view message);

// For a `catch (...)` block: logs a warning "WHAT: " and the exception being handled (its
// what() for a standard exception, "unknown exception" otherwise). Every such block logs
// through this or rethrows, so that no failure vanishes without a trace.
void caught(Category category, std::string_view what);

} // namespace tlog
