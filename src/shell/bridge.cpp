// The bridge dispatch table: every bound method of App with a reader for its
// arguments and a writer for its result, generated from the method's own signature
// so that a parameter's type is named in one place only.
#include "shell/bridge.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/app.h"
#include "json/codec.h"

namespace tulvar::shell {

namespace {

// One argument into its parameter, by the record reader's rules: null leaves a plain
// value (text, record) at its zero value and makes a list or map null.
template <class T>
struct ArgumentReader {
  static Error Read(const json::Value& v, T& out) {
    if (v.is_null() && !json::detail::TakesNull<T>::value) return {};
    return json::DecodeInto(v, out);
  }
};

// A record argument must be an object: a null would otherwise decode to an empty
// record, and SaveConfiguration(null) would wipe every setting.
template <json::Record T>
struct ArgumentReader<T> {
  static Error Read(const json::Value& v, T& out) {
    if (v.is_null()) return Fail("se esperaba un objeto");
    return json::DecodeInto(v, out);
  }
};

// An optional record is how a method says "a document or nothing".
template <json::Record T>
struct ArgumentReader<std::optional<T>> {
  static Error Read(const json::Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T value{};
    if (Error e = json::DecodeInto(v, value)) return e;
    out = std::move(value);
    return {};
  }
};

Result<std::string> writeResult(const std::string& text) { return json::Quote(text); }
Result<std::string> writeResult(const json::Value& value) { return json::Write(value); }

template <json::Record T>
Result<std::string> writeResult(const T& record) {
  return json::Encode(record);
}

// A record or nothing.
template <json::Record T>
Result<std::string> writeResult(const std::optional<T>& record) {
  if (!record) return std::string("null");
  return json::Encode(*record);
}

template <class T>
Result<std::string> writeResult(const Result<T>& result) {
  if (!result) return result.error();
  return writeResult(result.value());
}

using Invoker = Result<std::string> (*)(const app::App& app, const json::Value& arguments, const std::string& name);

enum class Cost { Short, Long };

struct Entry {
  std::string name;
  std::size_t arity;
  Invoker invoke;
  Cost cost;
};

template <auto Method>
struct Binding;

template <class R, class... P, R (app::App::*Method)(P...) const>
struct Binding<Method> {
  static constexpr std::size_t kArity = sizeof...(P);

  static Result<std::string> Invoke(const app::App& app, const json::Value& arguments, const std::string& name) {
    std::tuple<std::remove_cvref_t<P>...> values;
    if (Error e = readAll(arguments, values, name, std::index_sequence_for<P...>{})) return e;
    return std::apply([&](auto&... value) { return writeResult((app.*Method)(std::move(value)...)); }, values);
  }

 private:
  template <class Tuple, std::size_t... I>
  static Error readAll(const json::Value& arguments, Tuple& values, const std::string& name,
                       std::index_sequence<I...>) {
    Error first;
    (
        [&] {
          if (first) return;
          using T = std::tuple_element_t<I, Tuple>;
          if (Error e = ArgumentReader<T>::Read(arguments[I], std::get<I>(values))) {
            first = Wrap("argumento " + std::to_string(I + 1) + " de " + name, e);
          }
        }(),
        ...);
    return first;
  }
};

template <auto Method>
Entry bind(const char* name, Cost cost) {
  return Entry{name, Binding<Method>::kArity, &Binding<Method>::Invoke, cost};
}

const std::vector<Entry>& table() {
  static const std::vector<Entry> entries = {
      bind<&app::App::GetConfiguration>("GetConfiguration", Cost::Short),
      bind<&app::App::SaveConfiguration>("SaveConfiguration", Cost::Short),
      bind<&app::App::RunEndpoint>("RunEndpoint", Cost::Long),
      bind<&app::App::RunFlow>("RunFlow", Cost::Long),
      bind<&app::App::ExportBuilderSecure>("ExportBuilderSecure", Cost::Short),
      bind<&app::App::ImportBuilderSecure>("ImportBuilderSecure", Cost::Short),
      bind<&app::App::SaveEndpointApiClient>("SaveEndpointApiClient", Cost::Short),
      bind<&app::App::LoadEndpointApiClient>("LoadEndpointApiClient", Cost::Short),
      bind<&app::App::SaveApiCollections>("SaveApiCollections", Cost::Short),
      bind<&app::App::RunFlowKeyed>("RunFlowKeyed", Cost::Long),
      bind<&app::App::RunProgress>("RunProgress", Cost::Short),
      bind<&app::App::CancelRun>("CancelRun", Cost::Short),
      bind<&app::App::GetWorkspace>("GetWorkspace", Cost::Short),
      bind<&app::App::SaveWorkspace>("SaveWorkspace", Cost::Short),
      bind<&app::App::GetEnvironments>("GetEnvironments", Cost::Short),
      bind<&app::App::SaveEnvironments>("SaveEnvironments", Cost::Short),
      bind<&app::App::SetActiveEnvironment>("SetActiveEnvironment", Cost::Short),
      bind<&app::App::ListVariables>("ListVariables", Cost::Short),
      bind<&app::App::UndefinedVariables>("UndefinedVariables", Cost::Short),
      bind<&app::App::RunChecks>("RunChecks", Cost::Short),
  };
  return entries;
}

const Entry* find(std::string_view method) {
  for (const Entry& entry : table()) {
    if (entry.name == method) return &entry;
  }
  return nullptr;
}

std::string argumentCount(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " argumento" : " argumentos");
}

}  // namespace

const std::vector<std::string>& Bridge::Methods() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Entry& entry : table()) out.push_back(entry.name);
    return out;
  }();
  return names;
}

bool Bridge::Has(std::string_view method) { return find(method) != nullptr; }

bool Bridge::IsShort(std::string_view method) {
  const Entry* entry = find(method);
  return entry != nullptr && entry->cost == Cost::Short;
}

Result<std::string> Bridge::Call(std::string_view method, std::string_view argumentsJson) const {
  const Entry* entry = find(method);
  if (entry == nullptr) return Fail("método desconocido: " + std::string(method));
  const std::string& name = entry->name;

  Result<json::Value> arguments = json::ParseRaw(argumentsJson);
  if (!arguments) return Wrap("argumentos de " + name, arguments.error());
  if (!arguments->is_array()) return Fail("argumentos de " + name + ": se esperaba una lista JSON");
  if (arguments->size() != entry->arity) {
    return Fail(name + " espera " + argumentCount(entry->arity) + " y recibió " + std::to_string(arguments->size()));
  }
  // The methods report failures as values; anything thrown below them is a fault that
  // must still end as this call's error rather than take the shell down.
  try {
    return entry->invoke(app_, *arguments, name);
  } catch (const std::exception& e) {
    return Fail("error interno en " + name + ": " + e.what());
  }
}

}  // namespace tulvar::shell
