// What an executor hands back: its output text and, beside it, an error.
#pragma once

#include <string>

#include "base/result.h"

namespace tulvar::controller {

struct NodeOutput {
  std::string Text;
  Error Err;
};

}  // namespace tulvar::controller
