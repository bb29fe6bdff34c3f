#pragma once

// The protected capability classes, admission of one class for one exact resource, and the processes
// this runtime launched itself.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "ovro_driver_contract/tool_risk.hpp"
#include "ovro_driver_core/consent.hpp"
#include "ovro_driver_core/process_fingerprint.hpp"
#include "ovro_driver_core/risk_class.hpp"
#include "support/json.hpp"

namespace ovro_driver_core {

enum class AdmissionRule : std::uint8_t {
  standard_profile = 0,
  standard_consent = 1,
  standard_driver_owned = 2,
  unrestricted_only = 3,
  never = 4,
};

struct ProtectedCapabilityClass {
  std::optional<std::uint64_t> idle_grant_seconds;
  std::optional<std::uint64_t> absolute_grant_seconds;
  std::string_view name;
  std::span<const std::string_view> triggers;
  std::string_view resource_kind;
  std::span<const std::string_view> identity_fields;
  std::string_view grant_behavior;
  std::span<const std::string_view> revocation_triggers;
  std::string_view mode_behavior;
  std::optional<std::string_view> grant_kind;
  std::optional<std::string_view> refusal_code;
  std::uint8_t exposure = 0;
  AdmissionRule admission_rule = AdmissionRule::never;
  ToolRiskClass risk_class = ToolRiskClass::unclassified;
};

// The 13 protected classes, then the two declared but unexposed capabilities.
std::span<const ProtectedCapabilityClass> protected_capability_registry();
const ProtectedCapabilityClass* find_protected_class(std::string_view name);
const ProtectedCapabilityClass& protected_class_record(ovro_driver_contract::ProtectedClass name);

struct ProtectedAdmissionRequest {
  std::chrono::nanoseconds idle_grant_lifetime{0};
  std::chrono::nanoseconds absolute_grant_lifetime{0};
  Json resource;
  ConsentRegistry* consent = nullptr;
  const AuthorizationContext* context = nullptr;
  std::string class_name;
  std::string human_summary;
  std::optional<std::string> fallback_session_label;
  ToolRiskClass risk_class = ToolRiskClass::unclassified;
};

struct Admitted {};
struct Granted {
  ConsentGrant grant;
};
struct Refused {
  ConfirmationError error;
};
using ProtectedAdmission = std::variant<Admitted, Granted, Refused>;

// Decides by the class's rule, the context's mode and its bound manifest; may ask for consent, waiting
// stop-aware on the calling thread.
ProtectedAdmission admit_protected_call(const ProtectedAdmissionRequest& request, std::stop_token stop = {});

class LaunchedProcessRegistry {
 public:
  void record_launch(const std::string& launch_key, const ProcessFingerprint& fingerprint);
  // Pid, start time and executable (when both know it) must match; a pid that no longer matches is
  // forgotten.
  bool is_launched(std::string_view launch_key, const ProcessFingerprint& fingerprint);
  bool has_launched_pid(std::string_view launch_key, std::int64_t pid) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::int64_t, ProcessFingerprint>, std::less<>> launched_;
};

}  // namespace ovro_driver_core
