// The bridge dispatch table shared by both shells: a method name and the JSON array
// of its arguments in, the JSON result or the error's text out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/json.h"

namespace tulvar::app {
class App;
}

namespace tulvar::shell {

class Bridge {
 public:
  explicit Bridge(app::App& app) : app_(app) {}

  // The bound method names, in the order of the bridge table.
  static const std::vector<std::string>& Methods();
  static bool Has(std::string_view method);
  // Short methods answer at once (no network, no child process): serve mode keeps a
  // share of its workers for them, so they are never starved by long runs. A method
  // is marked in the bridge table.
  static bool IsShort(std::string_view method);

  // Decodes the arguments (a JSON array text) by the reader's rules, runs the method
  // and returns its result written as compact JSON text, or the error. A method that
  // does not exist, arguments that are not an array, a wrong count or a value that
  // does not fit fail with a clear text. Safe to call from several threads at once.
  Result<std::string> Call(std::string_view method, std::string_view argumentsJson) const;

 private:
  app::App& app_;
};

}  // namespace tulvar::shell
