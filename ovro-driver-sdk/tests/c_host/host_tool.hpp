#pragma once

// A host tool for in-process tests: no protected resources, no background delivery, and a call body
// the test gives.

#include <functional>
#include <utility>

#include "ovro_driver_core/authorization.hpp"
#include "ovro_driver_core/tool.hpp"
#include "support/uuid.hpp"

namespace ovro_driver_sdk::testing {

class HostTool final : public ovro_driver_core::DriverTool {
 public:
  using Body =
      std::function<ovro_driver_core::ToolCallOutcome(const ovro_driver_core::Json&, std::stop_token)>;
  explicit HostTool(Body body) : body_(std::move(body)) {}

  const ovro_driver_core::ToolDefinition& definition() const override { return definition_; }
  bool supports_background_delivery(const ovro_driver_core::Json&) const override { return false; }
  bool is_class_exempt(std::string_view, const ovro_driver_core::Json&, std::stop_token) override {
    return false;
  }
  ovro_driver_core::AttestationResult attest_protected_resource(std::string_view,
                                                                const ovro_driver_core::Json&,
                                                                std::stop_token) override {
    return std::nullopt;
  }
  std::optional<std::string> verify_protected_resource(std::string_view, const ovro_driver_core::Json&,
                                                       const ovro_driver_core::Json&,
                                                       std::stop_token) override {
    return std::nullopt;
  }
  ovro_driver_core::ToolCallOutcome call(const ovro_driver_core::Json& arguments,
                                         std::stop_token stop) override {
    return body_(arguments, stop);
  }

 private:
  Body body_;
  ovro_driver_core::ToolDefinition definition_;
};

inline ovro_driver_core::ToolCallOutcome text_outcome(std::string text) {
  ovro_driver_core::ToolCallOutcome outcome;
  outcome.content.push_back(ovro_driver_core::ContentItem::make_text(std::move(text)));
  return outcome;
}

// Standard sessions of up to a day, idle for up to an hour, in a runtime generation of their own.
inline ovro_driver_core::SessionAuthorizationConfig host_authorization_config() {
  using namespace std::chrono_literals;
  return {
      .session_ttl_ceiling = std::chrono::nanoseconds(24h),
      .idle_ttl_ceiling = std::chrono::nanoseconds(1h),
      .allowed_modes = {ovro_driver_core::SessionPermissionMode::standard},
      .per_session_delegation = true,
      .runtime_generation = support::uuid::v4_bytes(),
  };
}

}  // namespace ovro_driver_sdk::testing
