// The API client's collections file (build/api_client/collections.json under the
// working folder): saving one request into it, reading one back, replacing it whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/json.h"
#include "models/api_collection.h"
#include "models/builder.h"

namespace tulvar::app {

inline constexpr const char* kApiCollectionsFolder = "build/api_client";

// The file's path as the methods report it: the folder, "/", "collections.json".
std::string ApiCollectionsPath();

// Merges the request (an EndPoint node whose config may carry a "meta" object with
// collectionId, requestId and order) into the file; returns
// {"collectionId", "path", "requestId"}.
Result<json::Value> SaveEndpointApiClient(const models::Nodes& node);

// The stored item of that collection id and request id, or null when there is none
// (also when there is no file yet).
Result<json::Value> LoadEndpointApiClient(const std::string& collectionId, const std::string& requestId);

// Replaces the whole file by the given collections; returns {"path"}.
Result<json::Value> SaveApiCollections(const std::optional<std::vector<models::ApiCollection>>& collections);

}  // namespace tulvar::app
