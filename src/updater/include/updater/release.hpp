#pragma once

// The release trust rules: the minisign checks under the built-in key, the canonical form the manifest
// is signed over, the strict manifest and package-address rules, the version order and the final check
// of a downloaded package. Pure functions: a result or an UpdateError code, never a detail.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/url.hpp"
#include "updater/state.hpp"

namespace velkor_tarvo::updater {

inline constexpr std::string_view kReleaseTarget = "linux-x86_64-appimage";
inline constexpr std::string_view kManifestPath = "/downloads/updates/latest.json";
inline constexpr std::uint64_t kMaxPackageLength = 268'435'456;
inline constexpr std::size_t kMaxCanonicalManifest = 16'384;
inline constexpr std::size_t kMaxSignatureText = 2'048;

using Verified = std::expected<void, UpdateError>;

// "https://" + host + "/downloads/updates/latest.json".
std::string release_manifest_address(std::string_view host);

// Decodes standard Base64 of a UTF-8 minisign file: any failure is "trust_unconfigured" for the key,
// "signature" for the signature; then checks the data (legacy or prehashed) and the trusted comment.
Verified verify_minisign(std::span<const std::uint8_t> data, std::string_view signature,
                         std::string_view key);

// The compact text without "manifest_signature", keys in byte order at every depth.
std::expected<std::string, UpdateError> canonical_manifest(const support::json::Value& manifest);
Verified verify_manifest_signature(const support::json::Value& manifest, std::string_view key);

// Exactly `length` characters, each 0-9 or a-f.
bool is_lower_hex(std::string_view text, std::size_t length);
bool is_known_platform_key(std::string_view key);
bool is_release_file_name(std::string_view name);

// The manifest and its entry for `target`, against the release the check reports.
std::expected<ExpectedPackage, UpdateError> validate_release_manifest(
    const support::json::Value& manifest, std::string_view target, std::string_view version,
    const support::url::Url& package_address, std::string_view package_signature,
    std::string_view manifest_host);

// The served manifest body read once: the release it offers for `target`, with the parse kept whole
// for the signature and rule checks. A body that is not JSON, repeats a key, or lacks the entry's
// "url" (a URL) and "signature" or the "version" is a failed check ("network").
std::expected<UpdateRecord, UpdateError> read_update_manifest(std::string_view body, std::string_view target,
                                                              std::string current_version);

// SemVer 2.0 order with build metadata as the last key; false when either text does not parse.
bool is_newer_version(std::string_view current, std::string_view candidate);

Verified verify_update_package(std::span<const std::uint8_t> package, const ExpectedPackage& expected,
                               std::string_view package_signature, std::string_view key);

}  // namespace velkor_tarvo::updater
