#pragma once

// Validation of a manifest's resource entries, shared by the loader.

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_core/manifest.hpp"
#include "ovro_driver_core/manifest_raw.hpp"

namespace ovro_driver_core::manifest_detail {

// Unicode white space removed from both ends.
std::string_view trim(std::string_view text);

std::expected<std::set<std::int64_t>, std::string> validate_pid_list(std::string_view label,
                                                                     const std::vector<std::int64_t>& pids);
std::expected<std::vector<ApplicationIdentity>, std::string> validate_application_resources(
    const std::vector<RawApplicationResource>& apps);
std::expected<FileScope, std::string> validate_file_resources(std::string_view label,
                                                              const std::vector<RawPathResource>& entries,
                                                              std::uint32_t version);
std::expected<std::string, std::string> validate_manifest_path(std::string_view label, std::string_view raw);

}  // namespace ovro_driver_core::manifest_detail
