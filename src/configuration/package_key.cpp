// Loads the package key from the settings folder, creating it once per
// installation. The key never appears in an error text or a log line.
#include "configuration/package_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "configuration/paths.h"
#include "utils/crypto.h"
#include "utils/fs.h"
#include "utils/strings.h"

namespace tulvar::configuration {

namespace {

constexpr std::size_t kHexDigits = 2 * utils::kPackageKeySize;
// A key file is 64 digits and perhaps a line end; anything much longer is not one.
constexpr std::size_t kMaxFileSize = 4096;

// Wipes a buffer that held key material when it goes out of scope.
class Wiped {
 public:
  explicit Wiped(std::string& s) : s_(s) {}
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { OPENSSL_cleanse(s_.data(), s_.size()); }

 private:
  std::string& s_;
};

// A temporary file that is removed unless it has been linked into place (and
// even then the temporary name goes).
class TempName {
 public:
  explicit TempName(std::string path) : path_(std::move(path)) {}
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName() { ::unlink(path_.c_str()); }

 private:
  std::string path_;
};

Error sysError(const std::string& what, int err) { return Fail(what + ": " + utils::ErrnoText(err)); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The file's text, or nothing when there is no such file.
Result<std::optional<std::string>> readKeyFile(const std::string& path) {
  utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return sysError("open " + path, errno);
  }
  std::string text(kMaxFileSize + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      OPENSSL_cleanse(text.data(), got);
      return sysError("read " + path, err);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return std::optional<std::string>(std::move(text));
}

// Writes a fresh key under a temporary name and links it into place. link()
// never replaces an existing file, so of two processes starting together one
// wins and the other reads the winner's key; and nobody can read a key file
// that is only half written. Returns the key bytes when this call created the
// file, nothing when another one got there first.
Result<std::optional<std::string>> createKeyFile(const std::string& path) {
  std::string key(utils::kPackageKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    return Fail("generate package.key: random source failed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  Wiped wipeHex(hex);
  hex.reserve(kHexDigits);
  for (char c : key) {
    const auto b = static_cast<unsigned char>(c);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }

  const std::string folder = std::filesystem::path(path).parent_path().string();
  std::string temp = folder + "/.package.key.XXXXXX";
  // mkostemp opens with O_CREAT|O_EXCL and mode 0600.
  utils::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    OPENSSL_cleanse(key.data(), key.size());
    return sysError("create " + folder + "/.package.key.*", errno);
  }
  TempName removeTemp(temp);
  Error failed;
  if (::fchmod(fd.get(), 0600) != 0) {
    failed = sysError("chmod " + temp, errno);
  } else if (int err = utils::WriteAll(fd.get(), hex)) {
    failed = Fail(sysError("write", err).message() + " " + temp);
  } else if (::fsync(fd.get()) != 0) {
    failed = sysError("fsync " + temp, errno);
  } else if (fd.close() != 0) {
    failed = sysError("close " + temp, errno);
  } else if (::link(temp.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) {
      OPENSSL_cleanse(key.data(), key.size());
      return std::optional<std::string>();
    }
    failed = sysError("link " + path, errno);
  }
  if (failed) {
    OPENSSL_cleanse(key.data(), key.size());
    return failed;
  }
  return std::optional<std::string>(std::move(key));
}

}  // namespace

Result<std::string> ParsePackageKeyText(std::string_view text) {
  // ASCII only: a key file is plain hex digits.
  while (!text.empty() && utils::IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && utils::IsAsciiSpace(text.back())) text.remove_suffix(1);
  const Error bad = Fail(std::string(kPackageKeyFileName) + " must hold 64 hexadecimal digits");
  if (text.size() != kHexDigits) return bad;
  std::string key(utils::kPackageKeySize, '\0');
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = hexValue(text[2 * i]);
    const int lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      OPENSSL_cleanse(key.data(), key.size());
      return bad;
    }
    key[i] = static_cast<char>((hi << 4) | lo);
  }
  return key;
}

Result<std::string> LoadPackageKey() {
  Result<std::string> path = getConfigPath(kPackageKeyFileName);
  if (!path) return Wrap("crear cipher", path.error());
  // Missing -> create; lost the race to create -> read again. A file that keeps
  // vanishing between the two is someone else's doing: give up after a few rounds.
  for (int round = 0; round < 3; ++round) {
    Result<std::optional<std::string>> text = readKeyFile(*path);
    if (!text) return Wrap("crear cipher", text.error());
    if (text->has_value()) {
      std::string& digits = **text;
      Wiped wipeDigits(digits);
      Result<std::string> key = ParsePackageKeyText(digits);
      if (!key) return Wrap("crear cipher", key.error());
      return key;
    }
    Result<std::optional<std::string>> created = createKeyFile(*path);
    if (!created) return Wrap("crear cipher", created.error());
    if (created->has_value()) return std::move(**created);
  }
  return Fail("crear cipher: " + std::string(kPackageKeyFileName) + " could not be created in " +
              std::filesystem::path(*path).parent_path().string());
}

}  // namespace tulvar::configuration
