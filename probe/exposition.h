#pragma once

// What the probe serves: the metrics text of its hosts and process, and a short HTML page.

#include "platform/service.h"
#include "probe/metricstext.h"
#include "probe/prober.h"

#include <string>
#include <vector>

std::string renderMetrics(MetricsFormat format, const std::vector<HostView> &hosts,
                          const platform::ProcessFigures &process, const std::string &version);

std::string renderIndexPage(const std::vector<HostView> &hosts, const std::string &version);
