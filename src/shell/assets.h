// The page's files (the built frontend/dist), carried inside the program and served
// from memory by both shells.
#pragma once

#include <string_view>
#include <vector>

namespace tulvar::shell {

struct Asset {
  std::string_view path;  // "index.html", "assets/app.js", ...
  std::string_view contentType;
  std::string_view body;
};

// Every embedded file, sorted by path.
const std::vector<Asset>& Assets();

// The file at a path such as "index.html" or "/assets/app.js" (one leading "/" is
// allowed), or nullptr. Paths match exactly: no "..", no folder indexes.
const Asset* FindAsset(std::string_view path);

// The Content-Type sent for a file name, from its extension.
std::string_view ContentTypeFor(std::string_view path);

}  // namespace tulvar::shell
