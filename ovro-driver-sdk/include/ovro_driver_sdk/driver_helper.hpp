#pragma once

// Proves that the driver executable beside the app is the one the app was built with: an ordinary
// file with one name, owned by root or this user and writable by no one else, of the pinned size and
// SHA-256 digest, with a detached minisign signature by the pinned key. All checks run on one open
// descriptor, which is kept, so that exactly the checked file is what gets launched.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "support/files.hpp"

namespace ovro_driver_sdk {

// The build pins these for the driver executable it ships.
struct DriverHelperPins {
  std::uint64_t size = 0;
  std::string sha256;      // 64 lowercase hexadecimal digits
  std::string public_key;  // minisign public key, base64
};

// The values this build was made with (a generated file).
const DriverHelperPins& pinned_driver_helper();

inline constexpr const char* kDriverHelperFolder = "desktop";
inline constexpr const char* kDriverHelperName = "ovro-driver";
inline constexpr const char* kDriverSignatureName = "ovro-driver.minisig";

struct VerifiedDriverHelper {
  std::filesystem::path path;
  // The descriptor every check used; it is what the launch executes.
  support::files::UniqueFd file;
};

// <resource folder>/desktop/ovro-driver, opened and verified; nothing on any refusal.
std::optional<VerifiedDriverHelper> locate_verified_driver_helper(
    const std::filesystem::path& resource_folder, const DriverHelperPins& pins = pinned_driver_helper());

// Opens for reading without following a link at the last component and without waiting on a named
// pipe; not inherited by children.
std::expected<support::files::UniqueFd, std::error_code> open_no_reparse(const std::filesystem::path& path);

// Identity, size, digest and signature, in that order, through the borrowed descriptor.
bool verify_driver_helper_file(int fd, const std::filesystem::path& path,
                               const DriverHelperPins& pins = pinned_driver_helper());

}  // namespace ovro_driver_sdk
