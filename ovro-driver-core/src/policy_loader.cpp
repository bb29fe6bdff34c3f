#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "ovro_driver_contract/tool_table.hpp"
#include "ovro_driver_core/policy.hpp"
#include "rego/rego_builtins.hpp"
#include "rego/rego_meter.hpp"
#include "rego/rego_value.hpp"
#include "regular_file.hpp"
#include "support/crypto.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_core {

namespace {

namespace fs = std::filesystem;

// The text after the last dot of the file name; none when the only dot starts the name.
std::optional<std::string> extension_of(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return std::nullopt;
  }
  std::string extension = name.substr(dot + 1);
  if (!support::unicode::is_valid_utf8(extension)) {
    return std::nullopt;
  }
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return extension;
}

bool is_rego_file(const fs::directory_entry& entry) {
  std::error_code error;
  const auto extension = extension_of(entry.path().string());
  return extension && *extension == "rego" && entry.is_regular_file(error);
}

// The ".rego" regular files of a folder in path order; `what` names the folder kind in the messages.
std::expected<std::vector<std::string>, PolicyError> rego_files(const std::string& path,
                                                                std::string_view what) {
  std::error_code error;
  fs::directory_iterator entries(path, error);
  if (error) {
    return std::unexpected(PolicyError{"failed to read " + std::string(what) + " " + path, error.message()});
  }
  std::vector<fs::path> kept;
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) {
      return std::unexpected(
          PolicyError{"failed to read an entry in " + std::string(what) + " " + path, error.message()});
    }
    if (is_rego_file(*it)) {
      kept.push_back(it->path());
    }
  }
  if (error) {
    return std::unexpected(
        PolicyError{"failed to read an entry in " + std::string(what) + " " + path, error.message()});
  }
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (const fs::path& file : kept) {
    out.push_back(file.string());
  }
  return out;
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool path_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string missing(const std::string& path) {
  return "configured permission policy path does not exist: " + path;
}

void append_length(support::crypto::Sha256& hash, std::uint64_t length) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[7 - i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  hash.update(bytes);
}

// A YAML policy's work is held to the bounds of a Rego policy's, by the same meters: its load (the
// patterns it compiles and keeps) to a load's, each decision (its searches, what their caches grow by)
// to an evaluation's.
rego::MeterBounds policy_bounds() {
  const RegoLimits limits;
  return {.max_steps = limits.max_steps,
          .max_bytes = limits.max_bytes,
          .max_time = limits.max_time,
          .clock = limits.clock};
}

rego::MeterBounds load_bounds() {
  rego::MeterBounds bounds = policy_bounds();
  bounds.max_steps = RegoLimits{}.max_load_steps;
  return bounds;
}

PolicyDecision decide_yaml_metered(const YamlPolicy& policy, std::string_view tool,
                                   const support::json::Value& arguments);

// A decision that passes a bound refuses the call as an evaluation error, as a Rego policy's does.
PolicyDecision decide_yaml(const YamlPolicy& policy, std::string_view tool,
                           const support::json::Value& arguments) {
  try {
    rego::MeteredWork work(policy_bounds());
    return decide_yaml_metered(policy, tool, arguments);
  } catch (const rego::EvalError& e) {
    return PolicyFailure{e.message};
  } catch (const support::AllocationLimitExceeded&) {
    return PolicyFailure{rego::kOutOfMemory};
  } catch (const std::bad_alloc&) {
    return PolicyFailure{"evaluation ran out of memory"};
  }
}

PolicyDecision decide_yaml_metered(const YamlPolicy& policy, std::string_view tool,
                                   const support::json::Value& arguments) {
  const auto named = [&](const std::string& name) { return name == tool; };
  if (std::any_of(policy.deny_tools.begin(), policy.deny_tools.end(), named)) {
    return PolicyDeny{"tool '" + std::string(tool) + "' is explicitly denied"};
  }
  if (std::any_of(policy.allow_tools.begin(), policy.allow_tools.end(), named)) {
    return PolicyAllow{};
  }
  std::string reasons;
  bool matched = false;
  for (const YamlRule& rule : policy.rules) {
    if (rule.tool != tool) {
      continue;
    }
    auto checked = check_rule_constraints(rule.constraints, arguments);
    if (checked) {
      return PolicyAllow{};
    }
    if (matched) {
      reasons += "; ";
    }
    matched = true;
    reasons += checked.error();
  }
  if (!matched) {
    return PolicyDeny{"tool '" + std::string(tool) + "' is not allowed by the YAML policy"};
  }
  return PolicyDeny{"tool '" + std::string(tool) + "' argument constraints were not satisfied: " + reasons};
}

std::expected<PermissionPolicy, PolicyError> load_yaml_text(const std::string& path,
                                                            const std::string& text) {
  auto raw = parse_raw_yaml_policy(text);
  if (!raw) {
    return std::unexpected(PolicyError{"failed to parse YAML policy " + path, raw.error().to_string()});
  }
  auto policy = convert_yaml_policy(*raw);
  if (!policy) {
    std::string cause = policy.error().message;
    if (!policy.error().cause.empty()) {
      cause += ": " + policy.error().cause;
    }
    return std::unexpected(PolicyError{"failed to parse YAML policy " + path, cause});
  }
  return PermissionPolicy(std::move(*policy));
}

std::expected<PermissionPolicy, PolicyError> load_yaml_policy(const std::string& path,
                                                              const std::string& text) {
  std::string cause;
  try {
    rego::MeteredWork work(load_bounds());
    rego::LoadPatterns patterns;
    return load_yaml_text(path, text);
  } catch (const rego::EvalError& e) {
    cause = e.message == rego::kOutOfSteps ? rego::kLoadOutOfSteps : rego::kLoadOutOfMemory;
  } catch (const std::bad_alloc&) {
    cause = rego::kLoadOutOfMemory;
  }
  return std::unexpected(PolicyError{rego::refused_load_text("failed to parse YAML policy " + path, cause), cause});
}

}  // namespace

std::expected<PermissionPolicy, PolicyError> load_permission_policy(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return std::unexpected(PolicyError{missing(path), {}});
  }
  if (S_ISDIR(info.st_mode)) {
    auto files = rego_files(path, "Rego policy directory");
    if (!files) {
      return std::unexpected(files.error());
    }
    if (files->empty()) {
      return std::unexpected(PolicyError{"Rego policy directory " + path + " contains no .rego files", {}});
    }
    return build_rego_policy(*files);
  }
  const auto extension = extension_of(path);
  if (!extension) {
    return std::unexpected(PolicyError{"policy file has no supported extension: " + path, {}});
  }
  if (*extension == "yaml" || *extension == "yml") {
    auto text = read_regular_file(path, kMaxPolicyBytes);
    if (!text || !support::unicode::is_valid_utf8(*text)) {
      return std::unexpected(
          PolicyError{"failed to read YAML policy " + path, text ? "invalid UTF-8" : text.error().message()});
    }
    return load_yaml_policy(path, *text);
  }
  if (*extension == "rego") {
    return build_rego_policy({path});
  }
  return std::unexpected(PolicyError{
      "unsupported policy format for " + path + "; expected .yaml, .yml, .rego, or a directory", {}});
}

std::expected<std::string, PolicyError> permission_policy_fingerprint(const std::string& path) {
  std::vector<std::string> files;
  if (is_regular_file(path)) {
    files.push_back(path);
  } else {
    auto listed = rego_files(path, "policy directory");
    if (!listed) {
      return std::unexpected(listed.error());
    }
    files = std::move(*listed);
  }
  support::crypto::Sha256 hash;
  hash.update(std::string_view("ovro-driver-policy-v1\0", 22));
  for (const std::string& file : files) {
    std::string name = fs::path(file).filename().string();
    if (name.empty() || !support::unicode::is_valid_utf8(name)) {
      name = "policy";
    }
    auto content = read_regular_file(file, kMaxPolicyBytes);
    if (!content) {
      return std::unexpected(PolicyError{"failed to hash policy " + file, content.error().message()});
    }
    append_length(hash, name.size());
    hash.update(name);
    append_length(hash, content->size());
    hash.update(*content);
  }
  const support::crypto::Digest digest = hash.finish();
  return support::crypto::to_hex(digest);
}

PolicyDecision decide_permission_policy(const PermissionPolicy& policy, std::string_view tool,
                                        const support::json::Value& arguments) {
  tool = ovro_driver_contract::current_tool_name(tool);
  // Members whose names begin with "_" belong to the driver, not to the caller's request: each policy
  // leaves them out as it reads the arguments, so that none is copied before its bounds are open.
  if (const auto* rego = std::get_if<RegoPolicy>(&policy)) {
    return evaluate_rego_policy(*rego, tool, arguments);
  }
  return decide_yaml(std::get<YamlPolicy>(policy), tool, arguments);
}

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

namespace {

// Callers are only ever told the outer message, on every call; why the policy failed is written once,
// when its slot is filled, with the whole chain. Policy files and their paths hold nothing secret.
void log_load_error(std::string_view label, const PolicySlot& slot) {
  const auto* error = std::get_if<PolicyError>(&slot);
  if (error == nullptr) {
    return;
  }
  support::log::get("ovro_driver_core::policy")
      ->error("{} policy failed to load, every tool call is refused: {}{}{}", label, error->message,
              error->cause.empty() ? "" : ": ", error->cause);
}

}  // namespace

PolicySlot load_configured_permission_policy(const char* variable, const EnvironmentLookup& environment) {
  const auto path = environment(variable);
  if (!path) {
    return PolicyNotConfigured{};
  }
  if (!path_exists(*path)) {
    return PolicyError{missing(*path), {}};
  }
  auto first = permission_policy_fingerprint(*path);
  if (!first) {
    return first.error();
  }
  auto policy = load_permission_policy(*path);
  if (!policy) {
    return policy.error();
  }
  auto second = permission_policy_fingerprint(*path);
  if (!second) {
    return second.error();
  }
  if (*first != *second) {
    return PolicyError{"configured permission policy changed while it was being loaded: " + *path, {}};
  }
  return LoadedPermissionPolicy{std::move(*first), std::move(*policy)};
}

ConfiguredPermissionPolicies::ConfiguredPermissionPolicies(EnvironmentLookup environment)
    : environment_(std::move(environment)) {}

const PolicySlot& ConfiguredPermissionPolicies::managed() const {
  std::call_once(managed_once_, [&] {
    managed_ = load_configured_permission_policy(kManagedPolicyVariable, environment_);
    log_load_error("managed", managed_);
  });
  return managed_;
}

const PolicySlot& ConfiguredPermissionPolicies::user() const {
  std::call_once(user_once_, [&] {
    user_ = load_configured_permission_policy(kUserPolicyVariable, environment_);
    log_load_error("user", user_);
  });
  return user_;
}

PolicyVerdict ConfiguredPermissionPolicies::evaluate(std::string_view tool,
                                                     const support::json::Value& arguments) const {
  const PolicySlot& managed_slot = managed();
  if (const auto* error = std::get_if<PolicyError>(&managed_slot)) {
    return CallGateLoadingError{"managed policy: " + error->message};
  }
  const PolicySlot& user_slot = user();
  if (const auto* error = std::get_if<PolicyError>(&user_slot)) {
    return CallGateLoadingError{"user policy: " + error->message};
  }
  for (const auto& [label, slot] : {std::pair<std::string_view, const PolicySlot*>{"managed", &managed_slot},
                                    std::pair<std::string_view, const PolicySlot*>{"user", &user_slot}}) {
    const auto* loaded = std::get_if<LoadedPermissionPolicy>(slot);
    if (loaded == nullptr) {
      continue;
    }
    const PolicyDecision decision = decide_permission_policy(loaded->policy, tool, arguments);
    if (const auto* deny = std::get_if<PolicyDeny>(&decision)) {
      return CallGateDenied{std::string(label) + " policy: " + deny->message};
    }
    if (const auto* failure = std::get_if<PolicyFailure>(&decision)) {
      return CallGateEvaluationError{std::string(label) + " policy: " + failure->message};
    }
  }
  return CallGateAllowed{};
}

const ConfiguredPermissionPolicies& process_permission_policies() {
  static const ConfiguredPermissionPolicies policies;
  return policies;
}

PolicyVerdict evaluate_permission_policies(std::string_view tool, const support::json::Value& arguments) {
  return process_permission_policies().evaluate(tool, arguments);
}

}  // namespace ovro_driver_core
