#pragma once

// A pairing saved the way sharing a folder saves one, for tests that start from a saved pairing.

#include <expected>
#include <filesystem>
#include <string>

#include "local_folders/folder_token.hpp"
#include "local_folders/texts.hpp"

namespace velkor_tarvo::local_folders::testing {

// The token goes to the credential store, and only once it is there the file is written as the store
// writes it (with "" in the token's place); the error is the user's sentence.
inline std::expected<void, std::string> save_pairing(const std::filesystem::path& file, const Saved& saved,
                                                     platform::CredentialStore& credentials) {
  if (!store_folder_token(credentials, saved.origin, saved.device_token)) {
    return std::unexpected(std::string(kFolderAccessNotSaved));
  }
  return write_saved_without_token(file, saved);
}

}  // namespace velkor_tarvo::local_folders::testing
