// Lookup of the embedded page files and the content types they are served with.
#include "shell/assets.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/embedded_assets.h"

namespace tulvar::shell {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Brotli's quality 11 takes over a second for the page's script on a loaded machine and
// wins only a few per cent over 9; the encoding is made once per process either way, but
// the first page load (and every page test's) waits for it.
constexpr int kBrotliQuality = 5;
// Highest zlib level; like brotli, the result is made once per asset and then reused.
constexpr int kGzipLevel = 9;

// Only text types, JSON and SVG are compressed; PNG, icons and fonts go out as stored.
bool compressible(std::string_view contentType) {
  return contentType.substr(0, 5) == "text/" || contentType == "application/json" || contentType == "image/svg+xml";
}

// The output buffer starts at the encoder's worst-case size for the input and is cut to the
// written size; an empty bound or a failed encode gives nothing, and the asset then goes without
// brotli.
std::optional<std::string> brotli(std::string_view in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() || !BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                                            reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                                            reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// One deflate call with Z_FINISH into a buffer of deflateBound's size finishes the stream in a
// single pass; any result other than Z_STREAM_END leaves gzip out.
std::optional<std::string> gzip(std::string_view in) {
  z_stream stream{};
  // 16 + 15: a gzip wrapper around a full-window deflate stream.
  if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // deflateEnd runs on every return after a successful init, the failure paths included.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, deflateEnd);
  std::string out(deflateBound(&stream, static_cast<uLong>(in.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return std::nullopt;
  out.resize(stream.total_out);
  return out;
}

// FNV-1a: an ETag only has to change with the bytes, it guards nothing.
std::string etagOf(std::string_view bytes, std::string_view suffix) {
  std::uint64_t hash = 14695981039346656037ull;
  // Each byte is XORed in and then multiplied by the prime, so the hash depends on every byte and
  // on their order.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  // The tag is the quoted 16-digit hex hash, with "-br" or "-gzip" appended for an encoding; every
  // variant hashes the uncompressed body, so the suffix alone tells one asset's encodings apart.
  return "\"" + std::string(hex) + (suffix.empty() ? "" : "-") + std::string(suffix) + "\"";
}

// Whether an Accept-Encoding header accepts a coding: listed by name (or "*") without
// "q=0". Letter case is not significant.
bool accepts(std::string_view header, std::string_view coding) {
  auto lower = [](std::string_view text) {
    std::string out(text);
    // Only ASCII letters are lowered, so names compare in lower case.
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
  };
  auto trim = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
  };
  bool byName = false;
  bool byStar = false;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    // Items are split at commas; the last item takes the rest of the header.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    const std::string name = lower(trim(item.substr(0, semicolon)));
    bool refused = false;
    if (semicolon != std::string_view::npos) {
      const std::string parameter = lower(trim(item.substr(semicolon + 1)));
      // Only a parameter starting with "q=" is read; a value of nothing but zeros and dots refuses
      // the coding, so "q=0" and "q=0.000" refuse, "q=0.5" accepts, and an empty "q=" refuses too.
      if (parameter.rfind("q=", 0) == 0) {
        const std::string value = parameter.substr(2);
        refused = value.find_first_not_of("0.") == std::string::npos;
      }
    }
    if (name == coding) {
      // So "gzip;q=0, *" refuses gzip even though the wildcard alone would accept it.
      if (refused) return false;  // a coding refused by name stays refused
      byName = true;
    } else if (name == "*" && !refused) {
      byStar = true;
    }
  }
  // An empty header accepts nothing, so a client that sends no Accept-Encoding gets the plain
  // bytes.
  return byName || byStar;
}

// The encodings of one asset, made on first use.
struct Encodings {
  std::once_flag once;
  std::string identityTag;
  std::optional<std::string> br;
  std::string brTag;
  std::optional<std::string> gz;
  std::string gzTag;
};

// `asset` is one of Assets().
Encodings& encodingsOf(const Asset& asset) {
  // One slot per asset, sized once from Assets(), which never changes after it is built, so the
  // views EncodeFor returns stay valid; std::call_once makes concurrent first requests for one
  // asset wait for a single encoding pass.
  static std::vector<Encodings> all(Assets().size());
  // The slot is the asset's index in Assets(), found by pointer difference, which is why the asset
  // must be an element of that vector.
  Encodings& e = all[static_cast<std::size_t>(&asset - Assets().data())];
  std::call_once(e.once, [&] {
    e.identityTag = etagOf(asset.body, "");
    // Types that are not compressible keep only the identity tag; br and gz stay empty.
    if (!compressible(asset.contentType)) return;
    // Kept only where they save bytes.
    e.br = brotli(asset.body);
    if (e.br && e.br->size() >= asset.body.size()) e.br.reset();
    if (e.br) e.brTag = etagOf(asset.body, "br");
    e.gz = gzip(asset.body);
    if (e.gz && e.gz->size() >= asset.body.size()) e.gz.reset();
    if (e.gz) e.gzTag = etagOf(asset.body, "gzip");
  });
  return e;
}

}  // namespace

EncodedAsset EncodeFor(const Asset& asset, std::string_view acceptEncoding) {
  const std::vector<Asset>& assets = Assets();
  // An Asset from elsewhere would index outside the slots, so it is sent plain with an empty ETag.
  if (&asset < assets.data() || &asset >= assets.data() + assets.size()) return {asset.body, "", ""};
  Encodings& e = encodingsOf(asset);
  // Brotli is tried before gzip; each needs both a kept encoding and the client's acceptance.
  if (e.br && accepts(acceptEncoding, "br")) return {*e.br, "br", e.brTag};
  if (e.gz && accepts(acceptEncoding, "gzip")) return {*e.gz, "gzip", e.gzTag};
  return {asset.body, "", e.identityTag};
}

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
  // The first suffix that matches decides; matching is case-sensitive, so "INDEX.HTML" falls
  // through to application/octet-stream.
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
    // Sorted by path so FindAsset can search by halves; built once and never modified, the vector
    // keeps its element addresses fixed for EncodeFor's range test and slot index.
    std::sort(out.begin(), out.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
    return out;
  }();
  return assets;
}

const Asset* FindAsset(std::string_view path) {
  // Only one leading slash is removed.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::vector<Asset>& assets = Assets();
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const Asset& asset, std::string_view p) { return asset.path < p; });
  // lower_bound gives the first path not less than the one sought; anything but an exact match,
  // such as a folder name, returns nullptr.
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace tulvar::shell
