#include "local_folders/folder_token.hpp"

#include "local_folders/texts.hpp"
#include "support/crypto.hpp"

namespace velkor_tarvo::local_folders {
namespace {

std::expected<void, std::string> write_without_token(const std::filesystem::path& file, const Saved& saved) {
  auto on_disk = saved.clone();
  on_disk.device_token = support::SecretString();
  return write_saved_file(file, on_disk);
}

}  // namespace

std::string folder_token_target(std::string_view origin) {
  return std::string(kFolderTokenTargetPrefix) + support::crypto::sha256_hex(origin);
}

std::optional<Saved> load_saved_pairing(const std::filesystem::path& file, std::string_view origin,
                                        platform::CredentialStore& credentials) {
  auto saved = read_saved_file(file);
  if (!saved || saved->origin != origin) {
    return std::nullopt;
  }
  const auto target = folder_token_target(origin);
  if (!saved->device_token.empty()) {
    if (!credentials.write(target, kFolderTokenLabel, saved->device_token)) {
      return std::nullopt;  // the file keeps its token until a credential store takes it
    }
    // Moved: a failed rewrite leaves the old file, migrated again at the next load.
    (void)write_without_token(file, *saved);
    return saved;
  }
  auto token = credentials.read(target);
  if (!token || !*token || (*token)->empty()) {
    return std::nullopt;
  }
  saved->device_token = std::move(**token);
  return saved;
}

std::expected<void, std::string> save_pairing(const std::filesystem::path& file, const Saved& saved,
                                              platform::CredentialStore& credentials) {
  if (!credentials.write(folder_token_target(saved.origin), kFolderTokenLabel, saved.device_token)) {
    return std::unexpected(std::string(kFolderAccessNotSaved));
  }
  return write_without_token(file, saved);
}

}  // namespace velkor_tarvo::local_folders
