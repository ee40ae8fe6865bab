// The settings record, its file (config.json in the settings folder) and the
// active configuration that the rest of the backend reads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "base/result.h"
#include "json/codec.h"

namespace tulvar::configuration {

// Every file that holds variable values is the user's alone: the settings file (its
// plain values) and the environments beside it.
inline constexpr unsigned kVariablesFileMode = 0600;

struct GlobalVar {
  std::string Value;
  bool SensitiveData = false;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Value", &GlobalVar::Value), json::Field("SensitiveData", &GlobalVar::SensitiveData)};
  }
};

struct ConfigPython {
  std::string FunctionExecute;
  std::string PathInterpret;
  std::string PyRunner;
  std::string TypeExecutePython;
  std::optional<std::map<std::string, std::string>> PathDefaultFilePython;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("FunctionExecute", &ConfigPython::FunctionExecute),
        json::Field("PathInterpret", &ConfigPython::PathInterpret),
        json::Field("PyRunner", &ConfigPython::PyRunner),
        json::Field("TypeExecutePython", &ConfigPython::TypeExecutePython),
        json::Field("PathDefaultFilePython", &ConfigPython::PathDefaultFilePython),
    };
  }
};

struct AppConfig {
  std::string Lenguaje;
  int64_t TimeOutBuilder = 0;    // milliseconds; 0 keeps the executor's own limit
  int64_t TimeOutAPiClient = 0;  // milliseconds; 0 keeps the executor's own limit
  configuration::ConfigPython ConfigPython;
  std::optional<std::map<std::string, configuration::GlobalVar>> GlobalVar;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("Lenguaje", &AppConfig::Lenguaje),
        json::Field("TimeOutBuilder", &AppConfig::TimeOutBuilder),
        json::Field("TimeOutAPiClient", &AppConfig::TimeOutAPiClient),
        json::Field("ConfigPython", &AppConfig::ConfigPython),
        json::Field("GlobalVar", &AppConfig::GlobalVar),
    };
  }
};

// The record written at first start.
AppConfig DefaultConfig();

// The active configuration: replaced whole, read without locks. Never null: before
// LoadConfig it is an empty record.
std::shared_ptr<const AppConfig> Active();
void SetActive(AppConfig config);

// Reads config.json into the active configuration (writing the defaults when the
// file is missing).
Error LoadConfig();
// Writes the record to config.json; does not touch the active configuration.
Error SaveConfig(const AppConfig& config);
// Makes the record active and writes it with sensitive values blanked.
Error SaveConfigActive(AppConfig config);

// The logic of the bridge's GetConfiguration: a copy of the active record, sensitive
// values included.
AppConfig GetConfiguration();
// The logic of the bridge's SaveConfiguration: replaces and saves the settings;
// "se ha guardado con exito", or the write error (the new record is active anyway).
Result<std::string> SaveConfiguration(AppConfig config);

}  // namespace tulvar::configuration
