#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/assets.hpp"
#include "platform/window.hpp"
#include "shell/acl.hpp"
#include "support/json.hpp"

namespace velkor_tarvo::shell {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

// "0.1.21": three decimal numbers without leading zeros; throws std::invalid_argument otherwise.
SemanticVersion parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string description;
  std::string package_name;
};

using Icon = platform::WindowIcon;

// One window of the configuration: its keys in order, unset keys as null.
using WindowRecord = std::vector<std::pair<std::string, support::json::Value>>;

struct Configuration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowRecord> windows;
  std::string content_security_policy;
  std::string front_end_folder;
  support::json::Value updater;  // the "updater" service section
};

// The generated application context, built once at start-up and never changed.
struct AppContext {
  Configuration configuration;
  std::shared_ptr<const platform::AssetSource> assets;
  Icon default_window_icon;
  PackageInfo package;
  AccessControl access_control;
};

inline constexpr std::string_view kBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion,MediaRouter,"
    "OptimizationHints,AutofillServerCommunication --disable-background-networking "
    "--disable-component-update "
    "--disable-sync --no-pings";

// Throws on a fault of the built-in data; start-up then ends with its failure code.
AppContext build_app_context(std::shared_ptr<const platform::AssetSource> assets);

// The window the framework creates from a record.
platform::WindowConfig to_window_config(const WindowRecord& record);

}  // namespace velkor_tarvo::shell
