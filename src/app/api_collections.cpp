// The collections store behind the API client view. Each call reads the file whole
// and the saving calls rewrite it whole; saves are serialised within the process
// and each replaces the file atomically, so overlapping saves lose nothing.
#include "app/api_collections.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "configuration/paths.h"
#include "json/codec.h"
#include "utils/fs.h"
#include "utils/ids.h"
#include "utils/read_json.h"

namespace tulvar::app {

namespace {

// The file holds bearer tokens and passwords: readable by its owner only.
constexpr mode_t kFileMode = 0600;

// One read-modify-write of the file at a time: two saves that overlapped would
// otherwise each rewrite the file from what they read, and one of them would be lost.
std::mutex& fileMutex() {
  static std::mutex m;
  return m;
}

struct Meta {
  std::string collectionId = "default";
  std::string requestId;
  double order = -1;
};

const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it.value();
}

const std::string* textMember(const json::Value& object, const char* key) {
  const json::Value* v = member(object, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

Meta readMeta(const json::Value& config) {
  Meta meta;
  const json::Value* m = member(config, "meta");
  if (m == nullptr || !m->is_object()) return meta;
  if (const std::string* id = textMember(*m, "collectionId"); id != nullptr && !id->empty()) meta.collectionId = *id;
  if (const std::string* id = textMember(*m, "requestId")) meta.requestId = *id;
  if (const json::Value* order = member(*m, "order"); order != nullptr && order->is_number()) {
    meta.order = std::trunc(order->get<double>());
  }
  return meta;
}

// Copies config[key] into item[as] when it is of the wanted kind.
void take(json::Value& item, const char* as, const json::Value& from, const char* key, json::Value::value_t kind) {
  const json::Value* v = member(from, key);
  if (v != nullptr && v->type() == kind) item[as] = *v;
}

json::Value buildItem(const models::Nodes& node) {
  using Kind = json::Value::value_t;
  json::Value item = json::Value::object();
  item["id"] = node.ID;
  item["name"] = node.Name;
  item["description"] = node.Description;
  const json::Value& config = node.Config;
  if (!config.is_object()) return item;
  take(item, "method", config, "method", Kind::string);
  take(item, "url", config, "url", Kind::string);
  take(item, "params", config, "params", Kind::array);
  take(item, "headers", config, "headers", Kind::array);
  take(item, "auth", config, "auth", Kind::object);
  take(item, "checks", config, "checks", Kind::array);
  const json::Value* body = member(config, "body");
  if (body == nullptr || !body->is_object()) return item;
  take(item, "bodyMode", *body, "mode", Kind::string);
  // The editor keeps one text per mode; the last filled one wins. A SPARQL body
  // keeps only its mode.
  for (const char* key : {"json", "xml", "text"}) {
    if (const std::string* text = textMember(*body, key); text != nullptr && !text->empty()) item["bodyText"] = *text;
  }
  take(item, "bodyUrlEncoded", *body, "urlencoded", Kind::array);
  take(item, "bodyFormData", *body, "formData", Kind::array);
  take(item, "binaryRef", *body, "binary", Kind::string);
  return item;
}

bool hasId(const json::Value& item, const std::string& id) {
  const std::string* itemId = textMember(item, "id");
  return itemId != nullptr && *itemId == id;
}

// Saved requests are objects; anything else in the list is a file of another kind.
Error checkItems(const std::vector<models::ApiCollection>& collections) {
  for (const models::ApiCollection& c : collections) {
    if (!c.Items) continue;
    for (const json::Value& item : *c.Items) {
      if (!item.is_object() && !item.is_null()) return json::detail::kindError("items", item, "object");
    }
  }
  return {};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The file's collections; a file that cannot be examined counts as empty.
Result<std::vector<models::ApiCollection>> readCollections(const std::string& path) {
  std::vector<models::ApiCollection> collections;
  if (!exists(path)) return collections;
  if (Error e = utils::ReadJSON(path, collections)) return e;
  if (Error e = checkItems(collections)) return e;
  return collections;
}

template <class List>
Error writeCollections(const std::string& path, const List& collections) {
  Result<std::string> text = json::Encode(collections, json::Style::Indented);
  if (!text) return text.error();
  return utils::WriteFileAtomic(path, *text, kFileMode);
}

}  // namespace

Result<std::string> ApiCollectionsPath() {
  Result<std::string> folder = configuration::DataDir();
  if (!folder) return folder.error();
  return *folder + "/" + kApiCollectionsFile;
}

void MoveOldApiCollections() {
  const std::string old = std::string(kOldApiCollectionsFolder) + "/" + kApiCollectionsFile;
  struct stat st {};
  if (::lstat(old.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  char* cwd = ::getcwd(nullptr, 0);
  const std::string shown = cwd != nullptr ? std::string(cwd) + "/" + old : old;
  std::free(cwd);
  Result<std::string> path = configuration::getDataPath(kApiCollectionsFile);
  if (!path) {
    log::Line("Collections file " + shown + " not moved: " + path.error().message());
    return;
  }
  std::lock_guard lock(fileMutex());
  int err = 0;
  Error moved = utils::MoveFileNoReplace(old, *path, &err);
  if (!moved) {
    log::Line("Moved the collections file " + shown + " to " + *path);
    ::rmdir(kOldApiCollectionsFolder);  // only when nothing else is in it
  } else if (err == EEXIST) {
    log::Line("Collections file " + shown + " left where it is: " + *path + " exists already");
  } else if (err != ENOENT) {  // ENOENT: another program moved it a moment ago
    log::Line("Collections file " + shown + " not moved: " + moved.message());
  }
}

Result<json::Value> SaveEndpointApiClient(const models::Nodes& node) {
  Result<std::string> where = configuration::getDataPath(kApiCollectionsFile);
  if (!where) return where.error();
  const std::string& path = *where;
  std::lock_guard lock(fileMutex());

  Result<std::vector<models::ApiCollection>> read = readCollections(path);
  if (!read) return read.error();
  std::vector<models::ApiCollection>& collections = *read;

  const Meta meta = readMeta(node.Config);
  models::ApiCollection* target = nullptr;
  for (models::ApiCollection& c : collections) {
    if (c.ID == meta.collectionId) {
      target = &c;
      break;
    }
  }
  if (target == nullptr) {
    models::ApiCollection fresh;
    fresh.ID = meta.collectionId;
    fresh.Name = "API Collection";
    fresh.Items.emplace();
    collections.push_back(std::move(fresh));
    target = &collections.back();
  }
  if (!target->Items) target->Items.emplace();
  std::vector<json::Value>& items = *target->Items;

  json::Value item = buildItem(node);
  bool replaced = false;
  if (!meta.requestId.empty()) {
    for (json::Value& old : items) {
      if (hasId(old, meta.requestId)) {
        item["id"] = meta.requestId;
        old = item;
        replaced = true;
        break;
      }
    }
  }
  if (!replaced) {
    const std::string* id = textMember(item, "id");
    if (id == nullptr || id->empty()) item["id"] = utils::RandomID();
    if (meta.order >= 0 && meta.order < static_cast<double>(items.size())) {
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(meta.order), item);
    } else {
      items.push_back(item);
    }
  }

  if (Error e = writeCollections(path, collections)) return e;
  const std::string storedId = item["id"].get<std::string>();
  log::Line("Saved endpoint into collections at " + path + " (collection=" + meta.collectionId +
            ", request=" + storedId + ")");
  return json::Value{{"collectionId", meta.collectionId}, {"path", path}, {"requestId", storedId}};
}

Result<json::Value> LoadEndpointApiClient(const std::string& collectionId, const std::string& requestId) {
  Result<std::string> where = ApiCollectionsPath();
  if (!where) return where.error();
  const std::string& path = *where;
  if (!exists(path)) return json::Value(nullptr);
  Result<std::vector<models::ApiCollection>> collections = readCollections(path);
  if (!collections) return collections.error();
  // Every collection of that id is searched: a file edited by hand may hold two.
  for (const models::ApiCollection& c : *collections) {
    if (c.ID != collectionId || !c.Items) continue;
    for (const json::Value& item : *c.Items) {
      if (hasId(item, requestId)) return item;
    }
  }
  return json::Value(nullptr);
}

Result<json::Value> SaveApiCollections(const std::optional<std::vector<models::ApiCollection>>& collections) {
  Result<std::string> where = configuration::getDataPath(kApiCollectionsFile);
  if (!where) return where.error();
  const std::string& path = *where;
  if (collections) {
    if (Error e = checkItems(*collections)) return e;
  }
  {
    std::lock_guard lock(fileMutex());
    if (Error e = writeCollections(path, collections)) return e;
  }
  log::Line("Saved collections to " + path);
  return json::Value{{"path", path}};
}

}  // namespace tulvar::app
