// The report's latency histogram: the loops record into the same buckets while they
// run, so it lives with the utilities and the report names it here.
#pragma once

#include "utils/histogram.h"

namespace tulvar::report {

using utils::LatencyHistogram;

}  // namespace tulvar::report
