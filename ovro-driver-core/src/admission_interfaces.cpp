#include "ovro_driver_core/admission_interfaces.hpp"

namespace ovro_driver_core {

std::optional<std::string> ensure_manifest_live(const CapabilityManifest& manifest,
                                                SessionPermissionMode mode) {
  if (mode == SessionPermissionMode::bounded &&
      (!manifest.has_expires_after() || !manifest.has_idle_timeout())) {
    return "bounded mode requires capability manifest expires_after and idle_timeout";
  }
  return manifest.check_lifetime();
}

std::string call_gate_decision_text(const CallGateDecision& decision) {
  struct Text {
    std::string operator()(const CallGateDenied& d) const { return "Permission denied: " + d.text; }
    std::string operator()(const CallGateEvaluationError& e) const {
      return "Policy evaluation error: " + e.text;
    }
    std::string operator()(const CallGateLoadingError& e) const { return "Policy loading error: " + e.text; }
    std::string operator()(const CallGateAllowed&) const { return {}; }
  };
  return std::visit(Text{}, decision);
}

}  // namespace ovro_driver_core
