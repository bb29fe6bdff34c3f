#include "ovro_driver_sdk/embedded_options.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "ovro_driver_sdk/pipe_protocol.hpp"
#include "support/socket.hpp"
#include "support/unicode.hpp"
#include "text.hpp"

namespace ovro_driver_sdk {
namespace {

constexpr std::array<std::string_view, 28> kPassthroughNames = {
    "PATH",
    "HOME",
    "USER",
    "TEMP",
    "TMP",
    "LANG",
    "SHELL",
    "TMPDIR",
    "WINDIR",
    "LOGNAME",
    "COMSPEC",
    "PATHEXT",
    "APPDATA",
    "DISPLAY",
    "SYSTEMROOT",
    "XAUTHORITY",
    "PROGRAMDATA",
    "LOCALAPPDATA",
    "WAYLAND_DISPLAY",
    "XDG_RUNTIME_DIR",
    "XDG_SESSION_TYPE",
    "DBUS_SESSION_BUS_ADDRESS",
    "OVRO_LOG",
    "OVRO_TELEMETRY_ENABLED",
    "OVRO_DRIVER_KEY_GAP_MS",
    "OVRO_DRIVER_RS_TELEMETRY_ENABLED",
    "OVRO_DRIVER_WINDOW_CHANGE_POLL_MS",
    "OVRO_DRIVER_WINDOW_CHANGE_TIMEOUT_MS",
};

constexpr std::array<std::string_view, 9> kDriverNames = {
    "OVRO_DRIVER_POLICY_FILE",
    "OVRO_DRIVER_MANAGED_POLICY_FILE",
    "OVRO_DRIVER_SESSION_POLICY_FILE",
    "OVRO_DRIVER_SESSION_POLICY_APPROVED",
    "OVRO_DRIVER_CAPABILITY_MANIFEST_FILE",
    "OVRO_DRIVER_CAPABILITY_MANIFEST_APPROVED",
    "OVRO_DRIVER_PERMISSION_MODE",
    "OVRO_DRIVER_DISABLE_UNRESTRICTED",
    "OVRO_DRIVER_DANGEROUSLY_BYPASS_APPROVALS",
};

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return out;
}

// A sanitizer build hands the sanitizers' own settings to the driver child, so the child is checked as
// its host is and reports where the host's settings say. Ordinary builds pass the allow-list alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::array<std::string_view, 4> kSanitizerNames = {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS",
                                                             "UBSAN_OPTIONS"};
#else
constexpr std::array<std::string_view, 0> kSanitizerNames = {};
#endif

using detail::blank;

bool valid_host_bundle_id(std::string_view id) {
  if (blank(id) || id.size() >= 256) {
    return false;
  }
  auto decoded = support::unicode::decode_utf8(id);
  if (!decoded) {
    return false;
  }
  return std::none_of(decoded->begin(), decoded->end(), [](char32_t c) {
    return support::unicode::is_white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  });
}

std::unexpected<InvalidEmbeddedOptions> invalid(std::string message) {
  return std::unexpected(InvalidEmbeddedOptions{std::move(message)});
}

}  // namespace

bool is_passthrough_env_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  std::string upper = ascii_upper(name);
  return upper.starts_with("LC_") ||
         std::find(kPassthroughNames.begin(), kPassthroughNames.end(), upper) != kPassthroughNames.end();
}

bool is_driver_env_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  std::string upper = ascii_upper(name);
  return std::find(kDriverNames.begin(), kDriverNames.end(), upper) != kDriverNames.end();
}

bool is_sanitizer_env_name(std::string_view name) {
  return std::find(kSanitizerNames.begin(), kSanitizerNames.end(), name) != kSanitizerNames.end();
}

std::expected<void, InvalidEmbeddedOptions> validate_socket_path(std::string_view path) {
  if (blank(path)) {
    return invalid("socket_path must not be empty");
  }
  if (!path.starts_with('/') || path.size() > support::socket::kMaxPathBytes ||
      path.find('\0') != std::string_view::npos) {
    return invalid("Linux socket_path must be an absolute path of at most 107 bytes");
  }
  return {};
}

std::expected<std::shared_ptr<EmbeddedDaemon>, InvalidEmbeddedOptions> validate_embedded_options(
    EmbeddedDaemonOptions options) {
  if (blank(options.binary_path)) {
    return invalid("binary_path must not be empty");
  }
  if (!options.binary_path.starts_with('/')) {
    return invalid("binary_path must be absolute");
  }
  if (!valid_host_bundle_id(options.host_bundle_id)) {
    return invalid("host_bundle_id must be 1-255 non-whitespace, non-control characters");
  }
  std::uint64_t startup = options.startup_timeout_ms.value_or(10'000);
  std::uint64_t shutdown = options.shutdown_timeout_ms.value_or(2'000);
  if (startup == 0 || shutdown == 0) {
    return invalid("startup and shutdown timeouts must be positive");
  }
  SessionPermissionMode mode = options.permission_mode.value_or(SessionPermissionMode::standard);
  if (options.capability_manifest_path && options.session_policy_path &&
      *options.capability_manifest_path != *options.session_policy_path) {
    return invalid("capability_manifest_path conflicts with deprecated session_policy_path");
  }
  std::optional<std::string> manifest =
      options.capability_manifest_path ? options.capability_manifest_path : options.session_policy_path;
  bool approved = options.approve_capability_manifest || options.approve_session_policy;
  if (manifest) {
    if (blank(*manifest)) {
      return invalid("capability manifest path must not be empty");
    }
    if (!approved) {
      return invalid("capability manifest path and approval acknowledgement must be supplied together");
    }
  } else if (approved) {
    return invalid("capability manifest path and approval acknowledgement must be supplied together");
  }
  switch (mode) {
    case SessionPermissionMode::standard:
      if (options.dangerously_bypass_approvals) {
        return invalid("dangerously_bypass_approvals is valid only in unrestricted mode");
      }
      break;
    case SessionPermissionMode::bounded:
      if (!manifest) {
        return invalid("bounded mode requires a capability manifest");
      }
      if (options.dangerously_bypass_approvals) {
        return invalid("bounded mode cannot bypass runtime approvals");
      }
      break;
    case SessionPermissionMode::unrestricted:
      if (!options.dangerously_bypass_approvals) {
        return invalid("unrestricted mode requires dangerously_bypass_approvals=true");
      }
      break;
  }
  for (const auto& [name, value] : options.env) {
    if (!is_passthrough_env_name(name) || name.find('=') != std::string::npos ||
        name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
      return invalid("environment variable " + name + " is not in the embedded safe allowlist");
    }
  }
  if (options.socket_path) {
    if (auto checked = validate_socket_path(*options.socket_path); !checked) {
      return std::unexpected(checked.error());
    }
  }
  auto daemon = std::make_shared<EmbeddedDaemon>();
  daemon->binary_path = std::move(options.binary_path);
  daemon->host_bundle_id = std::move(options.host_bundle_id);
  daemon->env = std::move(options.env);
  daemon->socket_path = std::move(options.socket_path);
  daemon->approved = manifest.has_value() && approved;
  daemon->capability_manifest_path = std::move(manifest);
  daemon->startup_timeout = std::chrono::milliseconds(startup);
  daemon->shutdown_timeout = std::chrono::milliseconds(shutdown);
  daemon->dangerously_bypass_approvals = options.dangerously_bypass_approvals;
  daemon->inherit_stderr = options.inherit_stderr;
  daemon->no_overlay = options.no_overlay;
  daemon->permission_mode = mode;
  return daemon;
}

std::vector<std::string> embedded_daemon_args(const EmbeddedDaemon& daemon, std::string_view pipe_path) {
  std::vector<std::string> args = {"serve",
                                   "--embedded",
                                   "--parent-liveness-stdio",
                                   "--no-permissions-gate",
                                   "--socket",
                                   std::string(pipe_path),
                                   "--host-bundle-id",
                                   daemon.host_bundle_id,
                                   "--permission-mode",
                                   std::string(to_string(daemon.permission_mode))};
  if (daemon.capability_manifest_path) {
    args.emplace_back("--capability-manifest");
    args.push_back(*daemon.capability_manifest_path);
  }
  if (daemon.approved) {
    args.emplace_back("--approve-capability-manifest");
  }
  if (daemon.dangerously_bypass_approvals) {
    args.emplace_back("--dangerously-bypass-approvals");
  }
  if (daemon.no_overlay) {
    args.emplace_back("--no-overlay");
  }
  return args;
}

EnvironmentPairs daemon_environment(const EnvironmentPairs& extra, std::span<const std::string> environment) {
  std::map<std::string, std::pair<std::string, std::string>> chosen;
  for (const auto& entry : environment) {
    auto equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) {
      continue;
    }
    std::string name = entry.substr(0, equals);
    bool driver = is_driver_env_name(name);
    if (!driver && !is_passthrough_env_name(name) && !is_sanitizer_env_name(name)) {
      continue;
    }
    std::string key = ascii_upper(name);
    chosen[key] = {driver ? key : name, entry.substr(equals + 1)};
  }
  for (const auto& [name, value] : extra) {
    if (is_passthrough_env_name(name)) {
      chosen[ascii_upper(name)] = {name, value};
    }
  }
  EnvironmentPairs out;
  out.reserve(chosen.size());
  for (auto& [key, pair] : chosen) {
    out.push_back(std::move(pair));
  }
  return out;
}

EnvironmentPairs daemon_environment(const EnvironmentPairs& extra) {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  return daemon_environment(extra, environment);
}

EnvironmentPairs embedded_daemon_environment(const EmbeddedDaemon& daemon) {
  EnvironmentPairs env = daemon_environment(daemon.env);
  env.emplace_back(std::string(kEmbeddedHostPidVariable), std::to_string(::getpid()));
  return env;
}

support::process::Command embedded_daemon_command(const EmbeddedDaemon& daemon,
                                                  const VerifiedDriverHelper& helper,
                                                  std::string_view pipe_path) {
  return embedded_daemon_command(daemon, helper.file.get(), pipe_path);
}

support::process::Command embedded_daemon_command(const EmbeddedDaemon& daemon, int exec_fd,
                                                  std::string_view pipe_path) {
  support::process::Command command;
  command.program = daemon.binary_path;
  command.exec_fd = exec_fd;
  command.argv0 = daemon.binary_path;
  command.args = embedded_daemon_args(daemon, pipe_path);
  command.env = embedded_daemon_environment(daemon);
  command.pipe_stdin = true;
  command.stderr_mode =
      daemon.inherit_stderr ? support::process::Stderr::inherit : support::process::Stderr::discard;
  return command;
}

std::expected<std::string, std::string> embedded_pipe_name(std::string_view launch_id) {
  return daemon_pipe_path("ovro-" + std::to_string(::getpid()) + "-" + std::string(launch_id.substr(0, 8)));
}

void prepare_hidden_console() {}

std::shared_ptr<EmbeddedDriverHost> embedded_driver_options(VerifiedDriverHelper helper, bool unrestricted,
                                                            std::string_view public_session,
                                                            std::uint64_t ttl_seconds) {
  if (ttl_seconds == 0 || ttl_seconds > 86'400) {
    return nullptr;
  }
  std::string binary_path = helper.path.string();
  if (!support::unicode::is_valid_utf8(binary_path)) {
    return nullptr;
  }
  static std::once_flag console_once;
  std::call_once(console_once, prepare_hidden_console);

  EmbeddedDaemonOptions options;
  options.binary_path = std::move(binary_path);
  options.host_bundle_id = std::string(kHostBundleId);
  options.env = {{"OVRO_DRIVER_RS_TELEMETRY_ENABLED", "false"}, {"OVRO_TELEMETRY_ENABLED", "false"}};
  options.dangerously_bypass_approvals = unrestricted;
  options.permission_mode =
      unrestricted ? SessionPermissionMode::unrestricted : SessionPermissionMode::standard;
  options.startup_timeout_ms = 10'000;
  options.shutdown_timeout_ms = 2'000;
  auto daemon = validate_embedded_options(std::move(options));
  if (!daemon) {
    return nullptr;
  }
  auto host = std::make_shared<EmbeddedDriverHost>();
  host->helper = std::move(helper);
  host->session_options.public_session = std::string(public_session);
  host->session_options.mode =
      unrestricted ? SessionPermissionMode::unrestricted : SessionPermissionMode::standard;
  host->session_options.ttl_seconds = ttl_seconds;
  host->session_options.idle_ttl_seconds = std::min<std::uint64_t>(ttl_seconds, 300);
  host->daemon = std::move(*daemon);
  host->unrestricted = unrestricted;
  return host;
}

}  // namespace ovro_driver_sdk
