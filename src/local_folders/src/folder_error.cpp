#include "local_folders/folder_error.hpp"

#include <array>
#include <cerrno>

#include "support/json.hpp"

namespace velkor_tarvo::local_folders {
namespace {

struct ErrorText {
  std::string_view code;
  std::string_view message;
};

constexpr std::array<ErrorText, 9> kErrors{{
    {"invalid_path", "Use a path relative to the folder, with / separators and without '..'."},
    {"path_outside_folder",
     "That path leads outside the shared folder (for example through a symbolic link) and was refused."},
    {"not_found", "Nothing exists at that path in the shared folder."},
    {"not_a_directory", "That path is not a directory."},
    {"not_a_file", "That path is not a regular file."},
    {"permission_denied",
     "The computer's system denied access. The person can allow VelkorBot in the system privacy settings; "
     "the "
     "VelkorBot notch shows how."},
    {"folder_unavailable", "The shared folder was moved, removed or its disk is not connected."},
    {"cancelled", "The operation was cancelled."},
    {"read_failed", "The computer could not read that path."},
}};

}  // namespace

std::string_view folder_error_code(FolderError error) {
  return kErrors.at(static_cast<std::size_t>(error)).code;
}

std::string_view folder_error_message(FolderError error) {
  return kErrors.at(static_cast<std::size_t>(error)).message;
}

std::string folder_error_json(FolderError error) {
  support::json::Value reply = support::json::Value::object();
  reply["error"] = folder_error_code(error);
  reply["message"] = folder_error_message(error);
  return support::json::write_compact(reply);
}

FolderError folder_error_from_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:  // a name on the way is a file: nothing exists at that path either
      return FolderError::not_found;
    case EACCES:
    case EPERM:
      return FolderError::permission_denied;
    default:
      return FolderError::read_failed;
  }
}

}  // namespace velkor_tarvo::local_folders
