#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.hpp"

namespace velkor_tarvo::shell {

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
};

struct PermissionManifest {
  std::string key;
  std::vector<Permission> permissions;
  std::vector<std::string> default_set;
};

enum class ExecutionContext { local, remote };

// Grants permissions to pages by window or webview label (glob patterns).
struct Capability {
  std::string identifier;
  ExecutionContext context = ExecutionContext::local;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;  // identifiers in the "__app-acl__" manifest
};

struct CommandRule {
  ExecutionContext context = ExecutionContext::local;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

struct ResolvedCommands {
  std::map<std::string, std::vector<CommandRule>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandRule>, std::less<>> denied;
};

struct AccessControl {
  std::vector<PermissionManifest> manifests;
  std::vector<Capability> capabilities;
  ResolvedCommands resolved;
};

inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// The app's permission manifests, its three capabilities and the command table they resolve to.
AccessControl build_access_control();

// "*" matches any run of characters, "?" any one; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The decision made before a call reaches the dispatcher. A local rule admits only pages served from
// the app's own origin.
bool is_command_allowed(const ResolvedCommands& table, std::string_view command,
                        const platform::Caller& caller);

}  // namespace velkor_tarvo::shell
