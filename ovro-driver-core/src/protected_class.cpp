#include "ovro_driver_core/protected_class.hpp"

#include <algorithm>
#include <array>

#include "ovro_driver_contract/tool_table.hpp"
#include "ovro_driver_core/admission_interfaces.hpp"

namespace ovro_driver_core {

namespace {

using sv = std::string_view;
using R = AdmissionRule;
using K = ToolRiskClass;

constexpr sv kProfileGrant = "profile_behavior_and_optional_capability_manifest";
constexpr sv kProfileModes =
    "built_in_standard; unattended_bounded_profile; trusted_unrestricted_mode; "
    "optional_capability_manifest_ceiling";
constexpr sv kResourceGrant = "protected_resource_grant";
constexpr sv kAuthorizationRequired = "authorization_required";

using ovro_driver_contract::ProtectedClass;

// A class's triggers, gathered from the tool rows at compile time.
template <ProtectedClass kClass>
constexpr auto gather_triggers() {
  constexpr std::size_t kCount = [] {
    std::size_t count = 0;
    for (const auto& row : ovro_driver_contract::kToolFacts) {
      count += static_cast<std::size_t>(std::ranges::count_if(
          row.triggers, [](const auto& trigger) { return trigger.protected_class == kClass; }));
    }
    return count;
  }();
  std::array<sv, kCount> out{};
  std::size_t next = 0;
  for (const auto& row : ovro_driver_contract::kToolFacts) {
    for (const auto& trigger : row.triggers) {
      if (trigger.protected_class == kClass) {
        out.at(next++) = trigger.text.empty() ? row.name : trigger.text;
      }
    }
  }
  return out;
}
template <ProtectedClass kClass>
constexpr auto kTriggers = gather_triggers<kClass>();

// Capabilities declared before any tool exposes them.
constexpr std::array<sv, 2> kDeviceTriggers{"microphone", "camera"};
constexpr std::array<sv, 2> kShellAndNetworkTriggers{"generic_shell", "generic_network"};

constexpr std::array<sv, 9> kIdentity0{
    "daemon_generation", "public_session",        "transport_session", "pid", "profile_mode", "profile_name",
    "permission_mode",   "managed_policy_sha256", "user_policy_sha256"};
constexpr std::array<sv, 11> kIdentity1{
    "daemon_generation", "public_session",        "transport_session", "pid",
    "window_id",         "process_fingerprint",   "browser_product",   "endpoint_owner",
    "permission_mode",   "managed_policy_sha256", "user_policy_sha256"};
constexpr std::array<sv, 10> kIdentity2{"daemon_generation",   "public_session",  "pid",
                                        "process_fingerprint", "window_id",       "display_generation",
                                        "capture_scope",       "permission_mode", "managed_policy_sha256",
                                        "user_policy_sha256"};
constexpr std::array<sv, 6> kIdentity3{"daemon_generation", "public_session",        "operation",
                                       "permission_mode",   "managed_policy_sha256", "user_policy_sha256"};
constexpr std::array<sv, 10> kIdentity4{"daemon_generation",     "public_session",  "pid",
                                        "process_fingerprint",   "window_id",       "display_generation",
                                        "delivery_mode_ceiling", "permission_mode", "managed_policy_sha256",
                                        "user_policy_sha256"};
constexpr std::array<sv, 10> kIdentity5{
    "daemon_generation",     "public_session",    "browser_binding", "tab",
    "canonical_path",        "destination_class", "direction",       "permission_mode",
    "managed_policy_sha256", "user_policy_sha256"};
constexpr std::array<sv, 9> kIdentity6{
    "daemon_generation", "public_session",        "browser_binding",   "tab", "origin", "action_kind",
    "permission_mode",   "managed_policy_sha256", "user_policy_sha256"};
constexpr std::array<sv, 8> kIdentity8{
    "daemon_generation", "public_session",        "browser_binding",   "tab", "origin",
    "permission_mode",   "managed_policy_sha256", "user_policy_sha256"};
constexpr std::array<sv, 7> kIdentity9{"daemon_generation",   "public_session",  "pid",
                                       "process_fingerprint", "permission_mode", "managed_policy_sha256",
                                       "user_policy_sha256"};
constexpr std::array<sv, 2> kIdentity10{"daemon_generation", "permission_mode"};
constexpr std::array<sv, 4> kIdentity11{"daemon_generation", "permission_mode", "managed_policy_sha256",
                                        "user_policy_sha256"};
constexpr std::array<sv, 7> kIdentity12{"daemon_generation", "public_session",  "operation",
                                        "content_kind",      "permission_mode", "managed_policy_sha256",
                                        "user_policy_sha256"};

constexpr std::array<sv, 8> kRevokeProfile{"session_end",
                                           "idle_expiry",
                                           "absolute_expiry",
                                           "policy_change",
                                           "process_identity_change",
                                           "endpoint_identity_change",
                                           "daemon_restart",
                                           "reconnect_budget_exhaustion"};
constexpr std::array<sv, 5> kRevokeResource{"session_end", "expiry", "policy_change",
                                            "resource_identity_change", "daemon_restart"};

constexpr ProtectedCapabilityClass make(std::optional<std::uint64_t> idle,
                                        std::optional<std::uint64_t> absolute, sv name,
                                        std::span<const sv> triggers, sv resource_kind,
                                        std::span<const sv> identity, sv grant_behavior,
                                        std::span<const sv> revocation, sv mode_behavior,
                                        std::optional<sv> grant_kind, std::optional<sv> refusal_code,
                                        std::uint8_t exposure, AdmissionRule rule, ToolRiskClass risk) {
  return ProtectedCapabilityClass{idle,         absolute,       name,       triggers,      resource_kind,
                                  identity,     grant_behavior, revocation, mode_behavior, grant_kind,
                                  refusal_code, exposure,       rule,       risk};
}

const std::array<ProtectedCapabilityClass, 15> kClasses{
    make(std::nullopt, std::nullopt, "browser_prepare.isolated",
         kTriggers<ProtectedClass::browser_prepare_isolated>, "driver_owned_browser_profile", kIdentity0,
         kProfileGrant, kRevokeResource, kProfileModes, std::nullopt, kAuthorizationRequired, 0,
         R::standard_profile, K::r1),
    make(1800, 28800, "browser_prepare.existing_profile",
         kTriggers<ProtectedClass::browser_prepare_existing_profile>, "existing_browser_profile", kIdentity1,
         "profile_approval_behavior_and_optional_capability_manifest", kRevokeProfile,
         "launch_grant_or_authorization_host_in_standard; unattended_in_bounded; "
         "trusted_launch_acknowledgement_in_unrestricted; optional_capability_manifest_ceiling",
         "existing_profile_session_grant", "browser_consent_required", 0, R::standard_consent, K::r2),
    make(1800, 28800, "private_observation", kTriggers<ProtectedClass::private_observation>,
         "user_window_or_display_observation", kIdentity2, kProfileGrant, kRevokeResource, kProfileModes,
         kResourceGrant, kAuthorizationRequired, 0, R::standard_profile, K::r2),
    make(1800, 28800, "computer_history", kTriggers<ProtectedClass::computer_history>,
         "computer_history_metadata", kIdentity3, "explicit_standard_grant_or_approved_capability_manifest",
         kRevokeResource,
         "authorization_host_in_standard; approved_capability_manifest_in_bounded; trusted_unrestricted_mode",
         kResourceGrant, kAuthorizationRequired, 0, R::standard_consent, K::r2),
    make(1800, 28800, "desktop_input", kTriggers<ProtectedClass::desktop_input>,
         "user_window_or_display_input", kIdentity4, kProfileGrant, kRevokeResource, kProfileModes,
         kResourceGrant, kAuthorizationRequired, 0, R::standard_profile, K::r1),
    make(1800, 28800, "file_transfer_and_output", kTriggers<ProtectedClass::file_transfer_and_output>,
         "canonical_file_path_and_destination", kIdentity5, kProfileGrant, kRevokeResource, kProfileModes,
         kResourceGrant, kAuthorizationRequired, 0, R::standard_profile, K::r3),
    make(300, 1800, "browser_consequential_action", kTriggers<ProtectedClass::browser_consequential_action>,
         "typed_browser_consequential_action", kIdentity6, kProfileGrant, kRevokeResource, kProfileModes,
         kResourceGrant, kAuthorizationRequired, 0, R::standard_profile, K::r3),
    make(std::nullopt, std::nullopt, "browser_unbounded_script",
         kTriggers<ProtectedClass::browser_unbounded_script>, "unbounded_authenticated_page_script", {},
         "not_grantable_in_standard_or_bounded", {},
         "unrestricted_mode_with_trusted_launch_time_risk_acknowledgement", "trusted_launch_mode_gate",
         "unbounded_operation_requires_unrestricted", 0, R::unrestricted_only, K::r3),
    make(1800, 28800, "browser_bound_input", kTriggers<ProtectedClass::browser_bound_input>,
         "authenticated_browser_binding_and_tab_input", kIdentity8, kProfileGrant, kRevokeResource,
         kProfileModes, kResourceGrant, kAuthorizationRequired, 0, R::standard_profile, K::r2),
    make(120, 600, "process_control", kTriggers<ProtectedClass::process_control>, "exact_process_termination",
         kIdentity9, "driver_ownership_in_standard; unattended_in_bounded; optional_capability_manifest",
         kRevokeResource,
         "driver_ownership_in_standard; unattended_bounded_profile; trusted_unrestricted_mode; "
         "optional_capability_manifest_ceiling",
         kResourceGrant, kAuthorizationRequired, 0, R::standard_driver_owned, K::r3),
    make(std::nullopt, std::nullopt, "os_permission_prompt", kTriggers<ProtectedClass::os_permission_prompt>,
         "operating_system_permission_prompt", kIdentity10, "never_agent_controllable", {},
         "trusted_host_setup_outside_the_agent_tool_path", std::nullopt,
         "os_permission_prompt_requires_trusted_host", 0, R::never, K::r2),
    make(300, 1800, "driver_configuration", kTriggers<ProtectedClass::driver_configuration>,
         "persistent_driver_configuration", kIdentity11, kProfileGrant, kRevokeResource, kProfileModes,
         kResourceGrant, kAuthorizationRequired, 0, R::standard_profile, K::r2),
    make(1800, 28800, "clipboard", kTriggers<ProtectedClass::clipboard>, "system_clipboard", kIdentity12,
         kProfileGrant, kRevokeResource, kProfileModes, kResourceGrant, kAuthorizationRequired, 0,
         R::standard_profile, K::r2),
    make(std::nullopt, std::nullopt, "devices", kDeviceTriggers, "device_capture", {},
         "required_before_exposure", {}, "capability_not_exposed", std::nullopt, std::nullopt, 2, R::never,
         K::unclassified),
    make(std::nullopt, std::nullopt, "shell_and_network", kShellAndNetworkTriggers,
         "open_ended_external_capability", {}, "required_before_exposure", {}, "capability_not_exposed",
         std::nullopt, std::nullopt, 2, R::never, K::unclassified),
};

Refused denied(std::string_view name, SessionPermissionMode mode) {
  return Refused{{ConfirmationErrorKind::provider_failed,
                  "adapter '" + std::string(name) + "' is denied in " +
                      std::string(session_permission_mode_name(mode)) + " mode"}};
}

}  // namespace

std::span<const ProtectedCapabilityClass> protected_capability_registry() {
  return kClasses;
}

const ProtectedCapabilityClass& protected_class_record(ProtectedClass name) {
  return kClasses.at(static_cast<std::size_t>(name));
}

const ProtectedCapabilityClass* find_protected_class(std::string_view name) {
  for (const ProtectedCapabilityClass& record : kClasses) {
    if (record.name == name) {
      return &record;
    }
  }
  return nullptr;
}

ProtectedAdmission admit_protected_call(const ProtectedAdmissionRequest& request, std::stop_token stop) {
  const ProtectedCapabilityClass* record = find_protected_class(request.class_name);
  if (record == nullptr) {
    return Refused{{ConfirmationErrorKind::provider_failed,
                    "protected resource adapter '" + request.class_name + "' is not registered"}};
  }
  const AuthorizationContext& context = *request.context;
  const auto& manifest = context.capability_manifest();
  if (manifest) {
    if (auto text = manifest->admits_protected_resource(request.class_name, request.resource)) {
      return Refused{{ConfirmationErrorKind::outside_manifest, std::move(*text)}};
    }
  }
  const SessionPermissionMode mode = context.permission_mode();
  if (request.class_name == "process_control" && mode == SessionPermissionMode::standard &&
      request.resource.is_object()) {
    auto owned = request.resource.find("driver_owned");
    if (owned != request.resource.end() && owned->is_boolean() && owned->get<bool>()) {
      return Admitted{};
    }
  }
  if (mode == SessionPermissionMode::unrestricted) {
    return record->admission_rule == R::never ? ProtectedAdmission(denied(record->name, mode)) : Admitted{};
  }
  if (mode == SessionPermissionMode::bounded) {
    switch (record->admission_rule) {
      case R::standard_profile:
      case R::standard_consent:
      case R::standard_driver_owned:
        if (manifest) {
          return Admitted{};
        }
        return Refused{
            {ConfirmationErrorKind::outside_manifest, "bounded mode has no approved capability manifest"}};
      case R::unrestricted_only:
      case R::never:
        return denied(record->name, mode);
    }
  }
  switch (record->admission_rule) {
    case R::standard_profile:
      return Admitted{};
    case R::standard_consent:
      break;
    case R::standard_driver_owned:
    case R::unrestricted_only:
    case R::never:
      return denied(record->name, mode);
  }
  if (request.consent == nullptr) {
    return Refused{{ConfirmationErrorKind::no_provider, {}}};
  }
  if (auto grant = request.consent->find_valid_grant(context, request.class_name,
                                                     request.fallback_session_label, request.resource)) {
    return Granted{std::move(*grant)};
  }
  auto granted = request.consent->confirm_and_grant(
      ConsentRequestInputs{
          .context = &context,
          .class_name = request.class_name,
          .fallback_session_label = request.fallback_session_label,
          .resource = request.resource,
          .human_summary = request.human_summary,
          .risk_class = request.risk_class,
          .idle_lifetime = request.idle_grant_lifetime,
          .absolute_lifetime = request.absolute_grant_lifetime,
      },
      std::move(stop));
  if (!granted) {
    return Refused{std::move(granted.error())};
  }
  return Granted{std::move(*granted)};
}

void LaunchedProcessRegistry::record_launch(const std::string& launch_key,
                                            const ProcessFingerprint& fingerprint) {
  std::scoped_lock lock(mutex_);
  launched_[launch_key].insert_or_assign(fingerprint.pid, fingerprint);
}

bool LaunchedProcessRegistry::is_launched(std::string_view launch_key,
                                          const ProcessFingerprint& fingerprint) {
  std::scoped_lock lock(mutex_);
  auto key = launched_.find(launch_key);
  if (key == launched_.end()) {
    return false;
  }
  auto entry = key->second.find(fingerprint.pid);
  if (entry == key->second.end()) {
    return false;
  }
  const ProcessFingerprint& known = entry->second;
  const bool executables_agree =
      !known.executable || !fingerprint.executable || *known.executable == *fingerprint.executable;
  if (known.pid == fingerprint.pid && known.start_time == fingerprint.start_time && executables_agree) {
    return true;
  }
  key->second.erase(entry);
  if (key->second.empty()) {
    launched_.erase(key);
  }
  return false;
}

bool LaunchedProcessRegistry::has_launched_pid(std::string_view launch_key, std::int64_t pid) const {
  std::scoped_lock lock(mutex_);
  auto key = launched_.find(launch_key);
  return key != launched_.end() && key->second.contains(pid);
}

}  // namespace ovro_driver_core
