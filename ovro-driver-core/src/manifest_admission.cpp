#include <algorithm>

#include "json_members.hpp"
#include "ovro_driver_contract/tool_table.hpp"
#include "ovro_driver_core/manifest.hpp"

namespace ovro_driver_core {

namespace {

using Json = support::json::Value;

constexpr std::string_view kExpired = "capability manifest expired";
constexpr std::string_view kIdle = "capability manifest idle timeout exceeded";
constexpr std::string_view kLiveOriginOutside = "the live browser origin is outside the capability manifest";

const Json* member(const Json& object, std::string_view key) {
  return json_members::member(&object, key);
}

const Json* pointer(const Json& value, std::string_view outer, std::string_view inner) {
  return json_members::member(member(value, outer), inner);
}

using json_members::string_of;

// A pid: any integer that fits 64 signed bits.
std::optional<std::int64_t> pid_of(const Json* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(INT64_MAX) ? std::optional(static_cast<std::int64_t>(n))
                                                      : std::nullopt;
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

// A window id: any integer from zero to 2^64 - 1.
std::optional<std::uint64_t> window_id_of(const Json* value) {
  return json_members::count_of(value);
}

// The attested executable: the first of the three places that is present decides.
const std::string* attested_executable(const Json& scope) {
  if (const Json* fingerprint = pointer(scope, "fingerprint", "executable")) {
    return string_of(fingerprint);
  }
  if (const Json* executable = member(scope, "executable")) {
    return string_of(executable);
  }
  return string_of(member(scope, "launch_path"));
}

bool application_identity_matches(const LoadedCapabilityManifest& manifest, const Json& scope,
                                  bool windows_only) {
  const std::string* bundle = string_of(member(scope, "bundle_id"));
  const std::string* executable = attested_executable(scope);
  return std::any_of(manifest.applications.begin(), manifest.applications.end(),
                     [&](const ApplicationIdentity& a) {
                       if (windows_only && a.windows_scope != "all") {
                         return false;
                       }
                       return (bundle != nullptr && a.bundle_id == *bundle) ||
                              (executable != nullptr && a.executable == *executable);
                     });
}

bool profile_has_pid(const LoadedCapabilityManifest& manifest, std::int64_t pid) {
  auto found = manifest.browser_existing_profiles.lower_bound(PidWindow{pid, 0});
  return found != manifest.browser_existing_profiles.end() && found->first == pid;
}

std::optional<std::string> check_window_resource(const LoadedCapabilityManifest& manifest,
                                                 const Json& scope) {
  const auto pid = pid_of(member(scope, "pid"));
  if (!pid) {
    return "window resource did not attest a pid";
  }
  const auto window = window_id_of(member(scope, "window_id"));
  if (!window) {
    return "window resource did not attest a window_id";
  }
  const PidWindow pair{*pid, *window};
  if (manifest.desktop_windows.contains(pair) || manifest.browser_existing_profiles.contains(pair) ||
      application_identity_matches(manifest, scope, true)) {
    return std::nullopt;
  }
  return "desktop pid " + std::to_string(*pid) + " window " + std::to_string(*window) +
         " is outside the capability manifest";
}

std::optional<std::string> check_application_resource(const LoadedCapabilityManifest& manifest,
                                                      const Json& scope) {
  const auto pid = pid_of(member(scope, "pid"));
  if (!pid) {
    return "application resource did not attest a pid";
  }
  if (manifest.desktop_application_pids.contains(*pid) || profile_has_pid(manifest, *pid) ||
      application_identity_matches(manifest, scope, false)) {
    return std::nullopt;
  }
  return "desktop application pid " + std::to_string(*pid) + " is outside the capability manifest";
}

std::optional<std::string> check_browser_live_origin(const LoadedCapabilityManifest& manifest,
                                                     const Json& scope) {
  const std::string* origin = string_of(member(scope, "live_origin"));
  if (origin == nullptr) {
    return "browser resource did not attest a live origin";
  }
  if (manifest.browser_origins.contains(*origin)) {
    return std::nullopt;
  }
  return std::string(kLiveOriginOutside);
}

std::optional<std::string> check_process(const LoadedCapabilityManifest& manifest, const Json& scope) {
  const auto pid = pid_of(pointer(scope, "fingerprint", "pid"));
  if (!pid) {
    return "process control did not attest a pid";
  }
  const Json* owned = member(scope, "driver_owned");
  const bool driver_owned = owned != nullptr && owned->is_boolean() && owned->get<bool>();
  if (manifest.terminate_pids.contains(*pid)) {
    return std::nullopt;
  }
  const std::string* executable = string_of(pointer(scope, "fingerprint", "executable"));
  if (executable != nullptr) {
    for (const ApplicationIdentity& identity : manifest.applications) {
      if (identity.executable == *executable &&
          (identity.terminate_scope == ApplicationTerminateScope::any ||
           (identity.terminate_scope == ApplicationTerminateScope::driver_launched && driver_owned))) {
        return std::nullopt;
      }
    }
  }
  return "process pid " + std::to_string(*pid) + " is outside the capability manifest";
}

std::optional<std::string> check_exact_changes(const LoadedCapabilityManifest& manifest, const Json& scope) {
  const Json* changes = member(scope, "exact_changes");
  if (changes == nullptr || !changes->is_object()) {
    return "driver configuration did not attest exact changes";
  }
  // Objects iterate in ascending byte order of their keys.
  for (const auto& [key, value] : changes->items()) {
    const bool listed =
        std::any_of(manifest.driver_configuration_changes.begin(),
                    manifest.driver_configuration_changes.end(), [&](const ConfigurationChange& c) {
                      return c.key == key && support::json::typed_equal(c.value, value);
                    });
    if (!listed) {
      return "driver configuration change '" + key + "' is outside the capability manifest";
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_file_resource_path(const Json& scope, std::string_view key,
                                                    const FileScope& files) {
  const std::string* path = string_of(member(scope, key));
  if (path == nullptr) {
    return "file resource did not attest " + std::string(key);
  }
  if (file_scope_admits_path(files, *path)) {
    return std::nullopt;
  }
  return "the exact path is outside the capability manifest";
}

std::optional<std::string> check_upload(const LoadedCapabilityManifest& manifest, const Json& scope) {
  const Json* paths = member(scope, "canonical_paths");
  const bool admitted =
      paths != nullptr && paths->is_array() && !paths->empty() &&
      std::all_of(paths->begin(), paths->end(), [&](const Json& item) {
        return item.is_string() &&
               file_scope_admits_path(manifest.files_read, item.get_ref<const std::string&>());
      });
  if (admitted) {
    return std::nullopt;
  }
  return "one or more upload paths are outside the capability manifest";
}

std::optional<std::string> check_file_transfer(const LoadedCapabilityManifest& manifest,
                                               std::string_view kind, const Json& scope) {
  if (kind == "browser_upload") {
    return check_upload(manifest, scope);
  }
  if (kind == "trajectory_replay") {
    return check_file_resource_path(scope, "canonical_source_directory", manifest.files_read);
  }
  if (kind == "browser_download") {
    return check_file_resource_path(scope, "canonical_destination_root", manifest.files_write);
  }
  if (kind == "screenshot_output") {
    return check_file_resource_path(scope, "canonical_output_path", manifest.files_write);
  }
  if (kind == "recording_output" || kind == "recording_finalize") {
    return check_file_resource_path(scope, "canonical_output_directory", manifest.files_write);
  }
  if (kind == "dependency_install") {
    return std::nullopt;
  }
  return "file resource kind '" + std::string(kind) + "' is outside the capability manifest";
}

std::optional<std::string> display_check(const LoadedCapabilityManifest& manifest, std::string_view refusal) {
  return manifest.desktop_display ? std::nullopt : std::optional<std::string>(refusal);
}

// Splits an attested absolute path into components; nullopt when any component is empty, "." or
// "..", so a path that only looks like it lies below a root is never compared with one.
std::optional<std::vector<std::string_view>> plain_components(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return std::nullopt;
  }
  std::vector<std::string_view> out;
  if (path.size() == 1) {
    return out;
  }
  std::size_t i = 1;
  for (;;) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (part.empty() || part == "." || part == "..") {
      return std::nullopt;
    }
    out.push_back(part);
    if (end == path.size()) {
      return out;
    }
    i = end + 1;
  }
}

}  // namespace

bool file_scope_admits_path(const FileScope& scope, std::string_view path) {
  if (scope.exact_paths.contains(path)) {
    return true;
  }
  if (scope.directory_roots.empty()) {
    return false;
  }
  const auto parts = plain_components(path);
  if (!parts) {
    return false;
  }
  for (const DirectoryRoot& root : scope.directory_roots) {
    const auto root_parts = plain_components(root.path);
    if (!root_parts || root_parts->size() > parts->size() ||
        !std::equal(root_parts->begin(), root_parts->end(), parts->begin())) {
      continue;
    }
    const std::size_t below = parts->size() - root_parts->size();
    if (below == 0 || root.recursive || below == 1) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> LoadedCapabilityManifest::check_lifetime() const {
  if (expires_at_unix_ms) {
    if (auto now = clock_->unix_millis(); now && *now > *expires_at_unix_ms) {
      return std::string(kExpired);
    }
  }
  if (!idle_timeout) {
    return std::nullopt;
  }
  if (idle_expired_.load()) {
    return std::string(kIdle);
  }
  std::lock_guard lock(activity_mutex_);
  const auto elapsed =
      std::max(clock_->monotonic() - last_activity_, std::chrono::steady_clock::duration::zero());
  if (elapsed > *idle_timeout) {
    idle_expired_.store(true);
    return std::string(kIdle);
  }
  return std::nullopt;
}

std::optional<std::string> LoadedCapabilityManifest::touch_activity() {
  if (auto refusal = check_lifetime()) {
    return refusal;
  }
  if (!idle_timeout) {
    return std::nullopt;
  }
  const auto now = clock_->monotonic();
  std::lock_guard lock(activity_mutex_);
  const auto elapsed = std::max(now - last_activity_, std::chrono::steady_clock::duration::zero());
  if (elapsed > *idle_timeout) {
    idle_expired_.store(true);
    return std::string(kIdle);
  }
  last_activity_ = now;
  return std::nullopt;
}

ToolSetMembership LoadedCapabilityManifest::tool_set_contains(std::string_view tool) const {
  tool = ovro_driver_contract::current_tool_name(tool);
  if (deny_tools.contains(tool)) {
    return ToolSetMembership::denied;
  }
  if (allow_tools.contains(tool)) {
    return ToolSetMembership::allowed;
  }
  return ToolSetMembership::none;
}

std::optional<std::string> LoadedCapabilityManifest::bounded_browser_resource_from_args(
    std::string_view tool, const support::json::Value& arguments) const {
  const auto resource = ovro_driver_contract::tool_resource(tool);
  if (resource == ovro_driver_contract::ToolResource::browser_navigation) {
    const std::string* url = string_of(member(arguments, "url"));
    if (url == nullptr) {
      return "bounded browser navigation requires url";
    }
    auto origin = canonical_browser_origin(*url);
    if (!origin) {
      return origin.error();
    }
    if (browser_origins.contains(*origin)) {
      return std::nullopt;
    }
    return std::string(kLiveOriginOutside);
  }
  if (resource == ovro_driver_contract::ToolResource::browser_profile) {
    const std::string* kind = string_of(pointer(arguments, "strategy", "kind"));
    if (kind == nullptr || *kind != "existing_profile") {
      return std::nullopt;
    }
    const auto pid = pid_of(member(arguments, "pid"));
    if (!pid) {
      return "bounded existing-profile access requires pid";
    }
    const auto window = window_id_of(member(arguments, "window_id"));
    if (!window) {
      return "bounded existing-profile access requires window_id";
    }
    if (browser_existing_profile_kind || browser_existing_profiles.contains(PidWindow{*pid, *window})) {
      return std::nullopt;
    }
    return "browser pid " + std::to_string(*pid) + " window " + std::to_string(*window) +
           " is outside the capability manifest";
  }
  return std::nullopt;
}

std::optional<std::string> LoadedCapabilityManifest::admits_protected_resource(
    std::string_view class_name, const support::json::Value& scope) const {
  const std::string* kind_text = string_of(member(scope, "kind"));
  if (kind_text == nullptr) {
    return std::string(class_name) + " did not attest a resource kind";
  }
  const std::string_view kind = *kind_text;
  if (class_name == "desktop_input") {
    if (kind == "window_input") {
      return check_window_resource(*this, scope);
    }
    if (kind == "display_input") {
      return display_check(*this, "desktop-wide input is outside the capability manifest");
    }
    if (kind == "application_input") {
      return check_application_resource(*this, scope);
    }
  } else if (class_name == "private_observation") {
    if (kind == "window") {
      return check_window_resource(*this, scope);
    }
    if (kind == "display") {
      return display_check(*this, "desktop display observation is outside the capability manifest");
    }
    if (kind == "application") {
      return check_application_resource(*this, scope);
    }
    if (kind == "browser_target" || kind == "authenticated_browser_tab") {
      return check_browser_live_origin(*this, scope);
    }
    if (kind == "session_capture_scope") {
      return display_check(*this, "desktop capture escalation is outside the capability manifest");
    }
    if (kind == "session_trajectory_recording") {
      return std::nullopt;
    }
  } else if (class_name == "browser_bound_input" || class_name == "browser_consequential_action") {
    return check_browser_live_origin(*this, scope);
  } else if (class_name == "process_control") {
    return check_process(*this, scope);
  } else if (class_name == "computer_history") {
    if (kind == "computer_history") {
      const std::string* operation = string_of(member(scope, "operation"));
      if (operation == nullptr) {
        return "computer history did not attest an operation";
      }
      if (computer_history_operations.contains(*operation)) {
        return std::nullopt;
      }
      return "computer history operation '" + *operation + "' is outside the capability manifest";
    }
  } else if (class_name == "driver_configuration") {
    return check_exact_changes(*this, scope);
  } else if (class_name == "file_transfer_and_output") {
    return check_file_transfer(*this, kind, scope);
  }
  return std::string(class_name) + " resource kind '" + std::string(kind) +
         "' is outside the capability manifest";
}

}  // namespace ovro_driver_core
