// environments.json and the environments in use, kept as the settings are: one
// immutable record behind an atomically swapped pointer.
#include "configuration/environments.h"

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

constexpr const char* kEnvironmentsFileName = "environments.json";

// Starts as an empty set, so ActiveEnvironments never returns null even before LoadEnvironments;
// each load or save swaps in a new immutable record.
std::atomic<std::shared_ptr<const Environments>>& slot() {
  static std::atomic<std::shared_ptr<const Environments>> s{std::make_shared<const Environments>()};
  return s;
}

// Serialises saves so the swapped record and the written file come from the same save when two
// threads save at once.
std::mutex& saveMutex() {
  static std::mutex m;
  return m;
}

// The copy that goes to disk: values of sensitive variables are cleared while names and flags
// stay, so after a restart the variable exists without a value.
Environments forStorage(const Environments& envs) {
  Environments stored = envs;
  if (!stored.Items) return stored;
  for (auto& [name, env] : *stored.Items) {
    if (!env.Variables) continue;
    for (auto& [key, var] : *env.Variables) {
      if (var.SensitiveData) var.Value.clear();
    }
  }
  return stored;
}

// Lays one layer of variables over out, a later call replacing same-named entries. Example: global
// TOKEN="a", then an environment TOKEN that is sensitive with an empty value, leaves TOKEN absent
// rather than "a".
void overlay(utils::Variables& out, const std::optional<std::map<std::string, GlobalVar>>& vars) {
  if (!vars) return;
  for (const auto& [name, var] : *vars) {
    if (var.SensitiveData && var.Value.empty()) {
      out.erase(name);  // no value in this session: a lower layer's value must not stand in
      continue;
    }
    out[name] = utils::Variable{var.Value, var.SensitiveData};
  }
}

const Environment* find(const Environments& envs, const std::string& name) {
  if (!envs.Items) return nullptr;
  auto it = envs.Items->find(name);
  return it == envs.Items->end() ? nullptr : &it->second;
}

}  // namespace

std::shared_ptr<const Environments> ActiveEnvironments() { return slot().load(); }

Error LoadEnvironments() {
  Result<std::string> path = getConfigPath(kEnvironmentsFileName);
  if (!path) return path.error();
  int readErrno = 0;
  Result<std::string> content = utils::ReadFile(*path, &readErrno);
  if (!content) {
    if (readErrno != ENOENT) return content.error();
    slot().store(std::make_shared<const Environments>());
    return {};
  }
  Result<Environments> decoded = json::DecodeText<Environments>(*content);
  if (!decoded) {
    log::Line("environments.json no se pudo leer, se conserva como environments.json.corrupt: " +
              decoded.error().message());
    // The copy is written, not renamed, so the unreadable file stays in place until the next save
    // replaces it; a failed copy is only logged.
    if (Error e = utils::WriteFileAtomic(*path + ".corrupt", *content, kVariablesFileMode)) log::Line(e.message());
    slot().store(std::make_shared<const Environments>());
    return {};
  }
  slot().store(std::make_shared<const Environments>(std::move(*decoded)));
  return {};
}

Result<std::string> SaveEnvironments(Environments envs) {
  // Checked before the lock and before anything changes, so a refused set leaves both memory and
  // file as they were.
  if (!envs.Active.empty() && find(envs, envs.Active) == nullptr) {
    return Fail("no existe el entorno \"" + envs.Active + "\"");
  }
  std::lock_guard<std::mutex> lock(saveMutex());
  const Environments stored = forStorage(envs);
  // Memory takes the unblanked set before the write, so sensitive values stay usable this session
  // even when the path or the write fails.
  slot().store(std::make_shared<const Environments>(std::move(envs)));
  Result<std::string> path = getConfigPath(kEnvironmentsFileName);
  if (!path) return path.error();
  Result<std::string> text = json::Encode(stored, json::Style::Indented);
  if (!text) return text.error();
  if (Error e = utils::WriteFileAtomic(*path, *text, kVariablesFileMode)) {
    log::Line("error al guardar entornos: " + e.message());
    return e;
  }
  return std::string("se ha guardado con exito");
}

Result<std::string> SetActiveEnvironment(const std::string& name) {
  // Copies the current snapshot; its sensitive values are kept in memory by SaveEnvironments,
  // while the file again gets them blanked.
  Environments envs = *ActiveEnvironments();
  envs.Active = name;
  return SaveEnvironments(std::move(envs));
}

utils::Variables ResolveVariables(const AppConfig& settings, const Environments& envs) {
  utils::Variables out;
  overlay(out, settings.GlobalVar);
  if (const Environment* env = find(envs, envs.Active)) overlay(out, env->Variables);
  return out;
}

Result<utils::Variables> ResolveVariables(const AppConfig& settings, const Environments& envs,
                                          const std::string& environment) {
  const Environment* env = find(envs, environment);
  if (env == nullptr) return Fail("no existe el entorno \"" + environment + "\"");
  utils::Variables out;
  overlay(out, settings.GlobalVar);
  overlay(out, env->Variables);
  return out;
}

}  // namespace tulvar::configuration
