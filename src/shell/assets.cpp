// Lookup of the embedded page files and the content types they are served with.
#include "shell/assets.h"

#include <algorithm>
#include <cstddef>

#include "shell/embedded_assets.h"

namespace tulvar::shell {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string_view ContentTypeFor(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view contentType;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Type& type : kTypes) {
    if (endsWith(path, type.extension)) return type.contentType;
  }
  return "application/octet-stream";
}

const std::vector<Asset>& Assets() {
  static const std::vector<Asset> assets = [] {
    std::vector<Asset> out;
    out.reserve(embedded::kFileCount);
    for (std::size_t i = 0; i < embedded::kFileCount; ++i) {
      const embedded::File& file = embedded::kFiles[i];
      out.push_back(Asset{file.path, ContentTypeFor(file.path),
                          std::string_view(reinterpret_cast<const char*>(file.data), file.size)});
    }
    std::sort(out.begin(), out.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
    return out;
  }();
  return assets;
}

const Asset* FindAsset(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::vector<Asset>& assets = Assets();
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const Asset& asset, std::string_view p) { return asset.path < p; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace tulvar::shell
