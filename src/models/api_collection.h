// The records of the API client's collections file: collections of saved requests.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/codec.h"

namespace tulvar::models {

// One saved request: a free-form object. The store reads only its "id" (a text)
// and carries every other key as it comes; it is written with sorted keys.
using ApiCollectionItem = json::Value;

struct ApiCollection {
  std::string ID;
  std::string Name;
  std::string Description;
  std::optional<std::vector<ApiCollectionItem>> Items;  // null in the file when unset

  static constexpr auto Fields() {
    return std::tuple{
        json::Field("id", &ApiCollection::ID),
        json::Field("name", &ApiCollection::Name),
        json::Field("description", &ApiCollection::Description),
        json::Field("items", &ApiCollection::Items),
    };
  }
};

}  // namespace tulvar::models
