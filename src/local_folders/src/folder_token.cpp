#include "local_folders/folder_token.hpp"

#include "support/crypto.hpp"

namespace velkor_tarvo::local_folders {

std::string folder_token_target(std::string_view origin) {
  return std::string(kFolderTokenTargetPrefix) + support::crypto::sha256_hex(origin);
}

std::optional<Saved> load_saved_pairing(const std::filesystem::path& file, std::string_view origin,
                                        platform::CredentialStore& credentials) {
  auto saved = read_saved_file(file);
  if (!saved || saved->origin != origin) {
    return std::nullopt;
  }
  if (!saved->device_token.empty()) {
    if (!store_folder_token(credentials, origin, saved->device_token)) {
      return std::nullopt;  // the file keeps its token until a credential store takes it
    }
    // Moved: a failed rewrite leaves the old file, migrated again at the next load.
    (void)write_saved_without_token(file, *saved);
    return saved;
  }
  auto token = credentials.read(folder_token_target(origin));
  if (!token || !*token || (*token)->empty()) {
    return std::nullopt;
  }
  saved->device_token = std::move(**token);
  return saved;
}

bool store_folder_token(platform::CredentialStore& credentials, std::string_view origin,
                        const support::SecretString& token) {
  return credentials.write(folder_token_target(origin), kFolderTokenLabel, token).has_value();
}

std::expected<void, std::string> write_saved_without_token(const std::filesystem::path& file, const Saved& saved,
                                                           const support::files::WriteLease::Hold* held) {
  auto on_disk = saved.clone();
  on_disk.device_token = support::SecretString();
  return write_saved_file(file, on_disk, held);
}

}  // namespace velkor_tarvo::local_folders
