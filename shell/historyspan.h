#pragma once

// The span of the history to export: a small dialog with a start and an end in local time (the
// last day by default), behind a hook so that window tests can answer it.

#include <cstdint>
#include <functional>

class QWidget;

// Receives the proposed span (seconds since 1970) and returns false for cancel.
using HistorySpanHook = std::function<bool(std::int64_t &fromS, std::int64_t &toS)>;

// Asks for the span, proposing the last day up to `nowS`; false when the user cancels. The end
// never comes before the start.
bool askHistorySpan(QWidget *owner, std::int64_t nowS, std::int64_t &fromS, std::int64_t &toS);
void setHistorySpanHook(HistorySpanHook hook);
