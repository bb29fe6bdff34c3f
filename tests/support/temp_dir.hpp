#pragma once

// A private folder under the system temp folder that lives as long as this object: made with mkdtemp
// (mode 0700, a name nobody else can guess or take), removed with everything in it on destruction.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "eventually.hpp"

namespace velkor_test {

// Removes `path` with everything in it, trying again while a process that is still ending (the web
// engine's helpers writing their caches) adds to it; whether it is gone.
inline bool remove_tree(const std::filesystem::path& path) {
  return eventually([&] {
    std::error_code failed;
    std::filesystem::remove_all(path, failed);
    return !failed;
  });
}

class TempDir {
 public:
  // Keep `prefix` short where sockets go inside: a Unix socket path holds at most 107 bytes.
  explicit TempDir(std::string_view prefix = "velkor") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

  // Writes `bytes` to `relative` (parent folders made as needed) and answers the file's full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      throw std::runtime_error("cannot write " + file.string());
    }
    return file;
  }

 private:
  std::filesystem::path path_;
};

// The whole content of a file, "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velkor_test
