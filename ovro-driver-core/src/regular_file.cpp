#include "regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/files.hpp"

namespace ovro_driver_core {

std::expected<std::string, std::error_code> read_regular_file(const std::string& path,
                                                              std::size_t max_bytes) {
  support::files::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  if (S_ISDIR(info.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  auto bytes = support::files::read_file(file, max_bytes);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace ovro_driver_core
