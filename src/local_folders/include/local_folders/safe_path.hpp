#pragma once

// The gate between a path text from the company and the file system: only plain relative paths pass,
// and every location is resolved beneath the shared folder's own descriptor, so a link or mount point
// that leads out is refused and nothing can be swapped between the check and the use.

#include <sys/stat.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "local_folders/folder_error.hpp"
#include "support/files.hpp"

namespace velkor_tarvo::local_folders {

inline constexpr std::size_t kMaxRequestPathBytes = 4096;

// An opened location (O_PATH) and its canonical absolute path.
struct OpenedLocation {
  support::files::UniqueFd fd;
  std::string path;
};

// The shared folder, opened and proven to be still the folder that was shared.
std::expected<OpenedLocation, FolderError> check_shared_root(std::string_view stored_root);

// The names of a relative request path, slices of `text`; an empty list names the root itself.
std::expected<std::vector<std::string_view>, FolderError> split_relative_path(std::string_view text);

// Opens the target beneath the root, following links that stay inside.
std::expected<OpenedLocation, FolderError> resolve_shared_path(const OpenedLocation& root,
                                                               std::string_view text);

// resolve_shared_path, then the target's type (S_IFDIR, S_IFREG) checked on the unopened location:
// any other type is `wrong_type`. `info` receives the target's metadata when given.
std::expected<OpenedLocation, FolderError> resolve_shared_typed(const OpenedLocation& root,
                                                                std::string_view text, mode_t type,
                                                                FolderError wrong_type,
                                                                struct stat* info = nullptr);

// The canonical location less the root, names as on disk, "/"-joined.
std::string relative_names(std::string_view root, std::string_view location);

// relative_names with invalid UTF-8 sequences replaced.
std::string relative_display_path(std::string_view root, std::string_view location);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace velkor_tarvo::local_folders
