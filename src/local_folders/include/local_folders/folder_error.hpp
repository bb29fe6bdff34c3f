#pragma once

// The closed set of failures a folder request can end with, as the company sees them.

#include <string>
#include <string_view>
#include <system_error>

namespace velkor_tarvo::local_folders {

enum class FolderError {
  invalid_path,
  path_outside_folder,
  not_found,
  not_a_directory,
  not_a_file,
  permission_denied,
  folder_unavailable,
  cancelled,
  read_failed,
};

std::string_view folder_error_code(FolderError error);
std::string_view folder_error_message(FolderError error);
// {"error":<code>,"message":<message>} as compact JSON text.
std::string folder_error_json(FolderError error);

// Missing -> not_found, refused by the system -> permission_denied, anything else -> read_failed.
FolderError folder_error_from_errno(int error);

}  // namespace velkor_tarvo::local_folders
