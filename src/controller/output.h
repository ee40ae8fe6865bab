// What an executor hands back: its output text and, beside it, an error.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace tulvar::controller {

struct NodeOutput {
  std::string Text;
  Error Err;
  // The walk ends at this node with Err instead of going on to the next one: an
  // EndPoint told to stop the flow when one of its checks fails.
  bool Stop = false;
  // An EndPoint's enabled check rows on this call's answer: those that held and those
  // that failed (every row fails when no answer came).
  int64_t ChecksPassed = 0;
  int64_t ChecksFailed = 0;
};

}  // namespace tulvar::controller
