#pragma once

// The capability manifest file as written: the raw records its YAML document is read into, before any
// of their values are checked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovro_driver_core/yaml_record.hpp"
#include "support/json.hpp"

namespace ovro_driver_core {

struct RawToolSet {
  std::vector<std::string> tools;
  friend bool operator==(const RawToolSet&, const RawToolSet&) = default;
};

struct RawApplicationResource {
  std::optional<std::string> bundle_id;
  std::optional<std::string> executable;
  bool launch = false;
  std::optional<std::string> windows;
  std::optional<std::string> terminate;
  friend bool operator==(const RawApplicationResource&, const RawApplicationResource&) = default;
};

struct RawExistingProfile {
  std::int64_t pid = 0;
  std::uint64_t window_id = 0;
  friend bool operator==(const RawExistingProfile&, const RawExistingProfile&) = default;
};
using RawDesktopWindow = RawExistingProfile;

struct RawBrowserProfile {
  std::string kind;
  friend bool operator==(const RawBrowserProfile&, const RawBrowserProfile&) = default;
};

struct RawBrowserResources {
  std::vector<RawExistingProfile> existing_profiles;
  std::vector<RawBrowserProfile> profiles;
  std::vector<std::string> origins;
  friend bool operator==(const RawBrowserResources&, const RawBrowserResources&) = default;
};

struct RawDesktopResources {
  std::vector<std::int64_t> applications;
  std::vector<RawDesktopWindow> windows;
  bool display = false;
  friend bool operator==(const RawDesktopResources&, const RawDesktopResources&) = default;
};

struct RawDirectoryResource {
  std::string dir;
  bool recursive = false;
  friend bool operator==(const RawDirectoryResource&, const RawDirectoryResource&) = default;
};
// A plain path, or a directory root.
using RawPathResource = std::variant<std::string, RawDirectoryResource>;

struct RawFileResources {
  std::vector<RawPathResource> read;
  std::vector<RawPathResource> write;
  friend bool operator==(const RawFileResources&, const RawFileResources&) = default;
};

struct RawProcessResources {
  std::vector<std::int64_t> terminate;
  friend bool operator==(const RawProcessResources&, const RawProcessResources&) = default;
};

struct RawConfigurationChange {
  std::string key;
  support::json::Value value;
  friend bool operator==(const RawConfigurationChange& a, const RawConfigurationChange& b) {
    return a.key == b.key && support::json::typed_equal(a.value, b.value);
  }
};

struct RawDriverConfigurationResources {
  std::vector<RawConfigurationChange> changes;
  friend bool operator==(const RawDriverConfigurationResources&,
                         const RawDriverConfigurationResources&) = default;
};

struct RawComputerHistoryResources {
  std::vector<std::string> operations;
  friend bool operator==(const RawComputerHistoryResources&, const RawComputerHistoryResources&) = default;
};

struct RawResources {
  std::vector<RawApplicationResource> apps;
  RawBrowserResources browser;
  RawDesktopResources desktop;
  RawFileResources files;
  RawProcessResources processes;
  RawDriverConfigurationResources driver_configuration;
  RawComputerHistoryResources computer_history;
  friend bool operator==(const RawResources&, const RawResources&) = default;
};

struct RawManifest {
  std::uint32_t version = 0;
  std::optional<std::string> mode;
  std::optional<std::string> expires_after;
  std::optional<std::string> idle_timeout;
  RawResources resources;
  RawToolSet allow;
  RawToolSet deny;
  std::optional<RawToolSet> ask;
  friend bool operator==(const RawManifest&, const RawManifest&) = default;
};

// Reads the whole file content. The error is the first failure, with its position.
yaml::Read<RawManifest> parse_raw_manifest_yaml(std::string_view bytes);

}  // namespace ovro_driver_core
