// Record codec: each record lists its fields once, in a static Fields() table,
// and these templates read and write it by the project's JSON rules.
//
//   struct Edge {
//     std::string ID, From;
//     static constexpr auto Fields() {
//       return std::tuple{json::Field("id", &Edge::ID), json::Field("from", &Edge::From)};
//     }
//   };
//
// Reading: a key matches its field exactly or, failing that, without regard to
// letter case; unknown keys are ignored; a value of the wrong kind is an error but
// the other fields are still read and the first error is returned; null leaves a
// plain field unchanged and makes a list/map field null.
// Writing: fields in table order; std::optional lists, maps and numbers are null when
// unset (and left out when unset under FieldOmitEmpty, where a set zero is written).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/json.h"
#include "json/time.h"

namespace tulvar::json {

template <class C, class M>
struct FieldDef {
  const char* key;
  M C::*member;
  bool omitEmpty;
};

template <class C, class M>
constexpr FieldDef<C, M> Field(const char* key, M C::*member) {
  return {key, member, false};
}

// Left out of the written form when empty (the reader is unchanged).
template <class C, class M>
constexpr FieldDef<C, M> FieldOmitEmpty(const char* key, M C::*member) {
  return {key, member, true};
}

template <class T>
concept Record = requires { T::Fields(); };

using Duration = std::chrono::nanoseconds;

namespace detail {

std::string kindName(const Value& v);
Error kindError(const char* key, const Value& v, const char* want);
// The member of obj whose key is `key` exactly, else the first one equal without
// regard to ASCII letter case; nullptr when none.
const Value* findKey(const Value& obj, std::string_view key);

template <class T>
struct Codec;

// Fields that a JSON null changes (to null or empty); every other field keeps its value.
template <class M>
struct TakesNull : std::false_type {};
template <class T>
struct TakesNull<std::optional<T>> : std::true_type {};
template <class T>
struct TakesNull<std::vector<T>> : std::true_type {};
template <>
struct TakesNull<Value> : std::true_type {};

template <>
struct Codec<std::string> {
  static Error Read(const Value& v, std::string& out, const char* key) {
    if (!v.is_string()) return kindError(key, v, "string");
    out = v.get<std::string>();
    return {};
  }
  static Error Write(Writer& w, const std::string& s) {
    w.String(s);
    return {};
  }
  static bool Empty(const std::string& s) { return s.empty(); }
};

template <>
struct Codec<bool> {
  static Error Read(const Value& v, bool& out, const char* key) {
    if (!v.is_boolean()) return kindError(key, v, "boolean");
    out = v.get<bool>();
    return {};
  }
  static Error Write(Writer& w, bool b) {
    w.Bool(b);
    return {};
  }
  static bool Empty(bool b) { return !b; }
};

// Integers: only integer literals (the raw parse keeps them as integers).
template <>
struct Codec<int64_t> {
  static Error Read(const Value& v, int64_t& out, const char* key);
  static Error Write(Writer& w, int64_t n) {
    w.Int(n);
    return {};
  }
  static bool Empty(int64_t n) { return n == 0; }
};

template <>
struct Codec<double> {
  static Error Read(const Value& v, double& out, const char* key);
  static Error Write(Writer& w, double d) { return w.Number(d); }
  static bool Empty(double d) { return d == 0; }
};

template <>
struct Codec<float> {
  static Error Read(const Value& v, float& out, const char* key);
  static Error Write(Writer& w, float f) { return w.Float32(f); }
  static bool Empty(float f) { return f == 0; }
};

template <>
struct Codec<Value> {
  static Error Read(const Value& v, Value& out, const char*);
  static Error Write(Writer& w, const Value& v) { return w.Write(v); }
  static bool Empty(const Value& v) { return v.is_null(); }
};

template <>
struct Codec<Time> {
  static Error Read(const Value& v, Time& out, const char* key);
  static Error Write(Writer& w, const Time& t);
  static bool Empty(const Time&) { return false; }
};

template <>
struct Codec<Duration> {
  static Error Read(const Value& v, Duration& out, const char* key);
  static Error Write(Writer& w, Duration d) {
    w.Int(d.count());
    return {};
  }
  static bool Empty(Duration d) { return d.count() == 0; }
};

// A plain list reads null as empty and is always written as an array; for records
// that are only read (node configs).
template <class T>
struct Codec<std::vector<T>> {
  static Error Read(const Value& v, std::vector<T>& out, const char* key) {
    std::optional<std::vector<T>> list;
    Error e = Codec<std::optional<std::vector<T>>>::Read(v, list, key);
    out = list ? std::move(*list) : std::vector<T>{};
    return e;
  }
  static Error Write(Writer& w, const std::vector<T>& list) {
    return Codec<std::optional<std::vector<T>>>::Write(w, std::optional<std::vector<T>>(list));
  }
  static bool Empty(const std::vector<T>& list) { return list.empty(); }
};

template <class T>
struct Codec<std::optional<std::vector<T>>> {
  static Error Read(const Value& v, std::optional<std::vector<T>>& out, const char* key) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!v.is_array()) return kindError(key, v, "array");
    std::vector<T> items(v.size());
    Error first;
    for (size_t i = 0; i < v.size(); ++i) {
      // As for fields: null leaves a plain element at its zero value.
      if (v[i].is_null() && !TakesNull<T>::value) continue;
      Error e = Codec<T>::Read(v[i], items[i], key);
      if (e && !first) first = e;
    }
    out = std::move(items);
    return first;
  }
  static Error Write(Writer& w, const std::optional<std::vector<T>>& list) {
    if (!list) {
      w.Null();
      return {};
    }
    w.BeginArray();
    for (const T& item : *list) {
      if (Error e = Codec<T>::Write(w, item)) return e;
    }
    w.EndArray();
    return {};
  }
  static bool Empty(const std::optional<std::vector<T>>& list) { return !list || list->empty(); }
};

template <class T>
struct Codec<std::optional<std::map<std::string, T>>> {
  static Error Read(const Value& v, std::optional<std::map<std::string, T>>& out, const char* key) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!v.is_object()) return kindError(key, v, "object");
    std::map<std::string, T> items;
    Error first;
    for (auto it = v.begin(); it != v.end(); ++it) {
      T& item = items[it.key()];
      if (it.value().is_null() && !TakesNull<T>::value) continue;
      Error e = Codec<T>::Read(it.value(), item, it.key().c_str());
      if (e && !first) first = e;
    }
    out = std::move(items);
    return first;
  }
  static Error Write(Writer& w, const std::optional<std::map<std::string, T>>& map) {
    if (!map) {
      w.Null();
      return {};
    }
    w.BeginObject();  // std::map iterates in ascending byte order
    for (const auto& [k, item] : *map) {
      w.Key(k);
      if (Error e = Codec<T>::Write(w, item)) return e;
    }
    w.EndObject();
    return {};
  }
  static bool Empty(const std::optional<std::map<std::string, T>>& map) { return !map || map->empty(); }
};

// A number or flag that may be absent: null or a missing key leave it unset, and
// a set zero is not empty.
template <class T>
  requires std::is_arithmetic_v<T>
struct Codec<std::optional<T>> {
  static Error Read(const Value& v, std::optional<T>& out, const char* key) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T item{};
    if (Error e = Codec<T>::Read(v, item, key)) return e;
    out = item;
    return {};
  }
  static Error Write(Writer& w, const std::optional<T>& n) {
    if (!n) {
      w.Null();
      return {};
    }
    return Codec<T>::Write(w, *n);
  }
  static bool Empty(const std::optional<T>& n) { return !n; }
};

template <Record T>
struct Codec<T> {
  static Error Read(const Value& v, T& out, const char* key) {
    if (v.is_null()) return {};
    if (!v.is_object()) return kindError(key, v, "object");
    Error first;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const Value* member = findKey(v, f.key);
                if (member == nullptr) return;
                using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                // null leaves plain fields unchanged; lists, maps and free-form values take it.
                if (member->is_null() && !TakesNull<M>::value) return;
                Error e = Codec<M>::Read(*member, out.*(f.member), f.key);
                if (e && !first) first = e;
              }(),
              ...);
        },
        T::Fields());
    return first;
  }

  static Error Write(Writer& w, const T& in) {
    Error first;
    w.BeginObject();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (first) return;
                using M = std::remove_cvref_t<decltype(in.*(f.member))>;
                if (f.omitEmpty && Codec<M>::Empty(in.*(f.member))) return;
                w.Key(f.key);
                first = Codec<M>::Write(w, in.*(f.member));
              }(),
              ...);
        },
        T::Fields());
    if (first) return first;
    w.EndObject();
    return {};
  }
  static bool Empty(const T&) { return false; }
};

}  // namespace detail

// Reads a value from ParseRaw into a record; the first error is returned, and every field
// that could be read is read.
template <class T>
Error DecodeInto(const Value& v, T& out) {
  return detail::Codec<T>::Read(v, out, "");
}

template <class T>
Result<T> Decode(const Value& v) {  // v from ParseRaw
  T out{};
  if (Error e = DecodeInto(v, out)) return e;
  return out;
}

template <class T>
Result<T> DecodeText(std::string_view text) {
  Result<Value> v = ParseRaw(text);
  if (!v) return v.error();
  return Decode<T>(*v);
}

template <class T>
Result<std::string> Encode(const T& v, Style style = Style::Compact) {
  Writer w(style);
  if (Error e = detail::Codec<T>::Write(w, v)) return e;
  return w.Take();
}

// Writes the record and reads it back as a free-form value.
template <class T>
Result<Value> ToValue(const T& v) {
  Result<std::string> text = Encode(v);
  if (!text) return text.error();
  return Parse(*text);
}

}  // namespace tulvar::json
