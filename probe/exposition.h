#pragma once

// What the probe serves: the metrics text of its hosts and process, and a short HTML page.

#include "platform/service.h"
#include "probe/metricstext.h"
#include "probe/prober.h"

#include <string>
#include <vector>

std::string renderMetrics(MetricsFormat format, const std::vector<HostView> &hosts,
                          const platform::ProcessFigures &process, const std::string &version);

// The requests the page's loss and average cover, per host: a short window keeps a host's
// memory small, and the metrics count every request anyway.
inline constexpr std::size_t pageWindow = 20;

std::string renderIndexPage(const std::vector<HostView> &hosts, const std::string &version);
