// The page's files as the build embedded them (the definitions are generated from
// frontend/dist by cmake/embed_assets.cmake); read them through shell/assets.h.
#pragma once

#include <cstddef>

namespace tulvar::shell::embedded {

struct File {
  const char* path;  // below frontend/dist, "/"-separated, no leading "/"
  const unsigned char* data;
  std::size_t size;
};

extern const File kFiles[];
extern const std::size_t kFileCount;

}  // namespace tulvar::shell::embedded
