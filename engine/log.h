#pragma once

// A small logging hook for the display-free code. By default warnings go to standard error
// and debug messages are dropped, unless TARNVIK_DEBUG is set in the environment; a program
// with a logging library of its own installs a sink instead.

#include <functional>
#include <string>

enum class LogLevel { Debug, Warning };

using LogSink = std::function<void(LogLevel level, const char *category, const std::string &message)>;

// Replaces the sink; an empty sink brings back the default. Call before the workers start.
void setLogSink(LogSink sink);

// Whether messages of `level` go anywhere, so that callers can skip building them.
bool logEnabled(LogLevel level);

void logMessage(LogLevel level, const char *category, const std::string &message);
