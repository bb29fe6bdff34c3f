#pragma once

// The folder device token lives in the credential store beside the company access key, never in
// "local-folders.json". Every call here is blocking keyring and file work: run it on the blocking pool,
// outside the store lock.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "local_folders/saved_file.hpp"
#include "platform/credential_store.hpp"
#include "support/secret_string.hpp"

namespace velkor_tarvo::local_folders {

inline constexpr std::string_view kFolderTokenTargetPrefix = "Velkor/Brantor/folders/";
inline constexpr std::string_view kFolderTokenLabel = "Velkor brantor folder access";

// "Velkor/Brantor/folders/" and the lowercase hex SHA-256 of the console origin.
std::string folder_token_target(std::string_view origin);

// The saved pairing of `origin` with its token from the credential store. A file that still holds a
// token has it moved to the credential store and is rewritten without it. None when there is no
// pairing for the origin or its token cannot be had (no Secret Service: no folder sharing).
std::optional<Saved> load_saved_pairing(const std::filesystem::path& file, std::string_view origin,
                                        platform::CredentialStore& credentials);

// Stores a pairing's device token under the target of its console origin.
bool store_folder_token(platform::CredentialStore& credentials, std::string_view origin,
                        const support::SecretString& token);

// Writes the pairing with "" in place of its token (the token goes to the credential store alone).
std::expected<void, std::string> write_saved_without_token(
    const std::filesystem::path& file, const Saved& saved, const support::files::WriteLease::Hold* held = nullptr);

}  // namespace velkor_tarvo::local_folders
