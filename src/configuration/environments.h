// Named environments (dev, staging, prod...): sets of variables of which one is
// active, its values over the global variables of the settings. They live in
// environments.json beside config.json, so the settings file keeps its shape; the
// values of sensitive variables stay in memory only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "base/result.h"
#include "configuration/configuration.h"
#include "json/codec.h"
#include "utils/variables.h"

namespace tulvar::configuration {

struct Environment {
  std::optional<std::map<std::string, configuration::GlobalVar>> Variables;
  static constexpr auto Fields() { return std::tuple{json::Field("Variables", &Environment::Variables)}; }
};

struct Environments {
  std::string Active;  // empty: none, only the global variables apply
  std::optional<std::map<std::string, Environment>> Items;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Active", &Environments::Active),
                      json::Field("Environments", &Environments::Items)};
  }
};

// The environments in use: replaced whole, read without locks; empty before LoadEnvironments.
std::shared_ptr<const Environments> ActiveEnvironments();

// Reads environments.json (none when it is missing). A file that cannot be decoded
// is kept beside as environments.json.corrupt and the program goes on without
// environments; only a failure to reach the settings folder or to read is an error.
Error LoadEnvironments();
// Makes the set the one in use and writes it with sensitive values blanked. An
// active name that names no environment is refused.
Result<std::string> SaveEnvironments(Environments envs);
// Switches the active environment ("" for none), keeping the values in memory.
Result<std::string> SetActiveEnvironment(const std::string& name);

// The variables a request sees: the global ones, then those of the active
// environment over them. A sensitive variable without a value (as after a restart)
// is left out, so a reference to it is reported rather than sent empty.
utils::Variables ResolveVariables(const AppConfig& settings, const Environments& envs);
// The same for one named environment; fails when there is no such environment.
Result<utils::Variables> ResolveVariables(const AppConfig& settings, const Environments& envs,
                                          const std::string& environment);

}  // namespace tulvar::configuration
