#pragma once

// The folder-sharing pairing and folder list of one company, kept in "local-folders.json" in the app
// data folder. The device token is a secret: the file holds "" in its place and the token lives in the
// credential store (see folder_token.hpp).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/secret_string.hpp"
#include "support/write_lease.hpp"

namespace velkor_tarvo::local_folders {

inline constexpr std::string_view kSavedFileName = "local-folders.json";
inline constexpr std::size_t kMaxSavedFileBytes = 1'048'576;
inline constexpr std::size_t kMaxSharedFolders = 64;
inline constexpr std::size_t kMaxFolderNameChars = 120;

struct Grant {
  std::string id;
  std::string name;
  std::string path;

  friend bool operator==(const Grant&, const Grant&) = default;
};

struct Saved {
  std::string origin;
  std::string company;
  std::string worker;
  std::string device_id;
  support::SecretString device_token;
  std::vector<Grant> folders;

  Saved clone() const { return {origin, company, worker, device_id, device_token.clone(), folders}; }
  friend bool operator==(const Saved&, const Saved&) = default;
};

// The file's text: two-space indentation, members in their fixed order, no final newline. The device
// token is written as it stands in `saved` (the store writes it emptied). Fails when a text is not
// valid UTF-8.
std::expected<std::string, std::string> write_saved_text(const Saved& saved);
// None for anything but a valid file: unknown, missing or repeated members, over 64 folders, a bad
// folder id, a relative path.
std::optional<Saved> read_saved_text(std::string_view text);

// None when the file is missing, unreadable, not a regular file or larger than 1 MiB.
std::optional<Saved> read_saved_file(const std::filesystem::path& file);
// Replaces the file atomically; the error is the user's sentence.
// `held`: a hold of the data folder's lease taken when the write was queued, which its rename uses.
std::expected<void, std::string> write_saved_file(const std::filesystem::path& file, const Saved& saved,
                                                  const support::files::WriteLease::Hold* held = nullptr);

std::string new_folder_id();
bool is_folder_id(std::string_view text);
std::string folder_display_name(const std::filesystem::path& folder);

}  // namespace velkor_tarvo::local_folders
