// The API client's collections file (collections.json in the program's data folder,
// configuration/paths.h): saving one request into it, reading one back, replacing it
// whole, and bringing over a file from where earlier versions kept it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/json.h"
#include "models/api_collection.h"
#include "models/builder.h"

namespace tulvar::app {

inline constexpr const char* kApiCollectionsFile = "collections.json";
// Where earlier versions kept the file: under the folder the program was started from.
inline constexpr const char* kOldApiCollectionsFolder = "build/api_client";

// The file's path as the methods report it: the data folder, "/", "collections.json".
// The folder is not created.
Result<std::string> ApiCollectionsPath();

// Moves a collections file found at the old place (relative to the working folder)
// into the data folder, atomically, and says so on standard error. A file already in
// the data folder is never replaced: the old one is then left where it is, and so is
// one that another program moved first. Called once at start-up.
void MoveOldApiCollections();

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
