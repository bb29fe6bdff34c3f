#include <charconv>

#include "manifest_resources.hpp"
#include "ovro_driver_contract/tool_table.hpp"
#include "ovro_driver_core/call_gate.hpp"
#include "ovro_driver_core/manifest.hpp"
#include "ovro_driver_core/manifest_raw.hpp"
#include "regular_file.hpp"
#include "support/crypto.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_core {

namespace {

using manifest_detail::trim;
using ToolNames = std::set<std::string, std::less<>>;

class SystemManifestClock final : public ManifestClock {
 public:
  std::optional<std::uint64_t> unix_millis() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    if (millis < 0) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(millis);
  }
  std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::now();
  }
};

bool is_known_tool(std::string_view name) {
  return tool_risk_class_by_name(name).risk_class != ToolRiskClass::unclassified;
}

std::expected<ToolNames, std::string> parse_manifest_tool_set(std::string_view set_name,
                                                              const std::vector<std::string>& entries) {
  ToolNames out;
  for (const std::string& entry : entries) {
    std::string_view name = trim(entry);
    name = ovro_driver_contract::current_tool_name(name);
    if (name.empty() || !is_known_tool(name)) {
      return std::unexpected("capability manifest " + std::string(set_name) +
                             ".tools contains unknown or unreviewed tool '" + entry + "'");
    }
    if (!out.emplace(name).second) {
      return std::unexpected("capability manifest " + std::string(set_name) + ".tools repeats '" +
                             std::string(name) + "'");
    }
  }
  return out;
}

std::string overlap(std::string_view name) {
  return "capability manifest tool '" + std::string(name) + "' appears in more than one decision set";
}

// Tool sets, in the order allow, deny, ask; ask tools join the deny set.
std::expected<void, std::string> build_tool_sets(const RawManifest& raw, LoadedCapabilityManifest& out) {
  auto allow = parse_manifest_tool_set("allow", raw.allow.tools);
  if (!allow) {
    return std::unexpected(allow.error());
  }
  auto deny = parse_manifest_tool_set("deny", raw.deny.tools);
  if (!deny) {
    return std::unexpected(deny.error());
  }
  ToolNames ask;
  if (raw.version == 3) {
    if (raw.ask) {
      return std::unexpected("capability manifest version 3 does not support ask.tools");
    }
  } else {
    auto parsed = parse_manifest_tool_set("ask", raw.ask ? raw.ask->tools : std::vector<std::string>{});
    if (!parsed) {
      return std::unexpected(parsed.error());
    }
    ask = std::move(*parsed);
  }
  for (const std::string& name : ask) {
    if (!deny->insert(name).second) {
      return std::unexpected(overlap(name));
    }
  }
  if (allow->empty()) {
    return std::unexpected("capability manifest allow.tools must not be empty");
  }
  for (const std::string& name : *allow) {
    if (deny->contains(name)) {
      return std::unexpected(overlap(name));
    }
  }
  out.allow_tools = std::move(*allow);
  out.deny_tools = std::move(*deny);
  return {};
}

std::expected<std::set<PidWindow>, std::string> validate_pairs(const std::vector<RawExistingProfile>& pairs,
                                                               std::string_view label) {
  std::set<PidWindow> out;
  for (const RawExistingProfile& pair : pairs) {
    if (pair.pid < 1 || pair.window_id == 0) {
      return std::unexpected(std::string(label) + " entries require positive pid and window_id");
    }
    if (!out.emplace(pair.pid, pair.window_id).second) {
      return std::unexpected(std::string(label) + " repeats pid " + std::to_string(pair.pid) + " window " +
                             std::to_string(pair.window_id));
    }
  }
  return out;
}

std::expected<void, std::string> validate_browser(const RawManifest& raw, LoadedCapabilityManifest& out) {
  auto profiles = validate_pairs(raw.resources.browser.existing_profiles, "browser existing_profiles");
  if (!profiles) {
    return std::unexpected(profiles.error());
  }
  out.browser_existing_profiles = std::move(*profiles);
  if (raw.version == 1 && !raw.resources.browser.profiles.empty()) {
    return std::unexpected("browser profiles require capability manifest version 2 or later");
  }
  for (const RawBrowserProfile& profile : raw.resources.browser.profiles) {
    const std::string_view kind = trim(profile.kind);
    if (kind == "existing_profile") {
      out.browser_existing_profile_kind = true;
    } else if (kind != "isolated" && kind != "isolated_new") {
      return std::unexpected("unsupported browser profile kind '" + std::string(kind) +
                             "'; expected isolated or existing_profile");
    }
  }
  for (const std::string& entry : raw.resources.browser.origins) {
    auto origin = canonical_browser_origin(entry);
    if (!origin) {
      return std::unexpected(origin.error());
    }
    std::string_view written = trim(entry);
    while (!written.empty() && written.back() == '/') {
      written.remove_suffix(1);
    }
    if (written != *origin) {
      return std::unexpected("browser origin '" + entry +
                             "' must be an exact canonical origin without a path");
    }
    if (!out.browser_origins.insert(*origin).second) {
      return std::unexpected("browser origins repeats '" + *origin + "'");
    }
  }
  return {};
}

std::expected<void, std::string> validate_resources(const RawManifest& raw, LoadedCapabilityManifest& out) {
  using namespace manifest_detail;
  const RawResources& r = raw.resources;
  if (auto browser = validate_browser(raw, out); !browser) {
    return browser;
  }
  auto applications = validate_pid_list("desktop applications", r.desktop.applications);
  if (!applications) {
    return std::unexpected(applications.error());
  }
  out.desktop_application_pids = std::move(*applications);
  if (raw.version == 1 && !r.apps.empty()) {
    return std::unexpected("application identity resources require capability manifest version 2 or later");
  }
  auto apps = validate_application_resources(r.apps);
  if (!apps) {
    return std::unexpected(apps.error());
  }
  out.applications = std::move(*apps);
  auto windows = validate_pairs(r.desktop.windows, "desktop windows");
  if (!windows) {
    return std::unexpected(windows.error());
  }
  out.desktop_windows = std::move(*windows);
  auto read = validate_file_resources("files.read", r.files.read, raw.version);
  if (!read) {
    return std::unexpected(read.error());
  }
  out.files_read = std::move(*read);
  auto write = validate_file_resources("files.write", r.files.write, raw.version);
  if (!write) {
    return std::unexpected(write.error());
  }
  out.files_write = std::move(*write);
  auto terminate = validate_pid_list("processes.terminate", r.processes.terminate);
  if (!terminate) {
    return std::unexpected(terminate.error());
  }
  out.terminate_pids = std::move(*terminate);
  for (const RawConfigurationChange& change : r.driver_configuration.changes) {
    const std::string_view key = trim(change.key);
    if (key.empty() || key == "capture_scope") {
      return std::unexpected("driver_configuration changes require a non-retired config key");
    }
    for (const ConfigurationChange& earlier : out.driver_configuration_changes) {
      if (earlier.key == key && support::json::typed_equal(earlier.value, change.value)) {
        return std::unexpected("driver_configuration changes repeats exact change '" + std::string(key) +
                               "'");
      }
    }
    out.driver_configuration_changes.push_back(ConfigurationChange{std::string(key), change.value});
  }
  if (raw.version != 3 && !r.computer_history.operations.empty()) {
    return std::unexpected("computer_history resources require capability manifest version 3");
  }
  for (const std::string& entry : r.computer_history.operations) {
    const std::string_view operation = trim(entry);
    if (operation != "status" && operation != "query") {
      return std::unexpected("unsupported computer_history operation '" + std::string(operation) +
                             "'; expected status or query");
    }
    if (!out.computer_history_operations.emplace(operation).second) {
      return std::unexpected("computer_history operations repeats '" + std::string(operation) + "'");
    }
  }
  out.desktop_display = r.desktop.display;
  return {};
}

std::string identity_of(std::uint32_t version, std::string_view bytes) {
  const std::string label = version == 3 ? "ovro-driver-capability-manifest" : "ovro-driver-session-policy";
  support::crypto::Sha256 hash;
  hash.update(label + "-v" + std::to_string(version));
  hash.update(std::string_view("\0", 1));
  hash.update(bytes);
  const support::crypto::Digest digest = hash.finish();
  return support::crypto::to_hex(digest);
}

std::string read_error_text(const std::error_code& error) {
  if (error == std::errc::invalid_argument) {
    return "not a regular file";
  }
  return error.message();
}

}  // namespace

std::shared_ptr<const ManifestClock> system_manifest_clock() {
  static const auto clock = std::make_shared<const SystemManifestClock>();
  return clock;
}

std::expected<std::uint64_t, std::string> parse_manifest_duration(std::string_view text) {
  const std::string invalid = "invalid duration '" + std::string(text) + "'; use forms such as 30m or 8h";
  const std::string_view trimmed = trim(text);
  auto scalars = support::unicode::count_scalars(trimmed);
  if (!scalars || *scalars < 2) {
    return std::unexpected(invalid);
  }
  std::size_t unit_start = trimmed.size() - 1;
  while (unit_start > 0 && (static_cast<unsigned char>(trimmed[unit_start]) & 0xC0) == 0x80) {
    --unit_start;
  }
  std::string_view number = trimmed.substr(0, unit_start);
  const std::string_view unit = trimmed.substr(unit_start);
  if (!number.empty() && number.front() == '+') {
    number.remove_prefix(1);
  }
  std::uint64_t value = 0;
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected(invalid);
  }
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) {
    return std::unexpected(invalid);
  }
  std::uint64_t factor = 0;
  if (unit == "s") {
    factor = 1;
  } else if (unit == "m") {
    factor = 60;
  } else if (unit == "h") {
    factor = 3600;
  } else {
    return std::unexpected("invalid duration unit in '" + std::string(text) + "'; expected s, m, or h");
  }
  std::uint64_t seconds = 0;
  if (__builtin_mul_overflow(value, factor, &seconds)) {
    seconds = UINT64_MAX;
  }
  return seconds;
}

LoadedCapabilityManifest::LoadedCapabilityManifest(std::shared_ptr<const ManifestClock> clock)
    : clock_(std::move(clock)), last_activity_(clock_->monotonic()) {}

std::expected<std::shared_ptr<LoadedCapabilityManifest>, std::string> load_capability_manifest(
    std::string_view path, std::shared_ptr<const ManifestClock> clock) {
  const std::string path_text(path);
  auto bytes = read_regular_file(path_text, kMaxManifestBytes);
  if (!bytes) {
    return std::unexpected("failed to read capability manifest " + path_text + ": " +
                           read_error_text(bytes.error()));
  }
  if (bytes->empty()) {
    return std::unexpected("capability manifest " + path_text + " is empty");
  }
  auto raw = parse_raw_manifest_yaml(*bytes);
  if (!raw) {
    return std::unexpected("failed to parse capability manifest " + path_text + ": " +
                           raw.error().to_string());
  }
  if (raw->version < 1 || raw->version > 3) {
    return std::unexpected("unsupported capability manifest version " + std::to_string(raw->version) +
                           "; expected 1, 2, or 3");
  }
  if (raw->version == 3) {
    if (raw->mode) {
      return std::unexpected("capability manifest version 3 must not declare mode");
    }
  } else {
    if (!raw->mode || (*raw->mode != "bounded" && *raw->mode != "autonomous")) {
      return std::unexpected("legacy capability manifest mode must be bounded");
    }
    if (!raw->expires_after || !raw->idle_timeout) {
      return std::unexpected("legacy capability manifests require expires_after and idle_timeout");
    }
  }
  std::optional<std::uint64_t> expires_after;
  std::optional<std::uint64_t> idle_timeout;
  if (raw->expires_after) {
    auto parsed = parse_manifest_duration(*raw->expires_after);
    if (!parsed) {
      return std::unexpected(parsed.error());
    }
    expires_after = *parsed;
  }
  if (raw->idle_timeout) {
    auto parsed = parse_manifest_duration(*raw->idle_timeout);
    if (!parsed) {
      return std::unexpected(parsed.error());
    }
    idle_timeout = *parsed;
  }
  if (expires_after && (*expires_after == 0 || *expires_after > 86400)) {
    return std::unexpected("expires_after must be greater than zero and no more than 24h");
  }
  if (idle_timeout && (*idle_timeout == 0 || (expires_after && *idle_timeout > *expires_after))) {
    return std::unexpected(
        "idle_timeout must be greater than zero and no more than expires_after when both are declared");
  }
  auto manifest = std::make_shared<LoadedCapabilityManifest>(clock);
  manifest->version = raw->version;
  if (auto sets = build_tool_sets(*raw, *manifest); !sets) {
    return std::unexpected(sets.error());
  }
  if (auto resources = validate_resources(*raw, *manifest); !resources) {
    return std::unexpected(resources.error());
  }
  if (!manifest->browser_origins.empty()) {
    for (std::string_view tool : ovro_driver_contract::kOriginBypassTools) {
      if (manifest->allow_tools.contains(tool)) {
        return std::unexpected("origin-scoped capability manifests cannot allow '" + std::string(tool) +
                               "' because it bypasses the typed browser origin adapter");
      }
    }
  }
  manifest->identity = identity_of(raw->version, *bytes);
  if (expires_after) {
    manifest->expires_at_unix_ms = clock->unix_millis().value_or(0) + *expires_after * 1000;
  }
  if (idle_timeout) {
    manifest->idle_timeout = std::chrono::seconds(*idle_timeout);
  }
  return manifest;
}

}  // namespace ovro_driver_core
