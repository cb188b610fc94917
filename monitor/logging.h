#pragma once

// Routes the display-free code's log (platform/log.h) into Qt's logging categories
// tarnvik.engine, tarnvik.monitor, ... Warnings are on by default and debug is off;
// `verbose` turns debug on for every tarnvik category, as QT_LOGGING_RULES can.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)
Q_DECLARE_LOGGING_CATEGORY(lcMonitor)
Q_DECLARE_LOGGING_CATEGORY(lcDetail)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcShell)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcProbe)

void installLogging(bool verbose);
