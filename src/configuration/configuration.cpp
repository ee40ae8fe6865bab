// The settings file config.json and the active configuration: one immutable record
// behind an atomically swapped pointer, so readers never lock.
#include "configuration/configuration.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "configuration/paths.h"
#include "json/json.h"
#include "utils/fs.h"

namespace tulvar::configuration {

namespace {

constexpr const char* kConfigFileName = "config.json";

std::atomic<std::shared_ptr<const AppConfig>>& activeSlot() {
  static std::atomic<std::shared_ptr<const AppConfig>> slot{std::make_shared<const AppConfig>()};
  return slot;
}

// One writer of config.json at a time; SaveConfigActive also holds it across the
// swap so the file and the active record end up holding the same save.
std::mutex& saveMutex() {
  static std::mutex m;
  return m;
}

// The few operations that report on standard output do it in one write, so a line
// is never split by another thread's output.
void printLine(std::string line) {
  line.push_back('\n');
  (void)utils::WriteAll(STDOUT_FILENO, line);  // nowhere to report a failure
}

Error saveConfigLocked(const AppConfig& config) {
  Result<std::string> path = getConfigPath(kConfigFileName);
  if (!path) return path.error();
  Result<std::string> text = json::Encode(config, json::Style::Indented);
  if (!text) return text.error();
  return utils::WriteFileAtomic(*path, *text, kVariablesFileMode);
}

// The record as it goes to the file: sensitive values blanked.
AppConfig forStorage(const AppConfig& config) {
  AppConfig stored = config;
  if (stored.GlobalVar) {
    for (auto& [name, var] : *stored.GlobalVar) {
      if (var.SensitiveData) var.Value.clear();
    }
  }
  return stored;
}

}  // namespace

AppConfig DefaultConfig() {
  AppConfig config;
  config.Lenguaje = "en";
  config.ConfigPython.FunctionExecute = "main";
  // Linux distributions install the interpreter as python3; a bare "python" is
  // often missing or still Python 2.
  config.ConfigPython.PathInterpret = "python3";
  config.ConfigPython.TypeExecutePython = "all";
  return config;
}

std::shared_ptr<const AppConfig> Active() { return activeSlot().load(); }

void SetActive(AppConfig config) { activeSlot().store(std::make_shared<const AppConfig>(std::move(config))); }

Error SaveConfig(const AppConfig& config) {
  std::lock_guard<std::mutex> lock(saveMutex());
  return saveConfigLocked(config);
}

Error LoadConfig() {
  Result<std::string> path = getConfigPath(kConfigFileName);
  if (!path) return path.error();

  int readErrno = 0;
  Result<std::string> content = utils::ReadFile(*path, &readErrno);
  if (!content) {
    if (readErrno != ENOENT) return content.error();
    AppConfig defaults = DefaultConfig();
    if (Error e = SaveConfig(defaults)) return e;
    SetActive(std::move(defaults));
    return {};
  }

  AppConfig decoded;
  Error decodeErr;
  Result<json::Value> raw = json::ParseRaw(*content);
  if (raw) {
    decodeErr = json::DecodeInto(*raw, decoded);
  } else {
    decodeErr = raw.error();
  }
  if (decodeErr) {
    printLine("Config corrupta, recreando: " + decodeErr.message());
    // The user's settings are kept beside the file before the defaults replace
    // them, so a hand edit gone wrong can be repaired instead of being lost.
    if (Error e = utils::WriteFileAtomic(*path + ".corrupt", *content, kVariablesFileMode)) {
      log::Line("no se pudo conservar la configuracion corrupta, no se recrea: " + e.message());
    } else if (Error e = SaveConfig(DefaultConfig())) {
      log::Line("no se pudo recrear la configuracion: " + e.message());
    }
  }
  SetActive(std::move(decoded));
  return {};
}

Error SaveConfigActive(AppConfig config) {
  std::lock_guard<std::mutex> lock(saveMutex());
  AppConfig stored = forStorage(config);
  SetActive(std::move(config));
  return saveConfigLocked(stored);
}

AppConfig GetConfiguration() { return *Active(); }

Result<std::string> SaveConfiguration(AppConfig config) {
  const AppConfig stored = forStorage(config);
  if (Error e = SaveConfigActive(std::move(config))) {
    log::Line("error al guardar configuration: " + e.message());
    return e;
  }
  // Names and plain values only: a sensitive value never reaches the output.
  std::string vars = "null";
  if (stored.GlobalVar) {
    json::Writer w;
    w.BeginObject();
    for (const auto& [name, var] : *stored.GlobalVar) {
      w.Key(name);
      w.String(var.SensitiveData ? "(sensible)" : var.Value);
    }
    w.EndObject();
    vars = w.Take();
  }
  printLine("configuracion guardada, variables globales: " + vars);
  return std::string("se ha guardado con exito");
}

}  // namespace tulvar::configuration
