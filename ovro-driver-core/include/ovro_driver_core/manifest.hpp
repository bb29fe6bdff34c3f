#pragma once

// The validated capability manifest: what one trusted session may call and touch, and for how long.
// Loaded once from its YAML file, then immutable apart from its shared idle clock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovro_driver_core/admission_interfaces.hpp"
#include "support/json.hpp"

namespace ovro_driver_core {

// Files larger than this are refused unread (manifests and policies are a few kilobytes).
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

class ManifestClock {
 public:
  virtual ~ManifestClock() = default;
  // Whole milliseconds since the Unix epoch; nullopt while the clock reads before it.
  virtual std::optional<std::uint64_t> unix_millis() const = 0;
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

std::shared_ptr<const ManifestClock> system_manifest_clock();

struct DirectoryRoot {
  std::string path;
  bool recursive = false;
  friend bool operator==(const DirectoryRoot&, const DirectoryRoot&) = default;
};

struct FileScope {
  std::set<std::string, std::less<>> exact_paths;
  std::vector<DirectoryRoot> directory_roots;
};

enum class ApplicationTerminateScope : std::uint8_t { deny, driver_launched, any };

struct ApplicationIdentity {
  std::optional<std::string> bundle_id;
  std::optional<std::string> executable;  // resolved
  bool launch = false;
  std::string windows_scope = "all";
  ApplicationTerminateScope terminate_scope = ApplicationTerminateScope::deny;
};

struct ConfigurationChange {
  std::string key;
  support::json::Value value;
};

using PidWindow = std::pair<std::int64_t, std::uint64_t>;

class LoadedCapabilityManifest final : public CapabilityManifest {
 public:
  LoadedCapabilityManifest(std::shared_ptr<const ManifestClock> clock);

  std::uint32_t version = 0;
  std::string identity;
  std::optional<std::uint64_t> expires_at_unix_ms;
  std::optional<std::chrono::seconds> idle_timeout;
  std::set<std::string, std::less<>> allow_tools;
  std::set<std::string, std::less<>> deny_tools;
  std::set<PidWindow> browser_existing_profiles;
  bool browser_existing_profile_kind = false;
  std::set<std::string, std::less<>> browser_origins;
  bool desktop_display = false;
  std::set<std::int64_t> desktop_application_pids;
  std::set<PidWindow> desktop_windows;
  FileScope files_read;
  FileScope files_write;
  std::set<std::int64_t> terminate_pids;
  std::vector<ApplicationIdentity> applications;
  std::vector<ConfigurationChange> driver_configuration_changes;
  std::set<std::string, std::less<>> computer_history_operations;

  bool has_expires_after() const override { return expires_at_unix_ms.has_value(); }
  bool has_idle_timeout() const override { return idle_timeout.has_value(); }
  // Expiry, then the idle timeout; never moves the idle clock.
  std::optional<std::string> check_lifetime() const override;
  // The lifetime check, then restarts the idle clock.
  std::optional<std::string> touch_activity() override;
  ToolSetMembership tool_set_contains(std::string_view tool) const override;
  std::optional<std::string> admits_protected_resource(std::string_view class_name,
                                                       const support::json::Value& scope) const override;
  std::optional<std::string> bounded_browser_resource_from_args(
      std::string_view tool, const support::json::Value& arguments) const override;

  bool idle_expired() const { return idle_expired_.load(); }

 private:
  std::shared_ptr<const ManifestClock> clock_;
  mutable std::mutex activity_mutex_;
  mutable std::chrono::steady_clock::time_point last_activity_;
  mutable std::atomic<bool> idle_expired_{false};
};

// Reads and validates the manifest at `path`. The error is one message, without the caller's
// "invalid capability manifest: " prefix.
std::expected<std::shared_ptr<LoadedCapabilityManifest>, std::string> load_capability_manifest(
    std::string_view path, std::shared_ptr<const ManifestClock> clock = system_manifest_clock());

// Whole seconds of "30m", "8h", "+45s" (blanks around allowed).
std::expected<std::uint64_t, std::string> parse_manifest_duration(std::string_view text);

// "about:blank" or scheme://host[:port] of an http(s) URL; the port only when it is not the default.
std::expected<std::string, std::string> canonical_browser_origin(std::string_view text);

// The resolved absolute path of `path` (which must be absolute): links followed as far as the path
// exists, the missing trailing names appended. The error is a bare reason.
std::expected<std::string, std::string> resolve_path_safely(std::string_view path);

bool file_scope_admits_path(const FileScope& scope, std::string_view path);

}  // namespace ovro_driver_core
