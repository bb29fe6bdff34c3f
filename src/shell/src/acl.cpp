#include "shell/acl.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "shell/commands.hpp"

namespace velkor_tarvo::shell {
namespace {

// Each command and the one capability that grants it, from the command rows: grouped by capability,
// by name within a group.
std::vector<const Command*> grants() {
  std::vector<const Command*> rows;
  for (const auto& entry : command_table()) {
    rows.push_back(&entry);
  }
  std::ranges::sort(rows, [](const Command* a, const Command* b) {
    return std::pair(a->capability, a->name) < std::pair(b->capability, b->name);
  });
  return rows;
}

std::string dashed(std::string_view command) {
  std::string text(command);
  std::ranges::replace(text, '_', '-');
  return text;
}

PermissionManifest app_manifest() {
  PermissionManifest manifest{std::string(kAppManifestKey), {}, {}};
  for (const Command* grant : grants()) {
    const std::string command(grant->name);
    manifest.permissions.push_back(Permission{"allow-" + dashed(command), {command}, {}});
    manifest.permissions.push_back(Permission{"deny-" + dashed(command), {}, {command}});
  }
  return manifest;
}

// The framework's and the services' manifests; no capability grants anything from them.
std::vector<PermissionManifest> framework_manifests() {
  std::vector<PermissionManifest> manifests;
  manifests.push_back(
      PermissionManifest{"core",
                         {},
                         {"core:path:default", "core:event:default", "core:window:default",
                          "core:webview:default", "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default", "core:tray:default"}});
  for (const char* key : {"core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources",
                          "core:tray", "core:webview", "core:window", "global-shortcut"}) {
    manifests.push_back(PermissionManifest{key, {}, {}});
  }
  manifests.push_back(PermissionManifest{
      "updater", {}, {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}});
  return manifests;
}

std::vector<Capability> capabilities() {
  using enum CapabilityName;
  Capability main{
      std::string(capability_identifier(main_commands)), ExecutionContext::local, {"main"}, {}, {}};
  Capability consent{std::string(capability_identifier(consent_commands)),
                     ExecutionContext::local,
                     {},
                     {"desktop-consent"},
                     {}};
  Capability workspace{
      std::string(capability_identifier(workspace_commands)), ExecutionContext::local, {}, {"notch"}, {}};
  for (const Command* grant : grants()) {
    auto& capability = grant->capability == main_commands      ? main
                       : grant->capability == consent_commands ? consent
                                                               : workspace;
    capability.permissions.push_back("allow-" + dashed(grant->name));
  }
  return {main, consent, workspace};
}

ResolvedCommands resolve(const std::vector<PermissionManifest>& manifests,
                         const std::vector<Capability>& capabilities) {
  const auto app = std::ranges::find(manifests, kAppManifestKey, &PermissionManifest::key);
  ResolvedCommands resolved;
  for (const auto& capability : capabilities) {
    for (const auto& identifier : capability.permissions) {
      const auto permission = std::ranges::find(app->permissions, identifier, &Permission::identifier);
      if (permission == app->permissions.end()) {
        // A capability naming an unknown permission is a build fault; start-up ends on it.
        throw std::logic_error("unknown permission " + identifier);
      }
      const CommandRule rule{capability.context, capability.windows, capability.webviews};
      for (const auto& command : permission->allow) {
        resolved.allowed[command].push_back(rule);
      }
      for (const auto& command : permission->deny) {
        resolved.denied[command].push_back(rule);
      }
    }
  }
  return resolved;
}

bool rule_matches(const CommandRule& rule, const platform::Caller& caller) {
  const bool local_page = platform::is_app_origin(caller.url);
  if ((rule.context == ExecutionContext::local) != local_page) {
    return false;
  }
  for (const auto& pattern : rule.webviews) {
    if (glob_match(pattern, caller.webview_label)) {
      return true;
    }
  }
  for (const auto& pattern : rule.windows) {
    if (glob_match(pattern, caller.window_label)) {
      return true;
    }
  }
  return false;
}

bool any_rule_matches(const std::vector<CommandRule>* rules, const platform::Caller& caller) {
  return rules != nullptr &&
         std::ranges::any_of(*rules, [&](const CommandRule& rule) { return rule_matches(rule, caller); });
}

}  // namespace

AccessControl build_access_control() {
  AccessControl control;
  control.manifests.push_back(app_manifest());
  for (auto& manifest : framework_manifests()) {
    control.manifests.push_back(std::move(manifest));
  }
  control.capabilities = capabilities();
  control.resolved = resolve(control.manifests, control.capabilities);
  return control;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the last "*".
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

bool is_command_allowed(const ResolvedCommands& table, std::string_view command,
                        const platform::Caller& caller) {
  const auto find = [&](const auto& map) -> const std::vector<CommandRule>* {
    const auto found = map.find(command);
    return found == map.end() ? nullptr : &found->second;
  };
  if (any_rule_matches(find(table.denied), caller)) {
    return false;
  }
  return any_rule_matches(find(table.allowed), caller);
}

}  // namespace velkor_tarvo::shell
