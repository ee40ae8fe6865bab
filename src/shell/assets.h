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

// One asset as it goes over HTTP to a client: the bytes in the best encoding the client
// accepts, the Content-Encoding that names it ("" for the plain bytes) and a strong ETag
// of exactly these bytes. Each encoding is made once, on first use, and kept for the
// life of the process, so the views stay valid.
struct EncodedAsset {
  std::string_view body;
  std::string_view contentEncoding;
  std::string_view etag;
};

// `asset` is one of Assets() (as FindAsset returns it); any other goes out plain, without
// an ETag. `acceptEncoding` is the request's Accept-Encoding header ("" when absent). Text
// types go out as brotli, else gzip, when accepted and smaller; everything else as it is.
EncodedAsset EncodeFor(const Asset& asset, std::string_view acceptEncoding);

}  // namespace tulvar::shell
